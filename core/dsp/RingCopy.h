#pragma once

// Runs of samples into and out of a power-of-two ring (mask = size - 1), in at most two pieces.
#include <algorithm>

namespace zt
{
// count samples of `from` into the ring from position `at` on.
inline void copyIntoRing (const float* from, float* ring, int mask, int at, int count) noexcept
{
    const int first = std::min (count, mask + 1 - at);
    std::copy_n (from, first, ring + at);
    std::copy_n (from + first, count - first, ring);
}

// count samples of the ring from position `at` on, into `to`.
inline void copyFromRing (const float* ring, int mask, int at, int count, float* to) noexcept
{
    const int first = std::min (count, mask + 1 - at);
    std::copy_n (ring + at, first, to);
    std::copy_n (ring, count - first, to + first);
}
} // namespace zt
