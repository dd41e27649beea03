#pragma once

// The loop of a module bench: seeded noise of 0.25 peak, fed through process() in stereo blocks of
// `block` samples, with items (stereo frames) and the block cost reported.
#include "bench/BlockCost.h"
#include "core/Module.h"
#include <benchmark/benchmark.h>

namespace zt::bench
{
inline void runModuleBlocks (benchmark::State& state, Module& module, double sampleRate, int block)
{
    const int length = 32 * block;
    juce::AudioBuffer<float> input (2, length);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
    juce::AudioBuffer<float> work (2, block);
    ProcessContext context;
    context.sampleRate = sampleRate;

    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, input, c, position, block);
        module.process (work, context);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::DoNotOptimize (work.getReadPointer (1));
        position = (position + block) % length;
    }
    state.SetItemsProcessed (state.iterations() * block);
    reportBlockCost (state, block, sampleRate);
}
} // namespace zt::bench
