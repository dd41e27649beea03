#pragma once

namespace zt
{
// The 129-tap low-pass of the four-times FIR oversamplers: a Kaiser-windowed sinc (beta 8.6) with
// its cut-off at 0.24625 of the four-times Nyquist frequency, just below the base rate's Nyquist
// frequency. Symmetric about tap 64, taps summing to 1 (unit gain at DC).
//
// One table for the whole process, built by the first call; concurrent first callers wait for it.
// Later calls only return the address, so any thread (the audio thread included) may call it once
// it has been built, for example in prepare().
inline constexpr int fir4xKernelTaps = 129;
inline constexpr int fir4xKernelCentre = 64;

const float* fir4xUpKernel() noexcept;

// The partner for decimation after a non-linear stage at four times the rate: the same form with
// a narrower, steeper pass band (cut-off 0.21, beta 9), -6 dB at 0.42 of the base rate and 60 dB
// down at the base rate's Nyquist frequency. Same table rules as fir4xUpKernel().
const float* fir4xDownKernel() noexcept;

// Fills taps[0..128] with that kernel; only fir4xDownKernel() needs to call it.
void buildFir4xDownKernel (float* taps) noexcept;

// The modified Bessel function of the first kind, order 0, of the Kaiser windows: the first 40
// terms of its power series, each term the previous one times (x / 2k)^2.
double kaiserBesselI0 (double x) noexcept;
} // namespace zt
