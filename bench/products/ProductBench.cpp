// A whole product through its processor: every factory program, stereo, 512-sample blocks at
// 48 kHz, as microseconds per block and percent of one core. One executable per product
// (build/bench/<product>_bench), linked with that product's hooks.
#include "core/ZTProcessor.h"
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void runProgram (benchmark::State& state, int program)
{
    zt::ZTProcessor processor;
    processor.setCurrentProgram (program);
    processor.prepareToPlay (sampleRate, blockSize);

    // Two seconds of seeded noise at about -12 dBFS, played round and round.
    juce::AudioBuffer<float> source (2, (int) sampleRate * 2);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position, blockSize);
        position = (position + blockSize) % (source.getNumSamples() - blockSize);
        state.ResumeTiming();
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const double iterations = (double) state.iterations();
    using Counter = benchmark::Counter;
    state.counters["us_per_block"] = Counter (iterations * 1.0e-6, Counter::kIsRate | Counter::kInvert);
    state.counters["core_pct"] = Counter (iterations * blockSize / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
    state.SetItemsProcessed ((int64_t) iterations * blockSize * 2);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    {
        zt::ZTProcessor probe;
        const auto product = probe.getProductInfo().name;
        for (int program = 0; program < probe.getNumPrograms(); ++program)
            benchmark::RegisterBenchmark ((product + "/" + juce::String (program) + " " + probe.getProgramName (program)).toRawUTF8(),
                                          runProgram, program)
                ->Unit (benchmark::kMicrosecond);
    }
    ::benchmark::Initialize (&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
