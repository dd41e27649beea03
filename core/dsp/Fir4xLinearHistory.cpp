/*
 * Computes the four output samples that one base-rate input yields in four-times interpolation, as
 * four dot products over a window of 33 inputs. The taps come from a phase table, built once from
 * the shared kernel. A run-time check picks the AVX2 path or the portable one; the two add in a
 * different order, so their results may differ by rounding.
 */
#include "core/dsp/Fir4xLinearHistory.h"

#include "core/dsp/Fir4xKernel.h"
#include <cstring>
#include <immintrin.h>

namespace zt
{
void Fir4xPhaseTable::build (const float* kernel) noexcept
{
    // Reversal lets taps and inputs be read in the same direction: phase[1][0] = 4 kernel[125]
    // meets window[1], and phase[1][31] = 4 kernel[1] meets the newest input, window[32].
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 32; ++i)
            phase[p][i] = 4.0f * kernel[4 * (31 - i) + p];
    lastTap = 4.0f * kernel[128];
}

const Fir4xPhaseTable& fir4xUpPhases() noexcept
{
    static const Fir4xPhaseTable table = []
    {
        Fir4xPhaseTable t;
        t.build (fir4xUpKernel());
        return t;
    }();
    return table;
}

void fir4xInterpolatePhases (const float* window, const Fir4xPhaseTable& table, float out[4]) noexcept
{
    if (vectorKernels::useAvx2())
        return vectorKernels::fir4xInterpolatePhasesAvx2 (window, table, out);

    using Float4 = float __attribute__ ((vector_size (16)));
    const auto load = [] (const float* p) noexcept
    {
        Float4 v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    };

    // Two sums per phase keep the chains of dependent additions short.
    Float4 a[4] {}, b[4] {};
    for (int i = 0; i < 32; i += 8)
    {
        const Float4 x = load (window + 1 + i), y = load (window + 5 + i);
        for (int p = 0; p < 4; ++p)
        {
            a[p] += x * load (table.phase[p] + i);
            b[p] += y * load (table.phase[p] + i + 4);
        }
    }
    for (int p = 0; p < 4; ++p)
    {
        const Float4 s = a[p] + b[p];
        out[p] = (s[0] + s[1]) + (s[2] + s[3]);
    }
    out[0] += window[0] * table.lastTap;
}

namespace vectorKernels
{
__attribute__ ((target ("avx2,fma"))) void fir4xInterpolatePhasesAvx2 (const float* window, const Fir4xPhaseTable& table,
                                                                       float* out) noexcept
{
    const __m256 x0 = _mm256_loadu_ps (window + 1), x1 = _mm256_loadu_ps (window + 9);
    const __m256 x2 = _mm256_loadu_ps (window + 17), x3 = _mm256_loadu_ps (window + 25);
    __m256 acc[4];
    for (int p = 0; p < 4; ++p)
    {
        const float* k = table.phase[p];
        // The aligned loads rely on the table's 32-byte alignment: a phase is 128 bytes long, so
        // every eighth tap starts on a boundary. window moves with the ring position and needs
        // unaligned loads.
        const __m256 lo = _mm256_fmadd_ps (x1, _mm256_load_ps (k + 8), _mm256_mul_ps (x0, _mm256_load_ps (k)));
        const __m256 hi = _mm256_fmadd_ps (x3, _mm256_load_ps (k + 24), _mm256_mul_ps (x2, _mm256_load_ps (k + 16)));
        acc[p] = _mm256_add_ps (lo, hi);
    }

    // Lane p of the reduction is phase p's total.
    const __m256 h01 = _mm256_hadd_ps (acc[0], acc[1]);
    const __m256 h23 = _mm256_hadd_ps (acc[2], acc[3]);
    const __m256 h = _mm256_hadd_ps (h01, h23);
    // Horizontal adds stay within 128-bit halves, so each half of h holds a partial sum per phase.
    __m128 sum = _mm_add_ps (_mm256_castps256_ps128 (h), _mm256_extractf128_ps (h, 1));
    sum = _mm_add_ss (sum, _mm_set_ss (window[0] * table.lastTap));
    _mm_storeu_ps (out, sum);
}
} // namespace vectorKernels
} // namespace zt
