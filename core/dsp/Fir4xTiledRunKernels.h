#pragma once

#include "core/dsp/Fir4xRunKernels.h"

namespace zt
{
// The run-at-once four-times interpolation and decimation of Fir4xRunKernels.h with the sums
// tiled the other way round: a tile of output samples stays in registers while the taps go by,
// so each input vector and each tap is loaded once per tile instead of once per product. Each
// sum is one chain of fused multiply-adds in tap order, so the results agree with
// fir4xInterpolateRun and fir4xDecimateRun to float rounding, not bit for bit. For stages whose
// output may move by a few units in the last place (a detector, a parallel colour stage); the
// stages that must match the per-sample kernels keep using those.
//
// The AVX2 path works in tiles (16 samples for the interpolation, 32 for the decimation), the
// last one of a run padded, so the results do not depend on how a signal is split into runs; the
// baseline path is the Fir4xRunKernels.h kernels. Arguments and layouts are theirs.

void fir4xInterpolateRunTiled (const float* window, int count, const Fir4xPhaseTable& table, float* out) noexcept;
void fir4xDecimateRunTiled (const float* const* phases, int count, const float* kernel, float* out) noexcept;

namespace vectorKernels
{
// Whole tiles only; they return how many samples they did.
int fir4xInterpolateTilesAvx2 (const float* window, int count, const Fir4xPhaseTable& table, float* out) noexcept;
int fir4xDecimateTilesAvx2 (const float* const* phases, int count, const float* kernel, float* out) noexcept;
} // namespace vectorKernels
} // namespace zt
