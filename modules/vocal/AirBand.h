#pragma once

#include "core/Module.h"
#include "core/dsp/StateVariableFilter.h"
#include <atomic>

namespace zt
{
// One broad high shelf (the designer's "Air" type) at one of five corners, 0..15 dB. Frequency
// and gain glide: every 32 samples the shelf is redesigned a step along a logarithmic frequency
// path and a linear gain path (25 ms time constant), and the cascade ramps its coefficients
// linearly across the step. No latency.
//
// Parameters (short IDs): freq choice 2.5/5/10/20/40 kHz, gain 0..15 dB.
//
// Threads: prepare/reset/process on the audio thread, which alone touches the cascade and the
// glide state; the panel's curve designs its own copy from the parameters.
class AirBand : public Module
{
public:
    AirBand();

    static constexpr int chunkSize = 32;
    static constexpr int frequencyCount = 5;
    static float frequencyOf (int index) noexcept;

    FloatParam freq, gain;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;

    // The prepared sample rate (48000 until prepared), for the editor's curve.
    double getSampleRate() const noexcept { return publishedSampleRate.load (std::memory_order_relaxed); }

    // The corner the parameter asks for (index rounded and clamped, 0 when unbound).
    int targetIndex() const noexcept;

    // Audio thread state; public for the tests.
    double sampleRate = 48000.0;
    std::atomic<double> publishedSampleRate { 48000.0 };
    SvfCascade cascade;
    float currentFrequency = 10000.0f;
    float currentGain = 0.0f;
    int designCount = 0;  // designs handed to the cascade since construction
};
} // namespace zt
