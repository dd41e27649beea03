#include "core/dsp/ExpLogBlock.h"

#include "core/dsp/VectorKernels.h"
#include <cmath>
#include <immintrin.h>

namespace zt
{
void expBlock (const float* x, float* out, int n) noexcept
{
    if (vectorKernels::useAvx2())
        return vectorKernels::expBlockAvx2 (x, out, n);
    for (int i = 0; i < n; ++i)
        out[i] = std::exp (x[i]);
}

void log2Block (const float* x, float* out, int n) noexcept
{
    if (vectorKernels::useAvx2())
        return vectorKernels::log2BlockAvx2 (x, out, n);
    for (int i = 0; i < n; ++i)
        out[i] = std::log2 (x[i]);
}

namespace vectorKernels
{
namespace
{
#define ZT_AVX2 __attribute__ ((target ("avx2,fma")))

ZT_AVX2 inline __m256 splat (float v) noexcept { return _mm256_set1_ps (v); }

// exp (x) = 2^k e^r, x = k ln 2 + r with ln 2 in two parts, e^r by a degree-6 polynomial (Cephes).
ZT_AVX2 inline __m256 exp8 (__m256 input) noexcept
{
    __m256 x = _mm256_min_ps (_mm256_max_ps (input, splat (-87.33654f)), splat (88.72283f));
    const __m256 k = _mm256_round_ps (_mm256_mul_ps (x, splat (1.44269504088896341f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps (k, splat (0.693359375f), x);
    r = _mm256_fnmadd_ps (k, splat (-2.12194440e-4f), r);

    __m256 p = splat (1.9875691500e-4f);
    p = _mm256_fmadd_ps (p, r, splat (1.3981999507e-3f));
    p = _mm256_fmadd_ps (p, r, splat (8.3334519073e-3f));
    p = _mm256_fmadd_ps (p, r, splat (4.1665795894e-2f));
    p = _mm256_fmadd_ps (p, r, splat (1.6666665459e-1f));
    p = _mm256_fmadd_ps (p, r, splat (5.0000001201e-1f));
    p = _mm256_fmadd_ps (p, _mm256_mul_ps (r, r), _mm256_add_ps (r, splat (1.0f)));

    // 2^k in two factors, so that k = 128 (x near the top) and k = -126 stay representable.
    const __m256i ki = _mm256_cvtps_epi32 (k);
    const __m256i half = _mm256_srai_epi32 (ki, 1);
    const __m256 a = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (half, _mm256_set1_epi32 (127)), 23));
    const __m256 b = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (_mm256_sub_epi32 (ki, half), _mm256_set1_epi32 (127)), 23));
    const __m256 result = _mm256_mul_ps (_mm256_mul_ps (p, a), b);
    return _mm256_blendv_ps (result, input, _mm256_cmp_ps (input, input, _CMP_UNORD_Q)); // NaN stays NaN
}

// log2 (x) = e + log2 (m), x = m 2^e with m in [sqrt 1/2, sqrt 2); ln (m) by Cephes' polynomial in
// f = m - 1, then times log2 e.
ZT_AVX2 inline __m256 log2of8 (__m256 x) noexcept
{
    const __m256i bits = _mm256_castps_si256 (x);
    __m256i e = _mm256_sub_epi32 (_mm256_srli_epi32 (bits, 23), _mm256_set1_epi32 (127));
    __m256 m = _mm256_castsi256_ps (_mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi32 (0x007fffff)), _mm256_set1_epi32 (0x3f800000)));
    const __m256 big = _mm256_cmp_ps (m, splat (1.41421356237f), _CMP_GT_OQ);
    m = _mm256_blendv_ps (m, _mm256_mul_ps (m, splat (0.5f)), big);
    e = _mm256_sub_epi32 (e, _mm256_castps_si256 (_mm256_and_ps (big, _mm256_castsi256_ps (_mm256_set1_epi32 (-1)))));
    const __m256 f = _mm256_sub_ps (m, splat (1.0f));

    __m256 p = splat (7.0376836292e-2f);
    p = _mm256_fmadd_ps (p, f, splat (-1.1514610310e-1f));
    p = _mm256_fmadd_ps (p, f, splat (1.1676998740e-1f));
    p = _mm256_fmadd_ps (p, f, splat (-1.2420140846e-1f));
    p = _mm256_fmadd_ps (p, f, splat (1.4249322787e-1f));
    p = _mm256_fmadd_ps (p, f, splat (-1.6668057665e-1f));
    p = _mm256_fmadd_ps (p, f, splat (2.0000714765e-1f));
    p = _mm256_fmadd_ps (p, f, splat (-2.4999993993e-1f));
    p = _mm256_fmadd_ps (p, f, splat (3.3333331174e-1f));
    const __m256 z = _mm256_mul_ps (f, f);
    // ln (1 + f) = f - z / 2 + f z p; split f's factor of log2 e to keep its low bits.
    const __m256 tail = _mm256_fmadd_ps (_mm256_mul_ps (f, z), p, _mm256_mul_ps (splat (-0.5f), z));
    const __m256 lnm = _mm256_add_ps (f, tail);
    const __m256 result = _mm256_fmadd_ps (lnm, splat (1.44269504088896341f), _mm256_cvtepi32_ps (e));
    // NaN and infinity come out as themselves, as from the library.
    return _mm256_blendv_ps (result, x, _mm256_cmp_ps (x, splat (3.40282347e38f), _CMP_NLE_UQ));
}
} // namespace

ZT_AVX2 void expBlockAvx2 (const float* x, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (out + i, exp8 (_mm256_loadu_ps (x + i)));
    if (i < n)
    {
        alignas (32) float in[8] {}, result[8];
        for (int j = i; j < n; ++j)
            in[j - i] = x[j];
        _mm256_store_ps (result, exp8 (_mm256_load_ps (in)));
        for (int j = i; j < n; ++j)
            out[j] = result[j - i];
    }
}

ZT_AVX2 void log2BlockAvx2 (const float* x, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (out + i, log2of8 (_mm256_loadu_ps (x + i)));
    if (i < n)
    {
        alignas (32) float in[8] { 1, 1, 1, 1, 1, 1, 1, 1 }, result[8];
        for (int j = i; j < n; ++j)
            in[j - i] = x[j];
        _mm256_store_ps (result, log2of8 (_mm256_load_ps (in)));
        for (int j = i; j < n; ++j)
            out[j] = result[j - i];
    }
}
} // namespace vectorKernels
} // namespace zt
