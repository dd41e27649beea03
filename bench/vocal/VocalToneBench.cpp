// Exciter and air band per stereo sample at 48 kHz in 512-sample blocks.
#include "bench/BoundModule.h"
#include "modules/vocal/AirBand.h"
#include "modules/vocal/Exciter.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;

juce::AudioBuffer<float> noiseBlock()
{
    juce::AudioBuffer<float> b (2, blockSize);
    juce::Random random (11);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            b.setSample (c, i, random.nextFloat() - 0.5f);
    return b;
}

// Arg: Body off (0) or on (1).
void BM_Exciter (benchmark::State& state)
{
    zt::Exciter exciter ("exc", "Exciter");
    zt::bench::BoundModule bound (exciter);
    bound.set ("amount", 40.0f);
    bound.set ("body", state.range (0) != 0 ? 40.0f : 0.0f);
    exciter.prepare (48000.0, blockSize, 2);
    auto buffer = noiseBlock();
    const auto source = buffer;
    zt::ProcessContext context;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        exciter.process (buffer, context);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSize);  // items: stereo samples
}
BENCHMARK (BM_Exciter)->Arg (0)->Arg (1);

// Arg: at rest (0) or gliding across the full range every block (1).
void BM_AirBand (benchmark::State& state)
{
    zt::AirBand air;
    zt::bench::BoundModule bound (air);
    bound.set ("gain", 9.0f);
    air.prepare (48000.0, blockSize, 2);
    auto buffer = noiseBlock();
    const auto source = buffer;
    zt::ProcessContext context;
    const bool glide = state.range (0) != 0;
    bool high = false;
    for (auto _ : state)
    {
        if (glide)
        {
            // Far from the target every block: a redesign per 32 samples throughout.
            air.currentFrequency = high ? 2500.0f : 40000.0f;
            bound.set ("freq", high ? 4.0f : 0.0f);
            high = ! high;
        }
        buffer.makeCopyOf (source, true);
        air.process (buffer, context);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSize);  // items: stereo samples
}
BENCHMARK (BM_AirBand)->Arg (0)->Arg (1);
} // namespace
