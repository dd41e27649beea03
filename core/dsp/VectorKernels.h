#pragma once

#include <atomic>

namespace zt
{
// The FIR kernels come in two builds: the x86-64 baseline one (four floats at a time, separate
// multiply and add) and one for CPUs with AVX2 and FMA (eight floats at a time, fused
// multiply-add). Which one runs is decided once, when the program or plug-in is loaded, from the
// CPU's features; every kernel call then reads one flag. The fused path rounds differently, so
// the two agree to float precision, not bit for bit. The half-band cascades are the exception:
// their AVX2 path keeps the baseline's operations and order and gives the same bits.
//
// A few throughput-bound double-precision kernels (the delay's drive, the sine batch) also have a
// build for CPUs with AVX-512F: eight doubles at a time, the same operations in every lane as
// their AVX2 build, so the same bits.
namespace vectorKernels
{
// True while the AVX2 kernels are in use. Zero-initialised (baseline) until the flag is set at
// load, so a kernel that runs before that point is still correct.
extern std::atomic<bool> avx2;

inline bool useAvx2() noexcept { return avx2.load (std::memory_order_relaxed); }

// True while the AVX-512 builds are in use (only ever with useAvx2()).
extern std::atomic<bool> avx512;

inline bool useAvx512() noexcept { return avx512.load (std::memory_order_relaxed); }

// The eight-wide kernels; only call them while useAvx2() is true.
float dotProductAvx2 (const float* x, const float* k, int n) noexcept;

// dot (x, kx, nx) + dot (y, ky, ny) in one sum: a run of a ring that wraps.
float dotProduct2Avx2 (const float* x, const float* kx, int nx, const float* y, const float* ky, int ny) noexcept;

// The four-times interpolation of Fir4xOversampler::upsample on a 64-sample ring whose newest
// sample is history[pos].
void fir4xUpsampleAvx2 (const float* history, int pos, const float* kernel, float* out) noexcept;

// The largest magnitude of the eight dot products of `last` (length floats) with the eight rows
// of `table` (8 x length floats).
float peakOfEightPhasesAvx2 (const float* table, int length, const float* last) noexcept;
} // namespace vectorKernels

// True when the CPU has AVX2 and FMA (whatever forceBaselineKernels says).
bool cpuHasAvx2Kernels() noexcept;

// True when the CPU also has AVX-512F (whatever forceBaselineKernels and forceAvx2Kernels say).
bool cpuHasAvx512Kernels() noexcept;

// For tests: true makes every kernel take the baseline path, false restores the choice made at
// load. Not for the audio thread while it processes (the paths round differently).
void forceBaselineKernels (bool baseline) noexcept;

// For tests and benchmarks: true makes the kernels with an AVX-512 build take their AVX2 build
// (the baseline stays as forceBaselineKernels left it), false restores the choice made at load.
void forceAvx2Kernels (bool avx2Only) noexcept;
} // namespace zt
