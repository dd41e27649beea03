#pragma once

#include "core/Module.h"
#include "core/dsp/StateVariableFilter.h"
#include <atomic>

namespace zt
{
// Noise gate and 2:1 downward expander in one module.
//
// Gate mode: the gain heads for 0 dB while the detector is above the threshold and for -range
// once it has fallen below threshold - hysteresis and the hold has run out. Expander mode: below
// the threshold the gain falls 2 dB per dB (a 6 dB soft knee around the threshold), never more
// than range; the hold keeps it at unity after the level last rose above the threshold. The gain
// moves in dB with the attack time when rising and the release time when falling.
//
// The detector is a peak envelope (instant attack, 4 ms release) of the main input or, with
// external SC on and a sidechain in the context, of the sidechain (a mono sidechain feeds both
// detector channels), optionally through a high-pass. No latency, no tail.
//
// Parameters (short IDs): thresh -80..0 dB, range 0..80 dB, attack 0.05..50 ms, hold 0..500 ms,
// release 5..2000 ms, hyst 0..12 dB, mode Gate/Expand, schpf Off/80/150/300/600/1200 Hz, extsc.
//
// Threads: process() on the audio thread, which alone touches the detector state and stores
// `meter` (the block's largest gain reduction in dB, 0 = none) and `gateOpen`; the panel reads
// those two. suggestFromScan() on the message thread reads only the features.
class GateExpander : public Module
{
public:
    GateExpander (juce::String moduleId, juce::String moduleName);

    FloatParam threshold, range, attack, hold, release, hysteresis, mode, sidechainHighPass, externalSidechain;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;

    // Sidechain high-pass frequency of an SC HPF choice index, 0 for "Off".
    static float highPassFrequency (int index) noexcept;

    std::atomic<bool> gateOpen { false };

    // Detector state, audio thread only; public for the tests.
    StateVariableFilter detectorFilters[2];
    float envelope = 0.0f;   // peak envelope, linear
    double gainDb = 0.0;     // current gain, 0 or below (double: long releases at high rates
                             // move it by less than a float step per sample)
    int holdCounter = 0;     // samples of hold left
    bool open = false;       // gate state, or reduction below 1 dB in expander mode
    double sampleRate = 48000.0;
    int lastHighPassIndex = -1;

private:
    bool stateIsFinite() const noexcept;
};
} // namespace zt
