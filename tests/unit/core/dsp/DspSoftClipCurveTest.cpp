#include "core/dsp/SoftClipCurve.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;

TEST (SoftClipCurve, AntiderivativeValues)
{
    struct Case
    {
        double x, knee, expected;
    };
    const Case cases[] = { { 0.5, 0.2, 0.125 },  { -0.5, 0.2, 0.125 }, { 0.0, 0.5, 0.0 },   { 1.5, 0.0, 1.0 },
                           { -3.0, 0.0, 2.5 },   { 1.0, 0.0, 0.5 },    { 0.8, 0.0, 0.32 },  { 2.0, 5.0e-5, 1.5 } };
    for (const auto& c : cases)
        EXPECT_NEAR (softClipAntiderivative (c.x, c.knee), c.expected, 1.0e-12) << c.x << " knee " << c.knee;
}

TEST (SoftClipCurve, AntiderivativeIsEvenContinuousAndIntegratesTheCurve)
{
    for (double knee : { 0.0, 0.02, 0.2057, 0.9 })
    {
        SCOPED_TRACE (knee);
        const double d = 1.0 - knee;
        EXPECT_NEAR (softClipAntiderivative (d + 1.0e-12, knee), softClipAntiderivative (d - 1.0e-12, knee), 1.0e-11);

        for (double x = -4.0; x <= 4.0; x += 0.0137)
        {
            EXPECT_EQ (softClipAntiderivative (x, knee), softClipAntiderivative (-x, knee)) << x;
            const double h = 1.0e-6;
            const double slope = (softClipAntiderivative (x + h, knee) - softClipAntiderivative (x - h, knee)) / (2.0 * h);
            EXPECT_NEAR (slope, softClipCurve (x, knee), 1.0e-6) << x;
        }
    }
    // Far beyond the knee it stays finite and grows like |x|.
    EXPECT_NEAR (softClipAntiderivative (1.0e6, 0.2) - softClipAntiderivative (1.0e6 - 1.0, 0.2), 1.0, 1.0e-6);
}

TEST (SoftClipCurve, CurveKeepsTheLinearPartAndNeverReachesOne)
{
    const double knee = 0.2057;
    for (double s : { 0.0, 0.1, 0.5, 0.7943, -0.7943, -0.3 })
        EXPECT_EQ (softClipCurve (s, knee), s) << s;
    double previous = 0.7943;
    for (double s : { 0.8, 0.9, 1.0, 1.5, 2.0, 3.0 })
    {
        const double y = softClipCurve (s, knee);
        EXPECT_GT (y, previous) << s;
        EXPECT_LT (y, 1.0) << s;
        EXPECT_EQ (softClipCurve (-s, knee), -y) << s;
        previous = y;
    }
    // Further out tanh rounds to 1 in double precision; the curve never passes it.
    EXPECT_LE (softClipCurve (50.0, knee), 1.0);
    EXPECT_EQ (softClipCurve (1.5, 0.0), 1.0);
    EXPECT_EQ (softClipCurve (-1.5, 5.0e-5), -1.0);
}

// Both branches of the anti-aliased step describe the same curve: as the inputs come together,
// the divided difference meets the midpoint value the close branch returns.
TEST (SoftClipCurve, AdaaBranchesAgree)
{
    for (double knee : { 0.0, 0.2057, 0.9 })
        for (double y : { -2.0, -0.9, 0.3, 0.85, 1.2, 3.0 })
        {
            const double close = softClipAdaa (y + 5.0e-10, y - 4.0e-10, knee);
            const double apart = softClipAdaa (y + 1.0e-5, y - 1.0e-5, knee);
            EXPECT_NEAR (close, apart, 1.0e-6) << y << " knee " << knee;
            EXPECT_NEAR (close, softClipCurve (y, knee), 1.0e-9) << y << " knee " << knee;
        }
    // A steady ramp through the knee: the mean of the curve over each step.
    EXPECT_NEAR (softClipAdaa (0.6, 0.4, 0.2), 0.5, 1.0e-12);
}

// The running form gives the pairwise step for every pair of a sequence, also across a change of
// knee and after a reset (which starts again from 0).
TEST (SoftClipCurve, RunningAdaaMatchesThePairwiseStep)
{
    const double inputs[] = { 0.0, 0.5, 1.3, 1.3 + 2.0e-10, -0.7, 2.5, 0.95, -3.0 };
    const double knees[] = { 0.2057, 0.2057, 0.2057, 0.2057, 0.9, 0.9, 0.02, 0.02 };
    SoftClipAdaaState state;
    double previous = 0.0;
    for (int round = 0; round < 2; ++round)
    {
        for (size_t i = 0; i < std::size (inputs); ++i)
        {
            EXPECT_NEAR (state.step (inputs[i], knees[i]), softClipAdaa (inputs[i], previous, knees[i]), 1.0e-12) << i;
            previous = inputs[i];
        }
        state.reset();
        previous = 0.0;
    }
}
