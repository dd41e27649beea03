#include "core/dsp/VectorKernels.h"
#include <immintrin.h>

namespace zt
{
namespace
{
bool detectAvx2() noexcept
{
    // Also reached from static initialisation, possibly before the library's own CPU probe.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

const bool cpuAvx2 = detectAvx2();
const bool cpuAvx512 = cpuAvx2 && __builtin_cpu_supports ("avx512f");

// maskTail (r) loads the first r of eight floats, 0 < r < 8; the others read as 0 and are not
// touched in memory.
alignas (32) const int tailMasks[16] = { -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0 };

#define ZT_AVX2 __attribute__ ((target ("avx2,fma")))

ZT_AVX2 inline __m256i maskTail (int r) noexcept
{
    return _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (tailMasks + 8 - r));
}

ZT_AVX2 inline float horizontalSum (__m256 v) noexcept
{
    const __m128 four = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    const __m128 two = _mm_add_ps (four, _mm_movehl_ps (four, four));
    return _mm_cvtss_f32 (_mm_add_ss (two, _mm_movehdup_ps (two)));
}

// a..d += x[i] k[i] for i < n, 32 products a round in four independent sums.
ZT_AVX2 inline void accumulate (__m256& a, __m256& b, __m256& c, __m256& d, const float* x, const float* k, int n) noexcept
{
    int i = 0;
    for (; i + 32 <= n; i += 32)
    {
        a = _mm256_fmadd_ps (_mm256_loadu_ps (x + i), _mm256_loadu_ps (k + i), a);
        b = _mm256_fmadd_ps (_mm256_loadu_ps (x + i + 8), _mm256_loadu_ps (k + i + 8), b);
        c = _mm256_fmadd_ps (_mm256_loadu_ps (x + i + 16), _mm256_loadu_ps (k + i + 16), c);
        d = _mm256_fmadd_ps (_mm256_loadu_ps (x + i + 24), _mm256_loadu_ps (k + i + 24), d);
    }
    for (; i + 8 <= n; i += 8)
        a = _mm256_fmadd_ps (_mm256_loadu_ps (x + i), _mm256_loadu_ps (k + i), a);
    if (i < n)
    {
        const __m256i mask = maskTail (n - i);
        b = _mm256_fmadd_ps (_mm256_maskload_ps (x + i, mask), _mm256_maskload_ps (k + i, mask), b);
    }
}
// h[n - m] in lanes 0-3 and h[n - m - 1] in lanes 4-7, of a 64-sample ring whose newest is h[pos].
ZT_AVX2 inline __m256 historyPair (const float* h, int pos, int m) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_broadcast_ss (h + ((pos - m) & 63))),
                                 _mm_broadcast_ss (h + ((pos - m - 1) & 63)), 1);
}
} // namespace

std::atomic<bool> vectorKernels::avx2 { cpuAvx2 };
std::atomic<bool> vectorKernels::avx512 { cpuAvx512 };

bool cpuHasAvx2Kernels() noexcept { return cpuAvx2; }
bool cpuHasAvx512Kernels() noexcept { return cpuAvx512; }

namespace
{
std::atomic<bool> baselineForced { false }, avx2Forced { false };

void applyForcedKernels() noexcept
{
    const bool baseline = baselineForced.load (std::memory_order_relaxed);
    vectorKernels::avx2.store (! baseline && cpuAvx2, std::memory_order_relaxed);
    vectorKernels::avx512.store (! baseline && ! avx2Forced.load (std::memory_order_relaxed) && cpuAvx512,
                                 std::memory_order_relaxed);
}
} // namespace

void forceBaselineKernels (bool baseline) noexcept
{
    baselineForced.store (baseline, std::memory_order_relaxed);
    applyForcedKernels();
}

void forceAvx2Kernels (bool avx2Only) noexcept
{
    avx2Forced.store (avx2Only, std::memory_order_relaxed);
    applyForcedKernels();
}

namespace vectorKernels
{
ZT_AVX2 float dotProductAvx2 (const float* x, const float* k, int n) noexcept
{
    __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
    accumulate (a, b, c, d, x, k, n);
    return horizontalSum (_mm256_add_ps (_mm256_add_ps (a, b), _mm256_add_ps (c, d)));
}

ZT_AVX2 float dotProduct2Avx2 (const float* x, const float* kx, int nx, const float* y, const float* ky, int ny) noexcept
{
    __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
    accumulate (a, b, c, d, x, kx, nx);
    accumulate (a, b, c, d, y, ky, ny);
    return horizontalSum (_mm256_add_ps (_mm256_add_ps (a, b), _mm256_add_ps (c, d)));
}

ZT_AVX2 void fir4xUpsampleAvx2 (const float* h, int pos, const float* kernel, float* out) noexcept
{
    // Two history samples per vector, each against its four consecutive taps (the four phases):
    // lanes 0-3 take h[n - m] and taps 4m..4m+3, lanes 4-7 h[n - m - 1] and the next four.
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (int m = 0; m < 32; m += 8)
    {
        s0 = _mm256_fmadd_ps (historyPair (h, pos, m), _mm256_loadu_ps (kernel + 4 * m), s0);
        s1 = _mm256_fmadd_ps (historyPair (h, pos, m + 2), _mm256_loadu_ps (kernel + 4 * m + 8), s1);
        s2 = _mm256_fmadd_ps (historyPair (h, pos, m + 4), _mm256_loadu_ps (kernel + 4 * m + 16), s2);
        s3 = _mm256_fmadd_ps (historyPair (h, pos, m + 6), _mm256_loadu_ps (kernel + 4 * m + 24), s3);
    }
    const __m256 s = _mm256_add_ps (_mm256_add_ps (s0, s1), _mm256_add_ps (s2, s3));
    __m128 sum = _mm_add_ps (_mm256_castps256_ps128 (s), _mm256_extractf128_ps (s, 1));
    // The 33rd tap of phase 0.
    sum = _mm_add_ss (sum, _mm_set_ss (h[(pos - 32) & 63] * kernel[128]));
    _mm_storeu_ps (out, _mm_mul_ps (_mm_set1_ps (4.0f), sum));
}

ZT_AVX2 float peakOfEightPhasesAvx2 (const float* table, int length, const float* last) noexcept
{
    // The eight phases side by side: each load of `last` meets all eight rows.
    __m256 acc[8];
    for (auto& a : acc)
        a = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= length; i += 8)
    {
        const __m256 x = _mm256_loadu_ps (last + i);
        for (int p = 0; p < 8; ++p)
            acc[p] = _mm256_fmadd_ps (x, _mm256_loadu_ps (table + p * length + i), acc[p]);
    }
    if (i < length)
    {
        const __m256i mask = maskTail (length - i);
        const __m256 x = _mm256_maskload_ps (last + i, mask);
        for (int p = 0; p < 8; ++p)
            acc[p] = _mm256_fmadd_ps (x, _mm256_maskload_ps (table + p * length + i, mask), acc[p]);
    }

    // Reduce the eight sums at once: lane p of the result is phase p's total.
    const __m256 h01 = _mm256_hadd_ps (acc[0], acc[1]);
    const __m256 h23 = _mm256_hadd_ps (acc[2], acc[3]);
    const __m256 h45 = _mm256_hadd_ps (acc[4], acc[5]);
    const __m256 h67 = _mm256_hadd_ps (acc[6], acc[7]);
    const __m256 h0123 = _mm256_hadd_ps (h01, h23); // low half: partial 0 1 2 3, high half: the rest of 0 1 2 3
    const __m256 h4567 = _mm256_hadd_ps (h45, h67);
    const __m256 sums = _mm256_add_ps (_mm256_permute2f128_ps (h0123, h4567, 0x20), _mm256_permute2f128_ps (h0123, h4567, 0x31));

    // A phase whose sum is not a number counts as 0, as in the baseline's running maximum.
    const __m256 ordered = _mm256_cmp_ps (sums, sums, _CMP_ORD_Q);
    const __m256 magnitude = _mm256_and_ps (ordered, _mm256_andnot_ps (_mm256_set1_ps (-0.0f), sums));
    __m128 m = _mm_max_ps (_mm256_castps256_ps128 (magnitude), _mm256_extractf128_ps (magnitude, 1));
    m = _mm_max_ps (m, _mm_movehl_ps (m, m));
    m = _mm_max_ss (m, _mm_movehdup_ps (m));
    return _mm_cvtss_f32 (m);
}
} // namespace vectorKernels
} // namespace zt
