#pragma once

namespace zt
{
// exp and log2 over a block of floats, on the path chosen at load (VectorKernels.h): the baseline
// path calls the library's functions sample by sample; the AVX2 path evaluates eight at a time by
// range reduction and polynomials, within about one unit in the last place of the library's
// result (a relative difference of a few 1e-7). For envelopes and gain computers that need one
// exp or log per sample but not each on the sample loop's chain of dependencies.

// out[i] = exp (x[i]); x below -87 gives 0 or the smallest floats, above 88 clamps at exp (88.7);
// NaN stays NaN.
void expBlock (const float* x, float* out, int n) noexcept;

// out[i] = log2 (x[i]) for x[i] >= 1e-30 (callers floor their levels above that); NaN and
// infinity come out as themselves.
void log2Block (const float* x, float* out, int n) noexcept;

namespace vectorKernels
{
void expBlockAvx2 (const float* x, float* out, int n) noexcept;
void log2BlockAvx2 (const float* x, float* out, int n) noexcept;
} // namespace vectorKernels
} // namespace zt
