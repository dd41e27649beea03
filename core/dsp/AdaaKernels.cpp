/*
 * Vector loops for the two heavy steps of an antiderivative shaper: updating F in place from p,
 * and dividing differences of F by differences of p. Each public function asks once per call
 * whether AVX2 may be used. The AVX2 helpers handle whole groups of four and return the index they
 * reached, from which the remaining samples are taken.
 */
#include "core/dsp/AdaaKernels.h"

#include "core/dsp/VectorKernels.h"
#include <cmath>
#include <immintrin.h>

namespace zt::adaaKernels
{
namespace
{
typedef double Doubles2 __attribute__ ((vector_size (16)));

__attribute__ ((target ("avx2"))) int addHalfRootAvx2 (const double* p, double* F, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d x = _mm256_loadu_pd (p + i);
        const __m256d root = _mm256_sqrt_pd (_mm256_add_pd (_mm256_set1_pd (1.0), _mm256_mul_pd (x, x)));
        // Adds root before subtracting 1, as the scalar tail does; another order could round
        // differently.
        const __m256d sum = _mm256_sub_pd (_mm256_add_pd (_mm256_loadu_pd (F + i), root), _mm256_set1_pd (1.0));
        _mm256_storeu_pd (F + i, _mm256_mul_pd (_mm256_set1_pd (0.5), sum));
    }
    return i;
}

__attribute__ ((target ("avx2"))) int quotientGroupsAvx2 (const double* p, const double* F, float* y, int i, int n,
                                                          double smallest) noexcept
{
    const __m256d signBit = _mm256_set1_pd (-0.0), floor = _mm256_set1_pd (smallest);
    for (; i + 4 <= n; i += 4)
    {
        // Reads one element before the group, so p and F must be readable at i - 1, even for the
        // first group.
        const __m256d d = _mm256_sub_pd (_mm256_loadu_pd (p + i), _mm256_loadu_pd (p + i - 1));
        // Clearing the sign bit gives |d|. The comparison is strict and ordered, so a step equal
        // to the limit or a NaN also stops the loop, before anything of this group is written.
        if (_mm256_movemask_pd (_mm256_cmp_pd (_mm256_andnot_pd (signBit, d), floor, _CMP_GT_OQ)) != 0xf)
            break;
        const __m256d q = _mm256_div_pd (_mm256_sub_pd (_mm256_loadu_pd (F + i), _mm256_loadu_pd (F + i - 1)), d);
        _mm_storeu_ps (y + i, _mm256_cvtpd_ps (q));
    }
    return i;
}
} // namespace

void addHalfRootRun (const double* p, double* F, int n) noexcept
{
    // With AVX2 and n = 7, samples 0 to 3 go here, 4 and 5 in the pair loop and 6 in the last one.
    int i = vectorKernels::useAvx2() ? addHalfRootAvx2 (p, F, n) : 0;
    for (; i + 2 <= n; i += 2)
    {
        const Doubles2 x { p[i], p[i + 1] };
        const Doubles2 root = __builtin_ia32_sqrtpd (1.0 + x * x);
        const Doubles2 r = 0.5 * ((Doubles2 { F[i], F[i + 1] } + root) - 1.0);
        F[i] = r[0];
        F[i + 1] = r[1];
    }
    for (; i < n; ++i)
        F[i] = 0.5 * (F[i] + std::sqrt (1.0 + p[i] * p[i]) - 1.0);
}

int quotientGroups (const double* p, const double* F, float* y, int from, int n, double smallest) noexcept
{
    return vectorKernels::useAvx2() ? quotientGroupsAvx2 (p, F, y, from, n, smallest) : from;
}
} // namespace zt::adaaKernels
