/*
 * Checks value formatting, parameter declaration and binding, the module chain, gain smoothing,
 * delay and FIFO storage, shaping curves and bus layouts against hand-worked numbers. Pure
 * functions are driven by tables of cases, while stateful types are stepped through short
 * sequences where the order of calls matters. The chain test follows the whole parameter path:
 * declare into a layout, build a processor state from it, then bind the handles to that state.
 * Each test builds its own objects, so none depends on another having run.
 */
#include "core/Module.h"
#include "core/FrequencyText.h"
#include "core/Product.h"
#include "core/Shapers.h"
#include "core/SignalContainers.h"
#include "tests/testproduct/TestProduct.h"
#include "tests/testproduct/TestSupport.h"
#include <gtest/gtest.h>

namespace zt
{
// Defined in the test program, so code linked here that asks for the product's options gets those
// of the test configuration.
ProductOptions getProductOptions() { return test::config().options; }
}

using namespace zt;

TEST (FormatParameterValue, TableOfUnits)
{
    struct Case { float value; const char* label; int decimals; const char* text; };
    // The unit picks the precision, and the decimals argument shows only in the last kinds of row:
    // dB keeps one decimal even when asked for 0, while Hz and ms aim at three significant digits
    // and change unit at a thousand (1500 Hz gives "1.50 kHz"). The plus sign depends on the
    // rounded value, so 0.00004 dB has none.
    const Case cases[] = {
        { 0.00004f, "dB", 1, "0.0 dB" },   { 1.5f, "dB", 1, "+1.5 dB" },     { -3.0f, "dB", 1, "-3.0 dB" },
        { -0.04f, "dB", 1, "0.0 dB" },     { 2.0f, "dB", 0, "+2.0 dB" },     { 12500.0f, "Hz", 1, "12.5 kHz" },
        { 1500.0f, "Hz", 1, "1.50 kHz" },  { 250.0f, "Hz", 1, "250 Hz" },    { 55.26f, "Hz", 0, "55.3 Hz" },
        { 1500.0f, "ms", 1, "1.50 s" },    { 5.0f, "ms", 1, "5.00 ms" },     { 50.0f, "ms", 1, "50.0 ms" },
        { 250.0f, "ms", 1, "250 ms" },     { 4.0f, ":1", 1, "4.0:1" },       { 20.0f, ":1", 1, "20:1" },
        { 50.0f, "%", 1, "50 %" },         { 50.5f, "%", 1, "51 %" },        { -2.5f, "%", 1, "-3 %" },
        { 0.333f, "", 2, "0.33" },         { 3.6f, "st", 0, "4 st" },        { 250.5f, "Hz", 1, "251 Hz" },
        { 1.26f, "x", 1, "1.3 x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatParameterValue (c.value, c.label, c.decimals), juce::String (c.text))
            << c.value << " " << c.label << " " << c.decimals;
}

// The readouts' text: fixed decimals, halves away from zero, never a negative zero.
TEST (FormatFixed, ReadoutsNeverShowANegativeZero)
{
    struct Case { double value; int decimals; bool plusSign; const char* text; };
    // Rounding comes before the sign is chosen: 0.04 at one decimal becomes 0.0 and loses its
    // plus. 63.25 and 2.5 are exact in binary, so they are true ties, and rounding halves to even
    // would give 63.2 and 2 instead.
    const Case cases[] = {
        { -0.04, 1, false, "0.0" },  { -0.0, 1, false, "0.0" },   { -0.05, 1, false, "-0.1" }, { 0.04, 1, true, "0.0" },
        { -0.04, 1, true, "0.0" },   { 0.05, 1, true, "+0.1" },   { -3.27, 1, true, "-3.3" },  { 63.25, 1, false, "63.3" },
        { -0.004, 2, false, "0.00" }, { -0.4, 0, false, "0" },    { 2.5, 0, true, "+3" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatFixed (c.value, c.decimals, c.plusSign), juce::String (c.text))
            << c.value << " " << c.decimals << (c.plusSign ? " signed" : "");
}

TEST (ParamDeclarer, FullIdsAndSkew)
{
    ParamDeclarer d;
    EXPECT_EQ (d.fullId ("gain"), "gain");
    // An empty prefix leaves the short ID bare; any other is joined to it with an underscore.
    d.prefix = "eq";
    EXPECT_EQ (d.fullId ("gain"), "eq_gain");

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    d.layout = &layout;
    FloatParam a, b;
    // Both calls pass -1 as the skew centre. It lies inside -24 to 24, so it skews this parameter,
    // but outside 0 to 100, so the next one stays linear.
    d.flt (a, "centred", "Centred", -24.0f, 24.0f, 0.0f, "dB", -1.0f, 1, 0.0f);
    d.flt (b, "linear", "Linear", 0.0f, 100.0f, 100.0f, "%", -1.0f, 1, 0.0f);
    ASSERT_EQ (d.parameters.size(), 2u);
    EXPECT_EQ (d.ids, juce::StringArray ({ "eq_centred", "eq_linear" }));

    auto* centred = d.parameters[0].get();
    // The skew is log(0.5) / log(proportion of the centre in the range): -1 sits at 23/48 of the
    // travel, which gives 0.94215.
    EXPECT_NEAR (centred->getNormalisableRange().skew, 0.94215f, 1.0e-4f);
    EXPECT_NEAR (centred->convertTo0to1 (-1.0f), 0.5f, 1.0e-6f);
    EXPECT_FLOAT_EQ (d.parameters[1]->getNormalisableRange().skew, 1.0f);
    EXPECT_EQ (centred->getText (centred->convertTo0to1 (1.5f), 0), "+1.5 dB");
    EXPECT_EQ (centred->getLabel(), "dB");
    EXPECT_EQ (a.value, nullptr); // declare mode leaves handles alone
}

namespace
{
// The smallest module possible: an empty ID and no parameters of its own, so whatever gets
// declared for it comes from the chain.
struct Bare : Module
{
    Bare() : Module ("", "Bare") {}
    void addParameters (ParamDeclarer&) override {}
    void prepare (double, int, int) override {}
    void reset() override {}
    void process (juce::AudioBuffer<float>&, const ProcessContext&) override {}
};

} // namespace

TEST (ModuleChain, DeclaresEnableFirstThenBindsEveryHandle)
{
    ModuleChain chain;
    auto* gain = chain.add<test::GainModule>();
    auto* bare = chain.add (std::make_unique<Bare>());
    // Must precede the declare pass, since that pass creates the switch with its default.
    bare->defaultOn = false;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The first of two passes over the same modules. It needs only the layout; the bind pass below
    // needs only the state, which cannot exist until the layout has been handed to the processor.
    chain.addParameters (ParamDeclarer::declareMode, &layout, nullptr);
    EXPECT_EQ (gain->paramIds, juce::StringArray ({ "gain_on", "gain_gain", "gain_mode", "gain_invert" }));
    EXPECT_EQ (bare->paramIds, juce::StringArray ({ "on" })); // no prefix: the declarer forms bare IDs; a module with no parameters still gets its switch

    test::ParameterHost processor (std::move (layout));
    auto& state = processor.state;
    chain.addParameters (ParamDeclarer::bindMode, nullptr, &state);

    ASSERT_NE (gain->gainDb.value, nullptr);
    ASSERT_NE (gain->mode.parameter, nullptr);
    EXPECT_TRUE (gain->isOn());
    EXPECT_FALSE (bare->isOn());
    EXPECT_EQ (gain->on.parameter->getName (64), "Gain On");
    // Unlike the declarer, the module's own lookup keeps the underscore when the ID is empty, so
    // the two spell a prefixless parameter differently.
    EXPECT_EQ (bare->paramId ("gain"), "_gain");

    // Groups: one per module, named after it, holding its switch.
    const auto groups = processor.getParameterTree().getSubgroups (false);
    ASSERT_EQ (groups.size(), 2);
    EXPECT_EQ (groups[0]->getID(), "gain");
    EXPECT_EQ (groups[0]->getName(), "Gain");
    EXPECT_EQ (groups[1]->getParameters (false).size(), 1);

    // A handle of an ID that does not exist stays unbound.
    ParamDeclarer binder;
    // No prefix is set, so the binder looks up "nope" exactly as written.
    binder.mode = ParamDeclarer::bindMode;
    binder.state = &state;
    FloatParam missing;
    binder.flt (missing, "nope", "Nope", 0, 1, 0);
    EXPECT_FALSE (missing.isBound());
    EXPECT_EQ (missing.parameter, nullptr);
}

TEST (ModuleChain, LatencyIgnoresHardSwitchedModulesThatAreOff)
{
    ModuleChain chain;
    auto* soft = chain.add<test::DelayModule> ("a", "A", 64);
    auto* hard = chain.add<test::DelayModule> ("b", "B", 32);
    hard->switchesHard = true;
    std::atomic<float> softOn { 0.0f }, hardOn { 0.0f };
    // Local atomics stand in for the parameter values, so the switches can be flipped without a
    // processor or a bind pass.
    soft->on.value = &softOn;
    hard->on.value = &hardOn;

    EXPECT_EQ (chain.getLatencySamples(), 64); // a crossfaded module counts while off
    hardOn = 1.0f;
    // 64 from the soft module, still off, plus 32 from the hard one, now on.
    EXPECT_EQ (chain.getLatencySamples(), 96);
    hard->on.value = nullptr;                  // unbound counts as off
    EXPECT_EQ (chain.getLatencySamples(), 64);
}

TEST (SmoothedGain, FirstTargetAtOnceThenExactRamp)
{
    SmoothedGain g;
    g.setRampSamples (4);
    // The first target is taken without a ramp, so playback does not fade in from an arbitrary
    // starting gain.
    g.setTarget (0.5f);
    EXPECT_FLOAT_EQ (g.current, 0.5f);
    EXPECT_FALSE (g.isRamping());

    g.setTarget (1.0f);
    // Four steps from 0.5 to 1.0 are 0.125 each; the fifth value shows that the gain then holds.
    const float expected[] = { 0.625f, 0.75f, 0.875f, 1.0f, 1.0f };
    for (float e : expected)
        EXPECT_FLOAT_EQ (g.next(), e);

    g.setTarget (0.1f);
    g.next();
    const auto mid = g.current;
    g.setTarget (0.1f); // the same target mid-ramp changes nothing
    // One of four steps is used, leaving 3. Restarting on a repeated target would put this back to
    // 4, so a caller setting the target every block would keep stretching the ramp.
    EXPECT_EQ (g.remaining, 3);
    EXPECT_FLOAT_EQ (g.current, mid);
    for (int i = 0; i < 3; ++i)
        g.next();
    // Compared exactly, not within float tolerance: rounding gathered over the steps of -0.225
    // must not survive the last one.
    EXPECT_EQ (g.current, 0.1f); // lands exactly
}

TEST (StereoDelayLine, SizesAndDelays)
{
    // Each size is the smallest power of two that holds the delay plus four: 124 needs 128 and
    // fits, 125 needs 129 and goes to 256.
    const std::pair<int, int> sizes[] = { { 0, 4 }, { 100, 128 }, { 124, 128 }, { 125, 256 }, { 32768, 65536 } };
    for (auto [maxDelay, size] : sizes)
    {
        StereoDelayLine line;
        line.prepare (maxDelay);
        EXPECT_EQ (line.size, size) << maxDelay;
        EXPECT_EQ ((int) line.data.size(), 2 * size);
    }

    StereoDelayLine line;
    line.prepare (10);
    // A delay of 10 gives 16 slots, so 40 samples go round the ring more than twice.
    for (int i = 0; i < 40; ++i)
    {
        const float out0 = line.pushAndRead (0, (float) i, 10);
        const float out1 = line.pushAndRead (1, (float) -i, 0);
        // Both channels share one write index, so it moves once per frame, after both have been
        // pushed. The push comes before the read, which is why a delay of 0 returns the sample
        // just given.
        line.advance();
        EXPECT_EQ (out0, i >= 10 ? (float) (i - 10) : 0.0f);
        EXPECT_EQ (out1, (float) -i);
    }

    // The write index wraps without disturbing positions.
    line.writeIndex = 0xfffffffeu;
    for (int i = 0; i < 20; ++i)
    {
        const float out = line.pushAndRead (0, (float) i, 3);
        line.advance();
        // The first three reads still return samples left by the loop above, so they are not
        // checked.
        if (i >= 3)
            EXPECT_EQ (out, (float) (i - 3));
    }
}

TEST (SpscFifo, KeepsOneSlotFreeAndDropsOverflow)
{
    SpscFifo fifo;
    fifo.prepare (32768);
    std::vector<float> in (40000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float) i;
    // A ring of 32768 holds one less, as a full ring would otherwise look the same as an empty
    // one. A push that does not fit is cut short and returns the count taken.
    EXPECT_EQ (fifo.push (in.data(), (int) in.size()), 32767);
    EXPECT_EQ (fifo.getNumReady(), 32767);
    EXPECT_EQ (fifo.push (in.data(), 1), 0);

    std::vector<float> out (32768);
    EXPECT_EQ (fifo.pop (out.data(), 100), 100);
    EXPECT_EQ (out[99], 99.0f);
    // Wrapping write: 100 freed slots take 100 more samples across the end of the ring.
    EXPECT_EQ (fifo.push (in.data() + 32767, 150), 100);
    EXPECT_EQ (fifo.pop (out.data(), 32768), 32767);
    EXPECT_EQ (out[0], 100.0f);
    // 32667 old samples come out first, then the 100 new ones, the last of which was in[32866].
    EXPECT_EQ (out[32766], (float) (32767 + 99));
    EXPECT_EQ (fifo.getNumReady(), 0);
}

TEST (Shapers, ValuesAndLimits)
{
    EXPECT_FLOAT_EQ (fastTanh (3.0f), 1.0f);
    // Between 3 and its cutoff the curve exceeds 1: 4 * 43 / 171 = 1.00585. Callers cannot count
    // on a result within ±1; the hard limit applies at 5, but not yet at 4.97.
    EXPECT_NEAR (fastTanh (4.0f), 1.00585f, 1.0e-5f);
    EXPECT_FLOAT_EQ (fastTanh (5.0f), 1.0f);
    EXPECT_FLOAT_EQ (fastTanh (-5.0f), -1.0f);
    EXPECT_NEAR (fastTanh (4.97f), 1.0307f, 1.0e-4f);

    struct Case { float x, knee, y; };
    // Input below 1 - knee passes unchanged. Above it the excess is scaled by the knee and bent:
    // for 1.0 with knee 0.5, the curve at 1 is 28/36, giving 0.8889. A knee of 0 is a hard clip,
    // and a knee of 2 acts like 1, so the whole range is curved.
    const Case clips[] = { { 0.5f, 0.2f, 0.5f }, { 1.0f, 0.5f, 0.5f + 0.5f * 28.0f / 36.0f }, { 2.0f, 0.0f, 1.0f },
                           { -2.0f, 0.3f, -1.0f }, { 0.9f, 2.0f, 0.7299f }, { -0.9f, 2.0f, -0.7299f } };
    for (auto c : clips)
        EXPECT_NEAR (softClip (c.x, c.knee), c.y, 1.0e-4f) << c.x << " " << c.knee;

    EXPECT_EQ (rationalTanh (3.0), 1.0);
    EXPECT_EQ (rationalTanh (-3.5f), -1.0f);
    EXPECT_DOUBLE_EQ (rationalTanhIntegral (-1.7), rationalTanhIntegral (1.7));
    // The closed form x²/18 + (4/3) ln(1 + x²/3) at x = 3, where the curve reaches its limit. The
    // next line checks that the integral has no jump there.
    EXPECT_NEAR ((4.0 / 3.0) * std::log1p (3.0) + 0.5, 2.348392481493187, 1.0e-12);
    EXPECT_NEAR (rationalTanhIntegral (3.0), rationalTanhIntegral (2.9999999), 1.0e-6);

    // The antiderivative really is one: its slope matches the curve.
    for (double x : { -2.5, -0.7, 0.0, 0.4, 1.9, 3.5 })
    {
        // Central differences, with points on both sides of zero and one at 3.5, past the limit,
        // where the integral must go on with slope 1.
        const double h = 1.0e-5;
        EXPECT_NEAR ((rationalTanhIntegral (x + h) - rationalTanhIntegral (x - h)) / (2 * h), rationalTanh (x), 1.0e-6) << x;
        // Looser than its neighbours because this shaper works in float.
        EXPECT_NEAR ((biasedShaperIntegral (x + h) - biasedShaperIntegral (x - h)) / (2 * h), biasedShaper ((float) x), 1.0e-5) << x;
        const double odd = (oddShaperIntegral (x + h, 0.3) - oddShaperIntegral (x - h, 0.3)) / (2 * h);
        EXPECT_NEAR (odd, 0.3 * (rationalTanh (x) - x / (1 + x * x)), 1.0e-6) << x;
    }

    EXPECT_NEAR (shaperTables().tanhAtBias, 0.2454648526, 1.0e-9);
    EXPECT_NEAR (shaperTables().slopeScale, 1.05673, 1.0e-5);
    EXPECT_EQ (biasedShaper (0.0f), 0.0f);
    EXPECT_NEAR (biasedShaper (1.0f), 0.6594f, 1.0e-4f);
    EXPECT_NEAR (biasedShaper (-1.0f), -0.9407f, 1.0e-4f);
    // The limits are lopsided because the value at the bias is subtracted before scaling: (1 -
    // 0.24546) * 1.05673 = 0.797 above, (-1 - 0.24546) * 1.05673 = -1.316 below. The subtraction
    // is also what keeps 0 at 0.
    EXPECT_NEAR (biasedShaper (100.0f), 0.797f, 1.0e-3f);
    EXPECT_NEAR (biasedShaper (-100.0f), -1.316f, 1.0e-3f);
    EXPECT_DOUBLE_EQ (biasedShaperIntegral (0.0), 0.0);
}

TEST (BusLayouts, AcceptanceTable)
{
    using Set = juce::AudioChannelSet;
    // An empty sidechain means no second input bus at all, while Set::disabled() means the bus is
    // there with no channels.
    struct Case { Set in, out; std::optional<Set> sidechain; bool withSidechainOption; bool accepted; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), {}, false, true },
        { Set::stereo(), Set::stereo(), {}, false, true },
        { Set::mono(), Set::stereo(), {}, false, false },
        { Set::create5point1(), Set::create5point1(), {}, false, false },
        { Set::disabled(), Set::stereo(), {}, false, false },
        { Set::stereo(), Set::stereo(), Set::disabled(), true, true },
        { Set::stereo(), Set::stereo(), Set::mono(), true, true },
        { Set::stereo(), Set::stereo(), Set::stereo(), true, true },
        { Set::stereo(), Set::stereo(), Set::createLCR(), true, false },
        { Set::stereo(), Set::stereo(), Set::createLCR(), false, true }, // not examined without the option
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // The main input goes in first, since the sidechain is recognised by its position as the
        // second input bus.
        layout.inputBuses.add (c.in);
        if (c.sidechain)
            layout.inputBuses.add (*c.sidechain);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (isBusesLayoutAccepted (layout, { c.withSidechainOption, false }), c.accepted)
            << c.in.getDescription() << " / " << c.out.getDescription();
    }

    const auto plain = makeBusesProperties ({ false, false });
    EXPECT_EQ (plain.inputLayouts.size(), 1);
    const auto withSidechain = makeBusesProperties ({ true, false });
    ASSERT_EQ (withSidechain.inputLayouts.size(), 2);
    EXPECT_EQ (withSidechain.inputLayouts[1].busName, "Sidechain");
    // The sidechain starts inactive, yet has a stereo layout ready for when it is switched on.
    EXPECT_FALSE (withSidechain.inputLayouts[1].isActivatedByDefault);
    EXPECT_EQ (withSidechain.inputLayouts[1].defaultLayout, juce::AudioChannelSet::stereo());
}
