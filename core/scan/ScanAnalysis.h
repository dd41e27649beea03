#pragma once

// The final analysis of a SCAN: turns what the main and sidechain analysers accumulated into one
// ScanFeatures record, and the source classification it ends with.
#include "core/scan/ScanAnalyser.h"
#include "core/scan/ScanFeatures.h"
#include <cstdint>

namespace zt
{
struct SourceClass
{
    int source = sourceSynth;
    float confidence = 0.4f;
};

// The first matching rule of the classification table, from voiced share, centroid, onset rate,
// pitch, crest and the band shares of the features.
SourceClass classifySource (const ScanFeatures& features);

struct FinalAnalysisInput
{
    const ScanAnalyser& main;
    const ScanAnalyser& sidechain;
    double sampleRate = 48000.0;
    int numChannels = 2;
    double hostBpm = 0.0;
    bool sidechainCaptured = false;
    const float* reference = nullptr;  // mono sidechain kept for the key and mode analysis
    std::uint64_t referenceFill = 0;
};

// Builds the record. Returns false, leaving the record incomplete, when the calling thread was
// asked to exit while it worked.
bool analyseFeatures (const FinalAnalysisInput& input, ScanFeatures& features);
} // namespace zt
