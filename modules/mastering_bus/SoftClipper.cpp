/*
 * Soft-clips up to two channels by computing only what the clipping changes and adding that to the
 * untouched signal. Each run is driven, interpolated to four times the rate and passed through an
 * antiderivative form of the curve; the difference from the straight line is decimated, freed of
 * DC and added to the delayed driven input before the trim. Stretches that stay below the knee
 * skip the curve and the decimator. prepare sizes the work buffers and must come before process,
 * which otherwise leaves the audio alone. Filter, curve and run-length states carry over between
 * runs and blocks until reset.
 */
#include "modules/mastering_bus/SoftClipper.h"

#include "core/BlockGuard.h"
#include "core/Shapers.h"
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/SoftClipCurve.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear

// Takes the value at once: a ramp that has not started takes its first target without ramping.
void snap (SmoothedGain& ramp, float value) noexcept
{
    ramp.initialised = false;
    ramp.setTarget (value);
}

float gainOf (float db) noexcept
{
    // Decibels to amplitude: -6 dB gives about 0.501.
    return std::pow (10.0f, db * 0.05f);
}
} // namespace

SoftClipper::SoftClipper (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName))
{
    colourTag = "12000K";
}

SoftClipper::~SoftClipper() = default;

float SoftClipper::kneeOf (float shapePercent) noexcept
{
    // Stops at 0.9, so at least a tenth of the range below the threshold stays linear. The default
    // 40 % gives 0.36, with the curve straight up to 0.64 of the threshold.
    return 0.9f * std::clamp (shapePercent * 0.01f, 0.0f, 1.0f);
}

void SoftClipper::addParameters (ParamDeclarer& d)
{
    // The IDs are repeated in suggestFromScan, so both places have to change together. "Shape"
    // goes by the ID knee.
    d.flt (drive, "drive", "Drive", 0.0f, 18.0f, 0.0f, "dB", noSkew, 1);
    d.flt (thresh, "thresh", "Threshold", -18.0f, 0.0f, -1.0f, "dB", noSkew, 1);
    d.flt (knee, "knee", "Shape", 0.0f, 100.0f, 40.0f, "%", noSkew, 1);
    d.flt (trim, "trim", "Trim", -12.0f, 12.0f, 0.0f, "dB", noSkew, 1);
}

void SoftClipper::prepare (double newSampleRate, int maxBlockSize, int)
{
    sampleRate = newSampleRate;
    const auto length = (size_t) std::max (1, maxBlockSize);
    for (auto* track : { &driveTrack, &threshTrack, &trimTrack, &driven[0], &driven[1], &clipped[0], &clipped[1] })
        track->assign (length, 0.0f);
    // Four oversampled values for each input sample.
    fourTimeTrack.assign (4 * length, 0.0f);
    residualTrack.assign (4 * length, 0.0f);
    silentSample.assign (length, 0);
    upsampler.prepare ((int) length);
    downsampler.prepare ((int) length);
    // The results are dropped: process fetches the same tables itself, and these calls touch them
    // ahead of the audio.
    fir4xUpPhases();
    fir4xDownKernel();
    dryDelay.resize (36);
    // One-pole DC blocker with its corner near 5 Hz; at 48 kHz the coefficient is about 0.99935.
    dcCoefficient = (float) (1.0 - 2.0 * 3.141592653589793 * 5.0 / sampleRate);

    // Gains glide over 20 ms, 960 samples at 48 kHz.
    const int ramp = std::max (1, (int) (sampleRate * 20.0 * 0.001));
    for (auto* s : { &driveSmoother, &threshSmoother, &trimSmoother })
    {
        s->setRampSamples (ramp);
        s->remaining = 0;
        s->initialised = false;
    }
    reset();
}

void SoftClipper::reset()
{
    upsampler.reset();
    downsampler.reset();
    dryDelay.clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        adaa[ch].reset();
        previousUf[ch] = dcIn[ch] = dcOut[ch] = 0.0f;
        linearRun[ch] = 0;
    }
    // Start at the current settings, so that audio after a reset does not glide in from old gains.
    snap (driveSmoother, gainOf (drive.get()));
    snap (threshSmoother, gainOf (thresh.get()));
    snap (trimSmoother, gainOf (trim.get()));
}

void SoftClipper::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    const int N = buffer.getNumSamples();
    const int n = std::min (buffer.getNumChannels(), 2);
    // An empty driveTrack means prepare has not run and there are no buffers to work in.
    if (N < 1 || n < 1 || driveTrack.empty())
    {
        meter.store (0.0f);
        return;
    }

    driveSmoother.setTarget (gainOf (drive.get()));
    threshSmoother.setTarget (gainOf (thresh.get()));
    trimSmoother.setTarget (gainOf (trim.get()));
    // Read once per block and not smoothed, unlike the three gains.
    const float k = kneeOf (knee.get());
    const double kd = k;
    const float linearPart = 1.0f - k;

    const auto& upPhases = fir4xUpPhases();
    const float* downKernel = fir4xDownKernel();
    const float R = dcCoefficient;
    // For mono both pointers name channel 0, but the loops stop at n and use only the first.
    float* io[2] { buffer.getWritePointer (0), buffer.getWritePointer (n - 1) };

    // The deepest clipping as a ratio of the phase's input to the curve's output; one logarithm
    // for the block.
    float deepest = 1.0f;

    // In runs of up to the prepared block: the gains of the run, each channel's four-times
    // samples at once, the clip residual where the curve bends, its decimation at once, then the
    // dry path and the DC blocker sample by sample.
    const int run = upsampler.maxRun;
    float* drives = driveTrack.data();
    float* thresholds = threshTrack.data();
    float* trims = trimTrack.data();
    float* v4 = fourTimeTrack.data();
    float* r4 = residualTrack.data();
    for (int i0 = 0; i0 < N; i0 += run)
    {
        const int M = std::min (run, N - i0);
        for (int j = 0; j < M; ++j)
        {
            drives[j] = driveSmoother.next();
            thresholds[j] = threshSmoother.next();
            trims[j] = trimSmoother.next();
        }

        for (int ch = 0; ch < n; ++ch)
        {
            float* a = upsampler.input (ch);
            for (int j = 0; j < M; ++j)
                a[j] = drives[j] * io[ch][i0 + j];
            // Kept for the dry path, which needs the driven signal once the residual is ready.
            std::copy (a, a + M, driven[ch].begin());
            upsampler.interpolate (ch, M, upPhases, v4);

            bool anyComputed = false;
            for (int j = 0; j < M; ++j)
            {
                const float T = thresholds[j];
                const float bendsAbove = linearPart * T; // the curve is linear up to here
                const float* v = v4 + 4 * j;
                float* residual = r4 + 4 * j;

                // Below the knee the residual is 0 (to rounding); once the decimator's 33 input
                // samples all were, its sum is 0 too and only the states need keeping.
                const float linearBound = 0.9999f * bendsAbove;
                const bool linear = std::abs (v[0]) < linearBound && std::abs (v[1]) < linearBound
                                 && std::abs (v[2]) < linearBound && std::abs (v[3]) < linearBound;
                // The count carries across runs and blocks, so short blocks can reach the limit
                // too. One sample near the knee sets it back to 0, and 33 linear ones are needed
                // again.
                linearRun[ch] = linear ? linearRun[ch] + 1 : 0;
                silentSample[j] = linearRun[ch] > 32;

                if (silentSample[j])
                {
                    // Leaves the states as if the last of the four phases had been stepped through
                    // the curve, so the next computed sample starts from the right point.
                    const float u = v[3] / T;
                    adaa[ch].previous = u;
                    adaa[ch].previousF = softClipAntiderivative (u, kd);
                    adaa[ch].previousKnee = kd;
                    previousUf[ch] = u;
                    residual[0] = residual[1] = residual[2] = residual[3] = 0.0f;
                    continue;
                }

                anyComputed = true;
                float uPrevF = previousUf[ch];
                for (int q = 0; q < 4; ++q)
                {
                    const float u = v[q] / T;
                    const float c = (float) adaa[ch].step (u, kd);
                    // The step gives the curve's mean between two points, so the straight line's
                    // mean, half their sum, is subtracted. From u = 0.2 to 0.4 in the linear part
                    // both are 0.3 and the residual is 0. Both terms use the same T, so they
                    // cancel while the threshold glides as well.
                    residual[q] = c * T - 0.5f * (u + uPrevF) * T;
                    uPrevF = u;

                    const float magnitude = std::abs (v[q]);
                    if (magnitude > bendsAbove)
                        deepest = std::max (deepest, std::max (magnitude, 1.0e-10f)
                                                         / std::max (std::abs (softClip (u, k) * T) + 1.0e-9f, 1.0e-10f));
                }
                previousUf[ch] = uPrevF;
            }

            float* e = clipped[ch].data();
            if (anyComputed)
            {
                downsampler.decimate (ch, r4, M, downKernel, e);
                // A computed run can contain silent samples; they are set to exactly 0 so that no
                // rounding remains.
                for (int j = 0; j < M; ++j)
                    if (silentSample[j])
                        e[j] = 0.0f;
            }
            else
            {
                // The decimator still has to account for these M samples, or its history would be
                // out of step in the next computed run.
                downsampler.storeSilence (ch, M);
                std::fill (e, e + M, 0.0f);
            }
        }

        for (int j = 0; j < M; ++j)
        {
            for (int ch = 0; ch < n; ++ch)
            {
                dryDelay.write (ch, driven[ch][(size_t) j]);
                // The delay lines the dry signal up with the residual, which arrives late from the
                // two FIR stages.
                const float dry = dryDelay.read (ch, latency);

                const float e = clipped[ch][(size_t) j];
                // Removes the offset that uneven clipping adds. A residual stepping to 0.1 and
                // staying there gives 0.1, then 0.099935 at 48 kHz, and fades on. Only the
                // residual is filtered, so the dry signal keeps its low end.
                const float y = R * dcOut[ch] + (e - dcIn[ch]);
                dcIn[ch] = e;
                dcOut[ch] = y;

                io[ch][i0 + j] = (y + dry) * trims[j];
            }
            // Once per sample, after all channels, because they share one position.
            dryDelay.advance();
        }
    }

    // The DC blocker would hold a bad sample for good (the FIR histories flush themselves).
    const bool blockerFinite = std::isfinite (dcIn[0]) && std::isfinite (dcOut[0]) && std::isfinite (dcIn[1])
                            && std::isfinite (dcOut[1]);
    if (resetIfNotFinite (*this, buffer, n, blockerFinite))
    {
        meter.store (0.0f);
        return;
    }

    meter.store (std::max (0.0f, 20.0f * std::log10 (deepest)));
}

void SoftClipper::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    // A crest of 15 dB gives 2 dB; the limits are reached at 11.25 dB and 20 dB.
    const float shave = std::clamp ((f.crestDb - 10.0f) * 0.4f, 0.5f, 4.0f);

    float shape = 45.0f;
    const char* word = "peaks";
    switch (f.source)
    {
        case sourceVocal:   shape = 70.0f; word = "vocal peaks"; break;
        case sourceDrums:   shape = 30.0f; word = "drum peaks"; break;
        case sourceBass:    shape = 60.0f; word = "bass peaks"; break;
        case sourceFullMix: shape = 50.0f; word = "mix peaks"; break;
        default: break;
    }

    // Half decibels, halves away from zero; + 0 turns -0 into 0.
    result.set (paramId ("drive"), 0.0f);
    // The threshold sits shave below the measured peak, which holds only with the drive at 0 as
    // set above. A peak of -0.3 dB and a shave of 2 give -2.3, rounded to -2.5.
    result.set (paramId ("thresh"), std::round (2.0f * std::clamp (f.truePeakDb - shave, -18.0f, 0.0f)) / 2.0f + 0.0f);
    result.set (paramId ("knee"), shape);
    result.set (paramId ("trim"), 0.0f);

    result.addNote ("Shaves ~" + juce::String (shave, 1) + " dB off the " + word + " (crest "
                    + juce::String ((int) std::nearbyint (f.crestDb)) + " dB) - more room for the limiter");
}
} // namespace zt
