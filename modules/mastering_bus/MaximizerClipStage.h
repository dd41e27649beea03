#pragma once

// The maximizer's clip stage: per channel and sample it takes the driven sample x and gives
//   p       - x after the low-band leveller ("Warm": the band under 150 Hz held 2:1 above a
//             threshold 9 dB under the ceiling, by at most 6 dB);
//   clipped - p delayed by exactly 32 samples plus the band-limited change of the saturator and
//             the anti-aliased soft clipper, which run at four times the rate.
// Only the change (the residual) is oversampled and filtered, so with neither saturation nor
// clipping `clipped` is p delayed by 32 samples, bit for bit.
//
// The leveller's envelope follows a two-stage low-pass of x in every style, so switching to "Warm"
// starts from a settled envelope. The band gain acts on a one-pole (bilinear) low-pass L of x:
// with Re L = |L|^2 at every frequency, |1 + (g - 1) L| stays at or under 1 for any g <= 1, so the
// cut never boosts, whatever the phase.
//
// Plain state, audio thread only. prepare() allocates; reset() and the rest are real-time safe.
#include "core/dsp/Fir4xOversampler.h"
#include "core/dsp/SoftClipCurve.h"
#include "core/dsp/StateVariableFilter.h"

namespace zt
{
struct MaximizerClipStage
{
    static constexpr int delaySamples = Fir4xOversampler::latencySamples; // 32

    // Per-block settings, from the style.
    struct Settings
    {
        float saturation = 0.0f;  // mix of the four-times saturator, 0 .. 1
        bool biased = false;      // the asymmetric saturator (even harmonics)
        bool clipOn = false;      // the soft clipper
        float clipFactor = 1.0f;  // clip level over the ceiling, linear
        double knee = 0.2057;     // knee of the clip curve
        bool levellerOn = false;  // the low-band leveller
    };

    // Clip level and knee onset in dB over the ceiling (clipDb < 0: no soft clipper).
    static Settings makeSettings (float clipDb, float kneeOnsetDb, float saturation, bool biased, bool leveller) noexcept;

    void prepare (double sampleRate);
    void reset() noexcept;

    // The style's settings for the block.
    void beginBlock (const Settings& s) noexcept { settings = s; }

    // One sample of one channel (0 or 1). gC is the smoothed ceiling gain, ceilingDb its level.
    // Returns clipped and sets p. Call advance() once per sample, after every channel.
    float process (int ch, float x, float gC, float ceilingDb, float& p) noexcept;

    // process() for both channels at once: x0 and x1 in, p and clipped hold channels 0 and 1. The
    // same results, bit for bit.
    void processPair (float x0, float x1, float gC, float ceilingDb, float* p, float* clipped) noexcept;
    void advance() noexcept { clean.advance(); }

    // True when processPair() would give p = x and clipped = p delayed by 32 samples for every
    // sample of the block: nothing to shape, the leveller off with its band gain at 1, and the
    // decimator and the DC blocker at rest. It stays true over the block.
    bool isPassThrough() const noexcept;

    // processPair() and advance() for `count` samples of both channels while isPassThrough():
    // the low band's filters and followers run on, and clipped0/clipped1 receive p delayed.
    // x0/x1 are the driven samples (p equals them). The same state and results, bit for bit.
    void passThroughRun (const float* x0, const float* x1, int count, float* clipped0, float* clipped1) noexcept;

    bool isFinite() const noexcept;

    // The leveller's band gain for an envelope; from p to clipped for one channel.
    static float levellerTarget (float envelope, float ceilingDb) noexcept;
    float shape (int ch, float p, float gC) noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    float attack = 0.0f, release = 0.0f, smoothing = 0.0f; // envelope and band-gain one-poles
    float bandCoef = 0.0f;                                 // g / (1 + g) of the band's one-pole
    float dcCoef = 0.9995f;                                // R of the DC blocker

    StateVariableFilter lowPass[2];  // two stages, each holding both channels
    float envelope[2] {}, bandGain[2] { 1.0f, 1.0f }, band[2] {}; // band: the one-pole's state
    Fir4xOversampler oversampler;
    SoftClipAdaaState adaa[2];
    float qPrev[2] {};
    int residualTail[2] {};  // samples until the decimator's history holds only zeros
    float dcIn[2] {}, dcOut[2] {};
    ChannelDelay clean;
};
} // namespace zt
