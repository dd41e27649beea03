#pragma once

// The stereo reverb core shared by the reverb module, the riser and the vocal glue: a predelay,
// sixteen early reflections per channel with their own diffusion, a four-stage diffuser on the
// tail's input, and a sixteen-line feedback delay network with modulated in-line all-passes,
// three-band damping and Walsh-Hadamard mixing. Shimmer (pitch-shifted feedback), freeze,
// click-free algorithm switching (20 ms out, 20 ms in), width, output filters and soft limits on
// top. It renders a fully wet signal; mixing is the owner's business.
//
// Threads: prepare() allocates and runs while processing is stopped; everything else belongs to
// the audio thread, allocates nothing and takes no lock.
#include "core/SignalContainers.h"
#include "core/dsp/StateVariableFilter.h"
#include "core/dsp/ReverbSettings.h"
#include "core/dsp/TempoHelpers.h"
#include <array>

namespace zt
{
class ReverbEngine
{
public:
    ReverbEngine();

    // Sizes every line for the rate, draws the per-line random factors, seeds the modulators,
    // loads the Hall reflections and resets.
    void prepare (double sampleRate);

    // Zeroes the audio state of every line and filter; coefficients, ramps, modulators and the
    // algorithm stay. Lines written for long are zeroed a slice per block over the next blocks,
    // during which the output is silent and the input goes unheard.
    void clear() noexcept;

    // False while the lines are still being zeroed after a clear.
    bool isClean() const noexcept { return lineClear.isClean(); }

    // Floats of line memory zeroed per sample of a block while a clear is under way.
    static constexpr size_t clearFloatsPerSample = 1024;

    // clear(), and the next block takes all its coefficients at once.
    void reset() noexcept;

    // Renders numSamples wet stereo samples from the settings of this block. A mono owner passes
    // the same input twice; outputs may alias inputs (each sample is read before it is written).
    // numSamples <= 0 only latches the algorithm and updates the coefficients.
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                  int numSamples, const ReverbSettings& settings) noexcept;

    // What prepare() made of the rate, for inspection.
    struct Sizes
    {
        int feedbackLine = 0, firstAllpass = 0, secondAllpass = 0, predelay = 0;
        int tailDiffuser = 0, earlyDiffuser = 0, shimmerLine = 0;
        float shimmerGrain = 0.0f;
    };
    Sizes getSizes() const noexcept;

private:
    struct OnePole
    {
        float c = 0.0f;
        float state = 0.0f;

        void setCorner (float hz, double sampleRate) noexcept;
        float process (float x) noexcept
        {
            state = (1.0f - c) * x + c * state;
            return state;
        }
    };

    // A linear ramp over one block: value moves by step per sample from the previous target.
    struct Ramp
    {
        float current = 0.0f, step = 0.0f, target = 0.0f;

        void moveTo (float value, bool armed, float n) noexcept
        {
            current = armed ? target : value;
            step = armed ? (value - target) / n : 0.0f;
            target = value;
        }
        float next() noexcept { return current += step; }
    };

    struct ShimmerVoice
    {
        MonoDelayLine line;
        double sampleRate = 48000.0;
        float grain = 2400.0f;
        float phase = 0.0f;

        // Writes x and returns the two crossfaded grains read offset faster than real time.
        float process (float x, float offset) noexcept;
    };

    static constexpr int numLines = numReverbLines;
    static constexpr int numDiffusers = 4;

    void loadAlgorithm (int algorithm) noexcept;
    void updateCoefficients (const ReverbSettings& s, const ReverbAlgorithm& row, float sizeFactor, int numSamples) noexcept;
    // The input side of a stretch of n samples: the predelay writes, the early reflections with
    // their diffusion and low-pass, and the tail's input through its diffusers.
    void renderInput (const float* inLeft, const float* inRight, int n, bool freeze, float inputStep, float* earlyOutL,
                      float* earlyOutR, float* tailInL, float* tailInR) noexcept;
    void render (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples,
                 const ReverbSettings& S, float Z) noexcept;
    void renderAvx2 (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples,
                     const ReverbSettings& S, float Z) noexcept;

    // The feedback network runs in stretches of at most maxNetworkRun samples whose reads reach
    // only samples written before the stretch; networkRunLength bounds the delays of the next
    // stretch from below, stageNetwork runs its reads, all-passes, damping, output sums and
    // mixing across it.
    static constexpr int maxNetworkRun = 32;
    int networkRunLength (int limit, bool freeze) const noexcept;
    void stageNetwork (int n, bool freeze) noexcept;

    // What a staged stretch holds: sample k of line l at [l maxNetworkRun + k] along the lines,
    // at [k numLines + l] across them.
    struct NetworkStage
    {
        static constexpr int size = maxNetworkRun * numReverbLines;
        // Along the lines: the read positions, the reads, the all-passes (v ends up holding the
        // mixed outputs).
        alignas (32) float mainPosition[size], firstPosition[size], secondPosition[size];
        alignas (32) float v[size], z[size], fed[size], y[size];
        // Across the lines: the ramps, the all-pass outputs, the damped outputs.
        alignas (32) float gain[size], bass[size], treble[size];
        alignas (32) float lineOut[size], out[size];
        // Per sample: the wet sums, the network's inputs, what one line takes back.
        alignas (32) float wetLeft[maxNetworkRun], wetRight[maxNetworkRun];
        alignas (32) float inLeft[maxNetworkRun], inRight[maxNetworkRun], feed[maxNetworkRun];
    };
    NetworkStage stage;

    double sampleRate = 48000.0;

    std::array<MonoDelayLine, numLines> feedbackLines, firstAllpasses, secondAllpasses;
    bool secondAllpassOn = false;
    float allpassExcursion = 0.0f;

    // Sixteen one-poles side by side, so the sample loop runs them as vectors.
    struct OnePoleBank
    {
        std::array<float, numReverbLines> c {}, state {};
    };
    OnePoleBank bassSplit, highSplit;

    // Per line
    std::array<float, numLines> mainDelay {}, mainStep {}, allpassDelay {}, allpassStep {};
    std::array<float, numLines> modDepth {}, sinePhase {}, sineIncrement {};
    std::array<float, numLines> rateFactor {}, depthFactor {}, delayFactor {}, allpassFactor {};
    std::array<float, numLines> mainTarget {}, allpassTarget {};
    // Line gain, bass ratio and treble ratio, each ramping over the block.
    struct RampBank
    {
        std::array<float, numReverbLines> current {}, step {}, target {};

        void moveTo (size_t l, float value, bool armed, float n) noexcept
        {
            current[l] = armed ? target[l] : value;
            step[l] = armed ? (value - target[l]) / n : 0.0f;
            target[l] = value;
        }
    };
    RampBank lineGain, bassRatio, trebleRatio;
    std::array<float, numLines> leftIn {}, rightIn {}, leftOut {}, rightOut {};
    // The sixteen random modulators (RandomLfo's rule) side by side, so that their raised-cosine
    // segments are evaluated as vectors; a modulator that completes a cycle draws its next
    // target on its own.
    struct ModulatorBank
    {
        std::array<uint32_t, numReverbLines> state {};
        std::array<float, numReverbLines> from {}, to {}, phase {}, increment {};

        void seed (size_t l, uint32_t seedValue) noexcept;
        void next (float* out) noexcept;
    };
    ModulatorBank modulators;

    // What the per-line voicing and loop-gain law were last computed from, and their results.
    struct LawCache
    {
        const ReverbAlgorithm* row = nullptr;
        float sizeFactor = 0.0f, decay = 0.0f, bassMultiplier = 0.0f, damping = 0.0f, bassCrossover = 0.0f;
        std::array<float, numReverbLines> mainDelay {}, allpassDelay {}, loopDelay {};
        std::array<LoopGains, numReverbLines> gains {};
    } lawCache;

    float allpassCoefficient = 0.5f;
    bool rampsArmed = false;

    std::array<MonoDelayLine, 2> predelayLines;
    std::array<MonoDelayLine, 2 * numDiffusers> tailDiffusers;  // left four, then right four
    std::array<MonoDelayLine, 4> earlyDiffusers;                // left two, then right two

    std::array<float, numDiffusers> diffuserDelay {}, diffuserCoefficient {}, rightDiffuserFactor {};
    float earlyDelay1 = 0.0f, earlyDelay2 = 0.0f, earlyCoefficient = 0.4f;
    std::array<OnePole, 2> earlyLowPass;

    EarlyReflections earlyLeft, earlyRight;

    float earlySpreadTarget = 1000.0f, earlySpread = -1.0f, earlySpreadCoefficient = 0.001f;
    float tailDelay = 0.0f;

    Ramp earlyLevel { 0.5f, 0.0f, 0.5f }, lateLevel { 1.0f, 0.0f, 1.0f };
    Ramp outputGain { 1.0f, 0.0f, 1.0f }, width { 1.0f, 0.0f, 1.0f };
    float networkInputGain = 0.6f;

    SmoothedGain predelayRamp;  // in samples

    // Output filters, slot 0 left, 1 right.
    StateVariableFilter highPass, lowPass;

    std::array<ShimmerVoice, 2> shimmerVoices;
    OnePole shimmerHighPass1, shimmerHighPass2, shimmerLowPass;

    SlicedClear lineClear;
    int64_t samplesSinceClear = 0;   // samples written into the lines since they were last clean

    float inputGain = 1.0f;
    float switchFade = 1.0f;
    int currentAlgorithm = -1;
    int pendingAlgorithm = 0;
    bool switching = false;
};
} // namespace zt
