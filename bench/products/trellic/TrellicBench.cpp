// The live-vocal chain through the whole processor: stereo, 48 kHz, 512-sample blocks of a sung-like
// tone (eight harmonics, 5.5 Hz vibrato) with a little noise, looped over one second. Every program,
// then each module alone (the others switched off; tuning switched on for its own row) in chain
// order. Reported as microseconds per block and percent of one core.
#include "bench/products/SungBlocks.h"
#include "core/ZTProcessor.h"

namespace
{
const char* const moduleSwitches[] = { "gate_on", "eq_on", "fet_on", "ds_on", "tune_on", "dly_on", "verb_on" };

void run (benchmark::State& state, zt::ZTProcessor& processor)
{
    processor.setPlayConfigDetails (2, 2, zt::bench::sungRate, zt::bench::sungBlock);
    processor.prepareToPlay (zt::bench::sungRate, zt::bench::sungBlock);
    juce::MidiBuffer midi;
    zt::bench::runSungBlocks (state, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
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
