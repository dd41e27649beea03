#pragma once

// The record one SCAN produces: what the processor, every module's proposals and the product's
// finisher read after listening.
#include "core/scan/KeyEstimation.h"
#include <juce_core/juce_core.h>
#include <array>
#include <vector>

namespace zt
{
enum SourceKind
{
    sourceAudio = 0,
    sourceVocal,
    sourceDrums,
    sourceBass,
    sourceGuitar,
    sourceSynth,
    sourceKeys,
    sourceFullMix
};

enum ScanState
{
    scanIdle = 0,
    scanListening,
    scanAnalysing,
    scanDone
};

// A narrow peak that stands above the locally averaged spectrum.
struct ScanResonance
{
    float hz = 0.0f;
    float gainDb = 0.0f; // height above the one-octave average
    float q = 1.0f;      // 1..18
};

struct ScanFeatures
{
    static constexpr int numOctaves = 10;
    static constexpr int numSpectrumPoints = 64;

    bool valid = false;             // enough non-silent audio was heard
    double sampleRate = 48000.0;
    float seconds = 0.0f;           // seconds of non-silent audio analysed

    // Levels and loudness
    float lufs = -70.0f;            // integrated (gated) loudness
    float maxShortTermLufs = -70.0f;
    float loudnessRange = 0.0f;     // LU
    float peakDb = -120.0f;
    float truePeakDb = -120.0f;
    float rmsDb = -120.0f;
    float crestDb = 0.0f;
    float levelRangeDb = 0.0f;      // spread of the 50 ms levels
    float floorDb = -120.0f;        // 5th percentile of the 50 ms levels

    // Spectral shape
    std::array<float, numOctaves> octaveDb {};          // 31.5 Hz .. 16 kHz, relative
    std::array<float, numSpectrumPoints> spectrumDb {}; // 20 Hz .. 20 kHz, relative
    std::array<float, numSpectrumPoints> spectrumHz {};
    float tilt = 0.0f;              // dB per octave
    float centroidHz = 1000.0f;
    float lowDb = 0.0f;             // share below 120 Hz
    float subDb = 0.0f;             // share below 60 Hz
    float airDb = 0.0f;             // share above 10 kHz
    float mudDb = 0.0f;             // 200-500 Hz against 1-4 kHz
    float harshDb = 0.0f;           // 2.5-5 kHz against 0.5-2.5 kHz
    float sibilanceHz = 6500.0f;
    float sibilanceDb = 0.0f;
    float sibilancePeakDb = -60.0f;
    std::vector<ScanResonance> resonances; // up to six, strongest first

    // Rhythm and stereo image
    float onsetRate = 0.0f;         // onsets per second
    float onsetStrength = 0.0f;     // 0..1
    float sideRatio = 0.0f;         // side energy / mid energy
    float correlation = 1.0f;
    bool stereo = false;

    // Pitch and key
    float pitchHz = 0.0f;
    float pitchLowHz = 0.0f;
    float pitchHighHz = 0.0f;
    float voiced = 0.0f;            // share of pitch windows with a fundamental
    float pitchDevCents = 0.0f;
    float aperiodicity = -1.0f;     // -1 when not measured
    int key = -1;                   // 0 = C, -1 unknown
    bool minor = false;
    float keyConfidence = 0.0f;
    juce::String modeName;          // "Dorian", "Phrygian", "Mixolydian", "Harmonic Minor" or empty

    // Classification and context
    int source = sourceAudio;
    float sourceConfidence = 0.0f;
    double hostBpm = 0.0;

    // Sidechain
    bool sidechainValid = false;
    float sidechainLufs = -70.0f;
    std::array<float, numOctaves> sidechainOctaveDb {};
    std::array<float, numSpectrumPoints> sidechainSpectrumDb {};
    float sidechainTilt = 0.0f;
    float sidechainSideRatio = 0.0f;
    int sidechainKey = -1;
    bool sidechainMinor = false;
    float sidechainKeyConfidence = 0.0f;
    float sidechainOnsetRate = 0.0f;
    float sidechainDensity = 0.0f;  // 1 even level .. 0 varying by 24 dB or more
};
} // namespace zt
