// The riser through process(): idle (the sixteen-times round trip alone, tails gone) and active
// (Rise 100, every stage at 100 %). Per stereo sample frame (items) and percent of one core.
#include "modules/vocal/Riser.h"
#include "bench/BlockCost.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;

// Args: active (0 idle, 1 every stage at 100 %), sample rate.
void BM_Riser (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const bool active = state.range (0) != 0;
    const double sampleRate = (double) state.range (1);
    zt::Riser riser ("rsr", "Riser");
    zt::bench::BoundModule bound (riser);
    if (active)
        for (const char* id : { "rise", "filter", "space", "echo", "phaser", "drive", "width", "noise" })
            bound.set (id, 100.0f);
    riser.prepare (sampleRate, blockSize, 2);

    const int length = 32 * blockSize;
    juce::AudioBuffer<float> input (2, length);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
    juce::AudioBuffer<float> work (2, blockSize);
    zt::ProcessContext context;
    context.sampleRate = sampleRate;

    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, input, c, position, blockSize);
        riser.process (work, context);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::DoNotOptimize (work.getReadPointer (1));
        position = (position + blockSize) % length;
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    zt::bench::reportBlockCost (state, blockSize, sampleRate);
}
} // namespace

BENCHMARK (BM_Riser)->ArgNames ({ "active", "rate" })->ArgsProduct ({ { 0, 1 }, { 48000, 96000 } });
