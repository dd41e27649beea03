#pragma once

// A small product for testing the framework through real code paths, before and beside the real
// modules: a gain with a float, a choice and a switch; a fixed-latency delay; a hard-switched
// delay; and a module that starts switched off.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <array>
#include <functional>
#include <vector>

namespace zt::test
{
// Gain in dB, a polarity switch and a choice that scales the gain (x1, x0.5, x0).
class GainModule : public Module
{
public:
    explicit GainModule (juce::String moduleId = "gain", juce::String moduleName = "Gain")
        : Module (std::move (moduleId), std::move (moduleName)) { colourTag = "6500K"; }

    FloatParam gainDb, mode, invert;

    void addParameters (ParamDeclarer& d) override
    {
        d.flt (gainDb, "gain", "Gain", -24.0f, 24.0f, 0.0f, "dB", 0.0f, 1, 0.0f);
        d.choice (mode, "mode", "Mode", { "Full", "Half", "Mute" }, 0);
        d.toggle (invert, "invert", "Invert", false);
    }
    void prepare (double, int, int) override {}
    void reset() override {}
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext&) override
    {
        static constexpr float modeScale[] = { 1.0f, 0.5f, 0.0f };
        const int m = juce::jlimit (0, 2, (int) mode.get());
        float g = juce::Decibels::decibelsToGain (gainDb.get()) * modeScale[m];
        if (invert.get() > 0.5f)
            g = -g;
        buffer.applyGain (g);
        meter.store (g);
    }
    void suggestFromScan (const ScanFeatures&, ScanResult& result) override { result.set (paramId ("gain"), -3.0f); }
};

// A pure delay of a fixed number of samples; its latency is the delay.
class DelayModule : public Module
{
public:
    DelayModule (juce::String moduleId, juce::String moduleName, int delaySamples)
        : Module (std::move (moduleId), std::move (moduleName)), delay (delaySamples) {}

    const int delay;
    StereoDelayLine line;

    void addParameters (ParamDeclarer&) override {}
    void prepare (double, int, int) override { line.prepare (delay); }
    void reset() override { line.clear(); }
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext&) override
    {
        const int channels = juce::jmin (2, buffer.getNumChannels());
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, line.pushAndRead (c, buffer.getSample (c, i), delay));
            line.advance();
        }
    }
    int getLatencySamples() const override { return delay; }
};

// Does nothing to the audio: the chain's own cost, measured without any DSP.
class PassThroughModule : public Module
{
public:
    PassThroughModule (juce::String moduleId, juce::String moduleName) : Module (std::move (moduleId), std::move (moduleName)) {}
    void addParameters (ParamDeclarer&) override {}
    void prepare (double, int, int) override {}
    void reset() override {}
    void process (juce::AudioBuffer<float>&, const ProcessContext&) override {}
};

// Leaves the audio alone and records what the processor handed it, into fixed storage (no
// allocation on the audio thread): block sizes, MIDI offsets, sidechain and host facts.
class ProbeModule : public Module
{
public:
    ProbeModule() : Module ("probe", "Probe") {}

    static constexpr int maxCalls = 64;
    struct Call
    {
        int numSamples = 0, numChannels = 0, midiStartSample = -1, midiEvents = 0;
        bool hasSidechain = false;
        int sidechainChannels = 0;
        float sidechainFirst[2] {};
        double bpm = 0.0, ppqPosition = 0.0;
        bool isPlaying = false, nonRealtime = false;
        bool denormalsFlushed = false;
    };
    std::array<Call, maxCalls> calls;
    int numCalls = 0;
    int dryCopies = 0;

    // What the bypassed path handed over, and the tail the module claims.
    int midiHandovers = 0, lastHandoverStart = -1, lastHandoverSamples = 0, lastHandoverEvents = 0;
    double tailSeconds = 0.0;

    void addParameters (ParamDeclarer&) override {}
    void prepare (double, int, int) override {}
    void reset() override {}
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override
    {
        auto& call = calls[(size_t) (numCalls++ % maxCalls)];
        call.numSamples = buffer.getNumSamples();
        call.numChannels = buffer.getNumChannels();
        call.midiStartSample = context.midi != nullptr ? context.midiStartSample : -1;
        call.midiEvents = context.midi != nullptr ? context.midi->getNumEvents() : 0;
        call.hasSidechain = context.sidechain != nullptr;
        call.sidechainChannels = context.sidechain != nullptr ? context.sidechain->getNumChannels() : 0;
        for (int c = 0; c < call.sidechainChannels && c < 2; ++c)
            call.sidechainFirst[c] = context.sidechain->getSample (c, 0);
        call.bpm = context.bpm;
        call.ppqPosition = context.ppqPosition;
        call.isPlaying = context.isPlaying;
        call.nonRealtime = context.nonRealtime;
        call.denormalsFlushed = juce::FloatVectorOperations::areDenormalsDisabled();
    }
    void processDryCopy (juce::AudioBuffer<float>&) override { ++dryCopies; }
    void handleMidi (const juce::MidiBuffer& midi, int startSample, int numSamples) override
    {
        ++midiHandovers;
        lastHandoverStart = startSample;
        lastHandoverSamples = numSamples;
        lastHandoverEvents = midi.getNumEvents();
    }
    double getTailLengthSeconds() const override { return tailSeconds; }
    const Call& last() const { return calls[(size_t) ((numCalls - 1) % maxCalls)]; }
};

// What a test (or a bundle) wants of the product.
struct Config
{
    int layoutKind = 1;
    int preferredSource = 0;
    bool emptyPresets = false;      // no factory presets at all
    std::vector<FactoryPreset> presets; // when not empty, the factory presets instead of the usual five
    bool defaultFirst = true;       // the list begins with "Default"
    bool withGain = true;           // the gain module at the head of the chain
    int passThroughModules = 0;     // modules that do nothing, after the gain
    bool withProbe = false;         // a probe module after those
    bool withDelays = true;         // the two delay modules and the module that starts off
    int delaySamples = 64;
    int hardDelaySamples = 32;
    ProductOptions options { true, false };
    std::function<void (ModuleChain&)> moreModules;  // appended to the chain last
};

Config& config();
} // namespace zt::test
