// The mix-bus suite through the whole processor: stereo, 48 kHz, 512-sample blocks of a full mix
// (kick, bass and pink noise) looped over two seconds, with a stereo sidechain bus present. Every
// program with a silent key, and "Default" keyed from the sidechain by a second mix. Every module runs
// whether on or off (none switches hard), so the split between modules is a profile's, not a row's.
// Microseconds per block and percent of one core.
#include "bench/BlockCost.h"
#include "bench/products/FullMix.h"
#include "bench/products/Sidechain.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int block = 512;

void run (benchmark::State& state, int program, bool keyed)
{
    zt::ZTProcessor processor;
    zt::bench::openStereoSidechain (processor);
    processor.setCurrentProgram (program);
    state.SetLabel (processor.getProgramName (program).toStdString());
    if (keyed)
        processor.setParameterValue ("bus_extsc", 1.0f);
    processor.prepareToPlay (sampleRate, block);

    const auto main = zt::bench::fullMix (sampleRate, 1);
    const auto key = zt::bench::fullMix (sampleRate, 2);
    const auto source = zt::bench::withSidechain (main, keyed ? &key : nullptr);
    juce::MidiBuffer midi;
    zt::bench::runLooped (state, source, block, sampleRate,
                          [&] (juce::AudioBuffer<float>& b) { processor.processBlock (b, midi); });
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
