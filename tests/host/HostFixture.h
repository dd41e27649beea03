#pragma once

#include "tools/zthost/HostLib.h"
#include <gtest/gtest.h>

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
} // namespace zt::hosttest
