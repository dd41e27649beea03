// The vocal modules through process(), and the four-times decimation step on its own.
// Reported per stereo sample frame (items) and as percent of one core at the real-time rate.
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/Fir4xOversampler.h"
#include "modules/vocal/OptoComp.h"
#include "bench/BoundModule.h"
#include "bench/ModuleBlocks.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;

using zt::bench::BoundModule;

// The opto compressor with the colour at 100 % and about 10 dB of reduction (reported as gr_db)
// on a swelling chord. Args: variant (0 tube, 1 iron), mode (0 Compress, 1 Limit), sample rate,
// emphasis (% ; at 0 the detector skips the shelf).
void BM_OptoComp (benchmark::State& state)
{
    const double sampleRate = (double) state.range (2);
    zt::OptoComp opto ("opto", (int) state.range (0), "Opto");
    BoundModule bound (opto);
    bound.set ("color", 100.0f);
    bound.set ("mode", (float) state.range (1));
    bound.set ("peak", state.range (1) == 0 ? 70.0f : 78.0f);
    bound.set ("emph", (float) state.range (3));
    opto.prepare (sampleRate, blockSize, 2);

    const auto input = zt::bench::swellingChord (sampleRate, 32 * blockSize, 0.3);
    zt::ProcessContext context;
    context.sampleRate = sampleRate;
    double reduction = 0;
    zt::bench::runLooped (state, input, blockSize, sampleRate, [&] (juce::AudioBuffer<float>& b) {
        opto.process (b, context);
        reduction = opto.meter.load();
    });
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["gr_db"] = reduction;
}

// One decimation step (four samples in, one out) on two channels, per base-rate stereo frame.
void BM_Fir4xDecimation (benchmark::State& state)
{
    zt::Fir4xOversampler oversampler;
    const float* kernel = zt::fir4xDownKernel();
    juce::Random random (3);
    float v[2][4];
    for (auto& channel : v)
        for (auto& x : channel)
            x = random.nextFloat() - 0.5f;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            benchmark::DoNotOptimize (oversampler.downsample (0, v[0], kernel));
            benchmark::DoNotOptimize (oversampler.downsample (1, v[1], kernel));
        }
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK (BM_OptoComp)
    ->ArgNames ({ "variant", "mode", "rate", "emph" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 48000, 192000 }, { 0, 30 } });
BENCHMARK (BM_Fir4xDecimation);
