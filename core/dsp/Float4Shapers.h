#pragma once

#include <cstring>

namespace zt
{
// Four floats in one SSE register (GCC vector extension): the four sub-samples of one input
// sample in a four-times oversampled stage. Arithmetic and comparisons work lane by lane with the
// same IEEE operations as the scalar code, so a shaper written on Float4 gives the scalar
// shaper's values bit for bit (the build does not contract multiply and add).
using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = int __attribute__ ((vector_size (16)));

inline Float4 loadFloat4 (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void storeFloat4 (float* p, Float4 v) noexcept { std::memcpy (p, &v, sizeof (v)); }

inline Float4 splat4 (float x) noexcept { return Float4 { x, x, x, x }; }

// where (mask, a, b): a in the lanes where mask is set, b elsewhere.
inline Float4 where (Int4 mask, Float4 a, Float4 b) noexcept { return mask ? a : b; }

// Eight-lane values (below) pass only between inlined functions: no note about their calling
// convention is needed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// fastTanh (core/Shapers.h) of each lane: +-1 beyond +-4.97, the rational curve inside. One
// body for every lane count, so the four- and eight-lane shapers do the same operations per lane.
template <typename Lanes>
[[gnu::always_inline]] inline Lanes fastTanhLanes (Lanes x) noexcept
{
    const Lanes x2 = x * x;
    const Lanes rational = x * (27.0f + x2) / (27.0f + 9.0f * x2);
    const Lanes one = Lanes {} + 1.0f;
    return x > 4.97f ? one : (x < -4.97f ? -one : rational);
}

inline Float4 fastTanh4 (Float4 x) noexcept { return fastTanhLanes (x); }

// Eight floats (two input samples' four sub-samples): one register in code built for AVX, else
// two SSE ones with the same per-lane operations. Code built with and without AVX would pass one
// by value differently, so every function that takes or gives one is inlined where it is used.
using Float8 = float __attribute__ ((vector_size (32)));

[[gnu::always_inline]] inline Float8 loadFloat8 (const float* p) noexcept
{
    Float8 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

[[gnu::always_inline]] inline void storeFloat8 (float* p, Float8 v) noexcept { std::memcpy (p, &v, sizeof (v)); }
#pragma GCC diagnostic pop
} // namespace zt
