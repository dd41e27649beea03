// The folded eight-phase detectors and the four-phase BS.1770 detector on both kernel paths,
// against sums taken phase by phase in double precision; the paired level conversions against
// the standard library.
#include "core/dsp/GainPairMath.h"
#include "core/dsp/TruePeak.h"
#include "core/dsp/TruePeakKernels.h"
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
// max over the rows of |sum_i row[i] x[i]|, and the largest sum of |row[i] x[i]| (the scale of
// the rounding a float sum may show).
struct Exact
{
    double peak = 0.0, scale = 1.0e-30;
};

Exact exactPeak (const float* table, int rows, int length, const float* x)
{
    Exact e;
    for (int p = 0; p < rows; ++p)
    {
        double sum = 0.0, size = 0.0;
        for (int i = 0; i < length; ++i)
        {
            sum += (double) table[p * length + i] * x[i];
            size += std::abs ((double) table[p * length + i] * x[i]);
        }
        e.peak = std::max (e.peak, std::abs (sum));
        e.scale = std::max (e.scale, size);
    }
    return e;
}

} // namespace

// The kernels are symmetric, which the folded path relies on: phase 8 - p is phase p reversed.
TEST (DspTruePeakKernels, EightTimesKernelsAreSymmetric)
{
    for (auto [kernel, taps] : { std::pair { sinc8xKernel1025(), sinc8xTaps1025 }, std::pair { sinc8xKernel257(), sinc8xTaps257 } })
        for (int i = 0; i < taps; ++i)
            ASSERT_EQ (kernel[i], kernel[taps - 1 - i]) << taps << " taps, tap " << i;
}

// An impulse at every position of the window reads the largest tap any phase puts there (a wrong
// index of the fold shows here), and noise, a sine near Nyquist and a single tone of every
// amplitude read the exact peak of the phases (a wrong sign of the difference shows there).
TEST (DspTruePeakKernels, EightPhaseDetectorsReadTheExactPeakOnBothPaths)
{
    struct Case
    {
        const char* name;
        const float* table;
        int length;
        float (*detector) (const float*) noexcept;
    };
    const Case cases[] = { { "1025 taps", sinc8xPhases1025(), sinc8xPhaseLength1025, sinc8xPeak1025 },
                           { "257 taps", sinc8xPhases257(), sinc8xPhaseLength257, sinc8xPeak257 } };
    onEveryPath ([&]
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            for (int at = 0; at < c.length; ++at)
            {
                std::vector<float> x ((size_t) c.length);
                x[(size_t) at] = 1.0f;
                const auto e = exactPeak (c.table, 8, c.length, x.data());
                ASSERT_NEAR (c.detector (x.data()), e.peak, 1.0e-7) << "impulse at " << at;
            }

            std::vector<std::vector<float>> signals { noise (c.length, 3, 1.0f), noise (c.length, 4, 1.0e-3f) };
            std::vector<float> nearNyquist ((size_t) c.length), tone ((size_t) c.length);
            for (int i = 0; i < c.length; ++i)
            {
                nearNyquist[(size_t) i] = (float) std::sin (0.97 * 3.14159265358979 * i + 1.1);
                tone[(size_t) i] = (float) (3.0 * std::cos (0.3 * i));
            }
            signals.push_back (nearNyquist);
            signals.push_back (tone);
            for (size_t s = 0; s < signals.size(); ++s)
            {
                const auto e = exactPeak (c.table, 8, c.length, signals[s].data());
                EXPECT_NEAR (c.detector (signals[s].data()), e.peak, 1.0e-6 * e.scale) << "signal " << s;
            }

            auto broken = signals[0];
            broken[(size_t) c.length / 3] = std::numeric_limits<float>::quiet_NaN();
            EXPECT_EQ (c.detector (broken.data()), 0.0f);
        }
    });
}

TEST (DspTruePeakKernels, Bs1770DetectorReadsTheExactPeakOnBothPaths)
{
    onEveryPath ([&]
    {
        for (int at = 0; at < 12; ++at)
        {
            float x[12] {};
            x[at] = -2.0f;
            ASSERT_NEAR (bs1770Peak (x), exactPeak (&bs1770Phases[0][0], 4, 12, x).peak, 1.0e-7) << "impulse at " << at;
        }
        for (unsigned seed = 1; seed <= 20; ++seed)
        {
            const auto x = noise (12, seed, 1.0f);
            const auto e = exactPeak (&bs1770Phases[0][0], 4, 12, x.data());
            ASSERT_NEAR (bs1770Peak (x.data()), e.peak, 1.0e-6 * e.scale) << "seed " << seed;
        }
        auto broken = noise (12, 9, 1.0f);
        broken[5] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ (bs1770Peak (broken.data()), 0.0f);
    });
}

// The run detectors read what the single-window ones read, for runs of any length (a partial
// group of eight, a group and a tail, several groups), and cutting a run anywhere changes no bit:
// a window's reading must not depend on its neighbours in the vector.
TEST (DspTruePeakKernels, RunsOfWindowsReadAsSingleWindowsWhereverTheyAreCut)
{
    const auto x = noise (300 + 128, 11, 1.0f);
    onEveryPath ([&]
    {
        for (int count : { 1, 7, 8, 13, 64, 300 })
        {
            SCOPED_TRACE ("run of " + std::to_string (count));
            std::vector<float> whole ((size_t) count);
            limiterTruePeaks (x.data(), count, whole.data());
            float meter = 0.0f;
            for (int j = 0; j < count; ++j)
            {
                const auto e1025 = exactPeak (sinc8xPhases1025(), 8, sinc8xPhaseLength1025, x.data() + j);
                const auto eBs = exactPeak (&bs1770Phases[0][0], 4, 12, x.data() + j + 59);
                ASSERT_NEAR (whole[(size_t) j], std::max (e1025.peak, eBs.peak), 1.0e-6 * e1025.scale) << "window " << j;
                meter = std::max (meter, sinc8xPeak257 (x.data() + j));
            }
            EXPECT_NEAR (sinc8xPeak257Max (x.data(), count), meter, 1.0e-6f);

            for (int cut : { 1, 3, 9 })
            {
                if (cut >= count)
                    continue;
                std::vector<float> parts ((size_t) count);
                limiterTruePeaks (x.data(), cut, parts.data());
                limiterTruePeaks (x.data() + cut, count - cut, parts.data() + cut);
                for (int j = 0; j < count; ++j)
                    ASSERT_EQ (parts[(size_t) j], whole[(size_t) j]) << "cut at " << cut << ", window " << j;
                EXPECT_EQ (std::max (sinc8xPeak257Max (x.data(), cut), sinc8xPeak257Max (x.data() + cut, count - cut)),
                           sinc8xPeak257Max (x.data(), count));
            }
        }
        EXPECT_EQ (sinc8xPeak257Max (x.data(), 0), 0.0f);

        // Not a number anywhere in a window: that window reads 0 on the 1025 phases and the
        // BS.1770 ones alike.
        auto broken = x;
        std::fill (broken.begin(), broken.begin() + 140, std::numeric_limits<float>::quiet_NaN());
        float peaks[3];
        limiterTruePeaks (broken.data(), 3, peaks);
        for (float p : peaks)
            EXPECT_EQ (p, 0.0f);
    });
}

// With a floor, a reading over it is the full detector's, and one at or under it may be an
// estimate but never passes it. The hard case for the bound: eight windows whose centres are
// silent and whose outer samples follow the signs of a phase's taps, so that the whole peak comes
// from the tails; with the floor just under it, the full peak must still come out.
TEST (DspTruePeakKernels, RunsWithAFloorReadEveryPeakOverIt)
{
    const int length = sinc8xPhaseLength1025;
    std::vector<float> tailOnly ((size_t) length + 7);
    for (int i = 0; i < length; ++i)
    {
        const float tap = sinc8xPhases1025()[3 * length + i];
        tailOnly[(size_t) i] = i < 49 || i > 80 + 7 ? (tap > 0.0f ? 1.0f : -1.0f) : 0.0f;
    }
    auto mixed = noise (200 + 128, 12, 0.3f);
    for (int i = 60; i < 64; ++i)
        mixed[(size_t) i + 64] = 1.5f; // a few windows over the floor among quiet ones

    onEveryPath ([&]
    {
        struct Case
        {
            const char* name;
            const std::vector<float>* x;
            int count;
        };
        for (const Case& c : { Case { "tails only", &tailOnly, 8 }, Case { "quiet noise with a burst", &mixed, 200 } })
        {
            SCOPED_TRACE (c.name);
            std::vector<float> full ((size_t) c.count), floored ((size_t) c.count);
            limiterTruePeaks (c.x->data(), c.count, full.data());
            const float floor = 0.9f * *std::max_element (full.begin(), full.end());
            limiterTruePeaks (c.x->data(), c.count, floored.data(), floor);
            for (int j = 0; j < c.count; ++j)
            {
                if (full[(size_t) j] > floor)
                    ASSERT_EQ (floored[(size_t) j], full[(size_t) j]) << "window " << j;
                else
                    ASSERT_LE (floored[(size_t) j], floor) << "window " << j;
            }
        }
    });
}

// Both lanes of the paired conversions lie within one float step of the library's results over
// the levels a detector meets; a gain of 0 or not a number reads as -200 dB.
TEST (DspTruePeakKernels, PairedLevelConversionsAgreeWithTheLibrary)
{
    const auto step = [] (float v) { return std::nextafter (std::abs (v), std::numeric_limits<float>::infinity()) - std::abs (v); };
    for (float db = -150.0f; db <= 40.0f; db += 0.0137f)
    {
        const float in[2] { db, -0.5f * db };
        float out[2];
        dbToGainPair (in, out);
        for (int c = 0; c < 2; ++c)
        {
            const float expected = std::exp (in[c] * 0.11512925464970229f);
            ASSERT_NEAR (out[c], expected, step (expected)) << in[c] << " dB";
        }
    }
    for (float g = 1.0e-9f; g < 100.0f; g *= 1.0021f)
    {
        const float in[2] { g, 1.0f / g };
        float out[2];
        gainToDbPair (in, out);
        for (int c = 0; c < 2; ++c)
        {
            const double exact = 20.0 * std::log10 ((double) in[c]);
            ASSERT_NEAR (out[c], exact, step ((float) exact)) << in[c];
        }
    }
    const float odd[2] { 0.0f, std::numeric_limits<float>::quiet_NaN() };
    float db[2];
    gainToDbPair (odd, db);
    EXPECT_FLOAT_EQ (db[0], -200.0f);
    EXPECT_FLOAT_EQ (db[1], -200.0f);
}

// The meter's largest reading starts from a given level and skips only windows that cannot pass
// the largest so far: a window whose peak lies all outside its centre (the bound's worst case)
// and a burst among quiet windows still read in full, whatever level the meter starts from.
TEST (DspTruePeakKernels, LargestReadingFromALevelSkipsNoPeakOverIt)
{
    const int length = sinc8xPhaseLength257;
    std::vector<float> tailOnly ((size_t) length + 15);
    for (int i = 0; i < length; ++i)
    {
        const float tap = sinc8xPhases257()[3 * length + i];
        tailOnly[(size_t) i + 8] = i < 13 || i > 19 ? (tap > 0.0f ? 1.0f : -1.0f) : 0.0f;
    }
    auto burst = noise (200 + 32, 13, 0.2f);
    for (int i = 150; i < 153; ++i)
        burst[(size_t) i] = -1.4f;

    onEveryPath ([&]
    {
        for (const auto* x : { &tailOnly, &burst })
        {
            const int count = (int) x->size() - (length - 1);
            double exact = 0.0, scale = 1.0e-30;
            for (int j = 0; j < count; ++j)
            {
                const auto e = exactPeak (sinc8xPhases257(), 8, length, x->data() + j);
                exact = std::max (exact, e.peak);
                scale = std::max (scale, e.scale);
            }
            const float peak = sinc8xPeak257Max (x->data(), count);
            ASSERT_NEAR (peak, exact, 1.0e-6 * scale);
            for (float level : { 0.3f * peak, 0.9f * peak, 0.999f * peak })
                EXPECT_EQ (sinc8xPeak257Max (x->data(), count, level), peak) << "from " << level;
            EXPECT_EQ (sinc8xPeak257Max (x->data(), count, 1.5f * peak), 1.5f * peak);
        }
    });
}
