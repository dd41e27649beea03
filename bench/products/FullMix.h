#pragma once

// The full mix the suite benches play: a kick every half second, a 55 Hz saw bass and pink noise
// (opposite in the two channels), around -12 dBFS RMS, two seconds long.
#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>

namespace zt::bench
{
inline juce::AudioBuffer<float> fullMix (double sampleRate, int seed)
{
    const int length = (int) sampleRate * 2;
    juce::AudioBuffer<float> b (2, length);
    juce::Random random (seed);
    float pink[7] = {};
    const int period = (int) sampleRate / 2;
    for (int i = 0; i < length; ++i)
    {
        const double t = (double) (i % period) / sampleRate;
        const float kick = (float) (0.6 * std::exp (-t * 18.0) * std::sin (juce::MathConstants<double>::twoPi * (50.0 * t + 1.5 * (1.0 - std::exp (-t * 40.0)))));
        const float bass = 0.15f * (float) (2.0 * std::fmod (55.0 * i / sampleRate, 1.0) - 1.0);
        for (int r = 0; r < 7; ++r)
            if ((i & ((1 << r) - 1)) == 0)
                pink[r] = random.nextFloat() * 2.0f - 1.0f;
        float sum = 0.0f;
        for (float p : pink)
            sum += p;
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, kick + bass + 0.1f * sum / 7.0f * (c == 0 ? 1.0f : -1.0f));
    }
    return b;
}
} // namespace zt::bench
