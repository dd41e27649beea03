// The FET compressor measured from outside: latency, the static curve of the feedback law, the
// voicings, the all-buttons stage, the sidechain paths, link, recovery from bad samples, SCAN.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/eq_dynamics/FetComp.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
struct Fet
{
    explicit Fet (bool withMix = true, Settings settings = {}, double rate = 48000.0, int block = 256)
        : module ("fet", "FET", withMix), rig (module)
    {
        rig.set (settings);
        rig.prepare (rate, block);
    }

    FetComp module;
    test::ModuleRig rig;
};

const char* ratioName (int r)
{
    static const char* names[] = { "4:1", "8:1", "12:1", "20:1", "ALL", "2:1" };
    return names[r];
}

using test::constant;

// The meter after every base sample (blocks of one sample).
std::vector<float> meterTrace (Fet& f, const juce::AudioBuffer<float>& input)
{
    auto buffer = input;
    std::vector<float> trace;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        juce::AudioBuffer<float> one (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), i, 1);
        f.module.process (one, f.rig.context);
        trace.push_back (f.module.meter.load());
    }
    return trace;
}

int firstAtLeast (const std::vector<float>& trace, float level)
{
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i] >= level)
            return (int) i;
    return -1;
}

constexpr float sineDb = -6.0206f; // peak level of a sine of amplitude 0.5
} // namespace

//==============================================================================
TEST (FetComp, EveryRatioAndVoicingDelaysByThirtyTwoSamples)
{
    for (int r = 0; r < 6; ++r)
        for (int v = 0; v < 2; ++v)
        {
            SCOPED_TRACE (std::string (ratioName (r)) + (v == 0 ? " Blue" : " Black"));
            // Quiet: the impulse passes without reduction.
            Fet quiet (true, { { "ratio", (float) r }, { "rev", (float) v }, { "input", -24.0f }, { "output", 0.0f } });
            EXPECT_EQ (quiet.module.getLatencySamples(), 32);
            auto pulse = test::impulse (2, 512, 10, 0.5f);
            quiet.rig.render (pulse, 64);
            EXPECT_EQ (test::peakIndex (pulse, 0), 42);
            EXPECT_EQ (test::peakIndex (pulse, 1), 42);
            EXPECT_EQ (quiet.module.meter.load(), 0.0f);

            // Dry only: the input, exactly, 32 samples late, however hard the wet path works.
            Fet dry (true, { { "ratio", (float) r }, { "rev", (float) v }, { "input", 30.0f }, { "mix", 0.0f } });
            const auto input = test::noise (2, 2000, 11, 0.9f);
            auto output = input;
            dry.rig.render (output, 100);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 2000; ++i)
                    ASSERT_EQ (output.getSample (ch, i), i < 32 ? 0.0f : input.getSample (ch, i - 32))
                        << "channel " << ch << " sample " << i;
        }
}

// A steady sine well above the knee: the output rises 1 dB per R dB of input (feedback law), at
// the level the threshold predicts; inside the knee the hand-solved reduction of the soft curve.
TEST (FetComp, SteadySineFollowsTheStaticCurve)
{
    struct Case
    {
        int ratio, voicing;
        double rate;
        float levelDb;       // input peak level
        float reductionDb;   // settled
        float slope;         // output dB per input dB from levelDb to levelDb + 12, or 0
    };
    // Above the knee: G = (R - 1) / R x (L - T).
    auto above = [] (int ratio, int voicing, double rate, float level)
    {
        const float R[] = { 4, 8, 12, 20, 32, 2 }, T[] = { -14, -12, -10.5f, -9, -11, -16 };
        const float t = T[ratio] - (voicing == 0 ? 1.0f : 0.0f);
        return Case { ratio, voicing, rate, level, (R[ratio] - 1) / R[ratio] * (level - t), 1.0f / R[ratio] };
    };
    const Case cases[] = {
        above (0, 1, 48000.0, 0.0f), above (0, 0, 48000.0, 0.0f), above (1, 1, 44100.0, 4.0f),
        above (2, 0, 96000.0, 6.0f), above (3, 1, 48000.0, 16.0f), above (3, 0, 44100.0, 16.0f),
        above (5, 1, 96000.0, -4.0f),
        // In the knee, solved by hand from G = (R - 1) k(L - T - G):
        { 0, 1, 48000.0, -14.0f, 1.1667f, 0.0f },  // 4:1, knee 7: 3G^2 - 35G + 36.75 = 0
        { 0, 0, 48000.0, -14.0f, 1.4633f, 0.0f },  // Blue: 1 dB over, knee 5.6: 3G^2 - 34G + 43.32 = 0
        { 3, 1, 44100.0, -9.0f, 0.7931f, 0.0f },   // 20:1, knee 2.5: 19G^2 - 52.5G + 29.69 = 0
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (ratioName (c.ratio)) + (c.voicing == 0 ? " Blue " : " Black ")
                      + std::to_string ((int) c.rate) + " Hz, level " + std::to_string (c.levelDb));
        // Output over input of the module, without the input knob's gain; the output knob at
        // -12 dB keeps the output stage's saturation out of the measurement.
        auto settle = [&] (float level)
        {
            const int n = (int) c.rate;
            Fet f (false, { { "ratio", (float) c.ratio }, { "rev", (float) c.voicing }, { "input", level - sineDb },
                            { "output", -12.0f } }, c.rate, 37);
            const auto input = test::sine (2, n, 997.0, c.rate, 0.5f);
            auto output = input;
            f.rig.render (output, 37);
            return test::settledGainDb (input, output, 0) - (level - sineDb) + 12.0;
        };
        const double gain = settle (c.levelDb);
        EXPECT_NEAR (-gain, c.reductionDb, 0.25);
        if (c.slope > 0.0f)
        {
            const double louder = settle (c.levelDb + 12.0f);
            EXPECT_NEAR ((louder + 12.0 - gain) / 12.0, c.slope, 0.01); // the FET terms bend it slightly
        }
    }
}

// Attack at the four-times rate, with the feedback loop: the reduction closes in on its target with
// time constant tA / R, tA = attack x 0.9 sqrt(R) (x 0.85 for "Blue"). The 25 % to 75 % rise of a
// level step then takes ln 3 x tA / R, the same in milliseconds at every rate.
TEST (FetComp, AttackIsShorterInBlueAndTheSameInMillisecondsAtEveryRate)
{
    struct Case { int voicing; double rate; };
    for (const Case c : { Case { 1, 96000.0 }, Case { 0, 96000.0 }, Case { 1, 192000.0 }, Case { 0, 192000.0 } })
    {
        SCOPED_TRACE (std::string (c.voicing == 0 ? "Blue " : "Black ") + std::to_string ((int) c.rate));
        Fet f (false, { { "rev", (float) c.voicing }, { "attack", 0.8f }, { "release", 1100.0f }, { "input", 16.0f } },
               c.rate, 1);
        auto step = constant (2, (int) (c.rate * 0.01), 0.5f);
        for (int i = 0; i < 100; ++i)
            step.setSample (0, i, 0.0f), step.setSample (1, i, 0.0f);
        const auto trace = meterTrace (f, step);
        const float final = trace.back();
        const double rise = (firstAtLeast (trace, 0.75f * final) - firstAtLeast (trace, 0.25f * final)) / c.rate * 1000.0;
        const double tA = 0.8 * 0.9 * 2.0 * (c.voicing == 0 ? 0.85 : 1.0);
        EXPECT_NEAR (rise, std::log (3.0) * tA / 4.0, 0.03 * tA);
    }
}

//==============================================================================
// DC holds the detector still, so the meter reads the settled reduction exactly.
TEST (FetComp, AllButtonsAddUpToFourteenDecibelsAndTotalStopsAtForty)
{
    struct Case { float levelDb, expected; };
    const Case cases[] = {
        { 10.0f, 20.347f + 0.65f * 18.0f }, // in the knee: 31 x^2 + 3 x - 65.25 = 0; extra 0.65 (L - T - 3)
        { 14.0f, 31.0f / 32.0f * 25.0f + 14.0f }, // extra capped at 14
        { 30.0f, 40.0f },                          // total capped at 40
    };
    for (const auto& c : cases)
    {
        Fet f (false, { { "ratio", 4.0f }, { "input", c.levelDb - sineDb } });
        auto dc = constant (2, 48000, 0.5f);
        f.rig.render (dc, 128);
        EXPECT_NEAR (f.module.meter.load(), c.expected, 0.05f) << "level " << c.levelDb;
        EXPECT_LE (f.module.meter.load(), 40.0f);
    }
}

TEST (FetComp, ExtraReductionFadesAfterLeavingAllButtons)
{
    // Long release: the compressor proper barely moves in the 2 ms watched.
    Fet f (false, { { "ratio", 4.0f }, { "input", 14.0f - sineDb }, { "release", 1100.0f } }, 48000.0, 128);
    auto dc = constant (2, 48000, 0.5f);
    f.rig.render (dc, 128);
    const float settled = f.module.meter.load();
    ASSERT_NEAR (settled, 24.22f + 14.0f, 0.05f);

    f.rig.set ("ratio", 3.0f);
    const auto trace = meterTrace (f, constant (2, 96, 0.5f));
    for (int k : { 1, 24, 48, 96 })
        EXPECT_NEAR (trace[(size_t) k - 1], 24.22f + 14.0f * std::pow (0.999f, 4.0f * (float) k - 3.0f), 0.06f)
            << k << " samples after the switch";
}

// Meter is the largest reduction of the block: a block holds what single-sample blocks peak at.
TEST (FetComp, MeterHoldsTheBlockMaximumAndAnEmptyBlockReadsZero)
{
    auto input = test::sine (2, 4800, 440.0, 48000.0, 0.9f);
    input.applyGainRamp (2400, 2400, 1.0f, 0.01f);

    Fet single (false, { { "release", 50.0f } }, 48000.0, 1);
    const auto trace = meterTrace (single, input);
    Fet blocks (false, { { "release", 50.0f } }, 48000.0, 1200);
    for (int b = 0; b < 4; ++b)
    {
        auto block = input;
        juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, b * 1200, 1200);
        blocks.module.process (part, blocks.rig.context);
        const float expected = *std::max_element (trace.begin() + b * 1200, trace.begin() + (b + 1) * 1200);
        EXPECT_FLOAT_EQ (blocks.module.meter.load(), expected) << "block " << b;
    }
    EXPECT_GT (trace[1000], 5.0f);

    juce::AudioBuffer<float> empty (2, 0);
    blocks.module.process (empty, blocks.rig.context);
    EXPECT_EQ (blocks.module.meter.load(), 0.0f);
    EXPECT_NEAR (blocks.module.outputVu.load(), -182.0f, 0.01f);
}

//==============================================================================
TEST (FetComp, SilentExternalSidechainNeverReducesAndALoudOneDoes)
{
    const auto silent = constant (2, 48000, 0.0f);
    const auto loud = constant (2, 48000, 0.5f);
    struct Case { float inputDb; const juce::AudioBuffer<float>* sidechain; float inputAmplitude; bool reduces; };
    const Case cases[] = {
        { 0.0f, &silent, 0.5f, false }, { 36.0f, &silent, 0.9f, false }, { 36.0f, &silent, 0.01f, false },
        { 0.0f, &loud, 0.01f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("input " + std::to_string (c.inputDb) + " dB, amplitude " + std::to_string (c.inputAmplitude));
        Fet f (false, { { "extsc", 1.0f }, { "input", c.inputDb }, { "ratio", 0.0f } });
        f.rig.context.sidechain = c.sidechain;
        float largest = 0.0f;
        auto input = test::sine (2, 24000, 500.0, 48000.0, c.inputAmplitude);
        for (int b = 0; b < 24000 / 256; ++b)
        {
            juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), 2, b * 256, 256);
            f.module.process (block, f.rig.context);
            largest = std::max (largest, f.module.meter.load());
        }
        if (c.reduces)
            EXPECT_NEAR (largest, 0.75f * (sineDb + 14.0f), 0.3f); // feed-forward: 1 - 1/4 of 8 dB over
        else
            EXPECT_EQ (largest, 0.0f);
    }
}

// Without a sidechain in the context the switch changes nothing: the module listens to itself.
TEST (FetComp, ExternalSidechainWithoutSignalFallsBackToTheFeedbackDetector)
{
    const auto input = test::noise (2, 9600, 21, 0.7f);
    auto own = input, switched = input;
    Fet a (true), b (true, { { "extsc", 1.0f } });
    a.rig.render (own, 128);
    b.rig.render (switched, 128);
    for (int i = 0; i < 9600; ++i)
        ASSERT_EQ (own.getSample (1, i), switched.getSample (1, i)) << i;
}

TEST (FetComp, SidechainHighPassKeepsLowNotesFromPumping)
{
    // A 40 Hz sine peaking at 0 dB: 10.5 dB of reduction at 4:1 when the detector hears it all;
    // 250 Hz (12 dB/oct) takes it 32 dB under the threshold. What remains is the output stage's
    // own saturation of a full-scale signal.
    struct Case { int filter; float reductionDb; };
    for (const Case c : { Case { 0, 10.5f }, Case { 4, 0.0f } })
    {
        Fet f (false, { { "schpf", (float) c.filter }, { "input", -sineDb }, { "output", 0.0f } });
        const auto input = test::sine (2, 96000, 40.0, 48000.0, 0.5f);
        auto output = input;
        f.rig.render (output, 256);
        EXPECT_NEAR (-sineDb - test::settledGainDb (input, output, 0), c.reductionDb, 0.6) << "filter choice " << c.filter;
    }
}

TEST (FetComp, LinkReducesTheQuietChannelWithTheLoudOne)
{
    for (bool linked : { true, false })
    {
        Fet f (false, { { "link", linked ? 1.0f : 0.0f }, { "output", 0.0f } });
        auto input = test::sine (2, 48000, 700.0, 48000.0, 0.5f);
        input.applyGain (1, 0, 48000, 0.02f);
        auto output = input;
        f.rig.render (output, 256);
        const double left = test::settledGainDb (input, output, 0), right = test::settledGainDb (input, output, 1);
        EXPECT_LT (left, -4.0);
        if (linked)
            EXPECT_NEAR (right, left, 0.2) << "linked";
        else
            EXPECT_NEAR (right, 0.0, 0.1) << "unlinked";
    }
}

namespace
{
// Renders in blocks, each with the matching stretch of the sidechain (if any) in the context.
void renderBlocks (Fet& f, juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>* sidechain, int blockSize)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        juce::AudioBuffer<float> key;
        if (sidechain != nullptr)
            key.setDataToReferTo (sidechain->getArrayOfWritePointers(), sidechain->getNumChannels(), start, n);
        f.rig.context.sidechain = sidechain != nullptr ? &key : nullptr;
        f.module.process (block, f.rig.context);
    }
    f.rig.context.sidechain = nullptr;
}
} // namespace

// Unlinked, each channel is computed on its own: it equals, bit for bit, the same channel
// processed alone as a mono signal, whatever the block sizes. The levels jump differently in the
// two channels, so one channel attacks while the other releases.
TEST (FetComp, UnlinkedChannelsSoundAsEachWouldAlone)
{
    struct Case { const char* name; Settings settings; bool external; float inputHalfway; };
    const Case cases[] = {
        { "4:1", { { "ratio", 0.0f }, { "input", 12.0f } }, false, 12.0f },
        { "ALL, Blue", { { "ratio", 4.0f }, { "rev", 0.0f }, { "input", 20.0f }, { "attack", 0.02f } }, false, 20.0f },
        { "2:1, SC HPF 250 Hz, input ramping halfway", { { "ratio", 5.0f }, { "schpf", 4.0f }, { "input", 18.0f } }, false, 6.0f },
        { "20:1, external sidechain", { { "ratio", 3.0f }, { "extsc", 1.0f }, { "input", 6.0f } }, true, 6.0f },
    };
    constexpr int length = 12000, half = length / 2;
    auto input = test::noise (2, length, 31, 0.9f);
    input.applyGain (0, 0, 3000, 0.03f);
    input.applyGain (1, 3000, 4000, 0.02f);
    input.applyGain (0, 8000, 4000, 0.1f);
    auto key = test::noise (2, length, 32, 0.8f);
    key.applyGain (1, 0, 6000, 0.05f);

    // Both halves in blocks, the input setting changed in between.
    const auto render = [&] (Fet& f, juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>* sidechain, int blockSize,
                             float inputHalfway)
    {
        for (int h = 0; h < 2; ++h)
        {
            if (h == 1)
                f.rig.set ("input", inputHalfway);
            juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), h * half, half);
            juce::AudioBuffer<float> partKey;
            if (sidechain != nullptr)
                partKey.setDataToReferTo (sidechain->getArrayOfWritePointers(), sidechain->getNumChannels(), h * half, half);
            renderBlocks (f, part, sidechain != nullptr ? &partKey : nullptr, blockSize);
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = c.settings;
        settings.push_back ({ "link", 0.0f });
        Fet stereo (true, settings, 48000.0, 300);
        auto both = input;
        render (stereo, both, c.external ? &key : nullptr, 300, c.inputHalfway);

        for (int ch = 0; ch < 2; ++ch)
        {
            Fet mono (true, settings, 48000.0, 37);
            juce::AudioBuffer<float> alone (1, length), monoKey (1, length);
            alone.copyFrom (0, 0, input, ch, 0, length);
            monoKey.copyFrom (0, 0, key, ch, 0, length);
            render (mono, alone, c.external ? &monoKey : nullptr, 37, c.inputHalfway);
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (both.getSample (ch, i), alone.getSample (0, i)) << "channel " << ch << ", sample " << i;
        }
    }
}

//==============================================================================
// A bad sample silences its block and leaves nothing behind: the next block sounds exactly as it
// would from a freshly reset module.
TEST (FetComp, NonFiniteInputSilencesOneBlockThenProcessingRecovers)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        Fet f (true, { { "ratio", 4.0f }, { "mix", 60.0f } }), fresh (true, { { "ratio", 4.0f }, { "mix", 60.0f } });
        auto before = test::noise (2, 2048, 31, 0.5f);
        f.rig.render (before, 256);

        auto poisoned = test::noise (2, 256, 32, 0.5f);
        poisoned.setSample (1, 200, bad);
        f.rig.render (poisoned, 256);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (test::peak (poisoned, ch), 0.0f) << "channel " << ch;
        EXPECT_EQ (f.module.meter.load(), 0.0f);

        const auto next = test::noise (2, 256, 33, 0.5f);
        auto recovered = next, reference = next;
        f.rig.render (recovered, 256);
        fresh.rig.render (reference, 256);
        EXPECT_GT (test::rmsDb (recovered, 0), -40.0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (recovered.getSample (ch, i), reference.getSample (ch, i)) << "channel " << ch << " sample " << i;
    }
}

//==============================================================================
namespace
{
ScanFeatures features (int source, double bpm = 0.0)
{
    ScanFeatures f;
    f.valid = true;
    f.source = source;
    f.hostBpm = bpm;
    f.peakDb = -6.0f;
    f.crestDb = 16.0f;
    f.levelRangeDb = 20.0f;
    f.lowDb = -12.0f;
    return f;
}

float proposed (const ScanResult& r, const char* shortId)
{
    const auto* p = r.find (juce::String ("fet_") + shortId);
    return p != nullptr ? p->value : std::numeric_limits<float>::quiet_NaN();
}
} // namespace

TEST (FetCompScan, ProposalsAndNotesFollowTheSource)
{
    const auto micro = juce::String (juce::CharPointer_UTF8 ("\xc2\xb5s"));
    struct Case
    {
        const char* name;
        ScanFeatures features;
        float input, output, ratio, rev, attack, release, hpf;
        juce::StringArray notes;
    };
    auto withAperiodicity = [] (ScanFeatures f, float a) { f.aperiodicity = a; return f; };
    auto withLowShare = [] (ScanFeatures f, float db) { f.lowDb = db; return f; };
    const Case cases[] = {
        // Vocal, range 20 dB: aim 6 dB into 4:1; loud level -6 - 4 = -10 dB; input 8 - 14 + 10 = 4;
        // output min(-1 + 6 - 4 + 0.65 x 6, 0.95 x 6 - 4) = 1.7, unmeasured aperiodicity counts as periodic.
        { "vocal at 120 BPM", features (1, 120.0), 4.0f, 1.5f, 0, 1, 0.45f, 125.0f, 2,
          { "Input 4.0 dB into 4:1 - about 6 dB on the loud phrases",
            "Attack 450 " + micro + ", release 125 ms - recovers in time with 120 BPM",
            "SC HPF 90 Hz - low end won't pump the vocal" } },
        // A breathy vocal (aperiodicity above 0.19) gets less make-up: 0.55 x 6 - 4 = -0.7.
        { "breathy vocal", withAperiodicity (features (1), 0.3f), 4.0f, -0.5f, 0, 1, 0.45f, 160.0f, 2,
          { "Input 4.0 dB into 4:1 - about 6 dB on the loud phrases", "Attack 450 " + micro + ", release 160 ms",
            "SC HPF 90 Hz - low end won't pump the vocal" } },
        // Full mix: 0.5 x 60000 / 128 = 234.375 ms, proposed as 235, noted as 234.
        // Input 3.33 - 14 + 10 = -0.67; output min(-1 + 6 + 0.67 + 1.25, 2.2 x 2.5 + 0.67) = 6.17.
        { "full mix at 128 BPM", features (7, 128.0), -0.5f, 6.0f, 0, 1, 0.8f, 235.0f, 2,
          { "Input -0.5 dB into 4:1 - about 2 dB on the loud sections",
            "Attack 800 " + micro + ", release 234 ms - recovers in time with 128 BPM",
            "SC HPF 90 Hz - low end won't pump the mix" } },
        // "Blue" 8:1, threshold -13: input 6.86 - 13 + 10 = 3.86; output min(-1 + 6 - 3.86 + 1.5, 9.6 - 3.86) = 2.64.
        { "drums", features (2), 4.0f, 2.5f, 1, 0, 0.7f, 120.0f, 1,
          { "Input 4.0 dB into 8:1 - about 6 dB on the loud hits", "Attack 700 " + micro + ", release 120 ms",
            "SC HPF 60 Hz - low end won't pump the drums", "For a smashed room sound, try ALL with the Mix around 30 %" } },
        // Aim 4.5 dB: input 6 - 14 + 10 = 2; output min(-1 + 6 - 2 + 2.25, 4.95 - 2) = 2.95.
        { "keys with little low end", features (6), 2.0f, 3.0f, 0, 1, 0.35f, 250.0f, 0,
          { "Input 2.0 dB into 4:1 - about 4 dB on the loud sections", "Attack 350 " + micro + ", release 250 ms" } },
        { "synth with low end", withLowShare (features (5), -6.0f), 2.0f, 3.0f, 0, 1, 0.35f, 250.0f, 2,
          { "Input 2.0 dB into 4:1 - about 4 dB on the loud sections", "Attack 350 " + micro + ", release 250 ms",
            "SC HPF 90 Hz - low end won't pump the source" } },
        // The defaults, aim 5 dB: input 6.67 - 4 = 2.67; output min(-1 + 6 - 2.67 + 2.5, 5.5 - 2.67) = 2.83.
        { "unknown source", features (9), 2.5f, 3.0f, 0, 1, 0.35f, 250.0f, 0,
          { "Input 2.5 dB into 4:1 - about 5 dB on the loud sections", "Attack 350 " + micro + ", release 250 ms" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FetComp fet ("fet", "FET", true);
        ScanResult r;
        fet.suggestFromScan (c.features, r);
        EXPECT_FLOAT_EQ (proposed (r, "input"), c.input);
        EXPECT_FLOAT_EQ (proposed (r, "output"), c.output);
        EXPECT_EQ (proposed (r, "ratio"), c.ratio);
        EXPECT_EQ (proposed (r, "rev"), c.rev);
        EXPECT_FLOAT_EQ (proposed (r, "attack"), c.attack);
        EXPECT_EQ (proposed (r, "release"), c.release);
        EXPECT_EQ (proposed (r, "schpf"), c.hpf);
        EXPECT_EQ (r.notes, c.notes);
    }
}

TEST (FetCompScan, InvalidFeaturesProposeNothingAndAFullResultTakesNoNotes)
{
    FetComp fet ("fet", "FET", true);
    ScanResult r;
    auto f = features (1);
    f.valid = false;
    fet.suggestFromScan (f, r);
    EXPECT_TRUE (r.proposals.empty());
    EXPECT_TRUE (r.notes.isEmpty());

    for (int i = 0; i < 11; ++i)
        r.addNote ("earlier");
    fet.suggestFromScan (features (2), r);
    EXPECT_EQ (r.notes.size(), 12);
    EXPECT_EQ (r.notes[11], "Input 4.0 dB into 8:1 - about 6 dB on the loud hits");
    EXPECT_EQ (r.proposals.size(), 7u);
}

//==============================================================================
// The module contract (tests/unit/ModuleTestKit.h).
ZT_CONTRACT_ROWS (fetContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "FET with mix";
        c.make = maker<FetComp> (juce::String ("fet"), juce::String ("FET"), true);
        c.settings = { { "mix", 80.0f } };
        c.extremes = { { { "input", 36.0f }, { "output", 24.0f }, { "attack", 0.02f }, { "release", 50.0f }, { "ratio", 4.0f },
                         { "rev", 0.0f } },
                       { { "input", -24.0f }, { "output", -24.0f }, { "attack", 0.8f }, { "release", 1100.0f },
                         { "ratio", 5.0f }, { "schpf", 4.0f }, { "link", 0.0f } } };
        c.jumps = { { { { "ratio", 0.0f } }, { { "ratio", 4.0f } } },
                    { { { "rev", 1.0f }, { "input", 0.0f } }, { { "rev", 0.0f }, { "input", 12.0f }, { "mix", 20.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "FET all buttons, no mix, 44.1 kHz, mono";
        c.make = maker<FetComp> (juce::String ("fet"), juce::String ("FET"), false);
        c.settings = { { "ratio", 4.0f }, { "schpf", 2.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        c.blockSize = 37;
        rows.push_back (c);
    }
    return rows;
}
