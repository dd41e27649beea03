#pragma once

// The look-ahead true-peak maximizer: drive, the clip stage of MaximizerClipStage (low-band
// leveller, four-times saturation and soft clip), an inter-sample peak detector (BS.1770-4 and
// eight-times sinc phases), a look-ahead gain computer (sliding minimum, running mean, release with
// hold and a slow follower), the brick-wall output against the ceiling, then a monitoring gain and
// TPDF dither with optional noise shaping.
//
// Parameters (short IDs, host order): gain 0..30 dB, ceiling -12..0 dB, look 0.5..5 ms, release
// 1..1000 ms, auto (Auto Release), style (eight rows of `styles`), link 0..100 %, tp (True Peak),
// dither ("Off", "24-bit", "24-bit Shaped", "16-bit", "16-bit Shaped"), target (-14, -16, -9,
// -8 LUFS), unity, autotgt, lock, preview ("Off", "-14 LUFS", "-16 LUFS").
//
// Latency ceil(0.005 fs) + 96 samples at every setting: the 32 of the clip stage, a detector
// centred 64 samples back and the longest lookahead.
//
// Loudness: Auto Target moves a drive offset every 100 ms until the output's smoothed momentary
// loudness sits 0.3 LU over the target; Unity Listen monitors at minus the drive, Platform Preview
// turns a master louder than -14 or -16 LUFS integrated down to it. Monitoring comes after every
// meter and before the dither.
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped). The readings
// (`meter`, `truePeakMaxDb`, `autoTargetOffsetDb`, the output meter, `history` with
// `historyWriteCount`) are written by the audio thread and read by the panel; `resetMetersRequest`
// is set by the panel and taken by the next block. suggestFromScan runs on the message thread.
#include "core/Module.h"
#include "core/dsp/LoudnessMeter.h"
#include "modules/mastering_bus/MaximizerClipStage.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zt
{
class Maximizer : public Module
{
public:
    // One row per `style` choice. clipDb < 0: no soft clipper.
    struct Style
    {
        float clipDb, kneeOnsetDb;
        float releaseScale, slowScale, lookaheadScale;
        float saturation;
        float ceilingTrimDb;
        float holdMs;
    };
    enum StyleIndex { transparent, punchy, loud, warm, aggressive, safe, dynamic, bus };
    static constexpr std::array<Style, 8> styles { {
        { -1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 15.0f },   // "Transparent"
        { 4.0f, 2.0f, 0.6f, 0.8f, 0.65f, 0.0f, 0.0f, 8.0f },    // "Punchy"
        { 3.0f, 1.0f, 0.5f, 0.7f, 0.85f, 0.0f, 0.0f, 6.0f },    // "Loud"
        { -1.0f, 0.0f, 1.2f, 1.2f, 1.0f, 0.15f, 0.0f, 15.0f },  // "Warm" (biased saturator, leveller)
        { 2.0f, 0.0f, 0.35f, 0.5f, 0.5f, 0.2f, 0.0f, 4.0f },    // "Aggressive"
        { -1.0f, 0.0f, 1.5f, 1.5f, 1.0f, 0.0f, 0.15f, 20.0f },  // "Safe"
        { -1.0f, 0.0f, 1.6f, 2.0f, 1.0f, 0.0f, 0.0f, 25.0f },   // "Dynamic"
        { -1.0f, 0.0f, 2.5f, 2.5f, 1.0f, 0.05f, 0.0f, 30.0f },  // "Bus"
    } };

    // One row per `target` choice: the loudness Auto Target aims at and the platform SCAN names.
    struct Target
    {
        float lufs;
        const char* platform;
    };
    static constexpr std::array<Target, 4> targets { { { -14.0f, "Streaming" }, { -16.0f, "Apple Music" },
                                                        { -9.0f, "Club" }, { -8.0f, "Loud" } } };
    static int targetIndex (float choice) noexcept { return std::clamp ((int) std::lround (choice), 0, 3); }

    struct HistoryEntry
    {
        float inputPeakDb = -120.0f;
        float outputPeakDb = -120.0f;
        float gainReductionDb = 0.0f;
    };
    static constexpr int historySize = 1024;

    Maximizer (juce::String moduleId, juce::String moduleName);

    FloatParam gainParam, ceilingParam, lookParam, releaseParam, linkParam, styleParam, ditherParam, targetParam,
        previewParam, autoReleaseParam, truePeakParam, unityParam, autoTargetParam, lockParam;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override { return latency; }
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;

    // Readings. The output meter measures the limited signal before monitoring and dither.
    LoudnessMeter outputMeter;
    std::atomic<float> truePeakMaxDb { -120.0f };    // highest output true peak since the last reset, dBTP
    std::atomic<float> autoTargetOffsetDb { 0.0f };  // the drive Auto Target adds to `gain`, dB
    std::atomic<bool> resetMetersRequest { false };  // set by the panel: clear the output meter and true peak

    // Every 10 ms one entry: input peak, output peak (dBFS) and the largest gain reduction (dB) of the
    // period. Entry k lives at k & 1023; historyWriteCount, the number of entries written, is
    // published (release) after its entry is complete and wraps at 2^32, so readers compare counts
    // by difference.
    std::atomic<uint32_t> historyWriteCount { 0 };
    HistoryEntry historyEntry (uint32_t index) const noexcept;

    // Auto Target's meters: the limited output (while Auto Target runs unlocked) and the input.
    const LoudnessMeter& getAutoTargetOutputMeter() const noexcept { return autoTargetOutputMeter; }
    const LoudnessMeter& getAutoTargetInputMeter() const noexcept { return autoTargetInputMeter; }

    int getMaxLookahead() const noexcept { return maxLookahead; }
    const MaximizerClipStage& getClipStage() const noexcept { return clip; }

private:
    struct SlidingMin
    {
        std::vector<float> value;
        std::vector<int64_t> index;
        uint32_t front = 0, back = 0, mask = 0;
        int64_t counter = 0;

        void prepare (int size);
        void reset() noexcept { front = back = 0; counter = 0; }
    };

    struct BoxMean
    {
        std::vector<float> ring;
        int mask = 0, pos = 0, length = 1, renormCount = 0;
        double sum = 1.0;

        void prepare (int size);
        void reset() noexcept;
    };

    struct HistorySlot
    {
        std::atomic<float> inputPeakDb { -120.0f }, outputPeakDb { -120.0f }, gainReductionDb { 0.0f };
    };

    // The samples are taken in runs of at most this many: the drive and clip stage with the
    // detector's input for the whole run, the detector over the run, then the gain computer and
    // output sample by sample.
    static constexpr int runLength = 64;

    static void windowMeans (SlidingMin& minimum, BoxMean& box, const float* v, int count, int window, float* mean) noexcept;
    void autoTargetStep (float targetLufs, float gainDb) noexcept;
    bool stateIsFinite() const noexcept;

    double sampleRate = 48000.0;
    int maxLookahead = 240, latency = 0, historyPeriod = 480, controlPeriod = 4800;

    MaximizerClipStage clip;
    ChannelDelay gainRing, audioRing;
    alignas (16) float detectorRing[2][512] {};
    alignas (16) float outputRing[2][256] {};
    int detectorPos = 0, outputPos = 0;
    SlidingMin slidingMin[2];
    BoxMean boxMean[2];
    float fastGr[2] {}, slowGr[2] {};
    int hold[2] {};
    SmoothedGain drive, monitor, ceiling;

    float ditherError[2][5] {};
    uint32_t ditherState[2] { 0x1234567u, 0x7654321u };

    // Auto Target: the drive offset and its averages live on through reset and prepare; only
    // switching Auto Target off clears them.
    LoudnessMeter autoTargetOutputMeter, autoTargetInputMeter;
    int controlCounter = 0;
    float offsetDb = 0.0f;
    double smoothedEnergy = 0.0;
    float inputShortTermMax = -70.0f;
    bool energyValid = false, inputMaxValid = false;

    std::array<HistorySlot, historySize> history;
    int historyCounter = 0;
    float inputPeakHold = 0.0f, outputPeakHold = 0.0f, grHold = 0.0f;
};
} // namespace zt
