#pragma once

namespace zt
{
// Runs of the two steps a first-order antiderivative shaper spends its time in, four at a time on
// CPUs with AVX2 (no fused multiply-adds) and two at a time otherwise; every step rounds as the
// scalar form does, so both paths give the scalar loop's bits.
namespace adaaKernels
{
// F[i] = 0.5 * (F[i] + sqrt (1 + p[i] * p[i]) - 1) for i < n.
void addHalfRootRun (const double* p, double* F, int n) noexcept;

// y[i] = (float) ((F[i] - F[i - 1]) / (p[i] - p[i - 1])) for groups of four from `from` on, while
// every step of a group is larger than `smallest` in size. Returns where it stopped: the start of
// a group with a smaller step (the caller takes that group), or of fewer than four samples left.
// On the baseline path it returns `from` at once (the caller's two-wide loop is faster there).
int quotientGroups (const double* p, const double* F, float* y, int from, int n, double smallest) noexcept;
} // namespace adaaKernels
} // namespace zt
