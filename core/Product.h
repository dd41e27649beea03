#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdint>
#include <vector>

namespace zt
{
class ModuleChain;
struct ScanFeatures;
struct ScanResult;

// The product descriptor: what a deliverable is called, how it looks and how SCAN behaves for it.
struct ProductInfo
{
    juce::String name;
    juce::String subtitle;
    juce::String modelCode;
    juce::String badge;
    int layoutKind = 1;               // 0 heritage single module, 1 modern single module, 2 suite
    uint32_t accent = 0xff3d6bff;
    int editorWidth = 860;
    int editorHeight = 520;
    float scanSeconds = 10.0f;
    juce::String scanPrompt { "Play the part you want to process. SCAN listens and proposes a starting point." };
    juce::String tagline;
    int preferredSource = 0;          // a zt::SourceKind; 0 = no preference
};

// One (full parameter ID, plain value) pair: a preset entry or a SCAN proposal.
struct ParamValue
{
    juce::String paramId;
    float value = 0.0f;
};

struct FactoryPreset
{
    juce::String name;
    std::vector<ParamValue> values;
};

// Build-time options of a deliverable; generated from its build call.
struct ProductOptions
{
    bool sidechain = false;           // adds the stereo input bus "Sidechain", off by default
    bool midiInput = false;           // accepts the host's MIDI and hands it to the modules
};

// The product hooks: every deliverable links exactly one definition of each.
ProductInfo makeProductInfo();
void buildModuleChain (ModuleChain& chain);
std::vector<FactoryPreset> makeFactoryPresets();
void finishScan (const ScanFeatures& features, ScanResult& result);
ProductOptions getProductOptions();

// JUCE keeps AudioProcessor::BusesProperties for subclasses; this alias makes it nameable here.
struct BusesPropertiesAccess : juce::AudioProcessor
{
    using Properties = juce::AudioProcessor::BusesProperties;
};
using BusesProperties = BusesPropertiesAccess::Properties;

// "Input" and "Output" in stereo, plus the inactive stereo input "Sidechain" when the product has one.
BusesProperties makeBusesProperties (const ProductOptions& options);

// The layout rule of every deliverable: main output mono or stereo, main input equal to it, and
// (with a sidechain) input bus 1 disabled, mono or stereo.
bool isBusesLayoutAccepted (const juce::AudioProcessor::BusesLayout& layout, const ProductOptions& options);
} // namespace zt
