#pragma once

#include "tools/zthost/HostLib.h"
#include <gtest/gtest.h>
#include <cmath>

namespace juce
{
// JUCE's Linux message loop step, declared by JUCE only inside its own sources.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace zt::hosttest
{
// The build names a bundle by its binary; the bundle folder is three levels up.
inline juce::File bundleFromBinary (const char* binaryPath)
{
    return juce::File (binaryPath).getParentDirectory().getParentDirectory().getParentDirectory();
}

inline juce::File testBundle() { return bundleFromBinary (ZT_TEST_BUNDLE); }
inline juce::File midiTestBundle() { return bundleFromBinary (ZT_TEST_MIDI_BUNDLE); }

inline juce::Array<juce::File> allBundles()
{
    juce::Array<juce::File> bundles;
    for (auto& path : juce::StringArray::fromTokens (ZT_ALL_BUNDLES, "|", ""))
        if (path.isNotEmpty())
            bundles.add (bundleFromBinary (path.toRawUTF8()));
    return bundles;
}

// The built bundle of the plug-in with this name; a file that does not exist when it is not built.
inline juce::File bundleNamed (const juce::String& pluginName)
{
    for (auto& bundle : allBundles())
        if (bundle.getFileNameWithoutExtension() == pluginName)
            return bundle;
    return {};
}

inline std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto plugin = host::loadBundle (bundle, rate, block, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// Stereo white noise of the given peak, the same for the same seed.
inline juce::AudioBuffer<float> seededNoise (int numSamples, int seed, float peak = 0.5f)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, peak * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

// The first sample (of any channel) that is not finite, or -1.
inline int firstNonFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return i;
    return -1;
}

// The index of the largest magnitude in a channel (the first, when several are equal).
inline int peakIndex (const juce::AudioBuffer<float>& b, int channel = 0)
{
    int best = 0;
    for (int i = 1; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > std::abs (b.getSample (channel, best)))
            best = i;
    return best;
}

// A latency change reaches the host through its message thread, as in a running host.
inline void handlePendingMessages()
{
    for (int round = 0; round < 5; ++round)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
            ;
        juce::Thread::sleep (1);
    }
}

// A stereo impulse of the given height at sample at, followed by numSamples samples.
inline juce::AudioBuffer<float> impulseAt (int numSamples, int at = 0, float height = 0.25f)
{
    juce::AudioBuffer<float> b (2, at + numSamples);
    b.clear();
    b.setSample (0, at, height);
    b.setSample (1, at, height);
    return b;
}

// The largest difference between two renders over the channels and samples both have.
inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

// A suite at 44.1, 48 and 96 kHz: the latency it reports after preparing is the same in every
// program; with every module switched off a 0.25 impulse comes out at exactly that latency; as
// each program sets the chain, noise renders finite and the impulse's peak is at the latency or
// at most slack (rate) samples after it, never ahead.
template <typename Slack>
void expectOneLatencyInEveryProgram (const juce::File& bundle, const std::vector<const char*>& moduleSwitches, Slack&& slack)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        auto plugin = load (bundle, rate, 512);
        ASSERT_NE (plugin, nullptr);
        host::prepareAndSettle (*plugin, rate, 512);
        const int latency = plugin->getLatencySamples();
        EXPECT_GT (latency, 0);

        host::RenderOptions off;
        off.sampleRate = rate;
        for (const char* id : moduleSwitches)
            off.parameters.push_back ({ id, 0.0f });
        EXPECT_EQ (peakIndex (host::render (*plugin, impulseAt (latency + 4096), off)), latency);
        EXPECT_EQ (plugin->getLatencySamples(), latency);

        const int allowed = slack (rate);
        for (int program = 0; program < plugin->getNumPrograms(); ++program)
        {
            SCOPED_TRACE ("program " + std::to_string (program) + " \"" + plugin->getProgramName (program).toStdString() + "\"");
            host::RenderOptions options;
            options.sampleRate = rate;
            options.program = program;
            EXPECT_EQ (firstNonFinite (host::render (*plugin, seededNoise ((int) (rate / 4), program), options)), -1);
            EXPECT_EQ (plugin->getLatencySamples(), latency);
            const int peak = peakIndex (host::render (*plugin, impulseAt (latency + 4096), options));
            EXPECT_GE (peak, latency);
            EXPECT_LE (peak, latency + allowed);
        }
    }
}
} // namespace zt::hosttest
