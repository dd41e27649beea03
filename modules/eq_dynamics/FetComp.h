#pragma once

// FET-style feedback compressor: four classic ratios, the all-buttons mode and a gentle 2:1, two
// voicings ("Blue", "Black"), a sidechain high-pass, an optional external sidechain, stereo link
// and, when built with it, a dry/wet mix. Detector, gain computer and colouration run at four
// times the sample rate through the FIR oversampler, so the latency is always 32 samples.
//
// Parameters (short IDs): input -24..36 dB, output -24..24 dB, attack 0.02..0.8 ms,
// release 50..1100 ms, ratio ("4:1", "8:1", "12:1", "20:1", "ALL", "2:1"), rev ("Blue", "Black"),
// schpf ("Off", 60, 90, 150, 250 Hz), extsc, link, meter ("GR", "Output"; the panel only) and,
// with hasMix, mix 0..100 %.
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped). `meter` (the
// block's largest total gain reduction, 0..40 dB) and `outputVu` (output RMS in dB, +18) are
// written once per block and read by the panel on the message thread. suggestFromScan runs on
// the message thread and touches no processing state.
#include "core/Module.h"
#include "core/dsp/Fir4xOversampler.h"
#include "core/dsp/StateVariableFilter.h"
#include <array>
#include <atomic>

namespace zt
{
class FetComp : public Module
{
public:
    static constexpr int numRatios = 6;
    static constexpr int allButtonsIndex = 4;
    static constexpr int latency = Fir4xOversampler::latencySamples;

    // Per ratio choice: ratio, threshold (dB), knee width (dB).
    struct RatioSetting
    {
        float ratio, thresholdDb, kneeDb;
    };
    static constexpr std::array<RatioSetting, numRatios> ratioTable { {
        { 4.0f, -14.0f, 7.0f },  // "4:1"
        { 8.0f, -12.0f, 5.0f },  // "8:1"
        { 12.0f, -10.5f, 3.5f }, // "12:1"
        { 20.0f, -9.0f, 2.5f },  // "20:1"
        { 32.0f, -11.0f, 1.5f }, // "ALL"
        { 2.0f, -16.0f, 9.0f },  // "2:1"
    } };

    // Per voicing ("Blue", "Black").
    struct Voicing
    {
        float thresholdOffsetDb, kneeFactor, attackFactor, releaseFactor, b1, b2, drive, bias;
    };
    static constexpr std::array<Voicing, 2> voicingTable { {
        { -1.0f, 0.8f, 0.85f, 1.3f, 0.01f, 0.025f, 2.0f, 0.05f },  // "Blue"
        { 0.0f, 1.0f, 1.0f, 0.9f, 0.003f, 0.012f, 2.6f, 0.025f }, // "Black"
    } };

    // The all-buttons mode scales attack, b1, b2 and drive.
    static constexpr float allAttackFactor = 1.6f, allB1Factor = 2.2f, allB2Factor = 2.0f, allDriveFactor = 0.8f;

    static constexpr std::array<float, 5> sidechainHighPassHz { 0.0f, 60.0f, 90.0f, 150.0f, 250.0f };

    FetComp (juce::String moduleId, juce::String moduleName, bool withMix);

    FloatParam inputParam, outputParam, attackParam, releaseParam, mixParam, ratioParam, revParam,
        schpfParam, meterParam, extscParam, linkParam;

    const bool hasMix;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override { return latency; }
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;

    // Output level for the panel's needle: RMS of the last block in dB, plus 18.
    std::atomic<float> outputVu { -40.0f };

private:
    // What the sample loop reads, fixed for one block.
    struct BlockSettings
    {
        int numSamples = 0, hp = 0;
        bool all = false, linked = false;
        const juce::AudioBuffer<float>* sidechain = nullptr;
        float K = 0, aA = 1, pUp = 1, pDown = 1, allAttack = 1, allRelease = 1, kR = 0, b1 = 0, b2 = 0, D = 1, bias = 0,
              L0 = 0, driveOut = 1;
        double releaseMs = 0.0;
        const float* kernel = nullptr;
    };

    // The sample loop for one or two channels: the block's largest reduction and the sum of the
    // squared output samples. It runs in chunks of up to chunkSamples base samples, each in three
    // passes over the four-times samples: detector, then the gain loop (the only part that feeds
    // back), then the FET stage and decimation.
    template <int numChannels>
    void processSamples (juce::AudioBuffer<float>& buffer, const BlockSettings& settings, float& blockMax,
                         double& blockSumSquares) noexcept;

    static constexpr int chunkSamples = 64;
    static constexpr int chunkSubSamples = 4 * chunkSamples;

    // What one pass hands the next, per channel and four-times sample.
    struct alignas (16) ChunkWork
    {
        float signal[2][chunkSubSamples];      // after the input gain; the FET stage's output
        float levelDb[2][chunkSubSamples];     // detector level
        float extraDb[2][chunkSubSamples];     // reduction of the all-buttons mode; then the FET stage's gain
        float reductionDb[2][chunkSubSamples]; // detector magnitude; then the total reduction
        float inputGain[chunkSubSamples], outputGain[chunkSubSamples], thresholdDb[chunkSubSamples],
            ratioMinusOne[chunkSubSamples];
    };
    ChunkWork work;

    bool signalStateIsFinite() const noexcept;
    int ratioIndex() const noexcept;

    Fir4xOversampler oversampler;
    StateVariableFilter sidechainFilter[2];
    float dcCoef = 0.0f;
    float dcX1[2] {}, dcY1[2] {};
    float lpCoef = 0.0f;
    float lpState[2] {};
    ChannelDelay dryDelay;

    float grDb[2] {};            // reduction of the compressor proper
    float allExtraDb[2] {};      // extra reduction of the all-buttons mode
    float allEnvelope[2] {};     // linear detector envelope of the all-buttons mode
    float programEnvelope[2] {}; // slow envelope of the total reduction, 1 = 20 dB
    float prevSidechain[2] {};
    float peakHistory[2][2] {};  // [channel][older, newer] detector magnitudes

    SmoothedGain inputGain, outputGain, thresholdDb, ratioMinusOne, mixGain;

    double sampleRate = 48000.0, osRate = 192000.0;
    int hpfIndex = -1;
};
} // namespace zt
