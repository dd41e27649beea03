// The synth suite through the whole processor: stereo, 48 kHz, 512-sample blocks of a detuned saw
// chord under a little noise, looped over two seconds. Every program; then, for "Default" and the
// heaviest program, the split between the modules in chain order: the chain run module by module
// on the same blocks, as the processor runs it (a module that is off and has no latency is not
// run), with only the named module timed (the thread's CPU time, as the program rows count),
// over 1500 blocks. Microseconds per block and percent of one core.
#include "bench/BlockCost.h"
#include "core/ZTProcessor.h"
#include "tests/products/common/SawChord.h"
#include <benchmark/benchmark.h>
#include <ctime>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int heaviestProgram = 5;   // "Lo-fi Keys", among the heaviest on every run

struct Chord
{
    juce::AudioBuffer<float> samples = zt::producttest::detunedSawChord ((int) sampleRate * 2, sampleRate);
    int position = 0;

    void next (juce::AudioBuffer<float>& block)
    {
        if (position + blockSize > samples.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, samples, c, position, blockSize);
        position += blockSize;
    }
};

double threadSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

void prepare (zt::ZTProcessor& processor, int program)
{
    processor.setCurrentProgram (program);
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

void BM_LumiskProgram (benchmark::State& state)
{
    zt::ZTProcessor processor;
    const int program = (int) state.range (0);
    prepare (processor, program);
    state.SetLabel (processor.getProgramName (program).toStdString());

    Chord chord;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        chord.next (buffer);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    zt::bench::reportBlockCost (state, blockSize, sampleRate);
}

// One module of a program's chain, timed by hand while the whole chain runs.
void BM_LumiskModule (benchmark::State& state)
{
    zt::ZTProcessor processor;
    const int program = (int) state.range (0);
    const int timed = (int) state.range (1);
    prepare (processor, program);
    auto& chain = processor.getChain();
    auto& module = *chain[timed];
    const bool runs = module.isOn() || module.getLatencySamples() > 0;
    state.SetLabel (processor.getProgramName (program).toStdString() + ": " + module.id.toStdString()
                    + (runs ? (module.isOn() ? "" : " (off, runs for its latency)") : " (off, not run)"));

    zt::ProcessContext context;
    context.sampleRate = sampleRate;
    Chord chord;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        chord.next (buffer);
        double seconds = 0.0;
        for (int m = 0; m < chain.size(); ++m)
        {
            auto& each = *chain[m];
            if (! each.isOn() && each.getLatencySamples() == 0)
                continue;
            if (m != timed)
            {
                each.process (buffer, context);
                continue;
            }
            const double start = threadSeconds();
            each.process (buffer, context);
            seconds = threadSeconds() - start;
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        state.SetIterationTime (seconds);
    }
    zt::bench::reportBlockCost (state, blockSize, sampleRate);
}
} // namespace

BENCHMARK (BM_LumiskProgram)->DenseRange (0, 15)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LumiskModule)
    ->ArgsProduct ({ { 0, heaviestProgram }, benchmark::CreateDenseRange (0, 7, 1) })
    ->UseManualTime()
    ->Iterations (1500)
    ->Unit (benchmark::kMicrosecond);
