/*
 * Turns driven samples into a levelled signal p and a shaped one that adds only the filtered
 * change of the saturator and clipper to a delayed copy of p. prepare() derives the rate-dependent
 * coefficients and clears the state, and beginBlock() must set the style before samples run.
 * process() handles one channel and processPair() both; each ends in shape(), and advance() must
 * follow once both channels are done, since they share one write position. passThroughRun()
 * replaces that whole sequence while isPassThrough() holds. The routes share all state, so a
 * change to the arithmetic of one must be mirrored in the others.
 */
#include "modules/mastering_bus/MaximizerClipStage.h"

#include "core/Shapers.h"
#include "core/dsp/SoftClipCurve.h"
#include "core/dsp/StereoSvf.h"
#include <algorithm>
#include <cmath>
#include "core/dsp/GainPairMath.h"

namespace zt
{
namespace
{
// Step size of a one-pole follower with this time constant; 15 ms at 48 kHz gives 1 - exp(-1/720),
// about 0.00139. expm1 keeps the precision that subtracting two nearly equal numbers would lose.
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
        // The knee is the part of the curve below the clip level, as a fraction of that level.
        // With clipDb 4 and kneeOnsetDb 2 it is 1 - 10^(-0.1) = 0.2057, so bending starts at
        // 0.7943 of the clip level.
        s.knee = std::clamp (1.0 - std::pow (10.0, (kneeOnsetDb - clipDb) / 20.0), 0.02, 0.9);
    }
    return s;
}

void MaximizerClipStage::prepare (double rate)
{
    sampleRate = rate;
    // shape() fetches both kernels while audio runs; asking for them here puts any first-call work
    // ahead of processing.
    fir4xUpKernel();
    fir4xDownKernel();
    // The bound keeps the cutoff below half the sample rate, where the tangent further down would
    // blow up.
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
    // Puts the DC blocker's corner near 5 Hz; at 48 kHz the coefficient is about 0.99935.
    dcCoef = (float) (1.0 - 10.0 * 3.141592653589793 / rate);
    // The ring must hold more than the 32 delayed samples, and passThroughRun() wraps its index
    // with size - 1, which relies on a power-of-two size.
    clean.resize (36);
    reset();
}

// Clears signal state only; coefficients and the style's settings stay. The band gain restarts at
// exactly 1, the value isPassThrough() tests for.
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

// A NaN in a recursive state such as the envelope or the DC blocker's output feeds back into
// itself and stays until reset().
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
    // Rises with the 15 ms coefficient and falls with the 180 ms one.
    envelope[ch] += (a - envelope[ch]) * (a > envelope[ch] ? attack : release);
    const float target = settings.levellerOn ? levellerTarget (envelope[ch], ceilingDb) : 1.0f;
    bandGain[ch] += (target - bandGain[ch]) * smoothing;
    // Bilinear one-pole: v is the half step, lowBand the output, and the stored state moves by
    // twice v.
    const float v = (x - band[ch]) * bandCoef;
    const float lowBand = v + band[ch];
    band[ch] = lowBand + v;
    // Exact unity returns x untouched, so even the sign of a zero survives; otherwise only the low
    // band is scaled, by adding its change to x.
    p = bandGain[ch] == 1.0f ? x : x + (bandGain[ch] - 1.0f) * lowBand;
    return shape (ch, p, gC);
}

// Half of the excess over the threshold is removed, up to 6 dB, which is reached 12 dB above it.
// With the ceiling at -1 dB and an envelope of 0.5 (-6.02 dB), the excess over -10 dB is 3.98 dB,
// the cut 1.99 dB and the gain about 0.795. A zero envelope counts as -200 dB and gives gain 1.
float MaximizerClipStage::levellerTarget (float env, float ceilingDb) noexcept
{
    const float excess = std::max (0.0f, 20.0f * std::log10 (std::max (1.0e-10f, env)) - (ceilingDb - 9.0f));
    return std::pow (10.0f, -std::min (0.5f * excess, 6.0f) / 20.0f);
}

namespace
{
using gainPair::loadTwo;
// Writes two floats only; a full four-lane store would overrun the two-element state arrays into
// the members behind them.
inline void storeTwo (float* v, __m128 x) noexcept { _mm_storel_epi64 (reinterpret_cast<__m128i*> (v), _mm_castps_si128 (x)); }

// StateVariableFilter::processSample on both channels (lanes 0 and 1), the same operations in the
// same order.
inline __m128 svfPair (StateVariableFilter& f, __m128 x) noexcept
{
    const __m128 ic1 = loadTwo (f.ic1eq), ic2 = loadTwo (f.ic2eq);
    const __m128 a2 = _mm_set1_ps (f.a2);
    const __m128 v3 = _mm_sub_ps (x, ic2);
    const __m128 v1 = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (f.a1), ic1), _mm_mul_ps (a2, v3));
    const __m128 v2 = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (_mm_set1_ps (f.a3), v3));
    const __m128 two = _mm_set1_ps (2.0f);
    storeTwo (f.ic1eq, _mm_sub_ps (_mm_mul_ps (two, v1), ic1));
    storeTwo (f.ic2eq, _mm_sub_ps (_mm_mul_ps (two, v2), ic2));
    return _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (f.m0), x), _mm_mul_ps (_mm_set1_ps (f.m1), v1)),
                       _mm_mul_ps (_mm_set1_ps (f.m2), v2));
}
} // namespace

void MaximizerClipStage::processPair (float x0, float x1, float gC, float ceilingDb, float* p, float* clipped) noexcept
{
    // The low band of process() for both channels at once.
    const __m128 in = _mm_setr_ps (x0, x1, 0.0f, 0.0f);
    const __m128 lp = svfPair (lowPass[1], svfPair (lowPass[0], in));
    const __m128 a = _mm_andnot_ps (_mm_set1_ps (-0.0f), lp);
    __m128 env = loadTwo (envelope);
    const __m128 rising = _mm_cmpgt_ps (a, env);
    const __m128 coef = _mm_or_ps (_mm_and_ps (rising, _mm_set1_ps (attack)), _mm_andnot_ps (rising, _mm_set1_ps (release)));
    env = _mm_add_ps (env, _mm_mul_ps (_mm_sub_ps (a, env), coef));
    storeTwo (envelope, env);
    __m128 target = _mm_set1_ps (1.0f);
    if (settings.levellerOn)
    {
        // Reads the envelope back from memory, so the store above has to come first.
        target = _mm_setr_ps (levellerTarget (envelope[0], ceilingDb), levellerTarget (envelope[1], ceilingDb), 1.0f, 1.0f);
    }
    __m128 gain = loadTwo (bandGain);
    gain = _mm_add_ps (gain, _mm_mul_ps (_mm_sub_ps (target, gain), _mm_set1_ps (smoothing)));
    storeTwo (bandGain, gain);
    const __m128 previous = loadTwo (band);
    const __m128 v = _mm_mul_ps (_mm_sub_ps (in, previous), _mm_set1_ps (bandCoef));
    const __m128 lowBand = _mm_add_ps (v, previous);
    storeTwo (band, _mm_add_ps (lowBand, v));
    // Chosen per lane, as one channel's gain can be exactly 1 while the other's is still moving.
    const __m128 unity = _mm_cmpeq_ps (gain, _mm_set1_ps (1.0f));
    const __m128 levelled = _mm_add_ps (in, _mm_mul_ps (_mm_sub_ps (gain, _mm_set1_ps (1.0f)), lowBand));
    storeTwo (p, _mm_or_ps (_mm_and_ps (unity, in), _mm_andnot_ps (unity, levelled)));

    clipped[0] = shape (0, p[0], gC);
    clipped[1] = shape (1, p[1], gC);
}

// The settings alone don't decide this: after a style change the band gain may still be off 1 and
// the decimator may still hold residual. The comparisons are exact because the fast route promises
// identical bits.
bool MaximizerClipStage::isPassThrough() const noexcept
{
    if (settings.saturation > 0.0f || settings.clipOn || settings.levellerOn)
        return false;
    for (int ch = 0; ch < 2; ++ch)
        if (bandGain[ch] != 1.0f || residualTail[ch] != 0 || dcIn[ch] != 0.0f || dcOut[ch] != 0.0f)
            return false;
    return true;
}

void MaximizerClipStage::passThroughRun (const float* x0, const float* x1, int count, float* clipped0, float* clipped1) noexcept
{
    // The low band: the filters, the envelope and the band's one-pole keep running for a later
    // switch to the leveller. The band gain's target is 1 and it is 1, so it stays. Their chains
    // of dependent steps bound the loop, so their states stay in registers over the run and
    // nothing else is in it.
    StereoSvf first, second;
    first.load (lowPass[0], lowPass[0]);
    second.load (lowPass[1], lowPass[1]);
    __m128 env = loadTwo (envelope), previous = loadTwo (band);
    const __m128 attackV = _mm_set1_ps (attack), releaseV = _mm_set1_ps (release), coefV = _mm_set1_ps (bandCoef);
    for (int j = 0; j < count; ++j)
    {
        const __m128 in = _mm_setr_ps (x0[j], x1[j], 0.0f, 0.0f);
        const __m128 lp = second.process (first.process (in));
        const __m128 a = _mm_andnot_ps (_mm_set1_ps (-0.0f), lp);
        const __m128 rising = _mm_cmpgt_ps (a, env);
        const __m128 coef = _mm_or_ps (_mm_and_ps (rising, attackV), _mm_andnot_ps (rising, releaseV));
        env = _mm_add_ps (env, _mm_mul_ps (_mm_sub_ps (a, env), coef));
        const __m128 v = _mm_mul_ps (_mm_sub_ps (in, previous), coefV);
        // Summed in the same order as lowBand + v in processPair(), so the rounding matches.
        previous = _mm_add_ps (_mm_add_ps (v, previous), v);
    }
    first.store (lowPass[0], lowPass[0]);
    second.store (lowPass[1], lowPass[1]);
    storeTwo (envelope, env);
    storeTwo (band, previous);

    // The clean path's delay and the interpolator's history; the decimator takes silence. The DC
    // blocker at rest adds +0.
    const int mask = clean.size - 1;
    float* const ring0 = clean.channel[0].data();
    float* const ring1 = clean.channel[1].data();
    int w = clean.writeIndex;
    for (int j = 0; j < count; ++j)
    {
        ring0[w] = x0[j];
        ring1[w] = x1[j];
        // The mask also wraps negative positions: in a 64-sample ring, w = 5 gives -27 & 63 = 37.
        // Adding 0.0f turns -0 into +0, as the sum at the end of shape() does.
        clipped0[j] = ring0[(w - delaySamples) & mask] + 0.0f;
        clipped1[j] = ring1[(w - delaySamples) & mask] + 0.0f;
        w = (w + 1) & mask;
        oversampler.store (0, x0[j]);
        oversampler.store (1, x1[j]);
    }
    // Stands in for one advance() per sample, so the caller must not advance again for this run.
    clean.writeIndex = w;
    oversampler.storeSilence (0, count);
    oversampler.storeSilence (1, count);
}

float MaximizerClipStage::shape (int ch, float p, float gC) noexcept
{
    // Written before it is read, so the delay is exactly 32 samples and lines up with the
    // oversampler's latency.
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
        // Dividing by the slope of tanh at the bias point brings the gain for small signals back
        // to about 1, and subtracting tanhBias maps silence to zero.
        const float biasNorm = 1.0f / (1.0f - tanhBias * tanhBias + 1.0e-6f);
        for (int k = 0; k < 4; ++k)
        {
            float v = u[k];
            if (s > 0.0f)
            {
                const float w = u[k] / twoC;
                const float shaped = settings.biased ? (fastTanh (w + bias) - tanhBias) * biasNorm : fastTanh (w);
                // Saturation is relative to twice the ceiling gain, which must therefore be above
                // zero. With gC = 1, s = 0.2 and no bias, u = 1 becomes 1 + 0.2 * (0.924 - 1),
                // about 0.985.
                v = u[k] + s * (shaped * twoC - u[k]);
            }
            if (settings.clipOn)
            {
                const double y = (double) v / (double) L;
                const double c = adaa[ch].step (y, settings.knee);
                const float q = u[k] / L;
                // The antiderivative clipper yields the mean of the curve between two successive
                // inputs, which lags by half an oversampled step. The unshaped signal is averaged
                // the same way so that the two cancel where the curve is straight: without
                // saturation, 0.2 then 0.4 gives 0.3 on both sides and no residual.
                r[k] = L * (float) c - L * (q + qPrev[ch]) * 0.5f;
                qPrev[ch] = q;
            }
            else
            {
                r[k] = v - u[k];
            }
        }
        out = oversampler.downsample (ch, r, fir4xDownKernel());
        // Each sample feeds the decimator four values, so 129 / 4 + 1 = 33 samples bring 132
        // zeros, enough to flush all its taps.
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

    // Only the residual is blocked, so the offset made by the biased saturator goes while DC in
    // the clean path stays. This also runs when nothing is shaped, letting the blocker's own tail
    // decay instead of stopping abruptly.
    const float blocked = out - dcIn[ch] + dcCoef * dcOut[ch];
    dcIn[ch] = out;
    dcOut[ch] = blocked;
    return cleanDelayed + blocked;
}
} // namespace zt
