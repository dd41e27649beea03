#pragma once

// The end of the compressor products' summaries: " - crest <dB>" and, with a real host tempo
// (above 40 BPM), " - <BPM> BPM", both whole numbers with halves to even.
#include "core/scan/ScanFeatures.h"

namespace zt
{
inline juce::String crestAndTempo (const ScanFeatures& features)
{
    auto text = " - crest " + juce::String (juce::roundToInt (features.crestDb)) + " dB";
    if (features.hostBpm > 40.0)
        text << " - " << juce::String (juce::roundToInt (features.hostBpm)) << " BPM";
    return text;
}
} // namespace zt
