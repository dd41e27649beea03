// The soft clipper measured from outside: a clean delayed gain below the knee, the knee's start,
// the hard clip's harmonics against the ideal clip's Fourier series, the residual's DC blocker,
// the depth reading, bad samples, running while switched off, and SCAN.
#include "core/ZTProcessor.h"
#include "modules/mastering_bus/SoftClipper.h"
#include "tests/unit/mastering_bus/MasteringTestRig.h"
#include "tests/unit/ProcessorTestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>

using namespace zt;
using test::Settings;

namespace
{
constexpr double pi = 3.141592653589793;

struct Rig : test::PreparedModule<SoftClipper>
{
    explicit Rig (test::Settings settings = {}, double rate = 48000.0, int block = 256, int channels = 2)
        : PreparedModule ("clip", "Clipper", settings, rate, block, channels)
    {
    }
};

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

// Amplitude of one frequency over [start, start + length) by correlation (a whole number of cycles).
double amplitudeAt (const juce::AudioBuffer<float>& b, double hz, double rate, int start, int length)
{
    std::complex<double> sum;
    for (int i = 0; i < length; ++i)
        sum += (double) b.getSample (0, start + i) * std::polar (1.0, -2.0 * pi * hz * i / rate);
    return 2.0 * std::abs (sum) / length;
}

// Harmonic n (odd) of a sine of amplitude A hard clipped at T: (4 / pi) times the integral over a
// quarter period of the clipped sine times sin (n theta), by the midpoint rule.
double idealClipHarmonic (double A, double T, int n)
{
    constexpr int steps = 200000;
    double sum = 0.0;
    for (int i = 0; i < steps; ++i)
    {
        const double theta = (i + 0.5) * (pi / 2.0) / steps;
        sum += std::min (A * std::sin (theta), T) * std::sin (n * theta);
    }
    return 4.0 / pi * sum * (pi / 2.0) / steps;
}
} // namespace

TEST (SoftClipper, BelowTheKneeAnExactDelayedGain)
{
    // Sine peaks at 0.9 of (1 - k) T after the drive: out = in x drive x trim, 32 samples late.
    struct Case { float drive, thresh, shape, trim; double rate; };
    for (const auto& k : { Case { 0.0f, -1.0f, 40.0f, 0.0f, 48000.0 }, Case { 6.0f, -6.0f, 100.0f, -6.0f, 48000.0 },
                           Case { 12.0f, -18.0f, 0.0f, 3.0f, 44100.0 }, Case { 18.0f, 0.0f, 70.0f, 12.0f, 96000.0 },
                           Case { 3.0f, -9.0f, 25.0f, -12.0f, 96000.0 } })
    {
        Rig r ({ { "drive", k.drive }, { "thresh", k.thresh }, { "knee", k.shape }, { "trim", k.trim } }, k.rate);
        const float g = dbToGain (k.drive), T = dbToGain (k.thresh), t = dbToGain (k.trim);
        const float amplitude = 0.9f * (1.0f - 0.009f * k.shape) * T / g;
        const auto input = test::sine (2, 8192, 997.0, k.rate, amplitude);
        const auto out = r.run (input);
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 32; i < 8192; ++i)
                worst = std::max (worst, std::abs (out.getSample (c, i) - input.getSample (c, i - 32) * g * t));
        EXPECT_LT (worst, 1.0e-6f * std::max (1.0f, amplitude * g * t)) << "drive " << k.drive << " shape " << k.shape << " at " << k.rate;
        EXPECT_EQ (r.module.meter.load(), 0.0f) << "drive " << k.drive << " shape " << k.shape;
    }
}

TEST (SoftClipper, ImpulseDelayIsTheLatencyAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Rig r ({}, rate);
        r.rig.set ("on", 0.0f);
        EXPECT_EQ (r.module.getLatencySamples(), 32);
        const auto out = r.run (test::impulse (2, 512, 50, 0.2f));
        EXPECT_EQ (test::peakIndex (out, 0), 82) << rate;
        EXPECT_NEAR (out.getSample (0, 82), 0.2f, 1.0e-6f) << rate;
    }
}

TEST (SoftClipper, FullShapeBendsFromATenthOfTheThreshold)
{
    struct Case { float peakOfT; bool bent; };
    for (const auto& k : { Case { 0.09f, false }, Case { 0.2f, true } })
    {
        Rig r ({ { "thresh", -6.0f }, { "knee", 100.0f } });
        const float T = dbToGain (-6.0f);
        const auto input = test::sine (2, 9600, 480.0, 48000.0, k.peakOfT * T);
        const auto out = r.run (input);
        float worst = 0.0f;
        for (int i = 4800; i < 9600; ++i)
            worst = std::max (worst, std::abs (out.getSample (0, i) - input.getSample (0, i - 32)));
        if (k.bent)
        {
            EXPECT_GT (r.module.meter.load(), 0.0f);
            EXPECT_GT (worst, 1.0e-4f);
        }
        else
        {
            EXPECT_EQ (r.module.meter.load(), 0.0f);
            EXPECT_LT (worst, 1.0e-6f);
        }
    }
}

TEST (SoftClipper, HardShapeMatchesTheIdealClip)
{
    // 1 kHz, 12 dB over a -12 dB threshold: harmonics 1, 3 and 5 as the ideal clip's, and the
    // depth reads the 12 dB that the curve takes off the peak.
    const float T = dbToGain (-12.0f), A = 4.0f * T;
    Rig r ({ { "thresh", -12.0f }, { "knee", 0.0f } });
    const auto out = r.run (test::sine (1, 48000, 1000.0, 48000.0, A));
    for (int n : { 1, 3, 5 })
    {
        const double measured = amplitudeAt (out, 1000.0 * n, 48000.0, 24000, 24000);
        EXPECT_NEAR (20.0 * std::log10 (measured / idealClipHarmonic (A, T, n)), 0.0, 0.05) << "harmonic " << n;
    }
    EXPECT_NEAR (r.module.meter.load(), 20.0 * std::log10 (4.0), 0.1);
}

TEST (SoftClipper, ResidualDcDecaysAndTheDryDcStays)
{
    // A constant twice the threshold: clipped at first, back to the dry level as the blocker lets
    // the residual's offset go.
    Rig r ({ { "thresh", -12.0f }, { "knee", 0.0f } });
    juce::AudioBuffer<float> dc (2, 48000);
    const float level = 2.0f * dbToGain (-12.0f);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (dc.getWritePointer (c), level, 48000);
    const auto out = r.run (dc);
    EXPECT_NEAR (out.getSample (0, 40), 0.5f * level, 0.01f * level);   // clipped to the threshold
    EXPECT_LT (out.getSample (0, 2400), 0.9f * level);                   // still on its way after 50 ms
    EXPECT_NEAR (out.getSample (0, 47999), level, 0.01f * level);        // the dry DC after 1 s
    EXPECT_NEAR (out.getSample (1, 47999), level, 0.01f * level);
}

TEST (SoftClipper, EmptyBlocksOddBuffersAndBadSamples)
{
    Rig r ({ { "thresh", -12.0f } });
    r.run (test::sine (2, 1024, 1000.0, 48000.0, 0.8f));
    EXPECT_GT (r.module.meter.load(), 0.0f);
    juce::AudioBuffer<float> empty (2, 0);
    r.module.process (empty, r.rig.context);
    EXPECT_EQ (r.module.meter.load(), 0.0f);

    // A NaN gives one silent block with a zero reading; clean input is finite from the next block.
    test::expectRecoveryFromABadSample (r, test::sine (2, 1024, 1000.0, 48000.0, 0.8f),
                                        [&r] { return std::vector<float> { r.module.meter }; }, 0.1f);

    // Channels beyond the second are left alone; a mono buffer is processed on its channel.
    Rig wide ({ { "thresh", -12.0f } }, 48000.0, 256, 4);
    const auto four = test::noise (4, 1024, 5, 0.9f);
    const auto out = wide.run (four);
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (out.getSample (c, i), four.getSample (c, i)) << c << " " << i;
    Rig mono ({}, 48000.0, 256, 1);
    EXPECT_EQ (test::peakIndex (mono.run (test::impulse (1, 256, 10, 0.2f)), 0), 42);
}

namespace
{
class ClipperInProcessor : public zt::testing::ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        zt::test::config().moreModules = [] (ModuleChain& chain) { chain.add<SoftClipper> ("clip", "Clipper"); };
    }
};
} // namespace

TEST_F (ClipperInProcessor, SwitchedOffItStillRunsAndMeters)
{
    ZTProcessor p;
    p.prepareToPlay (48000.0, 256);
    auto& chain = p.getChain();
    auto* clipper = dynamic_cast<SoftClipper*> (chain[chain.size() - 1]);
    ASSERT_NE (clipper, nullptr);
    const int before = p.getLatencySamples();
    p.setParameterValue ("clip_on", 0.0f);
    p.setParameterValue ("clip_thresh", -12.0f);

    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        auto loud = test::sine (2, 256, 1000.0, 48000.0, 0.9f);
        p.processBlock (loud, midi);
    }
    EXPECT_GT (clipper->meter.load(), 6.0f);
    EXPECT_EQ (p.getLatencySamples(), before);
}

TEST (SoftClipperScan, ThresholdFromTruePeakAndCrest)
{
    const auto scan = [] (int source, float truePeak, float crest, int heldNotes = 0)
    {
        return test::scanOf<SoftClipper> ("clip", [&] (ScanFeatures& f)
        {
            f.source = source;
            f.truePeakDb = truePeak;
            f.crestDb = crest;
        }, heldNotes);
    };

    const auto mix = scan (sourceFullMix, -3.0f, 20.0f);
    ASSERT_EQ (mix.proposals.size(), 4u);
    const char* ids[] = { "clip_drive", "clip_thresh", "clip_knee", "clip_trim" };
    const float values[] = { 0.0f, -7.0f, 50.0f, 0.0f };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (mix.proposals[i].paramId, ids[i]);
        EXPECT_EQ (mix.proposals[i].value, values[i]) << ids[i];
    }
    EXPECT_EQ (mix.notes, juce::StringArray ("Shaves ~4.0 dB off the mix peaks (crest 20 dB) - more room for the limiter"));

    struct Source { int kind; float shape; const char* word; };
    for (const auto& s : { Source { sourceVocal, 70.0f, "vocal peaks" }, Source { sourceDrums, 30.0f, "drum peaks" },
                           Source { sourceBass, 60.0f, "bass peaks" }, Source { sourceGuitar, 45.0f, "peaks" },
                           Source { sourceAudio, 45.0f, "peaks" } })
    {
        const auto r = scan (s.kind, -1.0f, 11.0f);
        EXPECT_EQ (r.find ("clip_knee")->value, s.shape) << s.word;
        EXPECT_EQ (r.notes[0], "Shaves ~0.5 dB off the " + juce::String (s.word) + " (crest 11 dB) - more room for the limiter");
    }

    // Over peaks and crests the threshold stays in -18 .. 0 on half decibels.
    for (float P : { -30.0f, -17.3f, -6.2f, -0.4f, 0.0f, 1.7f, 6.0f })
        for (float crest : { 0.0f, 10.6f, 13.3f, 24.0f, 40.0f })
        {
            const float t = scan (sourceDrums, P, crest).find ("clip_thresh")->value;
            EXPECT_GE (t, -18.0f) << P << " " << crest;
            EXPECT_LE (t, 0.0f) << P << " " << crest;
            EXPECT_EQ (t * 2.0f, std::round (t * 2.0f)) << P << " " << crest;
            EXPECT_FALSE (std::signbit (t) && t == 0.0f) << "negative zero";
        }

    const auto held = scan (sourceVocal, -3.0f, 20.0f, 12);
    EXPECT_EQ (held.proposals.size(), 4u);
    EXPECT_EQ (held.notes.size(), 12);
    SoftClipper m ("clip", "Clipper");
    ScanResult none;
    m.suggestFromScan (ScanFeatures(), none);
    EXPECT_TRUE (none.proposals.empty());
}

ZT_CONTRACT_ROWS (softClipperContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Soft clipper";
        c.make = maker<SoftClipper> (juce::String ("clip"), juce::String ("Clipper"));
        c.extremes = { { { "drive", 18.0f }, { "thresh", -18.0f }, { "knee", 0.0f }, { "trim", 12.0f } },
                       { { "drive", 18.0f }, { "thresh", -18.0f }, { "knee", 100.0f }, { "trim", -12.0f } } };
        c.jumps = { { { { "drive", 0.0f }, { "trim", 0.0f } }, { { "drive", 18.0f }, { "trim", -12.0f } } },
                    { { { "thresh", 0.0f } }, { { "thresh", -18.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Soft clipper, 44.1 kHz, mono, clipping";
        c.make = maker<SoftClipper> (juce::String ("clip"), juce::String ("Clipper"));
        c.settings = { { "drive", 12.0f }, { "thresh", -6.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        c.blockSize = 37;
        rows.push_back (c);
    }
    return rows;
}
