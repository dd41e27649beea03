// The vocal suite through the whole processor: stereo, 48 kHz, 512-sample blocks of a sung-like tone
// with a little noise. Every program, then each module's own process in chain order, as "Default"
// sets it with tuning switched on; the riser is timed too, since it has latency and runs while off.
#include "bench/products/SungBlocks.h"
#include "core/Module.h"
#include "core/ZTProcessor.h"

namespace
{
using zt::bench::sungBlock;
using zt::bench::sungRate;

void prepare (zt::ZTProcessor& processor)
{
    processor.setPlayConfigDetails (2, 2, sungRate, sungBlock);
    processor.prepareToPlay (sungRate, sungBlock);
}

void BM_ParvaneProgram (benchmark::State& state)
{
    zt::ZTProcessor processor;
    processor.setCurrentProgram ((int) state.range (0));
    state.SetLabel (processor.getProgramName ((int) state.range (0)).toStdString());
    prepare (processor);
    juce::MidiBuffer midi;
    zt::bench::runSungBlocks (state, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
}

void BM_ParvaneModule (benchmark::State& state)
{
    zt::ZTProcessor processor;
    processor.setParameterValue ("tune_on", 1.0f);
    prepare (processor);
    auto& module = *processor.getChain().slots[(size_t) state.range (0)].module;
    state.SetLabel (module.name.toStdString());
    zt::ProcessContext context;
    context.sampleRate = sungRate;
    zt::bench::runSungBlocks (state, [&] (juce::AudioBuffer<float>& block) { module.process (block, context); });
}
} // namespace

BENCHMARK (BM_ParvaneProgram)->DenseRange (0, 10)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ParvaneModule)->DenseRange (0, 12)->Unit (benchmark::kMicrosecond);
