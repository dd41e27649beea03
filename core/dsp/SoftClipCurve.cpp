/*
 * Clips by averaging the curve between neighbouring inputs: a difference of antiderivatives over
 * the input step, with the curve itself as fallback for tiny steps. The stateful form must see
 * samples in order, as each step uses the last one's antiderivative.
 */
#include "core/dsp/SoftClipCurve.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
// Also keeps the divisions by knee away from zero.
constexpr double hardKnee = 1.0e-4;
}

double softClipCurve (double s, double knee) noexcept
{
    if (knee < hardKnee)
        return std::clamp (s, -1.0, 1.0);

    const double d = 1.0 - knee;
    const double a = std::abs (s);
    if (a <= d)
        return s;
    return std::copysign (knee * std::tanh ((a - d) / knee) + d, s);
}

double softClipAntiderivative (double x, double knee) noexcept
{
    const double a = std::abs (x);
    // The -0.5 joins the pieces: both give 0.5 at a = 1.
    if (knee < hardKnee)
        return a <= 1.0 ? 0.5 * x * x : a - 0.5;

    const double d = 1.0 - knee;
    if (a <= d)
        return 0.5 * x * x;

    // The integral of k tanh ((t - d) / k) from d to a is k^2 ln cosh (u), written so that it
    // cannot overflow for a large u.
    constexpr double ln2 = 0.6931471805599453;
    const double u = (a - d) / knee;
    // At a = d, u is 0 and log1p (1) cancels ln2, leaving 0.5 d^2 as in the branch above.
    return knee * knee * (std::log1p (std::exp (-2.0 * u)) + u - ln2) + 0.5 * d * d + (a - d) * d;
}

double softClipAdaa (double y, double yPrev, double knee) noexcept
{
    const double dy = y - yPrev;
    // Equal inputs would give 0 / 0, and nearly equal ones mostly rounding error.
    if (std::abs (dy) < 1.0e-9)
        return softClipCurve (0.5 * (y + yPrev), knee);
    return (softClipAntiderivative (y, knee) - softClipAntiderivative (yPrev, knee)) / dy;
}

double SoftClipAdaaState::step (double y, double knee) noexcept
{
    // Both antiderivatives in the difference must share one knee, or their mismatch would be
    // divided by a possibly tiny dy.
    if (knee != previousKnee)
    {
        previousKnee = knee;
        previousF = softClipAntiderivative (previous, knee);
    }
    // Needed even when the midpoint is used: the next step reads it as previousF.
    const double f = softClipAntiderivative (y, knee);
    const double dy = y - previous;
    const double c = std::abs (dy) < 1.0e-9 ? softClipCurve (0.5 * (y + previous), knee) : (f - previousF) / dy;
    previous = y;
    previousF = f;
    return c;
}
} // namespace zt
