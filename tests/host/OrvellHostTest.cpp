// ORVELL Guitar as a host keeps it: a user impulse response lives inside the plug-in's state, so a
// session saved with one plays the same cabinet in a new instance long after the file is gone.
#include "tests/host/HostFixture.h"
#include <cmath>

using namespace zt;
using namespace zt::hosttest;

namespace
{
constexpr double rate = 48000.0;
constexpr int userIrCab = 4;   // the amp's "User IR" cabinet

// The amp's stored form of an IR: "<rate with one decimal> <frames> <Base64 of little-endian float32>".
juce::String encodeIr (const std::vector<float>& samples)
{
    juce::MemoryOutputStream bytes;
    for (float s : samples)
        bytes.writeFloat (s);   // little-endian
    return juce::String (rate, 1) + " " + juce::String ((int) samples.size()) + " "
           + juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize());
}

// A dark, fast-decaying cabinet-like response, nothing like the built-in cabinets or no cabinet.
std::vector<float> userIr()
{
    std::vector<float> ir (1500);
    juce::Random random (17);
    float smooth = 0.0f;
    for (size_t i = 0; i < ir.size(); ++i)
    {
        smooth += 0.08f * ((random.nextFloat() * 2.0f - 1.0f) - smooth);
        ir[i] = smooth * (float) std::exp (-(double) i / 180.0);
    }
    ir[40] += 0.6f;
    return ir;
}

// The host's VST3 state holds the component's bytes: the plug-in's XML as binary, then the
// framework's private trailer, which is kept as it is.
struct ComponentState
{
    std::unique_ptr<juce::XmlElement> host, xml;
    juce::MemoryBlock trailer;

    ComponentState() = default;
    explicit ComponentState (const juce::MemoryBlock& hostState)
        : host (juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
    {
        auto* component = host != nullptr ? host->getChildByName ("IComponent") : nullptr;
        juce::MemoryBlock bytes;
        if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText()) || bytes.getSize() < 9)
            return;
        xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
        const auto xmlEnd = 9 + (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (bytes.getData(), 4));
        if (xmlEnd <= bytes.getSize())
            trailer.append (juce::addBytesToPointer (bytes.getData(), xmlEnd), bytes.getSize() - xmlEnd);
    }

    ComponentState copy() const
    {
        ComponentState c;
        c.host = std::make_unique<juce::XmlElement> (*host);
        c.xml = std::make_unique<juce::XmlElement> (*xml);
        c.trailer = trailer;
        return c;
    }

    juce::XmlElement* parameter (const juce::String& id) const
    {
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                return child;
        return nullptr;
    }

    juce::MemoryBlock toHostState() const
    {
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (*xml, bytes);
        bytes.append (trailer.getData(), trailer.getSize());
        juce::XmlElement copy (*host);
        auto* component = copy.getChildByName ("IComponent");
        component->deleteAllTextElements();
        component->addTextElement (bytes.toBase64Encoding());
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (copy, out);
        return out;
    }
};

juce::MemoryBlock stateOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    return block;
}

juce::AudioBuffer<float> noiseInput()
{
    juce::AudioBuffer<float> b (2, (int) rate);
    juce::Random random (5);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float v = 0.2f * (random.nextFloat() * 2.0f - 1.0f);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

// A fresh instance set to a host state, and its response to the same noise.
juce::AudioBuffer<float> renderFrom (const juce::File& bundle, const juce::MemoryBlock& hostState)
{
    auto plugin = load (bundle, rate, 512);
    if (plugin == nullptr)
        return {};
    plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
    host::RenderOptions options;
    options.sampleRate = rate;
    return host::render (*plugin, noiseInput(), options);
}

// RMS of the difference relative to the RMS of a, dB.
float differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double diff = 0.0, level = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            diff += juce::square ((double) a.getSample (c, i) - b.getSample (c, i));
            level += juce::square ((double) a.getSample (c, i));
        }
    return (float) (10.0 * std::log10 ((diff + 1.0e-30) / (level + 1.0e-30)));
}
} // namespace

TEST (OrvellHost, AStateSavedWithAUserIrRestoresItInANewInstanceWithoutTheFile)
{
    const auto bundle = bundleNamed ("ORVELL Guitar");
    if (! bundle.exists())
        GTEST_SKIP() << "ORVELL Guitar is not built";

    const auto irText = encodeIr (userIr());
    juce::MemoryBlock savedByA;
    juce::AudioBuffer<float> responseA;
    {
        auto a = load (bundle, rate, 512);
        ASSERT_NE (a, nullptr);
        ComponentState state (stateOf (*a));
        ASSERT_NE (state.xml, nullptr);
        ASSERT_NE (state.parameter ("amp_cab"), nullptr);
        state.xml->setAttribute ("amp_userir", irText);
        state.xml->setAttribute ("amp_userirname", "Room 57.wav");
        state.parameter ("amp_cab")->setAttribute ("value", userIrCab);
        const auto withIr = state.toHostState();
        a->setStateInformation (withIr.getData(), (int) withIr.getSize());
        savedByA = stateOf (*a);
        host::RenderOptions options;
        options.sampleRate = rate;
        responseA = host::render (*a, noiseInput(), options);
    }

    // The state A handed back carries the IR and the cabinet choice by itself.
    ComponentState restored (savedByA);
    ASSERT_NE (restored.xml, nullptr);
    EXPECT_EQ (restored.xml->getStringAttribute ("amp_userir"), irText);
    EXPECT_EQ (restored.xml->getStringAttribute ("amp_userirname"), "Room 57.wav");
    EXPECT_EQ (restored.parameter ("amp_cab")->getDoubleAttribute ("value"), (double) userIrCab);

    // B, a new instance given only that state, sounds exactly like A.
    const auto responseB = renderFrom (bundle, savedByA);
    ASSERT_EQ (responseB.getNumSamples(), responseA.getNumSamples());
    EXPECT_LT (differenceDb (responseA, responseB), -100.0f);
    {
        auto b = load (bundle, rate, 512);
        ASSERT_NE (b, nullptr);
        b->setStateInformation (savedByA.getData(), (int) savedByA.getSize());
        EXPECT_EQ (ComponentState (stateOf (*b)).xml->getStringAttribute ("amp_userir"), irText);
    }

    // The same state without the IR, or with a built-in cabinet, sounds clearly different, so the
    // match above is the IR's doing.
    auto withoutIr = restored.copy();
    withoutIr.xml->removeAttribute ("amp_userir");
    EXPECT_GT (differenceDb (responseA, renderFrom (bundle, withoutIr.toHostState())), -20.0f);
    withoutIr.parameter ("amp_cab")->setAttribute ("value", 0);
    EXPECT_GT (differenceDb (responseA, renderFrom (bundle, withoutIr.toHostState())), -20.0f);
}
