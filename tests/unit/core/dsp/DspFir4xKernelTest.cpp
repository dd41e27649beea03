#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/Fir4xOversampler.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <thread>
#include <vector>

using namespace zt;

namespace
{
// Magnitude in dB of the kernel at a frequency given as a fraction of the four-times rate.
double magnitudeDb (const float* h, double fraction)
{
    std::complex<double> sum;
    for (int i = 0; i < fir4xKernelTaps; ++i)
        sum += (double) h[i] * std::polar (1.0, -2.0 * 3.14159265358979323846 * fraction * i);
    return 20.0 * std::log10 (std::abs (sum));
}
} // namespace

TEST (Fir4xKernel, TapsHaveTheWindowedSincShape)
{
    const float* h = fir4xUpKernel();

    for (int n = 1; n <= fir4xKernelCentre; ++n)
        EXPECT_EQ (h[fir4xKernelCentre - n], h[fir4xKernelCentre + n]) << "tap offset " << n;

    EXPECT_EQ (std::max_element (h, h + fir4xKernelTaps) - h, fir4xKernelCentre);
    EXPECT_NEAR (h[64], 0.24625, 1e-5);
    EXPECT_NEAR (h[0], -4.5e-6, 0.5e-6);
    EXPECT_NEAR (h[128], -4.5e-6, 0.5e-6);
    EXPECT_NEAR (h[60], 0.0037, 1e-4);
    EXPECT_NEAR (h[68], 0.0037, 1e-4);

    double sum = 0.0;
    for (int i = 0; i < fir4xKernelTaps; ++i)
        sum += h[i];
    EXPECT_NEAR (sum, 1.0, 129 * 0.5 * std::numeric_limits<float>::epsilon() * 0.25);
}

TEST (Fir4xKernel, PassesTheBaseBandAndStopsItsImages)
{
    // Measured on the four-times rate: flat up to 0.4 of the base rate, at least 80 dB down from
    // 0.6 of the base rate (where the first image of a base-rate signal starts) on.
    const float* h = fir4xUpKernel();
    for (double f = 0.0; f <= 0.1; f += 0.0025)
        EXPECT_NEAR (magnitudeDb (h, f), 0.0, 0.002) << "at " << f << " of the four-times rate";
    for (double f = 0.15; f <= 0.5; f += 0.0025)
        EXPECT_LT (magnitudeDb (h, f), -80.0) << "at " << f << " of the four-times rate";
    // The cut-off sits just below the base Nyquist frequency: half the amplitude there.
    EXPECT_NEAR (magnitudeDb (h, 0.123125), -6.02, 0.1);
}

TEST (Fir4xKernel, ConcurrentFirstCallsShareOneTable)
{
    // Run in a freshly started process so that these really are the first calls.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    struct Case
    {
        const char* name;
        const float* (*accessor)() noexcept;
        float centre;
    };
    for (const auto& c : { Case { "interpolation", fir4xUpKernel, 0.24625f }, Case { "decimation", fir4xDownKernel, 0.21f } })
        EXPECT_EXIT (
            {
                std::vector<const float*> seen (8, nullptr);
                std::vector<std::thread> threads;
                for (size_t t = 0; t < seen.size(); ++t)
                    threads.emplace_back ([&seen, &c, t] { seen[t] = c.accessor(); });
                for (auto& t : threads)
                    t.join();
                const bool same = std::all_of (seen.begin(), seen.end(), [&] (const float* p) { return p == seen[0]; });
                std::exit (same && seen[0] != nullptr && std::abs (seen[0][64] - c.centre) < 1e-4f ? 0 : 1);
            },
            ::testing::ExitedWithCode (0), "")
            << c.name;
}

//==============================================================================
// The decimation kernel.
TEST (Fir4xDownKernel, MatchesTheDesignedTapsAndIsSymmetric)
{
    const float* h = fir4xDownKernel();
    struct Case
    {
        int n;
        float value;
    };
    const Case cases[] = { { 64, 0.209998176f },   { 63, 0.194890723f },     { 65, 0.194890723f },  { 62, 0.153516039f },
                           { 60, 0.0377058052f },  { 56, -0.0314322226f },   { 48, -0.0137533564f }, { 32, 0.00247243652f },
                           { 0, -4.46736067e-06f }, { 128, -4.46736067e-06f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (h[c.n], c.value) << "tap " << c.n;

    double sum = 0.0;
    for (int n = 0; n < fir4xKernelTaps; ++n)
    {
        EXPECT_EQ (h[n], h[128 - n]) << "tap " << n;
        sum += h[n];
    }
    EXPECT_NEAR (sum, 1.0, 2e-8);
}

TEST (Fir4xDownKernel, ResponseKeepsTheBaseBandAndStopsAboveItsNyquistFrequency)
{
    const float* h = fir4xDownKernel();
    EXPECT_NEAR (magnitudeDb (h, 0.0), 0.0, 1e-6);
    EXPECT_NEAR (magnitudeDb (h, 0.100), -2.5, 0.1);
    EXPECT_NEAR (magnitudeDb (h, 0.105), -6.0, 0.1);
    EXPECT_NEAR (magnitudeDb (h, 0.125), -60.0, 1.0);
    for (double f = 0.15; f <= 0.5; f += 0.001)
        EXPECT_LT (magnitudeDb (h, f), -97.0) << "at " << f << " of the four-times rate";
}

TEST (Fir4xDownKernel, DecimationDelaysByItsCentreAndKeepsConstants)
{
    const float* h = fir4xDownKernel();

    // An impulse as the first of four samples: the output peaks 16 base samples later with the centre tap.
    Fir4xOversampler os;
    std::vector<float> out;
    for (int n = 0; n < 40; ++n)
    {
        const float v[4] = { n == 0 ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f };
        out.push_back (os.downsample (0, v, h));
    }
    const auto peak = std::max_element (out.begin(), out.end()) - out.begin();
    EXPECT_EQ (peak, 16);
    EXPECT_FLOAT_EQ (out[16], h[64]);

    // A constant 1 gives 1 once the ring is full.
    os.reset();
    float y = 0.0f;
    for (int n = 0; n < 64; ++n)
    {
        const float v[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
        y = os.downsample (1, v, h);
    }
    EXPECT_NEAR (y, 1.0f, 1e-6f);
}
