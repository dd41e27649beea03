// The lane shapers give the scalar shaper's bits in every lane: four lanes, eight lanes as two SSE
// halves, and eight lanes in one AVX register where the CPU has it.
#include "core/Shapers.h"
#include "core/dsp/Float4Shapers.h"
#include "core/dsp/VectorKernels.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#pragma GCC diagnostic ignored "-Wpsabi"

using namespace zt;

namespace
{
unsigned bitsOf (float v)
{
    unsigned u;
    std::memcpy (&u, &v, sizeof (u));
    return u;
}

void tanhOfEights (const float* x, float* y, int n) noexcept
{
    for (int i = 0; i + 8 <= n; i += 8)
        storeFloat8 (y + i, fastTanhLanes (loadFloat8 (x + i)));
}

__attribute__ ((target ("avx2"))) void tanhOfEightsAvx2 (const float* x, float* y, int n) noexcept
{
    for (int i = 0; i + 8 <= n; i += 8)
        storeFloat8 (y + i, fastTanhLanes (loadFloat8 (x + i)));
}
} // namespace

TEST (Float4Shapers, FastTanhLanesGiveTheScalarBitsInEveryLane)
{
    // Both sides of the clip points, zeros, tiny and huge values, infinities; then a sweep.
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> x { 0.0f, -0.0f, 1.0e-40f, -1.0e-30f, 0.3f, -1.7f, 4.0f, 4.97f, -4.97f,
                           std::nextafter (4.97f, 10.0f), std::nextafter (4.97f, 0.0f), std::nextafter (-4.97f, -10.0f),
                           std::nextafter (-4.97f, 0.0f), 5.0f, -5.0f, 1.0e30f, -1.0e30f, inf, -inf };
    for (int i = 0; i <= 2000; ++i)
        x.push_back (-6.0f + 0.006f * (float) i);
    while (x.size() % 8 != 0)
        x.push_back (0.25f);
    const int n = (int) x.size();

    std::vector<float> four ((size_t) n), eight ((size_t) n), eightAvx ((size_t) n);
    for (int i = 0; i < n; i += 4)
        storeFloat4 (four.data() + i, fastTanh4 (loadFloat4 (x.data() + i)));
    tanhOfEights (x.data(), eight.data(), n);
    const bool avx = cpuHasAvx2Kernels();
    if (avx)
        tanhOfEightsAvx2 (x.data(), eightAvx.data(), n);

    for (int i = 0; i < n; ++i)
    {
        SCOPED_TRACE ("x = " + std::to_string (x[(size_t) i]) + ", lane " + std::to_string (i % 8));
        const unsigned expected = bitsOf (fastTanh (x[(size_t) i]));
        EXPECT_EQ (bitsOf (four[(size_t) i]), expected);
        EXPECT_EQ (bitsOf (eight[(size_t) i]), expected);
        if (avx)
            EXPECT_EQ (bitsOf (eightAvx[(size_t) i]), expected);
    }
}
