#include "core/dsp/SineBatch.h"
#include "core/dsp/BlockPeak.h"
#include "core/dsp/VectorKernels.h"
#include <cmath>
#include <cstdint>
#include <immintrin.h>

namespace zt
{
namespace
{
#define ZT_AVX2_FMA __attribute__ ((target ("avx2,fma")))

// The odd polynomial of the sine and the even one of the cosine on [-pi/4, pi/4], r2 = r r.
ZT_AVX2_FMA inline __m256d sinePolynomial (__m256d r, __m256d r2) noexcept
{
    const __m256d r3 = _mm256_mul_pd (r2, r);
    const __m256d r7 = _mm256_mul_pd (r2, r3);
    const __m256d s1 = _mm256_fmadd_pd (r2, _mm256_set1_pd (-0x1.994eb3774cf24p-13), _mm256_set1_pd (0x1.1107605230bc4p-7));
    const __m256d s0 = _mm256_fmadd_pd (r3, _mm256_set1_pd (-0x1.555545995a603p-3), r);
    return _mm256_fmadd_pd (r7, s1, s0);
}

ZT_AVX2_FMA inline __m256d cosinePolynomial (__m256d r2) noexcept
{
    const __m256d r4 = _mm256_mul_pd (r2, r2);
    const __m256d r6 = _mm256_mul_pd (r2, r4);
    const __m256d c0 = _mm256_fmadd_pd (r2, _mm256_set1_pd (-0x1.ffffffd0c621cp-2), _mm256_set1_pd (1.0));
    const __m256d c1 = _mm256_fmadd_pd (r4, _mm256_set1_pd (0x1.55553e1068f19p-5), c0);
    const __m256d c2 = _mm256_fmadd_pd (r2, _mm256_set1_pd (0x1.99343027bf8c3p-16), _mm256_set1_pd (-0x1.6c087e89a359dp-10));
    return _mm256_fmadd_pd (r6, c2, c1);
}

// The sine of four floats of magnitude below 120, in double precision. x is brought to
// [-pi/4, pi/4] by the nearest multiple n of pi/2, taken as the truncation of x 2^24 2/pi plus
// half a quadrant, and one fused multiply-subtract with pi/2 as a double. Even quadrants take the
// odd polynomial of the sine, odd ones the even polynomial of the cosine; quadrants 2 and 3 turn
// the sign (the library turns the sine's argument or the cosine's coefficients: the same bits, as
// every step rounds symmetrically). Below 2^-12 the sine is the argument itself.
ZT_AVX2_FMA inline __m128 sin4 (__m128 v) noexcept
{
    const __m256d x = _mm256_cvtps_pd (v);
    const __m256d scaled = _mm256_mul_pd (x, _mm256_set1_pd (0x1.45f306dc9c883p+23));
    const __m128i n = _mm_srai_epi32 (_mm_add_epi32 (_mm256_cvttpd_epi32 (scaled), _mm_set1_epi32 (0x800000)), 24);
    const __m256d r = _mm256_fnmadd_pd (_mm256_cvtepi32_pd (n), _mm256_set1_pd (0x1.921fb54442d18p+0), x);
    const __m256d r2 = _mm256_mul_pd (r, r);

    // A modulator's four neighbouring angles nearly always share their quadrant's parity.
    const __m128i oddBit = _mm_slli_epi32 (n, 31);
    const int odd = _mm_movemask_ps (_mm_castsi128_ps (oddBit));
    __m256d value;
    if (odd == 0)
        value = sinePolynomial (r, r2);
    else if (odd == 15)
        value = cosinePolynomial (r2);
    else
    {
        const __m256d oddLanes = _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_cvtepi32_epi64 (n), 63));
        value = _mm256_blendv_pd (sinePolynomial (r, r2), cosinePolynomial (r2), oddLanes);
    }
    const __m128 y = _mm256_cvtpd_ps (value);
    const __m128 sign = _mm_castsi128_ps (_mm_and_si128 (_mm_slli_epi32 (n, 30), _mm_set1_epi32 (INT32_MIN)));
    const __m128 tiny = _mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), v), _mm_set1_ps (0x1p-12f));
    return _mm_blendv_ps (_mm_xor_ps (y, sign), v, tiny);
}

// The whole batch on the vector path when every argument is a number below 120 in magnitude,
// else value by value through the library.
ZT_AVX2_FMA void sinAvx2 (const float* x, float* y, int n) noexcept
{
    bool nan = false;
    if (! (peakOf (x, n, &nan) < 120.0f) || nan)
    {
        for (int i = 0; i < n; ++i)
            y[i] = std::sin (x[i]);
        return;
    }
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (y + i, sin4 (_mm_loadu_ps (x + i)));
    if (i < n)
    {
        alignas (16) float tail[4] {};
        for (int j = i; j < n; ++j)
            tail[j - i] = x[j];
        _mm_store_ps (tail, sin4 (_mm_load_ps (tail)));
        for (int j = i; j < n; ++j)
            y[j] = tail[j - i];
    }
}

#define ZT_AVX512 __attribute__ ((target ("avx512f,avx2,fma")))

// sinePolynomial, cosinePolynomial and sin4 on eight values: the same operations in every lane.
// The conversions take their zero-masked forms with every lane kept (the same instructions): GCC 12
// warns about the undefined source of the plain ones.
ZT_AVX512 inline __m512d sinePolynomial8 (__m512d r, __m512d r2) noexcept
{
    const __m512d r3 = _mm512_mul_pd (r2, r);
    const __m512d r7 = _mm512_mul_pd (r2, r3);
    const __m512d s1 = _mm512_fmadd_pd (r2, _mm512_set1_pd (-0x1.994eb3774cf24p-13), _mm512_set1_pd (0x1.1107605230bc4p-7));
    const __m512d s0 = _mm512_fmadd_pd (r3, _mm512_set1_pd (-0x1.555545995a603p-3), r);
    return _mm512_fmadd_pd (r7, s1, s0);
}

ZT_AVX512 inline __m512d cosinePolynomial8 (__m512d r2) noexcept
{
    const __m512d r4 = _mm512_mul_pd (r2, r2);
    const __m512d r6 = _mm512_mul_pd (r2, r4);
    const __m512d c0 = _mm512_fmadd_pd (r2, _mm512_set1_pd (-0x1.ffffffd0c621cp-2), _mm512_set1_pd (1.0));
    const __m512d c1 = _mm512_fmadd_pd (r4, _mm512_set1_pd (0x1.55553e1068f19p-5), c0);
    const __m512d c2 = _mm512_fmadd_pd (r2, _mm512_set1_pd (0x1.99343027bf8c3p-16), _mm512_set1_pd (-0x1.6c087e89a359dp-10));
    return _mm512_fmadd_pd (r6, c2, c1);
}

ZT_AVX512 inline __m256 sin8 (__m256 v) noexcept
{
    const __m512d x = _mm512_maskz_cvtps_pd (0xff, v);
    const __m512d scaled = _mm512_mul_pd (x, _mm512_set1_pd (0x1.45f306dc9c883p+23));
    const __m256i n = _mm256_srai_epi32 (_mm256_add_epi32 (_mm512_maskz_cvttpd_epi32 (0xff, scaled), _mm256_set1_epi32 (0x800000)), 24);
    const __m512d r = _mm512_fnmadd_pd (_mm512_maskz_cvtepi32_pd (0xff, n), _mm512_set1_pd (0x1.921fb54442d18p+0), x);
    const __m512d r2 = _mm512_mul_pd (r, r);

    const __m256i oddBit = _mm256_slli_epi32 (n, 31);
    const int odd = _mm256_movemask_ps (_mm256_castsi256_ps (oddBit));
    __m512d value;
    if (odd == 0)
        value = sinePolynomial8 (r, r2);
    else if (odd == 255)
        value = cosinePolynomial8 (r2);
    else
        value = _mm512_mask_blend_pd ((__mmask8) odd, sinePolynomial8 (r, r2), cosinePolynomial8 (r2));
    const __m256 y = _mm512_maskz_cvtpd_ps (0xff, value);
    const __m256 sign = _mm256_castsi256_ps (_mm256_and_si256 (_mm256_slli_epi32 (n, 30), _mm256_set1_epi32 (INT32_MIN)));
    const __m256 tiny = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), v), _mm256_set1_ps (0x1p-12f), _CMP_LT_OS);
    return _mm256_blendv_ps (_mm256_xor_ps (y, sign), v, tiny);
}

// sinAvx2 eight values at a time.
ZT_AVX512 void sinAvx512 (const float* x, float* y, int n) noexcept
{
    bool nan = false;
    if (! (peakOf (x, n, &nan) < 120.0f) || nan)
    {
        for (int i = 0; i < n; ++i)
            y[i] = std::sin (x[i]);
        return;
    }
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (y + i, sin8 (_mm256_loadu_ps (x + i)));
    if (i < n)
    {
        alignas (32) float tail[8] {};
        for (int j = i; j < n; ++j)
            tail[j - i] = x[j];
        _mm256_store_ps (tail, sin8 (_mm256_load_ps (tail)));
        for (int j = i; j < n; ++j)
            y[j] = tail[j - i];
    }
}
} // namespace

void sinBatch (const float* x, float* y, int n) noexcept
{
    if (vectorKernels::useAvx512())
    {
        sinAvx512 (x, y, n);
        return;
    }
    if (vectorKernels::useAvx2())
    {
        sinAvx2 (x, y, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        y[i] = std::sin (x[i]);
}
} // namespace zt
