// The three-band compressor measured from outside: an exact pass-through when nothing is
// compressed, where the splits fall, the settled reduction of a steady tone per band, what the
// shelves do to the response, bad samples and SCAN.
#include "modules/mastering_bus/MultibandComp.h"
#include "tests/unit/mastering_bus/MasteringTestRig.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using test::Settings;

namespace
{
struct Rig : test::PreparedModule<MultibandComp>
{
    explicit Rig (Settings settings = {}, double rate = 48000.0, int block = 256, int channels = 2)
        : PreparedModule ("mb", "Multiband", settings, rate, block, channels)
    {
    }

    float reduction (int band) const { return module.bandReduction[band].load(); }
};

// Amplitude of the component at `hz` over [start, start + length) of channel 0, by projection on a
// sine and a cosine (the window holds whole cycles of every frequency the tests use).
double amplitudeAt (const juce::AudioBuffer<float>& b, double hz, double rate, int start, int length)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * hz * (double) (start + i) / rate;
        re += b.getSample (0, start + i) * std::cos (w);
        im += b.getSample (0, start + i) * std::sin (w);
    }
    return 2.0 * std::sqrt (re * re + im * im) / length;
}

double db (double x) { return 20.0 * std::log10 (x); }

// Two sines on both channels.
juce::AudioBuffer<float> twoTones (double f1, float a1, double f2, float a2, double rate, double seconds)
{
    auto b = test::sine (2, (int) (seconds * rate), f1, rate, a1);
    const auto s = test::sine (2, b.getNumSamples(), f2, rate, a2);
    for (int c = 0; c < 2; ++c)
        b.addFrom (c, 0, s, c, 0, b.getNumSamples());
    return b;
}
} // namespace

TEST (MultibandComp, NothingCompressedPassesTheInputBitForBit)
{
    // Noise peaking at -40 dBFS, every threshold at -30 dB and above: no band comes within 3 dB.
    for (double rate : { 44100.0, 96000.0 })
        for (int channels : { 1, 2 })
        {
            Rig r ({ { "lo_thresh", -30.0f }, { "mid_thresh", -20.0f }, { "hi_thresh", 0.0f }, { "lo_ratio", 10.0f },
                     { "x1", 400.0f }, { "x2", 5000.0f } },
                   rate, 256, channels);
            const auto input = test::noise (channels, (int) rate, 5, 0.01f);
            const auto out = r.run (input, 37);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_EQ (out.getSample (c, i), input.getSample (c, i)) << rate << " " << c << " " << i;
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ (r.reduction (b), 0.0f);

            // Silence: no reading, nothing out.
            const auto quiet = r.run (test::constant (channels, 4096, 0.0f));
            EXPECT_EQ (test::peak (quiet, 0), 0.0f);
            EXPECT_EQ (r.module.meter.load(), 0.0f);
        }
}

TEST (MultibandComp, MidHighSplitKeepsItsDistanceAndSmallMovesRetuneNothing)
{
    // "Mid/High" 1000 under "Low/Mid" 800 splits at 1.5 x 800 = 1200 Hz, where a tone falls half in
    // the mid band and half in the high band: both read the same reduction. At 1000 Hz the mid band
    // holds more of it.
    const Settings split { { "x1", 800.0f }, { "x2", 1000.0f }, { "mid_thresh", -40.0f }, { "hi_thresh", -40.0f },
                           { "mid_ratio", 4.0f }, { "hi_ratio", 4.0f } };
    Rig at1200 (split);
    at1200.run (test::sine (2, 48000, 1200.0, 48000.0, 0.5f));
    EXPECT_GT (at1200.reduction (1), 10.0f);
    EXPECT_NEAR (at1200.reduction (1), at1200.reduction (2), 0.15f);
    Rig at1000 (split);
    at1000.run (test::sine (2, 48000, 1000.0, 48000.0, 0.5f));
    EXPECT_GT (at1000.reduction (1) - at1000.reduction (2), 2.0f);

    // Moving a split by 0.005 Hz mid-stream changes no output sample; 0.05 Hz does.
    const auto input = test::noise (2, 24000, 9, 0.7f);
    const Settings busy { { "lo_thresh", -30.0f }, { "mid_thresh", -30.0f }, { "hi_thresh", -30.0f } };
    const auto render = [&] (float nudge)
    {
        Rig r (busy);
        auto out = input;
        juce::AudioBuffer<float> first (out.getArrayOfWritePointers(), 2, 0, 12000);
        r.rig.render (first, 256);
        r.rig.set ({ { "x1", 150.0f + nudge }, { "x2", 3000.0f + nudge } });
        juce::AudioBuffer<float> second (out.getArrayOfWritePointers(), 2, 12000, 12000);
        r.rig.render (second, 256);
        return out;
    };
    const auto still = render (0.0f), nudged = render (0.005f), moved = render (0.05f);
    int differing = 0, moving = 0;
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        differing += still.getSample (0, i) != nudged.getSample (0, i);
        moving += still.getSample (0, i) != moved.getSample (0, i);
    }
    EXPECT_EQ (differing, 0);
    EXPECT_GT (moving, 0);
}

TEST (MultibandComp, SteadyToneSettlesOnTheKneeCurve)
{
    // A tone well inside one band: its band reads (1 - 1/R) o, with o the band level over the
    // threshold and the 6 dB knee (o + 3)^2 / 12 inside +-3 dB; the other bands read 0 and the
    // meter is the largest reading. The band level includes the LR4 response 1 / (1 + (f/fc)^4).
    struct Band { int index; double hz; Settings splits; double response; };
    const Band bandsUnderTest[] {
        { 1, 3000.0, { { "x1", 40.0f }, { "x2", 12000.0f } }, 1.0 / (1.0 + std::pow (3000.0 / 12000.0, 4.0)) },
        { 2, 10000.0, { { "x1", 40.0f }, { "x2", 1000.0f } }, 1.0 / (1.0 + std::pow (1000.0 / 10000.0, 4.0)) },
    };
    struct Row { float ratio, thresh, levelDb; };
    const Row rows[] { { 2.0f, -20.0f, -6.0f }, { 4.0f, -12.0f, -6.0f }, { 10.0f, -30.0f, -20.0f },
                       { 4.0f, -6.0f, -6.0f }, { 3.0f, -8.0f, -10.0f }, { 8.0f, -4.0f, -6.0f } };
    const char* keys[] { "lo", "mid", "hi" };
    for (double rate : { 44100.0, 96000.0 })
        for (const auto& band : bandsUnderTest)
            for (const auto& row : rows)
            {
                Settings s = band.splits;
                for (auto* k : keys)
                {
                    s.push_back ({ juce::String (k) + "_thresh", row.thresh });
                    s.push_back ({ juce::String (k) + "_ratio", row.ratio });
                }
                Rig whole (s, rate, (int) rate), blocks (s, rate, 37);
                const auto input = test::sine (2, (int) rate, band.hz, rate, (float) std::pow (10.0, row.levelDb / 20.0));
                const auto a = whole.run (input, (int) rate);
                const auto b = blocks.run (input, 37);
                ASSERT_EQ (test::firstNonFinite (b), -1);
                for (int i = 0; i < input.getNumSamples(); i += 97)
                    ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;

                const double o = row.levelDb + db (band.response) - row.thresh;
                const double knee = o <= -3.0 ? 0.0 : (o < 3.0 ? (o + 3.0) * (o + 3.0) / 12.0 : o);
                const double expected = (1.0 - 1.0 / row.ratio) * knee;
                const auto name = [&] { return std::to_string (rate) + " band " + std::to_string (band.index) + " R "
                                               + std::to_string (row.ratio) + " T " + std::to_string (row.thresh); };
                EXPECT_NEAR (blocks.reduction (band.index), expected, 0.1 + 0.02 * expected) << name();
                for (int other = 0; other < 3; ++other)
                    if (other != band.index)
                        EXPECT_EQ (blocks.reduction (other), 0.0f) << name();
                EXPECT_EQ (blocks.module.meter.load(), blocks.reduction (band.index)) << name();
            }
}

TEST (MultibandComp, ShelvesCarryTheOuterBandsRelativeToTheMid)
{
    const double rate = 48000.0;
    const int settle = 48000, window = 24000; // whole cycles of 30 Hz, 2 kHz and 15 kHz

    // Only the low band compressed, by about 6 dB (long timing keeps the reading steady): the
    // response at 30 Hz drops by the band's reduction while a quiet 2 kHz probe keeps its level.
    {
        Rig r ({ { "x1", 300.0f }, { "lo_thresh", -33.0f }, { "lo_ratio", 10.0f }, { "lo_attack", 50.0f },
                 { "lo_release", 1000.0f }, { "mid_thresh", 0.0f }, { "hi_thresh", 0.0f } });
        const auto in = twoTones (30.0, 0.05f, 2000.0, 0.005f, rate, 1.5);
        const auto out = r.run (in);
        const double reduction = r.reduction (0);
        EXPECT_NEAR (reduction, 6.0, 1.0);
        EXPECT_NEAR (db (amplitudeAt (out, 30.0, rate, settle, window) / amplitudeAt (in, 30.0, rate, settle, window)),
                     -reduction, 0.4);
        EXPECT_NEAR (db (amplitudeAt (out, 2000.0, rate, settle, window) / amplitudeAt (in, 2000.0, rate, settle, window)),
                     0.0, 0.1);
        EXPECT_EQ (r.reduction (1), 0.0f);
        EXPECT_EQ (r.reduction (2), 0.0f);
    }

    // A band "Gain" alone moves its band by that gain and the others hardly at all.
    struct Case { const char* id; float gainDb; double low, mid, high; };
    const Case cases[] { { "lo_gain", 6.0f, 6.0, 0.0, 0.0 }, { "mid_gain", -4.0f, 0.0, -4.0, 0.0 },
                         { "hi_gain", -6.0f, 0.0, 0.0, -6.0 }, { "hi_gain", 12.0f, 0.0, 0.0, 12.0 } };
    for (const auto& k : cases)
    {
        Rig r ({ { "x1", 300.0f }, { "x2", 3000.0f }, { k.id, k.gainDb }, { "lo_thresh", 0.0f }, { "mid_thresh", 0.0f },
                 { "hi_thresh", 0.0f } });
        auto in = twoTones (30.0, 0.05f, 800.0, 0.05f, rate, 1.5);
        const auto top = test::sine (2, in.getNumSamples(), 15000.0, rate, 0.05f);
        for (int c = 0; c < 2; ++c)
            in.addFrom (c, 0, top, c, 0, in.getNumSamples());
        const auto out = r.run (in);
        const double tolerance = 0.35;
        EXPECT_NEAR (db (amplitudeAt (out, 30.0, rate, settle, window) / amplitudeAt (in, 30.0, rate, settle, window)), k.low, tolerance) << k.id;
        EXPECT_NEAR (db (amplitudeAt (out, 800.0, rate, settle, window) / amplitudeAt (in, 800.0, rate, settle, window)), k.mid, tolerance) << k.id;
        EXPECT_NEAR (db (amplitudeAt (out, 15000.0, rate, settle, window) / amplitudeAt (in, 15000.0, rate, settle, window)), k.high, tolerance) << k.id;
    }
}

// Both channels run side by side: a stereo input whose right channel is the left one inverted
// gives, bit for bit, the mono output of the left channel on the left and its negative on the
// right, while every band compresses and the gains ramp.
TEST (MultibandComp, StereoChannelsMatchTheMonoPathBitForBit)
{
    const Settings s { { "lo_thresh", -30.0f }, { "mid_thresh", -24.0f }, { "hi_thresh", -20.0f }, { "lo_ratio", 4.0f },
                       { "hi_ratio", 8.0f }, { "lo_gain", 3.0f }, { "hi_gain", -2.0f }, { "x1", 200.0f }, { "x2", 4000.0f } };
    const auto mono = test::noise (1, 12000, 12, 0.7f);
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    for (int i = 0; i < mono.getNumSamples(); ++i)
    {
        stereo.setSample (0, i, mono.getSample (0, i));
        stereo.setSample (1, i, -mono.getSample (0, i));
    }
    Rig one (s, 48000.0, 256, 1), two (s, 48000.0, 256, 2);
    const auto a = one.run (mono, 100), b = two.run (stereo, 100);
    EXPECT_GT (two.reduction (0), 1.0f);
    EXPECT_GT (two.reduction (2), 1.0f);
    for (int i = 0; i < mono.getNumSamples(); ++i)
    {
        ASSERT_EQ (b.getSample (0, i), a.getSample (0, i)) << i;
        ASSERT_EQ (b.getSample (1, i), -a.getSample (0, i)) << i;
    }
}

TEST (MultibandComp, ABadSampleCostsOneSilentBlock)
{
    Rig r ({ { "lo_thresh", -30.0f }, { "mid_thresh", -30.0f }, { "hi_thresh", -30.0f } });
    test::expectRecoveryFromABadSample (r, test::noise (2, 24000, 3, 0.7f), [&r]
    {
        return std::vector<float> { r.reduction (0), r.reduction (1), r.reduction (2), r.module.meter.load() };
    }, 0.05f);

    // An infinite sample as well.
    auto bad = test::noise (2, 256, 4, 0.7f);
    bad.setSample (1, 100, std::numeric_limits<float>::infinity());
    const auto silenced = r.run (bad);
    EXPECT_EQ (test::peak (silenced, 0), 0.0f);
    const auto healed = r.run (test::noise (2, 4096, 5, 0.7f));
    EXPECT_EQ (test::firstNonFinite (healed), -1);
    EXPECT_GT (test::peak (healed, 0), 0.05f);
}

namespace
{
ScanResult scan (int source, float lowDb, float mudDb, float harshDb, std::array<float, 10> octaves = {}, int held = 0)
{
    return test::scanOf<MultibandComp> ("mb", [&] (ScanFeatures& f)
    {
        f.source = source;
        f.lowDb = lowDb;
        f.mudDb = mudDb;
        f.harshDb = harshDb;
        f.octaveDb = octaves;
        f.lufs = -14.0f;
        f.maxShortTermLufs = -10.0f;
        f.rmsDb = -16.0f;
        f.crestDb = 12.0f;
    }, held);
}

float proposal (const ScanResult& r, const char* id)
{
    const auto* p = r.find (juce::String ("mb_") + id);
    return p != nullptr ? p->value : std::numeric_limits<float>::quiet_NaN();
}
} // namespace

TEST (MultibandCompScan, BassTakeProposesInOrder)
{
    // Equal octave levels: 2 of the 10 bands under 100 Hz, 3 under 800 Hz, 5 above.
    const auto r = scan (sourceBass, 0.0f, 0.0f, 0.0f);
    const juce::StringArray order { "mb_x1", "mb_x2", "mb_lo_thresh", "mb_lo_ratio", "mb_lo_attack", "mb_lo_release",
                                    "mb_lo_gain", "mb_mid_thresh", "mb_mid_ratio", "mb_mid_attack", "mb_mid_release",
                                    "mb_mid_gain", "mb_hi_thresh", "mb_hi_ratio", "mb_hi_attack", "mb_hi_release",
                                    "mb_hi_gain" };
    ASSERT_EQ ((int) r.proposals.size(), order.size());
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ (r.proposals[(size_t) i].paramId, order[i]);

    // Threshold: headroom clamp(-10 + 14 - 1.5, 0, 8) + rms + share + crest / 2 - target / (1 - 1/R).
    const float expected[] { 100.0f, 800.0f, -20.5f, 3.0f, 25.0f, 220.0f, 3.0f,
                             -17.5f, 2.5f, 12.0f, 160.0f, 2.5f, -14.5f, 2.0f, 6.0f, 110.0f, 1.5f };
    for (int i = 0; i < order.size(); ++i)
        EXPECT_FLOAT_EQ (r.proposals[(size_t) i].value, expected[i]) << order[i];
    EXPECT_EQ (r.notes, juce::StringArray { "Sub band under 100 Hz held steady (3:1)" });

    // Applied, "Mid/High" stops at its range minimum of 1000 Hz; the 1 kHz octave is above either.
    Rig rig;
    rig.rig.set ("x2", r.find ("mb_x2")->value);
    EXPECT_EQ (rig.rig.get ("x2"), 1000.0f);
}

TEST (MultibandCompScan, RulesNotesAndQuietBands)
{
    struct Case { float low, mud, harsh; float x1, x2, loRatio, midRatio, hiRatio; juce::StringArray notes; };
    const Case cases[] {
        { -10.0f, 0.0f, 0.0f, 150.0f, 3500.0f, 2.0f, 1.5f, 1.5f,
          { "Balanced spectrum - gentle 1.5-2:1 on each band, about 2 dB of control" } },
        { -2.0f, 4.0f, 3.0f, 120.0f, 2500.0f, 2.5f, 2.0f, 2.0f,
          { "Heavy low end - the band under 120 Hz gets 2.5:1", "Thick low mids - mid band 2:1 cleans the build-up",
            "Harsh 2.5-5 kHz - top band 2:1 above 2.5 kHz" } },
        { -5.0f, 3.0f, 2.0f, 150.0f, 3500.0f, 2.0f, 1.5f, 1.5f,
          { "Balanced spectrum - gentle 1.5-2:1 on each band, about 2 dB of control" } },
    };
    for (const auto& k : cases)
    {
        const auto r = scan (sourceFullMix, k.low, k.mud, k.harsh);
        EXPECT_EQ (proposal (r, "x1"), k.x1);
        EXPECT_EQ (proposal (r, "x2"), k.x2);
        EXPECT_EQ (proposal (r, "lo_ratio"), k.loRatio);
        EXPECT_EQ (proposal (r, "mid_ratio"), k.midRatio);
        EXPECT_EQ (proposal (r, "hi_ratio"), k.hiRatio);
        EXPECT_EQ (r.notes, k.notes) << k.low;
    }

    // A band under -30 dB of the total gets threshold 0 and gain 0.
    std::array<float, 10> octaves {};
    octaves[0] = octaves[1] = octaves[2] = -80.0f; // all under 150 Hz
    const auto quietLow = scan (sourceVocal, -10.0f, 0.0f, 0.0f, octaves);
    EXPECT_EQ (proposal (quietLow, "lo_thresh"), 0.0f);
    EXPECT_EQ (proposal (quietLow, "lo_gain"), 0.0f);
    EXPECT_LT (proposal (quietLow, "mid_thresh"), 0.0f);
    EXPECT_EQ (proposal (quietLow, "mid_gain"), 1.0f); // 0.8 x 1.5 = 1.2

    // A held note keeps the balanced note out; twelve held: proposals, no more notes.
    EXPECT_EQ (scan (sourceFullMix, -10.0f, 0.0f, 0.0f, {}, 1).notes, juce::StringArray { "held" });
    const auto full = scan (sourceBass, 0.0f, 0.0f, 0.0f, {}, 12);
    EXPECT_EQ (full.proposals.size(), 17u);
    EXPECT_EQ (full.notes.size(), 12);
    EXPECT_FALSE (full.notes.contains ("Sub band under 100 Hz held steady (3:1)"));

    MultibandComp m ("mb", "Multiband");
    ScanResult none;
    m.suggestFromScan (ScanFeatures(), none);
    EXPECT_TRUE (none.proposals.empty());
    EXPECT_TRUE (none.notes.isEmpty());
}

ZT_CONTRACT_ROWS (multibandCompContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Multiband compressor";
        c.make = maker<MultibandComp> (juce::String ("mb"), juce::String ("Multiband"));
        c.settings = { { "lo_thresh", -30.0f }, { "mid_thresh", -30.0f }, { "hi_thresh", -30.0f } };
        c.extremes = { { { "x1", 1000.0f }, { "x2", 1000.0f }, { "lo_thresh", -60.0f }, { "lo_ratio", 10.0f },
                         { "lo_attack", 0.1f }, { "lo_gain", 12.0f }, { "hi_gain", -12.0f }, { "mid_gain", 12.0f } },
                       { { "x1", 40.0f }, { "x2", 12000.0f }, { "hi_thresh", -60.0f }, { "hi_ratio", 10.0f },
                         { "hi_release", 2000.0f }, { "hi_gain", 12.0f }, { "lo_gain", -12.0f } } };
        c.jumps = { { { { "lo_gain", -12.0f } }, { { "lo_gain", 12.0f } } }, { { { "x1", 40.0f } }, { { "x1", 1000.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Multiband compressor, 44.1 kHz, mono";
        c.make = maker<MultibandComp> (juce::String ("mb"), juce::String ("Multiband"));
        c.settings = { { "mid_thresh", -40.0f }, { "mid_ratio", 6.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        c.blockSize = 37;
        rows.push_back (c);
    }
    return rows;
}
