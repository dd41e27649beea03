#include "core/dsp/Lr4Crossover.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace zt;

namespace
{
constexpr double pi = 3.14159265358979323846;

Lr4Crossover makeCrossover (double fs, float cutoff)
{
    Lr4Crossover x;
    x.setSampleRate (fs);
    x.setCutoff (cutoff);
    return x;
}

struct BandImpulse
{
    std::vector<double> low, high;
};

BandImpulse impulseOf (Lr4Crossover x, int length, int channel = 0)
{
    BandImpulse r;
    for (int n = 0; n < length; ++n)
    {
        float lo = 0.0f, hi = 0.0f;
        x.processSample (n == 0 ? 1.0f : 0.0f, channel, lo, hi);
        r.low.push_back (lo);
        r.high.push_back (hi);
    }
    return r;
}

// The response at one frequency, straight from the impulse response (no FFT bins).
std::complex<double> responseAt (const std::vector<double>& h, double freq, double fs)
{
    std::complex<double> sum, z (1.0, 0.0);
    const auto step = std::polar (1.0, -2.0 * pi * freq / fs);
    for (size_t n = 0; n < h.size(); ++n)
    {
        if ((n & 1023) == 0)
            z = std::polar (1.0, -2.0 * pi * freq / fs * (double) n);  // no drift from the rotation
        sum += h[n] * z;
        z *= step;
    }
    return sum;
}

double db (double magnitude) { return 20.0 * std::log10 (magnitude); }

std::vector<float> noise (int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> v ((size_t) length);
    for (auto& s : v)
        s = d (rng);
    return v;
}

// Long enough for the lowest cutoff's tail to fall below float resolution.
constexpr int impulseLength = 1 << 16;
} // namespace

TEST (Lr4Crossover, PassesTheInputUntilACutoffIsSet)
{
    Lr4Crossover x;
    for (float s : { 1.0f, -0.25f, 0.5f, 0.0f, 1.0e-3f })
        for (int ch : { 0, 1 })
        {
            float lo = 0.0f, hi = 0.0f;
            x.processSample (s, ch, lo, hi);
            EXPECT_EQ (lo, s);
            EXPECT_EQ (hi, s);
        }
}

// The bands sum to unit magnitude everywhere; at the cutoff each band is 6.02 dB down and the
// two are in phase; away from it each band follows the warped fourth-order Linkwitz-Riley shape
// 1 / (1 + r^4) and r^4 / (1 + r^4), r = tan (pi f / fs) / tan (pi fc / fs), down to -60 dB
// (below that the single-precision coefficients show).
TEST (Lr4Crossover, MeasuredBandsAndSum)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (float fc : { 30.0f, 120.0f, 1000.0f, 4000.0f, 16000.0f })
        {
            const auto h = impulseOf (makeCrossover (fs, fc), impulseLength);
            std::vector<double> sum (h.low.size());
            for (size_t n = 0; n < sum.size(); ++n)
                sum[n] = h.low[n] + h.high[n];

            for (int i = 0; i <= 60; ++i)
            {
                const double f = 10.0 * std::pow (0.49 * fs / 10.0, i / 60.0);
                ASSERT_NEAR (db (std::abs (responseAt (sum, f, fs))), 0.0, 0.001) << fs << " Hz, fc " << fc << ", at " << f;

                const double r4 = std::pow (std::tan (pi * f / fs) / std::tan (pi * fc / fs), 4.0);
                const double lowDb = db (std::abs (responseAt (h.low, f, fs)));
                const double highDb = db (std::abs (responseAt (h.high, f, fs)));
                const double expLow = db (1.0 / (1.0 + r4)), expHigh = db (r4 / (1.0 + r4));
                if (expLow > -60.0)
                    ASSERT_NEAR (lowDb, expLow, 0.01 + 1.0e-3 * std::abs (expLow)) << fs << " " << fc << " low at " << f;
                if (expHigh > -60.0)
                    ASSERT_NEAR (highDb, expHigh, 0.01 + 1.0e-3 * std::abs (expHigh)) << fs << " " << fc << " high at " << f;
            }

            const auto lo = responseAt (h.low, fc, fs), hi = responseAt (h.high, fc, fs);
            EXPECT_NEAR (db (std::abs (lo)), -6.0206, 0.005) << fs << " " << fc;
            EXPECT_NEAR (db (std::abs (hi)), -6.0206, 0.005) << fs << " " << fc;
            EXPECT_NEAR (std::arg (lo / hi), 0.0, 1.0e-3) << fs << " " << fc;
        }
}

// What band trees rely on: low + high is, sample for sample, the second-order all-pass at the
// cutoff with Q = 1/sqrt 2.
TEST (Lr4Crossover, SumIsTheAllPassAtTheCutoff)
{
    for (double fs : { 44100.0, 96000.0 })
        for (float fc : { 80.0f, 2500.0f, 12000.0f })
        {
            auto x = makeCrossover (fs, fc);
            StateVariableFilter ap;
            ap.sampleRate = fs;
            ap.setup (7, fc, 0.70710678f, 0.0f);
            const auto in = noise (4096, 7u);
            float worst = 0.0f;
            for (float s : in)
            {
                float lo = 0.0f, hi = 0.0f;
                x.processSample (s, 1, lo, hi);
                worst = std::max (worst, std::abs (lo + hi - ap.processSample (s, 1)));
            }
            EXPECT_LT (worst, 2.0e-5f) << fs << " " << fc;
        }
}

// Out-of-range cutoffs act as the limit: the outputs match a crossover set at the limit exactly.
TEST (Lr4Crossover, CutoffLimits)
{
    struct Case { double fs; float asked, actsAs; };
    const Case cases[] = {
        { 48000.0, 1.0f, 5.0f },      { 48000.0, -200.0f, 5.0f },  { 48000.0, std::nanf (""), 5.0f },
        { 48000.0, 30000.0f, 23520.0f }, { 44100.0, 1.0e9f, 21609.0f },
    };
    const auto in = noise (2048, 3u);
    for (const auto& c : cases)
    {
        auto a = makeCrossover (c.fs, c.asked), b = makeCrossover (c.fs, c.actsAs);
        for (float s : in)
        {
            float la, ha, lb, hb;
            a.processSample (s, 0, la, ha);
            b.processSample (s, 0, lb, hb);
            ASSERT_EQ (la, lb) << c.asked;
            ASSERT_EQ (ha, hb) << c.asked;
        }
    }
}

// setSampleRate alone keeps the coefficients of the old rate (and clears the state); the next
// setCutoff takes the new rate. reset clears the state and nothing else.
TEST (Lr4Crossover, RateChangeAndResetLifecycle)
{
    const auto in = noise (1024, 11u);
    auto run = [&] (Lr4Crossover x) {
        std::vector<float> out;
        for (float s : in)
        {
            float lo, hi;
            x.processSample (s, 0, lo, hi);
            out.push_back (lo);
            out.push_back (hi);
        }
        return out;
    };

    auto x = makeCrossover (48000.0, 1000.0f);
    run (x);
    for (int i = 0; i < 100; ++i)
    {
        float lo, hi;
        x.processSample (0.7f, 0, lo, hi);  // leave state behind
    }
    auto dirty = x;
    dirty.reset();
    EXPECT_EQ (run (dirty), run (makeCrossover (48000.0, 1000.0f)));

    x.setSampleRate (96000.0);
    EXPECT_EQ (run (x), run (makeCrossover (48000.0, 1000.0f)));
    EXPECT_NE (run (x), run (makeCrossover (96000.0, 1000.0f)));
    x.setCutoff (1000.0f);
    EXPECT_EQ (run (x), run (makeCrossover (96000.0, 1000.0f)));
}

// Channel 0 and channel 1 share coefficients but no state.
TEST (Lr4Crossover, ChannelsAreIndependent)
{
    const auto in = noise (512, 5u);
    auto shared = makeCrossover (44100.0, 700.0f);
    const auto alone = impulseOf (makeCrossover (44100.0, 700.0f), (int) in.size(), 1);
    for (size_t n = 0; n < in.size(); ++n)
    {
        float lo, hi;
        shared.processSample (in[n], 0, lo, hi);
        shared.processSample (n == 0 ? 1.0f : 0.0f, 1, lo, hi);
        ASSERT_EQ ((double) lo, alone.low[n]) << n;
        ASSERT_EQ ((double) hi, alone.high[n]) << n;
    }
}
