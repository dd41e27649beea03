/*
 * Builds the Rectifier curve's table and its running integral on first use, and answers that
 * integral for a given x from it. The style names stand in the order of SaturationStyle, so a
 * choice index and the curve at that position agree. rectifierIntegral() goes through
 * rectifierTables(), so the first call of either one pays for the build.
 */
#include "modules/tone/SaturationStyles.h"

#include <algorithm>

namespace zt
{
juce::StringArray saturationStyleNames()
{
    return { "Tape", "Tube", "Triode Push", "Transformer", "Console", "Diode Fuzz", "Rectifier", "Warm Clip" };
}

const RectifierTables& rectifierTables() noexcept
{
    static const RectifierTables tables = []
    {
        RectifierTables t {};
        const double h = RectifierTables::step;
        auto x = [h] (int i) { return -3.0 + i * h; };
        for (int i = 0; i < RectifierTables::size; ++i)
            t.curve[i] = satcurve::rectifierCurve (x (i));

        // Three-point Gauss-Legendre per step, exact far beyond the cubic look-up's own error.
        const double r = std::sqrt (0.6) * 0.5 * h;
        t.integral[0] = 0.0;
        for (int i = 1; i < RectifierTables::size; ++i)
        {
            const double c = x (i) - 0.5 * h;
            const double area = h / 18.0
                                * (5.0 * satcurve::rectifierCurve (c - r) + 8.0 * satcurve::rectifierCurve (c)
                                   + 5.0 * satcurve::rectifierCurve (c + r));
            t.integral[i] = t.integral[i - 1] + area;
        }
        const double atZero = t.integral[(RectifierTables::size - 1) / 2];
        for (auto& a : t.integral)
            a -= atZero;
        return t;
    }();
    return tables;
}

namespace satcurve
{
double rectifierIntegral (double x) noexcept
{
    const auto& t = rectifierTables();
    constexpr int last = RectifierTables::size - 1;
    // Past the table the curve counts as constant at its end value, so the integral runs on as a
    // line: at x = 4 it is integral[last] + curve[last].
    if (x >= 3.0)
        return t.integral[last] + (x - 3.0) * t.curve[last];
    if (x <= -3.0)
        return t.integral[0] + (x + 3.0) * t.curve[0];
    // A NaN fails both comparisons above and has to leave before the cast to int.
    if (! (x == x))
        return x;

    // Cubic Hermite between the nodes, with the curve as the slope.
    const double u = (x + 3.0) * 512.0;
    const int i = std::min (last - 1, (int) u);
    const double s = u - i, s2 = s * s, s3 = s2 * s;
    return (2.0 * s3 - 3.0 * s2 + 1.0) * t.integral[i] + (3.0 * s2 - 2.0 * s3) * t.integral[i + 1]
           + (s3 - 2.0 * s2 + s) * t.curve[i] * RectifierTables::step + (s3 - s2) * t.curve[i + 1] * RectifierTables::step;
}
} // namespace satcurve
} // namespace zt
