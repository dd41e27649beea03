#pragma once

#include "core/dsp/Fir4xLinearHistory.h"
#include <vector>

namespace zt
{
// The four-times interpolation and decimation of Fir4xLinearHistory and Fir4xLinearDecimator for a
// run of input samples at once, for stages whose four-times samples do not feed back into their
// input within the run. Several output samples go side by side in one vector, where the
// per-sample kernels put one output's taps side by side, so a run costs a fraction of the
// per-sample calls; each sum keeps the per-sample kernel's multiplies, fused multiply-adds and
// additions in their order, so the results are the same bits on each path (VectorKernels.h), and
// the delays are the same.

// out[4 j + p] for j < count: the four phases of window + j (33 inputs, oldest first), as
// fir4xInterpolatePhases gives them. window holds 32 + count inputs.
void fir4xInterpolateRun (const float* window, int count, const Fir4xPhaseTable& table, float* out) noexcept;

// out[j] = sum over l < 129 of kernel[l] x[4 j + l] for j < count, with the four-times samples x
// given by phase: x[4 n + p] = phases[p][n], each phase holding 32 + count values.
void fir4xDecimateRun (const float* const* phases, int count, const float* kernel, float* out) noexcept;

// Kernels with those arguments (these two, or the tiled ones of Fir4xTiledRunKernels.h).
using Fir4xInterpolateSums = void (*) (const float*, int, const Fir4xPhaseTable&, float*) noexcept;
using Fir4xDecimateSums = void (*) (const float* const*, int, const float*, float*) noexcept;

namespace vectorKernels
{
void fir4xInterpolateRunAvx2 (const float* window, int count, const Fir4xPhaseTable& table, float* out) noexcept;
void fir4xDecimateRunAvx2 (const float* const* phases, int count, const float* kernel, float* out) noexcept;
} // namespace vectorKernels

// Interpolation state of two channels for runs of up to the prepared length: the last 32 inputs
// of each channel before the run, then the run's inputs. Memory is sized in prepare only.
struct Fir4xRunInterpolator
{
    static constexpr int history = 32;

    void prepare (int maxRun);
    void reset() noexcept;

    // Where a channel's inputs for the next run go (maxRun values).
    float* input (int ch) noexcept { return line[ch].data() + history; }

    // The run's four-times samples, 4 count values, oldest first, 16 base samples late; then the
    // run's inputs become the history.
    void interpolate (int ch, int count, const Fir4xPhaseTable& table, float* out,
                      Fir4xInterpolateSums sums = fir4xInterpolateRun) noexcept;

    // Takes the run's inputs into the history without interpolating.
    void skip (int ch, int count) noexcept;

    int maxRun = 0;
    std::vector<float> line[2];
};

// Decimation state of two channels for runs of up to the prepared length: the last 128
// four-times samples of each channel before the run, then the run's, split by phase.
struct Fir4xRunDecimator
{
    static constexpr int history = 32; // per phase

    void prepare (int maxRun);
    void reset() noexcept;

    // Decimates 4 count four-times samples (oldest first) of a channel to count samples, as
    // Fir4xLinearDecimator::decimate does sample by sample.
    void decimate (int ch, const float* fourTimes, int count, const float* kernel, float* out,
                   Fir4xDecimateSums sums = fir4xDecimateRun) noexcept;

    // count input samples' worth of four-times zeros, without the sums (which would be 0 once the
    // last 129 four-times samples are all 0).
    void storeSilence (int ch, int count) noexcept;

    int maxRun = 0;
    std::vector<float> lines[2][4];

private:
    void keepHistory (int ch, int count) noexcept;
};
} // namespace zt
