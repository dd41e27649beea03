// The tiled four-times runs against the run kernels they stand in for: equal to float rounding on
// both kernel paths, over run lengths around the tile sizes (whole tiles, tiles and a rest, less
// than a tile), so that a wrong tap, a wrong phase order in the store or a wrong hand-over to
// the rest shows; the histories carry across runs through the interpolator and decimator.
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/Fir4xTiledRunKernels.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

using namespace zt;
using zt::test::onBothPaths;

TEST (DspFir4xTiledRunKernels, RunsMatchTheRunKernelsToRoundingOnBothPaths)
{
    onBothPaths ([] {
        constexpr int maxRun = 100;
        const int lengths[] { 1, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 100, 7, 96 };
        Fir4xRunInterpolator exactUp, tiledUp;
        Fir4xRunDecimator exactDown, tiledDown;
        for (auto* up : { &exactUp, &tiledUp })
            up->prepare (maxRun);
        for (auto* down : { &exactDown, &tiledDown })
            down->prepare (maxRun);
        const auto& phases = fir4xUpPhases();
        const float* kernel = fir4xDownKernel();

        const auto signal = test::noise (6000, 5);
        std::vector<float> a (4 * maxRun), b (4 * maxRun), ya (maxRun), yb (maxRun);
        float worstUp = 0.0f, worstDown = 0.0f, largestUp = 0.0f, largestDown = 0.0f;
        int start = 0;
        for (int r = 0; start + maxRun <= (int) signal.size(); ++r)
        {
            const int count = lengths[r % std::size (lengths)];
            for (int ch = 0; ch < 2; ++ch)
            {
                const float gain = ch == 0 ? 1.0f : -0.7f;
                for (int j = 0; j < count; ++j)
                    exactUp.input (ch)[j] = tiledUp.input (ch)[j] = gain * signal[(size_t) (start + j)];
                exactUp.interpolate (ch, count, phases, a.data());
                tiledUp.interpolate (ch, count, phases, b.data(), fir4xInterpolateRunTiled);
                for (int k = 0; k < 4 * count; ++k)
                {
                    worstUp = std::max (worstUp, std::abs (a[(size_t) k] - b[(size_t) k]));
                    largestUp = std::max (largestUp, std::abs (a[(size_t) k]));
                }

                // A non-linear stage's output (the same values into both) through both decimators.
                for (int k = 0; k < 4 * count; ++k)
                    a[(size_t) k] += 0.3f * a[(size_t) k] * a[(size_t) k];
                exactDown.decimate (ch, a.data(), count, kernel, ya.data());
                tiledDown.decimate (ch, a.data(), count, kernel, yb.data(), fir4xDecimateRunTiled);
                for (int j = 0; j < count; ++j)
                {
                    worstDown = std::max (worstDown, std::abs (ya[(size_t) j] - yb[(size_t) j]));
                    largestDown = std::max (largestDown, std::abs (ya[(size_t) j]));
                }
            }
            start += count;
        }
        EXPECT_GT (largestUp, 0.9f);
        EXPECT_GT (largestDown, 0.5f);
        EXPECT_LT (worstUp, 2.0e-6f);
        EXPECT_LT (worstDown, 2.0e-6f);
    });
}
