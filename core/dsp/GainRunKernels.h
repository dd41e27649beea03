#pragma once

namespace zt
{
// The level conversions of GainPairMath.h over runs of floats, for gain computers whose passes
// convert a run of levels at once: dbToGainPair and gainToDbPair applied to every element. The
// baseline path takes two at a time; the AVX2 path four, with the same double-precision
// operations in the same order and no fused multiply-add, so both paths give the same bits, and
// the same bits as the pair functions.
//
// Real-time safe: no allocation, no state. In and out may be the same array.

// g[i] = exp (db[i] * ln 10 / 20), the product taken in float, for i < n.
void dbToGainRun (const float* db, float* g, int n) noexcept;

// db[i] = 20 log10 (max (1e-10, g[i])) for i < n (a gain that is not a number gives -200).
void gainToDbRun (const float* g, float* db, int n) noexcept;

namespace vectorKernels
{
// Four at a time, n a multiple of 4. Only while useAvx2() is true.
void dbToGainRunAvx2 (const float* db, float* g, int n) noexcept;
void gainToDbRunAvx2 (const float* g, float* db, int n) noexcept;
} // namespace vectorKernels
} // namespace zt
