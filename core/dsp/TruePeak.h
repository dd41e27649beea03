#pragma once

namespace zt
{
// Eight-times windowed-sinc interpolation kernels and the inter-sample peak detectors built on them.
//
// A kernel of 2H + 1 taps (H = 512 or 128) is a Kaiser-windowed (beta 8) sinc with its cut-off at
// the base rate's Nyquist frequency, normalised so that its taps sum to 8: each of its eight
// phases has a DC gain of about 1. Phase p of a history x whose newest sample is x[n] is
// sum_m kernel[8m + p] x[n - m] and estimates the signal at n - H/8 + p/8.
//
// The kernels and their polyphase tables are process-wide, built by the first call under
// thread-safe one-time initialisation and read-only afterwards. A module calls the accessors in
// prepare() so that the audio thread never builds them; later calls only return the address.
inline constexpr int sinc8xTaps1025 = 1025;
inline constexpr int sinc8xTaps257 = 257;
inline constexpr int sinc8xPhaseLength1025 = 129; // history samples per phase
inline constexpr int sinc8xPhaseLength257 = 33;

// Builders: fill `taps` (1025 or 257 floats).
void buildSinc8xKernel1025 (float* taps) noexcept;
void buildSinc8xKernel257 (float* taps) noexcept;

// The shared kernels.
const float* sinc8xKernel1025() noexcept;
const float* sinc8xKernel257() noexcept;

// Polyphase tables, 8 rows of 129 or 33 floats. Each row holds its phase's taps reversed: entry
// L - 1 - m holds kernel[8m + p] (0 past the kernel's end), so a contiguous run of the last L
// samples, oldest first, multiplies entries 0 upwards.
const float* sinc8xPhases1025() noexcept;
const float* sinc8xPhases257() noexcept;

// The four-phase, 48-coefficient interpolation filter of ITU-R BS.1770-4 Annex 2, by phase.
// Phases 2 and 3 are phases 1 and 0 reversed.
extern const float bs1770Phases[4][12];

// Largest magnitude of the eight phases of the 1025-tap or 257-tap table over `last` (the last
// 129 or 33 samples, oldest first).
float sinc8xPeak1025 (const float* last) noexcept;
float sinc8xPeak257 (const float* last) noexcept;

// Largest magnitude of the four BS.1770-4 phases over 12 samples, oldest first; the first
// coefficient of every phase meets the oldest sample.
float bs1770Peak (const float* twelve) noexcept;

// The limiter's inter-sample peak of the interval between 64 and 63 samples before the newest of
// `last` (the last 129 samples, oldest first): the largest magnitude of the four BS.1770-4 phases
// over the samples 69 down to 58 back and of the eight 1025-tap phases over all 129.
float limiterTruePeak (const float* last) noexcept;

// The detectors over a run of `count` consecutive windows: peaks[j] = limiterTruePeak (x + j),
// and the largest of atLeast and sinc8xPeak257 (x + j) over j < count. Reads x[0] to
// x[count + 127] or x[count + 31]. The AVX2 path takes eight windows side by side and rounds
// differently from the single-window one.
//
// For a caller that only acts on peaks over `floor`: where a bound shows that a window's peak
// cannot pass floor, the AVX2 path may give a smaller estimate (never above floor) in place of
// the full sum. Every reading above floor is the full detector's and does not depend on count
// or on where the run starts, so a signal cut into runs of any length acts the same. The largest
// reading takes the peak so far as its floor, so it is the same whatever atLeast and the cuts are.
void limiterTruePeaks (const float* x, int count, float* peaks, float floor = 0.0f) noexcept;
float sinc8xPeak257Max (const float* x, int count, float atLeast = 0.0f) noexcept;
} // namespace zt
