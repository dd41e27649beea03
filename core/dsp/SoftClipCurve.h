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

// The same step for a running signal: it keeps the previous input and its antiderivative, so each
// sample evaluates the antiderivative once. A change of knee re-evaluates the kept one.
struct SoftClipAdaaState
{
    double previous = 0.0, previousF = 0.0, previousKnee = 0.0;

    void reset() noexcept { previous = previousF = previousKnee = 0.0; }
    double step (double y, double knee) noexcept;
};
} // namespace zt
