#pragma once

// The eight saturation curves f(x) of the saturator and their antiderivatives F(x), with the
// first-order antiderivative anti-aliasing (ADAA) that applies them. Every curve passes through
// the origin with slope 1, so Drive alone decides how far into the curve a signal goes.
//
// styleShape runs in single precision (the Rectifier in double inside); styleShapeIntegral in
// double with F(0) = 0. An index outside 0..7 is the identity (f = x, F = x^2 / 2). All of it is
// real-time safe; the Rectifier's antiderivative reads tables that rectifierTables() builds once
// per process (thread-safe), which the saturator forces in its constructor.
#include "core/Shapers.h"
#include <juce_core/juce_core.h>
#include <cmath>

namespace zt
{
enum SaturationStyle
{
    styleTape = 0,
    styleTube,
    styleTriodePush,
    styleTransformer,
    styleConsole,
    styleDiodeFuzz,
    styleRectifier,
    styleWarmClip,
    numSaturationStyles
};

// "Tape", "Tube", "Triode Push", "Transformer", "Console", "Diode Fuzz", "Rectifier", "Warm Clip".
juce::StringArray saturationStyleNames();

// The Rectifier curve and its integral at x_i = -3 + i / 512, i = 0..3072 (integral 0 at x = 0).
struct RectifierTables
{
    static constexpr int size = 3073;
    static constexpr double step = 1.0 / 512.0;
    double curve[size];
    double integral[size];
};
const RectifierTables& rectifierTables() noexcept;

namespace satcurve
{
// Scale of the push-pull pair: 2 / 1.94, so its two halves meet with slope 1 at 0.
inline constexpr double triodeScale = 1.0309278350515465;

forcedinline float sign (float x) noexcept { return x < 0.0f ? -1.0f : 1.0f; }

forcedinline float tape (float x) noexcept { return 0.5f * (x / std::sqrt (1.0f + x * x) + rationalTanh (x)); }
forcedinline double tapeIntegral (double x) noexcept { return 0.5 * (rationalTanhIntegral (x) + std::sqrt (1.0 + x * x) - 1.0); }

forcedinline float triode (float x) noexcept
{
    return 0.5f * (float) triodeScale * (biasedShaper (x) - 0.94f * biasedShaper (-x));
}
forcedinline double triodeIntegral (double x) noexcept
{
    return 0.5 * triodeScale * (biasedShaperIntegral (x) + 0.94 * biasedShaperIntegral (-x));
}

forcedinline float transformer (float x) noexcept { return x / std::sqrt (1.0f + 0.25f * x * x); }
forcedinline double transformerIntegral (double x) noexcept { return 4.0 * (std::sqrt (1.0 + 0.25 * x * x) - 1.0); }

// The small odd term that Console and Warm Clip add: amount (rT(x) - x / (1 + x^2)).
forcedinline float oddTerm (float x, float amount) noexcept { return amount * (rationalTanh (x) - x / (1.0f + x * x)); }

forcedinline float console (float x) noexcept
{
    const float a = std::abs (x);
    const float k = a < 0.9f ? x : sign (x) * (0.9f + 0.1f * rationalTanh (10.0f * (a - 0.9f)));
    return k + oddTerm (x, 0.03f);
}
forcedinline double consoleIntegral (double x) noexcept
{
    const double a = std::abs (x);
    const double g = a <= 0.9 ? 0.5 * x * x : 0.01 * rationalTanhIntegral (10.0 * (a - 0.9)) + 0.9 * (a - 0.9) + 0.405;
    return g + oddShaperIntegral (x, (double) 0.03f);
}

forcedinline float diodeFuzz (float x) noexcept { return x >= 0.0f ? x / (1.0f + x) : x / (1.0f - 1.6f * x); }
forcedinline double diodeFuzzIntegral (double x) noexcept
{
    return x >= 0.0 ? x - std::log1p (x) : -x / 1.6 - std::log1p (-1.6 * x) / 2.56;
}

forcedinline double rectifierCurve (double x) noexcept
{
    const double t = rationalTanh (x);
    return t + 0.6 * (std::sqrt (t * t + 0.01) - 0.1);
}
forcedinline float rectifier (float x) noexcept { return (float) rectifierCurve ((double) x); }
double rectifierIntegral (double x) noexcept;

forcedinline float warmClip (float x) noexcept
{
    const float a = std::abs (x);
    const float w = a <= 0.65f ? x : sign (x) * (0.65f + 0.35f * rationalTanh ((a - 0.65f) / 0.35f));
    return w + oddTerm (x, 0.08f);
}
forcedinline double warmClipIntegral (double x) noexcept
{
    const double a = std::abs (x);
    const double v = a <= 0.65 ? 0.5 * x * x : 0.1225 * rationalTanhIntegral ((a - 0.65) / 0.35) + 0.65 * (a - 0.65) + 0.21125;
    return v + oddShaperIntegral (x, (double) 0.08f);
}
} // namespace satcurve

forcedinline float styleShape (int style, float x) noexcept
{
    using namespace satcurve;
    switch (style)
    {
        case styleTape: return tape (x);
        case styleTube: return biasedShaper (x);
        case styleTriodePush: return triode (x);
        case styleTransformer: return transformer (x);
        case styleConsole: return console (x);
        case styleDiodeFuzz: return diodeFuzz (x);
        case styleRectifier: return rectifier (x);
        case styleWarmClip: return warmClip (x);
        default: return x;
    }
}

forcedinline double styleShapeIntegral (int style, double x) noexcept
{
    using namespace satcurve;
    switch (style)
    {
        case styleTape: return tapeIntegral (x);
        case styleTube: return biasedShaperIntegral (x);
        case styleTriodePush: return triodeIntegral (x);
        case styleTransformer: return transformerIntegral (x);
        case styleConsole: return consoleIntegral (x);
        case styleDiodeFuzz: return diodeFuzzIntegral (x);
        case styleRectifier: return rectifierIntegral (x);
        case styleWarmClip: return warmClipIntegral (x);
        default: return 0.5 * x * x;
    }
}

// First-order ADAA of one channel: y = (F(x) - F(xp)) / (x - xp), or the curve at the midpoint when
// the step is below 1e-7. Zero state after a reset.
struct AdaaState
{
    double x = 0.0, F = 0.0;
};

// The same step with F = styleShapeIntegral (style, x) worked out beforehand (a whole run of
// them at once, say).
forcedinline float adaaShapeWithIntegral (int style, AdaaState& s, double x, double F) noexcept
{
    const double d = x - s.x;
    const float y = std::abs (d) > 1.0e-7 ? (float) ((F - s.F) / d) : styleShape (style, (float) ((x + s.x) * 0.5));
    s.x = x;
    s.F = F;
    return y;
}

forcedinline float adaaShape (int style, AdaaState& s, double x) noexcept
{
    return adaaShapeWithIntegral (style, s, x, styleShapeIntegral (style, x));
}

// ADAA of the odd and even parts of an asymmetric curve apart, so that the even part (which
// carries the DC) can be filtered alone; odd + even is the plain ADAA result.
struct SplitAdaaState
{
    double x = 0.0, Fpos = 0.0, Fneg = 0.0;
};

forcedinline void splitAdaaShape (int style, SplitAdaaState& s, double x, float& odd, float& even) noexcept
{
    const double Fpos = styleShapeIntegral (style, x);
    const double Fneg = styleShapeIntegral (style, -x);
    const double d = x - s.x;
    if (std::abs (d) > 1.0e-7)
    {
        odd = (float) (((Fpos + Fneg) - (s.Fpos + s.Fneg)) * 0.5 / d);
        even = (float) (((Fpos - Fneg) - (s.Fpos - s.Fneg)) * 0.5 / d);
    }
    else
    {
        const float m = (float) ((x + s.x) * 0.5);
        const float fp = styleShape (style, m), fn = styleShape (style, -m);
        odd = (fp - fn) * 0.5f;
        even = (fp + fn) * 0.5f;
    }
    s.x = x;
    s.Fpos = Fpos;
    s.Fneg = Fneg;
}
} // namespace zt
