#pragma once

// Sub generator for bass: splits the signal at Bass Freq (Linkwitz-Riley, 24 dB/oct), derives from
// the low band an octave-down square wave that follows its envelope (the sub octave) and a band of
// upper harmonics that make low notes audible on small speakers, and mixes both with the high band
// and the low band at its own level. No latency.
//
// Parameters (short IDs): freq 40..250 Hz (skewed about 100), sub 0..100 %, harm 0..100 %, tone
// 30..160 Hz (the sub's low-pass, skewed about 70), lows -24..0 dB.
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped); `subLevel` and
// `harmLevel` (the block's peaks of the generated signals on a -48 .. 0 dB scale, 0..1) are stored
// once per block and read by the panel's meters on the message thread. suggestFromScan runs on the
// message thread and reads only the features.
#include "core/Module.h"
#include "core/dsp/StateVariableFilter.h"
#include "core/dsp/Lr4Crossover.h"
#include <atomic>

namespace zt
{
class SubGenerator : public Module
{
public:
    SubGenerator (juce::String moduleId, juce::String moduleName);
    ~SubGenerator() override;

    FloatParam freq, sub, harm, tone, lows;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    // After the input stops the sub sounds on while the envelope releases to the gate's threshold
    // and the gate fades: about 0.35 s from full scale.
    double getTailLengthSeconds() const override { return 0.5; }
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;

    std::atomic<float> subLevel { 0.0f };
    std::atomic<float> harmLevel { 0.0f };

    // The octave divider's state; public for the tests.
    struct Divider
    {
        float sign = 1.0f;
        float previous = 0.0f; // the detector's last sample
        float envelope = 0.0f;
        float gate = 0.0f;
        int sinceFlip = 0;     // samples since the last flip, held once past the minimum half period
    };
    Divider divider;

private:
    void designBands (float bassHz) noexcept;

    double sampleRate = 48000.0;
    Lr4Crossover crossover;
    StateVariableFilter detectorLow[2], toneLow[2], harmHigh1, harmLow, harmHigh2;
    SmoothedGain subAmount, harmAmount, lowsGain;
    float lastFreq = -1.0f, lastTone = -1.0f;
};
} // namespace zt
