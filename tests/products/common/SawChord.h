#pragma once

// A detuned saw chord under a little noise, the synth part the synth-suite tests and benchmarks
// play, in-process and through the VST3 bundle.
#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>

namespace zt::producttest
{
// A minor triad on A3, each note two plain saws 7 cents either side of the pitch, the left and
// right channels drifting apart by one cent more, plus seeded white noise 30 dB down; peaks
// below 0.92, about -13 dBFS RMS.
inline juce::AudioBuffer<float> detunedSawChord (int numSamples, double rate, int seed = 1)
{
    constexpr double notes[] = { 220.0, 261.6255653, 329.6275569 };
    juce::AudioBuffer<float> b (2, numSamples);
    juce::Random random (seed);
    double phase[2][3][2] {}, step[2][3][2] {};
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 3; ++n)
            for (int d = 0; d < 2; ++d)
                step[c][n][d] = notes[n] * std::pow (2.0, (d == 0 ? -7.0 : 7.0) * (c == 0 ? 1.0 : 8.0 / 7.0) / 1200.0) / rate;
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < 2; ++c)
        {
            double v = 0.0;
            for (int n = 0; n < 3; ++n)
                for (int d = 0; d < 2; ++d)
                {
                    double& p = phase[c][n][d];
                    p += step[c][n][d];
                    p -= std::floor (p);
                    v += 2.0 * p - 1.0;
                }
            b.setSample (c, i, (float) (0.15 * v) + 0.01f * (random.nextFloat() * 2.0f - 1.0f));
        }
    return b;
}
} // namespace zt::producttest
