#pragma once

// Electro-optical levelling compressor. The cell listens to its own output (or to the external
// sidechain when switched in): a fast rectifier feeds a fast and a slow envelope, and the slow one
// releases more slowly the longer the material has been compressed (Memory). The gain law is
// 1 / (1 + F), F = (0.55 fast + 0.45 slow)^p with p 2 (Compress) or 6 (Limit). A colour stage
// saturates the compressed signal at four times the rate; only its difference from the clean
// signal goes through the oversampler and is added to the clean signal delayed to match, so the
// latency is always 32 samples.
//
// Two cells by `variant`: 0 ("Tube": 10 ms attack, biased soft curve) and 1 ("Iron": 3.5 ms
// attack, clipped cubic, faster releases).
//
// Parameters (short IDs): peak 0..100, gain -10..30 dB, mode ("Compress", "Limit"), emph
// 0..100 %, color 0..100 %, memory 0..100 %, link, extsc, meter ("GR", "+4", "+10"; the panel's
// needle and the VU offset).
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped). `meter` (the
// block's largest gain reduction, dB, 0 or more) and `vuDb` (output VU, dB) are written once per
// block and read by the panel on the message thread. suggestFromScan runs on the message thread
// and touches no processing state.
#include "core/Module.h"
#include "core/dsp/Fir4xRunKernels.h"
#include "core/dsp/Fir4xOversampler.h"
#include "core/dsp/StateVariableFilter.h"
#include <array>
#include <atomic>
#include <vector>

namespace zt
{
class OptoComp : public Module
{
public:
    static constexpr int latency = Fir4xOversampler::latencySamples;

    // The two cells.
    struct Cell
    {
        const char* colourName;
        float emphasisDefault;
        double attackMs, fastReleaseMs, slowReleaseMs, slowReleaseFullMemoryMs;
        float q, headroom, headroomPerColour; // colour headroom H = headroom - headroomPerColour x colour / 100
    };
    static constexpr std::array<Cell, 2> cells { {
        { "Tube", 0.0f, 10.0, 60.0, 450.0, 5000.0, 0.12f, 3.0f, 2.45f },
        { "Iron", 20.0f, 3.5, 40.0, 250.0, 2500.0, 0.08f, 3.5f, 2.7f },
    } };

    OptoComp (juce::String moduleId, int variant, juce::String moduleName);

    FloatParam peak, gain, emph, color, memory, mode, meterChoice, link, extsc;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override { return latency; }
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;

    int getVariant() const noexcept { return variant; }

    // Output VU reading in dB: mean-square level over about 100 ms, +18 (+12 with "+10").
    std::atomic<float> vuDb { -40.0f };

    // The slow release's pole for a release time in ms: exp (-1 / (ms x 0.001 x rate)), a float.
    static float slowReleasePole (double ms, double rate) noexcept;

    // A range of memory levels (0..1) that all give one slow-release pole (empty while lo > hi).
    struct SlowPoleRange
    {
        float lo = 1.0f, hi = 0.0f, pole = 0.0f;
    };

    // The slow pole at a memory level, the release time being baseMs + rangeMs x level, which
    // also sets `known` to a range of levels around it with the same pole (empty when there is
    // none to be sure of).
    [[gnu::noinline]] static float slowPoleAndRange (SlowPoleRange& known, float level, double baseMs, double rangeMs,
                                                     double rate) noexcept;

private:
    // What the sample loop reads, fixed for one block.
    struct BlockSettings
    {
        int numSamples = 0;
        bool linked = false, limit = false;
        const juce::AudioBuffer<float>* sidechain = nullptr;
        float emphasis = 0, colour = 0, q = 0, headroom = 1, vuCoef = 0;
        float rise = 0, fall = 0, attack = 0, fastRelease = 0, charge = 0, discharge = 0;
        double slowBaseMs = 0, slowMaxMs = 0;
        const Fir4xPhaseTable* upPhases = nullptr;
        const float* downKernel = nullptr;
    };

    // The feedback loop's state, in locals for one block.
    struct LoopState
    {
        float r[2], f[2], s[2], mem[2], fb[2];
        SlowPoleRange known[2];
        StateVariableFilter shelf;
        SmoothedGain gainOut, peakValue;
        float drive, drivePeak, largest;
    };

    template <int numChannels>
    float processSamples (juce::AudioBuffer<float>& buffer, const BlockSettings& settings) noexcept;

    // The feedback loop over count samples from `start`: the cell's gain and the compressed
    // signal of each sample, into the tracks and the interpolator's input. With `emphasised`
    // false the emphasis is 0 and the detector reads the plain signal (the shelf still runs); with
    // `oneEnvelope` the two channels' detectors are linked and their envelopes equal, so one
    // envelope serves both.
    template <int numChannels, bool emphasised, bool oneEnvelope>
    void gainPass (LoopState& state, const BlockSettings& settings, int start, int count, float* const* io,
                   const float* const* sidechain) noexcept;

    // The colour stage's residual (shaped minus clean) of count input samples' four-times samples,
    // in place; gains holds the cell's gain of each input sample.
    template <int cellVariant>
    void colourResiduals (float* fourTimes, const float* gains, int count, const BlockSettings& settings) noexcept;

    bool stateIsFinite() const noexcept;

    const int variant;

    Fir4xRunInterpolator upsampler;
    Fir4xRunDecimator downsampler;
    float dcIn[2] {}, dcOut[2] {};
    float dcCoef = 0.9997f;
    StateVariableFilter emphasisShelf; // channels 0 and 1
    float rectified[2] {}, fast[2] {}, slow[2] {}, memoryEnv[2] {}, feedback[2] {};
    float vuPower = 0.0f;
    SmoothedGain makeup, peakSmoothed;
    float drive = 0.0f, drivePeak = -1.0f; // the detector drive for the peak value drivePeak

    // Per sample of a run of the block: the make-up gain, and per channel the cell's gain and the
    // compressed signal with its colour (first the decimated residual); the four-times samples of
    // one channel. The interpolator's input holds the compressed signal, with the 32 samples
    // before the run that the dry path reads.
    std::vector<float> makeupTrack, colourTrack;
    std::array<std::vector<float>, 2> cellGainTrack, decimatedTrack;

    double sampleRate = 48000.0;
};
} // namespace zt
