// The four-times FIR on linear histories against the ring-buffer oversampler it stands in for:
// same samples to float rounding, on both kernel paths, over many wraps of every ring.
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/Fir4xLinearHistory.h"
#include "core/dsp/Fir4xOversampler.h"
#include "core/dsp/VectorKernels.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <random>

using namespace zt;

TEST (DspFir4xLinearHistory, InterpolationAndDecimationMatchTheRingOversamplerOnBothPaths)
{
    for (const bool baseline : { false, true })
    {
        SCOPED_TRACE (baseline ? "baseline path" : "path chosen at load");
        forceBaselineKernels (baseline);
        std::mt19937 engine (7);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);

        Fir4xOversampler ring;
        Fir4xLinearHistory up;
        Fir4xLinearDecimator down;
        const float* upKernel = fir4xUpKernel();
        const float* downKernel = fir4xDownKernel();
        const auto& phases = fir4xUpPhases();
        float worstUp = 0.0f, worstDown = 0.0f, largest = 0.0f;

        // 1000 samples: the 64-sample rings wrap 15 times, the 256-sample ones 15 times too. The
        // second channel runs a different signal, and skips its sum now and then (store only), so
        // a mix-up of channels or positions shows.
        for (int i = 0; i < 1000; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = ch == 0 ? u (engine) : 0.5f * std::sin (0.05f * (float) i);
                if (ch == 1 && i % 97 < 3)
                {
                    ring.store (ch, x);
                    up.store (ch, x);
                    ring.storeSilence (ch);
                    down.storeSilence (ch);
                    continue;
                }
                float a[4], b[4];
                ring.upsample (ch, x, upKernel, a);
                up.interpolate (ch, x, phases, b);
                for (int p = 0; p < 4; ++p)
                {
                    worstUp = std::max (worstUp, std::abs (a[p] - b[p]));
                    largest = std::max (largest, std::abs (a[p]));
                }
                // Decimate the ring's own interpolation through both, with a step of it squared
                // (a non-linear stage's output).
                float v[4];
                for (int p = 0; p < 4; ++p)
                    v[p] = a[p] + 0.3f * a[p] * a[p];
                worstDown = std::max (worstDown, std::abs (ring.downsample (ch, v, downKernel) - down.decimate (ch, v, downKernel)));
            }
        EXPECT_GT (largest, 0.9f);
        EXPECT_LT (worstUp, 1.0e-5f);
        EXPECT_LT (worstDown, 1.0e-5f);
    }
    forceBaselineKernels (false);
}
