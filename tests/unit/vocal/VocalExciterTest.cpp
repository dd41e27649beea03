// The exciter measured from outside: latency, the oversampled round trip, the harmonic that each
// character adds, the meter, recovery from bad samples, SCAN.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/vocal/Exciter.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
// Rig prepares its module at this rate and amplitudeAt correlates at it, so tone, module and
// measurement agree. The windows below rely on it too: 9600 samples are 0.2 s, which holds 1000
// whole cycles of 5 kHz.
constexpr double fs = 48000.0;

struct Rig : test::PreparedModule<Exciter>
{
    explicit Rig (Settings settings = {}, int block = 256, int channels = 2)
        : PreparedModule ("exc", "Exciter", settings, fs, block, channels)
    {
    }
};

// Amplitude of one frequency over [start, start + length) by correlation (a whole number of cycles).
double amplitudeAt (const juce::AudioBuffer<float>& b, double hz, int start, int length)
{
    // A tone of amplitude A adds up to A/2 per sample, turned by its phase, and taking the
    // magnitude at the end drops the phase. The exciter's delay therefore does not matter. For A =
    // 0.25 over 9600 samples the sum has magnitude 1200, and 2 x 1200 / 9600 gives 0.25 back.
    // Other tones cancel only if they also complete whole cycles in the window.
    std::complex<double> sum;
    for (int i = 0; i < length; ++i)
        sum += (double) b.getSample (0, start + i) * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz * i / fs);
    return 2.0 * std::abs (sum) / length;
}

// Second-order Butterworth high-pass magnitude.
double highPassGain (double f, double corner) { return 1.0 / std::sqrt (1.0 + std::pow (corner / f, 4.0)); }
} // namespace

TEST (VocalExciter, LatencyIsTheImpulseDelay)
{
    // With Amount at 0 no generated harmonics can shift the peak, so its position shows the delay
    // of the signal path alone.
    Rig r ({ { "amount", 0.0f } });
    const int latency = r.module.getLatencySamples();
    EXPECT_GT (latency, 0);
    const auto out = r.run (test::impulse (2, 2048, 100));
    EXPECT_EQ (test::peakIndex (out, 0), 100 + latency);
}

TEST (VocalExciter, NothingAddedGivesExactlyTheOversampledRoundTrip)
{
    // Two ways to add nothing: both amounts at zero, or Mix at zero while the amounts are up. The
    // second would fail if Mix left any trace of the added signal.
    const Settings cases[] = { { { "amount", 0.0f }, { "body", 0.0f } }, { { "mix", 0.0f }, { "amount", 80.0f }, { "body", 70.0f } } };
    for (const auto& settings : cases)
    {
        Rig r (settings);
        const auto input = test::noise (2, 4096, 7);
        const auto out = r.run (input);

        // The reference is JUCE's own oversampler: the second 2 is an exponent, so it runs at four
        // times the rate, and the last flag rounds its latency to whole samples. Filter type and
        // flags must match the exciter's, because the comparison below is for equal bits.
        juce::dsp::Oversampling<float> os (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        os.initProcessing (256);
        auto expected = input;
        for (int start = 0; start < 4096; start += 256)
        {
            // The block is a view into expected, so processSamplesDown writes the round trip back
            // in place. One oversampler serves all 16 blocks and carries its filter state across
            // them, as the exciter does.
            juce::dsp::AudioBlock<float> block (expected.getArrayOfWritePointers(), 2, (size_t) start, 256);
            os.processSamplesUp (block);
            os.processSamplesDown (block);
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (out.getSample (c, i), expected.getSample (c, i)) << "channel " << c << " sample " << i;
    }
}

// The stereo path against the channel loop of a mono exciter, bit for bit: two different noises,
// blocks of lengths that cut its runs of frames anywhere (1, 5, 9, 63, 256 samples), and settings
// that glide between blocks, Body switched on and off among them.
TEST (VocalExciter, StereoHasTheBitsOfTwoMonoExciters)
{
    // The length of one block and the settings applied just before it; an empty list names no
    // change.
    struct Step { int block; Settings settings; };
    // One pass takes 1347 samples, so three take 4041 of the 48000 in the input. A longer table
    // must still fit within that.
    const Step steps[] = { { 256, {} },
                           { 1, { { "amount", 80.0f } } },
                           { 5, {} },
                           { 9, { { "char", -60.0f }, { "mix", 70.0f } } },
                           { 63, {} },
                           { 256, { { "body", 60.0f } } },
                           { 37, {} },
                           { 256, { { "body", 0.0f }, { "freq", 6000.0f } } },
                           { 256, {} },
                           { 8, { { "amount", 0.0f } } },
                           { 200, {} } };
    const auto input = test::noise (2, 48000, 11);
    Rig stereo ({}, 256, 2);
    Rig left ({}, 256, 1), right ({}, 256, 1);
    juce::AudioBuffer<float> both (2, 256), one (1, 256), other (1, 256);
    int position = 0;
    // The rigs are kept between rounds, so the later rounds start from filter states and settings
    // that the first round left behind, not from a fresh module.
    for (int round = 0; round < 3; ++round)
        for (const auto& step : steps)
        {
            // All three rigs get the change before the same block. A rig set one block later would
            // glide at another time and its bits would differ.
            for (auto* rig : { &stereo, &left, &right })
                rig->rig.set (step.settings);
            const int n = step.block;
            for (int c = 0; c < 2; ++c)
                both.copyFrom (c, 0, input, c, position, n);
            one.copyFrom (0, 0, input, 0, position, n);
            other.copyFrom (0, 0, input, 1, position, n);
            // These buffers only refer to the first n samples of the larger ones and copy nothing.
            // The modules work in place, so the results are read back from both, one and other.
            juce::AudioBuffer<float> b (both.getArrayOfWritePointers(), 2, n), l (one.getArrayOfWritePointers(), 1, n),
                r (other.getArrayOfWritePointers(), 1, n);
            stereo.module.process (b, stereo.rig.context);
            left.module.process (l, left.rig.context);
            right.module.process (r, right.rig.context);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (both.getSample (0, i), one.getSample (0, i)) << "left, sample " << position + i;
                ASSERT_EQ (both.getSample (1, i), other.getSample (0, i)) << "right, sample " << position + i;
            }
            position += n;
        }
}

// A 5 kHz tone has its second harmonic at 10 kHz and its third at 15 kHz. Character at +100 must
// give the second and at -100 the third, each nearly without the other.
TEST (VocalExciter, CharacterChoosesTheHarmonic)
{
    struct Case { float character; double wanted, unwanted; };
    for (const auto& k : { Case { 100.0f, 10000.0, 15000.0 }, Case { -100.0f, 15000.0, 10000.0 } })
    {
        const float amount = 50.0f, a = 0.25f;
        Rig r ({ { "freq", 3500.0f }, { "char", k.character }, { "amount", amount } });
        const auto out = r.run (test::sine (2, 24000, 5000.0, fs, a));

        // The level of the tone after the band's high-pass at 3500 Hz: 0.25 x 0.898 / 1.414 =
        // 0.159 RMS.
        const double bandRms = a * highPassGain (5000.0, 3500.0) / std::sqrt (2.0);
        // The added harmonic is scaled from that RMS level and passes a second high-pass, whose
        // corner of 4025 Hz is 1.15 times the freq setting. For 10 kHz: 0.5 x 0.159 x 0.5 x 1.6 x
        // 0.987 = 0.063. A change to freq above must be carried into this corner by hand.
        const double expected = 0.5 * bandRms * amount / 100.0 * 1.6 * highPassGain (k.wanted, 4025.0);
        // The first quarter of a second is left out so that filters and level tracking can settle.
        // The window ends at 21600, inside the 24000 samples rendered.
        const double added = amplitudeAt (out, k.wanted, 12000, 9600);
        EXPECT_NEAR (20.0 * std::log10 (added / expected), 0.0, 1.0) << "character " << k.character;
        // One hundredth is 40 dB below the wanted harmonic.
        EXPECT_LT (amplitudeAt (out, k.unwanted, 12000, 9600), added * 0.01) << "character " << k.character;
        // The dry sine passes at its level.
        EXPECT_NEAR (amplitudeAt (out, 5000.0, 12000, 9600), a, 0.02 * a);
    }
}

TEST (VocalExciter, MeterFollowsTheAddedLevel)
{
    // Added peak measured as the output less the round trip, against the input peak. The meter sees
    // the oversampled peak, which may stand a little above the one at the base rate.
    struct Case { double hz; float freq, amount, body; };
    // The cases spread over the scale: a tone far below the band with Amount at 1, a strong one, a
    // middling one, and Body alone with Amount at 0.
    for (const auto& k : { Case { 200.0, 16000.0f, 1.0f, 0.0f }, Case { 6000.0, 1000.0f, 100.0f, 0.0f },
                           Case { 5000.0, 3500.0f, 30.0f, 0.0f }, Case { 80.0, 16000.0f, 0.0f, 100.0f } })
    {
        const Settings settings { { "freq", k.freq }, { "amount", k.amount }, { "body", k.body }, { "char", 100.0f } };
        // Blocks of 4800 make the last block exactly samples 43200 to 47999, the stretch measured
        // below, so the meter read after the run describes the same audio.
        Rig r (settings, 4800);
        // Amount and Body at 0 leave just the oversampled round trip. It has the same delay as the
        // signal in r, so subtracting it sample by sample leaves only what was added.
        Rig dry ({ { "amount", 0.0f }, { "body", 0.0f } }, 4800);
        const auto input = test::sine (2, 48000, k.hz, fs, 0.5f);
        const auto out = r.run (input, 4800);
        const auto ref = dry.run (input, 4800);
        float addedPeak = 0.0f;
        for (int i = 43200; i < 48000; ++i)
            addedPeak = std::max (addedPeak, std::abs (out.getSample (0, i) - ref.getSample (0, i)));
        // The scale runs from 0 at 40 dB below the input peak of 0.5 to 1 at that peak: an added
        // peak of 0.05 is -20 dB and reads 0.5. The threshold keeps a zero peak out of the
        // logarithm.
        const float measured = addedPeak > 1.0e-6f
                                   ? std::clamp ((20.0f * std::log10 (addedPeak / 0.5f) + 40.0f) / 40.0f, 0.0f, 1.0f)
                                   : 0.0f;
        // A tenth of the scale is 4 dB.
        EXPECT_NEAR (r.module.harmonicsMeter.load(), measured, 0.1f) << k.hz << " Hz";
    }

    Rig silent ({}, 4800);
    // Starting from a nonzero reading proves that the silent run itself brings the meter to zero.
    silent.module.harmonicsMeter = 0.5f;
    juce::AudioBuffer<float> quiet (2, 4800);
    quiet.clear();
    silent.run (quiet, 4800);
    EXPECT_EQ (silent.module.harmonicsMeter.load(), 0.0f);
}

TEST (VocalExciter, RecoversFromABadSampleAndHandlesMono)
{
    Rig r ({ { "body", 50.0f } });
    auto bad = test::sine (2, 256, 1000.0, fs);
    bad.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    // The whole block goes silent, not just the bad sample.
    EXPECT_EQ (test::peak (r.run (bad), 0), 0.0f);
    const auto next = r.run (test::sine (2, 1024, 1000.0, fs));
    EXPECT_EQ (test::firstNonFinite (next), -1);
    // Silence would be finite too, so the signal must also be seen to come back.
    EXPECT_GT (test::peak (next, 0, 512), 0.1f);

    Rig mono ({}, 256, 1);
    const auto out = mono.run (test::sine (1, 2048, 5000.0, fs));
    EXPECT_EQ (test::firstNonFinite (out), -1);
    EXPECT_GT (test::peak (out, 0, 1024), 0.3f);
}

TEST (VocalExciter, ScanProposals)
{
    // Runs one proposal on a fresh module with only source, air and harshness set. heldNotes fills
    // the result with notes beforehand, to try the limit on their number.
    const auto scan = [] (int source, float air, float harsh, int heldNotes = 0)
    {
        Exciter m ("exc", "Exciter");
        ScanFeatures f;
        f.valid = true;
        f.source = source;
        f.airDb = air;
        f.harshDb = harsh;
        ScanResult r;
        for (int i = 0; i < heldNotes; ++i)
            r.addNote ("held");
        m.suggestFromScan (f, r);
        return r;
    };
    // Adds the module's prefix, so "freq" looks up "exc_freq". The result of find is dereferenced
    // at once, so ask only for settings that the scan proposes.
    const auto value = [] (const ScanResult& r, const char* id) { return r.find (juce::String ("exc_") + id)->value; };

    auto bass = scan (sourceBass, -30.0f, 0.0f);
    EXPECT_EQ (value (bass, "freq"), 1500.0f);
    EXPECT_EQ (value (bass, "amount"), 18.0f);
    EXPECT_EQ (value (bass, "char"), 20.0f);
    EXPECT_EQ (value (bass, "body"), 35.0f);
    EXPECT_EQ (value (bass, "mix"), 100.0f);
    ASSERT_EQ (bass.notes.size(), 1);
    EXPECT_TRUE (bass.notes[0].endsWith ("% - even harmonics: sweet, not edgy")) << bass.notes[0];

    // A bright harsh drum bus: air -34 dB raises the amount by a quarter, harshness takes 30 % off.
    auto drums = scan (sourceDrums, -34.0f, 3.0f);
    // 15 x 1.25 x 0.7 = 13.125, which rounds to 13.
    EXPECT_EQ (value (drums, "amount"), (float) std::lround (15.0f * 1.25f * 0.7f));
    EXPECT_EQ (value (drums, "char"), 20.0f);
    EXPECT_TRUE (drums.notes[0].contains ("even harmonics"));

    auto mix = scan (sourceFullMix, -30.0f, 0.0f);
    EXPECT_TRUE (mix.notes[0].endsWith ("balanced harmonics"));
    auto guitar = scan (sourceGuitar, -30.0f, 0.0f);
    EXPECT_TRUE (guitar.notes[0].endsWith ("odd harmonics: bite and presence"));

    // With twelve notes already held, the module's own note is dropped but its five values are
    // still proposed.
    auto full = scan (sourceVocal, -30.0f, 0.0f, 12);
    EXPECT_EQ (full.proposals.size(), 5u);
    EXPECT_EQ (full.notes.size(), 12);

    ScanResult none;
    Exciter m ("exc", "Exciter");
    // Default features lack the valid flag that the helper above sets, and nothing may be proposed
    // from them.
    m.suggestFromScan (ScanFeatures(), none);
    EXPECT_TRUE (none.proposals.empty());
}

ZT_CONTRACT_ROWS (exciterContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Exciter with body";
        c.make = maker<Exciter> (juce::String ("exc"), juce::String ("Exciter"));
        c.settings = { { "amount", 60.0f }, { "body", 40.0f }, { "char", -40.0f } };
        // The two sets take freq and char to opposite ends; the second also closes Mix while
        // Amount stays full.
        c.extremes = { { { "amount", 100.0f }, { "body", 100.0f }, { "freq", 1000.0f }, { "char", 100.0f } },
                       { { "amount", 100.0f }, { "freq", 16000.0f }, { "char", -100.0f }, { "mix", 0.0f } } };
        c.jumps = { { { { "amount", 0.0f }, { "body", 0.0f } }, { { "amount", 100.0f }, { "body", 100.0f } } },
                    { { { "freq", 1000.0f } }, { { "freq", 16000.0f }, { "mix", 0.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Exciter, 44.1 kHz, mono";
        c.make = maker<Exciter> (juce::String ("exc"), juce::String ("Exciter"));
        c.sampleRate = 44100.0;
        c.channels = 1;
        // A block of 37 samples is odd and no multiple of a power of two, so work done in even
        // groups leaves a remainder.
        c.blockSize = 37;
        rows.push_back (c);
    }
    return rows;
}
