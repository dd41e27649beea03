#pragma once

// The largest magnitude of a block of samples, for meters and safety stages.
#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace zt
{
// The largest magnitude of x[0..n), a NaN passed over, and whether a NaN was seen when the caller
// asks. maxps keeps its second operand when either is NaN, so max (|x|, peak) leaves the peak as it
// was for a NaN sample; a maximum is the same in any order, so four running maxima split the
// latency of one. An infinity counts as a magnitude.
__attribute__ ((always_inline)) inline float peakOf (const float* x, int n, bool* sawNaN = nullptr) noexcept
{
    int i = 0;
    float peak = 0.0f;
    bool nan = false;
#if defined(__SSE2__)
    if (n >= 16)
    {
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 a = _mm_setzero_ps(), b = a, c = a, d = a, unordered = a;
        for (; i + 16 <= n; i += 16)
        {
            const __m128 v0 = _mm_loadu_ps (x + i), v1 = _mm_loadu_ps (x + i + 4);
            const __m128 v2 = _mm_loadu_ps (x + i + 8), v3 = _mm_loadu_ps (x + i + 12);
            a = _mm_max_ps (_mm_and_ps (v0, magnitude), a);
            b = _mm_max_ps (_mm_and_ps (v1, magnitude), b);
            c = _mm_max_ps (_mm_and_ps (v2, magnitude), c);
            d = _mm_max_ps (_mm_and_ps (v3, magnitude), d);
            if (sawNaN != nullptr)
                unordered = _mm_or_ps (unordered, _mm_or_ps (_mm_cmpunord_ps (v0, v1), _mm_cmpunord_ps (v2, v3)));
        }
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, _mm_max_ps (_mm_max_ps (a, b), _mm_max_ps (c, d)));
        for (float lane : lanes)
            peak = std::max (peak, lane);
        nan = _mm_movemask_ps (unordered) != 0;
    }
#endif
    for (; i < n; ++i)
    {
        peak = std::max (peak, std::abs (x[i]));
        nan = nan || std::isnan (x[i]);
    }
    if (sawNaN != nullptr)
        *sawNaN = nan;
    return peak;
}

// True when every sample of x[0..n) is a number within +-limit: a safety stage has nothing to do.
__attribute__ ((always_inline)) inline bool allWithin (const float* x, int n, float limit) noexcept
{
    bool nan = false;
    return peakOf (x, n, &nan) <= limit && ! nan;
}
} // namespace zt
