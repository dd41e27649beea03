// The audio path through a VST3 host: latency alignment as the host hears it, and a latency
// change that the host must learn about while the plug-in runs.
#include "tests/host/HostFixture.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace zt;
using namespace zt::hosttest;

namespace
{
juce::String hostId (const juce::String& id)
{
    return juce::String ((juce::uint32) (id.hashCode() & 0x7fffffff));
}

std::vector<int> peaks (const juce::AudioBuffer<float>& b)
{
    std::vector<int> at;
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > 1.0e-6f)
            at.push_back (i);
    return at;
}

juce::AudioBuffer<float> impulse (int length, int at)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    b.setSample (0, at, 1.0f);
    b.setSample (1, at, 1.0f);
    return b;
}
} // namespace

TEST (AudioHost, ImpulseArrivesAtTheLatencyTheHostWasTold)
{
    struct Case { float delayOn, hardOn, mix, bypass; int latency; float peak; };
    const float gain = std::pow (10.0f, -0.1f); // the test product's "Default" preset: -2 dB
    const Case cases[] = {
        { 1, 1, 100, 0, 96, gain },  { 0, 1, 100, 0, 96, gain }, { 1, 0, 50, 0, 64, 0.5f * gain + 0.5f },
        { 0, 0, 50, 0, 64, 0.5f * gain + 0.5f }, { 1, 1, 100, 1, 96, 1.0f }, { 0, 0, 30, 1, 64, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto plugin = load (testBundle());
        ASSERT_NE (plugin, nullptr);
        host::RenderOptions options;
        options.parameters = { { hostId ("dly_on"), c.delayOn }, { hostId ("hard_on"), c.hardOn },
                               { hostId ("mix"), c.mix }, { hostId ("bypass"), c.bypass } };
        const auto out = host::render (*plugin, impulse (2048, 100), options);
        EXPECT_TRUE (hostSeesLatency (*plugin, c.latency)) << plugin->getLatencySamples() << " " << c.latency;
        const auto at = peaks (out);
        ASSERT_EQ (at.size(), 1u) << c.delayOn << c.hardOn << " mix " << c.mix << " bypass " << c.bypass;
        EXPECT_EQ (at[0], 100 + c.latency);
        EXPECT_NEAR (out.getSample (0, at[0]), c.peak, 1.0e-3f);
        EXPECT_NEAR (out.getSample (1, at[0]), c.peak, 1.0e-3f);
    }
}

TEST (AudioHost, HostLearnsOfALatencyChangeWhileRunning)
{
    auto plugin = load (testBundle());
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (hostSeesLatency (*plugin, 96));

    // Switching the hard-switched module off takes its latency out; the plug-in reports the change
    // from the audio thread through its message thread, and the host picks it up on its own.
    host::setParameterPlain (*plugin, hostId ("hard_on"), 0.0f);
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    plugin->processBlock (block, midi);
    EXPECT_TRUE (hostSeesLatency (*plugin, 64));

    // And the audio follows: an impulse comes out 64 samples late.
    juce::AudioBuffer<float> out (2, 512);
    out.clear();
    out.setSample (0, 10, 1.0f);
    out.setSample (1, 10, 1.0f);
    for (int start = 0; start < 512; start += 256)
        host::processBlock (*plugin, out, start, 256, nullptr, midi);
    const auto at = peaks (out);
    ASSERT_EQ (at.size(), 1u);
    EXPECT_EQ (at[0], 74);
    plugin->releaseResources();
}
