// The maximizer through process(), 512-sample stereo blocks of a loud mix that keeps the limiter
// working. Reported per stereo sample frame (items) and as percent of one core at the real-time
// rate. The detector's share is the difference between true peak on and off.
#include "modules/mastering_bus/Maximizer.h"
#include "bench/BlockCost.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
constexpr int blockSize = 512;

juce::AudioBuffer<float> loudMix (double sampleRate, int length)
{
    juce::AudioBuffer<float> input (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double kick = std::exp (-std::fmod (t, 0.5) * 12.0) * std::sin (2 * M_PI * 55.0 * t);
            const double chord = std::sin (2 * M_PI * 110.0 * t) + 0.7 * std::sin (2 * M_PI * 277.0 * t + c)
                               + 0.5 * std::sin (2 * M_PI * 1650.0 * t) + 0.3 * std::sin (2 * M_PI * 7040.0 * t + 2 * c);
            input.setSample (c, i, (float) (0.3 * chord + 0.6 * kick));
        }
    return input;
}

// Args: style index, true peak (0/1), dither choice, Auto Target (0/1), sample rate.
void BM_Maximizer (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (4);
    zt::Maximizer max ("max", "Maximizer");
    zt::bench::BoundModule bound (max);
    bound.set ("gain", 9.0f);
    bound.set ("ceiling", -1.0f);
    bound.set ("style", (float) state.range (0));
    bound.set ("tp", (float) state.range (1));
    bound.set ("dither", (float) state.range (2));
    bound.set ("autotgt", (float) state.range (3));
    max.prepare (sampleRate, blockSize, 2);

    const int length = 64 * blockSize;
    const auto input = loudMix (sampleRate, length);
    juce::AudioBuffer<float> work (2, blockSize);
    zt::ProcessContext context;
    context.sampleRate = sampleRate;

    int position = 0;
    float reduction = 0.0f;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, input, c, position, blockSize);
        max.process (work, context);
        reduction = std::max (reduction, max.meter.load());
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::DoNotOptimize (work.getReadPointer (1));
        position = (position + blockSize) % length;
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    zt::bench::reportBlockCost (state, blockSize, sampleRate);
    state.counters["gr_db"] = reduction;
}
} // namespace

// Styles at 48 kHz with true peak on and off: "Transparent", "Loud", "Warm", "Aggressive".
BENCHMARK (BM_Maximizer)
    ->ArgNames ({ "style", "tp", "dither", "autotgt", "rate" })
    ->ArgsProduct ({ { 0, 2, 3, 4 }, { 0, 1 }, { 0 }, { 0 }, { 48000 } });
// Shaped dither and Auto Target against both off, and the higher rates, in the costliest style.
BENCHMARK (BM_Maximizer)
    ->ArgNames ({ "style", "tp", "dither", "autotgt", "rate" })
    ->Args ({ 4, 1, 4, 1, 48000 })
    ->Args ({ 4, 1, 0, 0, 96000 })
    ->Args ({ 4, 1, 0, 0, 192000 });
