#include "modules/mastering_bus/MaximizerClipStage.h"

#include "core/Shapers.h"
#include "core/dsp/SoftClipCurve.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
float onePole (double seconds, double rate) noexcept
{
    return (float) -std::expm1 (-1.0 / (seconds * rate));
}
} // namespace

MaximizerClipStage::Settings MaximizerClipStage::makeSettings (float clipDb, float kneeOnsetDb, float saturation, bool biased,
                                                                bool leveller) noexcept
{
    Settings s;
    s.saturation = saturation;
    s.biased = biased;
    s.levellerOn = leveller;
    s.clipOn = clipDb >= 0.0f;
    if (s.clipOn)
    {
        s.clipFactor = std::pow (10.0f, clipDb / 20.0f);
        s.knee = std::clamp (1.0 - std::pow (10.0, (kneeOnsetDb - clipDb) / 20.0), 0.02, 0.9);
    }
    return s;
}

void MaximizerClipStage::prepare (double rate)
{
    sampleRate = rate;
    fir4xUpKernel();
    fir4xDownKernel();
    const float cutoff = (float) std::min (150.0, 0.49 * rate);
    for (auto& f : lowPass)
    {
        f.sampleRate = rate;
        f.setup (0, cutoff, 0.7071f, 0.0f);
    }
    const double g = std::tan (3.141592653589793 * cutoff / rate);
    bandCoef = (float) (g / (1.0 + g));
    attack = onePole (0.015, rate);
    release = onePole (0.18, rate);
    smoothing = onePole (0.01, rate);
    dcCoef = (float) (1.0 - 10.0 * 3.141592653589793 / rate);
    clean.resize (36);
    reset();
}

void MaximizerClipStage::reset() noexcept
{
    for (auto& f : lowPass)
        f.ic1eq[0] = f.ic1eq[1] = f.ic2eq[0] = f.ic2eq[1] = 0.0f;
    oversampler.reset();
    clean.clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        envelope[ch] = 0.0f;
        bandGain[ch] = 1.0f;
        band[ch] = 0.0f;
        adaa[ch].reset();
        qPrev[ch] = 0.0f;
        residualTail[ch] = 0;
        dcIn[ch] = dcOut[ch] = 0.0f;
    }
}

bool MaximizerClipStage::isFinite() const noexcept
{
    for (int ch = 0; ch < 2; ++ch)
        for (float v : { envelope[ch], bandGain[ch], band[ch], qPrev[ch], dcIn[ch], dcOut[ch], (float) adaa[ch].previousF,
                         lowPass[0].ic1eq[ch], lowPass[0].ic2eq[ch], lowPass[1].ic1eq[ch], lowPass[1].ic2eq[ch] })
            if (! std::isfinite (v))
                return false;
    return true;
}

float MaximizerClipStage::process (int ch, float x, float gC, float ceilingDb, float& p) noexcept
{
    // Low band: the envelope of the two-stage low-pass sets the band gain, which scales the
    // one-pole band of x.
    const float lp = lowPass[1].processSample (lowPass[0].processSample (x, ch), ch);
    const float a = std::abs (lp);
    envelope[ch] += (a - envelope[ch]) * (a > envelope[ch] ? attack : release);
    float target = 1.0f;
    if (settings.levellerOn)
    {
        const float excess = std::max (0.0f, 20.0f * std::log10 (std::max (1.0e-10f, envelope[ch])) - (ceilingDb - 9.0f));
        target = std::pow (10.0f, -std::min (0.5f * excess, 6.0f) / 20.0f);
    }
    bandGain[ch] += (target - bandGain[ch]) * smoothing;
    const float v = (x - band[ch]) * bandCoef;
    const float lowBand = v + band[ch];
    band[ch] = lowBand + v;
    p = bandGain[ch] == 1.0f ? x : x + (bandGain[ch] - 1.0f) * lowBand;

    clean.write (ch, p);
    const float cleanDelayed = clean.read (ch, delaySamples);

    const bool shaping = settings.saturation > 0.0f || settings.clipOn;
    float out = 0.0f;
    if (shaping)
    {
        float u[4], r[4];
        oversampler.upsample (ch, p, fir4xUpKernel(), u);
        const float s = settings.saturation;
        const float twoC = 2.0f * gC;
        const float L = gC * settings.clipFactor;
        constexpr float bias = 0.12f;
        const float tanhBias = fastTanh (bias);
        const float biasNorm = 1.0f / (1.0f - tanhBias * tanhBias + 1.0e-6f);
        for (int k = 0; k < 4; ++k)
        {
            float v = u[k];
            if (s > 0.0f)
            {
                const float w = u[k] / twoC;
                const float shaped = settings.biased ? (fastTanh (w + bias) - tanhBias) * biasNorm : fastTanh (w);
                v = u[k] + s * (shaped * twoC - u[k]);
            }
            if (settings.clipOn)
            {
                const double y = (double) v / (double) L;
                const double c = adaa[ch].step (y, settings.knee);
                const float q = u[k] / L;
                r[k] = L * (float) c - L * (q + qPrev[ch]) * 0.5f;
                qPrev[ch] = q;
            }
            else
            {
                r[k] = v - u[k];
            }
        }
        out = oversampler.downsample (ch, r, fir4xDownKernel());
        residualTail[ch] = Fir4xOversampler::numTaps / 4 + 1;
    }
    else
    {
        // Nothing to shape: the interpolator keeps its history for a later switch, and the
        // decimator runs only until the last residual has left its 129 taps.
        oversampler.store (ch, p);
        if (residualTail[ch] > 0)
        {
            static constexpr float zero[4] {};
            out = oversampler.downsample (ch, zero, fir4xDownKernel());
            --residualTail[ch];
        }
        else
        {
            oversampler.storeSilence (ch);
        }
    }

    const float blocked = out - dcIn[ch] + dcCoef * dcOut[ch];
    dcIn[ch] = out;
    dcOut[ch] = blocked;
    return cleanDelayed + blocked;
}
} // namespace zt
