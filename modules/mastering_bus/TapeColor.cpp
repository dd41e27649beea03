#include "modules/mastering_bus/TapeColor.h"

#include "core/BlockGuard.h"
#include "core/Levels.h"
#include "core/Shapers.h"
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/PreciseLogExpKernels.h"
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
constexpr float emphasisBoost = 1.5848932f; // 10^0.2, +4 dB of pre-emphasis

// The saturator's curve, the mean of tanh and x / sqrt(1 + x^2) (the rational tanh stands in for
// tanh where the curve is evaluated directly).
double tapeCurve (double x) noexcept
{
    return 0.5 * (x / std::sqrt (1.0 + x * x) + rationalTanh (x));
}

// Antiderivative of 0.5 (tanh x + x / sqrt(1 + x^2)): 0.5 (ln cosh x + sqrt(x^2 + 1)), with
// ln cosh written so that it cannot overflow.
double tapeCurveIntegral (double x) noexcept
{
    constexpr double ln2 = 0.6931471805599453;
    const double a = std::abs (x);
    return 0.5 * (std::log1p (std::exp (-2.0 * a)) + a - ln2 + std::sqrt (x * x + 1.0));
}

// tapeCurveIntegral of n values at once: the softplus of -2 |x| and the square roots for a
// batch, the rest as the scalar formula has it, in its order. roots is scratch for n values.
void tapeCurveIntegrals (const double* x, double* out, double* roots, int n) noexcept
{
    constexpr double ln2 = 0.6931471805599453;
    for (int i = 0; i < n; ++i)
    {
        out[i] = -2.0 * std::abs (x[i]);
        roots[i] = x[i] * x[i] + 1.0;
    }
    log1pExpBatch (out, out, n);
    sqrtBatch (roots, roots, n);
    for (int i = 0; i < n; ++i)
    {
        const double a = std::abs (x[i]);
        out[i] = 0.5 * (out[i] + a - ln2 + roots[i]);
    }
}

// Takes the value at once: a ramp that has not started takes its first target without ramping.
void snap (SmoothedGain& ramp, float value) noexcept
{
    ramp.initialised = false;
    ramp.setTarget (value);
}

juce::String evenRounded (double v)
{
    return juce::String ((int) std::nearbyint (v));
}
} // namespace

TapeColor::TapeColor (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName))
{
    colourTag = "5600K";
    previousIntegral[0] = previousIntegral[1] = tapeCurveIntegral (0.0);
}

TapeColor::~TapeColor() = default;

void TapeColor::addParameters (ParamDeclarer& d)
{
    d.flt (drive, "drive", "Tape Drive", 0.0f, 24.0f, 4.0f, "dB", noSkew, 1);
    d.flt (bump, "bump", "Head Bump", 0.0f, 100.0f, 50.0f, "%", noSkew, 1);
    d.flt (comp, "comp", "Tape Compression", 0.0f, 100.0f, 30.0f, "%", noSkew, 1);
    d.choice (speed, "speed", "Tape Speed", { "15 ips", "30 ips" }, 0);
}

void TapeColor::prepare (double newSampleRate, int maxBlockSize, int)
{
    sampleRate = newSampleRate;
    shapedInput.assign ((size_t) (8 * std::max (1, maxBlockSize)), 0.0); // two channels
    fourTimeTrack.assign (shapedInput.size(), 0.0f);
    downsampler.prepare (std::max (1, maxBlockSize));
    antiderivatives.assign (shapedInput.size(), 0.0);
    squareRoots.assign (shapedInput.size() / 2, 0.0);
    oversampledRate = 4.0 * sampleRate;
    fir4xUpKernel();
    headBump.sampleRate = lowCut.sampleRate = sampleRate;

    driveSmoother.setRampSamples (std::max (1, (int) (sampleRate * 40.0 * 0.001)));
    compSmoother.setRampSamples (std::max (1, (int) (sampleRate * 60.0 * 0.001)));
    driveSmoother.initialised = compSmoother.initialised = false;
    driveSmoother.remaining = compSmoother.remaining = 0;

    // The level that brings a sine at -14 dBFS RMS, driven and shaped by the curve, back to its
    // input power: one cycle of 512 samples per drive step.
    constexpr int length = 512;
    const double amplitude = std::pow (10.0, -0.549485);
    for (int d = 0; d < compensationSteps; ++d)
    {
        const double gain = std::pow (10.0, d / 20.0);
        double shaped[length];
        double inputPower = 0.0, mean = 0.0;
        for (int j = 0; j < length; ++j)
        {
            const double g = amplitude * std::sin (twoPi * j / length);
            inputPower += g * g;
            shaped[j] = tapeCurve (g * gain);
            mean += shaped[j];
        }
        mean /= length;
        double outputPower = 0.0;
        for (double s : shaped)
            outputPower += (s - mean) * (s - mean);
        driveCompensationDb[(size_t) d] = (float) (10.0 * std::log10 ((inputPower + 1.0e-12) / (outputPower + 1.0e-12)));
    }

    reset();
}

void TapeColor::reset()
{
    upsampler.reset();
    downsampler.reset();
    for (auto* f : { &headBump, &lowCut })
        f->ic1eq[0] = f->ic1eq[1] = f->ic2eq[0] = f->ic2eq[1] = 0.0f;
    envelope = gainReductionDb = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        preState[ch] = deState[ch] = speedState[ch] = 0.0f;
        previousY[ch] = 0.0;
        previousIntegral[ch] = tapeCurveIntegral (0.0);
    }
    snap (driveSmoother, drive.get());
    snap (compSmoother, comp.get() * 0.01f);
    lastSpeed = -1;
    lastBump = -1.0f;
}

void TapeColor::designFilters (int speedIndex, float bumpPercent) noexcept
{
    const bool fast = speedIndex == 1;
    headBump.setup (4, fast ? 105.0f : 68.0f, 1.0f, bumpPercent * 0.035f);
    lowCut.setup (1, fast ? 34.0f : 24.0f, 0.65f, 0.0f);
    lastSpeed = speedIndex;
    lastBump = bumpPercent;
}

float TapeColor::compensationAt (float driveDb) const noexcept
{
    const float d = std::clamp (driveDb, 0.0f, 24.0f);
    const int i = std::min ((int) d, compensationSteps - 2);
    const float a = driveCompensationDb[(size_t) i], b = driveCompensationDb[(size_t) i + 1];
    return a + (b - a) * (d - (float) i);
}

void TapeColor::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    const int N = buffer.getNumSamples();
    const int n = std::min (buffer.getNumChannels(), 2);
    if (N < 1 || n < 1 || shapedInput.empty())
        return;

    const int speedIndex = std::clamp ((int) std::lround (speed.get()), 0, 1);
    const float bumpPercent = bump.get();
    if (speedIndex != lastSpeed || std::abs (bumpPercent - lastBump) > 0.05f)
        designFilters (speedIndex, bumpPercent);

    driveSmoother.setTarget (drive.get());
    compSmoother.setTarget (comp.get() * 0.01f);

    float* io[2] { buffer.getWritePointer (0), buffer.getWritePointer (n - 1) };

    // Programme compressor at the base rate, the louder channel driving both.
    {
        const float attack = (float) std::exp (-1.0 / (0.012 * sampleRate));
        const float release = (float) std::exp (-1.0 / (0.18 * sampleRate));
        float e = envelope, largest = 0.0f;
        for (int i = 0; i < N; ++i)
        {
            const float p = n == 2 ? std::max (std::abs (io[0][i]), std::abs (io[1][i])) : std::abs (io[0][i]);
            e = p + (e - p) * (p > e ? attack : release);
            const float m = compSmoother.next();
            if (m <= 0.0f)
                continue; // no reduction and no make-up: unity gain

            float o = (e > 1.0e-6f ? 20.0f * std::log10 (e) : -100.0f) + 22.0f;
            if (o <= -6.0f)
                o = 0.0f;
            else if (o < 6.0f)
                o = (o + 6.0f) * (o + 6.0f) / 24.0f;
            const float r = std::min (6.0f, 0.45f * o * m);
            const float u = std::min (2.5f, 4.5f * m);
            largest = std::max (largest, r);
            const float gain = std::pow (10.0f, (u - r) * 0.05f);
            for (int ch = 0; ch < n; ++ch)
                io[ch][i] *= gain;
        }
        envelope = e;
        gainReductionDb = largest;
    }

    // Drive and its compensation, interpolated across the block per oversampled sample.
    const float D0 = driveSmoother.current;
    for (int i = 0; i < N; ++i)
        driveSmoother.next();
    const float D1 = driveSmoother.current;
    const float G0 = std::pow (10.0f, D0 * 0.05f), G1 = std::pow (10.0f, D1 * 0.05f);
    const float C0 = std::pow (10.0f, compensationAt (D0) * 0.05f), C1 = std::pow (10.0f, compensationAt (D1) * 0.05f);

    const double F = oversampledRate;
    const float pre = (float) std::exp (-twoPi * 3200.0 / F);
    const float de = (float) std::exp (-twoPi * (3200.0 / emphasisBoost) / F);
    const float lp = (float) std::exp (-twoPi * (speedIndex == 1 ? 60000.0 : 30000.0) / F);
    const float b1 = emphasisBoost - 1.0f, invB = 1.0f / emphasisBoost;

    const float* kernel = fir4xUpKernel();
    const float dt = 1.0f / (4.0f * (float) N);
    float P = 0.0f;

    // The saturator in three passes over a run of the block: the interpolation and the
    // pre-emphasis (its state runs from sample to sample), the antiderivative at every four-times
    // sample at once, then the difference quotients with the de-emphasis and the speed low-pass.
    // The channels side by side in the passes that run from sample to sample: their chains of
    // dependent steps then overlap.
    const int run = std::max (1, (int) shapedInput.size() / 8);
    float* fourTimes[2] { fourTimeTrack.data(), fourTimeTrack.data() + 4 * run };
    double* ys[2] { shapedInput.data(), shapedInput.data() + 4 * run };
    double* integrals[2] { antiderivatives.data(), antiderivatives.data() + 4 * run };
    float A[2] { preState[0], preState[1] }, B[2] { deState[0], deState[1] }, L[2] { speedState[0], speedState[1] };
    double yPrev[2] { previousY[0], previousY[1] }, integralPrev[2] { previousIntegral[0], previousIntegral[1] };

    for (int j0 = 0; j0 < N; j0 += run)
    {
        const int M = std::min (run, N - j0);
        for (int ch = 0; ch < n; ++ch)
            for (int j = 0; j < M; ++j)
                upsampler.upsample (ch, io[ch][j0 + j], kernel, fourTimes[ch] + 4 * j);

        for (int k = 0; k < 4 * M; ++k)
        {
            const float t = (float) (4 * j0 + k) * dt;
            const float gain = G0 + (G1 - G0) * t;
            for (int ch = 0; ch < n; ++ch)
            {
                const float v = gain * fourTimes[ch][k];
                A[ch] = v + (A[ch] - v) * pre;
                const float y = v + b1 * (v - A[ch]);
                P = std::max (P, std::abs (y));
                ys[ch][k] = y;
            }
        }

        for (int ch = 0; ch < n; ++ch)
            tapeCurveIntegrals (ys[ch], integrals[ch], squareRoots.data(), 4 * M);

        for (int k = 0; k < 4 * M; ++k)
        {
            const float t = (float) (4 * j0 + k) * dt;
            const float compensation = C0 + (C1 - C0) * t;
            for (int ch = 0; ch < n; ++ch)
            {
                const double yd = ys[ch][k];
                const double integral = integrals[ch][k];
                const double dy = yd - yPrev[ch];
                const float s = (float) (std::abs (dy) < 1.0e-9 ? tapeCurve (0.5 * (yd + yPrev[ch]))
                                                               : (integral - integralPrev[ch]) / dy);
                yPrev[ch] = yd;
                integralPrev[ch] = integral;

                B[ch] = s + (B[ch] - s) * de;
                const float z = (s + b1 * B[ch]) * invB;
                L[ch] = z + (L[ch] - z) * lp;
                fourTimes[ch][k] = L[ch] * compensation;
            }
        }
        for (int ch = 0; ch < n; ++ch)
            downsampler.decimate (ch, fourTimes[ch], M, kernel, io[ch] + j0);
    }

    for (int ch = 0; ch < n; ++ch)
    {
        preState[ch] = A[ch];
        deState[ch] = B[ch];
        speedState[ch] = L[ch];
        previousY[ch] = yPrev[ch];
        previousIntegral[ch] = integralPrev[ch];
    }

    if (bumpPercent > 0.05f)
        for (int i = 0; i < N; ++i)
            for (int ch = 0; ch < n; ++ch)
                io[ch][i] = lowCut.processSample (headBump.processSample (io[ch][i], ch), ch);

    // One bad sample must not latch the envelope, the emphasis, the filters or the saturator's
    // memory.
    if (resetIfNotFinite (*this, buffer, n, std::isfinite (envelope)))
    {
        compressionDb.store (0.0f);
        saturationDb.store (0.0f);
        return;
    }

    compressionDb.store (gainReductionDb);
    saturationDb.store (P > 1.0e-5f ? std::max (0.0f, levelDb (P) - levelDb (std::abs ((float) tapeCurve (P)))) : 0.0f);
}

void TapeColor::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    const bool fullMix = f.source == sourceFullMix;
    float e = fullMix ? 3.0f : 5.0f;
    if (f.crestDb > 16.0f)
        e += 1.5f;
    else if (f.crestDb < 10.0f)
        e -= 1.5f;
    e += std::clamp ((-14.0f - f.lufs) * 0.25f, -4.0f, 4.0f);
    e = std::clamp (e, 1.0f, 12.0f);

    const float compression = fullMix ? (f.levelRangeDb > 14.0f ? 35.0f : 20.0f) : 30.0f;

    float bumpAmount = 20.0f;
    if (fullMix || f.source == sourceDrums || f.source == sourceBass)
        bumpAmount = f.subDb < -24.0f ? 60.0f : (f.subDb <= -14.0f ? 40.0f : 20.0f);

    result.set (paramId ("drive"), std::round (2.0f * e) / 2.0f);
    result.set (paramId ("comp"), compression);
    result.set (paramId ("bump"), bumpAmount);
    result.set (paramId ("speed"), fullMix ? 1.0f : 0.0f);

    result.addNote ("Tape " + juce::String (fullMix ? "30" : "15") + " ips, drive " + juce::String (e, 1) + " dB, compression "
                    + evenRounded (compression) + "%");
    if (bumpAmount == 60.0f)
        result.addNote ("More head bump: the low end is light (" + juce::String (f.subDb, 1) + " dB below 60 Hz)");
}
} // namespace zt
