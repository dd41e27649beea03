// The de-esser through process(): Split (dynamic shelf) and Wide, with link and a 3 ms lookahead
// whose latency follows the setting, settled or with a frequency that never stops gliding (filter
// redesigns every 32 samples). Reported per stereo sample frame (items) and as percent of one
// core at the real-time rate.
#include "modules/vocal/DeEsser.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;

// args: band (0 Split, 1 Wide), gliding frequency (0/1), sample rate. The input is seeded noise
// loud enough for the detector to reduce all the time; each block is copied from it first.
void BM_DeEsser (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (2);
    const bool gliding = state.range (1) != 0;
    zt::DeEsser deEsser ("ds", "De-Esser", 3.0f, true);
    zt::bench::BoundModule bound (deEsser);
    bound.set ("band", (float) state.range (0));
    bound.set ("thresh", -20.0f);
    bound.set ("look", 1.5f);
    deEsser.prepare (sampleRate, blockSize, 2);

    const int length = 32 * blockSize;
    juce::AudioBuffer<float> input (2, length);
    juce::Random random (3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, (random.nextFloat() - 0.5f) * 0.5f);
    juce::AudioBuffer<float> work (2, blockSize);
    zt::ProcessContext context;
    context.sampleRate = sampleRate;

    int position = 0, blocks = 0;
    for (auto _ : state)
    {
        // A new target every 16 ms keeps the 30 ms glide running.
        if (gliding && blocks++ % 2 == 0)
            bound.set ("freq", (blocks / 2) % 2 == 0 ? 5000.0f : 9000.0f);
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, input, c, position, blockSize);
        deEsser.process (work, context);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::DoNotOptimize (work.getReadPointer (1));
        position = (position + blockSize) % length;
    }

    const double iterations = (double) state.iterations();
    using Counter = benchmark::Counter;
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["core_pct"] = Counter (iterations * blockSize / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}
} // namespace

BENCHMARK (BM_DeEsser)
    ->ArgNames ({ "band", "glide", "rate" })
    ->Args ({ 0, 0, 48000 })
    ->Args ({ 1, 0, 48000 })
    ->Args ({ 0, 1, 48000 })
    ->Args ({ 1, 1, 48000 })
    ->Args ({ 0, 0, 192000 });
