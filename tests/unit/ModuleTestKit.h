#pragma once

// What a module test needs around one module, without a processor or a window:
// - ModuleRig: the module's parameters in a real parameter state (its "<id>_on" first, as the chain
//   declares it), its handles bound to that state, and values the test sets as a host would;
// - PreparedModule: one module of a type in such a rig, set and prepared;
// - seeded signals (noise, sine, impulse), block-wise rendering and a few measures of the result;
// - checkModuleContract: the properties every module shares, one table row per module in
//   ModuleContractTest.cpp.
#include "core/Module.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zt::test
{
//==============================================================================
// One module's parameters in a parameter state, bound to the module's handles.
class ModuleRig
{
public:
    explicit ModuleRig (Module& moduleToTest);
    ~ModuleRig();

    Module& module;
    ProcessContext context;

    juce::AudioProcessorValueTreeState& state();

    // Sets a parameter by its short ("thresh") or full ("gate_thresh") ID in plain units, through
    // the parameter as a host would: clamped to its range, snapped to its steps and choices.
    void set (const juce::String& id, float plainValue);
    void set (const std::vector<std::pair<juce::String, float>>& values);
    float get (const juce::String& id) const;
    juce::RangedAudioParameter& parameter (const juce::String& id) const;
    juce::StringArray parameterIds() const;   // full IDs in declaration order, "<id>_on" first

    // prepare then reset, as the processor does; also sets the context's sample rate.
    void prepare (double sampleRate, int maxBlockSize, int numChannels = 2);

    // Renders the buffer in place through the module in blocks of blockSize (the last one shorter).
    void render (juce::AudioBuffer<float>& buffer, int blockSize);

private:
    juce::String fullId (const juce::String& id) const;
    struct Host;
    std::unique_ptr<Host> host;
};

//==============================================================================
// A module of the given type with its parameters set and prepared (prepare and reset); `run`
// renders in blocks of `runBlock` samples unless told otherwise.
template <typename ModuleType, int runBlock = 256>
struct PreparedModule
{
    using Settings = std::vector<std::pair<juce::String, float>>;

    PreparedModule (const juce::String& id, const juce::String& name, const Settings& settings, double rate, int block,
                    int channels)
        : module (id, name), rig (module)
    {
        rig.set (settings);
        rig.prepare (rate, block, channels);
    }

    // The buffer rendered through the module in blocks of `block` samples.
    juce::AudioBuffer<float> run (juce::AudioBuffer<float> b, int block = runBlock)
    {
        rig.render (b, block);
        return b;
    }

    ModuleType module;
    ModuleRig rig;
};

//==============================================================================
// Signals: the same seed gives the same samples on every machine.
juce::AudioBuffer<float> noise (int numChannels, int numSamples, unsigned seed, float peak = 0.5f);
juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequency, double sampleRate,
                               float amplitude = 0.5f);
juce::AudioBuffer<float> impulse (int numChannels, int numSamples, int at = 0, float height = 1.0f);
juce::AudioBuffer<float> constant (int numChannels, int numSamples, float value);

// Measures over [start, start + length) of one channel (length -1: to the end).
float peak (const juce::AudioBuffer<float>& b, int channel, int start = 0, int length = -1);
double rms (const juce::AudioBuffer<float>& b, int channel, int start = 0, int length = -1);
double rmsDb (const juce::AudioBuffer<float>& b, int channel, int start = 0, int length = -1);
// Output level over input level in dB over the second half of both: the settled gain of a sine.
double settledGainDb (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int channel);
// Index of the first sample that is not a finite number, over every channel; -1 when all are.
int firstNonFinite (const juce::AudioBuffer<float>& b);
// Index of the sample of largest magnitude in one channel.
int peakIndex (const juce::AudioBuffer<float>& b, int channel);

// Renders as ModuleRig::render does and returns the largest module meter seen after a block.
float renderMaxMeter (ModuleRig& rig, juce::AudioBuffer<float>& buffer, int blockSize);

//==============================================================================
// The properties every module shares. One case per module, or per module and setting.
struct ContractCase
{
    using Settings = std::vector<std::pair<juce::String, float>>;

    std::string name;
    std::function<std::unique_ptr<Module>()> make;
    Settings settings;                  // applied before every check (short or full IDs)
    std::vector<Settings> extremes;     // each rendered with loud noise: output stays finite
    double sampleRate = 48000.0;
    int blockSize = 256;
    int channels = 2;

    // Reset then silence: every output sample at most this (hiss-making modules raise it).
    float silenceFloor = 1.0e-6f;
    // The impulse's largest output lands at getLatencySamples(); false where the settings cannot
    // make the module's peak response sit at its latency (a reverb, say).
    bool latencyIsImpulseDelay = true;
    // From the second block after a NaN burst (counting the latency) the output is finite, and
    // the module sounds again (false: a module that is silent by design with these settings).
    bool soundsAfterRecovery = true;
    // Settings jumps that must not click: each pair of settings is switched at a block boundary
    // under a 100 Hz sine and no output step may exceed maxStep.
    std::vector<std::pair<Settings, Settings>> jumps;
    float maxStep = 0.1f;
    // Noise bursts rendered in blocks of 1, 17, 5 and blockSize in turn agree with the blockSize
    // render within -80 dB (false: a module whose output by design follows the block layout).
    bool blockSplitInvariant = true;
};

// Runs every check of the case with gtest assertions whose messages name the case.
void checkModuleContract (const ContractCase& c);

// A module's contract rows live in its own test file and register themselves there:
//
//     ZT_CONTRACT_ROWS (gateContractRows)
//     {
//         ContractCase c; ...
//         return { c };
//     }
//
// ModuleContract.EveryModuleKeepsTheSharedPromises runs every registered row.
using ContractRows = std::vector<ContractCase> (*)();
bool registerContractRows (ContractRows rows);
const std::vector<ContractRows>& registeredContractRows();

// A factory for ContractCase::make: a new ModuleType built from copies of the arguments.
template <typename ModuleType, typename... Args>
std::function<std::unique_ptr<Module>()> maker (Args... args)
{
    return [=] { return std::make_unique<ModuleType> (args...); };
}
} // namespace zt::test

#define ZT_CONTRACT_ROWS(name)                                                                                \
    static std::vector<zt::test::ContractCase> name();                                                        \
    [[maybe_unused]] static const bool name##Registered = zt::test::registerContractRows (&name);             \
    static std::vector<zt::test::ContractCase> name()
