/*
 * Declares a product's buses and vets the layouts a host proposes, both from the same options.
 */
#include "core/Product.h"

namespace zt
{
BusesProperties makeBusesProperties (const ProductOptions& options)
{
    auto buses = BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    // Added after the main input, the sidechain becomes input bus 1, the index
    // isBusesLayoutAccepted reads.
    if (options.sidechain)
        buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);
    return buses;
}

bool isBusesLayoutAccepted (const juce::AudioProcessor::BusesLayout& layout, const ProductOptions& options)
{
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };

    const auto mainOut = layout.getMainOutputChannelSet();
    // A disabled main output fails too, being neither mono nor stereo.
    if (! monoOrStereo (mainOut) || layout.getMainInputChannelSet() != mainOut)
        return false;

    // The size test keeps index 1 in range.
    if (options.sidechain && layout.inputBuses.size() >= 2)
    {
        const auto& sidechain = layout.inputBuses.getReference (1);
        if (! sidechain.isDisabled() && ! monoOrStereo (sidechain))
            return false;
    }
    return true;
}
} // namespace zt
