/*
 * Drives the gate module with real parameter values and steady or synthetic signals, then compares
 * the output, the open flag and the meter with numbers worked out by hand. The audio tests mostly
 * go through one rig that cuts a long buffer into blocks and processes them in place, so output
 * divided by the known input is the gain. Envelope, hold and filter state carries over between
 * successive renders on the same rig, so the order of renders within a test matters and each case
 * builds a fresh rig. The scan test needs no audio: it feeds measured features in and checks the
 * proposals and notes. The rows at the end hand the same module to the shared contract tests.
 */
#include "modules/eq_dynamics/GateExpander.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace zt;

namespace
{
using Settings = std::vector<std::pair<juce::String, float>>;

using zt::test::constant;

// The absolute value makes polarity irrelevant, so a gain of 0.5 or -0.5 gives about -6.02 dB. A
// gain of exactly zero gives minus infinity, which fails a near comparison instead of passing
// quietly.
float dbOf (float gain) { return 20.0f * std::log10 (std::abs (gain)); }

// A gate with its parameters in a real state. Renders the main input in place, block by block,
// with the matching part of a sidechain buffer in the context when one is given.
struct GateRig
{
    explicit GateRig (double sampleRate = 48000.0, const Settings& settings = {})
    {
        // The settings go in before prepare, so the module is already prepared with the values
        // under test rather than with its defaults.
        rig.set (settings);
        // The 512 is larger than any block size the tests pass to render (1 to 256), so keep it at
        // least that large when adding tests.
        rig.prepare (sampleRate, 512);
    }

    // The sidechain must hold at least as many samples as the main buffer, because both are sliced
    // at the same start and length. An empty main buffer never reaches process, as the loop body
    // does not run.
    void render (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sidechain = nullptr, int blockSize = 64)
    {
        for (int start = 0; start < main.getNumSamples(); start += blockSize)
        {
            // The last block is shortened to what is left: 100 samples in blocks of 64 are
            // rendered as 64 and then 36.
            const int n = std::min (blockSize, main.getNumSamples() - start);
            // This AudioBuffer constructor refers to the caller's memory instead of copying it,
            // which is why the processed samples end up in main.
            juce::AudioBuffer<float> block (main.getArrayOfWritePointers(), main.getNumChannels(), start, n);
            if (sidechain != nullptr)
            {
                // The referring constructor wants writable pointers, hence the cast on a const
                // sidechain. The key buffer lives only inside this branch, so process has to be
                // called here, while the context's pointer to it is still valid.
                juce::AudioBuffer<float> key (const_cast<float* const*> (sidechain->getArrayOfReadPointers()),
                                              sidechain->getNumChannels(), start, n);
                rig.context.sidechain = &key;
                gate.process (block, rig.context);
            }
            else
            {
                rig.context.sidechain = nullptr;
                gate.process (block, rig.context);
            }
        }
        // The pointer would otherwise refer to a block that no longer exists. Some tests call
        // process with this context directly after a render and rely on it being null.
        rig.context.sidechain = nullptr;
    }

    // Gain in dB the gate applied to `samples` samples of a steady main input, sidechain given.
    juce::AudioBuffer<float> gainsWithKey (float keyLevel, int samples, int blockSize = 64, int keyChannels = 1)
    {
        // Main is 0.5 throughout, so gainDbAt can turn any returned sample into a gain. Successive
        // calls continue from the gain and hold state the previous call left behind, which lets a
        // test render one sample and then the rest of a time constant.
        auto main = constant (2, samples, 0.5f);
        const auto key = constant (keyChannels, samples, keyLevel);
        render (main, &key, blockSize);
        return main;
    }

    // The gate must be declared before the rig: members are constructed in declaration order and
    // the rig takes a reference to the gate. Destruction runs in reverse, so the rig goes first.
    GateExpander gate { "gate", "Gate" };
    test::ModuleRig rig { gate };
};

// Valid only for buffers whose input was a steady 0.5. An output sample of 0.25 gives a ratio of
// 0.5, or about -6.02 dB.
float gainDbAt (const juce::AudioBuffer<float>& steadyHalf, int channel, int sample)
{
    return dbOf (steadyHalf.getSample (channel, sample) / 0.5f);
}
} // namespace

TEST (GateExpander, DeclaresItsParameters)
{
    GateExpander gate ("gate", "Gate");
    test::ModuleRig rig (gate);
    EXPECT_EQ (gate.colourTag, "6500K");
    // The joined string pins both the IDs and their order, so inserting or reordering a parameter
    // fails here.
    EXPECT_EQ (rig.parameterIds().joinIntoString (" "),
               "gate_on gate_thresh gate_range gate_attack gate_hold gate_release gate_hyst gate_mode gate_schpf gate_extsc");

    // The centre is the value at half travel, and sample is a plain value that is formatted to
    // give text. For example, a release of 1500 ms must read as "1.50 s", while a hold of 250
    // stays in milliseconds.
    struct Case { const char* id; const char* name; float min, max, def, centre; float sample; const char* text; };
    const Case cases[] = {
        { "thresh", "Threshold", -80.0f, 0.0f, -45.0f, -40.0f, -12.34f, "-12.3 dB" },
        { "range", "Range", 0.0f, 80.0f, 40.0f, 40.0f, 6.0f, "+6.0 dB" },
        { "attack", "Attack", 0.05f, 50.0f, 0.5f, 2.0f, 0.5f, "0.50 ms" },
        { "hold", "Hold", 0.0f, 500.0f, 30.0f, 50.0f, 250.0f, "250 ms" },
        { "release", "Release", 5.0f, 2000.0f, 150.0f, 150.0f, 1500.0f, "1.50 s" },
        { "hyst", "Hysteresis", 0.0f, 12.0f, 4.0f, 6.0f, 4.0f, "+4.0 dB" },
    };
    for (const auto& c : cases)
    {
        // Parameters are looked up by short ID, without the "gate_" prefix that the full ID list
        // above shows.
        auto& p = rig.parameter (c.id);
        const auto range = p.getNormalisableRange();
        EXPECT_EQ (p.getName (64), c.name) << c.id;
        EXPECT_FLOAT_EQ (range.start, c.min) << c.id;
        EXPECT_FLOAT_EQ (range.end, c.max) << c.id;
        // An interval of zero means the range is continuous, with no snapping to steps.
        EXPECT_FLOAT_EQ (range.interval, 0.0f) << c.id;
        EXPECT_NEAR (p.convertFrom0to1 (p.getDefaultValue()), c.def, 1e-4f) << c.id;
        // This checks the skew. Threshold has -40 in the middle of -80 to 0, so its travel is
        // linear, whereas attack reaches just 2 ms at half travel of a range that ends at 50 ms.
        EXPECT_NEAR (p.convertFrom0to1 (0.5f), c.centre, 1e-3f) << c.id << ": middle of the travel";
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.sample), 64), c.text) << c.id;
    }

    struct ChoiceCase { const char* id; const char* name; juce::StringArray choices; };
    const ChoiceCase choices[] = {
        { "mode", "Mode", { "Gate", "Expand" } },
        { "schpf", "SC HPF", { "Off", "80 Hz", "150 Hz", "300 Hz", "600 Hz", "1.2 kHz" } },
    };
    for (const auto& c : choices)
    {
        // The cast checks the parameter's type as well as giving access to its choices. The
        // assertion after it stops the test before a null pointer is used.
        auto* p = dynamic_cast<juce::AudioParameterChoice*> (&rig.parameter (c.id));
        ASSERT_NE (p, nullptr) << c.id;
        EXPECT_EQ (p->getName (64), c.name);
        EXPECT_EQ (p->choices, c.choices);
        EXPECT_EQ (p->getIndex(), 0);
    }
    auto* key = dynamic_cast<juce::AudioParameterBool*> (&rig.parameter ("extsc"));
    ASSERT_NE (key, nullptr);
    EXPECT_EQ (key->getName (64), "External SC");
    EXPECT_FALSE (key->get());

    EXPECT_EQ (gate.getLatencySamples(), 0);
    EXPECT_EQ (gate.getTailLengthSeconds(), 0.0);
}

TEST (GateExpander, SilenceClosesAtOnceWithTheReleaseAndAKeyReopensWithTheAttack)
{
    // The main input is a steady 0.5, so the output shows the gain; the sidechain is the detector.
    struct Case { float mode; double rate; };
    // Each mode runs at a different sample rate, so times that ignored the rate would miss the
    // expected sample counts in one of the cases.
    for (const auto c : { Case { 0.0f, 48000.0 }, Case { 1.0f, 96000.0 } })
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " at " << c.rate);
        GateRig g (c.rate, { { "mode", c.mode }, { "thresh", -45.0f }, { "range", 40.0f }, { "attack", 5.0f },
                             { "hold", 30.0f }, { "release", 100.0f }, { "extsc", 1.0f } });
        // A 100 ms release is 4800 samples at 48 kHz and 9600 at 96 kHz.
        const int tau = (int) std::lround (0.1 * c.rate);   // the release time in samples

        // A single sample is rendered so the flag can be read straight after it. Although a 30 ms
        // hold is set, a gate that has never been opened by a signal must not wait it out, and the
        // gain starts falling from 0 dB at once.
        auto first = g.gainsWithKey (0.0f, 1, 1);
        EXPECT_FALSE (g.gate.gateOpen.load()) << "closed on the first silent sample";
        EXPECT_LT (gainDbAt (first, 0, 0), 0.0f);

        // One release sample has already been rendered, so tau - 1 more complete the time constant
        // and index tau - 2 is the last of them. The expected gain there is -40 * 0.632, about
        // -25.3 dB.
        auto rest = g.gainsWithKey (0.0f, tau - 1);
        // After one time constant a one-pole is 1 - 1/e of its way to -40 dB.
        EXPECT_NEAR (gainDbAt (rest, 0, tau - 2), -40.0f * (1.0f - std::exp (-1.0f)), 0.05f);
        EXPECT_NEAR (gainDbAt (rest, 1, tau - 2), -40.0f * (1.0f - std::exp (-1.0f)), 0.05f);
        // Two seconds are 20 release time constants, so what remains of the 40 dB is far below the
        // tolerance.
        auto settled = g.gainsWithKey (0.0f, (int) (2.0 * c.rate));
        EXPECT_NEAR (gainDbAt (settled, 0, settled.getNumSamples() - 1), -40.0f, 0.01f);

        auto opening = g.gainsWithKey (0.5f, 1, 1);
        EXPECT_TRUE (g.gate.gateOpen.load()) << "open on the first sample above the threshold";
        // The attack is 240 samples at 48 kHz. Starting from a settled -40 dB, one time constant
        // leaves 1/e of the reduction, about -14.7 dB; the single opening sample above counts
        // towards it.
        const int attackTau = (int) std::lround (0.005 * c.rate);
        auto rising = g.gainsWithKey (0.5f, attackTau - 1);
        EXPECT_NEAR (gainDbAt (rising, 0, attackTau - 2), -40.0f * std::exp (-1.0f), 0.05f);
    }
}

TEST (GateExpander, LevelWithinTheHysteresisKeepsTheGateOpenAndTheHoldUnspent)
{
    // The key opens the gate with a burst, sits between threshold - hysteresis and threshold, then
    // falls silent: the gate stays at unity throughout, and closes the same time after the silence
    // begins whether the key sat there 40 ms or 3 s.
    const float between = std::pow (10.0f, -47.0f / 20.0f);
    int closing[2] {};
    for (int run = 0; run < 2; ++run)
    {
        GateRig g (48000.0, { { "thresh", -45.0f }, { "hyst", 4.0f }, { "hold", 30.0f }, { "attack", 0.05f },
                              { "release", 5.0f }, { "range", 40.0f }, { "extsc", 1.0f } });
        // At 48 kHz the burst lasts 10 ms, the wait 40 ms or 3 s, and the silence 200 ms. Both
        // waits are longer than the 30 ms hold, so a hold that ran down inside the hysteresis band
        // would close the gate during the wait.
        const int burst = 480, wait = run == 0 ? 1920 : 144000, quiet = 9600;
        juce::AudioBuffer<float> key (1, burst + wait + quiet);
        key.clear();
        juce::FloatVectorOperations::fill (key.getWritePointer (0), 0.5f, burst);
        // The key now sits at -47 dB, under the -45 dB opening threshold but over the -49 dB at
        // which the gate may begin to close.
        juce::FloatVectorOperations::fill (key.getWritePointer (0, burst), between, wait);
        auto out = constant (2, key.getNumSamples(), 0.5f);
        g.render (out, &key);

        // The comparison is exact because an open gate must pass 0.5 unchanged, not merely close
        // to it.
        for (int i = 0; i < burst + wait; ++i)
            ASSERT_EQ (out.getSample (1, i), 0.5f) << "run " << run << ": the gain moved at " << i;
        // If the gain never drops by 1 dB in the silence, -1 remains and fails the lower bound
        // below.
        closing[run] = -1;
        for (int i = 0; i < quiet && closing[run] < 0; ++i)
            if (gainDbAt (out, 0, burst + wait + i) < -1.0f)
                closing[run] = i;
    }
    // 30 ms of hold once the envelope has fallen 2 dB, then 5 ms of release to -1 dB.
    EXPECT_GE (closing[0], 1440);
    // The lower bound of 1440 samples is the 30 ms hold. The further 100 leave room for the
    // envelope's fall from -47 to -49 dB and for the release, which needs about 6 samples to reach
    // -1 dB on its way to -40 dB with a 240-sample time constant.
    EXPECT_LE (closing[0], 1440 + 100);
    EXPECT_NEAR (closing[1], closing[0], 1);
}

TEST (GateExpander, ExpanderSettlesOnItsKneeAndSlope)
{
    // A negative below means a level above the threshold. Past the knee the gain drops 1 dB for
    // each dB below, until range caps it: 20 dB below with a range of 10 gives 10. The points near
    // the threshold fit a quadratic knee 6 dB wide, (below + 3)² / 12, which gives 0.75 at the
    // threshold, 3 at 3 dB below and 0 at 3 dB above.
    struct Case { float below, range, reduction; };
    const Case cases[] = {
        { 3.0f, 40.0f, 3.0f }, { 6.0f, 40.0f, 6.0f }, { 0.0f, 40.0f, 0.75f }, { -3.0f, 40.0f, 0.0f },
        { -10.0f, 40.0f, 0.0f }, { 20.0f, 40.0f, 20.0f }, { 20.0f, 10.0f, 10.0f }, { 60.0f, 40.0f, 40.0f },
    };
    for (const auto& c : cases)
    {
        GateRig g (44100.0, { { "mode", 1.0f }, { "thresh", -30.0f }, { "hold", 0.0f }, { "attack", 1.0f },
                              { "release", 20.0f }, { "range", c.range } });
        const float level = std::pow (10.0f, (-30.0f - c.below) / 20.0f);
        auto buffer = constant (2, 44100, level);
        // Blocks of 37 do not divide 44100, so the run ends on a short block of 33 samples. One
        // second is 50 release time constants, enough for the gain to settle.
        g.render (buffer, nullptr, 37);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (-dbOf (buffer.getSample (ch, 44099) / level), c.reduction, 0.01f)
                << c.below << " dB below the threshold, range " << c.range;
        // The meter carries the reduction as a positive number of dB, the opposite sign to the
        // gain.
        EXPECT_NEAR (g.gate.meter.load(), c.reduction, 0.01f);
        // In expander mode the flag is expected to stay set while the reduction is under 1 dB, so
        // a level right at the threshold, reduced by 0.75 dB, still counts as open.
        EXPECT_EQ (g.gate.gateOpen.load(), c.reduction < 1.0f);
    }
}

TEST (GateExpander, RangeZeroIsTransparentInBothModes)
{
    for (float mode : { 0.0f, 1.0f })
    {
        GateRig g (48000.0, { { "mode", mode }, { "range", 0.0f }, { "thresh", -20.0f }, { "hold", 0.0f } });
        // Loud and near-silent stretches so the detector crosses the threshold both ways.
        auto in = test::noise (2, 48000, 7, 0.5f);
        // From sample 4800 on, every other stretch of 4800 samples is turned down by 80 dB, which
        // puts it far below the -20 dB threshold.
        for (int c = 0; c < 2; ++c)
            for (int start = 4800; start < 48000; start += 9600)
                juce::FloatVectorOperations::multiply (in.getWritePointer (c, start), 1.0e-4f, 4800);
        // Processing overwrites its buffer, so the untouched input is kept for the
        // sample-by-sample comparison.
        auto out = in;
        // The blocks are driven by hand instead of through render, so the open flag can be checked
        // after each one.
        for (int start = 0; start < out.getNumSamples(); start += 256)
        {
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start,
                                            std::min (256, out.getNumSamples() - start));
            g.gate.process (block, g.rig.context);
            // With a range of zero the expander never reduces anything, so the flag has to stay
            // set through the quiet stretches too.
            if (mode == 1.0f)
                ASSERT_TRUE (g.gate.gateOpen.load()) << "block at " << start;
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << "mode " << mode << " at " << i;
    }
}

TEST (GateExpander, DetectorListensToTheChosenSource)
{
    // A steady main input of -6 dB or -60 dB against a threshold of -30 dB.
    struct Case { const char* name; bool externalKey; int keyChannels; float key; float main; bool open; };
    // Where a key is passed, its level and the main level lie on opposite sides of the threshold,
    // so a detector listening to the wrong source gives the wrong answer. Zero key channels means
    // that no sidechain is put in the context.
    const Case cases[] = {
        { "mono key, silent, feeds both detector channels", true, 1, 0.0f, 0.5f, false },
        { "mono key, loud", true, 1, 0.5f, 0.001f, true },
        { "stereo key, silent", true, 2, 0.0f, 0.5f, false },
        { "no key in the context: main input", true, 0, 0.0f, 0.5f, true },
        { "no key in the context, quiet main input", true, 0, 0.0f, 0.001f, false },
        { "key present but not chosen", false, 1, 0.5f, 0.001f, false },
    };
    for (const auto& c : cases)
    {
        GateRig g (48000.0, { { "thresh", -30.0f }, { "extsc", c.externalKey ? 1.0f : 0.0f }, { "hold", 10.0f },
                              { "release", 10.0f } });
        auto main = constant (2, 24000, c.main);
        // At least one channel is made even for the rows without a key; that buffer is then simply
        // not passed on.
        const auto key = constant (std::max (1, c.keyChannels), 24000, c.key);
        g.render (main, c.keyChannels > 0 ? &key : nullptr);
        EXPECT_EQ (g.gate.gateOpen.load(), c.open) << c.name;
        // Half a second is far longer than the 10 ms hold and release, so a closed gate has
        // settled on the default range of 40 dB.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (dbOf (main.getSample (ch, 23999) / c.main), c.open ? 0.0f : -40.0f, 0.01f) << c.name;
    }
}

TEST (GateExpander, SidechainHighPassKeepsLowBleedFromOpeningTheGate)
{
    struct Case { int highPass; double frequency; bool open; };
    // The first number is an index into the SC HPF choices: 0 is Off, 1 is 80 Hz, 3 is 300 Hz and
    // 5 is 1.2 kHz. The key peaks 10 dB above the threshold, so the gate stays shut only if the
    // filter removes enough of it.
    const Case cases[] = { { 0, 50.0, true }, { 3, 50.0, false }, { 3, 1000.0, true }, { 5, 300.0, false },
                           { 1, 300.0, true } };
    for (const auto& c : cases)
    {
        GateRig g (48000.0, { { "thresh", -30.0f }, { "extsc", 1.0f }, { "schpf", (float) c.highPass } });
        auto main = constant (2, 48000, 0.5f);
        const auto key = test::sine (1, 48000, c.frequency, 48000.0, 0.1f);   // -20 dB
        g.render (main, &key);
        EXPECT_EQ (g.gate.gateOpen.load(), c.open) << "SC HPF " << c.highPass << ", key at " << c.frequency << " Hz";
    }
}

TEST (GateExpander, EmptyBlockPublishesNoReduction)
{
    GateRig g;
    auto quiet = constant (2, 4800, 1.0e-5f);
    g.render (quiet);
    // The meter must first show some reduction, otherwise the zero after the empty block would
    // prove nothing.
    EXPECT_GT (g.gate.meter.load(), 1.0f);
    // An empty block goes to process directly, since render would skip it. It has to reset both
    // published values rather than leave the last ones standing.
    juce::AudioBuffer<float> empty (2, 0);
    g.gate.process (empty, g.rig.context);
    EXPECT_EQ (g.gate.meter.load(), 0.0f);
    EXPECT_FALSE (g.gate.gateOpen.load());
}

TEST (GateExpander, NonFiniteInputOrKeyIsForgottenAfterItsBlock)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { const char* name; bool inKey; float bad; int highPass; };
    const Case cases[] = {
        { "infinity in the input", false, inf, 0 },
        { "NaN in the input, SC HPF on", false, nan, 2 },
        { "infinity in the input, SC HPF on", false, -inf, 4 },
        { "NaN in the key", true, nan, 0 },
        { "infinity in the key", true, inf, 0 },
        { "NaN in the key, SC HPF on", true, nan, 1 },
    };
    for (const auto& c : cases)
    {
        // The detector follows whichever signal carries the bad sample, so the value really
        // reaches the envelope and, where it is on, the high-pass filter. Both are recursive
        // states in which a NaN would otherwise persist.
        GateRig g (48000.0, { { "thresh", -30.0f }, { "extsc", c.inKey ? 1.0f : 0.0f }, { "schpf", (float) c.highPass },
                              { "hold", 10.0f }, { "release", 10.0f }, { "attack", 0.05f } });
        auto main = constant (2, 256, 0.5f);
        auto key = constant (1, 256, 0.5f);
        (c.inKey ? key : main).setSample (0, 100, c.bad);
        // The whole buffer is one block, so the bad sample at 100 is confined to it. The output of
        // this block is deliberately left unchecked.
        g.render (main, &key, 256);

        // The next blocks: a loud key passes at unity, then silence closes the gate.
        auto loud = g.gainsWithKey (0.5f, 256, 256);
        // A result of -1 means that no sample was NaN or infinite.
        EXPECT_EQ (test::firstNonFinite (loud), -1) << c.name;
        EXPECT_NEAR (gainDbAt (loud, 0, 255), 0.0f, 0.01f) << c.name;
        // How silence is made depends on the detector's source. With a key, the key goes silent
        // under a steady main input; otherwise the main input itself must drop, to -80 dB rather
        // than zero so that a gain can still be computed from the ratio.
        if (c.inKey)
        {
            auto quiet = g.gainsWithKey (0.0f, 9600, 256);
            EXPECT_FALSE (g.gate.gateOpen.load()) << c.name;
            EXPECT_NEAR (gainDbAt (quiet, 1, 9599), -40.0f, 0.01f) << c.name;
        }
        else
        {
            auto quiet = constant (2, 9600, 1.0e-4f);
            g.render (quiet, nullptr, 256);
            EXPECT_FALSE (g.gate.gateOpen.load()) << c.name;
            EXPECT_NEAR (dbOf (quiet.getSample (1, 9599) / 1.0e-4f), -40.0f, 0.01f) << c.name;
        }
    }
}

TEST (GateExpander, ScanProposesPerSource)
{
    struct Case
    {
        const char* name;
        int source;
        // Only the drum rows vary onsetRate. Their expected release fits 400 ms divided by the
        // rate, kept within 40 to 300: 3 hits/s gives 133, 1 hit/s gives 300 and 20 hits/s gives
        // 40. Without onsets it is 150.
        float floorDb, rmsDb, peakDb, onsetRate;
        Settings expected;   // short IDs in the order proposed
        const char* firstNote;
    };
    // Expected thresholds lie on half-dB steps: the guitar's floor of -60.4 plus 8 is -52.4, and
    // the row expects -52.5. In the first row the playing is only 8 dB above the noise, which
    // replaces the usual vocal proposal with a mild expander. A floor of -95 is treated as -90, as
    // the guitar note shows. Sources outside the known list must yield no proposals and no notes.
    const Case cases[] = {
        { "vocal, little spread: rule 1", sourceVocal, -60.0f, -52.0f, -20.0f, 0.0f,
          { { "mode", 1 }, { "range", 6 }, { "thresh", -57 } },
          "Little distance between the playing and the noise (8 dB) - only a 6 dB expander" },
        { "guitar on a clean recording: rule 2", sourceGuitar, -95.0f, -30.0f, -6.0f, 0.0f,
          { { "mode", 1 }, { "range", 10 }, { "thresh", -72 }, { "attack", 2 }, { "hold", 60 }, { "release", 250 } },
          "Clean recording (noise -90 dB) - a gentle expander just tidies the gaps" },
        { "vocal", sourceVocal, -60.0f, -20.0f, -3.0f, 0.0f,
          { { "mode", 1 }, { "range", 12 }, { "attack", 2 }, { "hold", 60 }, { "release", 200 }, { "thresh", -46 } },
          "Expander between phrases: -12 dB of room and headphone bleed, no chopped breaths" },
        { "drums at 4 hits/s, small spread and clean: still rule 4", sourceDrums, -95.0f, -80.0f, -10.0f, 4.0f,
          { { "mode", 0 }, { "range", 30 }, { "attack", 0.1f }, { "hold", 20 }, { "release", 100 }, { "hyst", 6 },
            { "thresh", -54 }, { "schpf", 1 } },
          "Gate for the hits: 0.1 ms attack, 100 ms release to follow the pattern" },
        { "drums at 1 hit/s", sourceDrums, -60.0f, -20.0f, -6.0f, 1.0f,
          { { "mode", 0 }, { "range", 30 }, { "attack", 0.1f }, { "hold", 20 }, { "release", 300 }, { "hyst", 6 },
            { "thresh", -35.5f }, { "schpf", 1 } },
          "Gate for the hits: 0.1 ms attack, 300 ms release to follow the pattern" },
        { "drums with no onsets", sourceDrums, -60.0f, -20.0f, -6.0f, 0.0f,
          { { "mode", 0 }, { "range", 30 }, { "attack", 0.1f }, { "hold", 20 }, { "release", 150 }, { "hyst", 6 },
            { "thresh", -35.5f }, { "schpf", 1 } },
          "Gate for the hits: 0.1 ms attack, 150 ms release to follow the pattern" },
        { "drums at 3 hits/s", sourceDrums, -60.0f, -20.0f, -6.0f, 3.0f,
          { { "mode", 0 }, { "range", 30 }, { "attack", 0.1f }, { "hold", 20 }, { "release", 133 }, { "hyst", 6 },
            { "thresh", -35.5f }, { "schpf", 1 } },
          "Gate for the hits: 0.1 ms attack, 133 ms release to follow the pattern" },
        { "drum roll", sourceDrums, -60.0f, -20.0f, -6.0f, 20.0f,
          { { "mode", 0 }, { "range", 30 }, { "attack", 0.1f }, { "hold", 20 }, { "release", 40 }, { "hyst", 6 },
            { "thresh", -35.5f }, { "schpf", 1 } },
          "Gate for the hits: 0.1 ms attack, 40 ms release to follow the pattern" },
        { "bass", sourceBass, -60.0f, -24.0f, -6.0f, 0.0f,
          { { "mode", 1 }, { "range", 15 }, { "attack", 1 }, { "hold", 40 }, { "release", 180 }, { "thresh", -49 } },
          "Expander under the notes - keeps the sustain, removes the buzz" },
        { "guitar", sourceGuitar, -60.4f, -20.0f, -6.0f, 0.0f,
          { { "mode", 0 }, { "range", 40 }, { "attack", 1 }, { "hold", 30 }, { "release", 120 }, { "hyst", 4 },
            { "thresh", -52.5f } },
          "Amp hiss at -60 dB - gate 8 dB above it, 4 dB hysteresis to avoid chatter" },
        { "full mix", sourceFullMix, -50.0f, -14.0f, -1.0f, 0.0f,
          { { "mode", 1 }, { "range", 6 }, { "thresh", -44 }, { "release", 300 } },
          "Full mix: only a 6 dB expander on the quietest moments" },
        { "synth", sourceSynth, -60.0f, -20.0f, -6.0f, 0.0f,
          { { "mode", 1 }, { "range", 15 }, { "thresh", -48 } }, "Expander 15 dB below the playing - cleans the tails" },
        { "keys", sourceKeys, -60.0f, -20.0f, -6.0f, 0.0f,
          { { "mode", 1 }, { "range", 15 }, { "thresh", -48 } }, "Expander 15 dB below the playing - cleans the tails" },
        { "audio", sourceAudio, -60.0f, -20.0f, -6.0f, 0.0f,
          { { "mode", 1 }, { "range", 15 }, { "thresh", -48 } }, "Expander 15 dB below the playing - cleans the tails" },
        { "source beyond the list", 8, -60.0f, -20.0f, -6.0f, 0.0f, {}, nullptr },
        { "negative source", -1, -60.0f, -20.0f, -6.0f, 0.0f, {}, nullptr },
    };

    // One gate serves all the rows without being prepared, so suggestions must not depend on audio
    // state or on an earlier scan.
    GateExpander gate ("gate", "Gate");
    for (const auto& c : cases)
    {
        ScanFeatures f;
        f.valid = true;
        f.source = c.source;
        f.floorDb = c.floorDb;
        f.rmsDb = c.rmsDb;
        f.peakDb = c.peakDb;
        f.onsetRate = c.onsetRate;
        ScanResult result;
        gate.suggestFromScan (f, result);

        // A wrong count stops the test here, because the loop below indexes both lists in step.
        // The order of the proposals is checked along with their IDs and values.
        ASSERT_EQ (result.proposals.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ (result.proposals[i].paramId, "gate_" + c.expected[i].first) << c.name << ", proposal " << i;
            EXPECT_FLOAT_EQ (result.proposals[i].value, c.expected[i].second) << c.name << ": " << c.expected[i].first;
        }
        if (c.firstNote == nullptr)
            EXPECT_TRUE (result.notes.isEmpty()) << c.name;
        else
            EXPECT_EQ (result.notes[0], c.firstNote) << c.name;
        // Joining the notes with "|" and dropping everything up to the first one leaves the notes
        // after the first. Drums must therefore have exactly one more, about the high-pass filter.
        if (c.source == sourceDrums)
            EXPECT_EQ (result.notes.joinIntoString ("|").fromFirstOccurrenceOf ("|", false, false),
                       "SC HPF 80 Hz - low bleed won't hold the gate open") << c.name;
    }

    // Guitar is a source that does produce proposals above, so the empty result here comes from
    // the valid flag alone.
    ScanFeatures invalid;
    invalid.valid = false;
    invalid.source = sourceGuitar;
    ScanResult result;
    gate.suggestFromScan (invalid, result);
    EXPECT_TRUE (result.proposals.empty());
    EXPECT_TRUE (result.notes.isEmpty());
}

//==============================================================================
// The module contract (tests/unit/ModuleTestKit.h).
ZT_CONTRACT_ROWS (gateContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "gate";
        c.make = maker<GateExpander> (juce::String ("gate"), juce::String ("Gate"));
        c.settings = { { "thresh", -30.0f }, { "schpf", 2.0f } };
        // The two sets pull in opposite directions: the highest threshold with the shortest times
        // and the full range, then the lowest threshold with the longest times, expander mode and
        // the external sidechain chosen.
        c.extremes = { { { "thresh", 0.0f }, { "range", 80.0f }, { "attack", 0.05f }, { "hold", 0.0f }, { "release", 5.0f },
                         { "hyst", 12.0f }, { "schpf", 5.0f } },
                       { { "thresh", -80.0f }, { "mode", 1.0f }, { "attack", 50.0f }, { "hold", 500.0f },
                         { "release", 2000.0f }, { "extsc", 1.0f } } };
        // Each entry pairs the settings before a jump with those after it. The first goes from no
        // possible reduction to a range of 80 dB, the second changes the mode; both also raise the
        // threshold to 0 dB.
        c.jumps = { { { { "range", 0.0f } }, { { "range", 80.0f }, { "thresh", 0.0f } } },
                    { { { "mode", 0.0f } }, { { "mode", 1.0f }, { "thresh", 0.0f } } } };
        rows.push_back (c);
    }
    {
        // This row varies the sample rate, channel count and block size together with the mode.
        // Fields it does not set keep the defaults of ContractCase.
        ContractCase c;
        c.name = "expander, 96 kHz, mono";
        c.make = maker<GateExpander> (juce::String ("gate"), juce::String ("Expander"));
        c.settings = { { "mode", 1.0f }, { "thresh", -20.0f }, { "hold", 0.0f } };
        c.sampleRate = 96000.0;
        c.channels = 1;
        c.blockSize = 100;
        rows.push_back (c);
    }
    return rows;
}
