// The reverb module: its parameters, the settings it hands the engine, the equal-power mix,
// ducking, eras, the reported tail, and its SCAN proposals.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/space/Reverb.h"
#include "tests/unit/ModuleTestKit.h"
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
namespace kit = zt::test;

namespace
{
// Runs the reverb without a host at this sample rate and compares its settings, audio, meters,
// tail and scan proposals with values worked out by hand. Audio tests set parameters through the
// fixture, push a buffer through in blocks and measure the result. Settings and scan tests need no
// audio: they call makeSettings or suggestFromScan directly. Each table row builds its own reverb,
// so no state carries over between rows. The last function hands the reverb to the shared module
// contract with its extremes and jumps.
constexpr double fs = 48000.0;

// The rig is built on the reverb, so the reverb is declared first and destroyed last. A test that
// processes in other blocks passes their size here, as the ducking test does with 48.
struct Fixture
{
    Reverb reverb { "verb", "Reverb", 30.0f, 0 };
    kit::ModuleRig rig { reverb };

    explicit Fixture (int channels = 2, int blockSize = 256) { rig.prepare (fs, blockSize, channels); }

    // Sets values and resets, so the first block already runs at them (no mix glide).
    void configure (const std::vector<std::pair<juce::String, float>>& values)
    {
        rig.set (values);
        reverb.reset();
    }
};

// The buffer comes in by value and is processed in place, so the caller's input stays unchanged
// for comparison with the result. The default block size equals the one the fixture prepares with.
juce::AudioBuffer<float> render (Fixture& f, juce::AudioBuffer<float> buffer, int blockSize = 256)
{
    f.rig.render (buffer, blockSize);
    return buffer;
}

// A juce::AudioBuffer starts with whatever the allocator left there; silence has to be cleared.
juce::AudioBuffer<float> silence (int numSamples)
{
    juce::AudioBuffer<float> b (2, numSamples);
    b.clear();
    return b;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    float d = 0.0f;
    for (int i = 0; i < a.getNumSamples(); ++i)
        d = std::max (d, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
    return d;
}
} // namespace

TEST (SpaceReverb, DeclaresItsParametersInOrder)
{
    Fixture f;
    const juce::StringArray expected { "verb_on", "verb_algo", "verb_predelay", "verb_presync", "verb_prediv", "verb_decay",
                                       "verb_size", "verb_diffusion", "verb_balance", "verb_damping", "verb_bassmult",
                                       "verb_bassx", "verb_moddepth", "verb_modrate", "verb_lowcut", "verb_highcut",
                                       "verb_width", "verb_duck", "verb_freeze", "verb_shimmer", "verb_shimint",
                                       "verb_mix", "verb_era" };
    EXPECT_EQ (f.rig.parameterIds(), expected);
    EXPECT_EQ (f.reverb.colourTag, "10000K");
    EXPECT_NEAR (f.rig.get ("mix"), 30.0f, 1.0e-4f);
    EXPECT_EQ (f.rig.get ("prediv"), 1.0f);  // "1/32"
    EXPECT_EQ (f.rig.parameter ("prediv").getCurrentValueAsText(), "1/32");
    EXPECT_EQ (f.rig.parameter ("era").getCurrentValueAsText(), "Modern");

    Reverb room ("verb", "Room", 14.0f, 2);
    kit::ModuleRig roomRig (room);
    EXPECT_EQ (roomRig.parameter ("algo").getCurrentValueAsText(), "Room");
    EXPECT_EQ (room.getPanelSize (true), (PanelSize { 300, 230 }));
    EXPECT_EQ (room.getPanelSize (false), (PanelSize { 956, 488 }));
}

TEST (SpaceReverb, SettingsFollowSyncAndEra)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<juce::String, float>> values;
        double bpm;
        float predelayMs, highCutHz, modDepth, modRateHz;
    };
    const float sixteenth = (float) zt::noteDivisionIndex ("1/8");
    const float twoBars = (float) zt::noteDivisionIndex ("2/1");
    // At 120 BPM a beat lasts 500 ms, so 1/8 is 250 ms. At 60 BPM 2/1 is eight beats, 8000 ms,
    // which is held at 2500. The 1970s era caps the high cut at 7500 Hz: the default 12000 comes
    // down to it, while 5000 is already lower and stays. It also slows the modulation to 0.7 of
    // its rate, 0.6 to 0.42 Hz, and deepens it, with full depth remaining at 1.
    const Case cases[] {
        { "defaults", {}, 120.0, 20.0f, 12000.0f, 0.35f, 0.6f },
        { "1/8 at 120 BPM", { { "presync", 1.0f }, { "prediv", sixteenth } }, 120.0, 250.0f, 12000.0f, 0.35f, 0.6f },
        { "2/1 at 60 BPM is held", { { "presync", 1.0f }, { "prediv", twoBars } }, 60.0, 2500.0f, 12000.0f, 0.35f, 0.6f },
        { "1980s", { { "era", 1.0f } }, 120.0, 20.0f, 11000.0f, 0.59f, 0.6f },
        { "1970s", { { "era", 2.0f } }, 120.0, 20.0f, 7500.0f, 0.795f, 0.42f },
        { "1970s keeps a lower cut", { { "era", 2.0f }, { "highcut", 5000.0f }, { "moddepth", 100.0f } }, 120.0, 20.0f, 5000.0f, 1.0f, 0.42f },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        f.rig.set (c.values);
        const auto s = f.reverb.makeSettings (c.bpm);
        EXPECT_NEAR (s.predelayMs, c.predelayMs, 1.0e-3f) << c.name;
        EXPECT_NEAR (s.highCutHz, c.highCutHz, 1.0e-3f) << c.name;
        EXPECT_NEAR (s.modDepth, c.modDepth, 1.0e-5f) << c.name;
        EXPECT_NEAR (s.modRateHz, c.modRateHz, 1.0e-5f) << c.name;
    }
}

TEST (SpaceReverb, EqualPowerMix)
{
    const auto in = kit::noise (2, 24000, 11);
    const auto withMix = [&] (float mix, int channels)
    {
        Fixture f (channels);
        f.configure ({ { "mix", mix } });
        juce::AudioBuffer<float> buffer (channels, in.getNumSamples());
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, in, channels == 1 ? 0 : ch, 0, in.getNumSamples());
        return render (f, buffer);
    };

    // Mix 0 returns the input exactly.
    const auto dry = withMix (0.0f, 2);
    // Equality to the last bit also rules out a delay or a gain on the dry path at mix 0.
    EXPECT_EQ (largestDifference (dry, in, 0), 0.0f);
    EXPECT_EQ (largestDifference (dry, in, 1), 0.0f);

    // 50 % is 0.707 of each: out - 0.707 dry equals 0.707 of the fully wet output.
    const auto wet = withMix (100.0f, 2);
    const auto half = withMix (50.0f, 2);
    // Both gains at the middle are sqrt(0.5) = 0.7071, whose squares add up to 1, which is what
    // keeps the power constant.
    const float c = std::sqrt (0.5f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.getNumSamples(); i += 7)
            ASSERT_NEAR (half.getSample (ch, i) - c * in.getSample (ch, i), c * wet.getSample (ch, i), 1.0e-5f) << i;
    // The comparison above would also pass with a silent reverb, so the wet output has to be shown
    // to carry signal.
    EXPECT_GT (kit::peak (wet, 0, 4800), 0.01f);

    // Mono: the two wet channels summed at half level.
    auto stereoOfMono = in;
    stereoOfMono.copyFrom (1, 0, in, 0, 0, in.getNumSamples());
    Fixture f;
    f.configure ({ { "mix", 100.0f } });
    const auto stereo = render (f, stereoOfMono);
    const auto mono = withMix (100.0f, 1);
    for (int i = 0; i < in.getNumSamples(); i += 5)
        ASSERT_NEAR (mono.getSample (0, i), 0.5f * (stereo.getSample (0, i) + stereo.getSample (1, i)), 1.0e-6f) << i;
}

TEST (SpaceReverb, DuckingFollowsTheDryInput)
{
    // Noise at -12 dBFS peak for 1 s, then 2 s of silence; the meter is read after every 1 ms block.
    Fixture f (2, 48);
    f.configure ({ { "duck", 100.0f }, { "mix", 100.0f } });
    auto in = kit::noise (2, 144000, 12, 0.25f);
    for (int ch = 0; ch < 2; ++ch)
        in.clear (ch, 48000, 96000);
    std::vector<float> duck;
    for (int start = 0; start < in.getNumSamples(); start += 48)
    {
        // This buffer refers to the memory of in and copies nothing, so the reverb works in place
        // on 48 samples, 1 ms. Index i of duck is thus the reading after i + 1 ms.
        juce::AudioBuffer<float> block (in.getArrayOfWritePointers(), 2, start, 48);
        f.reverb.process (block, f.rig.context);
        duck.push_back (f.reverb.duckDb.load());
    }
    // Falls toward 30 dB with an 8 ms time constant.
    EXPECT_GT (duck[9], 4.0f);
    EXPECT_LT (duck[9], 14.0f);
    EXPECT_GT (duck[60], 27.0f);
    EXPECT_NEAR (duck[999], 30.0f, 0.5f);
    EXPECT_EQ (f.reverb.meter.load(), duck.back());
    // Recovers with a 450 ms time constant once the key has fallen: the remaining reduction
    // 1 - gain falls by e between two readings 450 ms apart.
    const auto firstBelow = [&] (float remaining)
    {
        for (size_t i = 1000; i < duck.size(); ++i)
            if (1.0f - std::pow (10.0f, -duck[i] / 20.0f) < remaining)
                return (int) i;
        return -1;
    };
    // The reduction passes from 0.3 (gain 0.7, 3.1 dB) to 0.3 / 2.718 = 0.11 (gain 0.89, 1.0 dB).
    // Timing between two levels leaves out the unknown moment at which the recovery began.
    const int from = firstBelow (0.3f), to = firstBelow (0.3f / std::exp (1.0f));
    ASSERT_GT (from, 1000);
    EXPECT_NEAR (to - from, 450, 25);
    // Recovery from the very end of the noise would leave about 8.4 dB after 200 ms, since 0.968 *
    // exp(-200/450) = 0.62 of reduction remains. More than 10 dB means the key lingers before it
    // lets go.
    EXPECT_GT (duck[1000 + 200], 10.0f);

    Fixture plain;
    render (plain, kit::noise (2, 9600, 13, 0.9f));
    EXPECT_EQ (plain.reverb.duckDb.load(), 0.0f);
    EXPECT_GT (plain.reverb.wetLevelDb.load(), -40.0f);
}

TEST (SpaceReverb, EraColoursTheWet)
{
    // 1970s adds its own low-pass at 7500 Hz on top of the engine's: with the engine at the same
    // cut, the air band falls further; and its hiss follows the wet level, so silence stays silent.
    const auto airOverBody = [] (const juce::AudioBuffer<float>& b)
    {
        juce::dsp::FFT fft (14);
        // The transform works in place and needs room for twice its size. It also leaves its
        // results there, which is why the array is cleared before each window is filled in.
        std::vector<float> data (2 * 16384, 0.0f);
        double air = 0, body = 0;
        // Skips the first 200 ms while the reverb builds up. The input is 9600 + 3 * 16384 samples
        // long, so exactly three windows fit.
        for (int start = 9600; start + 16384 <= b.getNumSamples(); start += 16384)
        {
            std::fill (data.begin(), data.end(), 0.0f);
            for (int i = 0; i < 16384; ++i)
                data[(size_t) i] = b.getSample (0, start + i);
            fft.performFrequencyOnlyForwardTransform (data.data());
            for (int k = 1; k < 8192; ++k)
            {
                const double hz = k * fs / 16384.0;
                const double e = (double) data[(size_t) k] * data[(size_t) k];
                if (hz > 14000.0) air += e;
                else if (hz > 300.0 && hz < 3000.0) body += e;
            }
        }
        // A ratio of two bands in one signal, so a level difference between the eras cancels out.
        return 10.0 * std::log10 (air / body);
    };
    const auto in = kit::noise (2, 9600 + 3 * 16384, 14);
    Fixture modern, seventies;
    // Matches the cut that the 1970s era gives the engine, so the 8 dB gap has to come from what
    // the era adds.
    modern.configure ({ { "mix", 100.0f }, { "highcut", 7500.0f } });
    seventies.configure ({ { "mix", 100.0f }, { "era", 2.0f } });
    EXPECT_LT (airOverBody (render (seventies, in)), airOverBody (render (modern, in)) - 8.0);

    Fixture quiet;
    quiet.configure ({ { "mix", 100.0f }, { "era", 2.0f } });
    EXPECT_EQ (kit::peak (render (quiet, silence (9600)), 0), 0.0f);
}

TEST (SpaceReverb, TailCoversPredelayAndTheLongestBand)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<juce::String, float>> values;
        double bpm;
        double tail;
    };
    // The tail is predelay + 1.6 * decay * the bass multiplier, if above 1, + 0.3 s. The long bass
    // gives 0.02 + 8 + 0.3 = 8.32 s; a multiplier of 0.5 shortens nothing, as the other bands
    // still count 3.84 s. A synced predelay counts at least 2 s, although 1/8 at 120 BPM is only
    // 0.25 s, and more when the held value is longer.
    const Case cases[] {
        { "defaults", {}, 120.0, 0.02 + 3.84 + 0.3 },
        { "synced 1/8 counts 2 s", { { "presync", 1.0f }, { "prediv", (float) noteDivisionIndex ("1/8") } }, 120.0, 2.0 + 3.84 + 0.3 },
        { "synced 2/1 at 60 BPM counts 2.5 s", { { "presync", 1.0f }, { "prediv", (float) noteDivisionIndex ("2/1") } }, 60.0, 2.5 + 3.84 + 0.3 },
        { "long bass", { { "bassmult", 2.5f }, { "decay", 2.0f } }, 120.0, 0.02 + 1.6 * 2.0 * 2.5 + 0.3 },
        { "short bass", { { "bassmult", 0.5f }, { "predelay", 100.0f } }, 120.0, 0.1 + 3.84 + 0.3 },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        f.rig.set (c.values);
        f.rig.context.bpm = c.bpm;
        // The tempo reaches the reverb with the context of a processed block, so one block has to
        // run before the tail is read.
        render (f, silence (256));
        EXPECT_NEAR (f.reverb.getTailLengthSeconds(), c.tail, 1.0e-4) << c.name;
    }

    // The long bass really rings that long: past the reported tail the output is 60 dB down.
    Fixture f;
    f.configure ({ { "bassmult", 2.5f }, { "decay", 2.0f }, { "mix", 100.0f } });
    const int tail = (int) (f.reverb.getTailLengthSeconds() * fs);
    const auto out = render (f, kit::impulse (2, tail + 4800));
    EXPECT_LT (kit::rmsDb (out, 0, tail, 4800), kit::rmsDb (out, 0, 0, 4800) - 60.0);
}

//==================================================================================================
namespace
{
// One scan input with the proposals it should lead to. Fields are filled by position, so a row
// that changes lowDb has to pass a list for notes first, even an empty one.
struct ScanCase
{
    const char* name;
    int source;
    double bpm;
    float onsets;
    std::vector<std::pair<const char*, float>> expected;
    std::vector<const char*> notes;  // exact texts, in order; empty: not checked
    float lowDb = -18.0f, tilt = -3.5f, sibilance = 0.0f, air = -30.0f, side = 0.2f;
};

ScanResult scan (const ScanCase& c)
{
    ScanFeatures features;
    features.valid = true;
    features.source = c.source;
    features.hostBpm = c.bpm;
    features.onsetRate = c.onsets;
    features.lowDb = c.lowDb;
    features.tilt = c.tilt;
    features.sibilanceDb = c.sibilance;
    features.airDb = c.air;
    features.sideRatio = c.side;
    Reverb reverb ("verb", "Reverb", 30.0f, 0);
    ScanResult result;
    reverb.suggestFromScan (features, result);
    return result;
}
} // namespace

TEST (SpaceReverbScan, ProposalsBySource)
{
    // At 120 BPM a beat is 500 ms: 1.0 s of decay is 2.0 beats and 1/32 is 62.5 ms, printed as 62.
    // At 80 BPM a beat is 750 ms, so 3.0 s are 4.0 beats and 1/32 is 93.75 ms, printed as 94. With
    // a tempo of 0 the vocal gets its predelay in milliseconds with sync off. A sibilance of 9
    // lowers the vocal's high cut to 7500 and leaves the guitar's at 13000.
    const ScanCase cases[] {
        { "vocal at 120 BPM", sourceVocal, 120.0, 1.5f,
          { { "algo", 1 }, { "decay", 1.0f }, { "mix", 23 }, { "duck", 25 }, { "presync", 1 }, { "prediv", 1 }, { "size", 55 },
            { "balance", 60 }, { "lowcut", 160 }, { "damping", 38 }, { "highcut", 13000 }, { "width", 100 }, { "freeze", 0 }, { "era", 0 } },
          { "Plate - dense phrasing, the tail must not blur the words: 1.0 s decay (2.0 beats)",
            "Predelay 1/32 (62 ms at 120 BPM) - the voice speaks before the room answers",
            "Low cut 160 Hz, mix 23 %, ducking 25 %" } },
        { "vocal at 80 BPM", sourceVocal, 80.0, 1.0f, { { "algo", 0 }, { "decay", 3.0f }, { "mix", 31 }, { "presync", 1 }, { "prediv", 1 } },
          { "Hall - open, slow phrasing: 3.0 s decay (4.0 beats)",
            "Predelay 1/32 (94 ms at 80 BPM) - the voice speaks before the room answers", "Low cut 160 Hz, mix 31 %" } },
        { "vocal without tempo", sourceVocal, 0.0, 1.0f, { { "algo", 1 }, { "presync", 0 }, { "predelay", 75 } } },
        { "drums without tempo", sourceDrums, 0.0, 4.0f, { { "algo", 2 }, { "decay", 0.6f }, { "presync", 0 }, { "predelay", 6 }, { "balance", 35 } },
          { "Room - a short, solid space for the kit: 0.6 s decay", "Predelay 6 ms", "Low cut 220 Hz, mix 12 %" } },
        { "bass", sourceBass, 120.0, 2.0f, { { "algo", 2 }, { "decay", 0.6f }, { "size", 32 }, { "presync", 0 }, { "predelay", 4 }, { "lowcut", 320 } } },
        { "guitar low share -8 dB", sourceGuitar, 0.0, 2.0f, { { "algo", 3 }, { "lowcut", 240 } }, {}, -8.0f },
        { "guitar low share +20 dB stops at 480", sourceGuitar, 0.0, 2.0f, { { "lowcut", 480 } }, {}, 20.0f },
        { "sibilant vocal", sourceVocal, 0.0, 1.0f, { { "damping", 53 }, { "highcut", 7500 } }, {}, -18.0f, -3.5f, 9.0f },
        { "sibilance only counts on a vocal", sourceGuitar, 0.0, 1.0f, { { "damping", 38 }, { "highcut", 13000 } }, {}, -18.0f, -3.5f, 9.0f },
        { "airy mono synth", sourceSynth, 0.0, 1.0f, { { "algo", 4 }, { "decay", 4.8f }, { "size", 83 }, { "highcut", 10000 }, { "width", 120 } },
          {}, -18.0f, -3.5f, 0.0f, -10.0f, 0.01f },
        { "busy keys", sourceKeys, 0.0, 3.0f, { { "algo", 0 }, { "duck", 20 } } },
        { "full mix", sourceFullMix, 0.0, 3.0f, { { "algo", 3 }, { "decay", 1.2f }, { "lowcut", 250 } } },
        { "unknown source is plain audio", 11, 0.0, 1.0f, { { "algo", 0 }, { "decay", 2.2f }, { "predelay", 30 }, { "lowcut", 120 } },
          { "Hall - a neutral starting point: 2.2 s decay", "Predelay 30 ms", "Low cut 120 Hz, mix 24 %" } },
    };
    for (const auto& c : cases)
    {
        const auto result = scan (c);
        for (const auto& [shortId, value] : c.expected)
        {
            const auto* p = result.find (juce::String ("verb_") + shortId);
            ASSERT_NE (p, nullptr) << c.name << ": " << shortId;
            EXPECT_NEAR (p->value, value, 1.0e-4f) << c.name << ": " << shortId;
        }
        if (! c.notes.empty())
        {
            ASSERT_EQ (result.notes.size(), (int) c.notes.size()) << c.name;
            for (int i = 0; i < result.notes.size(); ++i)
                EXPECT_EQ (result.notes[i], juce::String (c.notes[(size_t) i])) << c.name;
        }
    }
}

TEST (SpaceReverbScan, InvalidOrCrowdedResults)
{
    Reverb reverb ("verb", "Reverb", 30.0f, 0);
    ScanFeatures features;
    ScanResult result;
    reverb.suggestFromScan (features, result);
    EXPECT_TRUE (result.proposals.empty());
    EXPECT_TRUE (result.notes.isEmpty());

    // With twelve notes held the proposals still apply.
    features.valid = true;
    for (int i = 0; i < ScanResult::maxNotes; ++i)
        result.addNote ("earlier " + juce::String (i));
    reverb.suggestFromScan (features, result);
    EXPECT_EQ (result.notes.size(), ScanResult::maxNotes);
    // The list holds twelve, so index 11 is the last; it must still be the old note, not one from
    // the reverb.
    EXPECT_EQ (result.notes[11], "earlier 11");
    ASSERT_NE (result.find ("verb_algo"), nullptr);
    EXPECT_NE (result.find ("verb_predelay"), nullptr);
}

//==============================================================================
// The module contract (tests/unit/ModuleTestKit.h).
ZT_CONTRACT_ROWS (reverbContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        // A reverb's peak response is not at its latency; its extremes run every algorithm's
        // longest, fullest setting, and its jumps switch algorithm, predelay and freeze.
        ContractCase c;
        c.name = "reverb";
        c.make = maker<Reverb> (juce::String ("verb"), juce::String ("Reverb"), 30.0f, 0);
        c.latencyIsImpulseDelay = false;
        // Each of the six algorithms gets its own set. A decay of 30 s with the bass at 2.5 times
        // means 75 s in the lows, which gives levels a long time to build up.
        for (int algorithm = 0; algorithm < 6; ++algorithm)
            c.extremes.push_back ({ { "algo", (float) algorithm }, { "decay", 30.0f }, { "size", 100.0f }, { "bassmult", 2.5f },
                                    { "damping", 0.0f }, { "shimmer", 100.0f }, { "width", 150.0f }, { "mix", 100.0f }, { "era", 2.0f } });
        // Each jump is a pair of settings, the state before and the state after, and changes a
        // single parameter, so a failure points at one control.
        c.jumps = { { { { "algo", 0.0f } }, { { "algo", 1.0f } } },
                    { { { "predelay", 0.0f } }, { { "predelay", 500.0f } } },
                    { { { "mix", 0.0f } }, { { "mix", 100.0f } } },
                    { { { "freeze", 0.0f } }, { { "freeze", 1.0f } } } };
        rows.push_back (c);
    }
    return rows;
}
