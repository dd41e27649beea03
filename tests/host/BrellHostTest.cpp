// The mix-bus suite through VST3: its latency at three rates with every module off and as each
// program sets it, the suite's ineffective global mix against the glue's own mix, and the
// sidechain layouts a host may offer.
#include "tests/host/HostFixture.h"
#include <cmath>

using namespace zt;
using namespace zt::hosttest;

namespace
{
const std::vector<const char*> moduleSwitches { "eq_on", "bus_on", "tape_on", "punch_on", "img_on", "clip_on" };

// A fresh instance per render, so that no setting or envelope carries over from the last one.
juce::AudioBuffer<float> renderFresh (const juce::File& bundle, const juce::AudioBuffer<float>& input,
                                      std::vector<std::pair<juce::String, float>> parameters)
{
    auto plugin = load (bundle, 48000.0, 512);
    if (plugin == nullptr)
        return {};
    host::RenderOptions options;
    options.parameters = std::move (parameters);
    return host::render (*plugin, input, options);
}
} // namespace

// The latency is one figure in every program and at every rate's own value (the clipper's
// oversampler counts and runs while off). With all six modules off a 0.25 impulse comes out at
// exactly that latency; the programs that switch the width imager on may hold the peak back by
// the ~20 us of its band split, never ahead of it.
TEST (BrellHost, LatencyHoldsInEveryProgramAndIsExactWithEveryModuleOff)
{
    const auto bundle = bundleNamed ("BRELL Mix Bus");
    if (! bundle.exists())
        GTEST_SKIP() << "BRELL Mix Bus is not built";

    expectOneLatencyInEveryProgram (bundle, moduleSwitches, [] (double rate) { return (int) std::ceil (2.0e-5 * rate); });
}

// A suite blends through its modules' own mixes: the global mix at 0 and at 100 gives the same
// samples, while the glue compressor's mix at 0 takes its compression out.
TEST (BrellHost, GlobalMixIsIneffectiveWhileTheGlueMixBlends)
{
    const auto bundle = bundleNamed ("BRELL Mix Bus");
    if (! bundle.exists())
        GTEST_SKIP() << "BRELL Mix Bus is not built";

    const auto loud = seededNoise (48000, 5, 0.9f);
    const std::pair<juce::String, float> hardGlue { "bus_thresh", -30.0f };
    const auto full = renderFresh (bundle, loud, { hardGlue, { "mix", 100.0f } });
    const auto dry = renderFresh (bundle, loud, { hardGlue, { "mix", 0.0f } });
    const auto unglued = renderFresh (bundle, loud, { hardGlue, { "bus_mix", 0.0f } });
    ASSERT_EQ (full.getNumSamples(), loud.getNumSamples());
    EXPECT_EQ (largestDifference (full, dry), 0.0f);
    EXPECT_GT (largestDifference (full, unglued), 0.05f);
    EXPECT_GT (unglued.getRMSLevel (0, 24000, 24000), full.getRMSLevel (0, 24000, 24000) * 1.5f);
}

// The sidechain bus takes a mono or stereo key or none, never three channels; a mono key still
// pulls a quiet main input down.
TEST (BrellHost, SidechainLayouts)
{
    const auto bundle = bundleNamed ("BRELL Mix Bus");
    if (! bundle.exists())
        GTEST_SKIP() << "BRELL Mix Bus is not built";

    auto plugin = load (bundle);
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getBusCount (true), 2);
    const struct
    {
        juce::AudioChannelSet sidechain;
        bool accepted;
    } layouts[] = {
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::disabled(), true },
        { juce::AudioChannelSet::discreteChannels (3), false },
        { juce::AudioChannelSet::createLCR(), false },
    };
    for (const auto& row : layouts)
    {
        SCOPED_TRACE (row.sidechain.getDescription().toStdString());
        auto layout = plugin->getBusesLayout();
        layout.inputBuses.getReference (1) = row.sidechain;
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), row.accepted);
        EXPECT_EQ (plugin->setBusesLayout (layout), row.accepted);
        if (row.accepted)
            EXPECT_EQ (plugin->getChannelCountOfBus (true, 1), row.sidechain.size());
    }

    constexpr double rate = 48000.0;
    const int n = (int) rate * 2;
    juce::AudioBuffer<float> quiet (2, n), key (1, n);
    for (int i = 0; i < n; ++i)
    {
        const float v = 0.03f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate);
        quiet.setSample (0, i, v);
        quiet.setSample (1, i, v);
        key.setSample (0, i, 0.7f * (float) std::sin (juce::MathConstants<double>::twoPi * 150.0 * i / rate));
    }
    const auto rms = [&] (bool keyed)
    {
        auto fresh = load (bundle, rate, 512);
        auto layout = fresh->getBusesLayout();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::mono();
        EXPECT_TRUE (fresh->setBusesLayout (layout));
        host::RenderOptions options;
        options.sampleRate = rate;
        options.parameters = { { "bus_thresh", -30.0f }, { "bus_extsc", 1.0f } };
        juce::AudioBuffer<float> silence (1, n);
        silence.clear();
        options.sidechain = keyed ? &key : &silence;
        const auto out = host::render (*fresh, quiet, options);
        return juce::Decibels::gainToDecibels (out.getRMSLevel (0, n / 2, n / 2), -200.0f);
    };
    EXPECT_LT (rms (true), rms (false) - 6.0f);
}
