#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace zt::bench
{
// Reports a block benchmark's cost as microseconds per block and percent of one core at the block's
// real-time rate.
inline void reportBlockCost (benchmark::State& state, int block, double sampleRate)
{
    const double iterations = (double) state.iterations();
    using Counter = benchmark::Counter;
    state.counters["us_per_block"] = Counter (iterations * 1.0e-6, Counter::kIsRate | Counter::kInvert);
    state.counters["core_pct"] = Counter (iterations * (double) block / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}

// Feeds the source, looped, through process (a stereo block of blockSize samples, in place) once per
// iteration, and reports the cost per block.
template <typename Process>
void runLooped (benchmark::State& state, const juce::AudioBuffer<float>& source, int blockSize, double sampleRate,
                Process&& process)
{
    juce::AudioBuffer<float> buffer (source.getNumChannels(), blockSize);
    juce::ScopedNoDenormals noDenormals;
    int position = 0;
    for (auto _ : state)
    {
        if (position + blockSize > source.getNumSamples())
            position = 0;
        for (int c = 0; c < source.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, source, c, position, blockSize);
        position += blockSize;
        process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportBlockCost (state, blockSize, sampleRate);
}
} // namespace zt::bench
