#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

// A modulator's phase over a run of samples: after each sample phase = phase + increment, less 1
// at 1 and beyond, and out[n] the phase after sample n. The same floats as those steps one after
// another, without their chain of additions: while the phase stays within one binade, every
// addition of the increment rounds by the same amount, as the phase is a whole number of the
// binade's units; the phases there are the first one plus whole numbers of that rounded step,
// which are exact. An increment exactly halfway between two units rounds to even, which depends
// on the phase: that case, the step across a binade's top (with the wrap), phases below 2^-24 and
// anything out of the ordinary go one sample at a time.
namespace zt
{
inline void phaseRun (float& phase, float increment, float* out, int count) noexcept
{
    float p = phase;
    int n = 0;
    while (n < count)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &p, sizeof bits);
        const int binade = (int) (bits >> 23);  // the biased exponent of a positive p
        const std::uint32_t topBits = (std::uint32_t) (binade + 1) << 23;
        float top;
        std::memcpy (&top, &topBits, sizeof top);
        const float next = p + increment;
        const bool plain = increment >= 0.0f && p >= 0x1p-24f && p < 1.0f && next < top;
        // p and next lie in one binade: their difference is exact, and the increment less that
        // step is exact in double.
        const float step = plain ? next - p : 0.0f;
        const double unit = std::ldexp (1.0, binade - 150);
        if (! plain || std::abs ((double) increment - (double) step) == 0.5 * unit)
        {
            p = next >= 1.0f ? next - 1.0f : next;
            out[n++] = p;
            continue;
        }
        // The samples whose phase stays below the binade's top, in units of the binade.
        const std::int64_t at = (std::int64_t) ((bits & 0x7fffffu) | 0x800000u);
        const std::int64_t stride = (std::int64_t) ((double) step / unit);
        const int left = count - n;
        const int m = stride == 0 ? left : (int) std::min<std::int64_t> (left, ((std::int64_t) 0x1000000 - 1 - at) / stride);
        const __m128 base = _mm_set1_ps (p), stepV = _mm_set1_ps (step);
        __m128 j = _mm_setr_ps (1.0f, 2.0f, 3.0f, 4.0f);
        int k = 0;
        for (; k + 4 <= m; k += 4)
        {
            _mm_storeu_ps (out + n + k, _mm_add_ps (base, _mm_mul_ps (j, stepV)));
            j = _mm_add_ps (j, _mm_set1_ps (4.0f));
        }
        for (; k < m; ++k)
            out[n + k] = p + (float) (k + 1) * step;
        p += (float) m * step;
        n += m;
    }
    phase = p;
}
} // namespace zt
