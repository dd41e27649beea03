// The live-vocal chain through the whole processor: stereo, 48 kHz, 512-sample blocks of a sung-like
// tone (eight harmonics, 5.5 Hz vibrato) with a little noise, looped over one second. Every program,
// then each module alone (the others switched off; tuning switched on for its own row) in chain
// order. Reported as microseconds per block and percent of one core.
#include "bench/BlockCost.h"
#include "core/ZTProcessor.h"
#include "tests/products/common/SungTone.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
const char* const moduleSwitches[] = { "gate_on", "eq_on", "fet_on", "ds_on", "tune_on", "dly_on", "verb_on" };

void run (benchmark::State& state, zt::ZTProcessor& processor)
{
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    auto source = zt::producttest::sungTone (220.0, (int) sampleRate, sampleRate);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.addSample (c, i, 0.02f * random.nextFloat() - 0.01f);

    juce::MidiBuffer midi;
    zt::bench::runLooped (state, source, blockSize, sampleRate,
                          [&] (juce::AudioBuffer<float>& buffer) { processor.processBlock (buffer, midi); });
}

void BM_TrellicProgram (benchmark::State& state)
{
    zt::ZTProcessor processor;
    processor.setCurrentProgram ((int) state.range (0));
    state.SetLabel (processor.getProgramName ((int) state.range (0)).toStdString());
    run (state, processor);
}

void BM_TrellicModuleAlone (benchmark::State& state)
{
    zt::ZTProcessor processor;
    const auto index = (size_t) state.range (0);
    for (size_t i = 0; i < std::size (moduleSwitches); ++i)
        processor.setParameterValue (moduleSwitches[i], i == index ? 1.0f : 0.0f);
    state.SetLabel (moduleSwitches[index]);
    run (state, processor);
}
} // namespace

BENCHMARK (BM_TrellicProgram)->DenseRange (0, 10)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TrellicModuleAlone)->DenseRange (0, 6)->Unit (benchmark::kMicrosecond);
