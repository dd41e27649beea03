// The antiderivative shaper's run kernels against their scalar forms: the same bits on both kernel
// paths, over runs of every length the vector loops split differently, with steps too small to
// divide by placed at and between group boundaries.
#include "core/dsp/AdaaKernels.h"
#include "core/dsp/VectorKernels.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>

using namespace zt;
using zt::test::onEveryPath;

TEST (DspAdaaKernels, RunsGiveTheScalarBitsOnBothPaths)
{
    const auto noise = test::noise (64, 5, 3.0f);
    std::vector<double> p (noise.begin(), noise.end());
    for (const int flat : { 3, 9, 10, 30 }) // steps of zero and of 1e-9
        p[(size_t) flat] = p[(size_t) flat - 1] + (flat == 10 ? 1.0e-9 : 0.0);

    onEveryPath ([&] {
        for (int n = 0; n <= (int) p.size(); ++n)
        {
            SCOPED_TRACE (n);
            std::vector<double> F (p.size(), 0.25), expectF = F;
            for (int i = 0; i < n; ++i)
                expectF[(size_t) i] = 0.5 * (expectF[(size_t) i] + std::sqrt (1.0 + p[(size_t) i] * p[(size_t) i]) - 1.0);
            adaaKernels::addHalfRootRun (p.data(), F.data(), n);
            EXPECT_EQ (0, std::memcmp (F.data(), expectF.data(), F.size() * sizeof (double)));

            // What the kernel leaves (a small step's group, the tail) the caller fills with -1.
            std::vector<float> y ((size_t) n + 1, -1.0f), expectY = y;
            for (int i = 1; i < n; ++i)
            {
                const double d = p[(size_t) i] - p[(size_t) i - 1];
                if (std::abs (d) > 1.0e-7)
                    expectY[(size_t) i] = (float) ((F[(size_t) i] - F[(size_t) i - 1]) / d);
            }
            int i = adaaKernels::quotientGroups (p.data(), F.data(), y.data(), 1, n, 1.0e-7);
            while (vectorKernels::useAvx2() && i + 4 <= n)
            {
                for (int j = i; j < i + 4; ++j)
                    if (const double d = p[(size_t) j] - p[(size_t) j - 1]; std::abs (d) > 1.0e-7)
                        y[(size_t) j] = (float) ((F[(size_t) j] - F[(size_t) j - 1]) / d);
                i = adaaKernels::quotientGroups (p.data(), F.data(), y.data(), i + 4, n, 1.0e-7);
            }
            for (; i < n; ++i)
                if (const double d = p[(size_t) i] - p[(size_t) i - 1]; std::abs (d) > 1.0e-7)
                    y[(size_t) i] = (float) ((F[(size_t) i] - F[(size_t) i - 1]) / d);
            EXPECT_EQ (0, std::memcmp (y.data(), expectY.data(), y.size() * sizeof (float)));
        }
    });
}
