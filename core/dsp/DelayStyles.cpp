/*
 * Turns a row of style settings into a per-sample colouring of the echo. applyStyle scales the
 * chosen row by the amount and caches the resulting coefficients in ch; styleModulation then gives
 * a read-position offset in samples, and processCharacter runs one sample of one channel through
 * the stages that the row switches on. prepareCharacter has to come first, since the coefficients
 * depend on the sample rate; it and resetCharacter both invalidate the cache, so applyStyle must
 * run again before more audio. The wow, flutter and AM phases are shared by both channels and are
 * only read by the per-sample functions, not advanced.
 */
#include "core/dsp/DelayEngine.h"
#include <algorithm>
#include <cmath>

namespace zt
{
// clang-format off
const DelayStyle delayStyles[numDelayStyles] = {
    //                  HP Hz  Q    LP Hz   Q    bell Hz dB   Q    shelf Hz dB    curve drive wow c  Hz   flt c Hz   rand  hiss  crackle comp  squash bits rate    smear AM    AM Hz res
    { "Clean",          0,    0.7f, 0,     0.7f, 0,    0,    1,    0,    0,     0, 1,    0,    0,    0,   0,    0,    0,   0,   0,    0, 0,  0,      0,    0,    0,    0 },
    { "Studio Tape",    35,   0.6f, 15000, 0.6f, 105,  1.5f, 0.9f, 7000, -0.8f, 1, 1.8f, 2.5f, 0.6f, 1.5f, 9.5f, 0.3f, -84, 0,   0,    0, 0,  0,      0,    0,    0,    0 },
    { "Cassette",       60,   0.6f, 8500,  0.6f, 120,  1,    0.8f, 4500, -2.5f, 1, 2.4f, 12,   0.9f, 6,   12,   0.5f, -64, 0,   0,    0, 0,  0,      0,    0,    0,    0 },
    { "Roller Echo",    140,  0.7f, 6000,  0.7f, 1500, 2.5f, 0.7f, 0,    0,     1, 3,    5,    0.5f, 4,   7,    0.4f, -72, 0,   0,    0, 0,  0,      0,    0,    0,    0 },
    { "Oil Can",        160,  0.7f, 4200,  0.6f, 800,  2,    0.8f, 0,    0,     4, 1.6f, 22,   5.5f, 0,   0,    0.6f, -76, 0,   0,    0, 0,  0,      0.55f, 0,   0,    0 },
    { "Bucket Brigade", 50,   0.6f, 3000,  0.8f, 0,    0,    1,    0,    0,     4, 2,    5,    0.5f, 0,   0,    0.2f, -62, 0,   1,    0, 0,  0,      0,    0,    0,    0 },
    { "BBD Chorus",     70,   0.6f, 5200,  0.7f, 0,    0,    1,    0,    0,     4, 1.6f, 14,   1.8f, 0,   0,    0.1f, -66, 0,   0.8f, 0, 0,  0,      0,    0,    0,    0 },
    { "Telephone",      480,  0.9f, 3200,  1.1f, 1800, 4,    1.2f, 0,    0,     3, 8,    0,    0,    0,   0,    0,    0,   0,   0,    0, 0,  0,      0,    0,    0,    0 },
    { "AM Radio",       260,  0.7f, 4600,  0.8f, 2400, 2,    0.9f, 0,    0,     4, 3,    0,    0,    0,   0,    0,    -58, -40, 0,    0, 0,  0,      0,    0.18f, 0.35f, 0 },
    { "Sampler 12-bit", 0,    0.7f, 11500, 0.7f, 0,    0,    1,    0,    0,     0, 1,    0,    0,    0,   0,    0,    0,   0,   0,    0, 12, 26040,  0,    0,    0,    0 },
    { "Crushed 8-bit",  0,    0.7f, 0,     0.7f, 0,    0,    1,    0,    0,     0, 1,    0,    0,    0,   0,    0,    0,   0,   0,    0, 8,  11025,  0,    0,    0,    0 },
    { "Tube Echo",      40,   0.6f, 11000, 0.6f, 300,  1,    0.8f, 0,    0,     2, 2.6f, 1.5f, 0.7f, 0,   0,    0.3f, -88, 0,   0,    0, 0,  0,      0,    0,    0,    0 },
    { "Fuzz Echo",      220,  0.7f, 5500,  0.7f, 1200, 2,    0.8f, 0,    0,     3, 7,    0,    0,    0,   0,    0,    0,   0,   0,    0, 0,  0,      0,    0,    0,    0 },
    { "Dark Dub",       180,  1.1f, 1900,  1.4f, 0,    0,    1,    2000, -3,    1, 2.2f, 3,    0.4f, 2,   6,    0.4f, -80, 0,   0,    0, 0,  0,      0,    0,    0,    0 },
    { "Thin Air",       950,  0.8f, 0,     0.7f, 0,    0,    1,    6500, 1,     0, 1,    0,    0,    0,   0,    0,    0,   0,   0,    0, 0,  0,      0,    0,    0,    0 },
    { "Haze",           90,   0.6f, 7000,  0.6f, 0,    0,    1,    4000, -1.5f, 0, 1,    6,    0.3f, 0,   0,    0.7f, 0,   0,   0,    0, 0,  0,      0.7f, 0,    0,    0 },
    { "Squash",         60,   0.6f, 12000, 0.6f, 0,    0,    1,    0,    0,     1, 1.5f, 0,    0,    0,   0,    0,    0,   0,   0,    1, 0,  0,      0,    0,    0,    0 },
};
// clang-format on

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float twoPiF = 6.2831853f;

// One-pole smoothing factor: after the given time 1/e of the distance to the input remains. At 48
// kHz, 2 ms is 96 samples, giving exp(-1/96), about 0.9896.
float coefficient (double sampleRate, double seconds) noexcept
{
    return (float) std::exp (-1.0 / (sampleRate * seconds));
}

// Antiderivative of shapeCurve.
double curveIntegral (int curve, double x) noexcept
{
    // Both pieces equal 0.5 at |x| = 1, so the integral has no step where clipping begins.
    if (curve == 3)
        return std::abs (x) <= 1.0 ? 0.5 * x * x : std::abs (x) - 0.5;
    // 0.2025 is 0.45 squared, which makes the derivative tanh(0.45x) / 0.45. Both halves are 0 at
    // x = 0, so they join there.
    if (curve == 4 && x < 0.0)
        return DelayEngine::logCosh (0.45 * x) / 0.2025;
    return DelayEngine::logCosh (x);
}
} // namespace

double DelayEngine::shapeCurve (int curve, double x) noexcept
{
    if (curve == 3)
        return std::clamp (x, -1.0, 1.0);
    // The negative half has the same unit slope at 0 but saturates later, at -1/0.45 or about
    // -2.22, against +1 above. This asymmetry adds DC, which processCharacter filters out again.
    if (curve == 4 && x < 0.0)
        return std::tanh (0.45 * x) / 0.45;
    return std::tanh (x);
}

void DelayEngine::prepareCharacter()
{
    // The longest smear read is 4.3 ms times the right channel's 1.09, about 4.7 ms, so 12 ms
    // leaves ample room.
    for (auto& lines : ch.smearLines)
        for (auto& line : lines)
            line.prepare (12 + (int) (0.012 * sampleRate));
    for (auto* f : { &ch.highPass, &ch.lowPass, &ch.bell, &ch.shelf })
        f->sampleRate = sampleRate;
    for (int c = 0; c < 2; ++c)
    {
        ch.randomWow[c].sampleRate = sampleRate;
        // Different seeds keep the wow and noise of the two channels from being identical. The
        // noise seeds must not be 0, because a xorshift generator never leaves that state.
        ch.randomWow[c].seed (22295u + 29u * (uint32_t) c);
        ch.noise[c] = 41244u + 31u * (uint32_t) c;
    }
    ch.hissCoeff = (float) std::exp (-twoPi * std::min (0.49 * sampleRate, 7000.0) / sampleRate);
    // No table row has this index, so the next applyStyle cannot return early with coefficients of
    // the old rate.
    ch.appliedStyle = -1;
}

void DelayEngine::resetCharacter() noexcept
{
    for (auto* f : { &ch.highPass, &ch.lowPass, &ch.bell, &ch.shelf })
        for (int c = 0; c < 2; ++c)
            f->ic1eq[c] = f->ic2eq[c] = 0.0f;
    for (auto& lines : ch.smearLines)
        for (auto& line : lines)
            line.clear();
    for (int c = 0; c < 2; ++c)
    {
        // 0.0625 is the square of the compander's reference level 0.25, so both of its gains start
        // near 1.
        ch.compEnvPre[c] = ch.compEnvPost[c] = 0.0625f;
        ch.squashEnv[c] = 0.0f;
        // Every curve's integral is 0 at 0, so this pair is consistent for whichever curve comes
        // next.
        ch.prevE[c] = ch.prevF[c] = 0.0;
        ch.dcIn[c] = ch.dcOut[c] = 0.0f;
        // A full phase makes the first sample after a reset a capture, instead of repeating the
        // zero in held.
        ch.holdPhase[c] = 1.0f;
        ch.held[c] = 0.0f;
        ch.hissState[c] = 0.0f;
    }
    ch.wowPhase = ch.flutterPhase = ch.amPhase = 0.0f;
    ch.appliedStyle = -1;
}

void DelayEngine::applyStyle (int style, float amount) noexcept
{
    const float a = std::clamp (amount, 0.0f, 1.0f);
    // The comparison is with the last applied amount, so tiny changes add up until they pass the
    // threshold rather than being lost.
    if (style == ch.appliedStyle && std::abs (a - ch.appliedAmount) < 1.0e-5f)
        return;
    ch.appliedStyle = style;
    ch.appliedAmount = a;
    const auto& R = delayStyles[std::clamp (style, 0, numDelayStyles - 1)];
    const double fs = sampleRate;

    ch.highPassOn = R.highPassHz > 0.0f;
    ch.lowPassOn = R.lowPassHz > 0.0f;
    ch.bellOn = R.bellDb != 0.0f;
    ch.shelfOn = R.shelfDb != 0.0f;
    // The amount moves the corner geometrically from 10 Hz to the row's value, and the low-pass
    // likewise down from 22 kHz. Telephone at 0.5 gives about 69 Hz and 8.4 kHz.
    ch.highPass.setup (1, 10.0f * std::pow (R.highPassHz / 10.0f, a), R.highPassQ, 0.0f);
    ch.lowPass.setup (0, std::min (22000.0f * std::pow (R.lowPassHz / 22000.0f, a), (float) (0.45 * fs)), R.lowPassQ, 0.0f);
    ch.bell.setup (4, R.bellHz, R.bellQ, a * R.bellDb);
    ch.shelf.setup (6, R.shelfHz, 0.7f, a * R.shelfDb);

    // Pull the combined peak of the filters back to 0 dB.
    float peak = -100.0f;
    // Samples the response at 64 log-spaced points from 20 Hz to 20 kHz. The filters run in
    // series, so their decibels add. Only a peak above 0 dB is corrected: +2.5 dB gives a factor
    // of 0.75, while a net loss is left alone.
    for (int i = 0; i < 64; ++i)
    {
        const float f = 20.0f * std::pow (1000.0f, (float) i / 63.0f);
        if (f > 0.45 * fs)
            break;
        float sum = 0.0f;
        if (ch.highPassOn) sum += ch.highPass.magnitudeDb (f);
        if (ch.lowPassOn) sum += ch.lowPass.magnitudeDb (f);
        if (ch.bellOn) sum += ch.bell.magnitudeDb (f);
        if (ch.shelfOn) sum += ch.shelf.magnitudeDb (f);
        peak = std::max (peak, sum);
    }
    ch.normalisation = peak > 0.0f ? std::pow (10.0f, -peak / 20.0f) : 1.0f;

    ch.curve = (int) R.curve;
    ch.drive = (R.drive - 1.0) * a + 1.0;
    ch.bias = ch.curve == 2 ? 0.3 * a : 0.0;
    // The curve's output at rest, subtracted later so that silence stays at zero. For tanh, 1 -
    // biasOut^2 is the slope at the bias point, and dividing by slope times drive gives quiet
    // signals unity gain. Tube Echo at full amount: slope 0.915, drive 2.6, normaliser about 0.42.
    ch.biasOut = shapeCurve (ch.curve, ch.bias);
    const double slope = ch.curve == 3 ? 1.0 : 1.0 - ch.biasOut * ch.biasOut;
    ch.normaliser = 1.0 / (std::max (slope, 0.05) * ch.drive);

    // Cents to a natural-log pitch ratio, then the delay swing of that peak pitch deviation.
    constexpr float centsPerNeper = 1731.234f;
    // A sine delay of amplitude A samples has a peak slope of 2 pi f A / fs, solved here for A.
    // Cassette's 12 cents at 0.9 Hz come to about 59 samples at 48 kHz. The test on the rate
    // avoids a division by zero.
    ch.wowAmp = R.wowHz > 0.0f ? (float) (a * R.wowCents / centsPerNeper * fs / (twoPi * R.wowHz)) : 0.0f;
    ch.flutterAmp = R.flutterHz > 0.0f ? (float) (a * R.flutterCents / centsPerNeper * fs / (twoPi * R.flutterHz)) : 0.0f;
    ch.wowInc = (float) (R.wowHz / fs);
    ch.flutterInc = (float) (R.flutterHz / fs);
    ch.wowRandomness = R.wowRandomness;
    for (auto& lfo : ch.randomWow)
        lfo.increment = (float) (std::max (1.3f * R.wowHz, 0.1f) / fs);
    ch.modAmp = ch.wowAmp + ch.flutterAmp;

    ch.hissLevel = R.hissDb < 0.0f ? std::pow (10.0f, R.hissDb / 20.0f) * a : 0.0f;
    ch.crackleLevel = R.crackleDb < 0.0f ? std::pow (10.0f, R.crackleDb / 20.0f) * a : 0.0f;

    ch.compander = a * R.compander;
    // The compressor raises level to the power 1 - c/2 around the reference, so the expander needs
    // the inverse power. With c = 1, a level of 0.0625 gets gain 2 and becomes 0.125; the
    // expander's gain of 0.5 restores 0.0625.
    ch.expansion = ch.compander > 0.0f ? (ch.compander / 2.0f) / (1.0f - ch.compander / 2.0f) : 0.0f;
    ch.squash = a * R.squash;

    // Word length slides from 24 bits at amount 0 to the row's bits, and levels is the number of
    // steps per unit: 12 bits gives 2048.
    ch.levels = R.bits > 0.0f ? std::pow (2.0f, (24.0f - (24.0f - R.bits) * a) - 1.0f) : 0.0f;
    // Capped at 1, so a row rate at or above the sample rate turns the hold off. 11025 Hz at 44.1
    // kHz gives 0.25, or 0.5 at half amount.
    ch.rateRatio = R.rateHz > 0.0f ? std::pow (std::min ((float) (R.rateHz / fs), 1.0f), a) : 1.0f;

    ch.smear = a * R.smear;
    ch.smearDelay[0] = (int) std::lround (0.0017 * fs);
    ch.smearDelay[1] = (int) std::lround (0.0029 * fs);
    ch.smearDelay[2] = (int) std::lround (0.0043 * fs);
    // The latency ramps up while smear goes from 0 to 0.1, so it does not jump when the smear
    // comes in. The full sum is 427 samples at 48 kHz.
    ch.smearLatency = std::min (ch.smear / 0.1f, 1.0f) * (float) (ch.smearDelay[0] + ch.smearDelay[1] + ch.smearDelay[2]);

    ch.amDepth = a * R.amDepth;
    ch.amInc = (float) (R.amHz / fs);

    ch.attack2 = coefficient (fs, 0.002);
    ch.release45 = coefficient (fs, 0.045);
    ch.attack1 = coefficient (fs, 0.001);
    ch.release180 = coefficient (fs, 0.180);
}

float DelayEngine::styleModulation (int channel) noexcept
{
    if (ch.modAmp == 0.0f)
        return 0.0f;
    // The right channel runs a quarter cycle ahead in wow and 0.425 of a cycle in flutter, which
    // spreads the movement across the stereo image.
    const float o = channel == 1 ? 0.25f : 0.0f;
    float m = 0.0f;
    if (ch.flutterAmp != 0.0f)
        m = std::sin (twoPiF * (ch.flutterPhase + 1.7f * o)) * ch.flutterAmp;
    const float r = ch.randomWow[channel].next();
    return m + (std::sin (twoPiF * (ch.wowPhase + o)) * (1.0f - ch.wowRandomness) + r * ch.wowRandomness) * ch.wowAmp;
}

// Call once per sample and channel, as each call moves envelopes, filters, noise and hold state.
// Noise is added between compressor and expander, so the expander also turns the hiss down in
// quiet passages.
float DelayEngine::processCharacter (int c, float x, float mix) noexcept
{
    float y = x;

    if (ch.compander > 0.0f)
    {
        const float x2 = x * x;
        ch.compEnvPre[c] = (ch.compEnvPre[c] - x2) * (x2 > ch.compEnvPre[c] ? ch.attack2 : ch.release45) + x2;
        // The small constant prevents division by zero in silence, and the limit of 16 stops the
        // gain from growing without bound as the input fades.
        y = std::min (std::pow (0.25f / std::sqrt (ch.compEnvPre[c] + 1.0e-12f), ch.compander / 2.0f), 16.0f) * x;
    }

    if (ch.highPassOn) y = ch.highPass.processSample (y, c);
    if (ch.lowPassOn) y = ch.lowPass.processSample (y, c);
    if (ch.bellOn) y = ch.bell.processSample (y, c);
    if (ch.shelfOn) y = ch.shelf.processSample (y, c);
    y *= ch.normalisation;

    if (ch.smear > 0.0f)
    {
        const float scale = c == 1 ? 1.09f : 1.0f;
        // Three allpass sections in series blur transients while leaving the spectrum nearly flat.
        // Each reads before it writes, hence the delay less one. The right channel's delays are 9%
        // longer, so the two sides smear differently.
        for (int k = 0; k < 3; ++k)
        {
            auto& line = ch.smearLines[c][k];
            const float d = line.readCubic (scale * (float) ch.smearDelay[k] - 1.0f);
            const float v = y + ch.smear * d;
            line.write (v);
            y = d - ch.smear * v;
        }
    }

    if (ch.curve != 0)
    {
        const double e = ch.drive * y + ch.bias;
        const double Fe = curveIntegral (ch.curve, e);
        // Averages the curve between the previous and current input, which reduces aliasing. Hard
        // clipping from 0 to 2 gives (1.5 - 0) / 2 = 0.75 rather than 1. When the inputs nearly
        // coincide the quotient loses its precision, so the curve is evaluated at their midpoint.
        const double h = std::abs (e - ch.prevE[c]) > 1.0e-6 ? (Fe - ch.prevF[c]) / (e - ch.prevE[c])
                                                              : shapeCurve (ch.curve, 0.5 * (ch.prevE[c] + e));
        ch.prevE[c] = e;
        ch.prevF[c] = Fe;
        y = (float) ((h - ch.biasOut) * ch.normaliser);
        if (ch.curve == 2 || ch.curve == 4)
        {
            // DC blocker for the two asymmetric curves, with its corner near 4 Hz at 48 kHz.
            const float out = y - ch.dcIn[c] + 0.9995f * ch.dcOut[c];
            ch.dcIn[c] = y;
            ch.dcOut[c] = out;
            y = out;
        }
    }

    if (ch.hissLevel > 0.0f)
    {
        ch.noise[c] = xorshift32 (ch.noise[c]);
        const float n = bipolarDraw (ch.noise[c]) * 2.2f;
        ch.hissState[c] = (ch.hissState[c] - n) * ch.hissCoeff + n;
        y += ch.hissState[c] * ch.hissLevel;
        if (ch.crackleLevel > 0.0f)
        {
            ch.noise[c] = xorshift32 (ch.noise[c]);
            // Averages six clicks per second at any sample rate. The click's size takes a fresh
            // draw, since the one that passed this test is always tiny.
            if (unipolarDraw (ch.noise[c]) < (float) (6.0 / sampleRate))
            {
                ch.noise[c] = xorshift32 (ch.noise[c]);
                y += bipolarDraw (ch.noise[c]) * ch.crackleLevel;
            }
        }
    }

    if (ch.compander > 0.0f)
    {
        const float y2 = y * y;
        ch.compEnvPost[c] = (ch.compEnvPost[c] - y2) * (y2 > ch.compEnvPost[c] ? ch.attack2 : ch.release45) + y2;
        y *= std::clamp (std::pow (4.0f * std::sqrt (ch.compEnvPost[c] + 1.0e-12f), ch.expansion), 1.0f / 64.0f, 16.0f);
    }

    if (ch.squash > 0.0f)
    {
        // Doubling the square makes a steady sine's envelope settle around its peak squared, so
        // the 0.01 threshold is a peak of 0.1. At full squash the exponent gives a 6:1 ratio: a
        // peak of 1, 20 dB over, is cut by about 16.7 dB.
        const float e2 = 2.0f * y * y;
        ch.squashEnv[c] = (ch.squashEnv[c] - e2) * (e2 > ch.squashEnv[c] ? ch.attack1 : ch.release180) + e2;
        if (ch.squashEnv[c] > 0.01f)
            y *= std::pow (0.01f / ch.squashEnv[c], ch.squash * 0.5f * 0.8333333f);
    }

    if (ch.rateRatio < 1.0f)
    {
        // Captures a new value each time the phase wraps, every fourth sample at a ratio of 0.25,
        // and repeats it in between. Rounding is needed only at a capture.
        ch.holdPhase[c] += ch.rateRatio;
        if (ch.holdPhase[c] >= 1.0f)
        {
            ch.holdPhase[c] -= std::floor (ch.holdPhase[c]);
            ch.held[c] = ch.levels > 0.0f ? std::round (ch.levels * y) / ch.levels : y;
        }
        y = ch.held[c];
    }
    else if (ch.levels > 0.0f)
    {
        y = std::round (ch.levels * y) / ch.levels;
    }

    if (ch.amDepth > 0.0f)
        y *= 1.0f - (0.5f * std::sin (twoPiF * ch.amPhase + (c == 1 ? 0.4f : 0.0f)) + 0.5f) * ch.amDepth;

    // At mix 0 the input passes unchanged, yet all the state above has still advanced, so a
    // fade-in starts from settled filters and envelopes.
    return x + (y - x) * mix;
}
} // namespace zt
