#pragma once

// Sine and cosine of a float angle for the per-sample modulators: the angle is widened to double
// and folded into [-pi/2, pi/2], where a short odd polynomial is exact to about 1e-13; the result
// is rounded to float once. That is within an ulp of the C library's sinf/cosf (in nearly every
// case the same float), without its call or its branches, so a loop over a bank of modulators
// vectorises. Meant for angles of a few turns at most (the modulators pass 0..2 pi).
namespace zt
{
namespace floatSine
{
// sin x for |x| <= pi/2 + a little: the Taylor series to x^17 (the next term is below 5e-14).
inline double sinFolded (double x) noexcept
{
    constexpr double c3 = -1.0 / 6.0, c5 = 1.0 / 120.0, c7 = -1.0 / 5040.0, c9 = 1.0 / 362880.0,
                     c11 = -1.0 / 39916800.0, c13 = 1.0 / 6227020800.0, c15 = -1.0 / 1307674368000.0,
                     c17 = 1.0 / 355687428096000.0;
    const double y = x * x;
    const double y2 = y * y, y4 = y2 * y2;
    // Estrin's scheme: short dependency chains.
    const double p0 = (1.0 + c3 * y) + (c5 + c7 * y) * y2;
    const double p1 = (c9 + c11 * y) + (c13 + c15 * y) * y2;
    return x * ((p0 + p1 * y4) + c17 * (y4 * y4));
}

// x brought to [-pi, pi] by whole turns, then folded into [-pi/2, pi/2] with the same sine:
// x := pi - x above pi/2, -pi - x below -pi/2. The turn count is rounded with the 1.5 * 2^52
// trick, which vectorises on the x86-64 baseline.
inline double fold (double x) noexcept
{
    constexpr double pi = 3.141592653589793, halfPi = 1.5707963267948966, twoPi = 6.283185307179586;
    constexpr double roundingShift = 6755399441055744.0;
    const double turns = (x * (1.0 / twoPi) + roundingShift) - roundingShift;
    x -= turns * twoPi;
    x = x > halfPi ? pi - x : x;
    x = x < -halfPi ? -pi - x : x;
    return x;
}
} // namespace floatSine

inline float floatSin (float angle) noexcept
{
    return (float) floatSine::sinFolded (floatSine::fold ((double) angle));
}

inline float floatCos (float angle) noexcept
{
    return (float) floatSine::sinFolded (floatSine::fold (1.5707963267948966 - (double) angle));
}
} // namespace zt
