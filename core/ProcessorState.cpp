// Placeholder parameter setting, presets, A/B and state. Replaced by the full implementation.
#include "core/ZTProcessor.h"
#include "platform/Platform.h"

namespace zt
{
void ZTProcessor::setParameterValue (const juce::String& paramId, float plainValue)
{
    if (auto* p = state.getParameter (paramId))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, p->convertTo0to1 (p->getNormalisableRange().snapToLegalValue (plainValue))));
        p->endChangeGesture();
    }
}

void ZTProcessor::resetParametersToDefaults() {}
void ZTProcessor::loadFactoryPreset (int) {}
void ZTProcessor::selectABSlot (int) {}

juce::File ZTProcessor::getUserPresetFolder() const
{
    return platform::getUserMusicFolder().getChildFile ("Ziltrane").getChildFile ("Presets").getChildFile (productInfo.name);
}

void ZTProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    if (auto xml = state.copyState().createXml())
        copyXmlToBinary (*xml, destination);
}

void ZTProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (state.state.getType()))
            state.replaceState (juce::ValueTree::fromXml (*xml));
}
} // namespace zt
