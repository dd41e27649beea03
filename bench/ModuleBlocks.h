#pragma once

// The loop of a module benchmark: the module prepared for the source's block size at `rate`, then
// each iteration one copy of the source processed in place. Items are stereo samples; the block's
// cost is reported as microseconds and as a share of one core (reportBlockCost).
#include "bench/BlockCost.h"
#include "core/Module.h"
#include <benchmark/benchmark.h>

namespace zt::bench
{
inline void processBlocks (benchmark::State& state, Module& module, const juce::AudioBuffer<float>& source, double rate)
{
    juce::ScopedNoDenormals noDenormals;
    const int block = source.getNumSamples();
    module.prepare (rate, block, source.getNumChannels());
    juce::AudioBuffer<float> buffer (source.getNumChannels(), block);
    ProcessContext context;
    context.sampleRate = rate;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        module.process (buffer, context);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * block);
    reportBlockCost (state, block, rate);
}
} // namespace zt::bench
