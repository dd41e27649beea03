// The de-esser measured from outside: the gate and Range, the settled reduction of a steady
// sibilant tone, the knee, Listen/Delta/mid-side, lookahead and latency, recovery from bad
// samples, SCAN.
#include "core/dsp/StateVariableFilter.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/vocal/DeEsser.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
struct DeEss
{
    explicit DeEss (Settings settings = {}, double rate = 48000.0, int block = 256, float maxMs = 0.0f,
                    bool follows = false, int channels = 2)
        : module ("ds", "De-Esser", maxMs, follows), rig (module)
    {
        rig.set (settings);
        rig.prepare (rate, block, channels);
    }

    // Renders in blocks and returns the largest meter reading seen after any block.
    float render (juce::AudioBuffer<float>& b, int block)
    {
        float most = 0.0f;
        for (int start = 0; start < b.getNumSamples(); start += block)
        {
            const int len = std::min (block, b.getNumSamples() - start);
            juce::AudioBuffer<float> part (b.getArrayOfWritePointers(), b.getNumChannels(), start, len);
            module.process (part, rig.context);
            most = std::max (most, module.meter.load());
        }
        return most;
    }

    DeEsser module;
    test::ModuleRig rig;
};

// Response in dB of a detector filter designed as the module designs it, from the filter's
// analytic response (the filter is tested on its own).
float responseDb (int type, float hz, float q, double rate, float atHz)
{
    StateVariableFilter f;
    f.sampleRate = rate;
    f.setup (type, hz, q, 0.0f);
    return f.magnitudeDb (atHz);
}

// How far a sine at atHz sits in the band above the reference, in dB.
float relativeDb (bool singleVocal, float freq, double rate, float atHz)
{
    if (singleVocal)
        return responseDb (2, freq, 0.7f, rate, atHz) - responseDb (1, 80.0f, 0.707f, rate, atHz);
    return responseDb (1, freq, 0.707f, rate, atHz) - responseDb (0, 16000.0f, 0.5f, rate, atHz);
}

juce::AudioBuffer<float> silence (int channels, int n)
{
    juce::AudioBuffer<float> b (channels, n);
    b.clear();
    return b;
}

float maxAbsDifference (const juce::AudioBuffer<float>& x, const juce::AudioBuffer<float>& y, int start = 0)
{
    float d = 0.0f;
    for (int c = 0; c < x.getNumChannels(); ++c)
        for (int i = start; i < x.getNumSamples(); ++i)
            d = std::max (d, std::abs (x.getSample (c, i) - y.getSample (c, i)));
    return d;
}
} // namespace

//==============================================================================
TEST (DeEsser, QuietBandSilenceAndRangeZeroNeverReduce)
{
    struct Case
    {
        const char* name;
        float amplitude, range, thresh;
    };
    const Case cases[] = {
        { "silence, lowest threshold", 0.0f, 24.0f, -30.0f },
        { "band at -83 dB, lowest threshold", 1.0e-4f, 24.0f, -30.0f },
        { "band at -83 dB, highest threshold", 1.0e-4f, 24.0f, 6.0f },
        { "loud band, Range 0", 0.7f, 0.0f, -30.0f },
    };
    for (const auto& c : cases)
        for (float band : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (std::string (c.name) + (band == 0.0f ? ", Split" : ", Wide"));
            DeEss d ({ { "thresh", c.thresh }, { "range", c.range }, { "band", band } });
            const auto input = test::sine (2, 9600, 6500.0, 48000.0, c.amplitude);
            auto output = input;
            EXPECT_EQ (d.render (output, 256), 0.0f);
            EXPECT_LT (maxAbsDifference (input, output), 1.0e-6f);
        }

    // An empty block after reducing ones publishes no reduction and no level over threshold.
    DeEss d ({ { "thresh", -20.0f } });
    auto loud = test::sine (2, 4800, 6500.0, 48000.0, 0.5f);
    ASSERT_GT (d.render (loud, 256), 5.0f);
    ASSERT_GT (d.module.overThreshold.load(), 10.0f);
    juce::AudioBuffer<float> empty (2, 0);
    d.module.process (empty, d.rig.context);
    EXPECT_EQ (d.module.meter.load(), 0.0f);
    EXPECT_EQ (d.module.overThreshold.load(), -60.0f);
}

// A sine at the detection frequency passes both Single Vocal filters at unity, so it sits 0 dB
// over the reference and the tilt alone moves it: +3 dB an octave above 6 kHz.
TEST (DeEsser, SteadySibilantToneSettlesAtThresholdDistance)
{
    struct Case
    {
        float freq;
        double rate;
        float over, reductionDb;
    };
    const Case cases[] = {
        { 6000.0f, 48000.0, 6.0f, 6.0f },   { 6000.0f, 44100.0, 6.0f, 6.0f }, { 6000.0f, 96000.0, 6.0f, 6.0f },
        { 12000.0f, 44100.0, 9.0f, 8.0f },  { 12000.0f, 96000.0, 9.0f, 8.0f }, // Range 8 holds it
        { 3000.0f, 44100.0, 3.0f, 3.0f },   { 3000.0f, 96000.0, 3.0f, 3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.freq) + " Hz at " + std::to_string ((int) c.rate));
        const Settings s { { "freq", c.freq }, { "band", 1.0f }, { "thresh", -6.0f }, { "range", 8.0f } };
        const auto input = test::sine (2, (int) c.rate, c.freq, c.rate, 0.3f);

        DeEss blocks (s, c.rate, 37);
        auto output = input;
        blocks.render (output, 37);
        const double gain = test::settledGainDb (input, output, 0);
        EXPECT_NEAR (-gain, c.reductionDb, 0.25);
        EXPECT_NEAR (blocks.module.overThreshold.load(), c.over, 0.3f);
        EXPECT_NEAR (test::settledGainDb (input, output, 1), gain, 1.0e-4);

        DeEss whole (s, c.rate, input.getNumSamples());
        auto once = input;
        whole.render (once, input.getNumSamples());
        EXPECT_NEAR (test::settledGainDb (input, once, 0), gain, 1.0e-6);
    }
}

// The 4 dB quadratic knee, the Allround ratio and Range, driven by a sine whose level in the band
// over the reference comes from the filters' own responses. On a steady tone the envelopes' fast
// attack lifts the band a little over its mean square, the slow Allround reference about 0.5 dB
// more than the voice reference, so the Allround ratio is read from the slope above the knee.
TEST (DeEsser, KneeRatioAndRangeShapeTheReduction)
{
    auto settle = [] (bool singleVocal, float sineHz, float over, float range, double rate)
    {
        const float thresh = relativeDb (singleVocal, 6000.0f, rate, sineHz) - over;
        DeEss d ({ { "freq", 6000.0f }, { "mode", singleVocal ? 0.0f : 1.0f }, { "band", 1.0f }, { "thresh", thresh },
                   { "range", range } },
                 rate, 37);
        const auto input = test::sine (2, (int) rate, sineHz, rate, 0.3f);
        auto output = input;
        d.render (output, 37);
        return -test::settledGainDb (input, output, 0);
    };

    struct Case
    {
        const char* name;
        bool singleVocal;
        float sineHz, over, range, expected, tolerance;
    };
    const Case cases[] = {
        { "Single Vocal, 2 dB under", true, 6000.0f, -2.0f, 24.0f, 0.0f, 0.05f },
        { "Single Vocal, at threshold", true, 6000.0f, 0.0f, 24.0f, 0.5f, 0.1f },
        { "Single Vocal, 2 dB over", true, 6000.0f, 2.0f, 24.0f, 2.0f, 0.2f },
        { "Single Vocal, Range holds", true, 6000.0f, 10.0f, 3.0f, 3.0f, 0.05f },
        { "Allround, 3 dB under", false, 9000.0f, -3.0f, 24.0f, 0.0f, 0.02f },
        { "Allround, Range holds", false, 9000.0f, 20.0f, 5.0f, 5.0f, 0.05f },
    };
    for (double rate : { 44100.0, 96000.0 })
    {
        for (const auto& c : cases)
            EXPECT_NEAR (settle (c.singleVocal, c.sineHz, c.over, c.range, rate), c.expected, c.tolerance)
                << c.name << " at " << rate;
        // Above the knee every dB over gives 1 dB (Single Vocal) or 0.6 dB (Allround) more.
        EXPECT_NEAR ((settle (true, 6000.0f, 12.0f, 24.0f, rate) - settle (true, 6000.0f, 4.0f, 24.0f, rate)) / 8.0, 1.0, 0.01)
            << rate;
        EXPECT_NEAR ((settle (false, 9000.0f, 12.0f, 24.0f, rate) - settle (false, 9000.0f, 4.0f, 24.0f, rate)) / 8.0, 0.6, 0.01)
            << rate;
    }

    // Threshold +6: reduction begins where the band is 4 dB over the reference (Allround, whose
    // reference low-pass lets a very high tone stand above it).
    for (float margin : { -0.5f, 0.5f })
    {
        float hz = 10000.0f;
        while (relativeDb (false, 6000.0f, 96000.0, hz) < 4.0f + margin)
            hz += 10.0f;
        DeEss d ({ { "freq", 6000.0f }, { "mode", 1.0f }, { "band", 1.0f }, { "thresh", 6.0f } }, 96000.0, 256);
        auto input = test::sine (2, 96000, hz, 96000.0, 0.3f);
        d.render (input, 256);
        if (margin < 0.0f)
            EXPECT_LT (d.module.meter.load(), 0.005f) << hz << " Hz";
        else
            EXPECT_GT (d.module.meter.load(), 0.02f) << hz << " Hz";
    }
}

//==============================================================================
TEST (DeEsser, DeltaListenAndMidSidePlayWhatTheyPromise)
{
    // Delta with nothing to reduce: silence.
    {
        DeEss d ({ { "delta", 1.0f }, { "thresh", 6.0f } });
        auto b = test::noise (2, 4800, 3, 0.3f);
        d.render (b, 256);
        EXPECT_LT (test::peak (b, 0) + test::peak (b, 1), 1.0e-6f);
    }
    // Listen overrides Delta, and plays the band: a tone far below it almost vanishes, one at the
    // centre passes whole.
    for (float delta : { 0.0f, 1.0f })
    {
        DeEss d ({ { "listen", 1.0f }, { "delta", delta }, { "freq", 6000.0f } });
        auto centre = test::sine (2, 9600, 6000.0, 48000.0, 0.3f);
        const auto in = centre;
        d.render (centre, 256);
        EXPECT_NEAR (test::settledGainDb (in, centre, 0), 0.0, 0.05) << "delta " << delta;
        DeEss low ({ { "listen", 1.0f }, { "delta", delta }, { "freq", 6000.0f } });
        auto hum = test::sine (2, 9600, 100.0, 48000.0, 0.3f);
        const auto humIn = hum;
        low.render (hum, 256);
        EXPECT_LT (test::settledGainDb (humIn, hum, 0), -30.0) << "delta " << delta;
    }
    // Mid (Side) with Listen: the band-filtered mid (side) on both outputs. Left holds a 6 kHz
    // tone, right its inverse plus a second tone: mid and side each hold known parts.
    for (int mode : { 1, 2 })
    {
        SCOPED_TRACE (mode == 1 ? "Mid" : "Side");
        DeEss d ({ { "listen", 1.0f }, { "stereo", (float) mode }, { "freq", 6000.0f } });
        const int n = 9600;
        auto a = test::sine (1, n, 6000.0, 48000.0, 0.2f);
        auto b = test::sine (1, n, 6000.0, 48000.0, 0.1f);
        juce::AudioBuffer<float> io (2, n);
        for (int i = 0; i < n; ++i)
        {
            io.setSample (0, i, a.getSample (0, i) + b.getSample (0, i)); // mid 0.2 a-tone, side 0.1 b-tone
            io.setSample (1, i, a.getSample (0, i) - b.getSample (0, i));
        }
        d.render (io, 256);
        const double expected = mode == 1 ? 0.2 / std::sqrt (2.0) : 0.1 / std::sqrt (2.0);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (test::rms (io, ch, n / 2), expected, expected * 0.01) << "channel " << ch;
        for (int i = n / 2; i < n; ++i)
            ASSERT_EQ (io.getSample (0, i), io.getSample (1, i));
    }
}

// Switching Stereo to Side while reducing: the reduction falls to 0 within about 12 ms before the
// new mode applies, and the output has no step. With only the mid reduced (a pure mid tone) the
// Side mode leaves the tone untouched afterwards.
// Unlinked Stereo shares nothing between the channels: each channel of a stereo render equals
// a mono render of it, in both detector modes and both bands, and after Listen was on a while.
TEST (DeEsser, UnlinkedStereoRendersEachChannelAsMonoDoes)
{
    struct Case
    {
        const char* name;
        float mode, band, listenUntil;
    };
    const Case cases[] = {
        { "Single Vocal, Split", 0.0f, 0.0f, 0.0f },
        { "Allround, Split", 1.0f, 0.0f, 0.0f },
        { "Single Vocal, Wide", 0.0f, 1.0f, 0.0f },
        { "Allround, Split, Listen first", 1.0f, 0.0f, 0.3f },
    };
    const auto in = test::noise (2, 24000, 5, 0.5f);
    auto render = [] (DeEss& d, juce::AudioBuffer<float> x, float listenUntil) {
        const int split = (int) (listenUntil * (float) x.getNumSamples());
        juce::AudioBuffer<float> first (x.getArrayOfWritePointers(), x.getNumChannels(), 0, split);
        juce::AudioBuffer<float> rest (x.getArrayOfWritePointers(), x.getNumChannels(), split, x.getNumSamples() - split);
        d.rig.set ("listen", 1.0f);
        d.render (first, 256);
        d.rig.set ("listen", 0.0f);
        d.render (rest, 256);
        return x;
    };
    for (const auto& c : cases)
    {
        const Settings settings { { "mode", c.mode }, { "band", c.band }, { "thresh", -20.0f }, { "range", 12.0f }, { "link", 0.0f } };
        DeEss stereo (settings);
        const auto both = render (stereo, in, c.listenUntil);
        ASSERT_GT (stereo.module.meter.load(), 1.0f) << c.name; // the reduction is at work
        for (int ch = 0; ch < 2; ++ch)
        {
            DeEss mono (settings, 48000.0, 256, 0.0f, false, 1);
            juce::AudioBuffer<float> one (1, in.getNumSamples());
            one.copyFrom (0, 0, in, ch, 0, in.getNumSamples());
            const auto alone = render (mono, one, c.listenUntil);
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_EQ (both.getSample (ch, i), alone.getSample (0, i)) << c.name << ", channel " << ch << ", sample " << i;
        }
    }
}

TEST (DeEsser, StereoModeChangeFadesTheReductionOutFirst)
{
    DeEss d ({ { "band", 1.0f }, { "thresh", -20.0f }, { "freq", 6000.0f } }, 48000.0, 48);
    auto warm = test::sine (2, 24000, 6000.0, 48000.0, 0.3f);
    ASSERT_GT (d.render (warm, 48), 7.5f);

    d.rig.set ("stereo", 2.0f);
    const int n = 4800;
    juce::AudioBuffer<float> tone (2, n);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
            tone.setSample (ch, i, 0.3f * (float) std::sin (2.0 * 3.141592653589793 * 6000.0 * (24000 + i) / 48000.0));
    std::vector<float> meters;
    auto out = tone;
    for (int start = 0; start < n; start += 48)
    {
        juce::AudioBuffer<float> part (out.getArrayOfWritePointers(), 2, start, 48);
        d.module.process (part, d.rig.context);
        meters.push_back (d.module.meter.load());
    }
    // Reduction all but gone by 14 ms (block index 13), after the 12 ms fade.
    EXPECT_LT (meters[13], 0.01f);
    EXPECT_GT (meters[3], 1.0f);
    // Largest sample-to-sample step never above the tone's own (0.3 x 2 sin(pi/8) = 0.23) by much.
    float step = 0.0f;
    for (int i = 1; i < n; ++i)
        step = std::max (step, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));
    EXPECT_LT (step, 0.25f);
    // The tone is pure mid: in Side nothing is reduced and it passes whole.
    EXPECT_NEAR (test::rmsDb (out, 0, n - 1200) - test::rmsDb (tone, 0, n - 1200), 0.0, 0.01);
}

//==============================================================================
TEST (DeEsser, LatencyFollowsTheLookaheadWithACrossfade)
{
    DeEss d ({ { "look", 1.5f }, { "thresh", 6.0f } }, 48000.0, 64, 3.0f, true);
    EXPECT_EQ (d.module.getLatencySamples(), 72);
    EXPECT_EQ (d.module.getMaxLatencySamples(), 144);
    auto pulse = test::impulse (2, 512, 10);
    d.render (pulse, 64);
    EXPECT_EQ (test::peakIndex (pulse, 0), 82);

    // A slow ramp makes the delay readable: x[n] = (n + 1000) 1e-5, so the output tells n - delay.
    const int n = 4096, change = 1024;
    juce::AudioBuffer<float> ramp (2, n);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            ramp.setSample (ch, i, (float) (i + 1000) * 1.0e-5f);
    juce::AudioBuffer<float> before (ramp.getArrayOfWritePointers(), 2, 0, change);
    d.render (before, 64);
    d.rig.set ("look", 3.0f);
    juce::AudioBuffer<float> first (ramp.getArrayOfWritePointers(), 2, change, 64);
    d.module.process (first, d.rig.context);
    EXPECT_EQ (d.module.getLatencySamples(), 144); // at once
    juce::AudioBuffer<float> rest (ramp.getArrayOfWritePointers(), 2, change + 64, n - change - 64);
    d.render (rest, 64);
    auto delayAt = [&] (int i) { return (float) (change + i + 1000) - ramp.getSample (0, change + i) * 1.0e5f; };
    EXPECT_NEAR (delayAt (-1), 72.0f, 0.05f);
    EXPECT_NEAR (delayAt (0), 72.0f, 0.05f);
    EXPECT_NEAR (delayAt (480), 108.0f, 0.1f); // half way
    EXPECT_NEAR (delayAt (960), 144.0f, 0.05f);
    EXPECT_NEAR (delayAt (2000), 144.0f, 0.05f);
    for (int i = 1; i <= 960; ++i)
        ASSERT_GE (delayAt (i), delayAt (i - 1) - 0.05f) << i;
    EXPECT_GT (delayAt (900), 143.0f);
    EXPECT_LT (delayAt (60), 73.0f);

    auto pulse2 = test::impulse (2, 512, 10);
    d.render (pulse2, 64);
    EXPECT_EQ (test::peakIndex (pulse2, 1), 154);
}

TEST (DeEsser, FixedLatencyAndNoLookahead)
{
    struct Case
    {
        const char* name;
        float maxMs, look;
        double rate;
        int latency;
    };
    const Case cases[] = {
        { "3 ms at 48 kHz, look 0", 3.0f, 0.0f, 48000.0, 144 },
        { "3 ms at 48 kHz, look 3", 3.0f, 3.0f, 48000.0, 144 },
        { "2 ms at 44.1 kHz, look 1", 2.0f, 1.0f, 44100.0, 89 }, // ceil (88.2)
        { "no lookahead", 0.0f, 0.0f, 96000.0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeEss d (c.maxMs > 0.0f ? Settings { { "look", c.look } } : Settings {}, c.rate, 64, c.maxMs, false);
        EXPECT_EQ (d.module.getLatencySamples(), c.latency);
        EXPECT_EQ (d.module.getMaxLatencySamples(), c.latency);
        EXPECT_EQ (d.rig.parameterIds().contains ("ds_look"), c.maxMs > 0.0f);
        auto pulse = test::impulse (2, 512, 10);
        d.render (pulse, 64);
        EXPECT_EQ (test::peakIndex (pulse, 0), 10 + c.latency);
    }

    // The detector runs ahead by the lookahead: a burst starts reducing that much before it plays.
    for (float look : { 0.0f, 2.0f })
    {
        DeEss d ({ { "look", look }, { "band", 1.0f }, { "thresh", -20.0f } }, 48000.0, 1, 3.0f, false);
        const int n = 600, at = 300;
        auto burst = silence (2, n);
        auto tone = test::sine (2, n - at, 6000.0, 48000.0, 0.3f);
        for (int ch = 0; ch < 2; ++ch)
            burst.copyFrom (ch, at, tone, ch, 0, n - at);
        std::vector<float> meters;
        for (int i = 0; i < n; ++i)
        {
            juce::AudioBuffer<float> one (burst.getArrayOfWritePointers(), 2, i, 1);
            d.module.process (one, d.rig.context);
            meters.push_back (d.module.meter.load());
        }
        // The tone reaches the output at at + 144; reduction sets in 96 samples earlier with 2 ms.
        int first = 0;
        while (first < n && meters[(size_t) first] < 0.5f)
            ++first;
        EXPECT_NEAR (first - (at + 144), look == 0.0f ? 0 : -96, 8) << "look " << look;
    }
}

//==============================================================================
TEST (DeEsser, OneBadSampleGivesOneSilentBlockThenACleanRun)
{
    for (bool follows : { false, true })
    {
        SCOPED_TRACE (follows ? "latency follows" : "fixed latency");
        const Settings s { { "thresh", -15.0f }, { "look", 1.0f } };
        DeEss hit (s, 48000.0, 128, 2.0f, follows);
        DeEss clean (s, 48000.0, 128, 2.0f, follows);
        const int latency = hit.module.getLatencySamples();
        auto input = test::noise (2, 128 * 12, 5, 0.5f);
        auto hitOut = input;
        hitOut.setSample (0, 128 * 4 + 7, std::numeric_limits<float>::quiet_NaN());
        for (int blk = 0; blk < 12; ++blk)
        {
            juce::AudioBuffer<float> part (hitOut.getArrayOfWritePointers(), 2, blk * 128, 128);
            hit.module.process (part, hit.rig.context);
            if (blk == 4)
            {
                EXPECT_EQ (hit.module.meter.load(), 0.0f);
                EXPECT_EQ (hit.module.overThreshold.load(), -60.0f);
            }
        }
        EXPECT_EQ (hit.module.getLatencySamples(), latency);
        EXPECT_EQ (test::firstNonFinite (hitOut), -1);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (test::peak (hitOut, ch, 128 * 4, 128), 0.0f);
        // From block 5 on: the same as a module reset and started there.
        auto tail = juce::AudioBuffer<float> (2, 128 * 7);
        for (int ch = 0; ch < 2; ++ch)
            tail.copyFrom (ch, 0, input, ch, 128 * 5, 128 * 7);
        clean.render (tail, 128);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 128 * 7; ++i)
                ASSERT_EQ (hitOut.getSample (ch, 128 * 5 + i), tail.getSample (ch, i)) << "channel " << ch << " " << i;
    }
}

//==============================================================================
namespace
{
ScanFeatures scanFeatures (int source, float hz, float jump)
{
    ScanFeatures f;
    f.valid = true;
    f.source = source;
    f.sibilanceHz = hz;
    f.sibilanceDb = jump;
    return f;
}

float proposed (const ScanResult& r, const char* shortId)
{
    const auto* p = r.find (juce::String ("ds_") + shortId);
    return p != nullptr ? p->value : -999.0f;
}
} // namespace

TEST (DeEsserScan, ProposalsAndNotesFollowTheSibilance)
{
    const juce::String relative = "Relative threshold: follows the singer, so quiet lines get the same treatment as loud ones";
    struct Case
    {
        const char* name;
        ScanFeatures features;
        float mode, freq, thresh, range, stereo;
        juce::StringArray notes; // empty: not checked
    };
    const Case cases[] = {
        { "vocal 6.2 kHz, 18 dB", scanFeatures (1, 6200.0f, 18.0f), 0, 6500, -6, 9, 0,
          { "Sibilance peaks at 6.2 kHz - detection centred at 6.5 kHz", "The s's jump 18 dB over the voice - Range 9 dB, split band",
            relative } },
        { "vocal at exactly 5 kHz", scanFeatures (1, 5000.0f, 10.0f), 0, 6500, -5, 7, 0, {} },
        { "vocal below 3 kHz", scanFeatures (1, 1200.0f, 10.0f), 0, 3500, -5, 7, 0, {} },
        { "vocal, no peak", scanFeatures (1, 0.0f, -4.0f), 0, 3500, -5, 4, 0, {} },
        { "vocal high", scanFeatures (1, 11000.0f, 10.0f), 0, 9500, -5, 7, 0, {} },
        { "jump 12", scanFeatures (1, 6200.0f, 12.0f), 0, 6500, -5, 8, 0, {} },
        { "jump 25", scanFeatures (1, 6200.0f, 25.0f), 0, 6500, -6, 12, 0, {} },
        { "jump 30", scanFeatures (1, 6200.0f, 30.0f), 0, 6500, -7, 12, 0, {} },
        { "full mix 11 kHz", scanFeatures (7, 11000.0f, 10.0f), 1, 10000, -9, 7, 1,
          { "Full mix: Allround mode, high band from 10.0 kHz", "Top-end spikes 10 dB over the average - Range 7 dB",
            "Mid only: the lead vocal's s's come down, the cymbals keep their width" } },
        { "drums 4 kHz", scanFeatures (2, 4000.0f, 6.0f), 1, 5000, -9, 6, 0,
          { "Drums: Allround mode, high band from 5.0 kHz", "Top-end spikes 6 dB over the average - Range 6 dB" } },
    };
    for (const auto& c : cases)
        for (float maxMs : { 0.0f, 3.0f })
        {
            SCOPED_TRACE (std::string (c.name) + (maxMs > 0.0f ? ", 3 ms lookahead" : ", no lookahead"));
            DeEsser d ("ds", "De-Esser", maxMs, false);
            ScanResult r;
            d.suggestFromScan (c.features, r);
            EXPECT_EQ (proposed (r, "mode"), c.mode);
            EXPECT_EQ (proposed (r, "band"), 0.0f);
            EXPECT_EQ (proposed (r, "freq"), c.freq);
            EXPECT_EQ (proposed (r, "thresh"), c.thresh);
            EXPECT_EQ (proposed (r, "range"), c.range);
            EXPECT_EQ (proposed (r, "look"), maxMs > 0.0f ? 1.5f : -999.0f);
            EXPECT_EQ (proposed (r, "link"), 1.0f);
            EXPECT_EQ (proposed (r, "delta"), 0.0f);
            EXPECT_EQ (proposed (r, "listen"), 0.0f);
            EXPECT_EQ (proposed (r, "extsc"), 0.0f);
            EXPECT_EQ (proposed (r, "stereo"), c.stereo);
            if (! c.notes.isEmpty())
                EXPECT_EQ (r.notes, c.notes);
            EXPECT_EQ (r.notes.size(), c.features.source == 2 ? 2 : 3);
        }
}

TEST (DeEsserScan, InvalidFeaturesProposeNothingAndAFullResultStillTakesProposals)
{
    DeEsser d ("ds", "De-Esser", 3.0f, true);
    ScanResult r;
    auto f = scanFeatures (1, 6200.0f, 18.0f);
    f.valid = false;
    d.suggestFromScan (f, r);
    EXPECT_TRUE (r.proposals.empty());
    EXPECT_TRUE (r.notes.isEmpty());

    for (int i = 0; i < 12; ++i)
        r.addNote ("earlier");
    d.suggestFromScan (scanFeatures (1, 6200.0f, 18.0f), r);
    EXPECT_EQ (r.notes.size(), 12);
    EXPECT_EQ (r.notes[11], "earlier");
    EXPECT_EQ (r.proposals.size(), 11u);
    EXPECT_EQ (proposed (r, "freq"), 6500.0f);
}

//==============================================================================
// The module contract (tests/unit/ModuleTestKit.h).
ZT_CONTRACT_ROWS (deEsserContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "De-esser, latency follows lookahead";
        c.make = maker<DeEsser> (juce::String ("ds"), juce::String ("De-Esser"), 3.0f, true);
        c.settings = { { "thresh", -20.0f } };
        c.extremes = { { { "thresh", -30.0f }, { "range", 24.0f }, { "freq", 16000.0f }, { "mode", 1.0f }, { "stereo", 2.0f } },
                       { { "thresh", -30.0f }, { "range", 24.0f }, { "freq", 2000.0f }, { "delta", 1.0f }, { "look", 0.0f } } };
        c.jumps = { { { { "band", 0.0f }, { "stereo", 0.0f } }, { { "band", 0.0f }, { "stereo", 1.0f } } },
                    { { { "mode", 0.0f }, { "freq", 4000.0f } }, { { "mode", 1.0f }, { "freq", 9000.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "De-esser, fixed lookahead, Wide, 44.1 kHz";
        c.make = maker<DeEsser> (juce::String ("ds"), juce::String ("De-Esser"), 2.0f, false);
        c.settings = { { "band", 1.0f }, { "look", 1.0f } };
        c.sampleRate = 44100.0;
        c.blockSize = 37;
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "De-esser, no lookahead, mono";
        c.make = maker<DeEsser> (juce::String ("ds"), juce::String ("De-Esser"), 0.0f, false);
        c.settings = { { "stereo", 1.0f } };
        c.channels = 1;
        rows.push_back (c);
    }
    return rows;
}
