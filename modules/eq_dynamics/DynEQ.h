#pragma once

// The dynamic equaliser: 1..24 bands, each a filter of one of nine types whose gain can follow the
// level of its own frequency region (or of the external sidechain), with Auto Gain, Delta Listen,
// a per-band solo and a linear-phase mode whose FIR kernel a background thread builds.
//
// Threads: process/reset run on the audio thread, prepare on the host's thread while processing is
// stopped. The kernel thread builds kernels into the spare slot of the convolver and hands them over
// through kernelPending. The published atomics (bandGainDb, bandLevelDb, bandThresholdDb,
// autoGainDb) are written by the audio thread for the display; the view state (soloBand,
// displayRange, the spectrum switches, selectedBand) belongs to the display and the panel, and only
// soloBand is read by the audio thread. instanceList is touched only under instanceListLock and
// never by the audio or kernel thread.
//
// Units: frequencies in Hz, gains and levels in dB, times in ms; filters run in double precision.

#include "core/BandParamId.h"
#include "core/Module.h"
#include "core/SignalContainers.h"
#include "core/dsp/LufsMeter.h"
#include "core/dsp/StateVariableFilter.h"
#include "core/dsp/SvfStereoRun.h"
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace zt
{
// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double x) noexcept;

class DynEQ : public Module
{
public:
    static constexpr int maxBands = 24;
    static constexpr int chunkLength = 16;       // samples per band step
    static constexpr int partitionLength = 256;  // taps per kernel partition, samples per FFT block
    static constexpr int partitionBins = partitionLength + 1;

    enum Placement : int { stereo = 0, left, right, mid, side };

    DynEQ (juce::String moduleId, int bandCount, juce::String moduleName);
    ~DynEQ() override;

    // One band's handles, named after its parameter keys (the Auto Threshold switch, key "auto",
    // is autoThreshold).
    struct BandParams
    {
        FloatParam use, on, autoThreshold, sc, type, slope, place, freq, gain, q, dyn, thr, att, rel;
    };

    LoudnessTap* loudnessTap = nullptr;  // the following module's tap; not owned
    const int instanceNumber;
    juce::String label;
    std::vector<BandParams> bandParams;
    FloatParam autoGain, deltaListen, linearPhase, linearResolution;
    const int bandCount;

    std::array<std::atomic<float>, maxBands> bandGainDb, bandLevelDb, bandThresholdDb;
    std::atomic<float> autoGainDb { 0.0f };

    std::atomic<int> soloBand { -1 };
    int displayRange = 1;
    bool showInputSpectrum = true;
    bool showOutputSpectrum = true;
    int selectedBand = -1;

    void addParameters (ParamDeclarer& declarer) override;
    // False while the convolution's history is still being zeroed after a reset or a switch.
    bool isLinearSignalClean() const noexcept { return signalClear.isClean(); }
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override;
    int getMaxLatencySamples() const override;
    double getTailLengthSeconds() const override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;  // DynEqPanel.cpp
    PanelSize getPanelSize (bool compact) const override;                              // DynEqPanel.cpp

    // The default frequency of band `index` of `count`: 50 Hz .. 12 kHz on a log scale, two
    // significant digits.
    static float defaultBandFrequency (int index, int count) noexcept;

    // FIR length of a resolution (0 Low .. 3 Max; negative: the base length) at a sample rate.
    static int firLengthFor (int resolution, double sampleRate) noexcept;

    // A band that goes into the linear-phase kernel: in use, on, "Stereo" and without dynamics.
    bool isLinearPhaseBand (int band) const noexcept;

    // Builds a kernel for the current band settings into the spare slot, unless they have not
    // changed since the last build (force builds anyway) or another build is running.
    void buildKernel (bool force);

    //== SCAN proposals ==============================================================================
    // One candidate band of a SCAN proposal.
    struct BandProposal
    {
        int type = 0;
        float freq = 1000.0f, gain = 0.0f, q = 1.0f;
        int slope = 3;
        float dyn = 0.0f;
        bool autoThreshold = false;
        float attack = 10.0f, release = 150.0f;
        int priority = 0;
    };
    using Curve64 = std::array<float, 64>;

    // The source's reference octave curve (31.5 Hz .. 16 kHz), normalised to the mean of the eight
    // octaves from 63 Hz to 8 kHz.
    static std::array<float, 10> referenceOctaveCurve (int source);
    // True when a proposal other than a cut lies less than `octaves` from freq.
    static bool hasProposalNear (const std::vector<BandProposal>& proposals, float freq, float octaves);
    // Mean of the residual over the points from low to high Hz (both included); 0 when none.
    static float averageResidual (const Curve64& residual, const Curve64& hz, float low, float high);
    // Takes a band's response (slope 24 dB/oct, 96 kHz) off the residual.
    static void subtractBandResponse (Curve64& residual, const Curve64& hz, int type, float freq, float gain, float q);

    // The process-wide list of live instances and its lock.
    static std::vector<DynEQ*>& instanceList();
    static juce::CriticalSection& instanceListLock();

    // The prepared sample rate (48000 until prepared), for readers on other threads.
    double getSampleRate() const noexcept { return publishedSampleRate.load (std::memory_order_relaxed); }

    // Kernels handed to the audio thread so far (for tests and diagnostics).
    std::atomic<int> kernelsBuilt { 0 };

    //== Band processing state =======================================================================
    struct BandState
    {
        SvfCascade cascade;
        bool smoothingStarted = false;
        double smoothLogFreq = 6.9, smoothGainDb = 0.0, smoothLogQ = 0.0;
        int activeType = -1, activeSlope = -1, activePlacement = -1;
        float fade = 0.0f;
        SvfCascade::Section detector;
        double envelope[2] {};
        double autoLevelDb = -60.0;
        float dynamicGainDb = 0.0f;
        double designedLogFreq = -1.0, designedGainDb = 1.0e9, designedLogQ = -1.0;
        int detectorKind = -1;
        double detectorFreq = -1.0, detectorQ = -1.0;
        float fadeTarget = 0.0f;     // taken at the start of the current chunk
        bool idle = true;            // silent and staying so for the current chunk
    };

    // The uniformly partitioned convolver of the linear-phase path.
    struct Convolver
    {
        std::unique_ptr<juce::dsp::FFT> fft;  // 512 points
        int partitionLimit = 0;               // P
        int blockPos = 0;
        int fdlPos = 0;
        std::atomic<int> activeSlot { 0 };
        std::atomic<int> kernelPending { 0 };
        int partitions[2] {};
        int lengths[2] {};
        std::vector<std::complex<float>> kernel[2];                    // P x 257 per slot
        std::vector<std::complex<float>> fdl[2];                       // P x 257 per channel
        std::array<std::array<float, 2 * partitionLength>, 2> inBlock {};
        std::array<std::array<float, partitionLength>, 2> outBlock {};
        std::array<std::array<float, 4 * partitionLength>, 2> work {};
        std::array<std::array<std::complex<float>, partitionBins>, 2> accumulator {};

        void reset() noexcept;  // delay lines, in and out blocks, positions; the kernels stay
        void resetBlocks() noexcept;  // in and out blocks and positions only
    };

private:
    // A band whose gain follows its level: a bell, shelf, tilt or air band with a range beyond 0.05 dB.
    static bool isDynamicBand (int type, float rangeDb) noexcept;
    // A choice parameter's value as an index 0..last, rounded half away from zero (NaN and
    // negatives give 0, anything beyond last gives last).
    static int choiceIndex (float value, int last) noexcept
    {
        const double v = value > 0.0f ? std::min ((double) value, (double) last) : 0.0;
        return std::min ((int) (v + 0.5), last);  // v + 0.5 is exact in double
    }
    // The smoothstep gain of every fade here, and a fade's step towards its target.
    static float fadeCurve (float x) noexcept { return (3.0f - 2.0f * x) * x * x; }
    static float moveTowards (float value, float target, float step) noexcept
    {
        return value < target ? std::min (value + step, target) : std::max (value - step, target);
    }

    struct BandSnapshot;
    struct KernelBand
    {
        bool included = false;
        int type = 0, slope = 0;
        float freq = 0.0f, gain = 0.0f, q = 0.0f;
        bool operator== (const KernelBand&) const = default;
    };
    struct KernelSettings
    {
        double sampleRate = 0.0;
        int length = 0;
        std::array<KernelBand, maxBands> bands {};
        bool operator== (const KernelSettings&) const = default;
    };
    struct AutoGainBand
    {
        bool active = false;
        int type = 0, slope = 0;
        float freq = 0.0f, gain = 0.0f, q = 0.0f;
        bool operator== (const AutoGainBand&) const = default;
    };
    class IrThread;

    // The band settings of this block, and the Auto Gain settings from the same reads.
    void takeSnapshot (BandSnapshot* snapshot, int numChannels, bool hasSidechain) noexcept;
    // The decisions of a band at the start of a chunk: structure, fade target, smoothing, the
    // dynamic gain from the level detected so far, and the design the chunk ramps to.
    void startBandChunk (int band, const BandSnapshot& snap) noexcept;
    // The detector and the audio of part of a chunk, from sample start of the block.
    void bandStep (int band, const BandSnapshot& snap, float* const* channels, int numChannels, int start,
                   int length, const juce::AudioBuffer<float>* sidechain) noexcept;
    // The bands over part of a chunk (or over the whole block when they hold still), in band order.
    void runBands (const BandSnapshot* snapshot, float* const* channels, int numChannels, int start, int length,
                   const juce::AudioBuffer<float>* sidechain) noexcept;
    // True when a chunk start would change no band for the rest of the block: each is either idle
    // and staying off, or static, settled and without dynamics on the settings of the snapshot.
    bool bandsHoldStill (const BandSnapshot* snapshot) const noexcept;
    // A band whose filter has no ramp running and that is fully faded in.
    static bool isSettled (const BandState& st) noexcept;
    // Settled and on both channels alike: its audio can join a stereo run.
    static bool isSettledStereo (const BandState& st) noexcept { return st.activePlacement == stereo && isSettled (st); }
    void runDetector (BandState& st, const BandSnapshot& snap, int numChannels, int start, int length,
                      const juce::AudioBuffer<float>* sidechain) noexcept;
    // solo: the band to solo as read for this block (negative: none).
    void soloStage (const BandSnapshot* snapshot, int solo, float* const* channels, const float* const* dry,
                    int numChannels, int numSamples, int phase) noexcept;
    void updateAutoGainSettings() noexcept;
    // A band takes part (Active and Enabled).
    static bool isInUse (const BandParams& p) noexcept { return p.use.get() > 0.5f && p.on.get (1.0f) > 0.5f; }
    // A band's Auto Gain settings: its filter, read now with the given choice indices, while it is
    // in use; nothing otherwise. Both the block's snapshot and a reset take them from here.
    static AutoGainBand readAutoGainBand (const BandParams& p, bool used, int type, int slope) noexcept;
    // Takes a band's Auto Gain settings, marking the Auto Gain for a new estimate when they changed.
    void noteAutoGainBand (int band, const AutoGainBand& settings) noexcept;
    double computeAutoGainDb() const noexcept;
    void switchPhaseMode (bool linear, int resolution) noexcept;
    void switchFadeStage (float* const* channels, int numChannels, int numSamples) noexcept;
    void convolve (float* const* channels, int numChannels, int numSamples) noexcept;
    void convolveBlock (int numChannels) noexcept;
    void buildKernelLocked (bool force, bool mayReplacePending);
    KernelSettings currentKernelSettings() const noexcept;
    void stopKernelThread();
    void clearLinearPhaseSignal() noexcept;

    // Per band, the last raw values of type, slope, placement, frequency, Q, attack and release and
    // what the snapshot derives from them (NaN: not worked out yet).
    struct SnapshotCache
    {
        float type = std::numeric_limits<float>::quiet_NaN(), slope = type, place = type;
        int typeIndex = 0, slopeIndex = 0, placeIndex = 0;
        float freq = type, q = type, attackMs = type, releaseMs = type;
        double logFreq = 0.0, logQ = 0.0, attack = 0.0, release = 0.0;
    };
    std::array<SnapshotCache, maxBands> snapshotCache {};

    std::array<BandState, maxBands> bands;
    double sampleRate = 48000.0;
    std::atomic<double> publishedSampleRate { 48000.0 };
    int maxBlock = 512;
    // Position in the 16-sample chunk grid, carried from block to block: the chunks fall on the
    // same samples of the stream whatever the host's block size.
    int gridPhase = 0;
    juce::AudioBuffer<float> inputCopy, delayedDry;

    SvfStereoRun stereoRun;  // the settled stereo bands of the current chunk, in band order

    SvfCascade soloCascade;
    float soloFade = 0.0f;
    int soloActiveBand = -1;
    float deltaFade = 0.0f;

    double autoGainDbComputed = 0.0;
    bool autoGainDirty = true;
    std::array<AutoGainBand, maxBands> autoGainSettings {};
    SmoothedGain autoGainSmoother;

    // Per-rate constants, set in prepare.
    double smoothingCoefficient = 0.0, autoLevelCoefficient = 0.0;
    float bandFadeStep = 0.0f, switchFadeStep = 0.0f;

    // Linear phase.
    std::atomic<int> kernelLength { 4096 };
    int halfLength = 2048;
    int blockLatency = 256;
    int maxKernelLength = 32768;
    int activeResolution = -1;
    std::atomic<bool> linearActive { false };
    bool switchPending = false;
    float switchFade = 1.0f;
    int holdoff = 0;
    std::atomic<bool> kernelBusy { false };
    std::atomic<bool> kernelAbort { false };
    std::atomic<bool> offlineRendering { false };
    bool kernelSettingsValid = false;  // false: the next build goes ahead whatever the settings
    KernelSettings lastKernelSettings;
    std::unique_ptr<juce::dsp::FFT> builderFft;  // the builder's own 512-point transform
    Convolver convolver;
    StereoDelayLine dryDelay;
    // The convolution's input history and the dry delay, zeroed a slice per block after a reset
    // or a phase switch; while that lasts the linear path is silent.
    SlicedClear signalClear;
    bool signalWritten = false;      // the convolver or the dry delay has run since they were clean
    bool signalCleaning = false;     // this block's linear path waits for the clear
    bool refillAfterClean = false;   // a phase switch: once clean, hold until the convolution fills
    static constexpr size_t clearFloatsPerSample = 1024;
    std::unique_ptr<IrThread> irThread;

    JUCE_DECLARE_NON_COPYABLE (DynEQ)
};

// Rebuilds the linear-phase kernel every 15 ms while linear phase is wanted or active and the band
// settings have changed. Stopped (and joined) by the owner's prepare and destructor.
class DynEQ::IrThread : public juce::Thread
{
public:
    explicit IrThread (DynEQ& eq) : juce::Thread ("CALDEX linear phase"), owner (eq) {}
    ~IrThread() override = default;
    void run() override;

private:
    DynEQ& owner;
};
} // namespace zt
