#include "core/dsp/PartitionedConvolution.h"
#include "core/dsp/VectorKernels.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace zt;
using zt::test::noise;

// Every bin of the result against the products summed in double from the test's own indexing of
// the ring, on both kernel paths; then the two paths against each other. The rows cover an odd
// bin count (the vector path's tail), an odd number of partitions (its single-partition pass),
// none at all, and a ring read from its middle so that it wraps.
TEST (DspPartitionedConvolution, SumsOfProductsMatchAnExactSumOnBothPaths)
{
    struct Case
    {
        int bins, lineLength, first, partitions;
    };
    const Case cases[] = { { 257, 6, 4, 5 }, { 257, 6, 0, 6 }, { 8, 3, 2, 2 }, { 9, 4, 3, 3 }, { 1, 2, 1, 2 }, { 33, 5, 1, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bins " + std::to_string (c.bins) + ", ring " + std::to_string (c.lineLength) + " from "
                      + std::to_string (c.first) + ", partitions " + std::to_string (c.partitions));
        const size_t floats = (size_t) (2 * c.bins);
        const auto line = noise ((int) (floats * (size_t) c.lineLength), 11);
        const auto kernel = noise ((int) (floats * (size_t) std::max (1, c.partitions)), 12);

        std::vector<float> results[2];
        for (const bool baseline : { false, true })
        {
            forceBaselineKernels (baseline);
            std::vector<float> acc (floats, 99.0f); // overwritten, not added to
            partitionedMultiplyAccumulate (acc.data(), line.data(), c.first, c.lineLength, kernel.data(), c.partitions, c.bins);
            for (int b = 0; b < c.bins; ++b)
            {
                std::complex<double> exact;
                double scale = 1.0e-30;
                for (int j = 0; j < c.partitions; ++j)
                {
                    const size_t at = floats * (size_t) ((c.first + j) % c.lineLength) + (size_t) (2 * b);
                    const std::complex<double> x (line[at], line[at + 1]);
                    const std::complex<double> k (kernel[floats * (size_t) j + (size_t) (2 * b)],
                                                  kernel[floats * (size_t) j + (size_t) (2 * b + 1)]);
                    exact += x * k;
                    scale += std::abs (x) * std::abs (k);
                }
                EXPECT_NEAR (acc[(size_t) (2 * b)], exact.real(), 1.0e-6 * scale) << "bin " << b << (baseline ? " baseline" : "");
                EXPECT_NEAR (acc[(size_t) (2 * b + 1)], exact.imag(), 1.0e-6 * scale) << "bin " << b << (baseline ? " baseline" : "");
            }
            results[baseline ? 1 : 0] = acc;
        }
        forceBaselineKernels (false);
        for (size_t i = 0; i < floats; ++i)
            EXPECT_NEAR (results[0][i], results[1][i], 1.0e-5f) << "float " << i;
    }
}
