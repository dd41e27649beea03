#pragma once

// Build-up effect for the end of a section. One amount, the rise, goes from 0 to 1 by hand (Rise)
// or over 1 to 16 bars of the host's transport (Sync) and drives six stages at once: a resonant
// high-pass sweep with rising white noise, an anti-aliased tanh drive at sixteen times the rate,
// a six-stage phaser, an echo send into a DelayEngine, a space send into a ReverbEngine and a
// widening of the stereo sum. At amount 0 the audio only makes the oversampler's round trip (a
// constant latency, padded to whole samples) while the tails die out.
//
// With a loudness reference (another module's LoudnessTap, set by the product chain) a follower
// moves the output's short-term loudness towards the reference's, by at most +-6 dB.
//
// Parameters (short IDs, all linear percentages 0..100 except the choice): rise, sync ("Manual",
// "1 bar" .. "16 bars"), curve, filter, space, echo, phaser, drive, width, noise.
//
// Threads: prepare/reset/process on the audio thread, which writes the four published meters once
// per block; the panel reads them and the parameters on its timer. suggestFromScan() reads only
// the features.
#include "core/Module.h"
#include "core/dsp/HalfBandOversampler.h"
#include "core/dsp/LufsMeter.h"
#include "core/dsp/StateVariableFilter.h"
#include "core/dsp/DelayEngine.h"
#include "core/dsp/ReverbEngine.h"
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zt
{
class Riser : public Module
{
public:
    Riser (juce::String moduleId, juce::String moduleName);
    ~Riser() override;

    static constexpr int oversamplingFactor = 16;
    static constexpr int retuneInterval = 16;       // high-pass redesign, base samples
    static constexpr int followStep = 32;           // follower step, base samples
    static constexpr int stoppedReferenceSamples = 8192;

    // Bars per Sync item ("Manual" = 0).
    static int barsOf (int syncIndex) noexcept;

    FloatParam rise, curve, filter, space, echo, phaser, drive, width, noise, sync;

    // Not owned; null unless the product chain hands in another module's tap.
    LoudnessTap* loudnessReference = nullptr;

    // Published once per block for the panel.
    std::atomic<float> amountMeter { 0.0f };     // stage amount 0..1
    std::atomic<float> highpassMeter { 20.0f };  // high-pass cutoff, Hz
    std::atomic<float> spaceMeter { 0.0f };      // reverb decay while the space stage runs, s
    std::atomic<float> echoMeter { 0.0f };       // echo feedback while the echo stage runs

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override { return latencySamples; }
    double getTailLengthSeconds() const override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;

    // Audio thread state; public for the tests.
    double sampleRate = 48000.0;
    int osLatency16 = 0;      // oversampler latency, oversampled samples
    int padding16 = 0;        // padding to a whole base sample, oversampled samples
    int latencySamples = 0;
    float dcCorrection = 1.0f;
    float highpassCutoff = 10.0f;
    float highpassQ = 0.7f;
    float followGainDb = 0.0f, followTargetDb = 0.0f;
    float wetPeak = 0.0f;
    std::atomic<float> lastBpm { 120.0f };  // tempo of the last block, for the tail

private:
    struct DriveState
    {
        double previousInput = 0.0;
        double previousAntiderivative = 0.0;
    };

    struct AmountDelay
    {
        std::vector<float> data;
        int mask = 0;
        int writeIndex = 0;
    };

    void followReferenceLevel (juce::AudioBuffer<float>& buffer, int numSamples, int channels) noexcept;
    void processDrive (juce::dsp::AudioBlock<float>& up, int channels, float driveLevel) noexcept;
    float alignAmounts (int numSamples) noexcept;
    void publishIdle() noexcept;

    ReverbEngine spaceEngine;
    DelayEngine echoEngine;
    juce::AudioBuffer<float> echoSend, spaceSend, echoReturn, spaceReturn;
    StateVariableFilter highpass[2];
    DriveState driveState[2];
    std::unique_ptr<HalfBandOversampler> oversampler;
    // The padding's delay: of each channel the last padding16 oversampled samples, oldest first.
    static constexpr int maxPadding = 16;
    std::array<std::array<float, maxPadding>, 2> paddingTail {};
    AmountDelay amountDelay;
    std::vector<float> amountBuffer;

    uint64_t lastReferenceSerial = 0;
    int followPhase = 0;   // position in the follower's step grid, carried from block to block
    int samplesSinceReferenceChange = 1 << 30;  // a tap still at serial 0 counts as stopped
    LufsMeter outputMeter;

    float phaserState[2][6] {};
    float phaserPhase = 0.0f;
    float phaserFeedback[2] {};
    uint32_t noiseState = 12245589u;
    SmoothedGain amountRamp;
    uint32_t sampleCounter = 0;
    int dottedEighth = 0, quarter = 0;  // note-division indices of the echo times
};
} // namespace zt
