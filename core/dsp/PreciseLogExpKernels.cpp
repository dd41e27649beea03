#include "core/dsp/PreciseLogExpKernels.h"
#include "core/Shapers.h"
#include "core/dsp/VectorKernels.h"
#include <cmath>
#include <cstdint>
#include <immintrin.h>

namespace zt
{
namespace
{
// AVX2 without FMA: the compiler cannot fuse a multiply and an add, so every step rounds where
// the scalar code's does.
#define ZT_AVX2_NOFMA __attribute__ ((target ("avx2")))

// The reduced logarithm of fdlibm: with s = f / (2 + f), log (1 + f) = 2 atanh (s)
// = f - f^2 / 2 + s (f^2 / 2 + R (s^2)), R a minimax polynomial, and k ln 2 in two parts.
constexpr double lg1 = 6.666666666666735130e-01, lg2 = 3.999999999940941908e-01, lg3 = 2.857142874366239149e-01,
                 lg4 = 2.222219843214978396e-01, lg5 = 1.818357216161805012e-01, lg6 = 1.531383769920937332e-01,
                 lg7 = 1.479819860511658591e-01;
constexpr double ln2Hi = 6.93147180369123816490e-01, ln2Lo = 1.90821492927058770002e-10;

// c + a b
ZT_AVX2_NOFMA inline __m256d madd (__m256d a, __m256d b, double c) noexcept
{
    return _mm256_add_pd (_mm256_set1_pd (c), _mm256_mul_pd (a, b));
}

// log (w) + c of four positive normal values w, c a small correction (below the logarithm's
// rounding) added with its low part.
ZT_AVX2_NOFMA inline __m256d logPlus4 (__m256d w, __m256d c) noexcept
{
    const __m256d one = _mm256_set1_pd (1.0);

    // w = 2^k m with m in [sqrt (1/2), sqrt (2)): move the top word so that the exponent field
    // carries k, then put m's exponent back.
    const __m256i bits = _mm256_castpd_si256 (w);
    __m256i top = _mm256_srli_epi64 (bits, 32);
    top = _mm256_add_epi64 (top, _mm256_set1_epi64x (0x3ff00000 - 0x3fe6a09e));
    const __m256i k = _mm256_sub_epi64 (_mm256_srli_epi64 (top, 20), _mm256_set1_epi64x (0x3ff));
    top = _mm256_add_epi64 (_mm256_and_si256 (top, _mm256_set1_epi64x (0x000fffff)), _mm256_set1_epi64x (0x3fe6a09e));
    const __m256i mBits = _mm256_or_si256 (_mm256_slli_epi64 (top, 32), _mm256_and_si256 (bits, _mm256_set1_epi64x (0xffffffff)));
    const __m256d f = _mm256_sub_pd (_mm256_castsi256_pd (mBits), one);

    // k as a double: 1.5 2^52 + k has k in its low bits.
    const __m256d magic = _mm256_set1_pd (6755399441055744.0);
    const __m256d dk = _mm256_sub_pd (_mm256_castsi256_pd (_mm256_add_epi64 (k, _mm256_castpd_si256 (magic))), magic);

    const __m256d hfsq = _mm256_mul_pd (_mm256_set1_pd (0.5), _mm256_mul_pd (f, f));
    const __m256d s = _mm256_div_pd (f, _mm256_add_pd (_mm256_set1_pd (2.0), f));
    const __m256d z = _mm256_mul_pd (s, s);
    const __m256d z2 = _mm256_mul_pd (z, z);
    const __m256d t1 = _mm256_mul_pd (z2, madd (z2, madd (z2, _mm256_set1_pd (lg6), lg4), lg2));
    const __m256d t2 = _mm256_mul_pd (z, madd (z2, madd (z2, madd (z2, _mm256_set1_pd (lg7), lg5), lg3), lg1));
    const __m256d r = _mm256_add_pd (t2, t1);
    const __m256d low = _mm256_add_pd (_mm256_mul_pd (s, _mm256_add_pd (hfsq, r)),
                                       _mm256_add_pd (_mm256_mul_pd (dk, _mm256_set1_pd (ln2Lo)), c));
    return _mm256_sub_pd (_mm256_mul_pd (dk, _mm256_set1_pd (ln2Hi)), _mm256_sub_pd (_mm256_sub_pd (hfsq, low), f));
}

// log1p of four values in [-0.25, 1e300]. w = 1 + u rounds; the rounding error (exact, from a
// two-term sum) goes in with the logarithm's low part, divided by w.
ZT_AVX2_NOFMA inline __m256d log1p4 (__m256d u) noexcept
{
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d w = _mm256_add_pd (one, u);
    const __m256d small = _mm256_sub_pd (u, _mm256_sub_pd (w, one)); // |u| <= 1: u - (w - 1)
    const __m256d large = _mm256_sub_pd (one, _mm256_sub_pd (w, u)); // |u| > 1: 1 - (w - u)
    return logPlus4 (w, _mm256_div_pd (_mm256_blendv_pd (small, large, _mm256_cmp_pd (u, one, _CMP_GT_OQ)), w));
}

// 2^x of four values in [-1022, 1023]: 2^n with n = round (x) by the exponent field, times the
// series of e^(f ln 2) for f = x - n in [-1/2, 1/2] (terms to f^12, far below a double's ulp).
ZT_AVX2_NOFMA inline __m256d exp24 (__m256d x) noexcept
{
    const __m256d n = _mm256_round_pd (x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d t = _mm256_mul_pd (_mm256_sub_pd (x, n), _mm256_set1_pd (0.69314718055994530942));
    // 1 + t + t^2/2! + ... + t^12/12!
    constexpr double inverseFactorial[13] = { 1.0, 1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720, 1.0 / 5040,
                                              1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600 };
    __m256d p = _mm256_set1_pd (inverseFactorial[12]);
    for (int k = 11; k >= 0; --k)
        p = _mm256_add_pd (_mm256_mul_pd (p, t), _mm256_set1_pd (inverseFactorial[k]));
    const __m256i e = _mm256_slli_epi64 (_mm256_add_epi64 (_mm256_cvtepi32_epi64 (_mm256_cvtpd_epi32 (n)), _mm256_set1_epi64x (1023)), 52);
    return _mm256_mul_pd (p, _mm256_castsi256_pd (e));
}

// True when every lane lies where log1p4 is valid (false for NaN).
ZT_AVX2_NOFMA inline bool inDomain (__m256d u) noexcept
{
    const __m256d ok = _mm256_and_pd (_mm256_cmp_pd (u, _mm256_set1_pd (-0.25), _CMP_GE_OQ),
                                      _mm256_cmp_pd (u, _mm256_set1_pd (1.0e300), _CMP_LE_OQ));
    return _mm256_movemask_pd (ok) == 0xf;
}

ZT_AVX2_NOFMA void log1pAvx2 (const double* x, double* y, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d u = _mm256_loadu_pd (x + i);
        if (inDomain (u))
            _mm256_storeu_pd (y + i, log1p4 (u));
        else
            for (int j = i; j < i + 4; ++j)
                y[j] = std::log1p (x[j]);
    }
    for (; i < n; ++i)
        y[i] = std::log1p (x[i]);
}

ZT_AVX2_NOFMA void log1pExpAvx2 (const double* x, double* y, int n) noexcept
{
    const __m256d log2e = _mm256_set1_pd (1.4426950408889634074);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d v = _mm256_loadu_pd (x + i);
        // Within [-700, 700] (NaN fails both comparisons) e^x lies in log1p4's range.
        const __m256d ok = _mm256_and_pd (_mm256_cmp_pd (v, _mm256_set1_pd (-700.0), _CMP_GE_OQ),
                                          _mm256_cmp_pd (v, _mm256_set1_pd (700.0), _CMP_LE_OQ));
        if (_mm256_movemask_pd (ok) != 0xf)
        {
            for (int j = i; j < i + 4; ++j)
                y[j] = std::log1p (std::exp (x[j]));
            continue;
        }
        _mm256_storeu_pd (y + i, log1p4 (exp24 (_mm256_mul_pd (v, log2e))));
    }
    for (; i < n; ++i)
        y[i] = std::log1p (std::exp (x[i]));
}

// 0.5 ((F + sqrt (1 + x^2)) - 1) of four values, each step rounded as the scalar form rounds it.
ZT_AVX2_NOFMA inline __m256d addHalfRoot4 (__m256d x, __m256d F) noexcept
{
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d root = _mm256_sqrt_pd (_mm256_add_pd (one, _mm256_mul_pd (x, x)));
    return _mm256_mul_pd (_mm256_set1_pd (0.5), _mm256_sub_pd (_mm256_add_pd (F, root), one));
}

// The scalar form of one value; addHalfRoot4 rounds every lane the same way.
inline double addHalfRoot (double x, double F) noexcept { return 0.5 * (F + std::sqrt (1.0 + x * x) - 1.0); }

template <bool halfRoot>
ZT_AVX2_NOFMA void rationalTanhIntegralAvx2 (const double* x, double* y, int n) noexcept
{
    const __m256d signBit = _mm256_set1_pd (-0.0), three = _mm256_set1_pd (3.0);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d v = _mm256_loadu_pd (x + i);
        const __m256d a = _mm256_andnot_pd (signBit, v);
        const __m256d a2 = _mm256_mul_pd (a, a);
        // From |x| = 3 on the straight line takes over; the logarithm of those lanes is worked
        // out at 3 and dropped. A NaN lane keeps its NaN through the minimum and fails the domain
        // check: that group takes the scalar formula.
        const __m256d u = _mm256_min_pd (three, _mm256_div_pd (a2, three));
        if (! inDomain (u))
        {
            for (int j = i; j < i + 4; ++j)
                y[j] = halfRoot ? addHalfRoot (x[j], rationalTanhIntegral (x[j])) : rationalTanhIntegral (x[j]);
            continue;
        }
        const __m256d inner = _mm256_add_pd (_mm256_mul_pd (_mm256_set1_pd (4.0 / 3.0), log1p4 (u)), _mm256_div_pd (a2, _mm256_set1_pd (18.0)));
        const __m256d line = _mm256_add_pd (_mm256_sub_pd (a, three), _mm256_set1_pd (rationalTanhIntegral (3.0)));
        const __m256d F = _mm256_blendv_pd (inner, line, _mm256_cmp_pd (a, three, _CMP_GE_OQ));
        _mm256_storeu_pd (y + i, halfRoot ? addHalfRoot4 (v, F) : F);
    }
    for (; i < n; ++i)
        y[i] = halfRoot ? addHalfRoot (x[i], rationalTanhIntegral (x[i])) : rationalTanhIntegral (x[i]);
}
// rationalTanhIntegral (x) - log1p (x^2) / 2 of four values with one logarithm: below |x| = 3,
// 4/3 log (1 + x^2/3) - 1/2 log (1 + x^2) = 1/6 log ((1 + x^2/3)^8 / (1 + x^2)^3); beyond, the
// line less half the logarithm of 1 + x^2. Within a few 1e-16 of the two-logarithm form
// (absolutely, as the terms cancel for small x); NaN, infinities and |x| above 1e150 take the
// scalar form.
ZT_AVX2_NOFMA void oddShaperIntegralAvx2 (const double* x, double* y, int n) noexcept
{
    const __m256d signBit = _mm256_set1_pd (-0.0), one = _mm256_set1_pd (1.0), three = _mm256_set1_pd (3.0);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d a = _mm256_andnot_pd (signBit, _mm256_loadu_pd (x + i));
        const __m256d a2 = _mm256_mul_pd (a, a);
        const __m256d below = _mm256_cmp_pd (a, three, _CMP_LT_OQ);
        const __m256d b = _mm256_add_pd (one, a2);
        const __m256d c = _mm256_add_pd (one, _mm256_mul_pd (a2, _mm256_set1_pd (1.0 / 3.0)));
        const __m256d c2 = _mm256_mul_pd (c, c), c4 = _mm256_mul_pd (c2, c2);
        const __m256d ratio = _mm256_div_pd (_mm256_mul_pd (c4, c4), _mm256_mul_pd (_mm256_mul_pd (b, b), b));
        const __m256d w = _mm256_blendv_pd (b, ratio, below);
        // Positive normal values up to 1e300 only (NaN fails both comparisons).
        const __m256d ok = _mm256_and_pd (_mm256_cmp_pd (w, _mm256_set1_pd (2.2250738585072014e-308), _CMP_GE_OQ),
                                          _mm256_cmp_pd (w, _mm256_set1_pd (1.0e300), _CMP_LE_OQ));
        if (_mm256_movemask_pd (ok) != 0xf)
        {
            for (int j = i; j < i + 4; ++j)
                y[j] = oddShaperIntegral (x[j], 1.0);
            continue;
        }
        const __m256d l = logPlus4 (w, _mm256_setzero_pd());
        const __m256d inner = _mm256_add_pd (_mm256_mul_pd (l, _mm256_set1_pd (1.0 / 6.0)), _mm256_mul_pd (a2, _mm256_set1_pd (1.0 / 18.0)));
        const __m256d outer = _mm256_sub_pd (_mm256_add_pd (_mm256_sub_pd (a, three), _mm256_set1_pd (rationalTanhIntegral (3.0))),
                                             _mm256_mul_pd (_mm256_set1_pd (0.5), l));
        _mm256_storeu_pd (y + i, _mm256_blendv_pd (outer, inner, below));
    }
    for (; i < n; ++i)
        y[i] = oddShaperIntegral (x[i], 1.0);
}

ZT_AVX2_NOFMA void log2Avx2 (const float* x, float* y, int n) noexcept
{
    const __m256d inverseLn2 = _mm256_set1_pd (1.4426950408889634074);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 v = _mm_loadu_ps (x + i);
        // Positive normal floats only (NaN fails both comparisons).
        const __m128 ok = _mm_and_ps (_mm_cmpge_ps (v, _mm_set1_ps (1.17549435e-38f)), _mm_cmple_ps (v, _mm_set1_ps (3.40282347e38f)));
        if (_mm_movemask_ps (ok) != 0xf)
        {
            for (int j = i; j < i + 4; ++j)
                y[j] = std::log2 (x[j]);
            continue;
        }
        const __m256d l = logPlus4 (_mm256_cvtps_pd (v), _mm256_setzero_pd());
        _mm_storeu_ps (y + i, _mm256_cvtpd_ps (_mm256_mul_pd (l, inverseLn2)));
    }
    for (; i < n; ++i)
        y[i] = std::log2 (x[i]);
}

ZT_AVX2_NOFMA void exp2Avx2 (const float* x, float* y, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 v = _mm_loadu_ps (x + i);
        // Results between the smallest normal float and the largest (NaN fails both comparisons).
        const __m128 ok = _mm_and_ps (_mm_cmpge_ps (v, _mm_set1_ps (-126.0f)), _mm_cmplt_ps (v, _mm_set1_ps (128.0f)));
        if (_mm_movemask_ps (ok) != 0xf)
        {
            for (int j = i; j < i + 4; ++j)
                y[j] = std::exp2 (x[j]);
            continue;
        }
        _mm_storeu_ps (y + i, _mm256_cvtpd_ps (exp24 (_mm256_cvtps_pd (v))));
    }
    for (; i < n; ++i)
        y[i] = std::exp2 (x[i]);
}
} // namespace

void log2Batch (const float* x, float* y, int n) noexcept
{
    if (vectorKernels::useAvx2())
    {
        log2Avx2 (x, y, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        y[i] = std::log2 (x[i]);
}

void exp2Batch (const float* x, float* y, int n) noexcept
{
    if (vectorKernels::useAvx2())
    {
        exp2Avx2 (x, y, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        y[i] = std::exp2 (x[i]);
}

void log1pBatch (const double* x, double* y, int n) noexcept
{
    if (vectorKernels::useAvx2())
    {
        log1pAvx2 (x, y, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        y[i] = std::log1p (x[i]);
}

void log1pExpBatch (const double* x, double* y, int n) noexcept
{
    if (vectorKernels::useAvx2())
    {
        log1pExpAvx2 (x, y, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        y[i] = std::log1p (std::exp (x[i]));
}

ZT_AVX2_NOFMA void sqrtAvx2 (const double* x, double* y, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd (y + i, _mm256_sqrt_pd (_mm256_loadu_pd (x + i)));
    for (; i < n; ++i)
        _mm_store_sd (y + i, _mm_sqrt_sd (_mm_setzero_pd(), _mm_load_sd (x + i)));
}

void sqrtBatch (const double* x, double* y, int n) noexcept
{
    if (vectorKernels::useAvx2())
    {
        sqrtAvx2 (x, y, n);
        return;
    }
    // SSE2 belongs to the baseline.
    int i = 0;
    for (; i + 2 <= n; i += 2)
        _mm_storeu_pd (y + i, _mm_sqrt_pd (_mm_loadu_pd (x + i)));
    for (; i < n; ++i)
        _mm_store_sd (y + i, _mm_sqrt_sd (_mm_setzero_pd(), _mm_load_sd (x + i)));
}

void rationalTanhIntegralBatch (const double* x, double* y, int n) noexcept
{
    if (vectorKernels::useAvx2())
    {
        rationalTanhIntegralAvx2<false> (x, y, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        y[i] = rationalTanhIntegral (x[i]);
}

void oddShaperIntegralBatch (const double* x, double* y, int n) noexcept
{
    if (vectorKernels::useAvx2())
    {
        oddShaperIntegralAvx2 (x, y, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        y[i] = oddShaperIntegral (x[i], 1.0);
}

void rationalTanhIntegralHalfRootBatch (const double* x, double* y, int n) noexcept
{
    if (vectorKernels::useAvx2())
    {
        rationalTanhIntegralAvx2<true> (x, y, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        y[i] = addHalfRoot (x[i], rationalTanhIntegral (x[i]));
}
} // namespace zt
