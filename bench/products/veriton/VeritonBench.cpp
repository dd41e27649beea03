// The whole pitch-correction processor: stereo, 512-sample blocks, Studio and Live, on a sung-like
// tone (eight harmonics, 5.5 Hz vibrato of half a semitone) and on noise, both looped over one
// second. Reported as microseconds per block and percent of one core.
#include "bench/BlockCost.h"
#include "core/ZTProcessor.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
juce::AudioBuffer<float> signalOf (bool noise, double rate)
{
    const int length = (int) rate;
    juce::AudioBuffer<float> b (2, length);
    juce::Random random (1);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        float v;
        if (noise)
            v = 0.2f * random.nextFloat() - 0.1f;
        else
        {
            const double f = 196.0 * std::pow (2.0, 0.5 / 12.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * i / rate));
            phase += 2.0 * juce::MathConstants<double>::pi * f / rate;
            double sum = 0.0;
            for (int k = 1; k <= 8; ++k)
                sum += std::sin (k * phase) / k;
            v = (float) (0.2 * sum);
        }
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

void BM_Veriton (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const bool live = state.range (1) != 0;
    const bool noise = state.range (2) != 0;
    constexpr int block = 512;

    zt::ZTProcessor processor;
    processor.setParameterValue ("tune_mode", live ? 1.0f : 0.0f);
    processor.setPlayConfigDetails (2, 2, sampleRate, block);
    processor.prepareToPlay (sampleRate, block);

    const auto source = signalOf (noise, sampleRate);
    juce::MidiBuffer midi;
    zt::bench::runLooped (state, source, block, sampleRate,
                          [&] (juce::AudioBuffer<float>& buffer) { processor.processBlock (buffer, midi); });
}
} // namespace

BENCHMARK (BM_Veriton)
    ->ArgNames ({ "rate", "live", "noise" })
    ->ArgsProduct ({ { 48000, 96000 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
