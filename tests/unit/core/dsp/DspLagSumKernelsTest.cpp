/*
 * Checks the lag-sum kernels against plain scalar loops written out in the tests. The kernels run
 * inside onEveryPath and their floats are compared with exact equality, so the loops must add
 * their terms in the same order as the kernels. Noise from fixed seeds keeps the runs repeatable
 * and lets a changed order of additions show in the low bits.
 */
#include "core/dsp/LagSumKernels.h"
#include "core/dsp/VectorKernels.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace zt;
using zt::test::noise;
using zt::test::onEveryPath;

// Both paths give the bits of the documented loops, for lag runs that fill passes of sixteen and of
// eight lanes, leave a tail, or are shorter than eight, over lengths with every remainder of four.
TEST (DspLagSumKernels, DifferenceFunctionGivesTheBitsOfTheFourSumLoop)
{
    const auto signal = noise (1200, 3);
    for (int n : { 1, 3, 4, 7, 61, 150 })
        for (int firstLag : { 1, 2, 9 })
            for (int numLags : { 1, 7, 8, 13, 16, 24, 150 })
            {
                // The offset leaves room for the longest look back: lag 9 + 149 = 158 samples
                // before x.
                const float* x = signal.data() + 400;
                std::vector<float> want ((size_t) numLags);
                for (int j = 0; j < numLags; ++j)
                {
                    const float* y = x - (firstLag + j);
                    // Four partial sums stand for four lanes. Float addition is not associative,
                    // so one running sum would round differently.
                    float s[4] {};
                    int i = 0;
                    for (; i + 4 <= n; i += 4)
                        for (int m = 0; m < 4; ++m)
                            s[m] += (x[i + m] - y[i + m]) * (x[i + m] - y[i + m]);
                    // Leftover terms go to the first sum: with n = 7, terms 4, 5 and 6 join term
                    // 0.
                    for (; i < n; ++i)
                        s[0] += (x[i] - y[i]) * (x[i] - y[i]);
                    want[(size_t) j] = (s[0] + s[1]) + (s[2] + s[3]);
                }
                onEveryPath ([&] {
                    // No sum of squares is -1, so a lag left unwritten fails.
                    std::vector<float> got ((size_t) numLags, -1.0f);
                    squaredDifferences (x, n, firstLag, numLags, got.data());
                    for (int j = 0; j < numLags; ++j)
                        ASSERT_EQ (got[(size_t) j], want[(size_t) j])
                            << "n " << n << ", lag " << firstLag + j << " of a run from " << firstLag;
                    EXPECT_EQ (squaredDifference (x, firstLag, n), want[0]);
                });
            }
}

TEST (DspLagSumKernels, SlidingDotAndEnergyGiveTheBitsOfTheInOrderLoop)
{
    const auto signal = noise (400, 5);
    const auto reference = noise (200, 6);
    for (int width : { 1, 5, 33, 181 })
        for (int count : { 1, 7, 8, 9, 16, 24, 63 })
        {
            std::vector<float> dot ((size_t) count), energy ((size_t) count);
            onEveryPath ([&] {
                slidingDotAndEnergy (signal.data(), reference.data(), width, count, dot.data(), energy.data());
                for (int j = 0; j < count; ++j)
                {
                    // One running sum per offset, added in order of k; splitting it into partial
                    // sums would change the bits.
                    float d = 0.0f, e = 0.0f;
                    for (int k = 0; k < width; ++k)
                    {
                        d += signal[(size_t) (j + k)] * reference[(size_t) k];
                        e += signal[(size_t) (j + k)] * signal[(size_t) (j + k)];
                    }
                    ASSERT_EQ (dot[(size_t) j], d) << "width " << width << ", offset " << j;
                    ASSERT_EQ (energy[(size_t) j], e) << "width " << width << ", offset " << j;
                }
            });
        }
}
