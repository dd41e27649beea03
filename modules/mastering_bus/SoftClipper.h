#pragma once

// Peak shaver for the front of a limiter. The driven signal passes dry, delayed; only what the
// tanh-kneed clip curve takes off it is computed four times oversampled (anti-aliased to first
// order, in double), decimated, freed of DC and added back. Below the knee the module is a clean
// gain. Fixed latency of 32 samples.
//
// Parameters (short IDs): drive 0..18 dB, thresh -18..0 dB, knee ("Shape") 0..100 % (a knee of
// 0 .. 0.9 of the threshold), trim -12..12 dB.
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped); `meter` (the
// block's deepest clipping, dB >= 0) is stored once per block and read by the panel's curve on the
// message thread. suggestFromScan runs on the message thread and reads only the features.
#include "core/Module.h"
#include "core/dsp/Fir4xRunKernels.h"
#include "core/dsp/Fir4xOversampler.h"
#include "core/dsp/SoftClipCurve.h"
#include <vector>

namespace zt
{
class SoftClipper : public Module
{
public:
    static constexpr int latency = Fir4xOversampler::latencySamples;

    SoftClipper (juce::String moduleId, juce::String moduleName);
    ~SoftClipper() override;

    FloatParam drive, thresh, knee, trim;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override { return latency; }
    // The 5 Hz blocker lets the DC of an asymmetric clip decay for about 0.22 s to -60 dB.
    double getTailLengthSeconds() const override { return 0.25; }
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;

    // The clip curve's knee for a Shape setting in percent: 0 .. 0.9.
    static float kneeOf (float shapePercent) noexcept;

private:
    // Up half: the driven input; down half: the clipping residual (with the decimation kernel).
    Fir4xRunInterpolator upsampler;
    Fir4xRunDecimator downsampler;
    // Per sample of a run: the three gains, per channel the driven input and the decimated
    // residual, whether a sample's residual was left out; one channel's four-times samples.
    std::vector<float> driveTrack, threshTrack, trimTrack, driven[2], clipped[2], fourTimeTrack, residualTrack;
    std::vector<char> silentSample;
    int linearRun[2] {}; // input samples in a row whose four-times samples all stayed below the knee
    SoftClipAdaaState adaa[2];
    float previousUf[2] {};
    ChannelDelay dryDelay;
    float dcCoefficient = 0.9995f;
    float dcIn[2] {}, dcOut[2] {};
    SmoothedGain driveSmoother, threshSmoother, trimSmoother;
    double sampleRate = 48000.0;
};
} // namespace zt
