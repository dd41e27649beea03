#include "core/dsp/LagSumKernels.h"
#include "core/dsp/VectorKernels.h"
#include <immintrin.h>

namespace zt
{
namespace
{
// AVX2 without FMA: a product and its sum round apart, as in the scalar loops. Without predictive
// commoning, which would carry the overlapping loads of one step into the next in registers and
// spill the running sums to the stack.
#define ZT_AVX2_NOFMA __attribute__ ((target ("avx2"), optimize ("no-predictive-commoning")))

ZT_AVX2_NOFMA inline __m256 squaredTerm (const float* x, const float* past, int i) noexcept
{
    const __m256 e = _mm256_sub_ps (_mm256_set1_ps (x[i]), _mm256_loadu_ps (past + i));
    return _mm256_mul_ps (e, e);
}

// Lane j holds lag lag0 + 7 - j, so that the lagged samples of one step lie in ascending order.
ZT_AVX2_NOFMA void squaredDifferencesOfEight (const float* x, int n, int lag0, float* out) noexcept
{
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    const float* past = x - lag0 - 7;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        s0 = _mm256_add_ps (s0, squaredTerm (x, past, i));
        s1 = _mm256_add_ps (s1, squaredTerm (x, past, i + 1));
        s2 = _mm256_add_ps (s2, squaredTerm (x, past, i + 2));
        s3 = _mm256_add_ps (s3, squaredTerm (x, past, i + 3));
    }
    for (; i < n; ++i)
        s0 = _mm256_add_ps (s0, squaredTerm (x, past, i));
    alignas (32) float sums[8];
    _mm256_store_ps (sums, _mm256_add_ps (_mm256_add_ps (s0, s1), _mm256_add_ps (s2, s3)));
    for (int j = 0; j < 8; ++j)
        out[j] = sums[7 - j];
}

ZT_AVX2_NOFMA inline __m256 term (__m256 xi, const float* past) noexcept
{
    const __m256 e = _mm256_sub_ps (xi, _mm256_loadu_ps (past));
    return _mm256_mul_ps (e, e);
}

// Sixteen lags in two vectors sharing one broadcast of x[i]: lo holds lags lag0 + 7 .. lag0 (as in
// squaredDifferencesOfEight), hi holds lags lag0 + 15 .. lag0 + 8. Eight running sums keep both
// adders busy; every lane sums in the same order as the plain loop.
ZT_AVX2_NOFMA void squaredDifferencesOfSixteen (const float* x, int n, int lag0, float* out) noexcept
{
    __m256 l0 = _mm256_setzero_ps(), l1 = l0, l2 = l0, l3 = l0;
    __m256 h0 = l0, h1 = l0, h2 = l0, h3 = l0;
    const float* pastLo = x - lag0 - 7;
    const float* pastHi = x - lag0 - 15;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256 x0 = _mm256_set1_ps (x[i]), x1 = _mm256_set1_ps (x[i + 1]);
        const __m256 x2 = _mm256_set1_ps (x[i + 2]), x3 = _mm256_set1_ps (x[i + 3]);
        l0 = _mm256_add_ps (l0, term (x0, pastLo + i));
        h0 = _mm256_add_ps (h0, term (x0, pastHi + i));
        l1 = _mm256_add_ps (l1, term (x1, pastLo + i + 1));
        h1 = _mm256_add_ps (h1, term (x1, pastHi + i + 1));
        l2 = _mm256_add_ps (l2, term (x2, pastLo + i + 2));
        h2 = _mm256_add_ps (h2, term (x2, pastHi + i + 2));
        l3 = _mm256_add_ps (l3, term (x3, pastLo + i + 3));
        h3 = _mm256_add_ps (h3, term (x3, pastHi + i + 3));
    }
    for (; i < n; ++i)
    {
        const __m256 xi = _mm256_set1_ps (x[i]);
        l0 = _mm256_add_ps (l0, term (xi, pastLo + i));
        h0 = _mm256_add_ps (h0, term (xi, pastHi + i));
    }
    alignas (32) float lo[8], hi[8];
    _mm256_store_ps (lo, _mm256_add_ps (_mm256_add_ps (l0, l1), _mm256_add_ps (l2, l3)));
    _mm256_store_ps (hi, _mm256_add_ps (_mm256_add_ps (h0, h1), _mm256_add_ps (h2, h3)));
    for (int j = 0; j < 8; ++j)
    {
        out[j] = lo[7 - j];
        out[8 + j] = hi[7 - j];
    }
}

ZT_AVX2_NOFMA void slidingOfEight (const float* candidates, const float* reference, int width, float* dot, float* energy) noexcept
{
    __m256 d = _mm256_setzero_ps(), e = d;
    for (int k = 0; k < width; ++k)
    {
        const __m256 c = _mm256_loadu_ps (candidates + k);
        d = _mm256_add_ps (d, _mm256_mul_ps (c, _mm256_set1_ps (reference[k])));
        e = _mm256_add_ps (e, _mm256_mul_ps (c, c));
    }
    _mm256_storeu_ps (dot, d);
    _mm256_storeu_ps (energy, e);
}
// Sixteen offsets in two vectors sharing the broadcast of reference[k]: four running sums in flight.
ZT_AVX2_NOFMA void slidingOfSixteen (const float* candidates, const float* reference, int width, float* dot, float* energy) noexcept
{
    __m256 d0 = _mm256_setzero_ps(), e0 = d0, d1 = d0, e1 = d0;
    for (int k = 0; k < width; ++k)
    {
        const __m256 r = _mm256_set1_ps (reference[k]);
        const __m256 c0 = _mm256_loadu_ps (candidates + k), c1 = _mm256_loadu_ps (candidates + 8 + k);
        d0 = _mm256_add_ps (d0, _mm256_mul_ps (c0, r));
        d1 = _mm256_add_ps (d1, _mm256_mul_ps (c1, r));
        e0 = _mm256_add_ps (e0, _mm256_mul_ps (c0, c0));
        e1 = _mm256_add_ps (e1, _mm256_mul_ps (c1, c1));
    }
    _mm256_storeu_ps (dot, d0);
    _mm256_storeu_ps (dot + 8, d1);
    _mm256_storeu_ps (energy, e0);
    _mm256_storeu_ps (energy + 8, e1);
}
} // namespace

float squaredDifference (const float* x, int lag, int n) noexcept
{
    const float* y = x - lag;
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const float e0 = x[i] - y[i], e1 = x[i + 1] - y[i + 1];
        const float e2 = x[i + 2] - y[i + 2], e3 = x[i + 3] - y[i + 3];
        s0 += e0 * e0;
        s1 += e1 * e1;
        s2 += e2 * e2;
        s3 += e3 * e3;
    }
    for (; i < n; ++i)
    {
        const float e = x[i] - y[i];
        s0 += e * e;
    }
    return (s0 + s1) + (s2 + s3);
}

void squaredDifferences (const float* x, int n, int firstLag, int numLags, float* out) noexcept
{
    int j = 0;
    if (vectorKernels::useAvx2())
    {
        for (; j + 16 <= numLags; j += 16)
            squaredDifferencesOfSixteen (x, n, firstLag + j, out + j);
        for (; j + 8 <= numLags; j += 8)
            squaredDifferencesOfEight (x, n, firstLag + j, out + j);
        // A short tail: the last eight lags again (each lane sums alone, so the overlap repeats the bits).
        if (j < numLags && numLags >= 8)
        {
            squaredDifferencesOfEight (x, n, firstLag + numLags - 8, out + numLags - 8);
            j = numLags;
        }
    }
    for (; j < numLags; ++j)
        out[j] = squaredDifference (x, firstLag + j, n);
}

void slidingDotAndEnergy (const float* candidates, const float* reference, int width, int count, float* dot,
                          float* energy) noexcept
{
    int j = 0;
    if (vectorKernels::useAvx2())
    {
        for (; j + 16 <= count; j += 16)
            slidingOfSixteen (candidates + j, reference, width, dot + j, energy + j);
        for (; j + 8 <= count; j += 8)
            slidingOfEight (candidates + j, reference, width, dot + j, energy + j);
        if (j < count && count >= 8)
        {
            j = count - 8;
            slidingOfEight (candidates + j, reference, width, dot + j, energy + j);
            j = count;
        }
    }
    for (; j < count; ++j)
    {
        const float* c = candidates + j;
        float d = 0.0f, e = 0.0f;
        for (int k = 0; k < width; ++k)
        {
            d += c[k] * reference[k];
            e += c[k] * c[k];
        }
        dot[j] = d;
        energy[j] = e;
    }
}
} // namespace zt
