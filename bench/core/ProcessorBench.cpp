// The processor's own cost per block: gains, meters, loudness, analysis FIFOs, the chain loop,
// mix, safety stage and bypass check, with an empty chain and with eight modules that do nothing.
// Reported as microseconds per block and as percent of one core at the block's real-time rate.
#include "bench/BlockCost.h"
#include "core/ZTProcessor.h"
#include "tests/testproduct/TestProduct.h"
#include <benchmark/benchmark.h>

namespace
{
void BM_ProcessorCoreOverhead (benchmark::State& state)
{
    const int modules = (int) state.range (0);
    const double sampleRate = (double) state.range (1);
    const int block = (int) state.range (2);

    zt::test::config() = {};
    zt::test::config().withGain = false;
    zt::test::config().withDelays = false;
    zt::test::config().passThroughModules = modules;

    zt::ZTProcessor processor;
    processor.prepareToPlay (sampleRate, block);
    // Noise at unity gain: the chain passes it unchanged, so every iteration sees the same signal.
    juce::AudioBuffer<float> buffer (2, block);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            buffer.setSample (c, i, 0.5f * random.nextFloat() - 0.25f);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    zt::bench::reportBlockCost (state, block, sampleRate);
    zt::test::config() = {};
}
} // namespace

BENCHMARK (BM_ProcessorCoreOverhead)
    ->ArgNames ({ "modules", "rate", "block" })
    ->ArgsProduct ({ { 0, 8 }, { 48000, 96000 }, { 32, 128, 512 } });
