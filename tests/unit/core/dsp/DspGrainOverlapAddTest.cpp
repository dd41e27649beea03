#include "core/dsp/GrainOverlapAdd.h"
#include "KernelPaths.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace zt;
using zt::test::noise;
using zt::test::onEveryPath;

namespace
{
constexpr int inputSize = 1024, outputSize = 512;

struct Rings
{
    std::vector<float> input[2], output[2], windowSum;

    explicit Rings (unsigned seed)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            input[ch] = noise (inputSize, seed + (unsigned) ch);
            output[ch] = noise (outputSize, seed + 10 + (unsigned) ch, 0.1f);  // the grain adds to what is there
        }
        windowSum = noise (outputSize, seed + 20, 0.1f);
    }

    GrainRings view (int numChannels)
    {
        return { { input[0].data(), input[1].data() }, inputSize - 1, { output[0].data(), output[1].data() },
                 windowSum.data(), outputSize - 1, numChannels };
    }
};

// Catmull-Rom through x[i - 1 .. i + 2] at i + u, in double.
double cubicAt (const std::vector<float>& x, double p)
{
    const double i = std::floor (p), u = p - i;
    const auto at = [&x] (double j) { return (double) x[(size_t) ((long long) j & (inputSize - 1))]; };
    const double xm = at (i - 1), x0 = at (i), x1 = at (i + 1), x2 = at (i + 2);
    return x0 + 0.5 * u * (x1 - xm + u * (2.0 * xm - 5.0 * x0 + 4.0 * x1 - x2 + u * (3.0 * (x0 - x1) + x2 - xm)));
}
} // namespace

// Each grain lands where the window and the interpolated read put it (checked in double against
// the cosine and the cubic written out), and both paths give the same bits: grains read in step
// with the output or stretched (gathered reads), at whole and fractional positions, across the
// ends of both rings, in one and two channels.
TEST (DspGrainOverlapAdd, AddsTheWindowedInterpolatedReadAndBothPathsAgree)
{
    struct Case
    {
        const char* name;
        double centre, halfLength, readStart, stretch;
        float gain;
        int numChannels;
    };
    const Case cases[] {
        { "in step, fractional read", 200.3, 37.6, 640.71, 1.0, 1.0f, 2 },
        { "in step, whole read", 300.0, 20.0, 120.0, 1.0, 1.0f, 2 },
        { "stretched", 150.5, 41.2, 380.25, 1.27, 0.8f, 2 },
        { "across both rings' ends", 1030.4, 29.9, 2040.6, 1.0, 1.0f, 2 },
        { "stretched across the ends", 1535.2, 33.3, 1010.1, 1.5, 1.2f, 2 },
        { "short", 64.7, 1.6, 99.2, 1.0, 1.0f, 2 },
        { "one channel", 200.3, 37.6, 640.71, 1.13, 1.0f, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Rings before (7);
        std::vector<float> firstPath[3];
        onEveryPath ([&] (int path) {
            Rings rings (7);
            overlapAddGrain (rings.view (c.numChannels), c.centre, c.halfLength, c.readStart, c.stretch, c.gain);

            const double step = (double) (3.14159265f / (float) std::max (c.halfLength, 1.0));
            for (long long t = (long long) std::ceil (c.centre - c.halfLength); t <= (long long) std::floor (c.centre + c.halfLength); ++t)
            {
                const int k = (int) (t & (outputSize - 1));
                const double w = 0.5 + 0.5 * std::cos (((double) t - c.centre) * step);
                const double p = ((double) t - c.centre) * c.stretch + c.readStart;
                EXPECT_NEAR (rings.windowSum[(size_t) k], before.windowSum[(size_t) k] + w, 1.0e-6) << "t " << t;
                for (int ch = 0; ch < 2; ++ch)
                {
                    const double added = ch < c.numChannels ? c.gain * w * cubicAt (before.input[ch], p) : 0.0;
                    EXPECT_NEAR (rings.output[ch][(size_t) k], before.output[ch][(size_t) k] + added, 1.0e-5)
                        << "t " << t << ", channel " << ch;
                }
            }

            const std::vector<float>* results[3] { &rings.output[0], &rings.output[1], &rings.windowSum };
            for (int r = 0; r < 3; ++r)
            {
                if (path == 0)
                    firstPath[r] = *results[r];
                else
                    EXPECT_EQ (*results[r], firstPath[r]) << "ring " << r << " differs between the paths";
            }
        });
    }
}
