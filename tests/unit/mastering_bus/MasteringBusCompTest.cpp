// The bus compressor measured from outside: latency of every path, the static curve and its
// knees, timing and Auto release, the detector's sources and modes, recovery from bad samples,
// SCAN.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/mastering_bus/BusComp.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
struct Bus
{
    explicit Bus (bool withMix = true, Settings settings = {}, double rate = 48000.0, int block = 256, int channels = 2)
        : module ("bus", "Bus", withMix), rig (module)
    {
        rig.set (settings);
        rig.prepare (rate, block, channels);
    }

    BusComp module;
    test::ModuleRig rig;
};

using test::constant;

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

using test::renderMaxMeter;
} // namespace

//==============================================================================
// Below the threshold every path arrives 48 samples late at every rate: the clean path scaled by
// the makeup (exactly with the console off), the dry path exactly with the mix at 0.
TEST (BusComp, EveryPathArrivesFortyEightSamplesLate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (float console : { 0.0f, 30.0f })
            for (bool withMix : { true, false })
            {
                SCOPED_TRACE (std::to_string ((int) rate) + " Hz, console " + std::to_string ((int) console)
                              + (withMix ? ", mix" : ", no mix"));
                Bus b (withMix, { { "thresh", 0.0f }, { "makeup", 6.0f }, { "console", console } }, rate, 64);
                EXPECT_EQ (b.module.getLatencySamples(), 48);
                auto pulse = test::impulse (2, 512, 10, 0.1f); // -20 dBFS, 20 dB under the threshold
                b.rig.render (pulse, 64);
                EXPECT_EQ (b.module.meter.load(), 0.0f);
                for (int ch = 0; ch < 2; ++ch)
                {
                    EXPECT_EQ (test::peakIndex (pulse, ch), 58);
                    EXPECT_NEAR (pulse.getSample (ch, 58), 0.1f * dbToGain (6.0f), console == 0.0f ? 1.0e-6f : 1.0e-3f);
                    if (console == 0.0f)
                        EXPECT_LT (test::peak (pulse, ch, 59) + test::peak (pulse, ch, 0, 58), 1.0e-7f);
                }
            }

    Bus dry (true, { { "thresh", -40.0f }, { "makeup", 18.0f }, { "console", 100.0f }, { "mix", 0.0f } }, 44100.0, 100);
    const auto input = test::noise (2, 2000, 5, 0.9f);
    auto output = input;
    dry.rig.render (output, 100);
    EXPECT_GT (dry.module.meter.load(), 10.0f); // the wet path works hard, unheard
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (output.getSample (ch, i), i < 48 ? 0.0f : input.getSample (ch, i - 48)) << ch << " " << i;
}

// A constant 1.0 against a -20 dB threshold, 20 dB over, far beyond every knee: reduction is
// (1 - 1 / ratio) x 20 dB, on the meter and on the output, in small blocks and in one block.
TEST (BusComp, SettledReductionFollowsTheRatio)
{
    struct Case
    {
        int ratio;
        double rate;
        float reductionDb;
    };
    const Case cases[] = { { 0, 48000.0, 20.0f / 3.0f }, { 1, 44100.0, 10.0f }, { 2, 96000.0, 15.0f },
                           { 3, 48000.0, 18.0f }, { 3, 96000.0, 18.0f }, { 3, 44100.0, 18.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("ratio " + std::to_string (c.ratio) + ", " + std::to_string ((int) c.rate) + " Hz");
        const Settings s { { "thresh", -20.0f }, { "ratio", (float) c.ratio }, { "makeup", 0.0f }, { "console", 0.0f },
                           { "release", 1.0f } };
        const int n = (int) c.rate;
        Bus blocks (false, s, c.rate, 37), whole (false, s, c.rate, n);
        auto a = constant (2, n, 1.0f), b = a;
        blocks.rig.render (a, 37);
        whole.rig.render (b, n);
        EXPECT_NEAR (blocks.module.meter.load(), c.reductionDb, 0.05f);
        EXPECT_NEAR (20.0f * std::log10 (a.getSample (0, n - 1)), -c.reductionDb, 0.05f);
        for (int i = 0; i < n; i += 101)
            ASSERT_NEAR (a.getSample (1, i), b.getSample (1, i), 1.0e-6f) << i;
    }
}

// The knee's width per ratio: no reduction at all just under threshold - width / 2, some just
// over it, and the full slope from threshold + width / 2 on.
TEST (BusComp, KneeWidthsAreTenEightSixAndFourDecibels)
{
    const float widths[] = { 10.0f, 8.0f, 6.0f, 4.0f }, ratios[] = { 1.5f, 2.0f, 4.0f, 10.0f };
    for (int r = 0; r < 4; ++r)
    {
        SCOPED_TRACE ("ratio " + std::to_string (ratios[r]));
        auto settled = [&] (float overDb)
        {
            Bus b (false, { { "thresh", -20.0f }, { "ratio", (float) r }, { "console", 0.0f }, { "release", 0.0f } });
            // Faded in over 100 ms, so the interpolator's ringing at a step cannot reach the knee.
            auto x = constant (2, 24000, dbToGain (-20.0f + overDb));
            for (int i = 0; i < 4800; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    x.setSample (ch, i, x.getSample (ch, i) * 0.5f * (1.0f - std::cos (3.14159265f * (float) i / 4800.0f)));
            b.rig.render (x, 256);
            return b.module.meter.load();
        };
        const float half = 0.5f * widths[r];
        EXPECT_EQ (settled (-half - 0.3f), 0.0f);
        EXPECT_GT (settled (-half + 0.5f), 0.001f);
        EXPECT_NEAR (settled (half + 1.0f), (1.0f - 1.0f / ratios[r]) * (half + 1.0f), 0.02f);
    }
}

// "Auto" releases with its own 90 ms and a slow envelope that holds after a long burst; free
// timing changes the attack but not Auto's release.
TEST (BusComp, AutoReleaseHoldsAfterABurstAndIgnoresTheFreeRelease)
{
    // Reduction 300 ms after two seconds at 20 dB over a 4:1 knee.
    auto after = [] (Settings s)
    {
        s.insert (s.end(), { { "thresh", -20.0f }, { "ratio", 2.0f }, { "console", 0.0f } });
        Bus b (false, s);
        auto burst = constant (2, 96000, 1.0f);
        const float full = renderMaxMeter (b.rig, burst, 256);
        auto quiet = constant (2, 14400, 0.0f);
        b.rig.render (quiet, 256);
        return b.module.meter.load() / full;
    };
    EXPECT_GT (after ({ { "release", 4.0f } }), 0.5f);
    EXPECT_LT (after ({ { "release", 0.0f } }), 0.1f);
    EXPECT_FLOAT_EQ (after ({ { "release", 4.0f }, { "free", 1.0f }, { "relms", 2500.0f } }),
                     after ({ { "release", 4.0f }, { "free", 1.0f }, { "relms", 20.0f } }));

    // Attack: time to 1 - 1/e of a 15 dB step, in ms, at two rates (counting from the detector's
    // 16 samples). The held overshoot of the interpolated step adds a little to the target, so
    // it arrives up to a tenth early.
    for (double rate : { 48000.0, 96000.0 })
        for (auto [free, attms, expectMs] : { std::tuple { 0.0f, 10.0f, 30.0f }, std::tuple { 1.0f, 10.0f, 10.0f },
                                              std::tuple { 1.0f, 80.0f, 80.0f } })
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, free " + std::to_string (free) + ", " + std::to_string (attms));
            Bus b (false, { { "thresh", -20.0f }, { "ratio", 2.0f }, { "console", 0.0f }, { "attack", 5.0f },
                            { "free", free }, { "attms", attms }, { "release", 0.0f } }, rate, 1);
            auto x = constant (2, (int) (rate * 0.4), 1.0f);
            int reached = -1;
            for (int i = 0; i < x.getNumSamples() && reached < 0; ++i)
            {
                juce::AudioBuffer<float> one (x.getArrayOfWritePointers(), 2, i, 1);
                b.module.process (one, b.rig.context);
                if (b.module.meter.load() >= 15.0f * (1.0f - std::exp (-1.0f)))
                    reached = i;
            }
            EXPECT_NEAR ((reached - 16) * 1000.0 / rate, expectMs, 0.1 * expectMs);
        }
}

// Where the detector listens: side of identical channels, a mono bus, the external sidechain when
// present, absent or silent, and the sidechain high-pass under a 50 Hz tone.
TEST (BusComp, DetectorListensWhereItIsTold)
{
    const Settings loud { { "thresh", -30.0f }, { "ratio", 3.0f }, { "console", 0.0f } };
    auto reduction = [&] (Settings extra, int channels, const juce::AudioBuffer<float>* sidechain, double hz = 1000.0,
                          int block = 256)
    {
        Settings s = loud;
        s.insert (s.end(), extra.begin(), extra.end());
        Bus b (true, s, 48000.0, block, channels);
        b.rig.context.sidechain = sidechain;
        auto x = test::sine (channels, 48000, hz, 48000.0, 0.5f);
        return renderMaxMeter (b.rig, x, block);
    };
    EXPECT_EQ (reduction ({ { "detect", 2.0f } }, 2, nullptr), 0.0f);
    EXPECT_GT (reduction ({ { "detect", 1.0f } }, 2, nullptr), 10.0f);
    EXPECT_NEAR (reduction ({ { "detect", 2.0f } }, 1, nullptr), reduction ({ { "detect", 0.0f } }, 1, nullptr), 1.0e-6f);
    EXPECT_GT (reduction ({ { "detect", 2.0f } }, 1, nullptr), 10.0f);

    const auto silent = constant (2, 48000, 0.0f);
    const auto monoKey = test::sine (1, 48000, 1000.0, 48000.0, 0.5f);
    EXPECT_NEAR (reduction ({ { "extsc", 1.0f } }, 2, nullptr), reduction ({}, 2, nullptr), 1.0e-6f);
    EXPECT_EQ (reduction ({ { "extsc", 1.0f } }, 2, &silent), 0.0f);
    EXPECT_GT (reduction ({ { "extsc", 1.0f } }, 2, &monoKey), 10.0f);
    EXPECT_GT (reduction ({ { "extsc", 0.0f } }, 2, &silent), 10.0f); // switched off: the main input

    const float open = reduction ({ { "schpf", 0.0f } }, 2, nullptr, 50.0);
    const float filtered = reduction ({ { "schpf", 3.0f } }, 2, nullptr, 50.0);
    EXPECT_LT (filtered, open - 3.0f);
    // The filter keeps its state from block to block: small blocks give what one block gives.
    EXPECT_NEAR (reduction ({ { "schpf", 3.0f } }, 2, nullptr, 50.0, 37), filtered, 1.0e-3f);
}

// The console turned down to 0 and back up mid-stream: the stage's colour fades out and returns
// exactly as from a vanishing amount (1e-4 %), whose colour is far below the tolerance: its
// histories keep running while it adds nothing.
TEST (BusComp, ConsoleAtZeroAndBackMatchesAVanishingConsole)
{
    const Settings base { { "thresh", -24.0f }, { "ratio", 2.0f }, { "console", 60.0f } };
    Bus zero (true, base), hair (true, base);
    const auto input = test::noise (2, 3 * 48000, 11, 0.7f);
    juce::AudioBuffer<float> a (input), b (input);
    const std::pair<int, float> steps[] = { { 0, 60.0f }, { 48000 + 17, 0.0f }, { 2 * 48000 + 5, 60.0f } };
    for (size_t k = 0; k < std::size (steps); ++k)
    {
        const int start = steps[k].first;
        const int end = k + 1 < std::size (steps) ? steps[k + 1].first : input.getNumSamples();
        zero.rig.set ("console", steps[k].second);
        hair.rig.set ("console", steps[k].second == 0.0f ? 1.0e-4f : steps[k].second);
        juce::AudioBuffer<float> partA (a.getArrayOfWritePointers(), 2, start, end - start);
        juce::AudioBuffer<float> partB (b.getArrayOfWritePointers(), 2, start, end - start);
        zero.rig.render (partA, 100);
        hair.rig.render (partB, 100);
    }
    float worst = 0.0f, colour = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    EXPECT_LT (worst, 1.0e-6f);

    // The console does colour the signal: without it the same stream comes out otherwise.
    Bus clean (true, { { "thresh", -24.0f }, { "ratio", 2.0f }, { "console", 0.0f } });
    juce::AudioBuffer<float> plain (input);
    clean.rig.render (plain, 100);
    for (int i = 0; i < 48000; ++i)
        colour = std::max (colour, std::abs (plain.getSample (0, i) - a.getSample (0, i)));
    EXPECT_GT (colour, 1.0e-3f);
}

TEST (BusComp, WithoutMixEverythingIsWetAndAnEmptyBlockKeepsTheCrest)
{
    Bus b (false, { { "thresh", -30.0f }, { "console", 0.0f } });
    EXPECT_FALSE (b.rig.parameterIds().contains ("bus_mix"));
    EXPECT_EQ (b.rig.parameterIds().size(), 13); // "bus_on" and twelve
    auto x = test::noise (2, 4800, 3, 0.8f);
    b.rig.render (x, 256);
    EXPECT_GT (b.module.meter.load(), 1.0f);
    const float crest = b.module.crest.load();
    EXPECT_GT (crest, 3.0f);

    juce::AudioBuffer<float> empty (2, 0);
    b.module.crest.store (-1.0f);
    b.module.process (empty, b.rig.context);
    EXPECT_EQ (b.module.meter.load(), 0.0f);
    EXPECT_EQ (b.module.crest.load(), crest);

    // A steady sine: peak over RMS is 3 dB; silence reads 0.
    Bus s (true);
    auto tone = test::sine (2, 96000, 1000.0, 48000.0, 0.05f);
    s.rig.render (tone, 256);
    EXPECT_NEAR (s.module.crest.load(), 3.01f, 0.1f);
    Bus quiet (true);
    auto nothing = constant (2, 4800, 0.0f);
    quiet.rig.render (nothing, 256);
    EXPECT_EQ (quiet.module.crest.load(), 0.0f);
}

// A NaN in the main input or the sidechain gives a silent block; clean input then sounds again.
TEST (BusComp, NonFiniteInputOrSidechainSilencesOneBlockThenRecovers)
{
    for (bool inSidechain : { false, true })
    {
        SCOPED_TRACE (inSidechain ? "sidechain" : "main input");
        Bus b (true, { { "extsc", inSidechain ? 1.0f : 0.0f }, { "schpf", 2.0f }, { "thresh", -30.0f } }, 48000.0, 128);
        auto key = test::noise (2, 128, 9, 0.5f);
        b.rig.context.sidechain = &key;
        auto x = test::noise (2, 128, 7, 0.5f);
        (inSidechain ? key : x).setSample (1, 40, std::numeric_limits<float>::quiet_NaN());
        b.module.process (x, b.rig.context);
        EXPECT_EQ (test::firstNonFinite (x), -1);
        EXPECT_EQ (test::peak (x, 0) + test::peak (x, 1), 0.0f);
        EXPECT_EQ (b.module.meter.load(), 0.0f);
        EXPECT_EQ (b.module.crest.load(), 0.0f);

        key = test::noise (2, 128, 10, 0.5f);
        float last = 0.0f;
        for (int block = 0; block < 2; ++block)
        {
            auto clean = test::noise (2, 128, 11 + (unsigned) block, 0.5f);
            b.module.process (clean, b.rig.context);
            EXPECT_EQ (test::firstNonFinite (clean), -1);
            last = test::peak (clean, 0, 64);
        }
        EXPECT_GT (last, 0.01f);
        EXPECT_TRUE (std::isfinite (b.module.crest.load()));
    }
}

//==============================================================================
namespace
{
ScanFeatures features (int source, float peakDb, float crestDb, float lowDb = -12.0f, double bpm = 0.0)
{
    ScanFeatures f;
    f.valid = true;
    f.source = source;
    f.peakDb = peakDb;
    f.crestDb = crestDb;
    f.lowDb = lowDb;
    f.hostBpm = bpm;
    return f;
}
} // namespace

TEST (BusCompScan, DrumsProposeTheWholeSettingWithFourNotes)
{
    BusComp bus ("bus", "Bus", true);
    ScanResult r;
    bus.suggestFromScan (features (sourceDrums, -1.0f, 16.0f), r);
    const std::vector<std::pair<juce::String, float>> expected { { "bus_thresh", -9.5f }, { "bus_ratio", 2.0f },
                                                                 { "bus_attack", 5.0f }, { "bus_release", 4.0f },
                                                                 { "bus_makeup", 0.5f }, { "bus_schpf", 1.0f },
                                                                 { "bus_console", 40.0f } };
    ASSERT_EQ (r.proposals.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (r.proposals[i].paramId, expected[i].first);
        EXPECT_FLOAT_EQ (r.proposals[i].value, expected[i].second) << expected[i].first;
    }
    EXPECT_EQ (r.notes, juce::StringArray ({ "Threshold -9.4 dB at 4:1 - about 2.0 dB of glue on the loud parts",
                                             "Attack 30 ms - lets the transients punch through",
                                             "Auto release - recovers fast after hits, slow on sustained passages",
                                             "SC HPF 60 Hz - the low end won't drive the pumping" }));
}

TEST (BusCompScan, SourcesTempoAndLimits)
{
    struct Case
    {
        const char* name;
        ScanFeatures f;
        float ratio, attack, release, schpf, console;
        juce::StringArray notes; // checked when not empty
    };
    const Case cases[] = {
        { "vocal at 120 BPM", features (sourceVocal, -6.0f, 12.0f, -12.0f, 120.0), 1, 3, 2, 2, 25,
          { "Threshold -15.7 dB at 2:1 - about 3.0 dB of glue on the loud parts", "Attack 3 ms - holds the peaks without dulling them",
            "Release 0.6 s - breathes with the 120 BPM beat", "SC HPF 90 Hz - the low end won't drive the pumping" } },
        { "mix at 40 BPM keeps Auto", features (sourceFullMix, -2.0f, 8.0f, -5.0f, 40.0), 1, 4, 4, 2, 30, {} },
        { "bass at 100 BPM", features (sourceBass, -3.0f, 10.0f, 0.0f, 100.0), 2, 4, 2, 0, 35, {} },
        { "other, light lows", features (sourceGuitar, -4.0f, 20.0f, -20.0f), 1, 4, 4, 0, 30, {} },
        { "ratio 1.5 never proposed; synth at 200 BPM: 0.3 s", features (sourceSynth, -4.0f, 20.0f, -3.0f, 200.0), 1, 4, 1, 2, 30, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BusComp bus ("bus", "Bus", false);
        ScanResult r;
        bus.suggestFromScan (c.f, r);
        ASSERT_EQ (r.proposals.size(), 7u);
        EXPECT_EQ (r.find ("bus_ratio")->value, c.ratio);
        EXPECT_EQ (r.find ("bus_attack")->value, c.attack);
        EXPECT_EQ (r.find ("bus_release")->value, c.release);
        EXPECT_EQ (r.find ("bus_schpf")->value, c.schpf);
        EXPECT_EQ (r.find ("bus_console")->value, c.console);
        const float t = r.find ("bus_thresh")->value, m = r.find ("bus_makeup")->value;
        EXPECT_TRUE (t >= -40.0f && t <= 0.0f && std::fmod (t * 2.0f, 1.0f) == 0.0f) << t;
        EXPECT_TRUE (m >= -6.0f && m <= 18.0f && std::fmod (m * 2.0f, 1.0f) == 0.0f) << m;
        if (! c.notes.isEmpty())
            EXPECT_EQ (r.notes, c.notes);
    }

    // Twelve notes held: proposals but no further notes. Invalid features: nothing at all.
    BusComp bus ("bus", "Bus", true);
    ScanResult full;
    for (int i = 0; i < 12; ++i)
        full.addNote ("earlier " + juce::String (i));
    bus.suggestFromScan (features (sourceDrums, -1.0f, 16.0f), full);
    EXPECT_EQ (full.proposals.size(), 7u);
    EXPECT_EQ (full.notes.size(), 12);
    EXPECT_EQ (full.notes[11], "earlier 11");

    ScanResult none;
    auto invalid = features (sourceDrums, -1.0f, 16.0f);
    invalid.valid = false;
    bus.suggestFromScan (invalid, none);
    EXPECT_TRUE (none.proposals.empty());
    EXPECT_TRUE (none.notes.isEmpty());
}

//==============================================================================
ZT_CONTRACT_ROWS (busCompContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Bus comp with mix";
        c.make = maker<BusComp> (juce::String ("bus"), juce::String ("Bus"), true);
        c.settings = { { "mix", 80.0f }, { "thresh", -20.0f } };
        c.extremes = { { { "thresh", -40.0f }, { "ratio", 3.0f }, { "attack", 0.0f }, { "makeup", 18.0f }, { "console", 100.0f },
                         { "schpf", 3.0f }, { "detect", 2.0f } },
                       { { "free", 1.0f }, { "attms", 0.05f }, { "relms", 20.0f }, { "release", 0.0f }, { "thresh", -40.0f } } };
        c.jumps = { { { { "ratio", 0.0f }, { "makeup", 0.0f } }, { { "ratio", 3.0f }, { "makeup", 6.0f } } },
                    { { { "console", 0.0f }, { "mix", 100.0f } }, { { "console", 100.0f }, { "mix", 20.0f }, { "thresh", -30.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Bus comp, no mix, 44.1 kHz, mono";
        c.make = maker<BusComp> (juce::String ("bus"), juce::String ("Bus"), false);
        c.settings = { { "schpf", 2.0f }, { "release", 4.0f }, { "detect", 1.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        c.blockSize = 37;
        rows.push_back (c);
    }
    return rows;
}
