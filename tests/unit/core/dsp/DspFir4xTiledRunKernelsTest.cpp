// The tiled four-times runs against the run kernels they stand in for: equal to float rounding on
// both kernel paths, over run lengths around the tile sizes (whole tiles, tiles and a rest, less
// than a tile), so that a wrong tap, a wrong phase order in the store or a wrong hand-over to
// the rest shows; the histories carry across runs through the interpolator and decimator. The
// same signal cut into other runs gives the same bits.
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/Fir4xTiledRunKernels.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

using namespace zt;
using zt::test::onEveryPath;

TEST (DspFir4xTiledRunKernels, RunsMatchTheRunKernelsToRoundingOnBothPaths)
{
    onEveryPath ([] {
        constexpr int maxRun = 100;
        const int lengths[] { 1, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 100, 7, 96 };
        Fir4xRunInterpolator exactUp, tiledUp, splitUp;
        Fir4xRunDecimator exactDown, tiledDown, splitDown;
        for (auto* up : { &exactUp, &tiledUp, &splitUp })
            up->prepare (maxRun);
        for (auto* down : { &exactDown, &tiledDown, &splitDown })
            down->prepare (maxRun);
        const auto& phases = fir4xUpPhases();
        const float* kernel = fir4xDownKernel();

        const auto signal = test::noise (6000, 5);
        std::vector<float> a (4 * maxRun), b (4 * maxRun), c (4 * maxRun), ya (maxRun), yb (maxRun), yc (maxRun);
        float worstUp = 0.0f, worstDown = 0.0f, largestUp = 0.0f, largestDown = 0.0f;
        int splitDiffers = 0;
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
                // The same inputs in two runs: the first third, then the rest.
                const int first = count / 3;
                for (int j = 0; j < first; ++j)
                    splitUp.input (ch)[j] = gain * signal[(size_t) (start + j)];
                splitUp.interpolate (ch, first, phases, c.data(), fir4xInterpolateRunTiled);
                for (int j = first; j < count; ++j)
                    splitUp.input (ch)[j - first] = gain * signal[(size_t) (start + j)];
                splitUp.interpolate (ch, count - first, phases, c.data() + 4 * first, fir4xInterpolateRunTiled);
                for (int k = 0; k < 4 * count; ++k)
                    splitDiffers += b[(size_t) k] != c[(size_t) k] ? 1 : 0;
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
                splitDown.decimate (ch, a.data(), first, kernel, yc.data(), fir4xDecimateRunTiled);
                splitDown.decimate (ch, a.data() + 4 * first, count - first, kernel, yc.data() + first, fir4xDecimateRunTiled);
                for (int j = 0; j < count; ++j)
                    splitDiffers += yb[(size_t) j] != yc[(size_t) j] ? 1 : 0;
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
        EXPECT_EQ (splitDiffers, 0);
    });
}
