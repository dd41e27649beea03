#include "core/dsp/TruePeakKernels.h"
#include "core/dsp/VectorKernels.h"
#include <algorithm>
#include <immintrin.h>

namespace zt
{
void foldSinc8xPhases (const float* phases, int half, float* rows, float& centre) noexcept
{
    const int M = 2 * half, L = M + 1;
    // Tap m of phase p; the table holds each phase reversed.
    const auto tap = [&] (int p, int m) { return (double) phases[p * L + M - m]; };
    for (int k = 0; k < half; ++k)
    {
        for (int p = 1; p <= 3; ++p)
        {
            rows[(2 * p - 2) * half + k] = (float) (tap (p, k) + tap (p, M - 1 - k));
            rows[(2 * p - 1) * half + k] = (float) (tap (p, k) - tap (p, M - 1 - k));
        }
        rows[6 * half + k] = (float) tap (4, k);
        rows[7 * half + k] = (float) tap (0, k);
    }
    centre = (float) tap (0, half);
}

namespace
{
#define ZT_AVX2 __attribute__ ((target ("avx2,fma")))

// Lane p of the result is the sum of the eight lanes of a[p].
ZT_AVX2 inline __m256 sumsOfEight (const __m256* a) noexcept
{
    const __m256 h01 = _mm256_hadd_ps (a[0], a[1]);
    const __m256 h23 = _mm256_hadd_ps (a[2], a[3]);
    const __m256 h45 = _mm256_hadd_ps (a[4], a[5]);
    const __m256 h67 = _mm256_hadd_ps (a[6], a[7]);
    const __m256 h0123 = _mm256_hadd_ps (h01, h23);
    const __m256 h4567 = _mm256_hadd_ps (h45, h67);
    return _mm256_add_ps (_mm256_permute2f128_ps (h0123, h4567, 0x20), _mm256_permute2f128_ps (h0123, h4567, 0x31));
}

// The running maximum of the baseline detectors: a value that is not a number is passed over.
inline float larger (float peak, float v) noexcept { return v > peak ? v : peak; }

inline float magnitude (float v) noexcept { return __builtin_fabsf (v); }

ZT_AVX2 inline __m256 size (__m256 v) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), v); }

// (|S| + |D|) / 2 of a folded pair: the larger magnitude of its two phases.
ZT_AVX2 inline __m256 pair (__m256 s, __m256 d) noexcept
{
    return _mm256_mul_ps (_mm256_set1_ps (0.5f), _mm256_add_ps (size (s), size (d)));
}
} // namespace

namespace vectorKernels
{
ZT_AVX2 float foldedSinc8xPeakAvx2 (const FoldedSinc8xTable& table, const float* last) noexcept
{
    const int half = table.half, M = 2 * half;
    const float* rows = table.rows;
    const __m256i reverse = _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0);

    __m256 acc[8];
    for (auto& a : acc)
        a = _mm256_setzero_ps();
    for (int j = 0; j < half; j += 8)
    {
        // Lane l: forward last[1 + j + l], its mirror last[M - j - l], and last[j + l] (phase 0's
        // mirror partner).
        const __m256 forward = _mm256_loadu_ps (last + 1 + j);
        const __m256 before = _mm256_loadu_ps (last + j);
        const __m256 mirror = _mm256_permutevar8x32_ps (_mm256_loadu_ps (last + M - 7 - j), reverse);
        const __m256 sum = _mm256_add_ps (forward, mirror);
        const __m256 difference = _mm256_sub_ps (mirror, forward);
        const __m256 zeroSum = _mm256_add_ps (mirror, before);
        acc[0] = _mm256_fmadd_ps (sum, _mm256_loadu_ps (rows + j), acc[0]);
        acc[1] = _mm256_fmadd_ps (difference, _mm256_loadu_ps (rows + half + j), acc[1]);
        acc[2] = _mm256_fmadd_ps (sum, _mm256_loadu_ps (rows + 2 * half + j), acc[2]);
        acc[3] = _mm256_fmadd_ps (difference, _mm256_loadu_ps (rows + 3 * half + j), acc[3]);
        acc[4] = _mm256_fmadd_ps (sum, _mm256_loadu_ps (rows + 4 * half + j), acc[4]);
        acc[5] = _mm256_fmadd_ps (difference, _mm256_loadu_ps (rows + 5 * half + j), acc[5]);
        acc[6] = _mm256_fmadd_ps (sum, _mm256_loadu_ps (rows + 6 * half + j), acc[6]);
        acc[7] = _mm256_fmadd_ps (zeroSum, _mm256_loadu_ps (rows + 7 * half + j), acc[7]);
    }

    // |S| + |D| of each pair side by side, then phase 4 and phase 0.
    alignas (32) float s[8];
    _mm256_store_ps (s, sumsOfEight (acc));
    float peak = 0.0f;
    peak = larger (peak, 0.5f * (magnitude (s[0]) + magnitude (s[1])));
    peak = larger (peak, 0.5f * (magnitude (s[2]) + magnitude (s[3])));
    peak = larger (peak, 0.5f * (magnitude (s[4]) + magnitude (s[5])));
    peak = larger (peak, magnitude (s[6]));
    peak = larger (peak, magnitude (s[7] + table.centre * last[half]));
    return peak;
}

} // namespace vectorKernels

namespace
{
// The eight folded sums of eight windows side by side, over the taps k in [begin, end).
struct FoldedSums
{
    __m256 s1, d1, s2, d2, s3, d3, p4, p0;
};

ZT_AVX2 __attribute__ ((always_inline)) inline void addFoldedTaps (FoldedSums& a, const float* rows, int half, const float* x,
                                                                    int begin, int end) noexcept
{
    const int M = 2 * half;
    // Named accumulators, not an array: GCC writes an array back to the stack on every pass.
    __m256 s1 = a.s1, d1 = a.d1, s2 = a.s2, d2 = a.d2, s3 = a.s3, d3 = a.d3, p4 = a.p4, p0 = a.p0;
    for (int k = begin; k < end; ++k)
    {
        const __m256 forward = _mm256_loadu_ps (x + 1 + k);
        const __m256 mirror = _mm256_loadu_ps (x + M - k);
        const __m256 before = _mm256_loadu_ps (x + k);
        const __m256 sum = _mm256_add_ps (forward, mirror);
        const __m256 difference = _mm256_sub_ps (mirror, forward);
        const __m256 zeroSum = _mm256_add_ps (mirror, before);
        s1 = _mm256_fmadd_ps (sum, _mm256_broadcast_ss (rows + k), s1);
        d1 = _mm256_fmadd_ps (difference, _mm256_broadcast_ss (rows + half + k), d1);
        s2 = _mm256_fmadd_ps (sum, _mm256_broadcast_ss (rows + 2 * half + k), s2);
        d2 = _mm256_fmadd_ps (difference, _mm256_broadcast_ss (rows + 3 * half + k), d2);
        s3 = _mm256_fmadd_ps (sum, _mm256_broadcast_ss (rows + 4 * half + k), s3);
        d3 = _mm256_fmadd_ps (difference, _mm256_broadcast_ss (rows + 5 * half + k), d3);
        p4 = _mm256_fmadd_ps (sum, _mm256_broadcast_ss (rows + 6 * half + k), p4);
        p0 = _mm256_fmadd_ps (zeroSum, _mm256_broadcast_ss (rows + 7 * half + k), p0);
    }
    a = { s1, d1, s2, d2, s3, d3, p4, p0 };
}

// The largest magnitude of the eight phases from their folded sums, and of `also`. A candidate
// that is not a number is passed over: max_ps returns its second operand then.
ZT_AVX2 __attribute__ ((always_inline)) inline __m256 peakOfFoldedSums (const FoldedSums& a, float centre, const float* x,
                                                                         int half, __m256 also) noexcept
{
    __m256 peak = also;
    peak = _mm256_max_ps (pair (a.s1, a.d1), peak);
    peak = _mm256_max_ps (pair (a.s2, a.d2), peak);
    peak = _mm256_max_ps (pair (a.s3, a.d3), peak);
    peak = _mm256_max_ps (size (a.p4), peak);
    const __m256 zero = _mm256_fmadd_ps (_mm256_set1_ps (centre), _mm256_loadu_ps (x + half), a.p0);
    return _mm256_max_ps (size (zero), peak);
}
} // namespace

namespace vectorKernels
{
ZT_AVX2 void foldedSinc8xPeaks8Avx2 (const FoldedSinc8xTable& table, const float* x, const FoldedRunOptions& options,
                                     float* out) noexcept
{
    const int half = table.half;
    const int centreBegin = half - std::min (half, std::max (0, options.centralHalf));

    __m256 bsPeak = _mm256_setzero_ps();
    if (options.bs != nullptr)
    {
        const float (*bs)[12] = options.bs;
        __m256 b0 = _mm256_setzero_ps(), b1 = b0, b2 = b0, b3 = b0;
        const float* t = x + options.bsOffset;
        for (int j = 0; j < 12; ++j)
        {
            const __m256 v = _mm256_loadu_ps (t + j);
            b0 = _mm256_fmadd_ps (v, _mm256_broadcast_ss (bs[0] + j), b0);
            b1 = _mm256_fmadd_ps (v, _mm256_broadcast_ss (bs[1] + j), b1);
            b2 = _mm256_fmadd_ps (v, _mm256_broadcast_ss (bs[2] + j), b2);
            b3 = _mm256_fmadd_ps (v, _mm256_broadcast_ss (bs[3] + j), b3);
        }
        bsPeak = _mm256_max_ps (size (b0), bsPeak);
        bsPeak = _mm256_max_ps (size (b1), bsPeak);
        bsPeak = _mm256_max_ps (size (b2), bsPeak);
        bsPeak = _mm256_max_ps (size (b3), bsPeak);
    }

    // The taps nearest the centre first, then the rest: every window sums in this one order,
    // whether or not the bound lets it stop after the centre.
    const __m256 zeroV = _mm256_setzero_ps();
    FoldedSums sums { zeroV, zeroV, zeroV, zeroV, zeroV, zeroV, zeroV, zeroV };
    addFoldedTaps (sums, table.rows, half, x, centreBegin, half);
    if (options.floor > 0.0f && centreBegin > 0)
    {
        const __m256 estimate = peakOfFoldedSums (sums, table.centre, x, half, bsPeak);
        __m256 m = _mm256_max_ps (estimate, _mm256_permute2f128_ps (estimate, estimate, 1));
        m = _mm256_max_ps (m, _mm256_permute_ps (m, 0x4e));
        m = _mm256_max_ps (m, _mm256_permute_ps (m, 0xb1));
        const float reach = options.tail * largestMagnitudeAvx2 (x, 2 * half + 8);
        if (_mm256_cvtss_f32 (m) + reach <= options.floor)
        {
            _mm256_storeu_ps (out, estimate);
            return;
        }
    }
    addFoldedTaps (sums, table.rows, half, x, 0, centreBegin);
    _mm256_storeu_ps (out, peakOfFoldedSums (sums, table.centre, x, half, bsPeak));
}

ZT_AVX2 float largestMagnitudeAvx2 (const float* x, int n) noexcept
{
    __m256 m = _mm256_setzero_ps();
    for (int i = 0; i < n; i += 8)
        m = _mm256_max_ps (size (_mm256_loadu_ps (x + i)), m);
    const __m128 h = _mm_max_ps (_mm256_castps256_ps128 (m), _mm256_extractf128_ps (m, 1));
    const __m128 q = _mm_max_ps (h, _mm_movehl_ps (h, h));
    return _mm_cvtss_f32 (_mm_max_ss (q, _mm_movehdup_ps (q)));
}

ZT_AVX2 float fourPhasePeak12Avx2 (const float (*phases)[12], const float* twelve) noexcept
{
    const __m256 x = _mm256_loadu_ps (twelve);
    const __m128 y = _mm_loadu_ps (twelve + 8);
    __m256 first[4];
    __m128 rest[4];
    for (int p = 0; p < 4; ++p)
    {
        first[p] = _mm256_mul_ps (x, _mm256_loadu_ps (phases[p]));
        rest[p] = _mm_mul_ps (y, _mm_loadu_ps (phases[p] + 8));
    }
    // Lane p: the sum of phase p's twelve products.
    const __m256 h = _mm256_hadd_ps (_mm256_hadd_ps (first[0], first[1]), _mm256_hadd_ps (first[2], first[3]));
    const __m128 r = _mm_hadd_ps (_mm_hadd_ps (rest[0], rest[1]), _mm_hadd_ps (rest[2], rest[3]));
    const __m128 sums = _mm_add_ps (_mm_add_ps (_mm256_castps256_ps128 (h), _mm256_extractf128_ps (h, 1)), r);

    const __m128 ordered = _mm_cmpord_ps (sums, sums);
    const __m128 size = _mm_and_ps (ordered, _mm_andnot_ps (_mm_set1_ps (-0.0f), sums));
    __m128 m = _mm_max_ps (size, _mm_movehl_ps (size, size));
    m = _mm_max_ss (m, _mm_movehdup_ps (m));
    return _mm_cvtss_f32 (m);
}
} // namespace vectorKernels
} // namespace zt
