// The mastering suite through the whole processor: stereo, 48 kHz, 512-sample blocks of a full mix
// (kick, bass and pink noise) looped over two seconds, every factory program. No module switches
// hard, so the resonance stage's transforms and the tape's oversampling run while they are off and
// every program pays for all six. The split, for "Default" and "Rock Master - Dense" (the heaviest
// when last measured): each module's own process call on the same blocks, in chain order, as the
// processor prepared it under the program. Microseconds per block and percent of one core.
#include "bench/BlockCost.h"
#include "bench/products/FullMix.h"
#include "core/ZTProcessor.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int block = 512;

// Plays the mix block by block through step until the benchmark has its figure.
template <typename Step>
void loop (benchmark::State& state, Step&& step)
{
    const auto mix = zt::bench::fullMix (sampleRate, 1);
    juce::AudioBuffer<float> buffer (2, block);
    int position = 0;
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        if (position + block > mix.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, mix, c, position, block);
        position += block;
        step (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    zt::bench::reportBlockCost (state, block, sampleRate);
}

// Every factory program by its index, named in the label.
void BM_VestranProgram (benchmark::State& state)
{
    zt::ZTProcessor processor;
    const int program = (int) state.range (0);
    processor.setCurrentProgram (program);
    processor.prepareToPlay (sampleRate, block);
    state.SetLabel (processor.getProgramName (program).toStdString());
    juce::MidiBuffer midi;
    loop (state, [&] (juce::AudioBuffer<float>& buffer) { processor.processBlock (buffer, midi); });
}

// One module of the chain (second argument, in chain order) under a program (first argument).
void BM_VestranModule (benchmark::State& state)
{
    zt::ZTProcessor processor;
    const int program = (int) state.range (0);
    processor.setCurrentProgram (program);
    processor.prepareToPlay (sampleRate, block);
    auto& module = *processor.getChain()[(int) state.range (1)];
    state.SetLabel (processor.getProgramName (program).toStdString() + " / " + module.id.toStdString());
    zt::ProcessContext context;
    context.sampleRate = sampleRate;
    loop (state, [&] (juce::AudioBuffer<float>& buffer) { module.process (buffer, context); });
}
} // namespace

BENCHMARK (BM_VestranProgram)->DenseRange (0, 10)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_VestranModule)->ArgsProduct ({ { 0, 10 }, benchmark::CreateDenseRange (0, 5, 1) })->Unit (benchmark::kMicrosecond);
