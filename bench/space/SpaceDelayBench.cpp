// The delay module through process at the settings of the peer table (Digital, a synced quarter
// note at 120 BPM, 50 % feedback, 30 % mix) and at the product's default (Tape), 512-sample
// blocks, 48 kHz stereo, seeded noise, denormals flushed as on the audio thread. core_pct is the
// mean in percent of one core at real time.
#include "modules/space/Delay.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
constexpr double sampleRate = 48000.0;

// args: mode (0 Digital, 1 Tape, 2 Analog, 3 Diffuse), block
void BM_DelayModule (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int block = (int) state.range (1);
    zt::Delay delay ("dly", "Delay", 25.0f, 1);
    zt::bench::BoundModule bound (delay);
    bound.set ("mode", (float) state.range (0));
    bound.set ("sync", 1.0f);
    bound.set ("divl", 10.0f);
    bound.set ("feedback", 50.0f);
    bound.set ("mix", 30.0f);
    delay.prepare (sampleRate, block, 2);

    juce::AudioBuffer<float> input (2, block), buffer (2, block);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            input.setSample (c, i, 0.5f * random.nextFloat() - 0.25f);
    zt::ProcessContext context;
    for (int i = 0; i < (int) (2.0 * sampleRate) / block; ++i)  // lines filled, fades done
    {
        buffer.makeCopyOf (input, true);
        delay.process (buffer, context);
    }
    for (auto _ : state)
    {
        buffer.copyFrom (0, 0, input, 0, 0, block);
        buffer.copyFrom (1, 0, input, 1, 0, block);
        delay.process (buffer, context);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    using Counter = benchmark::Counter;
    const double iterations = (double) state.iterations();
    state.SetItemsProcessed ((int64_t) state.iterations() * block * 2);
    state.counters["core_pct"] = Counter (iterations * (double) block / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}
} // namespace

BENCHMARK (BM_DelayModule)->ArgNames ({ "mode", "block" })->ArgsProduct ({ { 0, 1, 2, 3 }, { 512 } });
