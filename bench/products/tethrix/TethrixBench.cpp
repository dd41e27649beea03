// The vocal glue product through the whole processor: stereo, 48 kHz, 512-sample blocks, a stereo
// sidechain bus present. Every program on the sung-like tone with a silent sidechain (the beat
// programs on a noise beat instead), and the heaviest case a vocal instance meets: the vocal role
// hearing a beat on its sidechain, with the look-ahead on. Microseconds per block and percent of
// one core.
#include "bench/products/Sidechain.h"
#include "bench/products/SungBlocks.h"
#include <benchmark/benchmark.h>

namespace
{
using zt::bench::sungBlock, zt::bench::sungRate;

juce::AudioBuffer<float> beat()
{
    juce::AudioBuffer<float> b (2, (int) sungRate);
    juce::Random random (2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

void run (benchmark::State& state, int program, bool lookAhead, bool keyed)
{
    zt::ZTProcessor processor;
    zt::bench::openStereoSidechain (processor);
    processor.setCurrentProgram (program);
    state.SetLabel (processor.getProgramName (program).toStdString());
    if (lookAhead)
        processor.setParameterValue ("teth_look", 1.0f);
    processor.prepareToPlay (sungRate, sungBlock);

    // Main input on channels 0 and 1, the sidechain (the beat, or silence) on 2 and 3.
    const bool beatRole = processor.getProgramName (program).startsWith ("Beat Track");
    const auto main = beatRole ? beat() : zt::bench::sungToneWithNoise();
    const auto key = beat();
    const auto source = zt::bench::withSidechain (main, keyed ? &key : nullptr);
    juce::MidiBuffer midi;
    zt::bench::runLooped (state, source, sungBlock, sungRate,
                          [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
}

// Every factory program by its index, named in the label.
void BM_TethrixProgram (benchmark::State& state)
{
    run (state, (int) state.range (0), false, false);
}

void BM_TethrixVocalOnSidechainBeatWithLookAhead (benchmark::State& state)
{
    run (state, 0, true, true);
}
} // namespace

BENCHMARK (BM_TethrixProgram)->DenseRange (0, 11)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TethrixVocalOnSidechainBeatWithLookAhead)->Unit (benchmark::kMicrosecond);
