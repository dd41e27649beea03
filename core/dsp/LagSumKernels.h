#pragma once

// Sums over a run of lags, for pitch detectors: squared differences of a signal with its own past
// (the difference function) and the dot products and energies of a reference against a row of
// shifted candidates (normalised cross-correlation).
//
// Every result is summed exactly as the plain loop documented with each function sums it, in the
// same order: with AVX2 (VectorKernels.h decides, once at load) eight or sixteen lags go side by side, one
// per lane, without fused multiply-add, so both paths give the same bits.
//
// Real-time safe: no allocation, no state.
namespace zt
{
// The difference of x[0 .. n) with x[-lag .. n - lag) in four running sums, as
//   s0..s3 = 0; for i in steps of 4 while i + 4 <= n: s_m += (x[i + m] - x[i + m - lag])^2;
//   the rest into s0; result (s0 + s1) + (s2 + s3).
float squaredDifference (const float* x, int lag, int n) noexcept;

// out[j] = squaredDifference (x, firstLag + j, n) for j < numLags. Reads x[-(firstLag + numLags - 1) .. n).
void squaredDifferences (const float* x, int n, int firstLag, int numLags, float* out) noexcept;

// For j < count: dot[j] = sum of candidates[j + k] reference[k] and energy[j] = sum of
// candidates[j + k]^2, each summed in order k = 0 .. width - 1. Reads candidates[0 .. count - 1 + width).
void slidingDotAndEnergy (const float* candidates, const float* reference, int width, int count, float* dot,
                          float* energy) noexcept;
} // namespace zt
