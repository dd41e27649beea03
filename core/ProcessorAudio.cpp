// Placeholder audio path: the chain in series, input and output gain. Replaced by the full path.
#include "core/ZTProcessor.h"

namespace zt
{
void ZTProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    maxBlockSize = juce::jmax (16, maximumExpectedSamplesPerBlock);
    const int channels = juce::jmax (1, getMainBusNumOutputChannels());
    for (auto& slot : chain.slots)
    {
        slot.module->prepare (sampleRate, maxBlockSize, channels);
        slot.module->reset();
    }
    setLatencySamples (chain.getLatencySamples());
}

void ZTProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    ProcessContext context;
    context.sampleRate = sampleRate;
    buffer.applyGain (juce::Decibels::decibelsToGain (inGain.get()));
    for (auto& slot : chain.slots)
        if (slot.module->isOn())
            slot.module->process (buffer, context);
    buffer.applyGain (juce::Decibels::decibelsToGain (outGain.get()));
}

void ZTProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
} // namespace zt
