// The doubler: parameters, the dry path and Mono Check, the voices' placement and timing, the
// style fade, the measured pitch of shifted voices, recovery from a NaN, the display values, the
// reported tail, and its SCAN proposals.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/space/Doubler.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>

using namespace zt;
namespace kit = zt::test;

namespace
{
constexpr double fs = 48000.0;
using Settings = std::vector<std::pair<juce::String, float>>;

struct Fixture
{
    Doubler doubler { "dbl", "Doubler", 30.0f, 0 };
    kit::ModuleRig rig { doubler };

    explicit Fixture (const Settings& values = {}, int channels = 2, int blockSize = 256)
    {
        rig.prepare (fs, blockSize, channels);
        configure (values);
    }

    // Sets values and resets, so the first block already runs at them (no glides).
    void configure (const Settings& values)
    {
        rig.set (values);
        doubler.reset();
    }

    juce::AudioBuffer<float> render (juce::AudioBuffer<float> buffer, int blockSize = 256)
    {
        rig.render (buffer, blockSize);
        return buffer;
    }
};

// Fixed voices: no drift, no wobble, no sweep, no mono-safe crosstalk, wet at full mix.
const Settings still { { "humanize", 0.0f }, { "detune", 0.0f }, { "monosafe", 0.0f }, { "mix", 100.0f }, { "width", 100.0f } };

Settings with (Settings base, const Settings& more)
{
    base.insert (base.end(), more.begin(), more.end());
    return base;
}

// The wet part of a full-mix output: output minus 75 % of the input.
juce::AudioBuffer<float> wetOf (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    juce::AudioBuffer<float> wet (output);
    for (int ch = 0; ch < wet.getNumChannels(); ++ch)
        wet.addFrom (ch, 0, input, std::min (ch, input.getNumChannels() - 1), 0, input.getNumSamples(), -0.75f);
    return wet;
}

// First sample whose magnitude exceeds the threshold, -1 when none.
int onset (const juce::AudioBuffer<float>& b, int channel, float threshold = 1.0e-6f)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > threshold)
            return i;
    return -1;
}

float largestDifference (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB,
                         int start = 0, int length = -1)
{
    const int end = length < 0 ? a.getNumSamples() : start + length;
    float d = 0.0f;
    for (int i = start; i < end; ++i)
        d = std::max (d, std::abs (a.getSample (channelA, i) - b.getSample (channelB, i)));
    return d;
}

// Frequency from the interpolated rising zero crossings of a channel from `start` on.
double measuredFrequency (const juce::AudioBuffer<float>& b, int channel, int start)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = start + 1; i < b.getNumSamples(); ++i)
    {
        const float y0 = b.getSample (channel, i - 1), y1 = b.getSample (channel, i);
        if (y0 < 0.0f && y1 >= 0.0f)
        {
            const double t = (i - 1) + (double) y0 / (double) (y0 - y1);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * fs / (last - first) : 0.0;
}

double cents (double ratio) { return 1200.0 * std::log2 (ratio); }
} // namespace

TEST (SpaceDoubler, DeclaresItsParametersInOrder)
{
    Fixture f;
    const juce::StringArray expected { "dbl_on", "dbl_style", "dbl_voices", "dbl_detune", "dbl_delay", "dbl_width",
                                       "dbl_humanize", "dbl_lowcut", "dbl_mix", "dbl_tone", "dbl_monosafe", "dbl_monocheck",
                                       "dbl_v1delay", "dbl_v1pitch", "dbl_v1pan", "dbl_v1level", "dbl_v2delay", "dbl_v2pitch",
                                       "dbl_v2pan", "dbl_v2level", "dbl_v3delay", "dbl_v3pitch", "dbl_v3pan", "dbl_v3level",
                                       "dbl_v4delay", "dbl_v4pitch", "dbl_v4pan", "dbl_v4level" };
    EXPECT_EQ (f.rig.parameterIds(), expected);
    EXPECT_EQ (f.doubler.colourTag, "6000K");
    EXPECT_EQ (f.doubler.getLatencySamples(), 0);
    EXPECT_NEAR (f.rig.get ("mix"), 30.0f, 1.0e-4f);
    EXPECT_EQ (f.rig.parameter ("v4pan").getName (64), "Voice 4 Pan");
    EXPECT_EQ (f.rig.parameter ("v3level").getCurrentValueAsText(), "70 %");

    Doubler ensemble ("dbl", "Ensemble", 35.0f, 1);
    kit::ModuleRig rig (ensemble);
    EXPECT_EQ (rig.parameter ("style").getCurrentValueAsText(), "Chorus");
    EXPECT_NEAR (rig.get ("mix"), 35.0f, 1.0e-4f);
}

TEST (SpaceDoubler, DryPathMonoCheckAndMonoBuffers)
{
    const auto input = kit::noise (2, 9600, 7);

    // Mix 0: the input exactly, whatever the voices do.
    {
        Fixture f ({ { "mix", 0.0f }, { "style", 3.0f }, { "voices", 3.0f } });
        const auto out = f.render (input);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (largestDifference (out, ch, input, ch), 0.0f) << "channel " << ch;
    }
    // Mono Check folds even the dry signal; fully on, the channels are identical.
    for (const float mixValue : { 0.0f, 60.0f })
    {
        Fixture f ({ { "mix", mixValue }, { "monocheck", 1.0f } });
        const auto out = f.render (input);
        EXPECT_EQ (largestDifference (out, 0, out, 1), 0.0f) << "mix " << mixValue;
        EXPECT_GT (kit::rms (out, 0), 0.1);
    }
    // A mono buffer gets the average of what the stereo path makes of the same signal twice.
    {
        Fixture mono ({ { "mix", 100.0f } }, 1), stereo ({ { "mix", 100.0f } }, 2);
        juce::AudioBuffer<float> in1 (1, 9600), in2 (2, 9600);
        in1.copyFrom (0, 0, input, 0, 0, 9600);
        in2.copyFrom (0, 0, input, 0, 0, 9600);
        in2.copyFrom (1, 0, input, 0, 0, 9600);
        const auto out1 = mono.render (in1);
        const auto out2 = stereo.render (in2);
        float d = 0.0f;
        for (int i = 0; i < 9600; ++i)
            d = std::max (d, std::abs (out1.getSample (0, i) - 0.5f * (out2.getSample (0, i) + out2.getSample (1, i))));
        EXPECT_LT (d, 1.0e-6f);
        EXPECT_GT (kit::rms (wetOf (in1, out1), 0), 0.01);
    }
}

TEST (SpaceDoubler, VoicesArePlacedAndTimedByStyle)
{
    // Impulse responses of the wet signal with fixed voices: where each channel starts and whether
    // the two channels carry the same thing.
    struct Case
    {
        const char* name;
        Settings settings;
        int leftOnset, rightOnset;  // samples, -1: silent
        bool channelsEqual;
    };
    const Case cases[] {
        // Voice 0 hard left at 15 ms, voice 1 hard right at 1.37 x 15 ms.
        { "Double, two voices, width 100", with (still, { { "style", 0.0f } }), 720, 986, false },
        // Width 0 puts both voices in the centre.
        { "Double, width 0", with (still, { { "style", 0.0f }, { "width", 0.0f } }), 720, 720, true },
        // Four voices: voice 2 at 0.73 x 15 ms, panned left of centre, is heard in both channels.
        { "Double, four voices", with (still, { { "style", 0.0f }, { "voices", 1.0f } }), 525, 525, false },
        // "Custom": only voice 1 (12 ms, hard left) has a level; the others, and voices 5..8, stay silent.
        { "Custom, one voice", with (still, { { "style", 4.0f }, { "v1pitch", 0.0f }, { "v1pan", -100.0f }, { "v2level", 0.0f },
                                              { "v3level", 0.0f }, { "v4level", 0.0f } }),
          576, -1, false },
        { "Custom, all levels 0", with (still, { { "style", 4.0f }, { "v1level", 0.0f }, { "v2level", 0.0f }, { "v3level", 0.0f },
                                                 { "v4level", 0.0f } }),
          -1, -1, true },
    };
    for (const auto& c : cases)
    {
        Fixture f (c.settings);
        const auto input = kit::impulse (2, 4800, 0, 1.0f);
        const auto wet = wetOf (input, f.render (input));
        EXPECT_NEAR (onset (wet, 0), c.leftOnset, 1) << c.name;
        EXPECT_NEAR (onset (wet, 1), c.rightOnset, 1) << c.name;
        EXPECT_EQ (largestDifference (wet, 0, wet, 1) == 0.0f, c.channelsEqual) << c.name;
    }
}

TEST (SpaceDoubler, FixedVoicesAreTimeInvariantAndMovingOnesAreNot)
{
    // Without humanize and detune, the same impulse later gives the same response: no drift, no
    // wobble, no sweep, and a "Shift" voice at 0 cents never splices.
    struct Case
    {
        const char* name;
        Settings settings;
        bool invariant;
    };
    const Case cases[] {
        { "Double, still", with (still, { { "style", 0.0f } }), true },
        { "Wide, still", with (still, { { "style", 2.0f }, { "voices", 3.0f } }), true },
        { "Shift, detune 0", with (still, { { "style", 3.0f }, { "voices", 3.0f } }), true },
        { "Double, humanize 45", with (still, { { "style", 0.0f }, { "humanize", 45.0f } }), false },
        { "Shift, detune 9", with (still, { { "style", 3.0f }, { "detune", 9.0f } }), false },
    };
    const int gap = 48000, length = 4800;
    for (const auto& c : cases)
    {
        Fixture f (c.settings);
        auto input = kit::impulse (2, gap + length, 0, 1.0f);
        input.setSample (0, gap, 1.0f);
        input.setSample (1, gap, 1.0f);
        const auto wet = wetOf (input, f.render (input));
        float d = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                d = std::max (d, std::abs (wet.getSample (ch, i) - wet.getSample (ch, gap + i)));
        if (c.invariant)
            EXPECT_LT (d, 1.0e-6f) << c.name;
        else
            EXPECT_GT (d, 1.0e-3f) << c.name;
    }
}

TEST (SpaceDoubler, HumanizeSetsHowMuchOfTheRandomToneOffsetIsKept)
{
    // The one-pole tone filter of voice 0 (alone in the left channel), measured from the ratio of
    // its response at 3 kHz to that at 500 Hz (the all-passes are flat). The voice's random offset
    // from Tone at Humanize 0 is 0.4 of the offset at Humanize 100.
    const auto cutoff = [] (float humanizeValue)
    {
        Fixture f (with (still, { { "style", 0.0f }, { "tone", 4000.0f }, { "lowcut", 20.0f }, { "humanize", humanizeValue } }));
        const auto input = kit::impulse (2, 8192, 0, 1.0f);
        const auto wet = wetOf (input, f.render (input));
        const double w1 = 2.0 * juce::MathConstants<double>::pi * 500.0 / fs;
        const double w2 = 2.0 * juce::MathConstants<double>::pi * 3000.0 / fs;
        std::complex<double> low = 0.0, high = 0.0;
        for (int i = 0; i < 8192; ++i)
        {
            low += (double) wet.getSample (0, i) * std::polar (1.0, -w1 * i);
            high += (double) wet.getSample (0, i) * std::polar (1.0, -w2 * i);
        }
        // A one-pole low-pass y += (1 - c)(x - y) has |H(w)|^2 = (1 - c)^2 / (1 - 2c cos w + c^2), so
        // rho (1 - 2c cos w2 + c^2) = 1 - 2c cos w1 + c^2; solved for the pole c in 0..1.
        const double rho = std::norm (high) / std::norm (low);
        const double A = rho - 1.0, B = 2.0 * (std::cos (w1) - rho * std::cos (w2));
        const double root = (-B - std::sqrt (B * B - 4.0 * A * A)) / (2.0 * A);
        const double c = root < 1.0 ? root : 1.0 / root;  // the two roots are reciprocal
        return -std::log (c) * fs / (2.0 * juce::MathConstants<double>::pi);
    };
    const double at0 = cutoff (0.0f), at100 = cutoff (100.0f);
    EXPECT_GT (std::abs (at100 / 4000.0 - 1.0), 0.02);  // the voice has an offset to keep
    EXPECT_NEAR (at0 / 4000.0 - 1.0, 0.4 * (at100 / 4000.0 - 1.0), 0.01);
}

TEST (SpaceDoubler, ShiftedVoicesSoundAtTheirPitch)
{
    // A 1 kHz sine through single shifted voices, measured from the wet signal's zero crossings.
    struct Case
    {
        const char* name;
        Settings settings;
        double leftCents, rightCents;
    };
    const Case cases[] {
        { "Shift, detune 9", with (still, { { "style", 3.0f }, { "detune", 9.0f } }), 9.0, -9.0 },
        { "Shift, detune 30", with (still, { { "style", 3.0f }, { "detune", 30.0f } }), 30.0, -30.0 },
        { "Custom, +50 and -100", with (still, { { "style", 4.0f }, { "v1pitch", 50.0f }, { "v1pan", -100.0f }, { "v2pitch", -100.0f },
                                                 { "v2pan", 100.0f }, { "v3level", 0.0f }, { "v4level", 0.0f } }),
          50.0, -100.0 },
    };
    for (const auto& c : cases)
    {
        Fixture f (c.settings);
        const auto input = kit::sine (2, 3 * 48000, 1000.0, fs, 0.5f);
        const auto wet = wetOf (input, f.render (input));
        EXPECT_NEAR (cents (measuredFrequency (wet, 0, 4800) / 1000.0), c.leftCents, 1.0) << c.name;
        EXPECT_NEAR (cents (measuredFrequency (wet, 1, 4800) / 1000.0), c.rightCents, 1.0) << c.name;
        EXPECT_EQ (kit::firstNonFinite (wet), -1) << c.name;
    }
}

TEST (SpaceDoubler, StyleChangesFadeOutSwitchAndFadeIn)
{
    const Settings base { { "style", 0.0f }, { "mix", 100.0f } };
    const auto input = kit::sine (2, 24000, 220.0, fs, 0.5f);
    const int block = 64, change = 9600;

    // Renders the input, setting styles at the given sample positions (block boundaries).
    const auto run = [&] (const std::vector<std::pair<int, float>>& changes)
    {
        Fixture f (base);
        juce::AudioBuffer<float> out (input);
        for (int start = 0; start < out.getNumSamples(); start += block)
        {
            for (const auto& [at, styleValue] : changes)
                if (at == start)
                    f.rig.set ("style", styleValue);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, block);
            f.doubler.process (view, f.rig.context);
        }
        return out;
    };

    const auto steady = run ({});
    const auto switched = run ({ { change, 3.0f } });
    const auto wetBefore = kit::rms (wetOf (input, steady), 0, change - 2400, 2400);
    const auto wet = wetOf (input, switched);

    // 25 ms to silence: the wet part is gone around the switch, back at full level 25 ms later.
    EXPECT_GT (kit::rms (wet, 0, change, 240), 0.5 * wetBefore);
    EXPECT_LT (kit::peak (wet, 0, change + 1190, 30), 1.0e-4f);
    EXPECT_GT (kit::rms (wet, 0, change + 2600, 2400), 0.5 * wetBefore);
    // No click: the output moves no faster than the sine itself allows.
    float largestStep = 0.0f;
    for (int i = 1; i < switched.getNumSamples(); ++i)
        largestStep = std::max (largestStep, std::abs (switched.getSample (0, i) - switched.getSample (0, i - 1)));
    EXPECT_LT (largestStep, 0.05f);

    // Changing back before silence: the voices never switched, so once faded in again the output
    // is the untouched one.
    const auto back = run ({ { change, 3.0f }, { change + 576, 0.0f } });
    EXPECT_LT (kit::rms (wetOf (input, back), 0, change + 400, 200), 0.95 * wetBefore);
    EXPECT_EQ (largestDifference (back, 0, steady, 0, change + 2400, 9600), 0.0f);
    EXPECT_EQ (largestDifference (back, 1, steady, 1, change + 2400, 9600), 0.0f);
}

TEST (SpaceDoubler, ANonFiniteSampleCostsOneSilentBlock)
{
    for (const float style : { 0.0f, 1.0f, 3.0f, 4.0f })
    {
        Fixture f ({ { "style", style }, { "mix", 100.0f }, { "voices", 3.0f } });
        auto input = kit::noise (2, 256 * 40, 3);
        input.setSample (0, 256 * 20 + 17, std::numeric_limits<float>::quiet_NaN());
        const auto out = f.render (input);
        EXPECT_EQ (kit::peak (out, 0, 256 * 20, 256), 0.0f) << "style " << style;
        EXPECT_EQ (kit::peak (out, 1, 256 * 20, 256), 0.0f) << "style " << style;
        EXPECT_EQ (kit::firstNonFinite (out), -1) << "style " << style;
        // The voices sound again: the wet part returns within the longest voice delay.
        EXPECT_GT (kit::rms (wetOf (input, out), 0, 256 * 30, 256 * 10), 0.02) << "style " << style;
    }
}

TEST (SpaceDoubler, DisplayValuesAndTheirTiming)
{
    Fixture f (with (still, { { "style", 4.0f }, { "v1delay", 12.0f } }));
    auto& d = f.doubler;
    const auto run = [&] (int samples, float level)
    {
        auto b = kit::noise (2, samples, 11, level);
        d.process (b, f.rig.context);
    };

    // Voice values on the first sample after reset, then every 256 samples.
    run (1, 0.3f);
    EXPECT_NEAR (d.voiceDelayMs[0].load(), 12.0f, 1.0e-3f);
    EXPECT_NEAR (d.voicePitchCents[0].load(), 7.0f, 1.0e-4f);
    f.rig.set ("v1delay", 60.0f);
    run (255, 0.3f);
    EXPECT_NEAR (d.voiceDelayMs[0].load(), 12.0f, 1.0e-3f);
    run (1, 0.3f);
    EXPECT_GT (d.voiceDelayMs[0].load(), 13.0f);

    // Width, correlation and mono change only after 4096 samples.
    EXPECT_EQ (d.displayWidth.load(), 0.0f);
    EXPECT_EQ (d.displayCorrelation.load(), 1.0f);
    run (4096 - 258, 0.3f);
    EXPECT_EQ (d.displayWidth.load(), 0.0f);
    run (1, 0.3f);
    EXPECT_GT (d.displayWidth.load(), 0.05f);
    EXPECT_LT (d.displayCorrelation.load(), 0.99f);
    EXPECT_NE (d.displayMonoDb.load(), 0.0f);

    // A skipped voice keeps its last values.
    f.rig.set ("v1level", 0.0f);
    run (4800, 0.3f);
    const float kept = d.voiceDelayMs[0].load();
    f.rig.set ("v1delay", 90.0f);
    run (4800, 0.3f);
    EXPECT_EQ (d.voiceDelayMs[0].load(), kept);

    // Silence reads as no width, full correlation and no mono change.
    d.reset();
    run (4096, 0.0f);
    EXPECT_EQ (d.displayWidth.load(), 0.0f);
    EXPECT_EQ (d.displayCorrelation.load(), 1.0f);
    EXPECT_EQ (d.displayMonoDb.load(), 0.0f);
}

TEST (SpaceDoubler, TheReportedTailCoversWhatStillSounds)
{
    // The longest voice read (a custom voice at 100 ms) with its all-passes ringing.
    Fixture f (with (still, { { "style", 4.0f }, { "v1delay", 100.0f }, { "v2delay", 100.0f }, { "v3delay", 100.0f },
                              { "v4delay", 100.0f } }));
    const double tail = f.doubler.getTailLengthSeconds();
    EXPECT_GT (tail, 0.17);
    EXPECT_LT (tail, 0.5);
    const auto out = f.render (kit::impulse (2, 48000, 0, 1.0f));
    const int end = (int) (tail * fs);
    EXPECT_GT (kit::peak (out, 0, 4800, 480), 1.0e-3f);
    EXPECT_LT (std::max (kit::peak (out, 0, end), kit::peak (out, 1, end)), 1.0e-4f);
}

//==============================================================================
TEST (SpaceDoublerScan, ProposalsFollowTheSource)
{
    struct Case
    {
        const char* name;
        int source;
        float onsets, sideRatio, tilt, sibilance;
        float style, detune, delay, width, lowCut, mix, tone, monoSafe;
        juce::StringArray notes;
    };
    const juce::String monoSafeNote = "Mono Safe 75 % - the spread folds to mono with far less combing";
    const Case cases[] {
        { "sung vocal, wide", sourceVocal, 1.0f, 0.5f, 0.0f, 5.0f, 0, 10, 17, 56, 180, 30, 14000, 50,
          { "Doubler 10 cents / 17 ms - sung vocal: a natural double, a few cents and a few milliseconds away (source already wide)" } },
        { "busy vocal, sibilant", sourceVocal, 4.0f, 0.0f, 0.0f, 16.0f, 0, 7, 12, 80, 180, 20, 9000, 50,
          { "Doubler 7 cents / 12 ms - busy vocal: a tight, low double that thickens without blurring the words",
            "Bright source: doubles darkened to 9 kHz so they sit behind the lead" } },
        { "guitar, wide", sourceGuitar, 2.0f, 0.5f, 0.0f, 0.0f, 2, 8, 20, 67, 160, 40, 14000, 75,
          { "Doubler 8 cents / 20 ms - guitar: wide double-tracked spread (source already wide)", monoSafeNote } },
        { "drums", sourceDrums, 6.0f, 0.1f, 0.0f, 30.0f, 2, 4, 10, 50, 400, 12, 14000, 75,
          { "Doubler 4 cents / 10 ms - subtle widening above 400 Hz", monoSafeNote } },
        { "bass", sourceBass, 2.0f, 0.0f, 0.0f, 0.0f, 1, 5, 10, 50, 350, 18, 14000, 50,
          { "Doubler 5 cents / 10 ms - bass: chorus above 350 Hz only, the low end stays mono" } },
        { "mono synth, bright", sourceSynth, 2.0f, 0.05f, 2.0f, 0.0f, 1, 12, 14, 90, 200, 35, 9000, 50,
          { "Doubler 12 cents / 14 ms - mono synth: ensemble chorus for movement and width",
            "Bright source: doubles darkened to 9 kHz so they sit behind the lead" } },
        { "stereo keys", sourceKeys, 2.0f, 0.2f, 0.0f, 0.0f, 2, 12, 14, 90, 200, 35, 14000, 75,
          { "Doubler 12 cents / 14 ms - synth: wide micro-pitch spread", monoSafeNote } },
        { "unknown kind", 42, 2.0f, 0.0f, 0.0f, 20.0f, 0, 9, 15, 80, 150, 30, 14000, 50,
          { "Doubler 9 cents / 15 ms - a natural double to start from" } },
    };
    for (const auto& c : cases)
    {
        Doubler ensemble ("dbl", "Ensemble", 30.0f, 1);
        ScanFeatures features;
        features.valid = true;
        features.source = c.source;
        features.onsetRate = c.onsets;
        features.sideRatio = c.sideRatio;
        features.tilt = c.tilt;
        features.sibilanceDb = c.sibilance;
        ScanResult result;
        ensemble.suggestFromScan (features, result);

        const std::pair<const char*, float> expected[] { { "dbl_tone", c.tone }, { "dbl_monosafe", c.monoSafe }, { "dbl_monocheck", 0.0f },
                                                         { "dbl_style", c.style }, { "dbl_detune", c.detune }, { "dbl_delay", c.delay },
                                                         { "dbl_width", c.width }, { "dbl_lowcut", c.lowCut }, { "dbl_humanize", 45.0f },
                                                         { "dbl_mix", c.mix }, { "dbl_voices", 0.0f } };
        ASSERT_EQ (result.proposals.size(), std::size (expected)) << c.name;
        for (size_t i = 0; i < std::size (expected); ++i)
        {
            EXPECT_EQ (result.proposals[i].paramId, expected[i].first) << c.name;
            EXPECT_EQ (result.proposals[i].value, expected[i].second) << c.name << " " << expected[i].first;
        }
        EXPECT_EQ (result.notes, c.notes) << c.name;
    }
}

TEST (SpaceDoublerScan, InvalidFeaturesAndAFullNoteListChangeLittle)
{
    Doubler d ("dbl", "Doubler", 30.0f, 0);
    ScanResult result;
    result.set ("dbl_mix", 77.0f);
    ScanFeatures invalid;
    invalid.source = sourceGuitar;
    d.suggestFromScan (invalid, result);
    ASSERT_EQ (result.proposals.size(), 1u);
    EXPECT_EQ (result.proposals[0].value, 77.0f);
    EXPECT_TRUE (result.notes.isEmpty());

    // Eleven notes held: only the first of three fits.
    for (int i = 0; i < 11; ++i)
        result.addNote ("earlier " + juce::String (i));
    ScanFeatures guitar;
    guitar.valid = true;
    guitar.source = sourceGuitar;
    guitar.tilt = 3.0f;
    d.suggestFromScan (guitar, result);
    EXPECT_EQ (result.notes.size(), 12);
    EXPECT_TRUE (result.notes[11].startsWith ("Doubler 8 cents"));
    EXPECT_EQ (result.find ("dbl_mix")->value, 40.0f);
}

//==============================================================================
// The module contract (tests/unit/ModuleTestKit.h).
ZT_CONTRACT_ROWS (doublerContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        // A doubler's strongest output is the dry path at its zero latency; its extremes run every
        // style with the most voices, detune and width, and its jumps switch style, voices and mix.
        ContractCase c;
        c.name = "doubler";
        c.make = maker<Doubler> (juce::String ("dbl"), juce::String ("Doubler"), 30.0f, 0);
        for (int style = 0; style < 5; ++style)
            c.extremes.push_back ({ { "style", (float) style }, { "voices", 3.0f }, { "detune", 30.0f }, { "delay", 40.0f }, { "width", 100.0f },
                                    { "humanize", 100.0f }, { "mix", 100.0f }, { "monosafe", 100.0f }, { "lowcut", 20.0f }, { "tone", 20000.0f },
                                    { "v1pitch", 100.0f }, { "v2pitch", -100.0f }, { "v1delay", 100.0f }, { "v2delay", 1.0f } });
        c.jumps = { { { { "style", 0.0f } }, { { "style", 3.0f } } },
                    { { { "style", 1.0f } }, { { "style", 4.0f } } },
                    { { { "voices", 0.0f } }, { { "voices", 3.0f } } },
                    { { { "mix", 0.0f } }, { { "mix", 100.0f } } },
                    { { { "monocheck", 0.0f } }, { { "monocheck", 1.0f } } } };
        rows.push_back (c);
    }
    return rows;
}
