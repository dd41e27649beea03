// The bus compressor through process(): four-times detector, console stage, mix. Reported per
// stereo sample frame (items) and as percent of one core at the real-time rate.
#include "modules/mastering_bus/BusComp.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
constexpr int blockSize = 512;

// Args: SC HPF choice (0 off, 3 "150 Hz"), console (%), sample rate. A swelling chord about
// 10 dB over the threshold at 4:1, so the gain computer works all the time.
void BM_BusComp (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (2);
    zt::BusComp bus ("bus", "Bus", true);
    zt::bench::BoundModule bound (bus);
    bound.set ("thresh", -24.0f);
    bound.set ("ratio", 2.0f);
    bound.set ("schpf", (float) state.range (0));
    bound.set ("console", (float) state.range (1));
    bound.set ("mix", 80.0f);
    bus.prepare (sampleRate, blockSize, 2);
    bus.reset();

    const int length = 32 * blockSize;
    juce::AudioBuffer<float> input (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double chord = std::sin (2 * M_PI * 110.0 * t) + 0.7 * std::sin (2 * M_PI * 277.0 * t + c)
                               + 0.5 * std::sin (2 * M_PI * 1650.0 * t);
            input.setSample (c, i, (float) (0.25 * chord * (0.6 + 0.4 * std::sin (2 * M_PI * 3.0 * t))));
        }
    juce::AudioBuffer<float> work (2, blockSize);
    zt::ProcessContext context;
    context.sampleRate = sampleRate;

    int position = 0;
    float reduction = 0.0f;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, input, c, position, blockSize);
        bus.process (work, context);
        reduction = bus.meter.load();
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::DoNotOptimize (work.getReadPointer (1));
        position = (position + blockSize) % length;
    }

    const double iterations = (double) state.iterations();
    using Counter = benchmark::Counter;
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["core_pct"] = Counter (iterations * blockSize / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
    state.counters["gr_db"] = reduction;
}
} // namespace

BENCHMARK (BM_BusComp)
    ->ArgNames ({ "schpf", "console", "rate" })
    ->ArgsProduct ({ { 0, 3 }, { 0, 30 }, { 48000, 96000 } });
