#pragma once

// MonoDelayLine::readCubic's interpolation for four reads at once (one per SSE lane): the
// neighbours y0 (newer) .. y3 (older) around y1 and the fraction t. The same operations in the
// same order, without fused multiply-adds, so each lane gives readCubic's bits; a fraction below
// 1e-6 gives y1 unchanged, as readCubic does. catmullRomEight does the same for eight reads (AVX2).
#include <immintrin.h>

namespace zt
{
inline __m128 catmullRomFour (__m128 y0, __m128 y1, __m128 y2, __m128 y3, __m128 t) noexcept
{
    const auto k = [] (float v) { return _mm_set1_ps (v); };
    const __m128 c1 = _mm_mul_ps (k (0.5f), _mm_sub_ps (y2, y0));
    const __m128 c2 = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (y0, _mm_mul_ps (k (2.5f), y1)), _mm_mul_ps (k (2.0f), y2)),
                                  _mm_mul_ps (k (0.5f), y3));
    const __m128 c3 = _mm_add_ps (_mm_mul_ps (k (1.5f), _mm_sub_ps (y1, y2)), _mm_mul_ps (k (0.5f), _mm_sub_ps (y3, y0)));
    const __m128 r = _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (c3, t), c2), t), c1), t), y1);
    const __m128 whole = _mm_cmplt_ps (t, k (1.0e-6f));
    return _mm_or_ps (_mm_and_ps (whole, y1), _mm_andnot_ps (whole, r));
}

// Built for AVX2 alone: with FMA the compiler could fuse the products into the sums.
__attribute__ ((target ("avx2"), always_inline)) inline __m256 catmullRomEight (__m256 y0, __m256 y1, __m256 y2, __m256 y3,
                                                                               __m256 t) noexcept
{
    const __m256 c1 = _mm256_mul_ps (_mm256_set1_ps (0.5f), _mm256_sub_ps (y2, y0));
    const __m256 c2 = _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (y0, _mm256_mul_ps (_mm256_set1_ps (2.5f), y1)), _mm256_mul_ps (_mm256_set1_ps (2.0f), y2)),
                                     _mm256_mul_ps (_mm256_set1_ps (0.5f), y3));
    const __m256 c3 = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (1.5f), _mm256_sub_ps (y1, y2)), _mm256_mul_ps (_mm256_set1_ps (0.5f), _mm256_sub_ps (y3, y0)));
    const __m256 r = _mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (c3, t), c2), t), c1), t), y1);
    const __m256 whole = _mm256_cmp_ps (t, _mm256_set1_ps (1.0e-6f), _CMP_LT_OS);
    return _mm256_or_ps (_mm256_and_ps (whole, y1), _mm256_andnot_ps (whole, r));
}
} // namespace zt
