#pragma once

#include "core/Module.h"
#include "core/dsp/PolyphaseIirOversampler.h"
#include "core/dsp/StateVariableFilter.h"
#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <memory>

namespace zt
{
// Harmonic exciter, four times oversampled.
//
// The band above Freq is normalised by its own RMS level (5 ms envelope), turned into a second
// harmonic (Character +100 %), a third (-100 %) or a blend through the Chebyshev polynomials,
// scaled back to the band's level, high-passed at 1.15 x Freq and added to the dry signal.
// Body adds the rectified and saturated low end (below 220 Hz) as harmonics between 160 Hz and
// 1.4 kHz. Amount, Body, Mix and Character glide over 30 ms, interpolated per oversampled sample.
// Latency: the oversampler's, a whole number of samples.
//
// Parameters (short IDs): freq 1000..16000 Hz, amount 0..100 %, char -100..100 %, body 0..100 %,
// mix 0..100 %.
//
// Threads: prepare/reset/process on the audio thread, which stores `harmonicsMeter`; the panel
// reads it. suggestFromScan() reads only the features.
class Exciter : public Module
{
public:
    Exciter (juce::String moduleId, juce::String moduleName);
    ~Exciter() override;

    FloatParam freq, amount, character, body, mix;

    // How loud the added signal is against the input: 0 at 40 dB or more below, 1 as loud.
    std::atomic<float> harmonicsMeter { 0.0f };

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;

    // A linear 30 ms glide of one parameter as a fraction (percent / 100).
    struct Ramp
    {
        float current = 0.0f, target = 0.0f, step = 0.0f;
        int length = 1, remaining = 0;

        void jumpTo (float value) noexcept { current = target = value; step = 0.0f; remaining = 0; }
        void setTarget (float value) noexcept;
        void advance (int steps) noexcept;
    };

    // Audio thread state; public for the tests.
    double sampleRate = 48000.0;
    double oversampledRate = 192000.0;
    std::unique_ptr<PolyphaseIirOversampler> oversampling;
    StateVariableFilter bandFilter, harmonicFilter, bodyLowpass, bodyHighpass, bodyTopLowpass;
    Ramp amountRamp, bodyRamp, mixRamp, charRamp;
    float designedFreq = -1.0f;
    float bandPower[2] {};
    float envelopeCoef = 0.001f;
    int preparedChannels = 2;

private:
    // The oversampled loop for two channels together (a part of process).
    void processStereo (float* left, float* right, int N, float a0, float da, float b0, float db, float m0, float dm,
                        float k0, float dk, float& peakAdded, float& peakIn) noexcept;
    void processStereoWithoutBody (float* left, float* right, int N, float a0, float da, float m0, float dm, float k0,
                                   float dk, float& peakAdded, float& peakIn) noexcept;
};
} // namespace zt
