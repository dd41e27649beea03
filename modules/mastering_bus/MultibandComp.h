#pragma once

// Three-band compressor for the mastering chain. Two fourth-order Linkwitz-Riley splits feed three
// peak detectors (5 ms hold, 6 dB soft knee, attack/release in dB); the band signals are never
// summed. The mid band's gain scales the whole signal, and the low and high bands' gains relative
// to it are realised by a low shelf at the low/mid split and a high shelf at the mid/high split,
// whose coefficients follow the gains every sample. No latency; with no band compressed and no
// band gain set the output is the input, bit for bit.
//
// Parameters (short IDs): x1 "Low/Mid" 40..1000 Hz, x2 "Mid/High" 1000..12000 Hz (kept at least
// 1.5 x1 when used), then per band lo, mid, hi: _thresh, _ratio, _attack, _release, _gain.
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped);
// `bandReduction` (each band's deepest reduction of the last block, dB >= 0) and `meter` (the
// largest of the three) are stored once per block and read by the panel on the message thread.
// suggestFromScan runs on the message thread and reads only the features.
#include "core/Module.h"
#include "core/dsp/Lr4Crossover.h"
#include <atomic>

namespace zt
{
class MultibandComp : public Module
{
public:
    MultibandComp (juce::String moduleId, juce::String moduleName);
    ~MultibandComp() override;

    static constexpr int numBands = 3;

    struct BandParams
    {
        FloatParam thresh, ratio, attack, release, gain;
    };

    FloatParam x1, x2;
    BandParams bands[numBands];

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;

    std::atomic<float> bandReduction[numBands] { 0.0f, 0.0f, 0.0f };

private:
    Lr4Crossover lowSplit, highSplit, lowAllpass;
    float bandPeak[numBands] {};
    float bandReductionEnv[numBands] {};
    float lowShelfState[2][2] {}, highShelfState[2][2] {};
    float gLow = 0.0f, gHigh = 0.0f;
    SmoothedGain bandGainRamp[numBands];
    float lastX1 = -1.0f, lastX2 = -1.0f;
    double sampleRate = 48000.0;
};
} // namespace zt
