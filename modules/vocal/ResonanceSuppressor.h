#pragma once

// Dynamic resonance suppressor in the short-time Fourier domain. Every hop (a quarter of the
// transform) a frame is analysed; narrow peaks that stand above the robust broad level around them,
// weighed against the same bin's long-term excess, become a reduction per bin (knee, ratio,
// ceiling, range and protect weights, attack and release per frame, smoothed across frequency),
// applied to the spectrum, or to its complement with Delta, and resynthesised by overlap-add with
// square-rooted Hann windows. The detector can hear the external sidechain; the module can work on
// both channels, on mid only or on side only.
//
// Two engines: Normal (N = 2048 at up to 75 kHz, 4096 up to 150 kHz, 8192 above) and Low (a
// quarter of that). The module's latency is N of the active engine, the dry path is delayed by the
// same N, and a change of engine fades the output out (12 ms smoothstep), switches at the next
// block boundary, holds N samples of silence while the new rings fill and fades back in.
//
// Parameters (short IDs): depth, sharpness, selectivity, protect, mix 0..100 %; attack 0.5..50 ms;
// release 10..500 ms; lowfreq, highfreq 20..20000 Hz; protlo 80..12000 Hz; prothi 120..16000 Hz;
// tilt -6..6 dB/oct; mode ("Soft", "Hard"); latency ("Normal", "Low"); stereo ("Stereo", "Mid",
// "Side"); delta, sc (switches).
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped). The display
// arrays (160 points from 20 Hz to 20 kHz, log spaced), averageReduction, meter, the active engine,
// both latencies and the sample rate are published as relaxed atomics for the panel, which reads
// them on the message thread. suggestFromScan runs on the message thread and touches no audio
// state.
#include "core/Module.h"
#include "core/dsp/ComplexFft.h"
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace zt
{
class ResonanceSuppressor : public Module
{
public:
    static constexpr int displayPoints = 160;

    ResonanceSuppressor (juce::String moduleId, juce::String moduleName, float defaultDepth);
    ~ResonanceSuppressor() override;

    FloatParam depth, sharpness, selectivity, attack, release, lowfreq, highfreq, tilt, mix, protect, protlo,
        prothi, mode, latency, stereo, delta, sc;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override;
    int getMaxLatencySamples() const override { return latencyNormal.load (std::memory_order_relaxed); }
    // The overlap-add of the last frames runs on for up to one transform after the aligned input.
    double getTailLengthSeconds() const override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    // Defined with the panel (ResonanceSuppressorPanel.cpp).
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;

    // The display: the detail level (dB) as smoothed by the frames, and the reduction (dB) at the
    // 160 points 20 x 1000^(i / 159) Hz. Written element by element once per frame.
    std::array<std::atomic<float>, displayPoints> displaySpectrum;
    std::array<std::atomic<float>, displayPoints> displayReduction;
    // Mean reduction (dB) inside the range over the last eight frames.
    std::atomic<float> averageReduction { 0.0f };
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<bool> lowLatencyActive { false };
    std::atomic<int> latencyNormal { 2048 }, latencyLow { 512 };

    const float defaultDepth;

    // One short-time transform: its window, rings and per-bin state.
    struct SpectralEngine
    {
        int order = 0, fftSize = 0, hop = 0;
        ComplexFft fft;
        std::vector<float> window;
        std::vector<float> inputRing[3];   // channel 0, channel 1, sidechain (mono)
        std::vector<float> outputRing[2];  // overlap-add accumulators
        std::vector<float> work[3];        // 2N floats each: frame, then interleaved spectrum

        std::vector<float> scratch;        // 2N floats: the packed complex frame of two channels

        // Per bin (N/2 + 1). reduction and longPower persist from frame to frame; the rest is
        // scratch that each frame rewrites before reading.
        std::vector<float> power, peakHold, detail, body, bodyScratch, reduction, smoothedReduction, gain,
            longPower, longDetail, longBody;
        std::vector<double> prefixSum, prefixCount; // N/2 + 2
        std::vector<double> bodyInverseCount;       // per bin, for the robust body
        std::vector<float> holdLevels;              // the peak hold's maxima of 2, 4, 8 ... bins, bins each
        int holdLevelCount = 0;

        // The bins a windowed mean spans around each bin, kept until its width changes.
        struct BinWindows
        {
            float width = -1.0f;
            std::vector<int> lo, hi;
            std::vector<float> inverseCount;
            std::vector<float> widthPenalty; // 2 / sqrt (window bins, at least 3)

            void prepare (int bins);
            // The window of bin k: k 2^(-width/2) .. k 2^(width/2), at least minHalf bins each side,
            // within 1 .. bins - 1.
            void update (float newWidth, int minHalf) noexcept;
        };
        BinWindows detailWindows, bodyWindows, robustWindows, smoothingWindows;

        // Fixed by the rate and size: log2 (bin frequency / 1 kHz), the peak hold's half width in
        // bins, and where each display point falls between two bins.
        std::vector<float> binOctave;
        std::vector<int> holdHalfWidth;
        std::array<int, displayPoints> displayBin {};
        std::array<float, displayPoints> displayFrac {};

        std::array<float, displayPoints> displayLevel {};
        int writePos = 0, hopCounter = 0, longFrames = 0;

        // Frames analysed while the output is not heard: the spectrum the inverse transform would
        // take and where the frame's overlap-add starts. One slot per hop of a frame (older frames
        // have played out); the newest in pendingNewest.
        struct PendingFrame
        {
            std::vector<float> spectrum;
            int writePos = 0, channels = 1;
        };
        std::vector<PendingFrame> pending;
        int pendingCount = 0, pendingNewest = -1;
        bool deferSynthesis = false;
        // Keeps this frame's spectrum (in scratch for two channels, work[0] for one).
        void deferFrame (int channels) noexcept;

        void prepare (int newOrder, double rate);
        // Rings, reduction and the long-term spectrum to zero (the display level stays).
        void clear() noexcept;
        // Rings and the reduction state to zero; the long-term spectrum stays.
        void clearSignal() noexcept;
    };

    // The active engine, for tests and the bench.
    const SpectralEngine& activeEngine() const noexcept { return lowLatencyActive.load() ? engineLow : engineNormal; }

private:
    // One hop's analysis, reduction and resynthesis. False when the detector power, the reduction
    // or the long-term spectrum is no longer finite.
    bool processFrame (SpectralEngine& e, int channels, bool sidechainActive) noexcept;
    // The inverse transform of the frame spectrum in e's scratch (two channels) or work[0] (one),
    // overlap-added from position `from` of the frame on, for a frame taken at writePos framePos.
    static void synthesise (SpectralEngine& e, int channels, int framePos, int from) noexcept;
    // The deferred frames' output that is still to come, oldest frame first.
    static void synthesiseDeferred (SpectralEngine& e) noexcept;

    SpectralEngine engineNormal, engineLow;
    StereoDelayLine dryDelay;

    float mixCurrent = 1.0f, mixTarget = 1.0f, mixStep = 0.0f;
    int mixRampLength = 1, mixRampRemaining = 0;
    bool mixReady = false;

    double averageSum = 0.0;
    int averageFrames = 0;

    // The engine change: the fade position (0 silent .. fadeLength full) and the samples of
    // silence still to hold before fading in.
    int switchFade = 1, fadeLength = 1, switchHold = 0;

    // Samples since the module was last seen switched on (up to lateAfterOff, 100 ms).
    int samplesOff = 0, lateAfterOff = 1;
};
} // namespace zt
