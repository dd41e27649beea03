#pragma once

#include "core/dsp/DotProduct.h"

namespace zt
{
// The four-times polyphase FIR of Fir4xOversampler with its histories laid out for vector loads:
// every input is kept twice, one ring length apart, so that the samples a sum needs always lie in
// a row, oldest first, whatever the ring position. The interpolator reads the kernel split into
// its four phases, each reversed, so each output sample is one dot product over the last inputs.
// The results equal Fir4xOversampler's to float rounding (the sums run in another order); the
// delays are the same: 16 base samples for the interpolation, 16 for the decimation.
// Plain value types: no heap memory, audio thread only. Channels are 0 and 1.

// The interpolation kernel by phases, scaled by the interpolator's gain of 4 (exact in float).
struct Fir4xPhaseTable
{
    alignas (32) float phase[4][32]; // phase[p][i] = 4 kernel[4 (31 - i) + p]
    float lastTap = 0.0f;            // 4 kernel[128]: phase 0's 33rd tap, on the oldest input

    // Splits a 129-tap kernel (Fir4xKernel.h).
    void build (const float* kernel) noexcept;
};

// The phase table of fir4xUpKernel, built by the first call (as that kernel is); later calls only
// return it, so any thread may call it once prepare has.
const Fir4xPhaseTable& fir4xUpPhases() noexcept;

// Four phases of one channel on the path chosen at load: out[p] = sum over i < 32 of
// window[1 + i] phase[p][i], plus window[0] lastTap for p = 0. window holds 33 inputs, oldest
// first.
void fir4xInterpolatePhases (const float* window, const Fir4xPhaseTable& table, float out[4]) noexcept;

namespace vectorKernels
{
void fir4xInterpolatePhasesAvx2 (const float* window, const Fir4xPhaseTable& table, float* out) noexcept;
}

// Interpolation history of two channels: the last 64 inputs per channel, each at pos and pos + 64.
struct Fir4xLinearHistory
{
    alignas (32) float history[2][128];
    int pos[2];

    Fir4xLinearHistory() noexcept { reset(); }

    void reset() noexcept
    {
        for (auto& h : history)
            for (auto& v : h)
                v = 0.0f;
        pos[0] = pos[1] = 0;
    }

    // Stores x without interpolating (a stage with nothing to compute in this sample).
    void store (int ch, float x) noexcept
    {
        const int p = (pos[ch] + 1) & 63;
        pos[ch] = p;
        history[ch][p] = history[ch][p + 64] = x;
    }

    // Stores x and gives the four samples at four times the rate, oldest first, 16 base samples
    // late: Fir4xOversampler::upsample's values.
    void interpolate (int ch, float x, const Fir4xPhaseTable& table, float out[4]) noexcept
    {
        store (ch, x);
        fir4xInterpolatePhases (history[ch] + pos[ch] + 32, table, out);
    }
};

// Decimation history of two channels: the last 256 four-times samples per channel, each at pos
// and pos + 256.
struct Fir4xLinearDecimator
{
    static constexpr int numTaps = 129;

    alignas (32) float history[2][512];
    int pos[2];

    Fir4xLinearDecimator() noexcept { reset(); }

    void reset() noexcept
    {
        for (auto& h : history)
            for (auto& v : h)
                v = 0.0f;
        pos[0] = pos[1] = 0;
    }

    void push (int ch, float x) noexcept
    {
        const int p = (pos[ch] + 1) & 255;
        pos[ch] = p;
        history[ch][p] = history[ch][p + 256] = x;
    }

    // Four zeros in, as decimate() of silence stores them, without the sum.
    void storeSilence (int ch) noexcept
    {
        for (int q = 0; q < 4; ++q)
            push (ch, 0.0f);
    }

    // Fir4xOversampler::downsample: stores v[0], sums the last 129 samples against the symmetric
    // kernel, then stores v[1..3].
    float decimate (int ch, const float* v, const float* kernel) noexcept
    {
        push (ch, v[0]);
        const float sum = dotProduct (history[ch] + ((pos[ch] - (numTaps - 1)) & 255), kernel, numTaps);
        push (ch, v[1]);
        push (ch, v[2]);
        push (ch, v[3]);
        return sum;
    }
};
} // namespace zt
