// The processor as a VST3 host sees it: parameters, programs, bypass and the saved state.
#include "tests/host/HostFixture.h"

using namespace zt;
using namespace zt::hosttest;

namespace
{
// The host knows a parameter by a number derived from its ID.
juce::String hostId (const juce::String& id)
{
    // The mask clears the sign bit, so a negative hash still becomes a non-negative 31-bit number:
    // a hash of -1 gives "2147483647". The unsigned cast keeps the decimal text free of a minus
    // sign.
    return juce::String ((juce::uint32) (id.hashCode() & 0x7fffffff));
}

juce::AudioProcessorParameter* param (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    // A miss records a failure and still returns null, because googletest's ASSERT macros cannot
    // be used in a function that returns a value. Check the pointer before using it.
    auto* p = host::findParameter (plugin, hostId (id));
    EXPECT_NE (p, nullptr) << id;
    return p;
}

// The host's state is its own XML around the component's bytes; these two reach the plug-in's blob.
juce::MemoryBlock componentBlob (const juce::MemoryBlock& hostState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock blob;
    // If the outer XML does not parse or has no IComponent child, the blob stays empty and the
    // caller sees size 0.
    if (xml != nullptr)
        if (auto* component = xml->getChildByName ("IComponent"))
            blob.fromBase64Encoding (component->getAllSubText());
    return blob;
}

juce::MemoryBlock hostStateAround (const juce::MemoryBlock& component)
{
    juce::XmlElement head ("VST3PluginState");
    // toBase64Encoding writes JUCE's own form, with the byte count in front, so it has to be read
    // back with fromBase64Encoding, as componentBlob does, and not with a standard Base64 decoder.
    head.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (head, state);
    return state;
}

// The plug-in's own parameter values, as it saves them. (The host's cached values follow changes
// the plug-in makes itself, such as a program change, only when the host reads them back.)
std::map<juce::String, double> values (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    const auto blob = componentBlob (state);
    // Keyed by ID, so two instances compare equal whatever order their PARAM elements are saved
    // in. A blob that does not parse gives an empty map.
    std::map<juce::String, double> result;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            result[child->getStringAttribute ("id")] = child->getDoubleAttribute ("value");
    return result;
}
} // namespace

TEST (HostProcessor, ParametersGlobalsFirstThenModulesWithTheirRanges)
{
    auto plugin = load (testBundle());
    ASSERT_NE (plugin, nullptr);

    const char* const ids[] = { "in_gain", "out_gain", "mix", "bypass", "scan_cmd", "gain_on", "gain_gain",
                                "gain_mode", "gain_invert", "dly_on", "hard_on", "trim_on", "trim_gain" };
    const auto& params = plugin->getParameters();
    // The list is a required beginning, not the whole set: further parameters may follow it. The
    // check is fatal because the loop below indexes params up to the length of the list.
    ASSERT_GE (params.size(), (int) std::size (ids));
    for (int i = 0; i < (int) std::size (ids); ++i)
        EXPECT_EQ (host::parameterId (*params[i]), hostId (ids[i])) << i << " " << ids[i] << " " << params[i]->getName (32);

    // The texts at normalised 0 and 1 pin down both the ends of the range and its formatting;
    // byDefault is the text at the parameter's default position.
    struct Case { const char* id; const char* name; const char* atZero; const char* atOne; const char* byDefault; bool automatable; };
    const Case cases[] = {
        { "in_gain", "Input", "-24.0 dB", "+24.0 dB", "0.0 dB", true },
        { "out_gain", "Output", "-24.0 dB", "+24.0 dB", "0.0 dB", true },
        { "mix", "Mix", "0 %", "100 %", "100 %", true },
        { "bypass", "Bypass", "Off", "On", "Off", true },
        { "scan_cmd", "Scan", "Idle", "Apply", "Idle", false },
    };
    for (const auto& c : cases)
    {
        auto* p = param (*plugin, c.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (64), c.name);
        EXPECT_EQ (p->getText (0.0f, 64), c.atZero) << c.id;
        EXPECT_EQ (p->getText (1.0f, 64), c.atOne) << c.id;
        EXPECT_EQ (p->getText (p->getDefaultValue(), 64), c.byDefault) << c.id;
        EXPECT_EQ (p->isAutomatable(), c.automatable) << c.id;
    }
    EXPECT_NEAR (param (*plugin, "in_gain")->getValueForText ("-1.0"), 0.5f, 1.0e-3f);

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (host::parameterId (*bypass), hostId ("bypass"));
}

TEST (HostProcessor, ProgramsAreTheFactoryPresets)
{
    auto plugin = load (testBundle());
    ASSERT_NE (plugin, nullptr);
    const juce::StringArray names { "Default", "Quiet", "Half", "Inverted", "Trimmed" };
    ASSERT_EQ (plugin->getNumPrograms(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (plugin->getProgramName (i), names[i]);

    plugin->setCurrentProgram (3);
    EXPECT_EQ (plugin->getCurrentProgram(), 3);
    // Indexing with [] yields 0.0 for an ID that is absent, so the three values expected here are
    // all non-zero and a missing parameter fails the test.
    auto v = values (*plugin);
    EXPECT_EQ (v["gain_gain"], -2.0); // from "Default"
    EXPECT_EQ (v["gain_invert"], 1.0);
    EXPECT_EQ (v["mix"], 50.0);

    // Every program after every other equals that program in a fresh instance.
    for (int n = 0; n < names.size(); ++n)
    {
        // The reference instance goes straight to program n, while the shared one arrives there
        // from program m. A value that m sets and n fails to reset shows up as a difference. With
        // five programs that is 25 pairs, including n selected twice in a row.
        auto fresh = load (testBundle());
        fresh->setCurrentProgram (n);
        const auto expected = values (*fresh);
        for (int m = 0; m < names.size(); ++m)
        {
            plugin->setCurrentProgram (m);
            plugin->setCurrentProgram (n);
            EXPECT_EQ (values (*plugin), expected) << m << " -> " << n;
        }
    }

    // Program 0 is what a fresh instance starts with.
    auto fresh = load (testBundle());
    // Read before any program is selected on this instance. The shared one was left in program 4
    // by the loops, so selecting program 0 has real changes to undo.
    const auto initial = values (*fresh);
    plugin->setCurrentProgram (0);
    EXPECT_EQ (values (*plugin), initial);
}

TEST (HostProcessor, StateRoundTripAndDamagedStates)
{
    auto source = load (testBundle());
    ASSERT_NE (source, nullptr);
    // The program comes first and the edits go on top, so the saved state has to carry both:
    // trim_gain at 6.0 comes from "Trimmed", out_gain at -6.0 from the edit.
    source->setCurrentProgram (4);
    host::setParameterPlain (*source, hostId ("out_gain"), -6.0f);
    host::setParameterPlain (*source, hostId ("gain_mode"), 1.0f);
    host::setParameterPlain (*source, hostId ("bypass"), 1.0f);
    juce::MemoryBlock saved;
    source->getStateInformation (saved);

    // The plug-in's own bytes inside the host's state.
    const auto component = componentBlob (saved);
    // JUCE's binary XML is a 4-byte magic, a 4-byte little-endian length, the text and a closing
    // zero, so 9 bytes would hold no text at all. The fatal check also keeps the memcmp below
    // within the block.
    ASSERT_GT (component.getSize(), 9u);
    EXPECT_EQ (std::memcmp (component.getData(), "VC2!", 4), 0);
    auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZILTRANE");
    // The preset name stays with the state although three parameters were changed after the
    // program was chosen.
    EXPECT_EQ (xml->getStringAttribute ("zt_preset"), "Trimmed");

    auto target = load (testBundle());
    target->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (values (*target), values (*source));
    // Literal values back up the comparison above, which would also pass if both instances were
    // wrong in the same way. Using at() throws on a missing ID instead of supplying 0.0.
    EXPECT_EQ (values (*target).at ("out_gain"), -6.0);
    EXPECT_EQ (values (*target).at ("trim_gain"), 6.0);

    juce::MemoryBlock again;
    target->getStateInformation (again);
    // Both temporary blobs live until the end of the full expression, so the pointer taken from
    // the first is still valid while the XML is parsed.
    auto xmlAgain = juce::AudioProcessor::getXmlFromBinary (componentBlob (again).getData(), (int) componentBlob (again).getSize());
    ASSERT_NE (xmlAgain, nullptr);
    EXPECT_EQ (xmlAgain->getStringAttribute ("zt_preset"), "Trimmed");
    // The restored instance is in the saved program, as the host's program parameter shows, and
    // saves the same bytes again.
    EXPECT_EQ (target->getCurrentProgram(), 4);
    EXPECT_EQ (target->getProgramName (target->getCurrentProgram()), "Trimmed");
    EXPECT_EQ (componentBlob (again), component);

    // Damaged or foreign component bytes change nothing.
    juce::MemoryBlock garbage (600);
    // A fixed pattern, the same in each run. It starts with the bytes 7 and 38, so it lacks the
    // "VC2!" magic.
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) (i * 31 + 7);
    auto otherRoot = component;
    juce::XmlElement foreign ("SOMEONE_ELSE");
    foreign.setAttribute ("x", 1);
    // This replaces the block's contents with well-formed binary XML, so the header is right and
    // the root tag alone is foreign.
    juce::AudioProcessor::copyXmlToBinary (foreign, otherRoot);
    // The 8-byte block holds just the magic and the length, with no text. The half block keeps a
    // length field written for the full text.
    for (const auto& bad : { garbage, otherRoot, juce::MemoryBlock (component.getData(), 8),
                             juce::MemoryBlock (component.getData(), component.getSize() / 2) })
    {
        // The host's wrapper is rebuilt intact around the bad bytes, so the damage reaches the
        // plug-in's own reader. The target is not reset between cases and must keep the values
        // restored earlier.
        const auto state = hostStateAround (bad);
        target->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (values (*target), values (*source)) << bad.getSize();
    }

    // A state without out_gain and with a pending SCAN command: out_gain at its default, no SCAN.

    {
        // A deep copy, so the edits below leave the parsed original as it was.
        auto edited = *xml;
        for (auto* child : edited.getChildWithTagNameIterator ("PARAM"))
        {
            if (child->getStringAttribute ("id") == "scan_cmd")
                child->setAttribute ("value", 2);
        }
        // Removed after the loop, since deleting a child during the iteration could invalidate the
        // iterator. The true argument also frees the element.
        edited.removeChildElement (edited.getChildByAttribute ("id", "out_gain"), true);
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (edited, blob);
        const auto state = hostStateAround (blob);
        target->setStateInformation (state.getData(), (int) state.getSize());
        const auto v = values (*target);
        // The target held -6.0 until now, so 0.0 shows that a missing parameter returns to its
        // default and does not keep its current value.
        EXPECT_EQ (v.at ("out_gain"), 0.0);
        // The edited gain_mode still arrives, which shows that the state was applied and not
        // rejected as a whole.
        EXPECT_EQ (v.at ("gain_mode"), 1.0);
        EXPECT_EQ (v.at ("scan_cmd"), 0.0);
    }
}
