#include "modules/eq_dynamics/FetComp.h"

#include "core/Shapers.h"
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/Float4Shapers.h"
#include "core/dsp/ScalarExactLanes.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
constexpr double twoPi = 6.283185307179586;
constexpr float ln10Over20 = 0.11512925464970229f;
constexpr float dbPerOctave = 6.020599913279624f; // 20 log10 (2)
constexpr float outputLimit = 3.98f;

// One-pole smoothing coefficient 1 - exp(-x), x = 1 / (time x rate), of a time constant at the
// given rate; instant for times <= 0. Long times (x below 0.01, every release) take the series
// x (1 - x/2 (1 - x/3)), within 5e-8 relative and far cheaper than the library's expm1.
float onePole (double seconds, double rate) noexcept
{
    if (! (seconds > 0.0))
        return 1.0f;
    const float x = (float) (1.0 / (seconds * rate));
    return x < 0.01f ? x * (1.0f - 0.5f * x * (1.0f - x * (1.0f / 3.0f))) : -std::expm1 (-x);
}

float dbToGain (float db) noexcept { return std::exp (db * ln10Over20); }

float gainToDb (float gain) noexcept { return dbPerOctave * std::log2 (gain); }

// The sample loop in SSE lanes, each lane doing exactly the scalar operations in the same order
// (ScalarExactLanes.h), so every value has the bits a scalar loop would give it. The gain loop
// runs both channels side by side in lanes 0 and 1 (branches on the signal become selects), as do
// the output filters; the detector and the FET stage take four sub-samples of one channel at a
// time. The library's log and exp stay scalar, one call per value, and one call for both channels
// when their arguments have the same bits (linked).
using namespace exactLanes;

inline Lanes fastTanhLanes (Lanes x) noexcept { return (Lanes) fastTanh4 ((Float4) x); }

// Soft knee of width K around the threshold, lane by lane: the reduction drive k(e) of the
// overshoot e and its slope k'(e); 0 below -K/2, e above K/2, (e + K/2)^2 / 2K between. Both
// quotients of the curve share one division.
struct KneeLanes
{
    Lanes value, slope;
};

struct KneeShape
{
    Lanes halfK, minusHalfK, divisors; // divisors: 2K, 2K, K, K
    bool hard;                         // K <= 0
    int usedLanes;                     // lane bits that carry a channel
};

inline KneeLanes kneeLanes (Lanes e, const KneeShape& s) noexcept
{
    if (s.hard)
    {
        const Lanes over = _mm_cmpgt_ps (e, _mm_setzero_ps());
        return { _mm_and_ps (over, e), _mm_and_ps (over, splat (1.0f)) };
    }
    const Lanes below = _mm_cmple_ps (e, s.minusHalfK), above = _mm_cmpge_ps (e, s.halfK);
    if ((_mm_movemask_ps (_mm_or_ps (below, above)) & s.usedLanes) == s.usedLanes)
        return { _mm_and_ps (above, e), _mm_and_ps (above, splat (1.0f)) }; // no lane on the curve
    const Lanes t = _mm_add_ps (e, s.halfK);
    const Lanes q = _mm_div_ps (_mm_movelh_ps (_mm_mul_ps (t, t), t), s.divisors);
    const Lanes value = _mm_andnot_ps (below, select (above, e, q));
    const Lanes slope = _mm_andnot_ps (below, select (above, splat (1.0f), _mm_movehl_ps (q, q)));
    return { value, slope };
}

// Nearest integer, halves to the even neighbour, for the numbers shown in notes.
juce::String evenRounded (double v)
{
    const double r = std::round (v);
    const double whole = (std::abs (v - std::trunc (v)) == 0.5 && std::fmod (r, 2.0) != 0.0) ? r - std::copysign (1.0, v) : r;
    return juce::String ((int) whole);
}
} // namespace

FetComp::FetComp (juce::String moduleId, juce::String moduleName, bool withMix)
    : Module (std::move (moduleId), std::move (moduleName)), hasMix (withMix)
{
    colourTag = "9000K";
}

void FetComp::addParameters (ParamDeclarer& d)
{
    d.flt (inputParam, "input", "Input", -24.0f, 36.0f, 0.0f, "dB", noSkew, 1);
    d.flt (outputParam, "output", "Output", -24.0f, 24.0f, 2.0f, "dB", noSkew, 1);
    d.flt (attackParam, "attack", "Attack", 0.02f, 0.8f, 0.2f, "ms", 0.15f, 2);
    d.flt (releaseParam, "release", "Release", 50.0f, 1100.0f, 250.0f, "ms", 250.0f, 0);
    d.choice (ratioParam, "ratio", "Ratio", { "4:1", "8:1", "12:1", "20:1", "ALL", "2:1" }, 0);
    d.choice (revParam, "rev", "Revision", { "Blue", "Black" }, 1);
    d.choice (schpfParam, "schpf", "SC HPF", { "Off", "60 Hz", "90 Hz", "150 Hz", "250 Hz" }, 0);
    d.toggle (extscParam, "extsc", "External SC", false);
    d.toggle (linkParam, "link", "Stereo Link", true);
    d.choice (meterParam, "meter", "Meter", { "GR", "Output" }, 0);
    if (hasMix)
        d.flt (mixParam, "mix", "Mix", 0.0f, 100.0f, 100.0f, "%", noSkew, 1);
}

void FetComp::prepare (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    osRate = 4.0 * newSampleRate;
    fir4xUpKernel();
    for (auto& f : sidechainFilter)
        f.sampleRate = osRate;
    dcCoef = (float) (1.0 - twoPi * 5.0 / osRate);
    lpCoef = (float) std::exp (-twoPi * 70000.0 / osRate);

    const int ramp = std::max (1, (int) (osRate * 0.020));
    for (auto* s : { &inputGain, &outputGain, &thresholdDb, &ratioMinusOne, &mixGain })
    {
        s->setRampSamples (ramp);
        s->remaining = 0;
        s->initialised = false;
    }
    dryDelay.resize (latency + 8);
    hpfIndex = -1;
    reset();
}

int FetComp::ratioIndex() const noexcept
{
    return std::clamp ((int) std::lround (ratioParam.get()), 0, numRatios - 1);
}

void FetComp::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        grDb[ch] = allExtraDb[ch] = allEnvelope[ch] = programEnvelope[ch] = prevSidechain[ch] = 0.0f;
        peakHistory[ch][0] = peakHistory[ch][1] = 0.0f;
        sidechainFilter[ch].ic1eq[0] = sidechainFilter[ch].ic1eq[1] = 0.0f;
        sidechainFilter[ch].ic2eq[0] = sidechainFilter[ch].ic2eq[1] = 0.0f;
        dcX1[ch] = dcY1[ch] = lpState[ch] = 0.0f;
    }
    oversampler.reset();
    dryDelay.clear();

    const auto& setting = ratioTable[(size_t) ratioIndex()];
    auto snap = [] (SmoothedGain& s, float v)
    {
        s.current = s.target = v;
        s.remaining = 0;
        s.initialised = true;
    };
    snap (inputGain, dbToGain (inputParam.get()));
    snap (outputGain, dbToGain (outputParam.get()));
    snap (thresholdDb, setting.thresholdDb);
    snap (ratioMinusOne, setting.ratio - 1.0f);
    snap (mixGain, hasMix ? mixParam.get() / 100.0f : 1.0f);
}

bool FetComp::signalStateIsFinite() const noexcept
{
    float sum = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        sum += grDb[ch] + allExtraDb[ch] + allEnvelope[ch] + programEnvelope[ch] + prevSidechain[ch]
             + peakHistory[ch][0] + peakHistory[ch][1] + dcX1[ch] + dcY1[ch] + lpState[ch]
             + sidechainFilter[ch].ic1eq[ch] + sidechainFilter[ch].ic2eq[ch];
    return std::isfinite (sum);
}

template <int C>
void FetComp::processSamples (juce::AudioBuffer<float>& buffer, const BlockSettings& b, float& blockMax,
                              double& blockSumSquares) noexcept
{
    float* io[2] {};
    const float* sc[2] {};
    const bool external = b.sidechain != nullptr;
    for (int ch = 0; ch < C; ++ch)
    {
        io[ch] = buffer.getWritePointer (ch);
        if (external)
            sc[ch] = b.sidechain->getReadPointer (std::min (ch, b.sidechain->getNumChannels() - 1));
    }

    // The gain loop's state of both channels in lanes (a mono block runs channel 0 in both lanes
    // and keeps lane 0); the rest stays per channel. Written back at the end.
    const int other = C == 2 ? 1 : 0;
    Lanes gr = lanes (grDb[0], grDb[other]), progEnv = lanes (programEnvelope[0], programEnvelope[other]);

    const KneeShape shape { splat (0.5f * b.K), splat (-0.5f * b.K), _mm_setr_ps (2.0f * b.K, 2.0f * b.K, b.K, b.K),
                            b.K <= 0.0f, C == 2 ? 3 : 1 };
    const Lanes aA = splat (b.aA), pUp = splat (b.pUp), pDown = splat (b.pDown), b1 = splat (b.b1), b2 = splat (b.b2),
                bias = splat (b.bias), L0 = splat (b.L0), driveOut = splat (b.driveOut), D = splat (b.D),
                one = splat (1.0f), zero = _mm_setzero_ps();
    const int usedLanes = C == 2 ? 3 : 1;
    const float lpRest = 1.0f - lpCoef;

    Lanes G = zero;
    double sumSquares = 0.0;
    ChunkWork& w = work;

    for (int start = 0; start < b.numSamples; start += chunkSamples)
    {
        const int length = std::min (chunkSamples, b.numSamples - start);
        const int subSamples = 4 * length;

        // Pass 1, the detector: everything before the gain loop, which depends on the input only.
        for (auto [smoother, values] : { std::pair { &inputGain, w.inputGain }, std::pair { &outputGain, w.outputGain },
                                         std::pair { &thresholdDb, w.thresholdDb }, std::pair { &ratioMinusOne, w.ratioMinusOne } })
        {
            if (smoother->isRamping())
                for (int k = 0; k < subSamples; ++k)
                    values[k] = smoother->next();
            else
                std::fill (values, values + subSamples, smoother->current);
        }
        for (int ch = 0; ch < C; ++ch)
        {
            float* in = w.signal[ch];
            float* det = w.reductionDb[ch];
            for (int j = 0; j < length; ++j)
                oversampler.upsample (ch, io[ch][start + j], b.kernel, in + 4 * j);

            // Parabolic peak of the last three magnitudes, so a peak between samples is not missed.
            // Four sub-samples at a time: newer and older are the magnitudes one and two before.
            Lanes previous = _mm_setr_ps (0.0f, 0.0f, peakHistory[ch][0], peakHistory[ch][1]);
            float prevSc = prevSidechain[ch];
            StateVariableFilter& filter = sidechainFilter[ch];
            for (int j = 0; j < length; ++j)
            {
                const Lanes gains = _mm_load_ps (w.inputGain + 4 * j);
                const Lanes x = _mm_mul_ps (_mm_load_ps (in + 4 * j), gains);
                _mm_store_ps (in + 4 * j, x);
                Lanes d = x;
                const float s = external ? sc[ch][start + j] : 0.0f;
                if (external)
                {
                    d = _mm_mul_ps (_mm_add_ps (splat (prevSc), _mm_mul_ps (_mm_mul_ps (splat (s - prevSc), _mm_setr_ps (1.0f, 2.0f, 3.0f, 4.0f)),
                                                                            splat (0.25f))),
                                    gains);
                }
                prevSc = s;
                if (b.hp > 0)
                {
                    alignas (16) float v[4];
                    _mm_store_ps (v, d);
                    for (auto& e : v)
                        e = filter.processSample (e, ch);
                    d = _mm_load_ps (v);
                }

                const Lanes m = absOf (d);
                const Lanes older = _mm_shuffle_ps (previous, m, _MM_SHUFFLE (1, 0, 3, 2));
                const Lanes newer = _mm_shuffle_ps (_mm_shuffle_ps (previous, m, _MM_SHUFFLE (0, 0, 3, 3)), m, _MM_SHUFFLE (2, 1, 2, 0));
                const Lanes q = _mm_sub_ps (_mm_sub_ps (_mm_mul_ps (splat (2.0f), newer), older), m);
                const Lanes isPeak = _mm_and_ps (_mm_and_ps (_mm_cmpge_ps (newer, older), _mm_cmpge_ps (newer, m)),
                                                 _mm_and_ps (_mm_cmpgt_ps (newer, splat (1.0e-6f)), _mm_cmpgt_ps (q, splat (1.0e-9f))));
                const Lanes diff = _mm_sub_ps (older, m);
                const Lanes vertex = _mm_add_ps (newer, _mm_div_ps (_mm_mul_ps (diff, diff), _mm_mul_ps (splat (8.0f), select (isPeak, q, one))));
                _mm_store_ps (det + 4 * j, select (_mm_and_ps (isPeak, _mm_cmpgt_ps (vertex, m)), vertex, m));
                previous = m;
            }
            peakHistory[ch][0] = _mm_cvtss_f32 (_mm_shuffle_ps (previous, previous, _MM_SHUFFLE (2, 2, 2, 2)));
            peakHistory[ch][1] = _mm_cvtss_f32 (_mm_shuffle_ps (previous, previous, _MM_SHUFFLE (3, 3, 3, 3)));
            prevSidechain[ch] = prevSc;
        }
        if constexpr (C == 2)
            if (b.linked)
                for (int k = 0; k < subSamples; k += 4)
                {
                    const Lanes louder = maxOf (_mm_load_ps (w.reductionDb[0] + k), _mm_load_ps (w.reductionDb[1] + k));
                    _mm_store_ps (w.reductionDb[0] + k, louder);
                    _mm_store_ps (w.reductionDb[1] + k, louder);
                }

        // Levels in dB; the library's log once for both channels where their magnitudes agree.
        for (int ch = 0; ch < C; ++ch)
        {
            const float* det = w.reductionDb[ch];
            float* level = w.levelDb[ch];
            float* extra = w.extraDb[ch];
            for (int k = 0; k < subSamples; ++k)
            {
                const float v = std::max (det[k], 1.0e-10f);
                level[k] = ch > 0 && sameBits (v, std::max (w.reductionDb[0][k], 1.0e-10f)) ? w.levelDb[0][k] : gainToDb (v);
            }
            float e = allExtraDb[ch];
            if (b.all)
            {
                float env = allEnvelope[ch];
                for (int k = 0; k < subSamples; ++k)
                {
                    env += (det[k] - env) * (det[k] > env ? b.allAttack : b.allRelease);
                    const float over = gainToDb (std::max (env, 1.0e-10f)) - (w.thresholdDb[k] + 3.0f);
                    extra[k] = e = std::min (0.65f * std::max (over, 0.0f), 14.0f);
                }
                allEnvelope[ch] = env;
            }
            else
            {
                for (int k = 0; k < subSamples; ++k)
                    extra[k] = e = e * 0.999f; // the all-buttons reduction fades after leaving it
            }
            allExtraDb[ch] = e;
        }

        // Pass 2, the gain loop: the only part that feeds back, both channels in lanes.
        for (int j = 0; j < length; ++j)
        {
            // Programme-dependent release: longer after sustained heavy reduction (onePole of both
            // channels, in doubles where it computes in doubles).
            Lanes aR;
            {
                const __m128d seconds = _mm_mul_pd (_mm_mul_pd (_mm_add_pd (_mm_cvtps_pd (_mm_mul_ps (splat (b.kR), progEnv)),
                                                                            _mm_set1_pd (1.0)),
                                                                _mm_set1_pd (b.releaseMs)),
                                                    _mm_set1_pd (0.001));
                const Lanes x = _mm_cvtpd_ps (_mm_div_pd (_mm_set1_pd (1.0), _mm_mul_pd (seconds, _mm_set1_pd (osRate))));
                aR = _mm_mul_ps (x, _mm_sub_ps (one, _mm_mul_ps (_mm_mul_ps (splat (0.5f), x),
                                                                 _mm_sub_ps (one, _mm_mul_ps (x, splat (1.0f / 3.0f))))));
                const int series = _mm_movemask_ps (_mm_cmplt_ps (x, splat (0.01f)))
                                 & _mm_movemask_pd (_mm_cmpgt_pd (seconds, _mm_setzero_pd()));
                if ((series & usedLanes) != usedLanes)
                {
                    alignas (16) double s[2];
                    _mm_store_pd (s, seconds);
                    aR = lanes (onePole (s[0], osRate), onePole (s[1], osRate));
                }
            }

            for (int p = 0; p < 4; ++p)
            {
                const int k = 4 * j + p;
                const Lanes Ld = lanes (w.levelDb[0][k], w.levelDb[other][k]), Ts = splat (w.thresholdDb[k]);
                const float R1 = w.ratioMinusOne[k];
                const Lanes R1s = splat (R1);
                if (external)
                {
                    // Feed-forward from the external signal.
                    const float R = R1 + 1.0f;
                    const Lanes target = _mm_mul_ps (splat (1.0f - 1.0f / std::max (R, 1.0f)), kneeLanes (_mm_sub_ps (Ld, Ts), shape).value);
                    gr = _mm_add_ps (gr, _mm_mul_ps (_mm_sub_ps (target, gr), select (_mm_cmpgt_ps (target, gr), aA, aR)));
                }
                else
                {
                    // Feedback: the reduction G1 moves towards R1 k(Ld - G1 - T), solved for G1 in
                    // the same sample (no one-sample loop delay) by Newton's method. A lane that has
                    // converged keeps its value while the other iterates.
                    const Lanes P = gr;
                    KneeLanes at = kneeLanes (_mm_sub_ps (_mm_sub_ps (Ld, P), Ts), shape);
                    const Lanes coef = select (_mm_cmpgt_ps (_mm_mul_ps (R1s, at.value), P), aA, aR);
                    const Lanes coefR1 = _mm_mul_ps (coef, R1s);
                    Lanes G1 = P, active = _mm_castsi128_ps (_mm_set1_epi32 (-1));
                    for (int step = 0; step < 5; ++step)
                    {
                        if (step > 0)
                            at = kneeLanes (_mm_sub_ps (_mm_sub_ps (Ld, G1), Ts), shape);
                        const Lanes num = _mm_sub_ps (_mm_sub_ps (G1, P), _mm_mul_ps (coef, _mm_sub_ps (_mm_mul_ps (R1s, at.value), P)));
                        const Lanes den = _mm_add_ps (_mm_mul_ps (coefR1, at.slope), one);
                        // Below the knee the slope is 0 and the divisor exactly 1: the quotient is
                        // the numerator, without waiting for a division.
                        const Lanes delta = (_mm_movemask_ps (_mm_cmpeq_ps (den, one)) & usedLanes) == usedLanes ? num : _mm_div_ps (num, den);
                        // Lanes that carry no channel may take the step too: nothing reads them.
                        G1 = (_mm_movemask_ps (active) & usedLanes) == usedLanes ? _mm_sub_ps (G1, delta) : select (active, _mm_sub_ps (G1, delta), G1);
                        active = _mm_andnot_ps (_mm_cmplt_ps (absOf (delta), splat (1.0e-4f)), active);
                        if ((_mm_movemask_ps (active) & usedLanes) == 0)
                            break;
                    }
                    gr = _mm_andnot_ps (_mm_cmplt_ps (G1, zero), G1);
                }

                const Lanes GR = minOf (_mm_add_ps (lanes (w.extraDb[0][k], w.extraDb[other][k]), gr), splat (40.0f));
                const Lanes envTarget = clampOf (_mm_mul_ps (GR, splat (0.05f)), zero, one);
                progEnv = _mm_add_ps (progEnv, _mm_mul_ps (_mm_sub_ps (envTarget, progEnv), select (_mm_cmpgt_ps (envTarget, progEnv), pUp, pDown)));
                G = maxOf (G, GR);
                w.reductionDb[0][k] = lane0 (GR);
                if constexpr (C == 2)
                    w.reductionDb[1][k] = lane1 (GR);
            }
        }

        // Pass 3, the FET stage: the reduction depends on the instantaneous signal, more on
        // positive excursions, then the output drive through a biased tanh.
        // y = in / ((b2 x^2 + b1 x + 1)(1/g - 1) + 1), with numerator and denominator multiplied
        // by g to save a division. Four sub-samples of one channel at a time; the filters after it
        // take both channels in lanes, one sub-sample at a time.
        for (int ch = 0; ch < C; ++ch)
        {
            const float* reduction = w.reductionDb[ch];
            float* gain = w.extraDb[ch];
            for (int k = 0; k < subSamples; ++k)
                gain[k] = ch > 0 && sameBits (reduction[k], w.reductionDb[0][k]) ? w.extraDb[0][k] : dbToGain (-reduction[k]);
        }
        for (int k = 0; k < subSamples; k += 4)
        {
            const Lanes driveIn = _mm_div_ps (_mm_load_ps (w.outputGain + k), D);
            for (int ch = 0; ch < C; ++ch)
            {
                const Lanes in = _mm_load_ps (w.signal[ch] + k), g = _mm_load_ps (w.extraDb[ch] + k);
                const Lanes x = clampOf (_mm_mul_ps (_mm_mul_ps (splat (2.0f), in), g), splat (-3.0f), splat (3.0f));
                const Lanes shapeOfX = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_mul_ps (b2, x), x), _mm_mul_ps (b1, x)), one);
                const Lanes y = _mm_div_ps (_mm_mul_ps (in, g), _mm_add_ps (_mm_mul_ps (shapeOfX, _mm_sub_ps (one, g)), g));
                _mm_store_ps (w.signal[ch] + k, _mm_mul_ps (_mm_sub_ps (fastTanhLanes (_mm_add_ps (_mm_mul_ps (y, driveIn), bias)), L0), driveOut));
            }
        }

        // DC blocker, the soft limit (linear up to 1.75, saturating towards 3.5) and the smoothing
        // low-pass, sample by sample with the channels in lanes 0 and 1.
        {
            Lanes x1 = lanes (dcX1[0], dcX1[other]), y1 = lanes (dcY1[0], dcY1[other]), smooth = lanes (lpState[0], lpState[other]);
            const Lanes dc = splat (dcCoef), lp = splat (lpCoef), rest = splat (lpRest), sign = splat (-0.0f);
            float* out0 = w.signal[0];
            float* out1 = w.signal[other];
            for (int k = 0; k < subSamples; ++k)
            {
                const Lanes wet = lanes (out0[k], out1[k]);
                const Lanes z = _mm_add_ps (_mm_sub_ps (wet, x1), _mm_mul_ps (dc, y1));
                x1 = wet;
                y1 = z;

                Lanes t = _mm_mul_ps (z, splat (1.0f / 3.5f));
                const Lanes bent = _mm_cmpgt_ps (absOf (t), splat (0.5f));
                if ((_mm_movemask_ps (bent) & usedLanes) != 0)
                {
                    const Lanes a = minOf (_mm_add_ps (splat (0.5f), _mm_mul_ps (splat (0.5f), fastTanhLanes (_mm_mul_ps (splat (2.0f), _mm_sub_ps (absOf (t), splat (0.5f)))))),
                                           one);
                    t = select (bent, _mm_or_ps (_mm_andnot_ps (sign, a), _mm_and_ps (sign, t)), t);
                }
                smooth = _mm_add_ps (_mm_mul_ps (lp, smooth), _mm_mul_ps (rest, _mm_mul_ps (splat (3.5f), t)));
                out0[k] = lane0 (smooth);
                if constexpr (C == 2)
                    out1[k] = lane1 (smooth);
            }
            dcX1[0] = lane0 (x1);
            dcY1[0] = lane0 (y1);
            lpState[0] = lane0 (smooth);
            if constexpr (C == 2)
            {
                dcX1[1] = lane1 (x1);
                dcY1[1] = lane1 (y1);
                lpState[1] = lane1 (smooth);
            }
        }

        for (int j = 0; j < length; ++j)
        {
            const int i = start + j;
            float m = 1.0f;
            if (hasMix)
                for (int q = 0; q < 4; ++q)
                    m = mixGain.next();

            for (int ch = 0; ch < C; ++ch)
            {
                const float dryIn = io[ch][i];
                float out = oversampler.downsample (ch, w.signal[ch] + 4 * j, b.kernel);
                out = out < -outputLimit ? -outputLimit : (out > outputLimit ? outputLimit : out); // NaN stays NaN
                if (hasMix)
                {
                    dryDelay.write (ch, dryIn);
                    const float dry = dryDelay.read (ch, latency);
                    out = dry + (out - dry) * m;
                }
                io[ch][i] = out;
                sumSquares += (double) out * (double) out;
            }
            if (hasMix)
                dryDelay.advance();
        }
    }

    blockMax = C == 2 ? std::max (lane0 (G), lane1 (G)) : lane0 (G);
    blockSumSquares = sumSquares;
    grDb[0] = lane0 (gr);
    programEnvelope[0] = lane0 (progEnv);
    if constexpr (C == 2)
    {
        grDb[1] = lane1 (gr);
        programEnvelope[1] = lane1 (progEnv);
    }
}

void FetComp::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int n = buffer.getNumSamples();
    const int c = std::min (buffer.getNumChannels(), 2);

    // Block set-up: every choice read once, clamped.
    const int r = ratioIndex();
    const bool all = r == allButtonsIndex;
    const int v = std::clamp ((int) std::lround (revParam.get()), 0, 1);
    const bool linked = linkParam.get() > 0.5f && c == 2;
    const juce::AudioBuffer<float>* sidechain = nullptr;
    if (extscParam.get() > 0.5f && context.sidechain != nullptr && context.sidechain->getNumChannels() > 0
        && context.sidechain->getNumSamples() >= n)
        sidechain = context.sidechain;
    const int hp = std::clamp ((int) std::lround (schpfParam.get()), 0, (int) sidechainHighPassHz.size() - 1);

    if (hp != hpfIndex)
    {
        const float hz = std::min (std::max (20.0f, sidechainHighPassHz[(size_t) hp]), (float) (0.49 * osRate));
        for (auto& f : sidechainFilter)
        {
            f.setup (1, hz, 0.707f, 0.0f);
            f.ic1eq[0] = f.ic1eq[1] = f.ic2eq[0] = f.ic2eq[1] = 0.0f;
        }
        hpfIndex = hp;
    }

    const auto& setting = ratioTable[(size_t) r];
    const auto& voicing = voicingTable[(size_t) v];
    inputGain.setTarget (dbToGain (inputParam.get()));
    outputGain.setTarget (dbToGain (outputParam.get()));
    thresholdDb.setTarget (setting.thresholdDb + voicing.thresholdOffsetDb);
    ratioMinusOne.setTarget (setting.ratio - 1.0f);
    mixGain.setTarget (hasMix ? mixParam.get() / 100.0f : 1.0f);

    BlockSettings b;
    b.numSamples = n;
    b.hp = hp;
    b.all = all;
    b.linked = linked;
    b.sidechain = sidechain;
    b.K = setting.kneeDb * voicing.kneeFactor;
    const double attackMs = attackParam.get() * voicing.attackFactor * (all ? allAttackFactor : 1.0f) * 0.9
                          * std::sqrt ((double) setting.ratio);
    b.aA = onePole (attackMs * 0.001, osRate);
    b.pUp = onePole (0.35, osRate);
    b.pDown = onePole (1.6, osRate);
    b.releaseMs = releaseParam.get();
    b.allAttack = onePole (0.0025, osRate);
    b.allRelease = onePole (1.4 * b.releaseMs * 0.001, osRate);
    b.kR = voicing.releaseFactor;
    b.b1 = voicing.b1 * (all ? allB1Factor : 1.0f);
    b.b2 = voicing.b2 * (all ? allB2Factor : 1.0f);
    b.D = voicing.drive * (all ? allDriveFactor : 1.0f);
    b.bias = voicing.bias;
    b.L0 = fastTanh (b.bias);
    b.driveOut = 1.0f / (1.0f - b.L0 * b.L0 + 1.0e-6f) * b.D; // N0 D
    b.kernel = fir4xUpKernel();

    float G = 0.0f;
    double sumSquares = 0.0;
    if (c == 2)
        processSamples<2> (buffer, b, G, sumSquares);
    else if (c == 1)
        processSamples<1> (buffer, b, G, sumSquares);

    // One bad sample must not latch the envelopes and filters: clear them and give one silent block.
    if (! std::isfinite (sumSquares) || ! signalStateIsFinite())
    {
        reset();
        for (int ch = 0; ch < c; ++ch)
            buffer.clear (ch, 0, n);
        sumSquares = 0.0;
        G = 0.0f;
    }

    const double rms = std::sqrt (sumSquares / (double) std::max (1, c * n));
    outputVu.store ((float) (20.0 * std::log10 (std::max (rms, 1.0e-10)) + 18.0));
    meter.store (G);
}

void FetComp::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    struct Source
    {
        float aimDb, attackMs, releaseMs;
        int ratio, voicing, hpf;
        const char* noun;
        const char* word;
    };
    const bool general = f.source == sourceAudio || f.source == sourceSynth || f.source == sourceKeys;
    Source src { 5.0f, 0.35f, 250.0f, 0, 1, 0, "", "sections" };
    switch (f.source)
    {
        case sourceVocal:
            src = { f.levelRangeDb > 18.0f ? 6.0f : 5.0f, 0.45f, 160.0f, f.levelRangeDb > 22.0f ? 1 : 0, 1, 2, "vocal", "phrases" };
            break;
        case sourceDrums: src = { 6.0f, 0.7f, 120.0f, 1, 0, 1, "drums", "hits" }; break;
        case sourceBass: src = { 5.0f, 0.3f, 300.0f, 0, 0, 0, "bass", "notes" }; break;
        case sourceGuitar: src = { 5.0f, 0.4f, 220.0f, 1, 0, 2, "guitar", "chords" }; break;
        case sourceFullMix: src = { 2.5f, 0.8f, 450.0f, 0, 1, 2, "mix", "sections" }; break;
        default:
            if (general)
                src = { 4.5f, 0.35f, 250.0f, 0, 1, f.lowDb > -8.0f ? 2 : 0, "source", "sections" };
            break;
    }
    const float W = src.aimDb;

    double release = src.releaseMs;
    const bool tempoRule = f.hostBpm > 40.0;
    if (tempoRule)
        release = std::clamp ((f.source == sourceFullMix ? 0.5 : 0.25) * 60000.0 / f.hostBpm, 60.0, 1000.0);

    const auto& setting = ratioTable[(size_t) src.ratio];
    const float Rs = setting.ratio;
    const float Ts = setting.thresholdDb + voicingTable[(size_t) src.voicing].thresholdOffsetDb;

    const float loud = f.peakDb - std::clamp (f.crestDb / 4.0f, 2.0f, 6.0f);
    const float input = std::clamp (W / (1.0f - 1.0f / Rs) + Ts - std::max (loud, -50.0f), -24.0f, 36.0f);

    float c = 1.1f * W, b = 0.5f;
    switch (f.source)
    {
        case sourceVocal: c = (f.aperiodicity > 0.19f ? 0.55f : 0.95f) * W; b = 0.65f; break;
        case sourceDrums: c = 1.6f * W; b = 0.25f; break;
        case sourceBass: c = W; break;
        case sourceGuitar: c = 1.2f * W; break;
        case sourceFullMix: c = 2.2f * W; break;
        default: break;
    }
    const float output = std::clamp (std::min (-1.0f - f.peakDb - input + b * W, c - input), -24.0f, 24.0f);

    const float proposedInput = std::round (2.0f * input) / 2.0f + 0.0f; // + 0 turns -0 into 0
    result.set (paramId ("input"), proposedInput);
    result.set (paramId ("output"), std::round (2.0f * output) / 2.0f + 0.0f);
    result.set (paramId ("ratio"), (float) src.ratio);
    result.set (paramId ("rev"), (float) src.voicing);
    result.set (paramId ("attack"), src.attackMs);
    result.set (paramId ("release"), (float) (std::round (release / 5.0) * 5.0));
    result.set (paramId ("schpf"), (float) src.hpf);

    result.addNote ("Input " + juce::String (proposedInput, 1) + " dB into " + juce::String ((int) Rs)
                    + ":1 - about " + evenRounded (W) + " dB on the loud " + src.word);
    auto timing = "Attack " + evenRounded (src.attackMs * 1000.0) + " " + juce::String (juce::CharPointer_UTF8 ("\xc2\xb5s"))
                + ", release " + evenRounded (release) + " ms";
    if (tempoRule)
        timing << " - recovers in time with " << evenRounded (f.hostBpm) << " BPM";
    result.addNote (timing);
    if (src.hpf > 0)
        result.addNote ("SC HPF " + evenRounded (sidechainHighPassHz[(size_t) src.hpf]) + " Hz - low end won't pump the "
                        + src.noun);
    if (f.source == sourceDrums)
        result.addNote ("For a smashed room sound, try ALL with the Mix around 30 %");
}
} // namespace zt
