/*
 * Turns per-bin power sums of a spectrum into the figures a scan reports: octave levels, a
 * smoothed curve and its slope, band ratios, narrow peaks and the centre of the bright region. The
 * functions keep no state and share the bin width and an inclusive sum over bins. Most results are
 * ratios or differences from a mean, so overall loudness largely drops out. dropMusicalPeaks works
 * on a finished peak list and needs the pitch and source fields of the features filled in
 * beforehand.
 */
#include "core/scan/ScanTonalBalance.h"
#include <algorithm>
#include <cmath>

namespace zt::scan
{
namespace
{
    constexpr int J = lastBin;
    constexpr double octaveCentres[ScanFeatures::numOctaves] = { 31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };

    double binWidth (double sampleRate) { return sampleRate / 4096.0; }

    double sumRange (const double* p, int lo, int hi)
    {
        double s = 0.0;
        for (int k = lo; k <= hi; ++k)
            s += p[k];
        return s;
    }
} // namespace

float percentile (std::vector<float> values, float q)
{
    if (values.empty())
        return -120.0f;
    // The list is a by-value copy, so sorting leaves the caller's order alone. With 21 values and
    // q = 0.05 the index is round(20 x 0.05) = 1, the second smallest.
    std::sort (values.begin(), values.end());
    const int n = (int) values.size();
    const int index = juce::jlimit (0, n - 1, (int) std::round ((float) (n - 1) * q));
    return values[(size_t) index];
}

void spectrumShape (const double* power, double frameCount, double sampleRate,
                    float* octaveDb, float* curveDb, float* curveHz, float& tilt)
{
    const double binHz = binWidth (sampleRate);
    const double frames = std::max (1.0, frameCount);
    const double root2 = std::sqrt (2.0);

    double octave[ScanFeatures::numOctaves];
    double octaveMean = 0.0;
    for (int b = 0; b < ScanFeatures::numOctaves; ++b)
    {
        const double fc = octaveCentres[b];
        // Truncated edges let neighbouring bands share a bin: at 48 kHz a bin is 11.72 Hz wide,
        // the 1 kHz band takes bins 60..120 and the 2 kHz band starts at 120 again. A band wholly
        // above the last bin gets hi < lo and falls to the floor value.
        const int lo = std::max (1, (int) (fc / root2 / binHz));
        const int hi = std::min ((int) (root2 * fc / binHz), J);
        const double bandPower = hi < lo ? 1e-12 : sumRange (power, lo, hi) / frames;
        octave[b] = 10.0 * std::log10 (bandPower + 1e-12);
        if (b >= 1 && b <= 8)
            octaveMean += octave[b] / 8.0;
    }
    for (int b = 0; b < ScanFeatures::numOctaves; ++b)
        octaveDb[b] = (float) (octave[b] - octaveMean);

    const double r = std::pow (2.0, 1.0 / 6.0);
    double curve[ScanFeatures::numSpectrumPoints], hz[ScanFeatures::numSpectrumPoints];
    double curveMean = 0.0;
    int curveMeanCount = 0;
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    int slopePoints = 0;
    for (int i = 0; i < ScanFeatures::numSpectrumPoints; ++i)
    {
        const double fi = 20.0 * std::pow (1000.0, i / 63.0);
        const int first = (int) (fi / r / binHz);
        const int lo = std::max (1, first);
        // Low points are narrower than a bin, so first + 1 widens them: at 48 kHz the 20 Hz point
        // reads bins 1 and 2.
        const int hi = std::min (std::max (first + 1, (int) (r * fi / binHz)), J);
        const double mean = hi < lo ? 1e-12 : sumRange (power, lo, hi) / (hi - lo + 1) / frames;
        hz[i] = fi;
        // Mean power per bin times the number of bins the third-octave width really spans (19.8 at
        // 1 kHz and 48 kHz), so rounding lo and hi to whole bins barely alters the level. Equal
        // power per octave therefore reads as flat.
        curve[i] = 10.0 * std::log10 ((r * fi - fi / r) * mean / binHz + 1e-12);

        if (fi >= 60.0 && fi <= 12000.0)
        {
            curveMean += curve[i];
            ++curveMeanCount;
        }
        if (fi >= 100.0 && fi <= 10000.0)
        {
            const double x = std::log2 (fi / 1000.0);
            sx += x;
            sy += curve[i];
            sxx += x * x;
            sxy += x * curve[i];
            ++slopePoints;
        }
    }
    curveMean /= std::max (1, curveMeanCount);
    for (int i = 0; i < ScanFeatures::numSpectrumPoints; ++i)
    {
        curveDb[i] = (float) (curve[i] - curveMean);
        if (curveHz != nullptr)
            curveHz[i] = (float) hz[i];
    }

    if (slopePoints >= 3)
    {
        const double n = slopePoints;
        const double denominator = n * sxx - sx * sx;
        if (denominator != 0.0)
            tilt = (float) ((n * sxy - sx * sy) / denominator);
    }
}

void bandShares (const double* power, double sampleRate, ScanFeatures& features)
{
    const double binHz = binWidth (sampleRate);
    double total = 0.0, weighted = 0.0, low = 0.0, sub = 0.0, air = 0.0;
    double mud = 0.0, presence = 0.0, harsh = 0.0, body = 0.0;
    for (int k = 1; k <= J; ++k)
    {
        const double f = k * binHz, p = power[k];
        total += p;
        weighted += f * p;
        if (f < 120.0) low += p;
        if (f < 60.0) sub += p;
        if (f > 10000.0) air += p;
        if (f >= 200.0 && f < 500.0) mud += p;
        if (f >= 1000.0 && f < 4000.0) presence += p;
        if (f >= 2500.0 && f < 5000.0) harsh += p;
        if (f >= 500.0 && f < 2500.0) body += p;
    }

    // The floor on both sides makes silence read 0 dB instead of dividing by zero. A quarter of
    // the power reads -6 dB; mudDb and harshDb compare two separate bands and can be positive.
    auto shareDb = [] (double part, double whole) { return (float) (10.0 * std::log10 ((part + 1e-12) / (whole + 1e-12))); };
    features.centroidHz = total > 0.0 ? (float) (weighted / total) : 1000.0f;
    features.lowDb = shareDb (low, total);
    features.subDb = shareDb (sub, total);
    features.airDb = shareDb (air, total);
    features.mudDb = shareDb (mud, presence);
    features.harshDb = shareDb (harsh, body);
}

std::vector<ScanResonance> findResonances (const double* power, double sampleRate)
{
    const double binHz = binWidth (sampleRate);
    const double limit = std::min (0.45 * sampleRate, 12000.0);
    const double step = std::pow (2.0, 1.0 / 24.0);
    const double halfStep = std::pow (2.0, 1.0 / 48.0);

    std::vector<double> grid, level;
    for (double g = 120.0; g < limit; g *= step)
    {
        const int first = (int) (g / halfStep / binHz);
        const int lo = std::max (1, first);
        const int hi = std::min (std::max (first + 1, (int) (halfStep * g / binHz)), J);
        const double sum = hi < lo ? 0.0 : sumRange (power, lo, hi);
        grid.push_back (g);
        level.push_back (10.0 * std::log10 (sum / std::max (1, hi - lo + 1) + 1e-12));
    }

    const int n = (int) grid.size();
    std::vector<double> excess ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // Twelve steps are half an octave each way; near the ends the window shrinks and the
        // divisor with it.
        const int a = std::max (0, i - 12), b = std::min (n - 1, i + 12);
        double s = 0.0;
        for (int j = a; j <= b; ++j)
            s += level[(size_t) j];
        excess[(size_t) i] = level[(size_t) i] - s / (b - a + 1);
    }

    std::vector<ScanResonance> candidates;
    for (int i = 1; i < n - 1; ++i)
    {
        const double e = excess[(size_t) i];
        // Equal neighbours pass because low grid points can read the same bins; the duplicates go
        // in the spacing test below.
        if (! (e > 3.0 && level[(size_t) i] >= level[(size_t) i - 1] && level[(size_t) i] >= level[(size_t) i + 1]))
            continue;

        // The width runs between the points where the excess has fallen to half its dB height, or
        // to the grid's end if it doesn't fall that far. Eight steps are a third of an octave,
        // which gives a Q of 4.3.
        const double half = e * 0.5;
        int left = 0, right = n - 1;
        for (int j = i; j >= 0; --j)
            if (excess[(size_t) j] <= half) { left = j; break; }
        for (int j = i; j < n; ++j)
            if (excess[(size_t) j] <= half) { right = j; break; }

        const double width = std::max ((right - left) / 24.0, 1.0 / 24.0);
        const double q = juce::jlimit (1.0, 18.0, 1.0 / (2.0 * std::sinh (std::log (2.0) / 2.0 * width)));

        const double g = grid[(size_t) i];
        const int lo = std::max (2, (int) (g / step / binHz));
        const int hi = std::min ((int) (step * g / binHz) + 1, J - 2);
        int k = lo;
        for (int j = lo; j <= hi; ++j)
            if (power[j] > power[k])
                k = j;
        // A parabola through the log power of three bins places the peak between them: values 0,
        // 2, 1 give a shift of +0.17 bin towards the higher neighbour. The limits on lo and hi
        // keep k - 1 and k + 1 inside the bins.
        const double a = std::log (power[k - 1] + 1e-20), b = std::log (power[k] + 1e-20), c = std::log (power[k + 1] + 1e-20);
        const double d = a - 2.0 * b + c;
        const double shift = std::abs (d) > 1e-12 ? juce::jlimit (-0.5, 0.5, (a - c) * 0.5 / d) : 0.0;

        candidates.push_back ({ (float) ((k + shift) * binHz), (float) e, (float) q });
    }

    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const ScanResonance& x, const ScanResonance& y) { return x.gainDb > y.gainDb; });

    std::vector<ScanResonance> taken;
    for (const auto& c : candidates)
    {
        if (taken.size() >= 6)
            break;
        const bool near = std::any_of (taken.begin(), taken.end(), [&] (const ScanResonance& t)
                                       { return std::abs (std::log2 ((double) c.hz / t.hz)) < 1.0 / 3.0; });
        if (! near)
            taken.push_back (c);
    }
    return taken;
}

float sibilanceFrequency (const double* brightPower, double sampleRate)
{
    const double binHz = binWidth (sampleRate);
    const int kLo = (int) (4000.0 / binHz);
    const int kHi = std::min ((int) (11000.0 / binHz), J);
    double bestScore = 0.0;
    int best = -1;
    for (int k = kLo; k <= kHi; ++k)
    {
        double score = 0.0;
        for (int j = k - 6; j <= k + 6; ++j)
            score += brightPower[juce::jlimit (1, J, j)];
        // Strictly greater, so a tie keeps the lower frequency and silence leaves best at -1.
        if (score > bestScore)
        {
            bestScore = score;
            best = k;
        }
    }
    return best < 0 ? 6500.0f : (float) (best * binHz);
}

std::vector<ScanResonance> dropMusicalPeaks (const std::vector<ScanResonance>& candidates, const ScanFeatures& features)
{
    // A vocal without a steady pitch loses peaks near a note only below 1 kHz and within 20 cents;
    // other material is tested within 30 cents at every frequency.
    const bool looseVocal = features.source == sourceVocal
                            && ! (features.voiced > 0.75f && features.pitchDevCents < 25.0f);
    std::vector<ScanResonance> kept;
    for (const auto& c : candidates)
    {
        // Distance to the nearest equal-tempered note from A = 440 Hz: 445 Hz is 20 cents off, 452
        // Hz is 47.
        const double semitones = 12.0 * std::log2 (c.hz / 440.0);
        const double cents = std::abs (semitones - std::round (semitones)) * 100.0;
        const bool onNote = looseVocal ? (c.hz < 1000.0f && cents < 20.0) : cents < 30.0;

        bool harmonic = false;
        if (features.voiced > 0.3f && features.pitchHz > 50.0f)
        {
            // The tolerance is relative: with a 200 Hz voice, 1010 Hz gives ratio 5.05, 1 % from
            // the fifth harmonic, and is dropped; 1050 Hz is 5 % off and passes this test.
            const double ratio = (double) c.hz / features.pitchHz;
            const double n = std::round (ratio);
            harmonic = n >= 1.0 && n <= 24.0 && std::abs (ratio - n) / n < 0.025;
        }
        if (! onNote && ! harmonic)
            kept.push_back (c);
    }
    return kept;
}
} // namespace zt::scan
