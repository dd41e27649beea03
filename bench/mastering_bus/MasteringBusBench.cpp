// The bus compressor through process(): four-times detector, console stage, mix. Reported per
// stereo sample frame (items) and as percent of one core at the real-time rate.
#include "modules/mastering_bus/BusComp.h"
#include "bench/BoundModule.h"
#include "bench/ModuleBlocks.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;

// Args: SC HPF choice (0 off, 3 "150 Hz"), console (%), sample rate, tiled four-times runs (0 the
// per-sample kernels' sums, 1 the tiled ones). A swelling chord about
// 10 dB over the threshold at 4:1, so the gain computer works all the time.
void BM_BusComp (benchmark::State& state)
{
    const double sampleRate = (double) state.range (2);
    zt::BusComp bus ("bus", "Bus", true);
    bus.tiledRuns = state.range (3) != 0;
    zt::bench::BoundModule bound (bus);
    bound.set ("thresh", -24.0f);
    bound.set ("ratio", 2.0f);
    bound.set ("schpf", (float) state.range (0));
    bound.set ("console", (float) state.range (1));
    bound.set ("mix", 80.0f);
    bus.prepare (sampleRate, blockSize, 2);
    bus.reset();

    const auto input = zt::bench::swellingChord (sampleRate, 32 * blockSize, 0.25);
    zt::ProcessContext context;
    context.sampleRate = sampleRate;
    float reduction = 0;
    zt::bench::runLooped (state, input, blockSize, sampleRate, [&] (juce::AudioBuffer<float>& b) {
        bus.process (b, context);
        reduction = bus.meter.load();
    });
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["gr_db"] = reduction;
}
} // namespace

BENCHMARK (BM_BusComp)
    ->ArgNames ({ "schpf", "console", "rate", "tiled" })
    ->ArgsProduct ({ { 0, 3 }, { 0, 30 }, { 48000, 96000 }, { 0, 1 } });
