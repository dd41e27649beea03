/*
 * Builds a product's description, module chain and factory presets from one shared, mutable
 * config. The config is read when each of these is built, so a test must change it beforehand; a
 * chain already built keeps its modules. The scan finisher ignores the config and just adds a
 * note.
 */
#include "tests/testproduct/TestProduct.h"

namespace zt
{
test::Config& test::config()
{
    // Built on first use and shared by all callers, so a changed field stays changed until
    // something sets it back.
    static Config c;
    return c;
}

ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "ZTTEST";
    info.subtitle = "Framework Test";
    info.modelCode = "ZT-00";
    info.badge = "TEST";
    info.layoutKind = test::config().layoutKind;
    info.scanSeconds = 2.0f;
    info.scanPrompt = "Play anything. The test product listens briefly.";
    info.tagline = "Exercises the framework.";
    info.preferredSource = test::config().preferredSource;
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    if (test::config().withGain)
        chain.add<test::GainModule>();
    for (int i = 1; i <= test::config().passThroughModules; ++i)
        chain.add<test::PassThroughModule> ("pass" + juce::String (i), "Pass " + juce::String (i));
    if (test::config().withProbe)
        chain.add<test::ProbeModule>();
    if (test::config().withDelays)
    {
        chain.add<test::DelayModule> ("dly", "Delay", test::config().delaySamples);
        chain.add<test::DelayModule> ("hard", "Hard Delay", test::config().hardDelaySamples)->switchesHard = true;
        chain.add<test::GainModule> ("trim", "Trim")->defaultOn = false;
    }
    if (test::config().moreModules)
        test::config().moreModules (chain);
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    // The empty list wins over custom presets, which in turn replace the whole built-in list.
    if (test::config().emptyPresets)
        return {};
    if (! test::config().presets.empty())
        return test::config().presets;
    std::vector<FactoryPreset> presets;
    if (test::config().defaultFirst)
        presets.push_back ({ "Default", { { "gain_gain", -2.0f } } });
    presets.push_back ({ "Quiet", { { "gain_gain", -12.0f }, { "out_gain", -3.0f } } });
    // Mode 1 picks the 0.5 gain scale; the second id matches no parameter of the test modules.
    presets.push_back ({ "Half", { { "gain_mode", 1.0f }, { "no_such_param", 5.0f } } });
    presets.push_back ({ "Inverted", { { "gain_invert", 1.0f }, { "mix", 50.0f } } });
    // Trim starts off, so its 6 dB needs the switch too.
    presets.push_back ({ "Trimmed", { { "trim_on", 1.0f }, { "trim_gain", 6.0f } } });
    return presets;
}

void finishScan (const ScanFeatures&, ScanResult& result)
{
    result.addNote ("Test product finisher ran.");
}
} // namespace zt
