#pragma once

// Tape machine colour: a gentle programme compressor at the base rate, then a four-times
// oversampled, emphasis-wrapped saturator (first-order anti-aliased, in double) whose output level
// a drive-compensation table holds steady, the tape-speed low-pass, and last a head bump with its
// matching low cut at the base rate. Fixed latency of 32 samples (the FIR oversampler's round trip).
//
// Parameters (short IDs): drive 0..24 dB, bump 0..100 %, comp 0..100 %, speed ("15 ips", "30 ips").
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped); `compressionDb`
// (the block's largest gain reduction, 0..6 dB) and `saturationDb` (how far the saturator pulled
// the block's peak down, dB >= 0) are stored once per block and read by the panel's meters on the
// message thread. suggestFromScan runs on the message thread and reads only the features.
#include "core/Module.h"
#include "core/dsp/Fir4xOversampler.h"
#include "core/dsp/Fir4xRunKernels.h"
#include "core/dsp/StateVariableFilter.h"
#include <array>
#include <atomic>
#include <vector>

namespace zt
{
class TapeColor : public Module
{
public:
    static constexpr int latency = Fir4xOversampler::latencySamples;
    static constexpr int compensationSteps = 25; // drives of 0, 1, ..., 24 dB

    TapeColor (juce::String moduleId, juce::String moduleName);
    ~TapeColor() override;

    FloatParam drive, bump, comp, speed;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override { return latency; }
    // The head bump and the low cut ring for about 60 ms, and the FIR path runs on past the latency.
    double getTailLengthSeconds() const override { return 0.1; }
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;

    std::atomic<float> compressionDb { 0.0f };
    std::atomic<float> saturationDb { 0.0f };

    // The level correction in dB after the saturator for drives of 0, 1, ..., 24 dB, built in
    // prepare; public for the tests.
    std::array<float, compensationSteps> driveCompensationDb {};

private:
    void designFilters (int speedIndex, float bumpPercent) noexcept;
    float compensationAt (float driveDb) const noexcept;

    double sampleRate = 48000.0;
    double oversampledRate = 192000.0;
    // The interpolation feeds the saturator, whose two branches (the difference quotient and,
    // for nearly equal inputs, the curve itself) are not the same function: its samples must not
    // change by a rounding, so it keeps the per-sample oversampler. Its decimation runs a run at
    // a time.
    Fir4xOversampler upsampler;
    Fir4xRunDecimator downsampler;
    StateVariableFilter headBump, lowCut;
    float envelope = 0.0f, gainReductionDb = 0.0f;
    float preState[2] {}, deState[2] {}, speedState[2] {};
    double previousY[2] {}, previousIntegral[2] {};
    std::vector<double> shapedInput, antiderivatives, squareRoots; // per four-times sample of a run of the block
    std::vector<float> fourTimeTrack;
    SmoothedGain driveSmoother, compSmoother;
    int lastSpeed = -1;
    float lastBump = -1.0f;
};
} // namespace zt
