#pragma once

// Multiband saturator: up to four bands split by phase-aligned Linkwitz-Riley crossovers, each
// driven into one of eight styles (SaturationStyles.h) with drive, dynamics, tone, mix, level and
// bypass, processed at 8x (or 16x with "HQ 16x") in 32-sample chunks; then a tape transport stage
// ("Head Bump" on Tape bands, "Wow"), static and dynamic auto gain and "Delta Listen".
//
// Parameters (short IDs; band keys are "b" + n + "_" + key for n = 1..maxBands):
//   bands (choice, only with maxBands >= 2), x1..x(maxBands - 1) 30..16000 Hz,
//   per band: style (8 names), drive 0..36 dB, tone -100..100 %, dyn -100..100 %, mix 0..100 %,
//   level -24..12 dB, byp; then autogain, hq, delta, stereo ("Stereo", "Mid/Side"),
//   bump 0..100 %, wow 0..100 %.
//
// The latency (wowCentreDelay + the larger of the two oversampled paths) is the same at 8x and
// 16x. A change of factor, band count, stereo mode or an active band's style fades to the aligned
// dry signal, reconfigures and fades back.
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped). The panel reads
// bandDriveDb, bandSaturationDb and the parameters, flips soloMask bits and owns selectedBand, all
// on the message thread. suggestFromScan touches no processing state.
#include "core/Module.h"
#include "core/dsp/HalfBandOversampler.h"
#include "core/dsp/LufsMeter.h"
#include "core/dsp/StateVariableFilter.h"
#include "core/dsp/Lr4Crossover.h"
#include "modules/tone/SaturationStyles.h"
#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace zt
{
// The equiripple half-band FIR oversampler (JUCE's at its maximum quality, without integer-latency
// compensation), with the path padded to whole base samples and a measured DC gain correction.
struct CalibratedOversampler
{
    std::unique_ptr<HalfBandOversampler> oversampling;
    int factor = 8;
    int osLatency = 0;   // oversampled samples, rounded from what the library reports
    int pad = 0;         // oversampled samples that make the whole path a whole number of base samples
    int baseLatency = 0; // base samples: (osLatency + pad + 2) / factor
    float dcGain = 1.0f;

    // Allocates; not on the audio thread.
    void prepare (int numChannels, int maxBlock, int log2Factor);
};

// dB to gain, remembering the last conversion: settled gains cost no exponential.
struct RememberedDbGain
{
    float db = std::numeric_limits<float>::quiet_NaN(), value = 1.0f;

    float gain (float newDb) noexcept
    {
        if (newDb != db)
        {
            value = std::exp (newDb * 0.11512925464970229f);
            db = newDb;
        }
        return value;
    }
};

struct TapeAligner;

// One band's running state.
struct SatBandState
{
    float envelope = 0.0f;   // peak follower of the band input
    float dynamicsDb = 0.0f; // smoothed drive offset from "Dynamics"
    float driveGain = 1.0f, autoGain = 1.0f;
    RememberedDbGain driveCurve, autoCurve;
    double power = 0.0158;   // smoothed mean power of the band input, updated once per chunk
    double chunkPowerSum = 0.0;  // the current chunk's power so far, and its oversampled samples
    int chunkPowerCount = 0;
    SmoothedGain driveDb, mix, level, autoGainDb;
    StateVariableFilter tilt, bump, dcHighPass;
    float lastToneDb = 1000.0f;
    float lastBumpDb = std::numeric_limits<float>::quiet_NaN(); // the head bump's setting in use (NaN: none yet)

    float preLow[2] {}, deLow[2] {}, transformerLow[2] {}, topLow[2] {}, fuzzLow[2] {}, fuzzTop[2] {};
    float dcCoef = 1.0f;
    float dcPrevIn[2] {}, dcPrevOut[2] {};
    AdaaState adaa[2];
    SplitAdaaState split[2];
    double wetPrev[2] {}, wetAligned[2] {};
    float inPrev[2] {};
    double dryAvgPrev[2] {}, dryAligned[2] {};

    // Clears every filter and per-channel memory (the smoothers and gains stay).
    void clearState() noexcept;
};

class Saturator : public Module
{
public:
    static constexpr int maxBandCount = 4;
    static constexpr int chunkLength = 32;
    static constexpr int autoGainDrives = 37, autoGainLevels = 13;

    Saturator (juce::String moduleId, int maxBands, juce::String moduleName);
    ~Saturator() override;

    struct BandParams
    {
        FloatParam style, drive, tone, dyn, mix, level, byp;
    };
    BandParams band[maxBandCount];
    FloatParam bandsParam, stereoParam, crossoverParam[3], autogainParam, hqParam, deltaParam, bumpParam, wowParam;

    const int maxBands;
    LoudnessTap loudnessTap;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override { return latencySamples; }
    void processDryCopy (juce::AudioBuffer<float>& dry) override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;

    // One chunk of at most chunkLength samples, in place.
    void processChunk (juce::AudioBuffer<float>& chunk);

    // Switches the oversampling factor (log2: 3 or 4), band count and styles at once, clearing the
    // oversampled path and snapping every band's smoothers.
    void configure (int log2Factor, int numBands, const int styles[maxBandCount]);

    // Spaces the crossover parameters (x2 >= 1.25 x1, x3 >= 1.25 x2, all <= 0.45 fs) and snaps or
    // glides (25 ms) the crossovers to them.
    void updateCrossovers (bool snap, int numSamples);

    // The static auto gain in dB for a sine of the given RMS level driven into a style, from the
    // table that prepare builds; a non-finite drive or level reads as 0 dB drive or -36 dBFS.
    float autoGainTableDb (int style, float driveDb, float levelDb) const noexcept;

    // Bands the parameters ask for: 1 without a "bands" parameter.
    int numActiveBands() const noexcept;

    std::atomic<float> bandDriveDb[maxBandCount];      // driven peak of the last chunk, dB (-120: silent)
    std::atomic<float> bandSaturationDb[maxBandCount]; // how far the curve pulls that peak down, dB
    int selectedBand = 0;                              // the panel's band; message thread only
    std::atomic<int> soloMask { 0 };                   // bit n solos band n + 1

    int latency8x = 0, latency16x = 0, latencySamples = 0;
    int wowCentreDelay = 24;

    // The configuration in use (audio thread).
    int activeBandCount() const noexcept { return numBands; }
    int activeLog2Factor() const noexcept { return log2Factor; }
    float crossoverFrequency (int i) const noexcept { return crossoverHz[i]; }

private:
    void buildAutoGainTable();
    void snapBand (int b) noexcept;
    void clearRunningState (bool snapBands) noexcept;
    void splitBands (const juce::dsp::AudioBlock<float>& block, int count, int numOsSamples) noexcept;
    void processBand (int b, int count, int numOsSamples, bool autoGainOn, float bumpDb, bool chunkStart,
                      bool chunkEnd) noexcept;
    // processBand's and tapeStereoFused's work, built once for the baseline and once more with the
    // AVX2 encoding (three operands, no FMA: the same operations and bits in fewer instructions),
    // the build picked where VectorKernels picks its path.
    void processBandWork (int b, int count, int numOsSamples, bool autoGainOn, float bumpDb, bool chunkStart,
                          bool chunkEnd) noexcept;
    __attribute__ ((target ("avx2"))) void processBandAvx2 (int b, int count, int numOsSamples, bool autoGainOn,
                                                             float bumpDb, bool chunkStart, bool chunkEnd) noexcept;
    template <int channels>
    void runBandStyle (int style, SatBandState& s, float* const* x, int n, bool bypass, bool tape, float bumpDb) noexcept;
    template <int style, int channels>
    void runBand (SatBandState& s, float* const* x, int n, bool bypass, bool tape, float bumpDb) noexcept;
    // runBand for a Tape band in stereo, the two channels side by side in vector lanes.
    void runTapeStereo (SatBandState& s, float* const* x, int n, bool bypass, float bumpDb) noexcept;
    // Its output over samples start..end - 1: the bypassed dry signal, or the filters and the mix.
    void tapeStereoDry (float* const* x, int start, int end) noexcept;
    template <bool toneOn, bool bumpOn>
    void tapeStereoWet (SatBandState& s, float* const* x, int start, int end) noexcept;
    // A whole run that is not bypassed, with the head bump: alignment, filters and mix in one pass,
    // starting from a copy of the aligner (kept in registers) whose end state goes back into s.
    // How its mix stage reads its ramps: mix, level and delta per sample; mix and level per sample
    // with Delta Listen idle; or steady mix and level with Delta Listen idle.
    enum { mixPerSampleWithDelta, mixPerSample, mixSteady };
    template <bool toneOn, int mixMode>
    void tapeStereoFused (SatBandState& s, float* const* x, int n, const TapeAligner& start) noexcept;
    template <bool toneOn, int mixMode>
    void tapeStereoFusedWork (SatBandState& s, float* const* x, int n, const TapeAligner& start) noexcept;
    template <bool toneOn, int mixMode>
    __attribute__ ((target ("avx2"))) void tapeStereoFusedAvx2 (SatBandState& s, float* const* x, int n,
                                                                 const TapeAligner& start) noexcept;
    // The treble emphasis of a Tape band ahead of the curve, and the curve's antiderivatives.
    void prepareTapeRun (SatBandState& s, float* const* x, int channels, int n) noexcept;
    void applyWow (juce::AudioBuffer<float>& chunk, int count, int n) noexcept;
    float dynamicGainStep (int count, int n, const juce::AudioBuffer<float>& chunk, bool chunkStart) noexcept;

    double sampleRate = 48000.0;
    int maxBlock = 512;
    int numChannels = 2;

    CalibratedOversampler oversampler8x, oversampler16x;
    int log2Factor = 3;
    CalibratedOversampler& oversamplerInUse() noexcept { return log2Factor == 4 ? oversampler16x : oversampler8x; }

    StereoDelayLine dryRing, alignRing, wowRing;
    float firHistory[2][2] {};
    // Per channel, the last samples of the oversampled path that its padding delay still holds.
    static constexpr int maxPad = 16;
    float padHistory[2][maxPad] {};

    int numBands = 1;
    int bandStyles[maxBandCount] {};
    bool midSide = false;
    float fadeGain = 1.0f;
    bool reconfigurePending = false;
    int holdSamples = 0;

    double wowPhaseSlow = 0.0, wowPhaseFast = 0.0;
    float wowDrift = 0.0f, wowDriftTarget = 0.0f;
    int wowDriftCountdown = 0;
    uint64_t randomState = 19277;

    LufsMeter inputMeter, outputMeter;
    uint64_t tapSerialSeen = 0;
    int tapSamplesSinceNew = 1 << 30;
    float dynamicGainDb = 0.0f, dynamicGainTargetDb = 0.0f;
    RememberedDbGain dynamicGain;
    float deltaMix = 0.0f;
    bool deltaIdle = true;   // the chunk's delta ramp is 0 throughout
    // Position in the 32-sample chunk grid, carried from block to block: chunks fall on the same
    // samples of the stream whatever the host's block size, and their decisions are taken at
    // their start from what was measured before it.
    int gridPhase = 0;

    Lr4Crossover crossover[3];
    StateVariableFilter allPass[3];
    float crossoverHz[3] { 200.0f, 1500.0f, 6000.0f };
    Lr4Crossover baseCrossover[3];
    StateVariableFilter baseAllPass[3];

    SatBandState bands[maxBandCount];
    juce::AudioBuffer<float> bandBuffers[maxBandCount];
    // Where each band's channels live for the current chunk: its own buffer, or with one band the
    // oversampled path itself (the band is worked in place there).
    float* bandData[maxBandCount][2] {};
    juce::AudioBuffer<float> dryCopy;
    std::vector<float> driveRamp, mixRamp, levelRamp, autoGainRamp, deltaRamp;
    bool mixLevelSettled = false;   // the band being worked has settled mix and level smoothers
    std::vector<float> bandPeaks;   // a band's follower input per sample: the larger channel magnitude
    // Per channel, a chunk's shaper inputs and their antiderivatives, worked out a run at a time.
    std::vector<double> shaperIn[2], shaperIntegral[2];
    // Per channel, the anti-aliased curve output of a Tape run, worked out ahead of its filters.
    std::vector<float> tapeShaped[2];
    // A stereo Tape run's aligned wet and dry signals, frames of { wet L, wet R, dry L, dry R }.
    std::vector<float> tapeFrames;

    // Per-chunk one-pole factors at the oversampled rate.
    struct ChunkCoefficients
    {
        float preLow = 0, deLow = 0, topLow = 0, transformerLow = 0, fuzzLow = 0, fuzzTop = 0;
        float attack = 0, release = 0;
        double rate = 0.0;   // the oversampled rate they were worked out for
    } coef;

    float autoGainTable[numSaturationStyles][autoGainDrives][autoGainLevels] {};
    double oversampledRate = 192000.0;
};
} // namespace zt
