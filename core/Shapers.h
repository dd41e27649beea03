#pragma once

#include <cmath>

namespace zt
{
// x (27 + x^2) / (27 + 9 x^2), clamped to +-1 only beyond |x| = 4.97.
inline float fastTanh (float x) noexcept
{
    if (x > 4.97f) return 1.0f;
    if (x < -4.97f) return -1.0f;
    const float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

// Soft clipper with a variable knee: unchanged below 1 - knee, a tanh-like bend above, 1 at most.
inline float softClip (float x, float knee) noexcept
{
    knee = knee < 0.0f ? 0.0f : (knee > 1.0f ? 1.0f : knee);
    const float t = 1.0f - knee;
    const float a = std::abs (x);
    if (a <= t)
        return x;
    if (knee < 1.0e-4f)
        return x < 0.0f ? -1.0f : 1.0f;
    float y = t + knee * fastTanh ((a - t) / knee);
    y = y < 1.0f ? y : 1.0f;
    return x < 0.0f ? -y : y;
}

// The rational tanh, exactly +-1 with zero slope from |x| = 3 on.
inline double rationalTanh (double x) noexcept
{
    if (x >= 3.0) return 1.0;
    if (x <= -3.0) return -1.0;
    const double x2 = x * x;
    return x * (27.0 + x2) / (27.0 + 9.0 * x2);
}

inline float rationalTanh (float x) noexcept
{
    if (x >= 3.0f) return 1.0f;
    if (x <= -3.0f) return -1.0f;
    const float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

// Even antiderivative of rationalTanh, continuous at |x| = 3.
inline double rationalTanhIntegral (double x) noexcept
{
    const double a = std::abs (x);
    if (a >= 3.0)
        return a - 3.0 + 2.348392481493187;
    return (4.0 / 3.0) * std::log1p (a * a / 3.0) + a * a / 18.0;
}

// Constants of the biased shaper pair, computed once on first use.
struct ShaperTables
{
    double bias;
    double tanhAtBias;
    double slopeScale;
    double integralAtBias;
};
const ShaperTables& shaperTables() noexcept;

// Asymmetric shaper: 0 at 0 with slope 1 there.
float biasedShaper (float x) noexcept;
double biasedShaperIntegral (double x) noexcept;

// Antiderivative of amount (rationalTanh(x) - x / (1 + x^2)).
inline double oddShaperIntegral (double x, double amount) noexcept
{
    return amount * (rationalTanhIntegral (x) - 0.5 * std::log1p (x * x));
}
} // namespace zt
