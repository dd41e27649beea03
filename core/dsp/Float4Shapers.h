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

// fastTanh (core/Shapers.h) of each lane: +-1 beyond +-4.97, the rational curve inside.
inline Float4 fastTanh4 (Float4 x) noexcept
{
    const Float4 x2 = x * x;
    const Float4 rational = x * (27.0f + x2) / (27.0f + 9.0f * x2);
    return where (x > 4.97f, splat4 (1.0f), where (x < -4.97f, splat4 (-1.0f), rational));
}
} // namespace zt
