#pragma once

namespace zt
{
// The tanh-kneed soft clip of the mastering clip stages and its antiderivative, for first-order
// anti-aliased clipping (ADAA). With d = 1 - knee, |s| <= d passes unchanged and beyond it the
// curve is sign(s) (d + knee tanh ((|s| - d) / knee)), approaching but never reaching 1; a knee
// below 1e-4 is a hard clip to [-1, 1]. Exact tanh throughout (not zt::softClip's fast one), so
// the curve is the true derivative of the antiderivative and the two ADAA branches agree.
double softClipCurve (double s, double knee) noexcept;

// The antiderivative of softClipCurve, even, continuous and 0 at 0.
double softClipAntiderivative (double x, double knee) noexcept;

// One ADAA step for the inputs y and yPrev: the mean of the curve between them, or the curve at
// their midpoint when they are closer than 1e-9. The result lags the input by half a sample.
double softClipAdaa (double y, double yPrev, double knee) noexcept;

// The same step for a stream, where the antiderivative at yPrev (with this knee) is the one the
// previous step computed: returns the result and leaves the antiderivative at y in integral, for
// the next step. One antiderivative per step instead of two.
double softClipAdaa (double y, double yPrev, double integralPrev, double knee, double& integral) noexcept;
} // namespace zt
