#pragma once

// A product with a sidechain bus, benchmarked as a host runs it: the bus opened in stereo, and
// four-channel blocks with the main input on channels 0 and 1 and the key (or silence) on 2 and 3.
#include "core/ZTProcessor.h"

namespace zt::bench
{
inline void openStereoSidechain (ZTProcessor& processor)
{
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    processor.setBusesLayout (layout);
}

// The main input with the key (null: silence) beside it, as long as the main input.
inline juce::AudioBuffer<float> withSidechain (const juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* key)
{
    const int length = main.getNumSamples();
    juce::AudioBuffer<float> source (4, length);
    source.clear();
    for (int c = 0; c < 2; ++c)
    {
        source.copyFrom (c, 0, main, c, 0, length);
        if (key != nullptr)
            source.copyFrom (2 + c, 0, *key, c, 0, length);
    }
    return source;
}
} // namespace zt::bench
