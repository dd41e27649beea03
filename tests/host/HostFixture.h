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

// The built bundle of the plug-in with this name, or a file that does not exist.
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

// The first sample of channel 0 with the largest magnitude.
inline int peakIndex (const juce::AudioBuffer<float>& b)
{
    int peak = 0;
    for (int i = 1; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, peak)))
            peak = i;
    return peak;
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

// The largest sample difference over the channels and samples both buffers have.
inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
} // namespace zt::hosttest
