// The transient shaper measured from outside: a plain gain when nothing is shaped, the shaping
// gain's bounds and its fade on silence, the cut of a drum loop's tails, odd buffers, bad samples
// and SCAN.
#include "modules/mastering_bus/TransientShaper.h"
#include "tests/unit/mastering_bus/MasteringTestRig.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using test::Settings;

namespace
{
constexpr double fs = 48000.0;

struct Rig : test::PreparedModule<TransientShaper>
{
    explicit Rig (test::Settings settings = {}, int block = 256, int channels = 2)
        : PreparedModule ("punch", "Punch", settings, fs, block, channels)
    {
    }
};

// A drum loop: every 250 ms a hit of seeded noise and a 90 Hz body, both decaying with a 60 ms time
// constant, then `silenceSeconds` of silence.
juce::AudioBuffer<float> drumLoop (int channels, double seconds, double silenceSeconds = 0.0)
{
    const int length = (int) (seconds * fs), total = length + (int) (silenceSeconds * fs);
    juce::AudioBuffer<float> b (channels, total);
    b.clear();
    juce::Random random (17);
    const int hit = (int) (0.25 * fs);
    for (int i = 0; i < length; ++i)
    {
        const int t = i % hit;
        const float decay = std::exp (-(float) t / (0.06f * (float) fs));
        const float body = std::sin (2.0f * juce::MathConstants<float>::pi * 90.0f * (float) t / (float) fs);
        const float x = 0.6f * decay * (0.6f * (2.0f * random.nextFloat() - 1.0f) + 0.4f * body);
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, x);
    }
    return b;
}

// The gain the module applied to each sample, in dB, where the input is clearly above the floor.
std::pair<double, double> appliedGainRangeDb (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out)
{
    double lowest = 0.0, highest = 0.0;
    for (int i = 0; i < in.getNumSamples(); ++i)
        if (std::abs (in.getSample (0, i)) > 1.0e-3f)
        {
            const double g = 20.0 * std::log10 (std::abs (out.getSample (0, i) / in.getSample (0, i)));
            lowest = std::min (lowest, g);
            highest = std::max (highest, g);
        }
    return { lowest, highest };
}
} // namespace

TEST (TransientShaper, NothingShapedIsThePlainOutputGain)
{
    for (float focus : { 0.0f, 1.0f, 2.0f })
        for (float outputDb : { 0.0f, 6.0f, -12.0f })
        {
            Rig r ({ { "focus", focus }, { "output", outputDb } });
            const auto input = drumLoop (2, 1.0);
            const auto out = r.run (input);
            const float g = std::pow (10.0f, outputDb / 20.0f);
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    worst = std::max (worst, std::abs (out.getSample (c, i) - g * input.getSample (c, i)));
            EXPECT_LT (worst, 1.0e-6f) << "focus " << focus << ", output " << outputDb;
            EXPECT_EQ (r.module.shapeGainDb.load(), 0.0f);
            EXPECT_EQ (r.module.meter.load(), 0.0f);
        }
}

// Attack and Sustain turned to 0 in the middle of a boosted onset: the shaping gain glides back to
// 0 dB as it would from a hair of Attack (within 0.001 dB), with no jump, and the output is the
// plain input after.
TEST (TransientShaper, TurningShapingOffGlidesBackToThePlainGain)
{
    const auto input = drumLoop (2, 2.0);
    const int split = 48000 + 96; // just after a hit's onset, with the gain well up
    Rig off ({ { "attack", 100.0f }, { "sustain", -50.0f } }), hair ({ { "attack", 100.0f }, { "sustain", -50.0f } });
    juce::AudioBuffer<float> a (2, input.getNumSamples()), b (2, input.getNumSamples());
    for (auto* r : { &off, &hair })
    {
        auto& out = r == &off ? a : b;
        out.makeCopyOf (input);
        juce::AudioBuffer<float> first (out.getArrayOfWritePointers(), 2, 0, split);
        r->rig.render (first, 256);
        EXPECT_GT (r->module.shapeGainDb.load(), 3.0f);
        r->rig.set ({ { "attack", r == &off ? 0.0f : 1.0e-3f }, { "sustain", 0.0f } });
        juce::AudioBuffer<float> second (out.getArrayOfWritePointers(), 2, split, input.getNumSamples() - split);
        r->rig.render (second, 256);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = split; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (a.getSample (c, i), b.getSample (c, i), 1.0e-4f * std::abs (input.getSample (c, i)) + 1.0e-9f) << c << " " << i;
    const int late = input.getNumSamples() - 4800;
    for (int i = late; i < input.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (0, i), input.getSample (0, i)) << i;
}

TEST (TransientShaper, ShapingStaysWithinItsRangeAndFadesOnSilence)
{
    // Over the extremes of Attack and Sustain and every focus, on hits and then silence.
    for (float focus : { 0.0f, 1.0f, 2.0f })
        for (auto [attack, sustain] : { std::pair { 100.0f, 100.0f }, std::pair { 100.0f, -100.0f }, std::pair { -100.0f, 100.0f },
                                        std::pair { -100.0f, -100.0f } })
        {
            Rig r ({ { "focus", focus }, { "attack", attack }, { "sustain", sustain } });
            const auto input = drumLoop (2, 2.0, 14.0);
            const auto out = r.run (input);
            const auto [lowest, highest] = appliedGainRangeDb (input, out);
            const auto name = [&] { return "focus " + std::to_string ((int) focus) + " attack " + std::to_string ((int) attack)
                                           + " sustain " + std::to_string ((int) sustain); };
            EXPECT_GE (lowest, -18.0 - 1.0e-3) << name();
            EXPECT_LE (highest, 15.0 + 1.0e-3) << name();
            EXPECT_GT (highest - lowest, 6.0) << name(); // it does shape
            // In silence the sustain detector's hold decays below -80 dBFS (its hold sets how long:
            // up to about 12 s for "Wide") and the gate fades the shaping out.
            EXPECT_NEAR (r.module.shapeGainDb.load(), 0.0f, 0.01f) << name();
            EXPECT_EQ (test::firstNonFinite (out), -1) << name();
        }
}

TEST (TransientShaper, WideSustainCutTrimsTheTails)
{
    Rig r ({ { "focus", 2.0f }, { "sustain", -100.0f } });
    const auto input = drumLoop (2, 2.0);
    const int hit = (int) (0.25 * fs);
    float deepestReading = 0.0f;
    auto out = input;
    for (int start = 0; start < input.getNumSamples(); start += 256)
    {
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, std::min (256, out.getNumSamples() - start));
        r.module.process (block, r.rig.context);
        const float reading = r.module.shapeGainDb.load();
        EXPECT_FLOAT_EQ (r.module.meter.load(), std::max (0.0f, -reading));
        deepestReading = std::min (deepestReading, reading);
    }
    EXPECT_LT (deepestReading, -10.0f);
    EXPECT_GE (deepestReading, -18.0f);

    // The last hit: once the detectors have caught it (2-8 ms in) it passes nearly untouched; its
    // tail (150-240 ms in) comes out well down, never more than 18 dB.
    const int last = 7 * hit;
    const double onset = test::rmsDb (out, 0, last + 96, 288) - test::rmsDb (input, 0, last + 96, 288);
    const double tail = test::rmsDb (out, 0, last + 7200, 4320) - test::rmsDb (input, 0, last + 7200, 4320);
    EXPECT_GT (onset, -1.0);
    EXPECT_LT (tail, -6.0);
    EXPECT_GE (tail, -18.0 - 1.0e-3);
}

TEST (TransientShaper, AttackBoostLiftsTheOnset)
{
    Rig r ({ { "focus", 1.0f }, { "attack", 100.0f } });
    const auto input = drumLoop (2, 1.0);
    const auto out = r.run (input);
    const int last = 3 * (int) (0.25 * fs);
    EXPECT_GT (test::peak (out, 0, last, 480) / test::peak (input, 0, last, 480), 2.0f);     // onset: over 6 dB up
    EXPECT_LT (test::rmsDb (out, 0, last + 7200, 4320) - test::rmsDb (input, 0, last + 7200, 4320), 3.0); // tail: far less
}

TEST (TransientShaper, OddBuffersAndBadSamples)
{
    // Channels beyond the second are left alone; a mono buffer is shaped on its channel as a
    // stereo buffer with the same signal on both sides.
    Rig wide ({ { "attack", 60.0f }, { "sustain", -60.0f } }, 256, 4);
    const auto four = drumLoop (4, 0.5);
    const auto out = wide.run (four);
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < four.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), four.getSample (c, i)) << c << " " << i;
    Rig mono ({ { "attack", 60.0f }, { "sustain", -60.0f } }, 256, 1);
    const auto m = mono.run (drumLoop (1, 0.5));
    for (int i = 0; i < m.getNumSamples(); ++i)
        ASSERT_EQ (m.getSample (0, i), out.getSample (0, i)) << i;

    // A NaN: one silent block with 0 readings, finite and shaped again from the next block.
    Rig r ({ { "sustain", -100.0f }, { "focus", 2.0f } });
    test::expectRecoveryFromABadSample (r, drumLoop (2, 0.5),
                                        [&r] { return std::vector<float> { r.module.shapeGainDb, r.module.meter }; }, 0.1f);
}

TEST (TransientShaperScan, ProposalsAndNotesBySource)
{
    const auto scan = [] (int source, float onsetStrength, float crest, int heldNotes = 0)
    {
        return test::scanOf<TransientShaper> ("punch", [&] (ScanFeatures& f)
        {
            f.source = source;
            f.onsetStrength = onsetStrength;
            f.crestDb = crest;
        }, heldNotes);
    };

    struct Case { int source; float onset, crest; float attack, sustain, focus; juce::StringArray notes; };
    const Case cases[] = {
        { sourceDrums, 0.3f, 10.0f, 35.0f, -25.0f, 0.0f,
          { "Sustain -25 % - tightens the room between hits", "Soft hits - Attack +35 % brings the stick back" } },
        { sourceDrums, 0.6f, 14.0f, 15.0f, 0.0f, 0.0f, { "Hits already sharp - only a touch of Attack" } },
        { sourceDrums, 0.6f, 11.0f, 15.0f, -25.0f, 0.0f,
          { "Sustain -25 % - tightens the room between hits", "Hits already sharp - only a touch of Attack" } },
        { sourceVocal, 0.3f, 10.0f, 0.0f, -10.0f, 2.0f, { "Vocal: Sustain -10 % trims the room tail, consonants untouched" } },
        { sourceBass, 0.3f, 10.0f, 20.0f, -10.0f, 1.0f,
          { "Bass: Attack +20 % for definition, Sustain -10 % to keep the low end tidy" } },
        { sourceGuitar, 0.3f, 10.0f, 20.0f, 0.0f, 0.0f, { "Guitar: Attack +20 % - picking cuts through" } },
        { sourceFullMix, 0.3f, 10.0f, 15.0f, 0.0f, 1.0f, { "Full mix: Attack +15 % restores punch lost to bus compression" } },
        { sourceSynth, 0.3f, 10.0f, 10.0f, 0.0f, 1.0f, { "Attack +10 % - a little more front edge" } },
        { sourceKeys, 0.3f, 10.0f, 10.0f, 0.0f, 1.0f, { "Attack +10 % - a little more front edge" } },
        { sourceAudio, 0.3f, 10.0f, 10.0f, 0.0f, 1.0f, { "Attack +10 % - a little more front edge" } },
    };
    for (const auto& k : cases)
    {
        const auto r = scan (k.source, k.onset, k.crest);
        ASSERT_EQ (r.proposals.size(), 3u) << k.source;
        EXPECT_EQ (r.proposals[0].paramId, "punch_attack");
        EXPECT_EQ (r.proposals[1].paramId, "punch_sustain");
        EXPECT_EQ (r.proposals[2].paramId, "punch_focus");
        EXPECT_EQ (r.proposals[0].value, k.attack) << k.source;
        EXPECT_EQ (r.proposals[1].value, k.sustain) << k.source;
        EXPECT_EQ (r.proposals[2].value, k.focus) << k.source;
        EXPECT_EQ (r.notes, k.notes) << k.source;
    }

    const auto held = scan (sourceDrums, 0.3f, 10.0f, 12);
    EXPECT_EQ (held.proposals.size(), 3u);
    EXPECT_EQ (held.notes.size(), 12);
    EXPECT_EQ (held.notes[11], "held");

    TransientShaper m ("punch", "Punch");
    ScanResult none;
    m.suggestFromScan (ScanFeatures(), none);
    EXPECT_TRUE (none.proposals.empty());
    EXPECT_TRUE (none.notes.isEmpty());
}

ZT_CONTRACT_ROWS (transientShaperContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Transient shaper";
        c.make = maker<TransientShaper> (juce::String ("punch"), juce::String ("Punch"));
        c.settings = { { "attack", 50.0f }, { "sustain", -50.0f } };
        c.extremes = { { { "attack", 100.0f }, { "sustain", 100.0f }, { "output", 12.0f }, { "focus", 0.0f } },
                       { { "attack", -100.0f }, { "sustain", -100.0f }, { "output", -12.0f }, { "focus", 2.0f } } };
        c.jumps = { { { { "output", -12.0f } }, { { "output", 12.0f } } }, { { { "attack", 0.0f } }, { { "attack", 100.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Transient shaper, 44.1 kHz, mono";
        c.make = maker<TransientShaper> (juce::String ("punch"), juce::String ("Punch"));
        c.settings = { { "sustain", -80.0f }, { "focus", 2.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        c.blockSize = 37;
        rows.push_back (c);
    }
    return rows;
}
