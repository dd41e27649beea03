#include "core/dsp/SineBatch.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace zt;
using zt::test::onEveryPath;

namespace
{
float fromBits (std::uint32_t u)
{
    float x;
    std::memcpy (&x, &u, sizeof x);
    return x;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0 || (std::isnan (a) && std::isnan (b));
}

// The batch against the library, value by value, in place too; an odd length leaves a tail.
void expectLibraryBits (const std::vector<float>& x)
{
    std::vector<float> y (x.size()), z = x;
    const int n = (int) x.size();
    sinBatch (x.data(), y.data(), n);
    sinBatch (z.data(), z.data(), n);
    int wrong = 0;
    for (size_t i = 0; i < x.size() && wrong < 10; ++i)
    {
        const float want = std::sin (x[i]);
        if (! sameBits (y[i], want) || ! sameBits (z[i], want))
        {
            ADD_FAILURE() << "sin (" << x[i] << ") = " << y[i] << " (in place " << z[i] << ") against " << want;
            ++wrong;
        }
    }
}
} // namespace

// Every path gives the library's float for every argument: a sweep through every 997th float below
// 120 of either sign (the vector path's range, subnormals and the tiny arguments the library
// returns unchanged among them), the floats around each multiple of pi/4 there (where the quadrant
// turns), and a batch with arguments the vector path leaves to the library (120 and beyond,
// infinities, NaN) among ordinary ones.
TEST (DspSineBatch, GivesTheLibrarysBitsOnEveryPath)
{
    std::vector<float> sweep;
    const std::uint32_t limit = 0x42f00000;  // 120
    for (std::uint32_t u = 0; u + 498 < limit; u += 997)
    {
        sweep.push_back (fromBits (u));
        sweep.push_back (-fromBits (u + 498));
    }
    for (int k = 1; k <= 152; ++k)
    {
        const float q = (float) (k * 0.78539816339744831);
        for (float x : { std::nextafter (q, 0.0f), q, std::nextafter (q, 1000.0f) })
        {
            sweep.push_back (x);
            sweep.push_back (-x);
        }
    }
    sweep.push_back (0.7f);
    if (sweep.size() % 2 == 0)
        sweep.push_back (0x1p-12f);

    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> wild { 0.5f, -0.0f, 119.99999f, 120.0f, -120.0f, 3.0f, 1.0e6f, 2.5f, inf, 1.0f, -inf, -2.0f,
                                    std::numeric_limits<float>::quiet_NaN(), 0.25f, 0x1p-12f, std::nextafter (0x1p-12f, 0.0f) };

    onEveryPath ([&] {
        expectLibraryBits (sweep);
        expectLibraryBits (wild);
    });
}
