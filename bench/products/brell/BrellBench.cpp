// The mix-bus suite through the whole processor: stereo, 48 kHz, 512-sample blocks of a full mix
// (kick, bass and pink noise) looped over two seconds, with a stereo sidechain bus present. Every
// program with a silent key, and "Default" keyed from the sidechain by a second mix. Every module runs
// whether on or off (none switches hard), so the split between modules is a profile's, not a row's.
// Microseconds per block and percent of one core.
#include "bench/BlockCost.h"
#include "bench/products/FullMix.h"
#include "core/ZTProcessor.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int block = 512;

void run (benchmark::State& state, int program, bool keyed)
{
    zt::ZTProcessor processor;
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    processor.setBusesLayout (layout);
    processor.setCurrentProgram (program);
    state.SetLabel (processor.getProgramName (program).toStdString());
    if (keyed)
        processor.setParameterValue ("bus_extsc", 1.0f);
    processor.prepareToPlay (sampleRate, block);

    const auto main = zt::bench::fullMix (sampleRate, 1);
    const auto key = zt::bench::fullMix (sampleRate, 2);
    juce::AudioBuffer<float> buffer (4, block);
    juce::MidiBuffer midi;
    int position = 0;
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        if (position + block > main.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
        {
            buffer.copyFrom (c, 0, main, c, position, block);
            if (keyed)
                buffer.copyFrom (2 + c, 0, key, c, position, block);
            else
                buffer.clear (2 + c, 0, block);
        }
        position += block;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    zt::bench::reportBlockCost (state, block, sampleRate);
}

// Every factory program by its index, named in the label.
void BM_BrellProgram (benchmark::State& state)
{
    run (state, (int) state.range (0), false);
}

void BM_BrellDefaultKeyed (benchmark::State& state)
{
    run (state, 0, true);
}
} // namespace

BENCHMARK (BM_BrellProgram)->DenseRange (0, 11)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_BrellDefaultKeyed)->Unit (benchmark::kMicrosecond);
