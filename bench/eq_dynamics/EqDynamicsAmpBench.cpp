// The amp and cabinet per block of stereo noise: each model at each oversampling factor, with a
// built-in cabinet (2x12 Closed) and with a 4096-tap user IR. Reported as items (samples x
// channels) per second and as percent of one core at the block's real-time rate.
#include "modules/eq_dynamics/AmpCab.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>

namespace
{
void BM_AmpCab (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (0);
    const int model = (int) state.range (1);
    const int cab = (int) state.range (2);
    constexpr int block = 256;

    auto amp = std::make_unique<zt::AmpCab> ("amp", "Amp");
    zt::bench::BoundModule rig (*amp);
    rig.set ("amp", (float) model);
    if (cab == zt::AmpCab::userIrCab)
    {
        // Half a second of decaying noise: the loader keeps 4096 taps of it.
        juce::Random random (2);
        std::vector<float> ir (24000);
        for (size_t i = 0; i < ir.size(); ++i)
            ir[i] = (random.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) i / 4000.0f);
        rig.host->state.state.setProperty (amp->userIrProperty,
                                           zt::AmpCab::encodeUserIr (48000.0, ir.data(), (int) ir.size()), nullptr);
    }
    rig.set ("cab", (float) cab);
    amp->prepare (sampleRate, block, 2);

    juce::AudioBuffer<float> input (2, block), buffer (2, block);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            input.setSample (c, i, 0.5f * random.nextFloat() - 0.25f);
    zt::ProcessContext context;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        amp->process (buffer, context);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    amp.reset();  // before the state it listens to

    state.SetItemsProcessed ((int64_t) state.iterations() * block * 2);
    using Counter = benchmark::Counter;
    state.counters["core_pct"] = Counter ((double) state.iterations() * block / sampleRate / 100.0,
                                          Counter::kIsRate | Counter::kInvert);
}
} // namespace

BENCHMARK (BM_AmpCab)
    ->ArgNames ({ "rate", "model", "cab" })
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 0, 1, 2 }, { 1, zt::AmpCab::userIrCab } });
