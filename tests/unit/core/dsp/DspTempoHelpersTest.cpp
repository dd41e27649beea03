#include "core/dsp/TempoHelpers.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace zt;

TEST (SpaceTempoHelpers, DivisionNamesAndLookup)
{
    const auto names = noteDivisionNames();
    ASSERT_EQ (names.size(), 19);
    EXPECT_EQ (names[0], "1/32T");
    EXPECT_EQ (names[18], "2/1");

    struct Case { const char* name; int index; };
    const Case cases[] = {
        { "1/4", 10 }, { "1/8D", 9 }, { "1/32T", 0 }, { "2/1", 18 }, { "1/8", 7 },
        { "1/8d", 10 }, { "", 10 }, { "1/4 ", 10 }, { "3/4", 10 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (noteDivisionIndex (c.name), c.index) << "'" << c.name << "'";

    // Every name finds its own row.
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (noteDivisionIndex (names[i]), i);
}

TEST (SpaceTempoHelpers, DivisionSeconds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { int index; double bpm; float seconds; };
    const Case cases[] = {
        { 10, 120.0, 0.5f },      // a quarter at 120
        { 10, 0.0, 0.5f },        // no tempo
        { 10, -1.0, 0.5f },
        { 10, nan, 0.5f },
        { 18, 10.0, 24.0f },      // held to 20 BPM
        { 99, 500.0, 1.2f },      // held to "2/1" and 400 BPM
        { -3, 120.0, 0.5f / 12.0f },
        { 9, 120.0, 0.375f },     // dotted eighth
        { 5, 120.0, 1.0f / 6.0f },// eighth triplet
        { 7, 100.0, 0.3f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (noteDivisionSeconds (c.index, c.bpm), c.seconds, 1.0e-6f) << c.index << " at " << c.bpm;

    // Triplets are two thirds and dotted rows one and a half of the plain value.
    EXPECT_NEAR (noteDivisionSeconds (8, 90.0), noteDivisionSeconds (10, 90.0) * 2.0f / 3.0f, 1.0e-6f);
    EXPECT_NEAR (noteDivisionSeconds (12, 90.0), noteDivisionSeconds (10, 90.0) * 1.5f, 1.0e-6f);
}

TEST (SpaceTempoHelpers, DelayLineSizes)
{
    struct Case { int maxDelay, size; };
    for (const auto& c : { Case { 0, 8 }, Case { -5, 8 }, Case { 100, 128 }, Case { 120, 128 }, Case { 121, 256 } })
    {
        MonoDelayLine line;
        line.prepare (c.maxDelay);
        EXPECT_EQ (line.size, c.size) << c.maxDelay;
        EXPECT_EQ (line.mask, c.size - 1);
        EXPECT_EQ ((int) line.data.size(), c.size);
    }
}

TEST (SpaceTempoHelpers, CubicReadPositions)
{
    MonoDelayLine line;
    line.prepare (100);  // 128
    for (int n = 0; n < 300; ++n)
        line.write ((float) n);
    // The newest sample is 299; a delay of d reads 299 - d.
    EXPECT_EQ (line.readCubic (1.0f), 298.0f);
    EXPECT_EQ (line.readCubic (0.3f), 298.0f);
    EXPECT_EQ (line.readCubic (-4.0f), 298.0f);
    EXPECT_EQ (line.readCubic (std::numeric_limits<float>::quiet_NaN()), 298.0f);
    EXPECT_EQ (line.readCubic (17.0f), 282.0f);
    EXPECT_EQ (line.readCubic (124.0f), 299.0f - 124.0f);
    EXPECT_EQ (line.readCubic (1000.0f), 299.0f - 124.0f);
    // On a ramp the cubic is exact between samples.
    EXPECT_NEAR (line.readCubic (10.25f), 288.75f, 1.0e-3f);
}

TEST (SpaceTempoHelpers, CubicReadDelaysASine)
{
    // A sine read at a fractional delay equals the same sine shifted by delay + 1 samples.
    const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
    for (float delay : { 3.5f, 10.25f, 40.8f })
    {
        MonoDelayLine line;
        line.prepare (64);
        double worst = 0.0;
        for (int n = 0; n < 400; ++n)
        {
            const float y = line.readCubic (delay);
            if (n > 100)
                worst = std::max (worst, std::abs (y - std::sin (w * (n - delay - 1.0))));
            line.write ((float) std::sin (w * n));
        }
        EXPECT_LT (worst, 2.0e-3) << delay;
    }
}

TEST (SpaceTempoHelpers, RandomLfoSeedRangeAndContinuity)
{
    RandomLfo a, b;
    a.seed (0);
    b.seed (1);
    EXPECT_EQ (a.state, b.state);
    EXPECT_EQ (a.from, b.from);
    EXPECT_EQ (a.to, b.to);
    EXPECT_EQ (a.phase, b.phase);

    RandomLfo lfo;
    lfo.seed (1911);
    lfo.increment = 0.01f;
    float previous = lfo.next(), low = previous, high = previous, biggestJump = 0.0f;
    for (int i = 0; i < 100000; ++i)
    {
        const float v = lfo.next();
        biggestJump = std::max (biggestJump, std::abs (v - previous));
        low = std::min (low, v);
        high = std::max (high, v);
        previous = v;
    }
    EXPECT_GE (low, -1.0f);
    EXPECT_LT (high, 1.0f);
    EXPECT_LT (low, -0.8f);  // it does wander over the range
    EXPECT_GT (high, 0.8f);
    // A raised-cosine segment of height at most 2 moves at most pi x increment per sample.
    EXPECT_LE (biggestJump, juce::MathConstants<float>::pi * 0.01f * 1.01f);

    // A reseed repeats the sequence.
    RandomLfo c, d;
    c.seed (77);
    d.seed (77);
    c.increment = d.increment = 0.003f;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (c.next(), d.next());
}

namespace
{
float settledDuckDb (float keyDb, float amount)
{
    DuckEnvelope e;
    e.prepare (48000.0);
    const float key = std::pow (10.0f, keyDb / 20.0f);
    float g = 1.0f;
    for (int i = 0; i < 48000; ++i)
        g = e.step (key, amount);
    return 20.0f * std::log10 (g);
}

// Samples until a ducked gain has recovered 63 % of the way back to 1 after the key stops.
int recoverySamples (float releaseMs, float amount)
{
    DuckEnvelope e;
    e.prepare (48000.0);
    e.setRelease (releaseMs);
    for (int i = 0; i < 24000; ++i)
        e.step (1.0f, 1.0f);
    const float ducked = e.gain;
    // Silence the follower at once so only the gain recovery is timed.
    e.envelope = 0.0f;
    for (int n = 1; n < 480000; ++n)
        if (1.0f - e.step (0.0f, amount) <= (1.0f - ducked) * std::exp (-1.0f))
            return n;
    return -1;
}
} // namespace

TEST (SpaceTempoHelpers, DuckingLaw)
{
    struct Case { float keyDb, amount, expectedDb; };
    const Case cases[] = {
        { -18.0f, 1.0f, -30.0f }, { -6.0f, 1.0f, -30.0f }, { -18.0f, 0.5f, -15.0f },
        { -33.0f, 1.0f, -15.0f },  // half way: the smoothstep is at one half
        { -48.0f, 1.0f, 0.0f },   { -70.0f, 1.0f, 0.0f },   { -6.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (settledDuckDb (c.keyDb, c.amount), c.expectedDb, 0.05f) << c.keyDb << " dB, amount " << c.amount;
}

TEST (SpaceTempoHelpers, DuckingRelease)
{
    // 5 ms is the shortest release: 0 and 2 ms (and NaN) recover as 5 ms does.
    const int fiveMs = recoverySamples (5.0f, 1.0f);
    EXPECT_NEAR (fiveMs, 240, 2);
    EXPECT_EQ (recoverySamples (0.0f, 1.0f), fiveMs);
    EXPECT_EQ (recoverySamples (2.0f, 1.0f), fiveMs);
    EXPECT_EQ (recoverySamples (std::numeric_limits<float>::quiet_NaN(), 1.0f), fiveMs);
    // Amount 0 lets go at the release rate.
    EXPECT_NEAR (recoverySamples (100.0f, 0.0f), 4800, 2);
    EXPECT_NEAR (recoverySamples (250.0f, 0.0f), 12000, 2);
}

TEST (SpaceTempoHelpers, NonFiniteKeyDoesNotLatchTheDucking)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        DuckEnvelope e;
        e.prepare (48000.0);
        e.step (bad, 1.0f);
        EXPECT_TRUE (std::isfinite (e.envelope));
        float g = 1.0f;
        for (int i = 0; i < 48000; ++i)
            g = e.step (0.5f, 1.0f);
        EXPECT_NEAR (20.0f * std::log10 (g), -30.0f, 0.05f) << bad;
    }
}
