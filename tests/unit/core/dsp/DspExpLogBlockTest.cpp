// exp and log2 over blocks against double precision, on both kernel paths: a few parts in 1e7
// over the ranges the gain computers use, every block length (the AVX2 path's tail included).
#include "core/dsp/ExpLogBlock.h"
#include "core/dsp/VectorKernels.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

using namespace zt;

TEST (DspExpLogBlock, MatchDoublePrecisionOnBothPaths)
{
    for (const bool baseline : { false, true })
    {
        SCOPED_TRACE (baseline ? "baseline path" : "path chosen at load");
        forceBaselineKernels (baseline);
        for (int n : { 0, 1, 7, 8, 9, 300, 1031 })
        {
            std::vector<float> x ((size_t) n), y ((size_t) n), levels ((size_t) n), logs ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                x[(size_t) i] = -80.0f + 160.0f * (float) i / (float) std::max (1, n - 1); // exponents in -80..80
                levels[(size_t) i] = std::pow (10.0f, -10.0f + 14.0f * (float) i / (float) std::max (1, n - 1)); // 1e-10..1e4
            }
            expBlock (x.data(), y.data(), n);
            log2Block (levels.data(), logs.data(), n);
            for (int i = 0; i < n; ++i)
            {
                const double e = std::exp ((double) x[(size_t) i]);
                ASSERT_NEAR (y[(size_t) i] / e, 1.0, 3.0e-7) << "exp " << x[(size_t) i] << ", n " << n;
                const double l = std::log2 ((double) levels[(size_t) i]);
                ASSERT_NEAR (logs[(size_t) i], l, 3.0e-7 * std::max (1.0, std::abs (l))) << "log2 " << levels[(size_t) i] << ", n " << n;
            }
        }
        // In place, as the gain computers call them.
        std::vector<float> v { 1.0f, 2.0f, 0.5f, 1024.0f, 3.0f, 1.0e-10f, 7.0f, 9.0f, 0.1f };
        log2Block (v.data(), v.data(), (int) v.size());
        EXPECT_NEAR (v[3], 10.0f, 1.0e-6f);
        expBlock (v.data(), v.data(), (int) v.size());
        EXPECT_NEAR (v[1], std::exp (1.0f), 1.0e-6f);
    }
    forceBaselineKernels (false);
}
