/*
 * Converts arrays of decibels to linear gains and back, choosing a path at run time. With AVX2,
 * whole groups of four floats are widened to double, pass through exp4 or log4 and are rounded
 * back to float; what remains goes through the pair functions. An element's path thus depends on
 * its position and the run's length, so exp4 and log4 must keep the constants and operation order
 * of gainPair::exp and gainPair::log.
 */
#include "core/dsp/GainRunKernels.h"
#include "core/dsp/GainPairMath.h"
#include "core/dsp/VectorKernels.h"
#include <immintrin.h>

namespace zt
{
namespace
{
// AVX2 without FMA: the compiler may not fuse a product into a sum, so every lane rounds as the
// two-lane functions of GainPairMath.h do.
#define ZT_AVX2_NOFMA __attribute__ ((target ("avx2")))

ZT_AVX2_NOFMA inline __m256d c4 (double v) noexcept { return _mm256_set1_pd (v); }

// a + b t
ZT_AVX2_NOFMA inline __m256d lin (double a, double b, __m256d t) noexcept { return _mm256_add_pd (c4 (a), _mm256_mul_pd (c4 (b), t)); }

// gainPair::exp on four lanes.
ZT_AVX2_NOFMA inline __m256d exp4 (__m256d x) noexcept
{
    // The operand order matters: max returns its second operand when one is a NaN, so a NaN
    // becomes -700 here.
    x = _mm256_min_pd (_mm256_max_pd (x, c4 (-700.0)), c4 (700.0));
    // For 6 dB, x = 0.69078 gives n = 1 and r = -0.00237; the series gives 0.99763, and doubling
    // it gives 1.99526.
    const __m128i n = _mm256_cvtpd_epi32 (_mm256_mul_pd (x, c4 (1.4426950408889634)));
    const __m256d nd = _mm256_cvtepi32_pd (n);
    const __m256d r = _mm256_sub_pd (_mm256_sub_pd (x, _mm256_mul_pd (nd, c4 (6.93147180369123816490e-01))),
                                     _mm256_mul_pd (nd, c4 (1.90821492927058770002e-10)));

    const __m256d r2 = _mm256_mul_pd (r, r), r4 = _mm256_mul_pd (r2, r2), r8 = _mm256_mul_pd (r4, r4);
    const __m256d p01 = lin (1.0, 1.0, r), p23 = lin (1.0 / 2.0, 1.0 / 6.0, r), p45 = lin (1.0 / 24.0, 1.0 / 120.0, r);
    const __m256d p67 = lin (1.0 / 720.0, 1.0 / 5040.0, r), p89 = lin (1.0 / 40320.0, 1.0 / 362880.0, r);
    const __m256d p03 = _mm256_add_pd (p01, _mm256_mul_pd (r2, p23));
    const __m256d p47 = _mm256_add_pd (p45, _mm256_mul_pd (r2, p67));
    const __m256d p8a = _mm256_add_pd (p89, _mm256_mul_pd (r2, c4 (1.0 / 3628800.0)));
    const __m256d p = _mm256_add_pd (_mm256_add_pd (p03, _mm256_mul_pd (r4, p47)), _mm256_mul_pd (r8, p8a));

    // n is widened with its sign, so that adding the bias 1023 also works for negative n; n = 1
    // gives field 1024, which is 2.0. The clamp above keeps the field in the normal range.
    const __m256i scale = _mm256_slli_epi64 (_mm256_add_epi64 (_mm256_cvtepi32_epi64 (n), _mm256_set1_epi64x (1023)), 52);
    return _mm256_mul_pd (p, _mm256_castsi256_pd (scale));
}

// gainPair::log on four lanes.
ZT_AVX2_NOFMA inline __m256d log4 (__m256d x) noexcept
{
    const __m256i bits = _mm256_castpd_si256 (x);
    __m256d m = _mm256_castsi256_pd (
        _mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi64x (0x000fffffffffffffLL)), _mm256_castpd_si256 (c4 (1.0))));
    const __m256i field = _mm256_srli_epi64 (bits, 52);
    // AVX2 has no conversion from 64-bit integers to double, so the field goes into the low bits
    // of 2^52, where one step is 1. For x = 8 the field is 1026 and e = 3.
    __m256d e = _mm256_sub_pd (_mm256_castsi256_pd (_mm256_or_si256 (field, _mm256_castpd_si256 (c4 (4503599627370496.0)))),
                               c4 (4503599627370496.0 + 1023.0));
    // Halving a large m and raising e to match keeps s small enough for the short series: 1.5
    // becomes 0.75 with e = 1, so s = -0.143.
    const __m256d high = _mm256_cmp_pd (m, c4 (1.4142135623730951), _CMP_GT_OQ);
    m = _mm256_mul_pd (m, _mm256_or_pd (_mm256_and_pd (high, c4 (0.5)), _mm256_andnot_pd (high, c4 (1.0))));
    e = _mm256_add_pd (e, _mm256_and_pd (high, c4 (1.0)));

    const __m256d s = _mm256_div_pd (_mm256_sub_pd (m, c4 (1.0)), _mm256_add_pd (m, c4 (1.0)));
    const __m256d z = _mm256_mul_pd (s, s), z2 = _mm256_mul_pd (z, z), z4 = _mm256_mul_pd (z2, z2);
    const __m256d q01 = lin (2.0, 2.0 / 3.0, z), q23 = lin (2.0 / 5.0, 2.0 / 7.0, z), q45 = lin (2.0 / 9.0, 2.0 / 11.0, z),
                  q67 = lin (2.0 / 13.0, 2.0 / 15.0, z);
    const __m256d q = _mm256_add_pd (_mm256_add_pd (q01, _mm256_mul_pd (z2, q23)),
                                     _mm256_mul_pd (z4, _mm256_add_pd (q45, _mm256_mul_pd (z2, q67))));
    // For x = 1 both e and s are 0, so unity gain gives exactly 0 dB.
    return _mm256_add_pd (_mm256_mul_pd (e, c4 (0.69314718055994531)), _mm256_mul_pd (s, q));
}

// The last n % 4 (or, on the baseline path, all) elements, two at a time; an odd last element is
// converted as a pair with itself.
template <void (*pairFn) (float, float, float*) noexcept>
void eachPair (const float* in, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 2 <= n; i += 2)
        pairFn (in[i], in[i + 1], out + i);
    if (i < n)
    {
        // pairFn writes two floats, so writing straight to out + i would run one past the end.
        float two[2];
        pairFn (in[i], in[i], two);
        out[i] = two[0];
    }
}
} // namespace

namespace vectorKernels
{
ZT_AVX2_NOFMA void dbToGainRunAvx2 (const float* db, float* g, int n) noexcept
{
    // There is no tail handling: n = 6 would touch elements 6 and 7.
    for (int i = 0; i < n; i += 4)
    {
        const __m128 x = _mm_mul_ps (_mm_loadu_ps (db + i), _mm_set1_ps (0.11512925464970229f));
        _mm_storeu_ps (g + i, _mm256_cvtpd_ps (exp4 (_mm256_cvtps_pd (x))));
    }
}

ZT_AVX2_NOFMA void gainToDbRunAvx2 (const float* g, float* db, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        // The floor also keeps log4's input positive and normal, as its exponent extraction
        // requires; as the second operand it replaces a NaN.
        const __m128 x = _mm_max_ps (_mm_loadu_ps (g + i), _mm_set1_ps (1.0e-10f));
        _mm_storeu_ps (db + i, _mm256_cvtpd_ps (_mm256_mul_pd (log4 (_mm256_cvtps_pd (x)), c4 (8.6858896380650366))));
    }
}
} // namespace vectorKernels

namespace
{
// The whole groups of four on the AVX2 path, the rest (or all, on the baseline path) in pairs.
template <void (*avx2Fn) (const float*, float*, int) noexcept, void (*pairFn) (float, float, float*) noexcept>
void convertRun (const float* in, float* out, int n) noexcept
{
    int done = 0;
    if (vectorKernels::useAvx2())
    {
        // For n = 7, four elements go to avx2Fn and three to eachPair: one pair and one odd
        // element.
        done = n & ~3;
        avx2Fn (in, out, done);
    }
    eachPair<pairFn> (in + done, out + done, n - done);
}
} // namespace

void dbToGainRun (const float* db, float* g, int n) noexcept
{
    convertRun<vectorKernels::dbToGainRunAvx2, dbToGainPair> (db, g, n);
}

void gainToDbRun (const float* g, float* db, int n) noexcept
{
    convertRun<vectorKernels::gainToDbRunAvx2, gainToDbPair> (g, db, n);
}
} // namespace zt
