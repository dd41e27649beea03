/*
 * Gives all four sections the same Butterworth coefficients from the stored rate, so the low and
 * high pairs differ only in type and output mix.
 */
#include "core/dsp/Lr4Crossover.h"

#include <algorithm>
#include <cmath>

namespace zt
{
void Lr4Crossover::setSampleRate (double sampleRate) noexcept
{
    for (auto& s : sections)
        s.sampleRate = sampleRate;
    reset();
}

void Lr4Crossover::setCutoff (float hz) noexcept
{
    constexpr float sqrt2 = 1.4142135f;
    for (int i = 0; i < 4; ++i)
    {
        auto& s = sections[i];
        const float fs = (float) s.sampleRate;
        float f = hz > 5.0f ? hz : 5.0f;  // a NaN falls to 5 Hz too
        // The tangent below runs to infinity at half the rate; at 48000 Hz this stops f at 23520
        // Hz.
        f = std::min (f, 0.49f * fs);

        s.g = std::tan (3.1415927f * f / fs);
        s.k = sqrt2;
        s.a1 = 1.0f / ((s.g + s.k) * s.g + 1.0f);
        s.a2 = s.a1 * s.g;
        s.a3 = s.a2 * s.g;

        const bool lowPass = i < 2;
        s.type = lowPass ? 0 : 1;
        // High-pass is the input less sqrt2 times the band-pass, less the low-pass.
        s.m0 = lowPass ? 0.0f : 1.0f;
        s.m1 = lowPass ? 0.0f : -sqrt2;
        s.m2 = lowPass ? 1.0f : -1.0f;
    }
}

void Lr4Crossover::reset() noexcept
{
    for (auto& s : sections)
        s.ic1eq[0] = s.ic1eq[1] = s.ic2eq[0] = s.ic2eq[1] = 0.0f;
}
} // namespace zt
