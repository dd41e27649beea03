#include "modules/tone/Saturator.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "tests/unit/DspMeasure.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/core/dsp/KernelPaths.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
// A saturator bound to a parameter state, prepared with the given settings.
struct SatRig
{
    Saturator sat;
    test::ModuleRig rig;

    explicit SatRig (int maxBands, const Settings& settings = {}, double fs = 48000.0, int block = 512, int channels = 2)
        : sat ("sat", maxBands, "Saturation"), rig (sat)
    {
        rig.set (settings);
        rig.prepare (fs, block, channels);
    }

    juce::AudioBuffer<float> render (juce::AudioBuffer<float> in, int block = 512)
    {
        rig.render (in, block);
        return in;
    }
};

double levelDb (const juce::AudioBuffer<float>& b, int start, int length) { return test::rmsDb (b, 0, start, length); }

// The magnitude response of a linear render of an impulse (FFT of 2^15 samples).
test::MeasuredResponse responseOf (const std::vector<float>& h, double fs)
{
    size_t i = 0;
    return test::measureImpulse ([&] (double) { return i < h.size() ? (double) h[i++] : 0.0; }, fs, 15);
}

std::vector<float> channel (const juce::AudioBuffer<float>& b, int c)
{
    return { b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples() };
}
} // namespace

//==================================================================================================
// IDs, names, order and defaults follow the band count (7 acts as 4, 0 as 1); the crossovers sit
// 1 kHz at mid-travel, the bipolar ranges stay linear.
TEST (Saturator, ParametersFollowTheBandCount)
{
    for (auto [asked, bandsMade] : { std::pair { 1, 1 }, { 2, 2 }, { 4, 4 }, { 7, 4 }, { 0, 1 } })
    {
        SCOPED_TRACE (asked);
        Saturator sat ("sat", asked, "Saturation");
        test::ModuleRig rig (sat);
        EXPECT_EQ (sat.maxBands, bandsMade);

        juce::StringArray expected { "sat_on" };
        if (bandsMade >= 2)
        {
            expected.add ("sat_bands");
            for (int n = 1; n < bandsMade; ++n)
                expected.add ("sat_x" + juce::String (n));
        }
        for (int n = 1; n <= bandsMade; ++n)
            for (auto key : { "style", "drive", "tone", "dyn", "mix", "level", "byp" })
                expected.add ("sat_b" + juce::String (n) + "_" + key);
        expected.addArray (juce::StringArray { "sat_autogain", "sat_hq", "sat_delta", "sat_stereo", "sat_bump", "sat_wow" });
        EXPECT_EQ (rig.parameterIds(), expected);

        const juce::String prefix = bandsMade >= 2 ? "Band 1 " : "";
        EXPECT_EQ (rig.parameter ("b1_drive").getName (100), prefix + "Drive");
        EXPECT_EQ (rig.parameter ("b1_dyn").getName (100), prefix + "Dynamics");

        const int defaultStyles[4] = { 0, 1, 4, 7 };
        for (int n = 1; n <= bandsMade; ++n)
        {
            const juce::String b = "b" + juce::String (n) + "_";
            EXPECT_EQ (rig.get (b + "style"), (float) defaultStyles[n - 1]) << n;
            EXPECT_EQ (rig.get (b + "drive"), 6.0f);
            EXPECT_EQ (rig.get (b + "mix"), 100.0f);
            EXPECT_EQ (rig.get (b + "byp"), 0.0f);
        }
        const float crossoverDefaults[3] = { 180.0f, 1600.0f, 6500.0f };
        for (int n = 1; n < bandsMade; ++n)
        {
            auto& x = rig.parameter ("x" + juce::String (n));
            EXPECT_NEAR (rig.get ("x" + juce::String (n)), crossoverDefaults[n - 1], 0.01f);
            EXPECT_NEAR (x.convertFrom0to1 (0.5f), 1000.0f, 0.5f);
            EXPECT_EQ (x.getName (100), "Crossover " + juce::String (n));
        }
        if (bandsMade >= 2)
            EXPECT_EQ (rig.parameter ("bands").getAllValueStrings()[1], "2 Bands");
        EXPECT_NEAR (rig.parameter ("b1_tone").convertFrom0to1 (0.5f), 0.0f, 1.0e-4f);
        EXPECT_NEAR (rig.parameter ("b1_level").convertFrom0to1 (0.5f), -6.0f, 1.0e-4f);
        EXPECT_EQ (rig.get ("autogain"), 1.0f);
        EXPECT_EQ (rig.get ("bump"), 40.0f);
        EXPECT_EQ (rig.parameter ("b1_style").getAllValueStrings(), saturationStyleNames());
    }
}

// The wow line's centre is 0.35 ms (at least 8 samples) and the reported latency does not move
// with the oversampling factor.
TEST (Saturator, LatencyAndWowCentreFollowTheRate)
{
    for (auto [fs, centre] : { std::pair { 22050.0, 8 }, { 44100.0, 15 }, { 48000.0, 17 }, { 96000.0, 34 } })
    {
        SatRig a (1, { { "hq", 0.0f } }, fs), b (1, { { "hq", 1.0f } }, fs);
        EXPECT_EQ (a.sat.wowCentreDelay, centre) << fs;
        EXPECT_EQ (a.sat.getLatencySamples(), b.sat.getLatencySamples()) << fs;
        EXPECT_EQ (a.sat.getLatencySamples(), centre + std::max (a.sat.latency8x, a.sat.latency16x)) << fs;
        EXPECT_GT (a.sat.latency16x, 0);
    }
}

// The static auto gain restores the power of a sine driven into the curve, DC left out; the
// last cell reads its far corner; drive 0 at a low level is unity for every curve; a NaN level or
// drive reads the first step instead of an index outside the table.
TEST (Saturator, AutoGainTable)
{
    SatRig r (1);
    for (int s = 0; s < numSaturationStyles; ++s)
    {
        const float drive = std::pow (10.0f, 36.0f / 20.0f), peak = std::pow (10.0f, 3.0103f / 20.0f);
        double in = 0.0, sum = 0.0, sq = 0.0;
        std::vector<float> y;
        for (int l = 0; l < 512; ++l)
        {
            const float x = peak * (float) std::sin (2.0 * 3.14159265358979 * l / 512.0);
            y.push_back (styleShape (s, drive * x));
            in += (double) x * x;
            sum += y.back();
        }
        for (float v : y)
            sq += (v - sum / 512.0) * (v - sum / 512.0);
        EXPECT_NEAR (r.sat.autoGainTableDb (s, 36.0f, 0.0f), 10.0 * std::log10 (in / sq), 1.0e-3) << s;
        EXPECT_NEAR (r.sat.autoGainTableDb (s, 0.0f, -36.0f), 0.0f, 0.25f) << s; // Diode Fuzz bends most

        const float nan = std::nanf ("");
        EXPECT_EQ (r.sat.autoGainTableDb (s, 20.0f, nan), r.sat.autoGainTableDb (s, 20.0f, -36.0f));
        EXPECT_EQ (r.sat.autoGainTableDb (s, nan, -10.0f), r.sat.autoGainTableDb (s, 0.0f, -10.0f));
        EXPECT_EQ (r.sat.autoGainTableDb (s, -5.0f, -10.0f), r.sat.autoGainTableDb (s, 0.0f, -10.0f));
        EXPECT_EQ (r.sat.autoGainTableDb (s, INFINITY, -INFINITY), r.sat.autoGainTableDb (s, 0.0f, -36.0f));
    }
}

//==================================================================================================
// An impulse through one band, bypassed or at the defaults, peaks exactly at the reported latency.
TEST (Saturator, ImpulsePeaksAtTheReportedLatency)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (float hq : { 0.0f, 1.0f })
            for (float byp : { 0.0f, 1.0f })
            {
                SatRig r (1, { { "hq", hq }, { "b1_byp", byp } }, fs);
                const int latency = r.sat.getLatencySamples();
                auto out = r.render (test::impulse (2, 4096, 0, 0.1f), 256);
                EXPECT_EQ (test::peakIndex (out, 0), latency) << fs << " hq " << hq << " byp " << byp;
                EXPECT_EQ (test::peakIndex (out, 1), latency);
                EXPECT_LT (test::firstNonFinite (out), 0);
            }
}

// Every band bypassed in the default four-band tree, mixed 50 % with the processor's dry copy
// (which passes the same band tree): the sum is flat.
TEST (Saturator, BypassedTreeAtHalfMixIsFlat)
{
    for (double fs : { 44100.0, 96000.0 })
    {
        SatRig r (4, { { "bands", 3.0f }, { "b1_byp", 1.0f }, { "b2_byp", 1.0f }, { "b3_byp", 1.0f }, { "b4_byp", 1.0f } }, fs);
        const int n = 1 << 15, latency = r.sat.getLatencySamples();
        auto wet = test::impulse (2, n, 0, 0.25f);
        auto dry = wet;
        for (int start = 0; start < n; start += 512)
        {
            juce::AudioBuffer<float> d (dry.getArrayOfWritePointers(), 2, start, 512);
            juce::AudioBuffer<float> w (wet.getArrayOfWritePointers(), 2, start, 512);
            r.sat.processDryCopy (d);
            r.sat.process (w, r.rig.context);
        }
        std::vector<float> mixed ((size_t) n, 0.0f);
        for (int i = 0; i < n; ++i)
            mixed[(size_t) i] = 0.5f * wet.getSample (0, i) + (i >= latency ? 0.5f * dry.getSample (0, i - latency) : 0.0f);
        const auto response = responseOf (mixed, fs);
        for (int bin : test::logBins (response, 20.0, 10000.0, 200))
            ASSERT_NEAR (response.db (bin) - 20.0 * std::log10 (0.25), 0.0, 0.2) << fs << " at " << response.binFrequency (bin);
    }
}

// With every band at Mix 0 the output is the band tree itself: soloing band 2 of 3 leaves its
// pass band only; a solo bit above the active bands is ignored.
TEST (Saturator, SoloPicksBands)
{
    struct Case { int mask; double passHz; std::vector<double> stopHz; };
    const Case cases[] = { { 0b0010, 550.0, { 40.0, 8000.0 } }, { 0b1000, 0.0, {} } };
    for (const auto& c : cases)
    {
        SatRig r (4, { { "bands", 2.0f }, { "b1_mix", 0.0f }, { "b2_mix", 0.0f }, { "b3_mix", 0.0f } });
        r.sat.soloMask.store (c.mask);
        auto out = r.render (test::impulse (1, 1 << 15, 0, 0.25f));
        const auto response = responseOf (channel (out, 0), 48000.0);
        const double ref = 20.0 * std::log10 (0.25);
        if (c.passHz > 0.0)
        {
            EXPECT_NEAR (response.db (response.binOf (c.passHz)) - ref, 0.0, 0.5) << c.mask;
            for (double f : c.stopHz)
                EXPECT_LT (response.db (response.binOf (f)) - ref, -20.0) << c.mask << " at " << f;
        }
        else
        {
            for (int bin : test::logBins (response, 20.0, 16000.0, 100))
                ASSERT_NEAR (response.db (bin) - ref, 0.0, 0.1) << response.binFrequency (bin);
        }
    }
}

// Delta Listen plays what the band adds: nothing for a band at Mix 0.
TEST (Saturator, DeltaOfABandAtMixZeroIsSilent)
{
    for (auto [mix, silent] : { std::pair { 0.0f, true }, { 100.0f, false } })
    {
        SatRig r (1, { { "delta", 1.0f }, { "b1_mix", mix }, { "b1_drive", 18.0f } });
        auto out = r.render (test::sine (2, 24000, 220.0, 48000.0, 0.5f));
        const float late = test::peak (out, 0, 4800);
        if (silent)
            EXPECT_LT (late, 1.0e-4f);
        else
            EXPECT_GT (late, 0.05f);
    }
}

// Head Bump: a 75 Hz bell of up to 3.5 dB with a 20 Hz high-pass behind it, both off at or below
// 0.2857 %.
TEST (Saturator, HeadBumpSwitchesBellAndHighPass)
{
    auto render = [] (float bump, double hz) {
        SatRig r (1, { { "bump", bump }, { "b1_drive", 0.0f }, { "autogain", 0.0f } });
        const auto in = test::sine (2, 96000, hz, 48000.0, 0.02f);
        return r.render (in);
    };
    const auto off = render (0.0f, 20.0), justOff = render (0.28f, 20.0), on = render (0.3f, 20.0);
    for (int i = 0; i < off.getNumSamples(); ++i)
        ASSERT_EQ (off.getSample (0, i), justOff.getSample (0, i)) << i;
    EXPECT_NEAR (levelDb (on, 48000, 48000) - levelDb (off, 48000, 48000), -4.4, 0.3); // Q 0.6 at its corner

    // 3.5 dB of bell, less the high-pass's 0.26 dB at 75 Hz
    EXPECT_NEAR (levelDb (render (100.0f, 75.0), 48000, 48000) - levelDb (render (0.0f, 75.0), 48000, 48000), 3.5 - 0.26, 0.05);
}

// With nothing shared between the channels (no auto gain, no dynamics), a stereo band renders each
// channel exactly as a mono band does: through tone and head bump, and while its bypass switches
// on and off; on both kernel paths, which agree within 1e-6.
TEST (Saturator, StereoRendersEachChannelAsMonoDoes)
{
    struct Case
    {
        const char* name;
        int style;
        float tone, bump;
    };
    const Case cases[] = {
        { "Tape, head bump", styleTape, 0.0f, 40.0f },
        { "Tape, tone only", styleTape, 30.0f, 0.0f },
        { "Tape, tone and full bump", styleTape, -40.0f, 100.0f },
        { "Tube, tone", styleTube, 20.0f, 40.0f },
    };
    constexpr int segment = 9000; // longer than the 25 ms mix ramp at the 8x rate
    const auto in = test::noise (2, 3 * segment, 11, 0.4f);

    auto renderSegments = [&] (SatRig& r, juce::AudioBuffer<float> x) {
        for (int k = 0; k < 3; ++k)
        {
            r.rig.set ("b1_byp", k == 1 ? 1.0f : 0.0f);
            juce::AudioBuffer<float> part (x.getArrayOfWritePointers(), x.getNumChannels(), k * segment, segment);
            r.rig.render (part, 300);
        }
        return x;
    };

    for (const auto& c : cases)
    {
        const Settings settings { { "b1_style", (float) c.style }, { "b1_tone", c.tone }, { "bump", c.bump },
                                  { "b1_drive", 12.0f }, { "autogain", 0.0f } };
        juce::AudioBuffer<float> onPath[2];
        test::onEveryPath ([&] (int path) {
            SatRig stereo (1, settings);
            const auto both = renderSegments (stereo, in);
            onPath[path] = both;
            for (int ch = 0; ch < 2; ++ch)
            {
                SatRig mono (1, settings, 48000.0, 512, 1);
                juce::AudioBuffer<float> one (1, in.getNumSamples());
                one.copyFrom (0, 0, in, ch, 0, in.getNumSamples());
                const auto alone = renderSegments (mono, one);
                for (int i = 0; i < in.getNumSamples(); ++i)
                    ASSERT_EQ (both.getSample (ch, i), alone.getSample (0, i)) << c.name << ", channel " << ch << ", sample " << i;
            }
        });
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_NEAR (onPath[0].getSample (ch, i), onPath[1].getSample (ch, i), 1.0e-6f) << c.name << ", sample " << i;
    }
}

// The wow line: read a slow ramp back to see the delay of every sample. With Wow at 100 % on a Tape
// band it swings by up to wowCentreDelay - 4 around the latency; with no Tape band it stands still.
TEST (Saturator, WowSwingsTheDelayOnTapeOnly)
{
    for (auto [style, moves] : { std::pair { 0.0f, true }, { 4.0f, false } })
    {
        SatRig r (1, { { "wow", 100.0f }, { "b1_style", style }, { "b1_mix", 0.0f }, { "autogain", 0.0f } });
        const int n = 96000, latency = r.sat.getLatencySamples();
        const float slope = 1.0e-5f;
        juce::AudioBuffer<float> ramp (1, n);
        for (int i = 0; i < n; ++i)
            ramp.setSample (0, i, slope * (float) i);
        const auto out = r.render (ramp);

        double most = 0.0;
        for (int i = 4800; i < n; ++i)
            most = std::max (most, std::abs ((double) i - out.getSample (0, i) / slope - latency));
        const double swing = r.sat.wowCentreDelay - 4;
        if (moves)
        {
            EXPECT_LE (most, swing + 0.05) << "style " << style;
            EXPECT_GT (most, 0.5 * swing) << "style " << style;
        }
        else
        {
            EXPECT_LT (most, 0.05) << "style " << style;
        }
    }
}

// A style change fades to the latency-aligned dry signal, holds it while the new path fills and
// fades back: no step, dry exactly in between, and the wet path lined up with the dry one.
TEST (Saturator, StyleChangeFadesThroughAlignedDry)
{
    for (float mix : { 100.0f, 0.0f })
    {
        SatRig r (1, { { "b1_drive", 12.0f }, { "b1_mix", mix } });
        const int latency = r.sat.getLatencySamples(), switchAt = 14400, n = 28800;
        const auto in = test::sine (2, n, 100.0, 48000.0, 0.5f);
        auto out = in;
        juce::AudioBuffer<float> first (out.getArrayOfWritePointers(), 2, 0, switchAt);
        juce::AudioBuffer<float> second (out.getArrayOfWritePointers(), 2, switchAt, n - switchAt);
        r.rig.render (first, 480);
        r.rig.set ("b1_style", 1.0f);
        r.rig.render (second, 480);

        auto delayedIn = [&] (int i) { return in.getSample (0, i - latency); };
        float settledStep = 0.0f, largestStep = 0.0f, largestOffDry = 0.0f;
        for (int i = switchAt - 4800; i < switchAt; ++i)
            settledStep = std::max (settledStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));
        for (int i = switchAt - 2000; i < n; ++i)
        {
            largestStep = std::max (largestStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));
            largestOffDry = std::max (largestOffDry, std::abs (out.getSample (0, i) - delayedIn (i)));
        }
        EXPECT_LT (largestStep, 1.1f * std::max (settledStep, 0.0066f)) << mix; // a 100 Hz sine of 0.5 moves 0.0065
        const int fullyDry = switchAt + 480 + 32;
        for (int i = fullyDry; i < fullyDry + latency; ++i)
            ASSERT_EQ (out.getSample (0, i), delayedIn (i)) << mix << " at " << i;
        if (mix == 0.0f)
            EXPECT_LT (largestOffDry, 0.01f);
        else
            EXPECT_GT (largestOffDry, 0.05f);
    }
}

//==================================================================================================
// The dynamic auto gain steers toward a reference loudness within +-8 dB: the tap's loudness while
// another module keeps feeding it, the input's from 8192 samples after its last block; silence
// leaves the gain where it was.
TEST (Saturator, DynamicAutoGainFollowsItsReference)
{
    const double fs = 48000.0;
    const int block = 480;
    const auto tone = test::sine (2, block, 1000.0, fs, 0.1f); // a whole number of cycles per block
    auto loud = tone, soft = tone;
    loud.applyGain (10.0f);
    soft.applyGain (0.1f);

    // Renders seconds of the tone (or silence), feeding the tap with tapFeed while given.
    auto run = [&] (SatRig& r, double seconds, const juce::AudioBuffer<float>* tapFeed, bool silent = false) {
        juce::AudioBuffer<float> last;
        for (int k = 0; k < (int) (seconds * fs / block); ++k)
        {
            if (tapFeed != nullptr)
                r.sat.loudnessTap.feed (silent ? juce::AudioBuffer<float> (2, block) : *tapFeed, block);
            last = tone;
            if (silent)
                last.clear();
            r.sat.process (last, r.rig.context);
        }
        return levelDb (last, 0, block);
    };
    const Settings drive { { "b1_drive", 0.0f } }; // the static auto gain stays near 0 dB

    SatRig plain (1, drive), louder (1, drive), softer (1, drive), stopped (1, drive);
    const double plainDb = run (plain, 8.0, nullptr);
    const double louderDb = run (louder, 8.0, &loud);
    const double softerDb = run (softer, 8.0, &soft);
    EXPECT_NEAR (louderDb - softerDb, 16.0, 0.2); // both at their limit
    EXPECT_GT (louderDb, plainDb + 1.0);

    run (stopped, 1.0, &loud);
    EXPECT_NEAR (run (stopped, 9.0, nullptr), plainDb, 0.2);

    // Silence with the tap still fed (its blocks silent too): the target holds.
    const double before = run (louder, 0.2, &loud);
    run (louder, 3.0, &loud, true);
    EXPECT_NEAR (run (louder, 0.2, &loud), before, 0.3);
}

// One NaN: its chunk is silent, the module resets (snapping its gains) and plays again at once,
// also with Auto Gain on and four bands.
TEST (Saturator, NanSilencesOneChunkAndRecovers)
{
    for (int maxBands : { 1, 4 })
    {
        SatRig r (maxBands, maxBands > 1 ? Settings { { "bands", 3.0f }, { "b1_dyn", 50.0f } } : Settings { { "b1_dyn", 50.0f } });
        const int n = 48000, at = 24010, block = 512;
        auto in = test::noise (2, n, 3u, 0.3f);
        in.setSample (0, at, std::nanf (""));
        const auto out = r.render (in, block);

        EXPECT_LT (test::firstNonFinite (out), 0);
        const int chunkStart = (at / block) * block + ((at % block) / 32) * 32;
        EXPECT_EQ (test::peak (out, 0, chunkStart, 32), 0.0f);
        EXPECT_EQ (test::peak (out, 1, chunkStart, 32), 0.0f);
        const double before = levelDb (out, chunkStart - 4800, 4800);
        EXPECT_NEAR (levelDb (out, chunkStart + 32 + 480, 480), before, 3.0) << maxBands; // within 10 ms
        EXPECT_NEAR (levelDb (out, n - 4800, 4800), before, 1.0) << maxBands;
    }
}

//==================================================================================================
namespace
{
ScanFeatures features (int source, float peakDb, float crestDb, float tilt = -1.5f, float harshDb = 0.0f)
{
    ScanFeatures f;
    f.valid = true;
    f.source = source;
    f.peakDb = peakDb;
    f.crestDb = crestDb;
    f.tilt = tilt;
    f.harshDb = harshDb;
    return f;
}

float proposal (const ScanResult& r, const juce::String& id)
{
    const auto* p = r.find (id);
    return p != nullptr ? p->value : -999.0f;
}
} // namespace

TEST (Saturator, ScanProposals)
{
    {
        Saturator sat ("sat", 4, "Saturation");
        ScanResult r;
        sat.suggestFromScan (features (sourceVocal, -3.0f, 12.0f), r);
        EXPECT_EQ (proposal (r, "sat_b1_style"), 1.0f);
        EXPECT_EQ (proposal (r, "sat_b1_drive"), 7.0f);
        EXPECT_EQ (proposal (r, "sat_b1_mix"), 80.0f);
        EXPECT_EQ (proposal (r, "sat_b1_dyn"), -25.0f);
        EXPECT_EQ (proposal (r, "sat_bands"), 0.0f);
        EXPECT_EQ (proposal (r, "sat_b4_byp"), 0.0f);
        EXPECT_EQ (proposal (r, "sat_bump"), 20.0f);
        EXPECT_EQ (r.find ("sat_x1"), nullptr);
        EXPECT_EQ (r.notes, juce::StringArray ({ "Tube: even harmonics thicken a voice without fuzz",
                                                 "Drive 7.0 dB - loud moments sit about 4 dB into the curve (crest 12.0 dB)",
                                                 "Dynamics -25% - peaks stay cleaner than the body" }));
    }
    {
        Saturator sat ("sat", 1, "Saturation");
        ScanResult r;
        sat.suggestFromScan (features (sourceBass, -6.0f, 12.0f), r);
        EXPECT_EQ (proposal (r, "sat_b1_style"), 1.0f);
        EXPECT_EQ (proposal (r, "sat_b1_drive"), 13.0f);
        EXPECT_EQ (r.find ("sat_bands"), nullptr);
        EXPECT_EQ (r.find ("sat_x1"), nullptr);
        EXPECT_EQ (r.notes[0], "Tube on the upper band: harmonics make the bass audible on small speakers");
    }
    {
        Saturator sat ("sat", 4, "Saturation");
        ScanResult r;
        sat.suggestFromScan (features (sourceBass, -6.0f, 8.0f), r); // crest below 10: base drive 5
        EXPECT_EQ (proposal (r, "sat_bands"), 1.0f);
        EXPECT_EQ (proposal (r, "sat_x1"), 120.0f);
        EXPECT_EQ (proposal (r, "sat_b1_style"), 3.0f);
        EXPECT_EQ (proposal (r, "sat_b1_drive"), 5.0f);
        EXPECT_EQ (proposal (r, "sat_b2_drive"), 11.0f);
        EXPECT_EQ (r.notes[0], "2 bands at 120 Hz: transformer below keeps the sub solid");
    }
    {
        Saturator sat ("sat", 2, "Saturation");
        ScanResult r;
        sat.suggestFromScan (features (sourceDrums, -60.0f, 20.0f, 0.0f), r);
        EXPECT_EQ (proposal (r, "sat_b1_drive"), 30.0f);
        EXPECT_EQ (proposal (r, "sat_b1_tone"), -20.0f);
        EXPECT_EQ (proposal (r, "sat_bump"), 35.0f);
    }
    {
        Saturator sat ("sat", 4, "Saturation");
        ScanResult r;
        for (int i = 0; i < ScanResult::maxNotes; ++i)
            r.addNote ("held " + juce::String (i));
        sat.suggestFromScan (features (sourceGuitar, -3.0f, 12.0f, -4.0f), r);
        EXPECT_EQ (r.notes.size(), ScanResult::maxNotes);
        EXPECT_EQ (r.notes[11], "held 11");
        EXPECT_EQ (proposal (r, "sat_b1_style"), 2.0f);
        EXPECT_EQ (proposal (r, "sat_b1_tone"), 15.0f);
        EXPECT_EQ (proposal (r, "sat_wow"), 0.0f);
        EXPECT_EQ (proposal (r, "sat_autogain"), 1.0f);
    }
    {
        Saturator sat ("sat", 4, "Saturation");
        ScanResult r;
        sat.suggestFromScan (ScanFeatures(), r);
        EXPECT_TRUE (r.proposals.empty());
    }
}

//==================================================================================================
ZT_CONTRACT_ROWS (saturatorContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Saturator one band";
        c.make = maker<Saturator> (juce::String ("sat"), 1, juce::String ("Saturation"));
        c.extremes = { { { "b1_drive", 36.0f }, { "b1_style", 6.0f }, { "b1_dyn", 100.0f }, { "b1_level", 12.0f }, { "b1_tone", 100.0f } },
                       { { "b1_drive", 36.0f }, { "b1_style", 5.0f }, { "b1_dyn", -100.0f }, { "wow", 100.0f }, { "hq", 1.0f } } };
        c.jumps = { { { { "b1_drive", 0.0f } }, { { "b1_drive", 24.0f } } }, { { { "b1_mix", 0.0f } }, { { "b1_mix", 100.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Saturator four bands, 16x, mid/side, 44.1 kHz";
        c.make = maker<Saturator> (juce::String ("sat"), 4, juce::String ("Saturation"));
        c.settings = { { "bands", 3.0f }, { "hq", 1.0f }, { "stereo", 1.0f } };
        c.sampleRate = 44100.0;
        c.blockSize = 37;
        c.latencyIsImpulseDelay = false; // the band tree's all-passes spread the impulse
        c.jumps = { { { { "x1", 100.0f } }, { { "x1", 2000.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Saturator two bands, mono";
        c.make = maker<Saturator> (juce::String ("sat"), 2, juce::String ("Saturation"));
        c.settings = { { "stereo", 1.0f }, { "b1_style", 3.0f }, { "b2_style", 2.0f } };
        c.channels = 1;
        c.latencyIsImpulseDelay = false;
        rows.push_back (c);
    }
    return rows;
}
