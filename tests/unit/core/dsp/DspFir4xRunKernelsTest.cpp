// The run-at-once four-times FIR against the per-sample linear histories it stands in for: the
// same bits on both kernel paths, over runs of many lengths (the vector loops'
// leftovers included), skipped runs and silence, so that a wrong history hand-over shows.
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/Fir4xLinearHistory.h"
#include "core/dsp/Fir4xRunKernels.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

using namespace zt;
using zt::test::onEveryPath;

TEST (DspFir4xRunKernels, RunsMatchThePerSampleHistoriesOnBothPaths)
{
    onEveryPath ([] {
        constexpr int maxRun = 37;
        Fir4xLinearHistory up;
        Fir4xLinearDecimator down;
        Fir4xRunInterpolator runUp;
        Fir4xRunDecimator runDown;
        runUp.prepare (maxRun);
        runDown.prepare (maxRun);
        const auto& phases = fir4xUpPhases();
        const float* kernel = fir4xDownKernel();

        const auto signal = test::noise (4000, 11);
        std::vector<float> a (4 * maxRun), b (4 * maxRun), y (maxRun);
        float worstUp = 0.0f, worstDown = 0.0f, largest = 0.0f;
        int start = 0;
        // Run lengths 1 .. 37 in turn; channel 1 takes another signal and, every seventh run, only
        // keeps its histories.
        for (int r = 0; start + maxRun <= (int) signal.size(); ++r)
        {
            const int count = 1 + r % maxRun;
            for (int ch = 0; ch < 2; ++ch)
            {
                const float gain = ch == 0 ? 1.0f : -0.5f;
                for (int j = 0; j < count; ++j)
                    runUp.input (ch)[j] = gain * signal[(size_t) (start + j)];
                if (ch == 1 && r % 7 == 3)
                {
                    runUp.skip (ch, count);
                    runDown.storeSilence (ch, count);
                    for (int j = 0; j < count; ++j)
                    {
                        up.store (ch, gain * signal[(size_t) (start + j)]);
                        down.storeSilence (ch);
                    }
                    continue;
                }
                runUp.interpolate (ch, count, phases, b.data());
                for (int j = 0; j < count; ++j)
                {
                    up.interpolate (ch, gain * signal[(size_t) (start + j)], phases, a.data() + 4 * j);
                    for (int p = 0; p < 4; ++p)
                    {
                        worstUp = std::max (worstUp, std::abs (a[(size_t) (4 * j + p)] - b[(size_t) (4 * j + p)]));
                        largest = std::max (largest, std::abs (a[(size_t) (4 * j + p)]));
                    }
                }
                // A non-linear stage's output through both decimators.
                for (auto& v : a)
                    v += 0.3f * v * v;
                runDown.decimate (ch, a.data(), count, kernel, y.data());
                for (int j = 0; j < count; ++j)
                    worstDown = std::max (worstDown, std::abs (down.decimate (ch, a.data() + 4 * j, kernel) - y[(size_t) j]));
            }
            start += count;
        }
        EXPECT_GT (largest, 0.9f);
        EXPECT_EQ (worstUp, 0.0f);
        EXPECT_EQ (worstDown, 0.0f);

        // After reset both start from silence again.
        runUp.reset();
        runDown.reset();
        up.reset();
        down.reset();
        runUp.input (0)[0] = 1.0f;
        runUp.interpolate (0, 1, phases, b.data());
        up.interpolate (0, 1.0f, phases, a.data());
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ (a[(size_t) p], b[(size_t) p]);
    });
}
