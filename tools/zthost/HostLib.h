#pragma once

// Loading and driving built VST3 bundles the way a DAW does: through JUCE's VST3 hosting.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <map>
#include <vector>

namespace zt::host
{
// What the module's factory says about itself, read straight through the VST3 interfaces.
struct FactoryInfo
{
    struct ClassInfo
    {
        juce::String name, category, subCategories, vendor, version, sdkVersion, classIdHex;
        int cardinality = 0;
        unsigned flags = 0;
    };

    juce::String vendor, url, email;
    int flags = 0;
    std::vector<ClassInfo> classes;
};

// The shared object inside a bundle folder, or the file itself when it is not a bundle.
juce::File findModuleBinary (const juce::File& bundle);

bool readFactoryInfo (const juce::File& bundle, FactoryInfo& info, juce::String& error);

// The dynamic symbols a module exports (names only).
juce::StringArray exportedSymbols (const juce::File& bundle);

juce::Array<juce::PluginDescription> describeBundle (const juce::File& bundle);

std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error);

// Prepares the plug-in and hands the message thread whatever it reports back meanwhile, so the
// latency reads as a host hears it once the plug-in is running at this rate and block size.
void prepareAndSettle (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize);

// The ID a VST3 host sees for a plug-in parameter: JUCE's client publishes a 31-bit hash of the
// string ID. findParameter accepts either form.
juce::String vst3ParamId (const juce::String& paramId);

// Sets a parameter by its ID from a plain value; false when there is no such parameter.
bool setParameterPlain (juce::AudioPluginInstance& plugin, const juce::String& paramId, float plainValue);
// Sets a parameter by its ID or name from a plain number or the text of a value (an item's label).
// A number sets a VST3 switch or choice by its item index, and anything else in its own units.
bool setParameterText (juce::AudioPluginInstance& plugin, const juce::String& paramIdOrName, const juce::String& value);
// By ID (or its VST3 hash, or an LV2 port symbol), else by name, ignoring case.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& paramId);
juce::String parameterId (juce::AudioProcessorParameter& parameter);

// A human-readable report: factory, classes, buses, parameters, programs, latency, tail.
juce::String describePlugin (const juce::File& bundle, juce::AudioPluginInstance& plugin);

struct RenderOptions
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    int program = -1;                              // -1 keeps the current program
    // Plain values, set before preparing; "scan_cmd" is sent after preparing (a prepare stops SCAN).
    std::vector<std::pair<juce::String, float>> parameters;
    const juce::AudioBuffer<float>* sidechain = nullptr;
    // Events at sample positions from the start of the input; each block receives those that fall
    // in it, at their place in the block, so a note stays held until its note-off.
    const juce::MidiBuffer* midi = nullptr;
    bool tailToo = false;                          // render the reported latency and tail after the input
};

// True for the ID of the SCAN command, plain or hashed.
bool isScanCommand (const juce::String& paramId);

// Renders input through the plug-in in blocks; the result has as many channels as the main output.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 const RenderOptions& options);

// Processes one block, laying out main input and sidechain for the plug-in's current buses. The
// plug-in must be prepared: a VST3 plug-in that is not active (never prepared, or released, as render
// leaves it) is not called at all, and the block comes back as it went in.
void processBlock (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& main, int startSample,
                   int numSamples, const juce::AudioBuffer<float>* sidechain, juce::MidiBuffer& midi);

bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate);
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace zt::host
