#pragma once

// The summary line both opto products write: source, integrated loudness with one decimal and the
// loudness range as a whole number (halves to even), e.g. "Vocal - -17.2 LUFS - 8 LU of movement".
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"

namespace zt
{
inline juce::String optoSummary (const ScanFeatures& features)
{
    return sourceKindName (features.source) + " - " + juce::String (features.lufs, 1) + " LUFS - "
           + juce::String (juce::roundToInt (features.loudnessRange)) + " LU of movement";
}
} // namespace zt
