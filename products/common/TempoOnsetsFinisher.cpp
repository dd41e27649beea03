// The SCAN finisher of the delay and reverb products: a summary of source, tempo and onset rate.
// Every proposal comes from the module itself.
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"

namespace zt
{
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    auto summary = sourceKindName (features.source);
    if (features.hostBpm > 30.0)
        summary << " - " << juce::String (juce::roundToInt (features.hostBpm)) << " BPM";   // halves to even
    summary << " - " << juce::String (features.onsetRate, 1) << " onsets/s";
    result.summary = summary;
}
} // namespace zt
