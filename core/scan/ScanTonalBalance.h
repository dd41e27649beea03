#pragma once

// The spectral summary of a SCAN: octave bands, a 64-point curve and the tilt, the centroid and
// band shares, the resonance search and the sibilance frequency, all from an analyser's per-bin
// power sums (bins 0..2048 of a 4096-point transform, bin 0 unused).
#include "core/scan/ScanFeatures.h"
#include <vector>

namespace zt
{
namespace scan
{
    constexpr int lastBin = 2048;

    // Element round((n - 1) q) of the values sorted ascending (halves away from zero, clamped to
    // the list); -120 for an empty list.
    float percentile (std::vector<float> values, float q);

    // Octave levels (31.5 Hz .. 16 kHz) relative to the mean of the 63 Hz .. 8 kHz bands; the
    // 64-point curve (20 Hz .. 20 kHz) relative to its mean over 60 Hz .. 12 kHz, with its
    // frequencies when curveHz is given; and the slope in dB per octave over 100 Hz .. 10 kHz
    // (tilt is left alone when fewer than three points fall there).
    void spectrumShape (const double* power, double frameCount, double sampleRate,
                        float* octaveDb, float* curveDb, float* curveHz, float& tilt);

    // centroidHz, lowDb, subDb, airDb, mudDb and harshDb of the features.
    void bandShares (const double* power, double sampleRate, ScanFeatures& features);

    // Peaks standing more than 3 dB above the one-octave average of a 1/24-octave grid from
    // 120 Hz, strongest first, at most six, none within a third of an octave of a stronger one.
    std::vector<ScanResonance> findResonances (const double* power, double sampleRate);

    // Centre of the strongest 13-bin window between 4 and 11 kHz; 6500 when there is none.
    float sibilanceFrequency (const double* brightPower, double sampleRate);

    // The candidates that neither sit on a note nor on a harmonic of the voice, in their order.
    // Reads pitchHz, voiced, pitchDevCents and source of the features.
    std::vector<ScanResonance> dropMusicalPeaks (const std::vector<ScanResonance>& candidates,
                                                 const ScanFeatures& features);
} // namespace scan
} // namespace zt
