#pragma once

// Placeholder until the SCAN analysis lands: the record every module reads after a SCAN.
#include <juce_core/juce_core.h>

namespace zt
{
enum SourceKind { sourceAudio = 0, sourceVocal, sourceDrums, sourceBass, sourceGuitar, sourceSynth, sourceKeys, sourceFullMix };
enum ScanState { scanIdle = 0, scanListening, scanAnalysing, scanDone };

struct ScanFeatures
{
    bool valid = false;
    int source = 0;
    float sourceConfidence = 0.0f;
    int key = -1;
    bool minor = false;
    float keyConfidence = 0.0f;
    float seconds = 0.0f;
    double sampleRate = 48000.0;
    double hostBpm = 0.0;
};

juce::String sourceKindName (int kind);
juce::String describeKey (const ScanFeatures& features);
} // namespace zt
