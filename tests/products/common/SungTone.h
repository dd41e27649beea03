#pragma once

// A sung-like test tone and the measure of its pitch, for the pitch-correction product tests, which
// run both in-process and through the VST3 bundle.
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <cmath>
#include <complex>

namespace zt::producttest
{
// Eight harmonics falling 6 dB per octave, 0.2 peak per harmonic sum, with a 5.5 Hz vibrato of the
// given depth in semitones; stereo, both channels equal.
inline juce::AudioBuffer<float> sungTone (double hz, int numSamples, double rate, double vibratoSemitones = 0.5)
{
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    juce::AudioBuffer<float> b (2, numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double f = hz * std::pow (2.0, vibratoSemitones / 12.0 * std::sin (twoPi * 5.5 * i / rate));
        phase += twoPi * f / rate;
        double v = 0.0;
        for (int k = 1; k <= 8; ++k)
            v += std::sin (k * phase) / k;
        b.setSample (0, i, (float) (0.2 * v));
        b.setSample (1, i, (float) (0.2 * v));
    }
    return b;
}

// The strongest frequency of channel 0 between lo and hi Hz over [start, start + length), found on a
// 2 Hz grid and refined to 0.25 Hz, Hann-windowed.
inline double strongestBetween (const juce::AudioBuffer<float>& b, double lo, double hi, double fs, int start, int length)
{
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    auto magnitude = [&] (double hz)
    {
        std::complex<double> sum;
        for (int i = 0; i < length; ++i)
            sum += (0.5 - 0.5 * std::cos (twoPi * i / length)) * b.getSample (0, start + i) * std::polar (1.0, -twoPi * hz * i / fs);
        return std::abs (sum);
    };
    double best = lo, bestMagnitude = -1.0;
    for (double hz = lo; hz <= hi; hz += 2.0)
        if (const double m = magnitude (hz); m > bestMagnitude)
            bestMagnitude = m, best = hz;
    for (double hz = best - 2.0; hz <= best + 2.0; hz += 0.25)
        if (const double m = magnitude (hz); m > bestMagnitude)
            bestMagnitude = m, best = hz;
    return best;
}
// The amplitude of one frequency in channel 0 over [start, start + length) (Goertzel); exact for a
// sine that fills whole periods of the span.
inline double toneLevel (const juce::AudioBuffer<float>& b, double hz, double fs, int start, int length)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * hz / fs, coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double s0 = b.getSample (0, start + i) + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2.0 * std::sqrt (std::max (0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)) / length;
}
} // namespace zt::producttest
