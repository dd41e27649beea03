#pragma once

#include "core/SignalContainers.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>
#include <type_traits>
#include <vector>

namespace zt
{
class ZTProcessor;
struct ScanFeatures;
struct ScanResult;

// Handle to one parameter of the parameter state: the raw plain value (unit value, choice index,
// or 0/1) for the audio thread and the parameter object for gestures. Both null until bound.
struct FloatParam
{
    std::atomic<float>* value = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;

    float get (float fallback = 0.0f) const noexcept
    {
        return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    }
    bool isBound() const noexcept { return value != nullptr; }
};

// The value text of every float parameter, chosen by its unit label.
juce::String formatParameterValue (float value, const juce::String& unitLabel, int decimals);

// Declares a module's parameters into a layout (mode 0) or binds handles to the live state (mode 1).
// A module makes the same calls in both modes.
class ParamDeclarer
{
public:
    enum Mode { declareMode = 0, bindMode = 1 };

    int mode = declareMode;
    juce::String prefix;
    juce::String groupName;
    juce::AudioProcessorValueTreeState::ParameterLayout* layout = nullptr;
    juce::AudioProcessorValueTreeState* state = nullptr;
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    juce::StringArray ids;

    juce::String fullId (const juce::String& shortId) const;

    void flt (FloatParam& out, const juce::String& shortId, const juce::String& name,
              float min, float max, float defaultValue, const juce::String& unitLabel = {},
              float centre = -1.0f, int decimals = 1, float interval = 0.0f);
    void choice (FloatParam& out, const juce::String& shortId, const juce::String& name,
                 const juce::StringArray& choices, int defaultIndex);
    void toggle (FloatParam& out, const juce::String& shortId, const juce::String& name, bool defaultValue);

    // Declare mode: hands the collected parameters to a new group in the layout (nothing when empty).
    void addGroupToLayout();

private:
    void bind (FloatParam& out, const juce::String& id) const;
};

// Per-block facts the processor hands to every module.
struct ProcessContext
{
    const juce::AudioBuffer<float>* sidechain = nullptr;
    double bpm = 120.0;
    double ppqPosition = 0.0;
    bool isPlaying = false;
    double sampleRate = 48000.0;
    bool nonRealtime = false;
    const juce::MidiBuffer* midi = nullptr;
    int midiStartSample = 0;
};

// What a module panel is built with.
struct ModuleUIContext
{
    ZTProcessor* processor = nullptr;
    juce::AudioProcessorValueTreeState* state = nullptr;
    juce::Colour accent { 0xff3d6bff };
    bool heritage = false;
    bool compact = false;
};

struct PanelSize
{
    int width = 0;
    int height = 0;
    bool operator== (const PanelSize&) const = default;
};

// Base of every processing module. The processor, not the module, switches it on and off.
//
// `reset` clears the module's running state (delay lines, rings, filter memories, followers) to
// silence and must be real-time safe: bounded work, no allocation, no lock, no I/O. Besides
// `prepareToPlay`, the processor calls it on the audio thread in the block where a hard-switched
// module turns back on, before running it, so the module never plays what it held when it went off.
class Module
{
public:
    Module (juce::String moduleId, juce::String moduleName);
    virtual ~Module();

    std::atomic<float> meter { 0.0f };
    juce::String id;
    juce::String name;
    juce::StringArray paramIds;
    juce::String colourTag;
    bool defaultOn = true;
    bool switchesHard = false;
    FloatParam on;

    virtual void addParameters (ParamDeclarer& declarer) = 0;
    virtual void prepare (double sampleRate, int maxBlockSize, int numChannels) = 0;
    virtual void reset() = 0;
    virtual void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) = 0;
    virtual int getLatencySamples() const { return 0; }
    virtual int getMaxLatencySamples() const { return getLatencySamples(); }
    virtual double getTailLengthSeconds() const { return 0.0; }
    virtual void handleMidi (const juce::MidiBuffer& midi, int startSample, int numSamples) {}
    virtual void processDryCopy (juce::AudioBuffer<float>& dryCopy) {}
    virtual void suggestFromScan (const ScanFeatures& features, ScanResult& result) {}
    virtual std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context);
    virtual PanelSize getPanelSize (bool compact) const;

    // True when the enable handle is bound and reads above 0.5.
    bool isOn() const noexcept { return on.value != nullptr && on.value->load (std::memory_order_relaxed) > 0.5f; }

    // id + "_" + shortId, also when id is empty.
    juce::String paramId (const juce::String& shortId) const { return id + "_" + shortId; }

    JUCE_DECLARE_NON_COPYABLE (Module)
};

// One chain entry: the module and what the processor needs to switch it without a click.
struct ModuleSlot
{
    std::unique_ptr<Module> module;
    StereoDelayLine dryDelay;
    juce::AudioBuffer<float> inputCopy;
    float gain = 1.0f;
    bool active = true;
};

class ModuleChain
{
public:
    std::vector<ModuleSlot> slots;
    double sampleRate = 48000.0;
    int crossfadeSamples = 480;

    Module* add (std::unique_ptr<Module> module);

    template <typename ModuleType, typename... Args>
    ModuleType* add (Args&&... args)
    {
        static_assert (std::is_base_of_v<Module, ModuleType>);
        return static_cast<ModuleType*> (add (std::make_unique<ModuleType> (std::forward<Args> (args)...)));
    }

    void addParameters (int mode, juce::AudioProcessorValueTreeState::ParameterLayout* layout,
                        juce::AudioProcessorValueTreeState* state);

    // The plug-in's latency: every module that crossfades counts, on or off; a hard-switched
    // module counts only while on.
    int getLatencySamples() const;

    int size() const noexcept { return (int) slots.size(); }
    Module* operator[] (int index) const noexcept { return slots[(size_t) index].module.get(); }
};
} // namespace zt
