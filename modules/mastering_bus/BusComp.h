#pragma once

// VCA-style bus compressor: a four-times interpolated peak detector (main input or external
// sidechain, optionally high-passed, stereo, mid or side), a soft knee and programme-dependent
// "Auto" release, then a "console" stage: a four-times oversampled soft saturation whose drive
// grows with the gain reduction, added in parallel to the clean signal. Fixed latency of 48
// samples: clean path 16 + 32, console path 16 + 16 + 16, dry path 48.
//
// Parameters (short IDs): thresh -40..0 dB, ratio ("1.5:1", "2:1", "4:1", "10:1"), attack
// ("0.1 ms" .. "30 ms"), release ("0.1 s" .. "1.2 s", "Auto"), makeup -6..18 dB, schpf ("Off",
// 60, 90, 150 Hz), extsc, console 0..100 %, mix 0..100 % (only with hasMix), free, attms
// 0.05..80 ms, relms 20..2500 ms, detect ("Stereo", "Mid", "Side").
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped). `meter` (the
// block's largest gain reduction, dB >= 0) and `crest` (output crest factor, dB) are written once
// per block and read by the panel on the message thread. suggestFromScan runs on the message
// thread and touches no processing state.
#include "core/Module.h"
#include "core/dsp/Fir4xRunKernels.h"
#include "core/dsp/Fir4xOversampler.h"
#include "core/dsp/StateVariableFilter.h"
#include <array>
#include <atomic>
#include <vector>

namespace zt
{
class BusComp : public Module
{
public:
    static constexpr int latency = 48;
    static constexpr std::array<float, 4> ratioTable { 1.5f, 2.0f, 4.0f, 10.0f };
    static constexpr std::array<float, 4> kneeTable { 10.0f, 8.0f, 6.0f, 4.0f };     // dB, per ratio
    static constexpr std::array<float, 6> attackTable { 0.1f, 0.3f, 1.0f, 3.0f, 10.0f, 30.0f }; // ms
    static constexpr std::array<float, 4> releaseTable { 100.0f, 300.0f, 600.0f, 1200.0f };   // ms
    static constexpr std::array<float, 4> sidechainHighPassHz { 0.0f, 60.0f, 90.0f, 150.0f };
    static constexpr int autoReleaseIndex = 4;

    BusComp (juce::String moduleId, juce::String moduleName, bool withMix);

    FloatParam threshParam, ratioParam, attackParam, releaseParam, makeupParam, schpfParam, extscParam,
        consoleParam, mixParam, freeParam, attmsParam, relmsParam, detectParam;

    const bool hasMix;

    // The four-times runs with the tiled sums (Fir4xTiledRunKernels.h): cheaper, and within float
    // rounding of the per-sample kernels' sums, which are the default. A chain that feeds this
    // stage's output into a stage that magnifies a last-place change (difference quotients of
    // nearly equal values) keeps the default. Set before processing starts.
    bool tiledRuns = false;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override { return latency; }
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;

    // Crest factor of the output (peak hold over mean square), dB; 0 on silence.
    std::atomic<float> crest { 0.0f };

private:
    // What the gain computer reads, fixed for one block.
    struct BlockTiming
    {
        int mode = 0, detectors = 0;
        bool filtered = false, autoRelease = false;
        float attack = 1, release = 1, rise = 1, fall = 1, holdDecay = 0, slope = 0, knee = 0;
    };

    bool stateIsFinite() const noexcept;
    float computeGains (const float* const* source, int n, int numSamples, const BlockTiming& timing) noexcept;
    void publishReadout (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    Fir4xRunInterpolator detectorHistory, consoleUp; // the four-times interpolations
    Fir4xRunDecimator consoleDown;
    ChannelDelay audioDelay, cleanDelay, dryDelay;
    StateVariableFilter scHighPass[2];
    int lastScHpf = -1;
    float dcCoeff = 0.0f;
    float dcIn[2] {}, dcOut[2] {};
    juce::AudioBuffer<float> dryBuffer;
    std::vector<float> gainTrack, driveTrack; // the gain computer's output per sample of the block
    std::vector<float> consoleTrack, mixTrack; // the console amount and the mix per sample
    std::vector<float> gained[2], consoleOut[2]; // per channel: the gained signal, the console's output
    std::vector<float> fourTimes;                // one channel's four-times samples
    std::vector<float> peaks[2];                 // per detector: the largest of each sample's four
    int consoleIdle = 0;                      // samples in a row with the console amount at 0
    float peakHold[2] {};
    float envelope = 0.0f, slowEnvelope = 0.0f;
    float readoutPeak = 0.0f, readoutMeanSquare = 0.0f;
    SmoothedGain thresholdRamp, makeupRamp, consoleRamp, mixRamp;
    double sampleRate = 48000.0;
};
} // namespace zt
