/*
 * Biases the rational tanh and rescales it to unit slope at 0; the shaper and its antiderivative
 * share one set of constants.
 */
#include "core/Shapers.h"

namespace zt
{
const ShaperTables& shaperTables() noexcept
{
    static const ShaperTables tables = []
    {
        ShaperTables t {};
        t.bias = 0.25;
        t.tanhAtBias = rationalTanh (t.bias);
        const double slope = (rationalTanh (t.bias + 1.0e-4) - rationalTanh (t.bias - 1.0e-4)) / 2.0e-4;
        t.slopeScale = 1.0 / slope;
        t.integralAtBias = rationalTanhIntegral (t.bias);
        return t;
    }();
    return tables;
}

float biasedShaper (float x) noexcept
{
    const auto& t = shaperTables();
    return (float) ((rationalTanh ((double) x + t.bias) - t.tanhAtBias) * t.slopeScale);
}

double biasedShaperIntegral (double x) noexcept
{
    const auto& t = shaperTables();
    // Subtracting x * tanhAtBias integrates the offset biasedShaper removes; integralAtBias makes
    // the result 0 at x = 0.
    return (rationalTanhIntegral (x + t.bias) - t.integralAtBias - x * t.tanhAtBias) * t.slopeScale;
}
} // namespace zt
