#pragma once

// Two channels side by side in the low lanes of an SSE2 vector, for per-channel arithmetic done
// once for both: each lane does exactly the scalar operations, so the results keep their bits.
#include <cstddef>
#include <emmintrin.h>

namespace zt::stereoLanes
{
// left[i] in lane 0, right[i] in lane 1.
inline __m128 load (const float* left, const float* right, std::size_t i) noexcept
{
    return _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
}

// Lane 0 to *left, lane 1 to *right.
inline void store (float* left, float* right, __m128 v) noexcept
{
    _mm_store_ss (left, v);
    _mm_store_ss (right, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
}
} // namespace zt::stereoLanes
