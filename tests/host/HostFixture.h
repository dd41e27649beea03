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

// Stereo white noise of peak 0.5, the same for the same seed.
inline juce::AudioBuffer<float> seededNoise (int numSamples, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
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
} // namespace zt::hosttest
