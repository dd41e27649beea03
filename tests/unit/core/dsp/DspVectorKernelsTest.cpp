#include "core/dsp/DotProduct.h"
#include "core/dsp/Fir4xOversampler.h"
#include "core/dsp/TruePeak.h"
#include "core/dsp/VectorKernels.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace zt;
using zt::test::noise;
using zt::test::onEveryPath;

namespace
{
// The fused and the baseline paths round differently: both must lie within 1e-5 of the exact
// sum, relative to the size of its terms (sum of |x k|), which is what float arithmetic can
// promise for a sum that cancels.
constexpr double tolerance = 1.0e-5;

} // namespace

TEST (DspVectorKernels, ChoiceAtLoadFollowsTheCpuAndTheBaselineCanBeForced)
{
    EXPECT_EQ (vectorKernels::useAvx2(), cpuHasAvx2Kernels());
    forceBaselineKernels (true);
    EXPECT_FALSE (vectorKernels::useAvx2());
    forceBaselineKernels (false);
    EXPECT_EQ (vectorKernels::useAvx2(), cpuHasAvx2Kernels());
    if (! cpuHasAvx2Kernels())
        std::printf ("note: this CPU lacks AVX2 or FMA; both runs below take the baseline path\n");
}

// Lengths around every block size of both paths (4, 8, 16, 32 floats and the tails between),
// at every misalignment of the inputs.
TEST (DspVectorKernels, DotProductsMatchAnExactSumOnBothPaths)
{
    const auto x = noise (300, 1), k = noise (300, 2);
    const int lengths[] = { 0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 128, 129, 130, 257 };
    float results[2][std::size (lengths)][4] {};
    onEveryPath ([&] (int path)
    {
        for (size_t l = 0; l < std::size (lengths); ++l)
            for (int offset = 0; offset < 4; ++offset)
            {
                const int n = lengths[l];
                double exact = 0.0, scale = 1.0e-30;
                for (int i = 0; i < n; ++i)
                {
                    exact += (double) x[(size_t) (offset + i)] * k[(size_t) (2 * offset + i)];
                    scale += std::abs ((double) x[(size_t) (offset + i)] * k[(size_t) (2 * offset + i)]);
                }
                const float got = dotProduct (x.data() + offset, k.data() + 2 * offset, n);
                EXPECT_NEAR (got, exact, tolerance * scale) << "n " << n << ", offset " << offset;
                results[path][l][offset] = got;
            }
    });
    for (size_t l = 0; l < std::size (lengths); ++l)
        for (int offset = 0; offset < 4; ++offset)
            EXPECT_NEAR (results[0][l][offset], results[1][l][offset], 2.0e-5 * lengths[l] / 8.0 + 1.0e-7);
}

// Interpolation and decimation of a stereo noise long enough for both rings to wrap several
// times, against the filters summed exactly from the test's own copy of the input: out[p] =
// 4 sum_m x[n - m] up[4m + p] and down = sum_l y[4n - l] down[l].
TEST (DspVectorKernels, Fir4xInterpolatorAndDecimatorMatchExactSumsOnBothPaths)
{
    const float* up = fir4xUpKernel();
    const float* down = fir4xDownKernel();
    const int n = 400;
    const auto input = noise (2 * n, 3), processed = noise (2 * 4 * n, 4);
    std::vector<float> outputs[2];

    onEveryPath ([&] (int path)
    {
        outputs[path].clear();  // the last vector path's
        Fir4xOversampler state;
        double worstUp = 0.0, worstDown = 0.0;
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float* x = input.data() + ch * n;     // this channel's input, x[i] the newest
                const float* y = processed.data() + ch * 4 * n;
                float out[4];
                state.upsample (ch, x[i], up, out);
                for (int p = 0; p < 4; ++p)
                {
                    double exact = 0.0, scale = 1.0e-30;
                    for (int m = 0; 4 * m + p < Fir4xOversampler::numTaps && m <= i; ++m)
                    {
                        exact += 4.0 * x[i - m] * up[4 * m + p];
                        scale += std::abs (4.0 * x[i - m] * up[4 * m + p]);
                    }
                    worstUp = std::max (worstUp, std::abs (out[p] - exact) / scale);
                    outputs[path].push_back (out[p]);
                }

                const float got = state.downsample (ch, y + 4 * i, down);
                double exact = 0.0, scale = 1.0e-30;
                for (int l = 0; l < Fir4xOversampler::numTaps && l <= 4 * i; ++l)
                {
                    exact += (double) y[4 * i - l] * down[l];
                    scale += std::abs ((double) y[4 * i - l] * down[l]);
                }
                worstDown = std::max (worstDown, std::abs (got - exact) / scale);
                outputs[path].push_back (got);
            }
        EXPECT_LT (worstUp, tolerance);
        EXPECT_LT (worstDown, tolerance);
    });

    ASSERT_EQ (outputs[0].size(), outputs[1].size());
    float worstBetween = 0.0f;
    for (size_t i = 0; i < outputs[0].size(); ++i)
        worstBetween = std::max (worstBetween, std::abs (outputs[0][i] - outputs[1][i]));
    EXPECT_LT (worstBetween, 1.0e-5f);
}

// The eight-phase peak detectors over noise and over a full-scale sine near the base rate's
// Nyquist frequency (large inter-sample peaks), against the largest exact phase sum.
TEST (DspVectorKernels, TruePeakDetectorsMatchExactPhaseSumsOnBothPaths)
{
    struct Case
    {
        const char* name;
        const float* table;
        int length;
        float (*detector) (const float*) noexcept;
    };
    const Case cases[] = {
        { "1025 taps", sinc8xPhases1025(), sinc8xPhaseLength1025, sinc8xPeak1025 },
        { "257 taps", sinc8xPhases257(), sinc8xPhaseLength257, sinc8xPeak257 },
    };
    std::vector<std::vector<float>> signals { noise (129, 5), std::vector<float> (129) };
    for (int i = 0; i < 129; ++i)
        signals[1][(size_t) i] = (float) std::sin (0.93 * 3.14159265358979 * i + 0.4);

    float peaks[2][2][2] {};
    onEveryPath ([&] (int path)
    {
        for (size_t c = 0; c < std::size (cases); ++c)
            for (size_t s = 0; s < signals.size(); ++s)
            {
                SCOPED_TRACE (cases[c].name);
                const float* last = signals[s].data() + 129 - cases[c].length;
                double exact = 0.0, scale = 1.0e-30;
                for (int p = 0; p < 8; ++p)
                {
                    double sum = 0.0, size = 0.0;
                    for (int i = 0; i < cases[c].length; ++i)
                    {
                        sum += (double) last[i] * cases[c].table[p * cases[c].length + i];
                        size += std::abs ((double) last[i] * cases[c].table[p * cases[c].length + i]);
                    }
                    exact = std::max (exact, std::abs (sum));
                    scale = std::max (scale, size);
                }
                peaks[path][c][s] = cases[c].detector (last);
                EXPECT_NEAR (peaks[path][c][s], exact, tolerance * scale) << "signal " << s;
            }
        // A sum that is not a number counts as no peak on both paths (the baseline's running
        // maximum passes over it).
        auto broken = signals[0];
        broken[120] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ (sinc8xPeak1025 (broken.data()), 0.0f);
        EXPECT_EQ (sinc8xPeak257 (broken.data() + 129 - 33), 0.0f);

        // The limiter's detector takes the larger of the BS.1770 phases and the 1025-tap ones.
        EXPECT_EQ (limiterTruePeak (signals[1].data()), std::max (bs1770Peak (signals[1].data() + 59), sinc8xPeak1025 (signals[1].data())));
    });
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s)
            EXPECT_NEAR (peaks[0][c][s], peaks[1][c][s], 1.0e-5f * std::max (1.0f, peaks[1][c][s]));
}
