// The lane helpers give the standard library's min, max and clamp bit for bit, NaN and signed
// zeros included, in every lane.
#include "core/dsp/ScalarExactLanes.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <limits>

using namespace zt::exactLanes;

namespace
{
// Compared as integers because float equality would take 0.0 and -0.0 for the same and fail a NaN
// against itself.
unsigned bitsOf (float v)
{
    unsigned u;
    std::memcpy (&u, &v, sizeof (u));
    return u;
}

float laneAt (Lanes v, int i)
{
    alignas (16) float a[4];
    _mm_store_ps (a, v);
    return a[i];
}
} // namespace

TEST (ScalarExactLanes, MinMaxAndClampMatchTheLibraryInEveryLane)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // 1.0e-40 is subnormal, so a helper that flushed it to zero would show up in the bits.
    const float values[] = { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f, -3.0f, inf, -inf, nan, 1.0e-40f };
    for (float a : values)
        for (float b : values)
            for (int lane = 0; lane < 4; ++lane)
            {
                SCOPED_TRACE (std::to_string (a) + ", " + std::to_string (b) + ", lane " + std::to_string (lane));
                // The idle lanes hold 7 and -7, which no tested value equals, so a max or min
                // taken from the wrong lane cannot pass.
                alignas (16) float va[4] = { 7.0f, 7.0f, 7.0f, 7.0f }, vb[4] = { -7.0f, -7.0f, -7.0f, -7.0f };
                va[lane] = a;
                vb[lane] = b;
                const Lanes x = _mm_load_ps (va), y = _mm_load_ps (vb);
                // Argument order matters: std::max returns its first argument on a tie or NaN, so
                // (-0, 0) gives -0 and (1, NaN) gives 1.
                EXPECT_EQ (bitsOf (laneAt (maxOf (x, y), lane)), bitsOf (std::max (a, b)));
                EXPECT_EQ (bitsOf (laneAt (minOf (x, y), lane)), bitsOf (std::min (a, b)));
                // A NaN bound compares false and is skipped along with 3 and infinity.
                if (b <= 1.0f) // std::clamp needs lo <= hi
                    EXPECT_EQ (bitsOf (laneAt (clampOf (x, y, splat (1.0f)), lane)), bitsOf (std::clamp (a, b, 1.0f)));
                EXPECT_EQ (bitsOf (laneAt (absOf (x), lane)), bitsOf (std::abs (a)));
            }
}
