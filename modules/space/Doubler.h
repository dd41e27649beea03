#pragma once

// The doubler: up to eight synthetic copies of the input. Each voice reads the high-passed mono sum
// from one shared delay line at its own moving delay, runs through two short all-passes and a
// gentle low-pass, wobbles slightly in level and is panned; the voice sum is made mono-compatible
// on request and mixed under the untouched input (the dry path falls to 75 % at full mix).
//
// Styles: "Double" and "Wide" (slow random delay drifts, a few cents of detune), "Chorus"
// (periodic modulation), "Shift" (fixed pitch offsets from a delay-line pitch shifter whose
// splices are aligned by correlation) and "Custom" (four voices with the user's delay, pitch, pan
// and level). A style change fades the voices out over 25 ms, switches at silence and fades in.
//
// Units: detune and voice pitch in cents, delays in ms, width, humanize, mix, mono safe and voice
// levels in %, low cut and tone in Hz, voice pans -100 (left) .. 100 (right).
// Threads: process() on the audio thread; the display atomics are written there (voice values
// every 256 samples, width, correlation and mono change every 4096) and read by the panel.
#include "core/Module.h"
#include "core/dsp/StateVariableFilter.h"
#include "core/dsp/TempoHelpers.h"
#include <array>
#include <atomic>

namespace zt
{
class Doubler : public Module
{
public:
    static constexpr int maxVoices = 8;
    static constexpr int customVoices = 4;

    // Style indices.
    enum Style { styleDouble = 0, styleChorus, styleWide, styleShift, styleCustom };

    Doubler (juce::String moduleId, juce::String moduleName, float defaultMix, int defaultStyle);
    ~Doubler() override;

    FloatParam style, voices, detune, delay, width, humanize, lowCut, mix, tone, monoSafe;
    std::array<FloatParam, customVoices> voiceDelay, voicePitch, voicePan, voiceLevel;
    FloatParam monoCheck;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    double getTailLengthSeconds() const override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;

    // Sounding voices for a style and a Voices index: 4 in "Custom", else 2, 4, 6 or 8.
    static int voiceCount (int styleIndex, float voicesIndex) noexcept;

    // The voice tables: delay scale, pitch/sway sign and pan position of voice 0..7.
    static const float delayFactor[maxVoices];
    static const float spread[maxVoices];
    static const float panPosition[maxVoices];

    // Display values for the panel.
    std::atomic<float> displayWidth { 0.0f };        // side / mid amplitude ratio of the output
    std::atomic<float> displayCorrelation { 1.0f };  // left/right correlation of the output
    std::atomic<float> displayMonoDb { 0.0f };       // mono sum of the output against the input's, dB
    std::array<std::atomic<float>, maxVoices> voiceDelayMs {};
    std::array<std::atomic<float>, maxVoices> voicePitchCents {};

private:
    // Clears every signal state (lines, filters, shifter, tone, measurement); bounded, no allocation.
    void clearSignalState() noexcept;
    void publishMeasurement() noexcept;

    const float defaultMix;
    const int defaultStyle;
    double sampleRate = 48000.0;

    MonoDelayLine line;  // high-passed mono input, shared by every voice
    std::array<RandomLfo, maxVoices> drift, wander, flutter;

    struct Sway
    {
        float phase = 0.0f, increment = 0.0f;
    };
    std::array<Sway, maxVoices> sway {};

    std::array<std::array<MonoDelayLine, 2>, maxVoices> allpass;
    std::array<float, maxVoices> allpassDelay1 {}, allpassDelay2 {}, allpassGain {}, toneState {}, toneSpread {},
                                 lastReadPos {};
    std::array<SmoothedGain, maxVoices> voiceAmp {};

    // Pitch shifter: the read offset the pitch ratio accumulates, the offset fading out during a
    // splice, the splice crossfade (1 = none running) and whether the splice found a match.
    std::array<float, maxVoices> shiftPos {}, shiftOldPos {}, spliceFade {};
    std::array<bool, maxVoices> spliceMatched {};
    std::array<float, maxVoices> shiftDelayMs {}, shiftPan {};  // glided delay and pan, "Shift" and "Custom"
    bool shiftNeedsInit = true;
    int activeStyle = -1;
    float styleFade = 1.0f;

    StateVariableFilter lowCutFilter;
    SmoothedGain mixGain, widthGain, monoSafeGain, monoCheckGain;

    double sideSum = 0.0, midSum = 0.0, crossSum = 0.0, leftSum = 0.0, rightSum = 0.0, inputMidSum = 0.0;
    int measureCount = 0;
    int displayCount = 0;
    double tailSeconds = 0.0;
};
} // namespace zt
