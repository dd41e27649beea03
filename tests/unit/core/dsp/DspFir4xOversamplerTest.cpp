// The four-times FIR oversampler with the shared interpolation kernel, and the channel delay ring.
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/Fir4xOversampler.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

using namespace zt;

namespace
{
// Up, unit gain at four times the rate, down: the base-rate output of one channel.
std::vector<float> roundTrip (Fir4xOversampler& os, int ch, const std::vector<float>& input)
{
    const float* h = fir4xUpKernel();
    std::vector<float> out;
    for (float x : input)
    {
        float u[4];
        // Each input sample makes four sub-samples that go straight back down before the next one,
        // so out has one value per input and the indices line up. Both directions use the same
        // 129-tap kernel, whose centre tap 64 costs 16 base samples each way.
        os.upsample (ch, x, h, u);
        out.push_back (os.downsample (ch, u, h));
    }
    return out;
}
} // namespace

TEST (DspFir4xOversampler, ImpulsePeaksThirtyTwoSamplesLaterSymmetricWithUnitGain)
{
    Fir4xOversampler os;
    std::vector<float> input (128, 0.0f), silence (128, 0.0f);
    input[3] = 1.0f;
    const auto out = roundTrip (os, 1, input);
    // Runs after channel 1 on the same object, so state leaking between the channels would show up
    // as non-zero output here.
    const auto other = roundTrip (os, 0, silence);

    const int centre = 3 + Fir4xOversampler::latencySamples;
    double sum = 0.0;
    for (int i = 0; i < (int) out.size(); ++i)
    {
        sum += out[(size_t) i];
        if (i != centre)
            EXPECT_LT (std::abs (out[(size_t) i]), out[(size_t) centre]) << "sample " << i;
        EXPECT_EQ (other[(size_t) i], 0.0f) << "channel 0 heard channel 1 at " << i;
    }
    // The up and down passes together span 256 sub-samples, or 64 base samples: with a latency of
    // 32 the centre is 35 and the response covers samples 3 to 67. All of it fits in the 128
    // samples, so the sum below misses no tail.
    for (int k = 1; k <= 32; ++k)
        EXPECT_NEAR (out[(size_t) (centre - k)], out[(size_t) (centre + k)], 1.0e-6f) << "offset " << k;
    EXPECT_NEAR (sum, 1.0, 1.0e-4);
}

// A band-limited sine comes back at the instants of the four-times grid, 16 base samples late.
TEST (DspFir4xOversampler, InterpolatesASineOnTheFourTimesGrid)
{
    struct Case { double freqOverRate; };
    // The highest case, 0.3 of the base rate, is 0.075 of the four-times rate, inside the kernel's
    // flat band.
    for (const Case c : { Case { 0.01 }, Case { 0.13 }, Case { 0.3 } })
    {
        Fir4xOversampler os;
        const float* h = fir4xUpKernel();
        const double w = 2.0 * M_PI * c.freqOverRate;
        double worst = 0.0;
        for (int n = 0; n < 400; ++n)
        {
            float u[4];
            os.upsample (0, (float) std::sin (w * n), h, u);
            // Skips the transient from the sine's sudden start; the kernel spans 33 base samples.
            if (n < 100)
                continue;
            // Sub-sample p lies p/4 of a base sample after sub-sample 0: for n = 100 and p = 2 the
            // expected instant is 84.5.
            for (int p = 0; p < 4; ++p)
                worst = std::max (worst, std::abs (u[p] - std::sin (w * (n - 16 + p / 4.0))));
        }
        EXPECT_LT (worst, 2.0e-3) << "frequency " << c.freqOverRate << " of the rate";
    }
}

TEST (DspFir4xOversampler, ConstantOneSettlesAtOneInEveryPhaseAndAtTheOutput)
{
    Fir4xOversampler os;
    const float* h = fir4xUpKernel();
    for (int n = 0; n < 200; ++n)
    {
        float u[4];
        os.upsample (0, 1.0f, h, u);
        // Phase 0 uses taps 0, 4, ... 128, which is 33 inputs, so from here on no start-up zero is
        // left in any phase.
        if (n >= 33)
            for (int p = 0; p < 4; ++p)
                ASSERT_NEAR (u[p], 1.0f, 1.0e-3f) << "phase " << p << " at " << n;
        const float y = os.downsample (0, u, h);
        // The decimator reaches back 128 sub-samples, 32 base samples, on top of the 32 the
        // interpolator needs to settle: 64 in all, plus a small margin.
        if (n >= 66)
            ASSERT_NEAR (y, 1.0f, 1.0e-4f) << "output at " << n;
    }
}

// After reset the histories hold zeros: the first decimation sees only its own sub-sample 0, the
// next one the four samples before it as the four newest taps.
TEST (DspFir4xOversampler, ResetLeavesOnlyTheNewestSamplesInTheHistories)
{
    Fir4xOversampler os;
    const float* h = fir4xUpKernel();
    std::mt19937 random (7);
    std::uniform_real_distribution<float> any (-1.0f, 1.0f);
    // Alternating channels gives each 150 samples, enough to fill both histories with non-zero
    // values before the reset.
    for (int n = 0; n < 300; ++n)
    {
        float u[4];
        os.upsample (n & 1, any (random), h, u);
        os.downsample (n & 1, u, h);
    }
    os.reset();

    const float a[4] = { 0.5f, -0.25f, 0.75f, 1.0f }, b[4] = { -1.0f, 0.3f, 0.2f, 0.1f };
    EXPECT_FLOAT_EQ (os.downsample (1, a, h), a[0] * h[0]);
    EXPECT_NEAR (os.downsample (1, b, h), b[0] * h[0] + a[3] * h[1] + a[2] * h[2] + a[1] * h[3] + a[0] * h[4], 1.0e-7);

    float u[4];
    os.upsample (0, 0.5f, h, u);
    // The factor 4 makes up for the kernel summing to 1 over all four phases, which leaves each
    // phase about a quarter.
    for (int p = 0; p < 4; ++p)
        EXPECT_FLOAT_EQ (u[p], 4.0f * 0.5f * h[p]) << "phase " << p;
}

TEST (DspChannelDelay, SizesToAPowerOfTwoWithTwoSamplesHeadroom)
{
    struct Case { int minLength, size; };
    // The size is the smallest power of two holding minLength + 2, but at least 4: 62 needs 64 and
    // stays there, 63 needs 65 and goes to 128.
    for (const Case c : { Case { 0, 4 }, Case { 1, 4 }, Case { 2, 4 }, Case { 3, 8 }, Case { 36, 64 }, Case { 40, 64 },
                          Case { 62, 64 }, Case { 63, 128 } })
    {
        ChannelDelay d;
        d.resize (c.minLength);
        EXPECT_EQ (d.size, c.size) << "minLength " << c.minLength;
        EXPECT_EQ ((int) d.channel[0].size(), c.size);
        EXPECT_EQ ((int) d.channel[1].size(), c.size);
    }
}

TEST (DspChannelDelay, ReadsWhatWasWrittenThatManySamplesAgoAndZerosAfterClear)
{
    ChannelDelay d;
    d.resize (40);
    // Never zero, and of opposite sign per channel, so an unwritten slot or a swapped channel
    // can't pass for the right value.
    auto valueAt = [] (int ch, int i) { return (float) (ch == 0 ? i + 1 : -(i + 1)); };
    for (int i = 0; i < 300; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            d.write (ch, valueAt (ch, i));
            EXPECT_EQ (d.read (ch, 0), valueAt (ch, i));
            EXPECT_EQ (d.read (ch, 32), i >= 32 ? valueAt (ch, i - 32) : 0.0f) << "sample " << i;
        }
        // One position serves both channels, so it moves once per sample, after both have written
        // and read.
        d.advance();
    }

    d.clear();
    // The ring was full of non-zero values, so zeros for the first 32 reads show that clear wiped
    // the old contents.
    for (int i = 0; i < 40; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            d.write (ch, 1.0f);
            EXPECT_EQ (d.read (ch, 32), i >= 32 ? 1.0f : 0.0f) << "sample " << i << " after clear";
        }
        d.advance();
    }
}
