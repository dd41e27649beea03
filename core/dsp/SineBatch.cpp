#include "core/dsp/SineBatch.h"
#include "core/dsp/BlockPeak.h"
#include "core/dsp/VectorKernels.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <immintrin.h>

namespace zt
{
namespace
{
#define ZT_AVX2_FMA __attribute__ ((target ("avx2,fma")))
#define ZT_AVX512 __attribute__ ((target ("avx512f,avx2,fma")))

// a b + c on four or eight doubles, rounded once.
ZT_AVX2_FMA inline __m256d fusedMultiplyAdd (__m256d a, __m256d b, __m256d c) noexcept { return _mm256_fmadd_pd (a, b, c); }
ZT_AVX512 inline __m512d fusedMultiplyAdd (__m512d a, __m512d b, __m512d c) noexcept { return _mm512_fmadd_pd (a, b, c); }

// The templates below only run inlined into the AVX2 and AVX-512 kernels, so no vector crosses a
// call (the note on the ABI of wide vectors does not apply; it is reported where the file ends).
#pragma GCC diagnostic ignored "-Wpsabi"

// Every lane c.
template <typename V>
__attribute__ ((always_inline)) inline V splat (double c) noexcept
{
    return V {} + c;
}

// The odd polynomial of the sine and the even one of the cosine on [-pi/4, pi/4], r2 = r r, on
// four or eight doubles.
template <typename V>
__attribute__ ((always_inline)) inline V sinePolynomial (V r, V r2) noexcept
{
    const V r3 = r2 * r;
    const V r7 = r2 * r3;
    const V s1 = fusedMultiplyAdd (r2, splat<V> (-0x1.994eb3774cf24p-13), splat<V> (0x1.1107605230bc4p-7));
    const V s0 = fusedMultiplyAdd (r3, splat<V> (-0x1.555545995a603p-3), r);
    return fusedMultiplyAdd (r7, s1, s0);
}

template <typename V>
__attribute__ ((always_inline)) inline V cosinePolynomial (V r2) noexcept
{
    const V r4 = r2 * r2;
    const V r6 = r2 * r4;
    const V c0 = fusedMultiplyAdd (r2, splat<V> (-0x1.ffffffd0c621cp-2), splat<V> (1.0));
    const V c1 = fusedMultiplyAdd (r4, splat<V> (0x1.55553e1068f19p-5), c0);
    const V c2 = fusedMultiplyAdd (r2, splat<V> (0x1.99343027bf8c3p-16), splat<V> (-0x1.6c087e89a359dp-10));
    return fusedMultiplyAdd (r6, c2, c1);
}

// The sine of four floats of magnitude below 120, in double precision. x is brought to
// [-pi/4, pi/4] by the nearest multiple n of pi/2, taken as the truncation of x 2^24 2/pi plus
// half a quadrant, and one fused multiply-subtract with pi/2 as a double. Even quadrants take the
// odd polynomial of the sine, odd ones the even polynomial of the cosine; quadrants 2 and 3 turn
// the sign (the library turns the sine's argument or the cosine's coefficients: the same bits, as
// every step rounds symmetrically). Below 2^-12 the sine is the argument itself.
ZT_AVX2_FMA inline void sin4 (const float* in, float* out) noexcept
{
    const __m128 v = _mm_loadu_ps (in);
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
    _mm_storeu_ps (out, _mm_blendv_ps (_mm_xor_ps (y, sign), v, tiny));
}

// The batch `width` values at a time through `kernel`, the last few in a zero-padded block.
template <int width, void (&kernel) (const float*, float*) noexcept>
__attribute__ ((always_inline)) inline void sinRuns (const float* x, float* y, int n) noexcept
{
    int i = 0;
    for (; i + width <= n; i += width)
        kernel (x + i, y + i);
    if (i < n)
    {
        float tail[width] {};
        std::copy (x + i, x + n, tail);
        kernel (tail, tail);
        std::copy (tail, tail + (n - i), y + i);
    }
}

// sin4 on eight values: the same operations in every lane. The conversions take their zero-masked
// forms with every lane kept (the same instructions): GCC 12 warns about the undefined source of
// the plain ones.
ZT_AVX512 inline void sin8 (const float* in, float* out) noexcept
{
    const __m256 v = _mm256_loadu_ps (in);
    const __m512d x = _mm512_maskz_cvtps_pd (0xff, v);
    const __m512d scaled = _mm512_mul_pd (x, _mm512_set1_pd (0x1.45f306dc9c883p+23));
    const __m256i n = _mm256_srai_epi32 (_mm256_add_epi32 (_mm512_maskz_cvttpd_epi32 (0xff, scaled), _mm256_set1_epi32 (0x800000)), 24);
    const __m512d r = _mm512_fnmadd_pd (_mm512_maskz_cvtepi32_pd (0xff, n), _mm512_set1_pd (0x1.921fb54442d18p+0), x);
    const __m512d r2 = _mm512_mul_pd (r, r);

    const __m256i oddBit = _mm256_slli_epi32 (n, 31);
    const int odd = _mm256_movemask_ps (_mm256_castsi256_ps (oddBit));
    __m512d value;
    if (odd == 0)
        value = sinePolynomial (r, r2);
    else if (odd == 255)
        value = cosinePolynomial (r2);
    else
        value = _mm512_mask_blend_pd ((__mmask8) odd, sinePolynomial (r, r2), cosinePolynomial (r2));
    const __m256 y = _mm512_maskz_cvtpd_ps (0xff, value);
    const __m256 sign = _mm256_castsi256_ps (_mm256_and_si256 (_mm256_slli_epi32 (n, 30), _mm256_set1_epi32 (INT32_MIN)));
    const __m256 tiny = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), v), _mm256_set1_ps (0x1p-12f), _CMP_LT_OS);
    _mm256_storeu_ps (out, _mm256_blendv_ps (_mm256_xor_ps (y, sign), v, tiny));
}

ZT_AVX2_FMA void sinRunsAvx2 (const float* x, float* y, int n) noexcept { sinRuns<4, sin4> (x, y, n); }
ZT_AVX512 void sinRunsAvx512 (const float* x, float* y, int n) noexcept { sinRuns<8, sin8> (x, y, n); }
} // namespace

void sinBatch (const float* x, float* y, int n) noexcept
{
    // The vector paths take the whole batch when every argument is a number below 120 in
    // magnitude; otherwise it goes value by value through the library.
    bool nan = false;
    if (vectorKernels::useAvx2() && peakOf (x, n, &nan) < 120.0f && ! nan)
    {
        if (vectorKernels::useAvx512())
            sinRunsAvx512 (x, y, n);
        else
            sinRunsAvx2 (x, y, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        y[i] = std::sin (x[i]);
}
} // namespace zt
