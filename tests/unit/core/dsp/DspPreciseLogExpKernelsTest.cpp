#include "core/dsp/PreciseLogExpKernels.h"
#include "core/dsp/AdaaKernels.h"
#include "core/dsp/VectorKernels.h"
#include "core/Shapers.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace zt;
using zt::test::noise;
using zt::test::onEveryPath;

namespace
{
// Distance in units of the last place between two values of one type; 0 for two NaNs or equal
// infinities.
template <typename T>
double ulps (T got, T want)
{
    if (std::isnan (got) || std::isnan (want))
        return std::isnan (got) && std::isnan (want) ? 0.0 : 1.0e30;
    if (got == want)
        return 0.0;
    if (std::isinf (got) || std::isinf (want))
        return 1.0e30;
    const T spacing = std::nextafter (std::abs (want), std::numeric_limits<T>::infinity()) - std::abs (want);
    return std::abs ((double) got - (double) want) / (double) spacing;
}

// A spread of magnitudes over many decades, both signs, the ends of each kernel's range and the
// values the kernels leave to the library. Odd count: every path's tail runs too.
std::vector<double> probeValues()
{
    std::vector<double> v { 0.0, -0.0, 1.0e-300, 1.0e-20, 1.0e-8, 0.25, -0.25, -0.2500001, 0.5, 1.0, 1.0 - 1.0e-16,
                            1.0 + 1.0e-15, 2.0, 2.9999999, 3.0, 3.0000001, 1.0e3, 1.0e300, 1.0e301, -0.9, -1.0, -2.0,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN() };
    std::mt19937 engine (7);
    std::uniform_real_distribution<double> exponent (-12.0, 6.0), sign (-1.0, 1.0);
    for (int i = 0; i < 4000; ++i)
        v.push_back (std::copysign (std::pow (10.0, exponent (engine)), sign (engine)));
    if (v.size() % 2 == 0)
        v.push_back (0.7);
    return v;
}
} // namespace

// The double kernels against the library, value by value: within two units in the last place
// (the library's own functions are within one), NaN where it gives NaN.
TEST (DspPreciseLogExpKernels, DoubleBatchesFollowTheLibraryOnBothPaths)
{
    const auto x = probeValues();
    const int n = (int) x.size();
    std::vector<double> y ((size_t) n);
    onEveryPath ([&] {
        log1pBatch (x.data(), y.data(), n);
        double worst = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double u = ulps (y[(size_t) i], std::log1p (x[(size_t) i]));
            EXPECT_LE (u, 2.0) << "log1p (" << x[(size_t) i] << ") = " << y[(size_t) i];
            worst = std::max (worst, u);
        }

        rationalTanhIntegralBatch (x.data(), y.data(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_LE (ulps (y[(size_t) i], rationalTanhIntegral (x[(size_t) i])), 4.0)
                << "rationalTanhIntegral (" << x[(size_t) i] << ") = " << y[(size_t) i];

        // In place gives the same.
        auto z = x;
        rationalTanhIntegralBatch (z.data(), z.data(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE (z[(size_t) i] == y[(size_t) i] || (std::isnan (z[(size_t) i]) && std::isnan (y[(size_t) i])));

        // The one-pass sum with the square-root part gives the bits of the two passes, in place too.
        adaaKernels::addHalfRootRun (x.data(), y.data(), n);
        auto w = x;
        rationalTanhIntegralHalfRootBatch (x.data(), z.data(), n);
        rationalTanhIntegralHalfRootBatch (w.data(), w.data(), n);
        for (int i = 0; i < n; ++i)
            for (double got : { z[(size_t) i], w[(size_t) i] })
                EXPECT_TRUE (got == y[(size_t) i] || (std::isnan (got) && std::isnan (y[(size_t) i])))
                    << "at " << x[(size_t) i] << ": " << got << " against " << y[(size_t) i];
    });
}

// The odd shaper's antiderivative in one logarithm against the scalar form's two: its terms cancel
// for small x, so the bound is absolute there (a few 1e-16, which a difference quotient of two such
// values can carry) and relative to the size of larger results; the scalar form's NaN and
// infinities where it gives them, and the bits of the scalar form on the baseline path.
TEST (DspPreciseLogExpKernels, OddShaperIntegralFollowsTheScalarFormOnBothPaths)
{
    // Around the line's start, the knee and the end of the vector path's range, besides the probes
    // (an odd count again: the scalar tail runs too).
    auto x = probeValues();
    x.insert (x.end(), { 2.99999999, -3.0, 3.00000001, 0.65, -0.7, 0.3, 1.0e-4, 1.0e150, 1.0e155, -1.0e6 });
    std::vector<double> y (x.size());
    onEveryPath ([&] {
        const int n = (int) x.size();
        oddShaperIntegralBatch (x.data(), y.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const double got = y[(size_t) i], want = oddShaperIntegral (x[(size_t) i], 1.0);
            if (std::isnan (want) || std::isinf (want))
                EXPECT_TRUE (got == want || (std::isnan (got) && std::isnan (want))) << x[(size_t) i];
            else if (! vectorKernels::useAvx2())
                EXPECT_EQ (got, want) << x[(size_t) i];
            else
                EXPECT_LE (std::abs (got - want), 1.0e-15 * (1.0 + std::abs (want)))
                    << "oddShaperIntegral (" << x[(size_t) i] << ") = " << got << " against " << want;
        }
    });
}

// The softplus against the library's pair: for x <= 0 (where a curve's antiderivative takes it)
// within 4e-16 absolute, which a difference quotient of two such values can carry; elsewhere
// within a few units in the last place, and the library's own answer outside the kernel's range.
TEST (DspPreciseLogExpKernels, SoftplusFollowsTheLibraryOnBothPaths)
{
    std::vector<double> x { 0.0, -0.0, -1.0e-12, -0.5, -1.0, -20.0, -37.0, -699.0, -700.0, -701.0, -1.0e4, 3.0, 699.0,
                            701.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN() };
    std::mt19937 engine (3);
    std::uniform_real_distribution<double> u (-40.0, 0.0);
    for (int i = 0; i < 4001; ++i)
        x.push_back (u (engine));
    const int n = (int) x.size();
    std::vector<double> y ((size_t) n);
    onEveryPath ([&] {
        log1pExpBatch (x.data(), y.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const double v = x[(size_t) i], want = std::log1p (std::exp (v));
            if (std::isnan (want) || std::isinf (want))
                EXPECT_TRUE (y[(size_t) i] == want || (std::isnan (y[(size_t) i]) && std::isnan (want))) << v;
            else if (v <= 0.0)
                EXPECT_LE (std::abs (y[(size_t) i] - want), 4.0e-16) << "log1p (exp (" << v << ")) = " << y[(size_t) i];
            else
                EXPECT_LE (ulps (y[(size_t) i], want), 4.0) << "log1p (exp (" << v << ")) = " << y[(size_t) i];
        }

        // Square roots are the library's bits (odd count: the tails run too).
        std::vector<double> squares ((size_t) n);
        for (int i = 0; i < n; ++i)
            squares[(size_t) i] = std::abs (x[(size_t) i]) * 3.7;
        sqrtBatch (squares.data(), y.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const double want = std::sqrt (squares[(size_t) i]);
            EXPECT_TRUE (y[(size_t) i] == want || (std::isnan (want) && std::isnan (y[(size_t) i]))) << squares[(size_t) i];
        }
    });
}

TEST (DspPreciseLogExpKernels, FloatBatchesFollowTheLibraryOnBothPaths)
{
    std::vector<float> x;
    for (double v : probeValues())
        x.push_back ((float) v);
    for (float v : { -126.0f, -126.5f, -150.0f, 127.9f, 128.0f, 200.0f, 1.0e-40f, 1.17549435e-38f, 3.4e38f })
        x.push_back (v);
    const int n = (int) x.size();
    std::vector<float> y ((size_t) n);
    onEveryPath ([&] {
        log2Batch (x.data(), y.data(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_LE (ulps (y[(size_t) i], std::log2 (x[(size_t) i])), 1.0) << "log2 (" << x[(size_t) i] << ") = " << y[(size_t) i];

        // exp2 over its useful range: a tenth of the probes.
        std::vector<float> e (x);
        for (auto& v : e)
            v = std::isfinite (v) ? std::fmod (v, 140.0f) : v;
        exp2Batch (e.data(), y.data(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_LE (ulps (y[(size_t) i], std::exp2 (e[(size_t) i])), 1.0) << "exp2 (" << e[(size_t) i] << ") = " << y[(size_t) i];
    });
}
