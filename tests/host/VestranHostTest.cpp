// The mastering suite through VST3: its parameter groups as a host lists them, one latency in
// every program at three rates (exact with every module off), and the suite's ineffective global mix.
#include "tests/host/HostFixture.h"
#include <cmath>

using namespace zt;
using namespace zt::hosttest;

namespace
{
const char* const pluginName = "VESTRAN Master";
const std::vector<const char*> moduleSwitches { "eq_on", "res_on", "mb_on", "tape_on", "img_on", "max_on" };
} // namespace

// Stereo "Input" and "Output" only; the globals, then one group per module in chain order, each
// opened by its enable, the resonance stage and the tape off; the multiband in its own order.
TEST (VestranHost, BusesAndParameterGroupsAsAHostListsThem)
{
    const auto bundle = bundleNamed (pluginName);
    if (! bundle.exists())
        GTEST_SKIP() << pluginName << " is not built";
    auto plugin = load (bundle);
    ASSERT_NE (plugin, nullptr);
    expectStereoInputAndOutputOnly (*plugin);

    const struct
    {
        const char* group;
        const char* enable;
        const char* enableName;
        const char* enableDefault;
    } groups[] = { { "Global", nullptr, nullptr, nullptr },
                   { "EQ", "eq_on", "EQ On", "On" },
                   { "Resonance", "res_on", "Resonance On", "Off" },
                   { "Multiband", "mb_on", "Multiband On", "On" },
                   { "Color", "tape_on", "Color On", "Off" },
                   { "Width", "img_on", "Width On", "On" },
                   { "Maximizer", "max_on", "Maximizer On", "On" } };
    const auto subgroups = plugin->getParameterTree().getSubgroups (false);
    ASSERT_EQ (subgroups.size(), (int) std::size (groups));
    for (int g = 0; g < subgroups.size(); ++g)
    {
        const auto& row = groups[g];
        SCOPED_TRACE (row.group);
        EXPECT_EQ (subgroups[g]->getName(), row.group);
        const auto parameters = subgroups[g]->getParameters (false);
        ASSERT_FALSE (parameters.isEmpty());
        if (row.enable == nullptr)
            continue;
        auto* enable = parameters[0];
        EXPECT_EQ (host::parameterId (*enable), host::vst3ParamId (row.enable));
        EXPECT_EQ (enable->getName (64), row.enableName);
        EXPECT_EQ (enable->getText (enable->getDefaultValue(), 64), row.enableDefault);
    }

    const juce::StringArray multiband { "mb_on",         "mb_x1",         "mb_x2",         "mb_lo_thresh", "mb_lo_ratio",
                                        "mb_lo_attack",  "mb_lo_release", "mb_lo_gain",    "mb_mid_thresh", "mb_mid_ratio",
                                        "mb_mid_attack", "mb_mid_release", "mb_mid_gain",  "mb_hi_thresh",  "mb_hi_ratio",
                                        "mb_hi_attack",  "mb_hi_release", "mb_hi_gain" };
    const auto mb = subgroups[3]->getParameters (false);
    ASSERT_EQ (mb.size(), multiband.size());
    for (int i = 0; i < mb.size(); ++i)
        EXPECT_EQ (host::parameterId (*mb[i]), host::vst3ParamId (multiband[i])) << multiband[i];

    auto* depth = host::findParameter (*plugin, "res_depth");
    ASSERT_NE (depth, nullptr);
    EXPECT_EQ (depth->getText (depth->getDefaultValue(), 64), "20 %");
}

// One latency in every program at each rate (the resonance stage and the tape count, and run,
// while off). With all six modules off a 0.25 impulse comes out at exactly that latency; as the
// programs set the chain, the imager's band split may hold the peak back by one sample, never
// bring it ahead. Noise through every program stays finite.
TEST (VestranHost, OneLatencyInEveryProgramExactWithEveryModuleOff)
{
    const auto bundle = bundleNamed (pluginName);
    if (! bundle.exists())
        GTEST_SKIP() << pluginName << " is not built";

    expectOneLatencyInEveryProgram (bundle, moduleSwitches, [] (double) { return 1; });
}

// A suite blends through its modules alone: the global mix at 0 and at 100 gives identical
// samples, in the default chain and with the tape and resonance stages on.
TEST (VestranHost, GlobalMixHasNoEffect)
{
    const auto bundle = bundleNamed (pluginName);
    if (! bundle.exists())
        GTEST_SKIP() << pluginName << " is not built";

    const auto loud = seededNoise (48000, 5, 0.9f);
    for (const float tapeAndResonance : { 0.0f, 1.0f })
    {
        auto renderAtMix = [&] (float mix)
        {
            auto plugin = load (bundle, 48000.0, 512);
            host::RenderOptions options;
            options.parameters = { { "tape_on", tapeAndResonance }, { "res_on", tapeAndResonance }, { "mix", mix } };
            return plugin != nullptr ? host::render (*plugin, loud, options) : juce::AudioBuffer<float>();
        };
        const auto full = renderAtMix (100.0f);
        const auto dry = renderAtMix (0.0f);
        ASSERT_EQ (full.getNumSamples(), loud.getNumSamples());
        EXPECT_EQ (largestDifference (full, dry), 0.0f) << "tape and resonance " << tapeAndResonance;
        EXPECT_GT (largestDifference (full, loud), 0.05f);
    }
}
