// A program of the guitar suite through the whole processor: stereo, 48 kHz, 512-sample blocks of
// noise at about -20 dBFS. Reported as microseconds per block and percent of one core.
#include "bench/BlockCost.h"
#include "core/ZTProcessor.h"
#include <benchmark/benchmark.h>

namespace
{
void BM_OrvellProgram (benchmark::State& state, const char* programName)
{
    constexpr double sampleRate = 48000.0;
    constexpr int block = 512;
    zt::ZTProcessor processor;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i) == programName)
            processor.setCurrentProgram (i);
    processor.setPlayConfigDetails (2, 2, sampleRate, block);
    processor.prepareToPlay (sampleRate, block);

    juce::AudioBuffer<float> noise (2, block), buffer (2, block);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            noise.setSample (c, i, 0.2f * random.nextFloat() - 0.1f);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    zt::bench::reportBlockCost (state, block, sampleRate);
}
} // namespace

BENCHMARK_CAPTURE (BM_OrvellProgram, Default, "Default")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_OrvellProgram, LeadSolo, "Lead Solo")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_OrvellProgram, CrunchRhythmDoubled, "Crunch Rhythm (doubled)")->Unit (benchmark::kMicrosecond);
