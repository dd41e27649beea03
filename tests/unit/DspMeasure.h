#pragma once

// Measures a filter the way a listener's analyser would: an impulse through the running code and
// the magnitude of its FFT, independent of any response formula in the code under test.

#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace zt::test
{
struct MeasuredResponse
{
    std::vector<float> magnitude;  // bins 0 .. size/2
    double sampleRate = 48000.0;
    int size = 0;

    double binFrequency (int bin) const { return bin * sampleRate / size; }
    int binOf (double freq) const { return std::clamp ((int) std::lround (freq * size / sampleRate), 0, size / 2); }
    double db (int bin) const { return 20.0 * std::log10 (std::max ((double) magnitude[(size_t) bin], 1.0e-15)); }
};

// processOne is called once per sample with the input (1 then 0s) and returns the output.
template <typename Fn>
MeasuredResponse measureImpulse (Fn&& processOne, double sampleRate, int order = 16)
{
    juce::dsp::FFT fft (order);
    const int n = fft.getSize();
    std::vector<float> data ((size_t) (2 * n), 0.0f);
    for (int i = 0; i < n; ++i)
        data[(size_t) i] = (float) processOne (i == 0 ? 1.0 : 0.0);
    fft.performFrequencyOnlyForwardTransform (data.data(), true);

    MeasuredResponse r;
    r.sampleRate = sampleRate;
    r.size = n;
    r.magnitude.assign (data.begin(), data.begin() + n / 2 + 1);
    return r;
}

// Bins spread logarithmically from fLow to fHigh (each bin once).
inline std::vector<int> logBins (const MeasuredResponse& r, double fLow, double fHigh, int points)
{
    std::vector<int> bins;
    for (int i = 0; i < points; ++i)
    {
        const int b = std::max (1, r.binOf (fLow * std::pow (fHigh / fLow, i / (double) (points - 1))));
        if (bins.empty() || bins.back() != b)
            bins.push_back (b);
    }
    return bins;
}
} // namespace zt::test
