#pragma once

namespace zt
{
// The inter-sample peak detectors of TruePeak.h on the AVX2+FMA path, folded on the symmetry of
// their kernels.
//
// The eight-times sinc kernels are symmetric, so phase 8 - p is phase p reversed: with M = 128 or
// 32 (the newest of `last` is last[M]) and a_k the taps of phase p,
//   y_p = sum_k a_k last[M - k]   and   y_{8-p} = sum_k a_k last[1 + k],   k < M.
// Folding k on M - 1 - k gives their sum S and difference D from M / 2 products each:
//   S = sum (a_k + a_{M-1-k}) (last[1 + k] + last[M - k]),
//   D = sum (a_k - a_{M-1-k}) (last[M - k] - last[1 + k]),   k < M / 2,
// and max (|y_p|, |y_{8-p}|) = (|S| + |D|) / 2. Phase 4 is its own mirror and phase 0 (M + 1
// taps) is symmetric about its centre tap. One pass over the history then serves all eight
// phases with half the products.
//
// A folded table has eight rows of M / 2 floats: S and D of the pairs (1, 7), (2, 6), (3, 5),
// then phase 4's taps a_k and phase 0's taps a_k (k < M / 2); `centre` is phase 0's tap M / 2.
struct FoldedSinc8xTable
{
    const float* rows = nullptr;
    int half = 0;        // M / 2, a multiple of 8
    float centre = 0.0f;
};

// Fills rows (8 x half floats) and centre from the polyphase table of TruePeak.h (8 rows of
// 2 half + 1 floats, each reversed).
void foldSinc8xPhases (const float* phases, int half, float* rows, float& centre) noexcept;

namespace vectorKernels
{
// The largest magnitude of the eight phases over `last` (2 half + 1 floats, oldest first). A
// phase that is not a number counts as 0. Only while useAvx2() is true.
float foldedSinc8xPeakAvx2 (const FoldedSinc8xTable& table, const float* last) noexcept;

// What foldedSinc8xPeaks8Avx2 takes besides the table. With `bs` set, each lane also takes the
// four phases of `bs` (4 rows of 12 floats) over the 12 samples from x + l + bsOffset. The taps
// k from half - centralHalf upwards (the window's centre) are summed first; with floor > 0, a
// group whose estimate from them plus tail * (largest |x| of the eight windows) stays at or
// under floor gives that estimate (a lower bound of nothing, but never above floor) and stops.
// `tail` must bound the sum of |tap| that any phase has outside the centre.
struct FoldedRunOptions
{
    const float (*bs)[12] = nullptr;
    int bsOffset = 0;
    int centralHalf = 0;
    float tail = 0.0f;
    float floor = 0.0f;
};

// The same peak for eight consecutive windows side by side, one window per lane: out[l] for the
// window x + l (x readable to x[7 + 2 half]). A lane's result depends only on its own window and
// the options, never on its neighbours.
void foldedSinc8xPeaks8Avx2 (const FoldedSinc8xTable& table, const float* x, const FoldedRunOptions& options, float* out) noexcept;

// The largest magnitude of x[0] to x[n - 1] (n a multiple of 8); values that are not numbers are
// passed over.
float largestMagnitudeAvx2 (const float* x, int n) noexcept;

// The largest magnitude of the four phases of `phases` (4 rows of 12 floats) over `twelve`,
// oldest first; a phase that is not a number counts as 0. Only while useAvx2() is true.
float fourPhasePeak12Avx2 (const float (*phases)[12], const float* twelve) noexcept;
} // namespace vectorKernels
} // namespace zt
