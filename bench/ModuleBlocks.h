#pragma once

// The loops of a module benchmark. The module is fed stereo blocks through process(); items are
// stereo frames and the block's cost is reported as microseconds and as a share of one core
// (reportBlockCost).
#include "bench/BlockCost.h"
#include "core/Module.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace zt::bench
{
// The module prepared for the source's block size at `rate`, then each iteration one copy of the
// source processed in place.
inline void processBlocks (benchmark::State& state, Module& module, const juce::AudioBuffer<float>& source, double rate)
{
    const int block = source.getNumSamples();
    module.prepare (rate, block, source.getNumChannels());
    ProcessContext context;
    context.sampleRate = rate;
    runLooped (state, source, block, rate, [&] (juce::AudioBuffer<float>& b) { module.process (b, context); });
    state.SetItemsProcessed (state.iterations() * block);
}

// Seeded noise of 0.25 peak, 32 blocks long and looped, through the module (already prepared).
inline void runModuleBlocks (benchmark::State& state, Module& module, double sampleRate, int block)
{
    const int length = 32 * block;
    juce::AudioBuffer<float> input (2, length);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
    ProcessContext context;
    context.sampleRate = sampleRate;
    runLooped (state, input, block, sampleRate, [&] (juce::AudioBuffer<float>& b) { module.process (b, context); });
    state.SetItemsProcessed (state.iterations() * block);
}

// A chord of 110, 277 and 1650 Hz swelling at 3 Hz between 0.2 and 1 of `level` (the middle note
// a radian apart on the two channels): a compressor's gain computer works all the time.
inline juce::AudioBuffer<float> swellingChord (double sampleRate, int length, double level)
{
    juce::AudioBuffer<float> chord (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double notes = std::sin (2 * M_PI * 110.0 * t) + 0.7 * std::sin (2 * M_PI * 277.0 * t + c)
                               + 0.5 * std::sin (2 * M_PI * 1650.0 * t);
            chord.setSample (c, i, (float) (level * notes * (0.6 + 0.4 * std::sin (2 * M_PI * 3.0 * t))));
        }
    return chord;
}
} // namespace zt::bench
