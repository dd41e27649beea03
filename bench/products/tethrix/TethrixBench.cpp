// The vocal glue product through the whole processor: stereo, 48 kHz, 512-sample blocks, a stereo
// sidechain bus present. Every program on a sung-like tone with a silent sidechain (the beat
// programs on a noise beat instead), and the heaviest case a vocal instance meets: the vocal role
// hearing a beat on its sidechain, with the look-ahead on. Microseconds per block and percent of
// one core.
#include "bench/BlockCost.h"
#include "core/ZTProcessor.h"
#include "tests/products/common/SungTone.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int block = 512;

juce::AudioBuffer<float> beat()
{
    juce::AudioBuffer<float> b (2, (int) sampleRate);
    juce::Random random (2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

void run (benchmark::State& state, int program, bool lookAhead, bool keyed)
{
    zt::ZTProcessor processor;
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    processor.setBusesLayout (layout);
    processor.setCurrentProgram (program);
    state.SetLabel (processor.getProgramName (program).toStdString());
    if (lookAhead)
        processor.setParameterValue ("teth_look", 1.0f);
    processor.prepareToPlay (sampleRate, block);

    const bool beatRole = processor.getProgramName (program).startsWith ("Beat Track");
    const auto main = beatRole ? beat() : zt::producttest::sungTone (220.0, (int) sampleRate, sampleRate);
    const auto key = beat();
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
