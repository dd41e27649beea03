#pragma once

// The reverb module: a ReverbEngine driven by twenty-two parameters, with tempo-synced predelay,
// era colouring of the wet signal (band limit and hiss that follows the wet level), ducking keyed
// by the dry input and an equal-power dry/wet mix.
//
// Units: predelay ms (0..500, synced up to 2500), decay s, size, diffusion, balance, damping,
// modulation depth, width, ducking, shimmer and mix in %, frequencies in Hz.
// Threads: process() on the audio thread; makeSettings() only reads parameter atomics and may be
// called from the message thread. The atomics below are written once per block and read by the
// panel with plain loads.
#include "core/Module.h"
#include "core/dsp/StateVariableFilter.h"
#include "core/dsp/ReverbEngine.h"
#include "core/dsp/TempoHelpers.h"

namespace zt
{
class Reverb : public Module
{
public:
    Reverb (juce::String moduleId, juce::String moduleName, float defaultMix, int defaultAlgorithm);
    ~Reverb() override;

    FloatParam algorithm, predelay, predelaySync, predelayNote, decay, size, diffusion, balance, damping,
               bassMultiplier, bassCrossover, modDepth, modRate, lowCut, highCut, width, ducking, freeze,
               shimmer, shimmerPitch, mix, era;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    double getTailLengthSeconds() const override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;

    // The engine settings of one block at a tempo, from the current parameter values.
    ReverbSettings makeSettings (double bpm) const noexcept;

    std::atomic<float> wetLevelDb { -120.0f };  // peak of the ducked wet signal, dB
    std::atomic<float> duckDb { 0.0f };         // deepest ducking of the block, dB, positive
    std::atomic<float> lastBpm { 120.0f };      // tempo of the last block

private:
    // One stretch of at most the prepared block size; returns the largest ducked wet magnitude and
    // lowers minDuckGain to the deepest ducking gain.
    float processChunk (float* left, float* right, int numSamples, const ReverbSettings& settings,
                        int eraIndex, float duckAmount, float& minDuckGain) noexcept;

    double sampleRate = 48000.0;
    const float defaultMix;
    const int defaultAlgorithm;

    ReverbEngine engine;
    DuckEnvelope duck;
    juce::AudioBuffer<float> wet;
    SmoothedGain mixRamp;

    StateVariableFilter eraFilter;  // low-pass, slot 0 left, 1 right
    float eraCutoff = -1.0f;

    float noiseEnvelope = 0.0f, noiseLevel = 0.0f, noiseFollower = 0.0f;
    uint32_t noiseState = 20817u;
};
} // namespace zt
