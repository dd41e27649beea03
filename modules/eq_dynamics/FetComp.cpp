#include "modules/eq_dynamics/FetComp.h"

#include "core/Shapers.h"
#include "core/dsp/Fir4xKernel.h"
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

// Soft knee of width K around the threshold: the reduction drive k(e) of the overshoot e and its
// slope k'(e); 0 below -K/2, e above K/2.
struct KneePoint
{
    float value, slope;
};

KneePoint knee (float e, float K) noexcept
{
    if (K <= 0.0f)
        return e > 0.0f ? KneePoint { e, 1.0f } : KneePoint { 0.0f, 0.0f };
    if (e <= -0.5f * K)
        return { 0.0f, 0.0f };
    if (e >= 0.5f * K)
        return { e, 1.0f };
    const float t = e + 0.5f * K;
    return { t * t / (2.0f * K), t / K };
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
    // The signal state in locals for the loop: the output writes cannot alias them, so they stay in
    // registers. Written back at the end.
    float gr[C], extraDb[C], allEnv[C], progEnv[C], prevSc[C], peakOld[C], peakNew[C], dcIn[C], dcOut[C], lp[C];
    StateVariableFilter filter[C];
    float* io[C];
    const float* sc[C] {};
    const bool external = b.sidechain != nullptr;
    for (int ch = 0; ch < C; ++ch)
    {
        gr[ch] = grDb[ch];
        extraDb[ch] = allExtraDb[ch];
        allEnv[ch] = allEnvelope[ch];
        progEnv[ch] = programEnvelope[ch];
        prevSc[ch] = prevSidechain[ch];
        peakOld[ch] = peakHistory[ch][0];
        peakNew[ch] = peakHistory[ch][1];
        dcIn[ch] = dcX1[ch];
        dcOut[ch] = dcY1[ch];
        lp[ch] = lpState[ch];
        filter[ch] = sidechainFilter[ch];
        io[ch] = buffer.getWritePointer (ch);
        if (external)
            sc[ch] = b.sidechain->getReadPointer (std::min (ch, b.sidechain->getNumChannels() - 1));
    }
    SmoothedGain gainIn = inputGain, gainOut = outputGain, threshold = thresholdDb, ratioLess1 = ratioMinusOne,
                 mix = mixGain;
    float G = 0.0f;
    double sumSquares = 0.0;

    for (int i = 0; i < b.numSamples; ++i)
    {
        float aR[C], s[C] {}, dryIn[C];
        float u[C][4];
        for (int ch = 0; ch < C; ++ch)
        {
            // Programme-dependent release: longer after sustained heavy reduction.
            aR[ch] = onePole ((b.kR * progEnv[ch] + 1.0) * b.releaseMs * 0.001, osRate);
            if (external)
                s[ch] = sc[ch][i];
            dryIn[ch] = io[ch][i];
            oversampler.upsample (ch, dryIn[ch], b.kernel, u[ch]);
        }

        for (int p = 0; p < 4; ++p)
        {
            const float gIn = gainIn.next();
            const float gOut = gainOut.next();
            const float T = threshold.next();
            const float R1 = ratioLess1.next();
            const float R = R1 + 1.0f;
            const float driveIn = gOut / b.D;

            float in[C], det[C];
            for (int ch = 0; ch < C; ++ch)
            {
                in[ch] = u[ch][p] * gIn;
                float d = in[ch];
                if (external)
                    d = (prevSc[ch] + (s[ch] - prevSc[ch]) * (float) (p + 1) * 0.25f) * gIn;
                if (b.hp > 0)
                    d = filter[ch].processSample (d, ch);

                // Parabolic peak of the last three magnitudes, so a peak between samples is not missed.
                // Written without branches: on noise the condition is a coin toss.
                const float older = peakOld[ch], newer = peakNew[ch], m = std::abs (d);
                const float q = 2.0f * newer - older - m;
                const bool isPeak = newer >= older && newer >= m && newer > 1.0e-6f && q > 1.0e-9f;
                const float vertex = newer + (older - m) * (older - m) / (8.0f * (isPeak ? q : 1.0f));
                const float value = isPeak && vertex > m ? vertex : m;
                peakOld[ch] = newer;
                peakNew[ch] = m;
                det[ch] = value;
            }
            if constexpr (C == 2)
                if (b.linked)
                    det[0] = det[1] = std::max (det[0], det[1]);

            for (int ch = 0; ch < C; ++ch)
            {
                const float Ld = gainToDb (std::max (det[ch], 1.0e-10f));
                if (external)
                {
                    // Feed-forward from the external signal.
                    const float target = (1.0f - 1.0f / std::max (R, 1.0f)) * knee (Ld - T, b.K).value;
                    gr[ch] += (target - gr[ch]) * (target > gr[ch] ? b.aA : aR[ch]);
                }
                else
                {
                    // Feedback: the reduction G1 moves towards R1 k(Ld - G1 - T), solved for G1 in
                    // the same sample (no one-sample loop delay) by Newton's method.
                    const float P = gr[ch];
                    const float coef = R1 * knee (Ld - P - T, b.K).value > P ? b.aA : aR[ch];
                    float G1 = P;
                    for (int step = 0; step < 5; ++step)
                    {
                        const auto at = knee (Ld - G1 - T, b.K);
                        const float delta = (G1 - P - coef * (R1 * at.value - P)) / (coef * R1 * at.slope + 1.0f);
                        G1 -= delta;
                        if (std::abs (delta) < 1.0e-4f)
                            break;
                    }
                    gr[ch] = G1 < 0.0f ? 0.0f : G1;
                }

                float extra;
                if (b.all)
                {
                    float& env = allEnv[ch];
                    env += (det[ch] - env) * (det[ch] > env ? b.allAttack : b.allRelease);
                    const float over = gainToDb (std::max (env, 1.0e-10f)) - (T + 3.0f);
                    extra = std::min (0.65f * std::max (over, 0.0f), 14.0f);
                }
                else
                {
                    extra = extraDb[ch] * 0.999f; // the all-buttons reduction fades after leaving it
                }
                extraDb[ch] = extra;

                const float GR = std::min (extra + gr[ch], 40.0f);
                const float envTarget = std::clamp (GR * 0.05f, 0.0f, 1.0f);
                progEnv[ch] += (envTarget - progEnv[ch]) * (envTarget > progEnv[ch] ? b.pUp : b.pDown);
                G = std::max (G, GR);

                // FET stage: the reduction depends on the instantaneous signal, more on positive
                // excursions, then the output drive through a biased tanh.
                // y = in / ((b2 x^2 + b1 x + 1)(1/g - 1) + 1), with numerator and denominator
                // multiplied by g to save a division.
                const float g = dbToGain (-GR);
                const float x = std::clamp (2.0f * in[ch] * g, -3.0f, 3.0f);
                const float y = in[ch] * g / ((b.b2 * x * x + b.b1 * x + 1.0f) * (1.0f - g) + g);
                const float w = (fastTanh (y * driveIn + b.bias) - b.L0) * b.driveOut;

                float z = w - dcIn[ch] + dcCoef * dcOut[ch];
                dcIn[ch] = w;
                dcOut[ch] = z;

                // Linear up to 1.75, saturating towards 3.5.
                float t = z * (1.0f / 3.5f);
                if (std::abs (t) > 0.5f)
                    t = std::copysign (std::min (0.5f + 0.5f * fastTanh (2.0f * (std::abs (t) - 0.5f)), 1.0f), t);
                z = 3.5f * t;

                lp[ch] = lpCoef * lp[ch] + (1.0f - lpCoef) * z;
                u[ch][p] = lp[ch];
            }
        }

        float m = 1.0f;
        if (hasMix)
            for (int k = 0; k < 4; ++k)
                m = mix.next();

        for (int ch = 0; ch < C; ++ch)
        {
            prevSc[ch] = s[ch];
            float out = oversampler.downsample (ch, u[ch], b.kernel);
            out = out < -outputLimit ? -outputLimit : (out > outputLimit ? outputLimit : out); // NaN stays NaN
            if (hasMix)
            {
                dryDelay.write (ch, dryIn[ch]);
                const float dry = dryDelay.read (ch, latency);
                out = dry + (out - dry) * m;
            }
            io[ch][i] = out;
            sumSquares += (double) out * (double) out;
        }
        if (hasMix)
            dryDelay.advance();
    }

    blockMax = G;
    blockSumSquares = sumSquares;
    for (int ch = 0; ch < C; ++ch)
    {
        grDb[ch] = gr[ch];
        allExtraDb[ch] = extraDb[ch];
        allEnvelope[ch] = allEnv[ch];
        programEnvelope[ch] = progEnv[ch];
        prevSidechain[ch] = prevSc[ch];
        peakHistory[ch][0] = peakOld[ch];
        peakHistory[ch][1] = peakNew[ch];
        dcX1[ch] = dcIn[ch];
        dcY1[ch] = dcOut[ch];
        lpState[ch] = lp[ch];
        sidechainFilter[ch] = filter[ch];
    }
    inputGain = gainIn;
    outputGain = gainOut;
    thresholdDb = threshold;
    ratioMinusOne = ratioLess1;
    mixGain = mix;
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
