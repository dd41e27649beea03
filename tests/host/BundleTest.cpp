/*
 * Checks built plug-in bundles from the host's side: exported symbols, factory data, bus layouts,
 * MIDI input, rendering, and two bundles living in one process. Bundle paths come from the
 * fixture, and each test loads its own instances, so no plug-in instance passes from one test to
 * the next. A failed load is already recorded inside load; the ASSERT_NE after it ends the test
 * before the null pointer is used.
 */
#include "tests/host/HostFixture.h"

using namespace zt;
using namespace zt::hosttest;

TEST (Bundle, ExportsOnlyTheVst3EntryPoints)
{
    for (auto& bundle : allBundles())
    {
        auto symbols = host::exportedSymbols (bundle);
        // StringArray equality depends on order, so the names are sorted, case-sensitively, to
        // match the alphabetical list below whatever order the binary holds them in.
        symbols.sort (false);
        EXPECT_EQ (symbols, juce::StringArray ({ "GetPluginFactory", "ModuleEntry", "ModuleExit" }))
            << bundle.getFileName() << ": " << symbols.joinIntoString (" ");
    }
}

TEST (Bundle, FactoryAndClassIdentity)
{
    host::FactoryInfo info;
    juce::String error;
    ASSERT_TRUE (host::readFactoryInfo (testBundle(), info, error)) << error;
    EXPECT_EQ (info.vendor, "ZILTRANE");
    EXPECT_EQ (info.flags, 16);
    // Must stop the test on failure, since entries 0 and 1 are indexed next.
    ASSERT_EQ (info.classes.size(), 2u);

    const auto& component = info.classes[0];
    const auto& controller = info.classes[1];
    EXPECT_EQ (component.name, "ZTTEST Framework");
    EXPECT_EQ (component.category, "Audio Module Class");
    EXPECT_EQ (component.subCategories, "Fx");
    EXPECT_EQ (component.vendor, "ZILTRANE");
    EXPECT_EQ (component.version, "1.0.0");
    EXPECT_EQ (component.flags, 0u);
    EXPECT_EQ (controller.category, "Component Controller Class");
    // The class IDs carry the manufacturer code "Zqtn" and the product code "Ztst".
    EXPECT_EQ (component.classIdHex, "ABCDEF019182FAEB5A71746E5A747374");
    // Both IDs end in 5A71746E ("Zqtn") and 5A747374 ("Ztst"); only the first eight bytes tell the
    // controller from the component.
    EXPECT_EQ (controller.classIdHex, "ABCDEF011234ABCD5A71746E5A747374");
}

TEST (Bundle, BusLayoutsAcceptedAndRefused)
{
    auto plugin = load (testBundle());
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getBusCount (true), 2);
    EXPECT_EQ (plugin->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (plugin->getBus (true, 1)->isEnabled());
    EXPECT_FALSE (plugin->acceptsMidi());

    using Set = juce::AudioChannelSet;
    struct Case { Set in, out, sidechain; bool accepted; };
    // Main input and output must match and be mono or stereo; the sidechain may be off, mono or
    // stereo, but not three channels (LCR).
    const Case cases[] = {
        { Set::mono(), Set::mono(), Set::disabled(), true },
        { Set::stereo(), Set::stereo(), Set::disabled(), true },
        { Set::stereo(), Set::stereo(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), Set::disabled(), false },
        { Set::stereo(), Set::stereo(), Set::createLCR(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        // Added even when disabled: JUCE refuses a layout whose bus count differs from the
        // plug-in's, and index 1 is the sidechain.
        layout.inputBuses.add (c.sidechain);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription() << " sc " << c.sidechain.getDescription();
    }
}

TEST (Bundle, MidiInputOnlyWithTheOption)
{
    auto plugin = load (midiTestBundle());
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_EQ (plugin->getBusCount (true), 1); // no sidechain option on this one

    // MIDI notes only: no parameters emulating controllers are published next to ours.
    auto plain = load (testBundle());
    ASSERT_NE (plain, nullptr);
    // Holds only while both test products declare equally many parameters of their own.
    EXPECT_EQ (plugin->getParameters().size(), plain->getParameters().size());
}

TEST (Bundle, EveryBundleLoadsAndRendersFiniteAudio)
{
    for (auto& bundle : allBundles())
    {
        auto plugin = load (bundle);
        ASSERT_NE (plugin, nullptr) << bundle.getFullPathName();
        juce::AudioBuffer<float> input (2, 4800);
        // A half-scale sine, about 382 Hz at load's default 48 kHz, lasting 0.1 s.
        for (int i = 0; i < input.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                input.setSample (c, i, 0.5f * std::sin (0.05f * (float) i));
        const auto output = host::render (*plugin, input, {});
        for (int c = 0; c < output.getNumChannels(); ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (output.getSample (c, i))) << bundle.getFileName();
    }
}

TEST (Bundle, TwoDeliverablesSideBySideKeepTheirOwnState)
{
    // Two different bundles in one process: each keeps its own statics and identity.
    auto a = load (testBundle());
    auto b = load (midiTestBundle());
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (a->getName(), "ZTTEST Framework");
    EXPECT_EQ (b->getName(), "ZTTEST Midi");
    EXPECT_NE (a->getPluginDescription().uniqueId, b->getPluginDescription().uniqueId);

    // Only a is turned down. -12 dB is a factor of about 0.25, so b should peak near four times
    // higher; the limit of 3 leaves a margin, while a shared gain would give a ratio near 1.
    ASSERT_TRUE (host::setParameterPlain (*a, "gain_gain", -12.0f));
    juce::AudioBuffer<float> input (2, 1024);
    input.clear();
    input.setSample (0, 0, 1.0f);
    host::RenderOptions options;
    // The gain is not listed here, so the comparison relies on a keeping the value set above
    // through its render.
    options.parameters = { { "hard_on", 0.0f }, { "dly_on", 0.0f } };
    const auto outA = host::render (*a, input, options);
    const auto outB = host::render (*b, input, options);
    // The peak is searched over the whole output, so latency does not matter, and in channel 0,
    // the one that got the impulse.
    EXPECT_GT (outB.getMagnitude (0, 0, outB.getNumSamples()), outA.getMagnitude (0, 0, outA.getNumSamples()) * 3.0f);
}
