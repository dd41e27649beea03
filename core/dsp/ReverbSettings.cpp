/*
 * Turns reverb settings into the numbers a feedback delay network needs: seeded early-reflection
 * patterns, and the per-pass gains and filter corners of one delay line. The loop-gain law goes
 * from decay time to gain; the decay query calls it for an average line and inverts it at one
 * frequency, so the two have to change together. Nothing is kept between calls.
 */
#include "core/dsp/ReverbSettings.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace zt
{
EarlyReflections makeEarlyReflections (int algorithm, int seed) noexcept
{
    // The raw algorithm value enters the seed; only the table lookup is clamped.
    uint32_t s = (uint32_t) seed * 104729u + (uint32_t) algorithm * 7919u + 85906032u;
    // Xorshift maps zero to zero, so a zero seed would repeat the same draw for ever.
    if (s == 0)
        s = 1;
    const float p = reverbAlgorithm (algorithm).earlyShape;

    EarlyReflections e;
    double energy = 0.0;
    for (int i = 0; i < numEarlyReflections; ++i)
    {
        s = xorshift32 (s);
        const float u = unipolarDraw (s);
        // With u in 0..1, slot i covers i + 0.25 to i + 0.8 sixteenths, so the times rise without
        // sorting. For p = 1 and u = 0 the first is 0.25 / 16 * 0.98 + 0.02, about 0.035.
        const float t = std::pow (((u * 0.55f) + (float) i + 0.25f) * 0.0625f, p) * 0.98f + 0.02f;
        e.times[i] = t;

        s = xorshift32 (s);
        const float sign = unipolarDraw (s) < 0.5f ? -1.0f : 1.0f;
        s = xorshift32 (s);
        const float m = unipolarDraw (s);
        e.gains[i] = (1.0f - 0.72f * t) * sign * (0.55f + 0.45f * m);
        energy += (double) e.gains[i] * (double) e.gains[i];
    }

    const float norm = (float) (1.0 / std::sqrt (std::max (energy, 1.0e-9)));
    for (auto& g : e.gains)
        g *= norm;
    return e;
}

LoopGains ReverbSettings::loopGains (const ReverbAlgorithm& row, float loopDelaySamples, double sampleRate) const noexcept
{
    const double L = loopDelaySamples;
    const double fs = sampleRate;
    // A 60 dB decay is a factor of 10^-3 spread over the passes that fit in it: 4800 samples at 48
    // kHz and 2.4 s give 10^-0.125, about 0.75 per pass.
    const auto passGain = [&] (double seconds) { return (float) std::pow (10.0, -3.0 * L / (seconds * fs)); };

    const float t = std::max (decaySeconds, 0.05f);
    const float gMid = passGain (t);
    const float gBass = passGain (std::max (t * bassMultiplier, 0.05f));
    // Held to 0..1 because a negative base would turn the fractional power below into NaN. At 1
    // the treble decays in a tenth of the mid time.
    const float d = std::min (std::max (damping * row.dampingScale, 0.0f), 1.0f);
    const float tHigh = (1.0f - 0.9f * std::pow (d, 0.75f)) * t;
    const float gHigh = passGain (std::max (tHigh, 0.03f));

    LoopGains g;
    g.bassRatio = std::min (gBass, 0.99999f) / std::max (gMid, 1.0e-6f);
    g.trebleRatio = std::min (gHigh / std::max (gMid, 1.0e-6f), 1.0f);
    // No band of the line may reach unity.
    const float loudestBand = std::max (g.bassRatio, 1.0f);
    // A bass ratio above 1 pulls the whole line down until the bass passes at 0.99995, which
    // shortens the mid decay too.
    g.gain = gMid * loudestBand > 0.99995f ? 0.99995f / loudestBand : gMid;
    g.bassHz = std::min (std::max (bassCrossoverHz, 40.0f), 2000.0f);
    g.dampingHz = std::min (std::max (std::pow (0.22f, d) * row.dampingHz, 1200.0f), 18000.0f);
    return g;
}

float ReverbSettings::decayRatioAt (float frequencyHz, double sampleRate) const noexcept
{
    if (freeze)
        return 1.0f;

    const auto& row = reverbAlgorithm (algorithm);
    const double D = reverbSizeFactor (size) * (row.shortestMs + row.longestMs) * 0.5 * 0.001;
    const double fs = sampleRate;
    const auto g = loopGains (row, (float) (fs * D), fs);

    constexpr double twoPi = 6.283185307179586;
    const std::complex<double> z1 = std::polar (1.0, -twoPi * frequencyHz / fs);  // e^(-jw)
    const auto onePole = [&] (double hz)
    {
        const double c = std::exp (-twoPi * hz / fs);
        return (1.0 - c) / (1.0 - c * z1);
    };
    const auto HB = onePole (g.bassHz);
    const auto HH = onePole (g.dampingHz);
    // At DC both one-poles pass 1, leaving the bass ratio; far above both corners the treble ratio
    // dominates.
    const double A = std::abs ((1.0 + ((double) g.bassRatio - 1.0) * HB) * (HH + (double) g.trebleRatio * (1.0 - HH)));

    const double passGain = A * g.gain;
    // At unity the logarithm below reaches zero and the division has no finite result.
    if (passGain >= 0.999999)
        return 30.0f;
    // Inverts the pass-gain law: D = 0.1 s and a gain of 0.75 give back about 2.4 s.
    return (float) ((-3.0 * D / std::log10 (passGain)) / std::max (decaySeconds, 0.05f));
}

void ReverbSettings::earlyPattern (int seed, float timesMs[numEarlyReflections], float gains[numEarlyReflections]) const noexcept
{
    const auto e = makeEarlyReflections (algorithm, seed);
    const float span = reverbSizeFactor (size) * reverbAlgorithm (algorithm).earlySpreadMs;
    for (int i = 0; i < numEarlyReflections; ++i)
    {
        timesMs[i] = e.times[i] * span;
        gains[i] = e.gains[i];
    }
}

ReverbSettings ReverbSettings::sanitised() const noexcept
{
    const ReverbSettings defaults;
    ReverbSettings s = *this;
    // Replaces only NaN and infinities; finite values out of range pass through. A new float
    // setting needs its own call below.
    const auto fix = [] (float& v, float fallback) { if (! std::isfinite (v)) v = fallback; };
    fix (s.predelayMs, defaults.predelayMs);
    fix (s.decaySeconds, defaults.decaySeconds);
    fix (s.size, defaults.size);
    fix (s.diffusion, defaults.diffusion);
    fix (s.earlyLate, defaults.earlyLate);
    fix (s.damping, defaults.damping);
    fix (s.bassMultiplier, defaults.bassMultiplier);
    fix (s.bassCrossoverHz, defaults.bassCrossoverHz);
    fix (s.modDepth, defaults.modDepth);
    fix (s.modRateHz, defaults.modRateHz);
    fix (s.lowCutHz, defaults.lowCutHz);
    fix (s.highCutHz, defaults.highCutHz);
    fix (s.width, defaults.width);
    fix (s.shimmer, defaults.shimmer);
    return s;
}
} // namespace zt
