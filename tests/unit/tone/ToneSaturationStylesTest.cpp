#include "modules/tone/SaturationStyles.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>

using namespace zt;

namespace
{
struct StyleCase
{
    int style;
    const char* name;
    float limitPos, limitNeg; // f at +-1e5
    std::vector<float> knees; // where the curve changes its formula
};

const std::vector<StyleCase>& styleCases()
{
    static const std::vector<StyleCase> cases = {
        { styleTape, "Tape", 1.0f, -1.0f, { -3.0f, 3.0f } },
        { styleTube, "Tube", 0.7973f, -1.3161f, { -3.25f, 2.75f } },
        { styleTriodePush, "Triode Push", 1.0487f, -1.0647f, { -3.25f, -2.75f, 2.75f, 3.25f } },
        { styleTransformer, "Transformer", 2.0f, -2.0f, {} },
        { styleConsole, "Console", 1.03f, -1.03f, { -0.9f, 0.9f, -1.2f, 1.2f, -3.0f, 3.0f } },
        { styleDiodeFuzz, "Diode Fuzz", 1.0f, -0.625f, { 0.0f } },
        { styleRectifier, "Rectifier", 1.5430f, -0.4570f, { -3.0f, 3.0f } },
        { styleWarmClip, "Warm Clip", 1.08f, -1.08f, { -0.65f, 0.65f, -1.7f, 1.7f, -3.0f, 3.0f } },
    };
    return cases;
}

// Mean of the curve over [a, b] by Simpson's rule on a fine grid.
double meanOfCurve (int style, double a, double b)
{
    const int n = 4000;
    const double h = (b - a) / n;
    double sum = styleShape (style, (float) a) + styleShape (style, (float) b);
    for (int i = 1; i < n; ++i)
        sum += (i % 2 == 1 ? 4.0 : 2.0) * styleShape (style, (float) (a + i * h));
    return sum * h / 3.0 / (b - a);
}
} // namespace

TEST (SaturationStyles, NamesInChoiceOrder)
{
    const auto names = saturationStyleNames();
    ASSERT_EQ (names.size(), numSaturationStyles);
    for (const auto& c : styleCases())
        EXPECT_EQ (names[c.style], juce::String (c.name));
}

// Each curve: through 0 with slope 1, its limits, F(0) = 0, F' = f everywhere (the Rectifier's
// tabulated F included, beyond +-3 too), and value and slope continuous at every knee.
TEST (SaturationStyles, CurvesAndAntiderivatives)
{
    for (const auto& c : styleCases())
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (styleShape (c.style, 0.0f), 0.0f);
        EXPECT_NEAR (styleShapeIntegral (c.style, 0.0), 0.0, 1.0e-12);
        EXPECT_NEAR ((styleShape (c.style, 1.0e-3f) - styleShape (c.style, -1.0e-3f)) / 2.0e-3f, 1.0f, 2.0e-3f);
        EXPECT_NEAR (styleShape (c.style, 1.0e5f), c.limitPos, 6.0e-4f);
        EXPECT_NEAR (styleShape (c.style, -1.0e5f), c.limitNeg, 6.0e-4f);

        for (double x = -6.0; x <= 6.0; x += 0.0173)
        {
            const double h = 1.0e-5;
            const double derivative = (styleShapeIntegral (c.style, x + h) - styleShapeIntegral (c.style, x - h)) / (2.0 * h);
            ASSERT_NEAR (derivative, styleShape (c.style, (float) x), 2.0e-4) << "F' at " << x;
        }

        for (float k : c.knees)
        {
            const float e = 1.0e-4f;
            EXPECT_NEAR (styleShape (c.style, k + e), styleShape (c.style, k - e), 1.0e-3f) << "f at knee " << k;
            const float slopeAbove = (styleShape (c.style, k + 2 * e) - styleShape (c.style, k + e)) / e;
            const float slopeBelow = (styleShape (c.style, k - e) - styleShape (c.style, k - 2 * e)) / e;
            EXPECT_NEAR (slopeAbove, slopeBelow, 0.05f) << "slope at knee " << k;
            EXPECT_NEAR (styleShapeIntegral (c.style, k + 1.0e-9), styleShapeIntegral (c.style, k - 1.0e-9), 1.0e-7)
                << "F at knee " << k;
        }
    }

    // Console and Warm Clip are the identity plus their small odd term below the knee.
    for (float x : { -0.85f, -0.3f, 0.5f, 0.89f })
        EXPECT_NEAR (styleShape (styleConsole, x), x + 0.03f * (rationalTanh (x) - x / (1 + x * x)), 1.0e-6f);
    for (float x : { -0.6f, 0.2f, 0.64f })
        EXPECT_NEAR (styleShape (styleWarmClip, x), x + 0.08f * (rationalTanh (x) - x / (1 + x * x)), 1.0e-6f);

    // Anything outside the eight is the identity.
    for (int style : { -1, 8, 99 })
        for (float x : { -2.0f, 0.3f, 5.0f })
        {
            EXPECT_EQ (styleShape (style, x), x);
            EXPECT_DOUBLE_EQ (styleShapeIntegral (style, x), 0.5 * x * x);
        }
}

// ADAA of a held value is the curve itself; of a step, the mean of the curve over the step; the
// odd and even halves add up to the plain result.
TEST (SaturationStyles, AntiderivativeAntiAliasing)
{
    std::mt19937 rng (17u);
    std::uniform_real_distribution<double> dist (-4.0, 4.0);
    for (const auto& c : styleCases())
    {
        SCOPED_TRACE (c.name);
        for (double v : { -2.5, -0.4, 0.0, 0.7, 3.5 })
        {
            AdaaState s;
            adaaShape (c.style, s, v);
            EXPECT_EQ (adaaShape (c.style, s, v), styleShape (c.style, (float) v)) << v;
        }
        for (auto [a, b] : { std::pair { -0.5, 1.5 }, { 2.0, -3.5 }, { 0.1, 0.35 }, { -4.0, 4.0 } })
        {
            AdaaState s;
            adaaShape (c.style, s, a);
            EXPECT_NEAR (adaaShape (c.style, s, b), meanOfCurve (c.style, a, b), 2.0e-5) << a << " -> " << b;
        }

        AdaaState plain;
        SplitAdaaState split;
        double x = 0.0;
        for (int i = 0; i < 2000; ++i)
        {
            x = (i % 7 == 0) ? x + 1.0e-9 : dist (rng); // some steps take the small-difference path
            const float y = adaaShape (c.style, plain, x);
            float odd, even;
            splitAdaaShape (c.style, split, x, odd, even);
            ASSERT_NEAR (odd + even, y, 2.0e-6f) << i;
        }
    }
}
