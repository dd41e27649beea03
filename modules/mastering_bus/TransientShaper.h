#pragma once

// Transient shaper: boosts or cuts the attack and the sustain of a signal whatever its level.
// Four peak followers give a fast and a slow view of the envelope; their differences in dB,
// weighted by Attack and Sustain, set a gain of -18 .. +15 dB, smoothed over 0.6 ms and faded out
// below -80 dBFS. No latency.
//
// Parameters (short IDs): attack -100..100 %, sustain -100..100 %, output -12..12 dB, focus
// ("Tight", "Medium", "Wide": the slow follower's attack and the sustain detector's hold).
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped); `shapeGainDb`
// (the block's shaping gain of largest magnitude, signed, dB) and `meter` (the deepest cut, dB
// >= 0) are stored once per block and read by the panel on the message thread. suggestFromScan
// runs on the message thread and reads only the features.
#include "core/Module.h"
#include <array>
#include <atomic>
#include <vector>

namespace zt
{
class TransientShaper : public Module
{
public:
    TransientShaper (juce::String moduleId, juce::String moduleName);
    ~TransientShaper() override;

    FloatParam attack, sustain, output, focus;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;

    std::atomic<float> shapeGainDb { 0.0f };

private:
    float fastEnv = 1.0e-6f, slowEnv = 1.0e-6f, holdFastEnv = 1.0e-6f, holdSlowEnv = 1.0e-6f;
    float smoothedGainDb = 0.0f;
    SmoothedGain outputGain;
    std::array<std::vector<float>, 3> levelTrack; // per sample of the block: the level ratios and gate, then the gain
    double sampleRate = 48000.0;
};
} // namespace zt
