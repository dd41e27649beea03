#include "core/dsp/StateVariableFilter.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace zt
{
void StateVariableFilter::setup (int newType, float freqHz, float q, float gainDb) noexcept
{
    // Owners call this every block; the tangent and power are worth skipping when nothing moved.
    // (A NaN never compares equal, so it always goes through.)
    if (newType == lastSetup.type && freqHz == lastSetup.freqHz && q == lastSetup.q && gainDb == lastSetup.gainDb
        && sampleRate == lastSetup.sampleRate)
        return;
    lastSetup = { newType, freqHz, q, gainDb, sampleRate };
    type = newType;
    const float A = std::pow (10.0f, gainDb / 40.0f);
    const float fs = (float) sampleRate;
    float f = freqHz > 5.0f ? freqHz : 5.0f;  // also takes a NaN to 5 Hz
    f = std::min (f, 0.49f * fs);
    g = std::tan (3.1415927f * f / fs);
    q = q > 0.025f ? q : 0.025f;
    k = 1.0f / q;

    switch (type)
    {
        case 0: m0 = 0.0f; m1 = 0.0f; m2 = 1.0f; break;
        case 1: m0 = 1.0f; m1 = -k; m2 = -1.0f; break;
        case 2: m0 = 0.0f; m1 = k; m2 = 0.0f; break;
        case 3: m0 = 1.0f; m1 = -k; m2 = 0.0f; break;
        case 4:
            k = 1.0f / (A * q);
            m0 = 1.0f; m1 = (A * A - 1.0f) * k; m2 = 0.0f;
            break;
        case 5:
            g = g / std::sqrt (A);
            m0 = 1.0f; m1 = (A - 1.0f) * k; m2 = A * A - 1.0f;
            break;
        case 6:
            g = g * std::sqrt (A);
            m0 = A * A; m1 = (1.0f - A) * k * A; m2 = 1.0f - A * A;
            break;
        case 7: m0 = 1.0f; m1 = -2.0f * k; m2 = 0.0f; break;
        case 8:
            g = g * std::sqrt (A);
            m0 = A; m1 = (1.0f - A) * k; m2 = 1.0f / A - A;
            break;
        default: break;  // the mix stays; only g and k follow
    }

    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

float StateVariableFilter::magnitudeDb (float freqHz) const noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double w = std::min ((double) freqHz, 0.499 * sampleRate);
    const std::complex<double> s (0.0, std::tan (pi * w / sampleRate) / (double) g);
    const std::complex<double> D = s * s + (double) k * s + 1.0;
    const std::complex<double> H = (double) m0 + (double) m1 * s / D + (double) m2 / D;
    return (float) (20.0 * std::log10 (std::max (std::abs (H), 1.0e-9)));
}

//==================================================================================================
SvfCascade::Coefficients SvfCascade::Section::convert (const FilterDesign::Section& s) noexcept
{
    Coefficients c;
    if (s.firstOrder)
    {
        c.g = (1.0 + s.a1) / std::max (1.0 - s.a1, 1.0e-12);
        c.k = 0.0;
        c.m0 = (s.b0 + s.b1) / std::max (1.0 + s.a1, 1.0e-12);  // DC gain, on the low-pass output
        c.m1 = (s.b0 - s.b1) / std::max (1.0 - s.a1, 1.0e-12);  // Nyquist gain, on the high-pass output
        c.m2 = 0.0;
        return c;
    }

    const double P = std::max (1.0 + s.a1 + s.a2, 1.0e-24);
    const double Q = std::max (1.0 - s.a1 + s.a2, 1.0e-24);
    c.g = std::sqrt (P / Q);
    c.k = 2.0 * (1.0 - s.a2) * c.g / P;
    c.m0 = (s.b0 - s.b1 + s.b2) / Q;  // Nyquist gain
    c.m1 = 2.0 * (s.b0 - s.b2) * c.g / P - c.m0 * c.k;
    c.m2 = (s.b0 + s.b1 + s.b2) / P - c.m0;
    return c;
}

void SvfCascade::Section::updateGains() noexcept
{
    const double g = current.g, m0 = current.m0, m1 = current.m1, m2 = current.m2;
    if (firstOrder)
    {
        // v = (x - s) a1, lp = v + s, s := lp + v, output m0 lp + m1 (x - lp)
        a1 = g / (1.0 + g);
        d0 = m1 + (m0 - m1) * a1;
        d1 = (m0 - m1) * (1.0 - a1);
        d2 = 0.0;
        c11 = 1.0 - 2.0 * a1;
        e1 = 2.0 * a1;
        c21 = e2 = 0.0;
        return;
    }

    // u3 = x - s2, u1 = a1 s1 + a2 u3, u2 = s2 + a2 s1 + a3 u3, s1 := 2 u1 - s1, s2 := 2 u2 - s2,
    // output m0 x + m1 u1 + m2 u2
    a1 = 1.0 / (1.0 + g * (g + current.k));
    a2 = g * a1;
    a3 = g * a2;
    d0 = m0 + m1 * a2 + m2 * a3;
    d1 = m1 * a1 + m2 * a2;
    d2 = m2 * (1.0 - a3) - m1 * a2;
    c11 = 2.0 * a1 - 1.0;
    e1 = 2.0 * a2;
    c21 = 2.0 * a2;
    e2 = 2.0 * a3;
}

void SvfCascade::Section::set (const Coefficients& c, bool isFirstOrder) noexcept
{
    current = target = c;
    if (isFirstOrder && ! firstOrder)
        state[1][0] = state[1][1] = 0.0;  // a first-order section has no second integrator
    firstOrder = isFirstOrder;
    rampLeft = 0;
    updateGains();
}

void SvfCascade::setDesign (const FilterDesign& design) noexcept
{
    count = std::clamp (design.count, 0, maxSections);
    for (int i = 0; i < count; ++i)
    {
        const auto& d = design.sections[i];
        sections[i].set (Section::convert (d), d.firstOrder);
        sections[i].clearState();
    }
    gain = targetGain = design.gain;
    gainRampLeft = 0;
}

void SvfCascade::rampToDesign (const FilterDesign& design, int numSamples) noexcept
{
    if (std::clamp (design.count, 0, maxSections) != count)
    {
        setDesign (design);
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        auto& sec = sections[i];
        const auto& d = design.sections[i];
        const Coefficients c = Section::convert (d);

        if (sec.firstOrder == d.firstOrder && numSamples > 1)
        {
            // The current values (and the integrator gains) move from the next sample frame on.
            const double n = (double) numSamples;
            sec.rampLeft = numSamples;
            sec.target = c;
            sec.step = { (c.g - sec.current.g) / n, (c.k - sec.current.k) / n, (c.m0 - sec.current.m0) / n,
                         (c.m1 - sec.current.m1) / n, (c.m2 - sec.current.m2) / n };
        }
        else
        {
            const bool orderChanged = sec.firstOrder != d.firstOrder;
            sec.set (c, d.firstOrder);
            if (orderChanged)
                sec.clearState();
        }
    }

    targetGain = design.gain;
    if (numSamples >= 1)
    {
        gainRampLeft = numSamples;
        gainStep = (targetGain - gain) / (double) numSamples;
    }
    else
    {
        // No ramp to run: take the gain now rather than never.
        gain = targetGain;
        gainRampLeft = 0;
    }
}
} // namespace zt
