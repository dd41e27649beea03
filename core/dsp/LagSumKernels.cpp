#include "core/dsp/LagSumKernels.h"
#include "core/dsp/VectorKernels.h"
#include <immintrin.h>

namespace zt
{
namespace
{
// AVX2 without FMA: a product and its sum round apart, as in the scalar loops.
#define ZT_AVX2_NOFMA __attribute__ ((target ("avx2")))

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
        for (; j + 8 <= numLags; j += 8)
            squaredDifferencesOfEight (x, n, firstLag + j, out + j);
    for (; j < numLags; ++j)
        out[j] = squaredDifference (x, firstLag + j, n);
}

void slidingDotAndEnergy (const float* candidates, const float* reference, int width, int count, float* dot,
                          float* energy) noexcept
{
    int j = 0;
    if (vectorKernels::useAvx2())
        for (; j + 8 <= count; j += 8)
            slidingOfEight (candidates + j, reference, width, dot + j, energy + j);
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
