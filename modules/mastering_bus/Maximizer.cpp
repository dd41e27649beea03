#include "modules/mastering_bus/Maximizer.h"

#include "core/BlockGuard.h"
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/GainPairMath.h"
#include "core/dsp/GainRunKernels.h"
#include "core/dsp/RingCopy.h"
#include "core/dsp/ScalarExactLanes.h"
#include "core/dsp/TruePeak.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
constexpr float ln10Over20 = 0.11512925464970229f;

float dbToGain (float db) noexcept { return std::exp (db * ln10Over20); }
float gainToDb (float g) noexcept { return 20.0f * std::log10 (std::max (1.0e-10f, g)); }

// One-pole coefficient for a time in ms: 1 - exp(-1 / (t fs)); instant for t <= 0.
float onePoleMs (double ms, double rate) noexcept
{
    return ms > 0.0 ? (float) -std::expm1 (-1000.0 / (ms * rate)) : 1.0f;
}

void snap (SmoothedGain& s, float v) noexcept
{
    s.current = s.target = v;
    s.remaining = 0;
    s.initialised = true;
}

int powerOfTwoAbove (int n) noexcept
{
    int size = 1;
    while (size <= n)
        size <<= 1;
    return size;
}
} // namespace

//==============================================================================
void Maximizer::SlidingMin::prepare (int size)
{
    value.assign ((size_t) size, 0.0f);
    index.assign ((size_t) size, 0);
    mask = (uint32_t) size - 1;
    reset();
}

void Maximizer::BoxMean::prepare (int size)
{
    ring.assign ((size_t) size, 1.0f);
    mask = size - 1;
    reset();
}

void Maximizer::BoxMean::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 1.0f);
    pos = 0;
    length = 1;
    renormCount = 0;
    sum = 1.0;
}

// The means of the window minima of `count` values, one value after the other. The minimum of the
// last `window` values (the current one included) is the front of a deque of increasing values.
// The mean is a running sum rebuilt from the ring whenever the window changes and every 4096
// samples, so its rounding error cannot build up. Both states are held in locals over the loop.
void Maximizer::windowMeans (SlidingMin& minimum, BoxMean& box, const float* v, int count, int window, float* mean) noexcept
{
    float* const minValue = minimum.value.data();
    int64_t* const minIndex = minimum.index.data();
    const uint32_t minMask = minimum.mask;
    uint32_t front = minimum.front, back = minimum.back;
    int64_t counter = minimum.counter;

    float* const ring = box.ring.data();
    const int mask = box.mask;
    const int n = std::max (1, std::min (mask, window));
    int pos = box.pos, length = box.length, renormCount = box.renormCount;
    double sum = box.sum;

    // Unity in, the deque holding a single unity and unity leaving the settled sum: every step
    // replaces the deque's entry by the new one, writes a unity into the ring and adds 1 - 1 to
    // the sum, so the mean stays. The same states, without the steps.
    if (back - front == 1 && minValue[(back - 1) & minMask] == 1.0f && n == length && renormCount + count < 4096
        && std::all_of (v, v + count, [] (float x) { return x == 1.0f; }))
    {
        bool leavingUnity = true;
        for (int j = 1; j <= std::min (count, n); ++j)
            leavingUnity = leavingUnity && ring[(pos + j - n) & mask] == 1.0f;
        if (leavingUnity)
        {
            minIndex[(back - 1) & minMask] = counter + count - 1;
            minimum.counter = counter + count;
            for (int j = 1; j <= count; ++j)
                ring[(pos + j) & mask] = 1.0f;
            box.pos = (pos + count) & mask;
            box.renormCount = renormCount + count;
            std::fill (mean, mean + count, (float) (sum / length));
            return;
        }
    }

    for (int j = 0; j < count; ++j)
    {
        const float x = v[j];
        while (back != front && x <= minValue[(back - 1) & minMask])
            --back;
        minValue[back & minMask] = x;
        minIndex[back & minMask] = counter;
        ++back;
        while (minIndex[front & minMask] <= counter - window)
            ++front;
        ++counter;
        const float m = minValue[front & minMask];

        pos = (pos + 1) & mask;
        ring[pos] = m;
        if (n == length && ++renormCount < 4096)
        {
            sum += (double) m - (double) ring[(pos - n) & mask];
        }
        else
        {
            length = n;
            renormCount = 0;
            sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += ring[(pos - k) & mask];
        }
        mean[j] = (float) (sum / length);
    }

    minimum.front = front;
    minimum.back = back;
    minimum.counter = counter;
    box.pos = pos;
    box.length = length;
    box.renormCount = renormCount;
    box.sum = sum;
}

//==============================================================================
Maximizer::Maximizer (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName))
{
    colourTag = "10000K";
}

void Maximizer::addParameters (ParamDeclarer& d)
{
    d.flt (gainParam, "gain", "Gain", 0.0f, 30.0f, 0.0f, "dB", noSkew, 1);
    d.flt (ceilingParam, "ceiling", "Ceiling", -12.0f, 0.0f, -1.0f, "dB", noSkew, 1, 0.1f);
    d.flt (lookParam, "look", "Lookahead", 0.5f, 5.0f, 1.5f, "ms", 1.5f, 2);
    d.flt (releaseParam, "release", "Release", 1.0f, 1000.0f, 80.0f, "ms", 60.0f, 0);
    d.toggle (autoReleaseParam, "auto", "Auto Release", true);
    d.choice (styleParam, "style", "Style", { "Transparent", "Punchy", "Loud", "Warm", "Aggressive", "Safe", "Dynamic", "Bus" }, 0);
    d.flt (linkParam, "link", "Stereo Link", 0.0f, 100.0f, 100.0f, "%", noSkew, 1);
    d.toggle (truePeakParam, "tp", "True Peak", true);
    d.choice (ditherParam, "dither", "Dither", { "Off", "24-bit", "24-bit Shaped", "16-bit", "16-bit Shaped" }, 0);
    d.choice (targetParam, "target", "Target", { "-14", "-16", "-9", "-8" }, 0);
    d.toggle (unityParam, "unity", "Unity Listen", false);
    d.toggle (autoTargetParam, "autotgt", "Auto Target", false);
    d.toggle (lockParam, "lock", "Lock Auto Target", false);
    d.choice (previewParam, "preview", "Platform Preview", { "Off", "-14 LUFS", "-16 LUFS" }, 0);
}

void Maximizer::prepare (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    fir4xUpKernel();
    fir4xDownKernel();
    sinc8xPhases1025();
    sinc8xPhases257();

    const int fiveMs = (int) std::ceil (sampleRate / 200.0);
    maxLookahead = fiveMs + 1;
    latency = fiveMs + 96;

    gainRing.resize (maxLookahead + 4);
    audioRing.resize (maxLookahead + 68);
    clip.prepare (sampleRate);

    const int size = powerOfTwoAbove (std::max (7, maxLookahead + 7));
    for (int ch = 0; ch < 2; ++ch)
    {
        slidingMin[ch].prepare (size);
        boxMean[ch].prepare (size);
    }
    std::fill (&ditherError[0][0], &ditherError[0][0] + 10, 0.0f);

    outputMeter.prepare (sampleRate);
    autoTargetOutputMeter.prepare (sampleRate);
    autoTargetInputMeter.prepare (sampleRate);

    drive.setRampSamples (std::max (1, (int) (sampleRate / 25.0)));
    monitor.setRampSamples (std::max (1, (int) (sampleRate / 25.0)));
    ceiling.setRampSamples (std::max (1, (int) (sampleRate / 50.0)));
    for (auto* s : { &drive, &monitor, &ceiling })
    {
        s->remaining = 0;
        s->initialised = false;
    }

    controlPeriod = std::max (1, (int) (sampleRate / 10.0));
    historyPeriod = std::max (1, (int) (sampleRate / 100.0));
    reset();
}

void Maximizer::reset()
{
    clip.reset();
    std::fill (&detectorRing[0][0], &detectorRing[0][0] + 2 * 512, 0.0f);
    std::fill (&outputRing[0][0], &outputRing[0][0] + 2 * 256, 0.0f);
    detectorPos = outputPos = 0;
    audioRing.clear();
    for (auto& ring : gainRing.channel)
        std::fill (ring.begin(), ring.end(), 1.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        slidingMin[ch].reset();
        boxMean[ch].reset();
        fastGr[ch] = slowGr[ch] = 0.0f;
        hold[ch] = 0;
        std::fill (ditherError[ch], ditherError[ch] + 5, 0.0f);
    }

    outputMeter.reset();
    autoTargetOutputMeter.reset();
    autoTargetInputMeter.reset();
    truePeakMaxDb.store (-120.0f);
    controlCounter = 0;

    // The drive starts where the kept Auto Target offset puts it, not at `gain` alone.
    const float gainDb = gainParam.get();
    offsetDb = std::clamp (offsetDb, -12.0f - gainDb, 30.0f - gainDb);
    snap (drive, dbToGain (gainDb + offsetDb));
    snap (monitor, unityParam.get() > 0.5f ? dbToGain (-(gainDb + offsetDb)) : 1.0f);
    snap (ceiling, dbToGain (ceilingParam.get()));

    historyCounter = 0;
    inputPeakHold = outputPeakHold = grHold = 0.0f;
}

Maximizer::HistoryEntry Maximizer::historyEntry (uint32_t index) const noexcept
{
    const auto& slot = history[(size_t) (index & (historySize - 1))];
    return { slot.inputPeakDb.load (std::memory_order_relaxed), slot.outputPeakDb.load (std::memory_order_relaxed),
             slot.gainReductionDb.load (std::memory_order_relaxed) };
}

// One 100 ms step of Auto Target. Quiet material (output momentary at or under -60 LUFS or more
// than 20 LU under the target, short-term at or under -60) and passages more than 2 LU under the
// input's recent loudest hold the offset; so does a reading that is not a number.
void Maximizer::autoTargetStep (float targetLufs, float gainDb) noexcept
{
    const float M = autoTargetOutputMeter.momentary.load (std::memory_order_relaxed);
    const float outShortTerm = autoTargetOutputMeter.shortTerm.load (std::memory_order_relaxed);
    const float S = autoTargetInputMeter.shortTerm.load (std::memory_order_relaxed);
    if (! std::isfinite (M) || ! std::isfinite (outShortTerm) || ! std::isfinite (S))
        return;
    if (! (M > -60.0f && M > targetLufs - 20.0f && outShortTerm > -60.0f))
        return;

    // The input's loudest recent short-term value, falling by 0.1 LU a second.
    inputShortTermMax = inputMaxValid ? std::max (inputShortTermMax - 0.01f, S) : S;
    inputMaxValid = true;
    if (S < inputShortTermMax - 2.0f)
        return;

    const double E = std::pow (10.0, (M + 0.691) / 10.0);
    smoothedEnergy = energyValid ? smoothedEnergy + (E - smoothedEnergy) / 15.0 : E;
    energyValid = true;
    const double L = 10.0 * std::log10 (std::max (smoothedEnergy, 1.0e-12)) - 0.691;
    offsetDb = std::clamp (offsetDb + (float) (targetLufs + 0.3 - L) * 0.025f, -12.0f - gainDb, 30.0f - gainDb);
}

bool Maximizer::stateIsFinite() const noexcept
{
    if (! clip.isFinite())
        return false;
    for (int ch = 0; ch < 2; ++ch)
    {
        if (! std::isfinite (fastGr[ch]) || ! std::isfinite (slowGr[ch]) || ! std::isfinite (boxMean[ch].sum))
            return false;
        for (float e : ditherError[ch])
            if (! std::isfinite (e))
                return false;
    }
    return true;
}

void Maximizer::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    if (resetMetersRequest.exchange (false))
    {
        outputMeter.reset();
        truePeakMaxDb.store (-120.0f);
    }

    const int N = buffer.getNumSamples();
    const int n = std::min (buffer.getNumChannels(), 2);
    if (N <= 0 || n <= 0)
    {
        meter.store (0.0f);
        return;
    }

    // A non-finite input would latch the filters, rings and followers: start afresh, one silent block.
    if (resetIfNotFinite (*this, buffer, n, true))
    {
        meter.store (0.0f);
        return;
    }
    float* io[2] { buffer.getWritePointer (0), buffer.getWritePointer (n - 1) };

    // Block set-up: every handle read once.
    const int styleIndex = std::clamp ((int) std::lround (styleParam.get()), 0, (int) styles.size() - 1);
    const Style& style = styles[(size_t) styleIndex];
    const bool tpOn = truePeakParam.get() > 0.5f;
    const bool autoRelease = autoReleaseParam.get() > 0.5f;

    // Loudness control: the offset is held within the drive's range at every block, so a `gain`
    // raised while the offset is held (Lock, quiet passages) cannot push the drive past +30 dB.
    const float gainDb = gainParam.get();
    const bool autoTarget = autoTargetParam.get() > 0.5f;
    const bool autoTargetRuns = autoTarget && lockParam.get() <= 0.5f;
    if (! autoTarget)
    {
        offsetDb = 0.0f;
        energyValid = inputMaxValid = false;
    }
    // The drive and the monitor gain follow the offset and the integrated loudness from the sample
    // after either moves, not from the next block, so that the host's block size changes nothing.
    const int preview = (int) std::lround (previewParam.get());
    const bool unity = unityParam.get() > 0.5f;
    float integrated = outputMeter.integrated.load (std::memory_order_relaxed);
    const bool previewReads = preview > 0 && ! unity;
    const auto retarget = [&]
    {
        offsetDb = std::clamp (offsetDb, -12.0f - gainDb, 30.0f - gainDb);
        const float driveDb = gainDb + offsetDb;
        drive.setTarget (dbToGain (driveDb));
        autoTargetOffsetDb.store (offsetDb);
        float previewDb = 0.0f;
        if (preview > 0 && integrated > -60.0f)
            previewDb = std::min ((preview == 2 ? -16.0f : -14.0f) - integrated, 0.0f);
        monitor.setTarget (dbToGain (unity ? -driveDb : previewDb));
    };
    retarget();
    const float targetLufs = targets[(size_t) targetIndex (targetParam.get())].lufs;
    ceiling.setTarget (dbToGain (ceilingParam.get() - style.ceilingTrimDb - (tpOn ? 0.05f : 0.0f)));

    int la = (int) std::lround (lookParam.get() * sampleRate / 1000.0 * style.lookaheadScale);
    // At most the five milliseconds the parameter reaches, so a required gain is always read at
    // least one sample after it is written.
    la = la > 0 ? std::min (la, maxLookahead - 1) : 1;
    const int gainDelay = maxLookahead - la;

    const double r = releaseParam.get() * style.releaseScale;
    const float releaseCoef = onePoleMs (autoRelease ? 0.5 * r : r, sampleRate);
    const float slowAttack = onePoleMs (style.slowScale * 250.0, sampleRate);
    const float slowRelease = onePoleMs (std::min (2500.0, 6.0 * style.slowScale * r + 150.0), sampleRate);
    const int holdSamples = autoRelease ? (int) (style.holdMs * sampleRate / 1000.0) : 0;
    const float link = n == 2 ? linkParam.get() * 0.01f : 0.0f;
    const float styleMargin = styleIndex == punchy || styleIndex == loud || styleIndex == aggressive ? 0.15f : 0.0f;

    clip.beginBlock (MaximizerClipStage::makeSettings (style.clipDb, style.kneeOnsetDb, style.saturation, styleIndex == warm,
                                                       styleIndex == warm));

    const int ditherMode = (int) std::lround (ditherParam.get());
    const bool ditherOn = ditherMode > 0;
    const double steps = ditherMode <= 2 ? 8388608.0 : 32768.0;
    const bool shaped = ditherMode == 2 || ditherMode == 4;
    const bool fiveTap = sampleRate < 50000.0;

    float blockGr = 0.0f, blockTruePeak = 0.0f;
    float lastCeiling = -1.0f, ceilingDb = 0.0f, lowestThreshold = 0.0f;
    // The ceiling's levels follow its gain.
    const auto noteCeiling = [&] (float gC)
    {
        if (gC == lastCeiling)
            return;
        lastCeiling = gC;
        ceilingDb = gainToDb (gC);
        lowestThreshold = dbToGain (ceilingDb - 0.5f);
    };
    uint32_t count = historyWriteCount.load (std::memory_order_relaxed);

    for (int start = 0; start < N;)
    {
        // A run ends at the latest with an Auto Target step, after which the drive moves, so the
        // drive of every sample in it is known before its clip stage runs. (Platform Preview
        // moves only the monitor gain, which comes after the run's detector.)
        int run = std::min (runLength, N - start);
        if (autoTargetRuns)
            run = std::min (run, controlPeriod - controlCounter);
        run = std::max (1, run);

        // Drive, clip stage and the detector's rings for the whole run.
        float runCeiling[runLength], runCeilingDb[runLength], runLowest[runLength], runInput[runLength];
        alignas (32) float runPeak[2][runLength];
        const int detectorStart = (detectorPos - 128) & 255;
        // The drive, the ceiling and its levels, sample by sample.
        alignas (32) float driven[2][runLength], clipped[2][runLength];
        const bool passThrough = n == 2 && clip.isPassThrough();
        if (drive.remaining == 0 && ceiling.remaining == 0 && ! autoTarget)
        {
            // Neither gain moves over the run: the same values without the per-sample steps.
            const float gD = drive.current;
            const float gC = ceiling.current;
            noteCeiling (gC);
            std::fill (runCeiling, runCeiling + run, gC);
            std::fill (runCeilingDb, runCeilingDb + run, ceilingDb);
            std::fill (runLowest, runLowest + run, lowestThreshold);
            for (int j = 0; j < run; ++j)
            {
                driven[0][j] = io[0][start + j] * gD;
                driven[1][j] = io[n - 1][start + j] * gD;
            }
        }
        else for (int j = 0; j < run; ++j)
        {
            const int i = start + j;
            const float gD = drive.next();
            const float gC = ceiling.next();
            noteCeiling (gC);
            runCeiling[j] = gC;
            runCeilingDb[j] = ceilingDb;
            runLowest[j] = lowestThreshold;

            if (autoTarget)
                autoTargetInputMeter.processFrame (io[0][i], io[1][i], n == 2);

            driven[0][j] = io[0][i] * gD;
            driven[1][j] = io[n - 1][i] * gD;
        }
        // The clip stage: a run at once where it only delays, else sample by sample.
        if (passThrough)
        {
            clip.passThroughRun (driven[0], driven[1], run, clipped[0], clipped[1]);
            for (int j = 0; j < run; ++j)
                runInput[j] = std::max (std::abs (driven[0][j]), std::abs (driven[1][j]));
        }
        else
        {
            for (int j = 0; j < run; ++j)
            {
                float c[2] {}, p[2] {};
                if (n == 2)
                    clip.processPair (driven[0][j], driven[1][j], runCeiling[j], runCeilingDb[j], p, c);
                else
                    c[0] = clip.process (0, driven[0][j], runCeiling[j], runCeilingDb[j], p[0]);
                clipped[0][j] = c[0];
                clipped[1][j] = c[1];
                runInput[j] = std::max (std::abs (p[0]), n == 2 ? std::abs (p[1]) : 0.0f);
                clip.advance();
            }
        }
        // The detector's rings; without true peak the detector is the level 64 samples back.
        for (int ch = 0; ch < n; ++ch)
        {
            float* ring = detectorRing[ch];
            if (tpOn)
            {
                copyIntoRing (clipped[ch], ring, 255, detectorPos, run);
                copyIntoRing (clipped[ch], ring + 256, 255, detectorPos, run);
                continue;
            }
            int pos = detectorPos;
            for (int j = 0; j < run; ++j)
            {
                ring[pos] = ring[pos + 256] = clipped[ch][j];
                runPeak[ch][j] = std::abs (ring[(pos - 64) & 255]);
                pos = (pos + 1) & 255;
            }
        }
        detectorPos = (detectorPos + run) & 255;
        // The ring's second half repeats its first, so the windows of the run lie side by side.
        // Only peaks over the lowest threshold of the run act.
        if (tpOn)
        {
            const float floor = *std::min_element (runLowest, runLowest + run);
            for (int ch = 0; ch < n; ++ch)
                limiterTruePeaks (detectorRing[ch] + detectorStart, run, runPeak[ch], floor);
        }

        const int outputStart = (outputPos - 32) & 127;

        // The levels of the run's peaks, ahead of the gain computer: they depend on nothing it
        // holds, so the conversions run back to back instead of inside its loop. Only peaks over
        // the lowest threshold read them.
        alignas (32) float runPeakDb[2][runLength];
        bool anyOver = false;
        for (int j = 0; j < run; ++j)
            anyOver |= runPeak[0][j] > runLowest[j] || (n == 2 && runPeak[1][j] > runLowest[j]);
        if (anyOver)
            for (int ch = 0; ch < n; ++ch)
                gainToDbRun (runPeak[ch], runPeakDb[ch], run);

        // The gain computer. Its required gains enter the ring `gainDelay` samples before the
        // means read them, so over a stretch of at most `gainDelay` samples the means and their
        // levels come first and the required gains' conversions last, back to back; only the
        // envelope and the margin that follows it stay in the loop that carries state.
        alignas (32) float runGr[2][runLength];
        const int ringMask = gainRing.size - 1;
        const int ringStart = gainRing.writeIndex;
        // The reductions the means ask for, in dB, over samples [from, to).
        const auto instantsOf = [&] (const float (*mean)[runLength], float (*instant)[runLength], int from, int to)
        {
            for (int ch = 0; ch < n; ++ch)
            {
                bool reducing = false;
                for (int j = from; j < to; ++j)
                    reducing |= mean[ch][j] < 1.0f;
                if (reducing)
                {
                    gainToDbRun (mean[ch] + from, instant[ch] + from, to - from);
                    for (int j = from; j < to; ++j)
                        instant[ch][j] = mean[ch][j] < 1.0f ? -instant[ch][j] : 0.0f;
                }
                else
                {
                    std::fill (instant[ch] + from, instant[ch] + to, 0.0f);
                }
            }
            if (n == 1)
                std::fill (instant[1] + from, instant[1] + to, 0.0f);
        };
        // The required gains of samples [from, to) into the ring.
        const auto commit = [&] (float (*required)[runLength], int from, int to)
        {
            for (int ch = 0; ch < n; ++ch)
            {
                bool reducing = false;
                for (int j = from; j < to; ++j)
                    reducing |= required[ch][j] < 0.0f;
                float* ring = gainRing.channel[ch].data();
                if (reducing)
                {
                    alignas (32) float gain[runLength];
                    dbToGainRun (required[ch] + from, gain + from, to - from);
                    for (int j = from; j < to; ++j)
                        ring[(ringStart + j) & ringMask] = required[ch][j] < 0.0f ? gain[j] : 1.0f;
                }
                else
                {
                    for (int j = from; j < to; ++j)
                        ring[(ringStart + j) & ringMask] = 1.0f;
                }
            }
        };

        // The envelopes' states in locals over the run, so their chains stay in registers.
        float fast0 = fastGr[0], fast1 = fastGr[1], slow0 = slowGr[0], slow1 = slowGr[1];
        int hold0 = hold[0], hold1 = hold[1];
        // One channel's envelope after the reduction `inst` asks for; returns the reduction applied.
        const auto envelope = [&] (float inst, float& fast, float& slow, int& held) noexcept
        {
            if (inst >= fast - 0.01f)
            {
                fast = std::max (inst, fast);
                held = holdSamples;
            }
            else if (held > 0)
            {
                --held;
            }
            else
            {
                fast += (inst - fast) * releaseCoef;
            }

            if (autoRelease)
            {
                slow += (fast - slow) * (fast > slow ? slowAttack : slowRelease);
                return std::max (fast, 0.5f * slow);
            }
            return fast;
        };

        for (int stretchStart = 0; stretchStart < run;)
        {
            const int stretchEnd = stretchStart + std::min (run - stretchStart, gainDelay);
            alignas (32) float stretchMean[2][runLength];
            alignas (32) float stretchInstant[2][runLength];
            alignas (32) float stretchRequired[2][runLength];
            for (int ch = 0; ch < n; ++ch)
            {
                alignas (32) float delayed[runLength];
                const float* ring = gainRing.channel[ch].data();
                copyFromRing (ring, ringMask, (ringStart + stretchStart - gainDelay) & ringMask, stretchEnd - stretchStart,
                               delayed + stretchStart);
                windowMeans (slidingMin[ch], boxMean[ch], delayed + stretchStart, stretchEnd - stretchStart, la,
                             stretchMean[ch] + stretchStart);
            }
            instantsOf (stretchMean, stretchInstant, stretchStart, stretchEnd);

            for (int j = stretchStart; j < stretchEnd; ++j)
            {
                const float lowest = runLowest[j];
                const float margin = tpOn ? std::min (0.5f, 0.014f * std::max (fast0, fast1) + 0.07f + styleMargin) : 0.0f;
                const float threshold = runCeilingDb[j] - margin;
                const float peak[2] { runPeak[0][j], n == 2 ? runPeak[1][j] : 0.0f };

                float required[2] {};
                if (peak[0] > lowest || peak[1] > lowest)
                {
                    for (int ch = 0; ch < n; ++ch)
                        if (peak[ch] > lowest && runPeakDb[ch][j] > threshold)
                            required[ch] = threshold - runPeakDb[ch][j];
                }

                if (link > 0.0f)
                {
                    const float m = std::min (required[0], required[1]);
                    required[0] += (m - required[0]) * link;
                    required[1] += (m - required[1]) * link;
                }

                stretchRequired[0][j] = required[0];
                stretchRequired[1][j] = required[1];
                const float instant[2] { stretchInstant[0][j], stretchInstant[1][j] };

                float gr[2] {};
                gr[0] = envelope (instant[0], fast0, slow0, hold0);
                blockGr = std::max (blockGr, gr[0]);
                if (n == 2)
                {
                    gr[1] = envelope (instant[1], fast1, slow1, hold1);
                    blockGr = std::max (blockGr, gr[1]);
                }

                runGr[0][j] = gr[0];
                runGr[1][j] = gr[1];
            }

            commit (stretchRequired, stretchStart, stretchEnd);
            stretchStart = stretchEnd;
        }
        gainRing.writeIndex = (ringStart + run) & ringMask;
        fastGr[0] = fast0;
        fastGr[1] = fast1;
        slowGr[0] = slow0;
        slowGr[1] = slow1;
        hold[0] = hold0;
        hold[1] = hold1;

        // The gains of the run's reductions, again back to back.
        alignas (32) float runGrGain[2][runLength];
        for (int ch = 0; ch < n; ++ch)
        {
            bool reducing = false;
            for (int j = 0; j < run; ++j)
            {
                reducing |= runGr[ch][j] > 0.0f;
                runGrGain[ch][j] = -runGr[ch][j];
            }
            if (reducing)
                dbToGainRun (runGrGain[ch], runGrGain[ch], run);
        }

        // The delayed audio under the gains, against the ceiling, into the output ring.
        alignas (32) float runOut[2][runLength];
        const int audioMask = audioRing.size - 1;
        const int audioDelay = maxLookahead + 63;
        // The ring is longer than the delay plus a run, so no sample of the run reads a place the
        // run writes before it: the reads come first, then the gains, then the writes, each over
        // the run at once.
        for (int ch = 0; ch < n; ++ch)
        {
            float* ring = audioRing.channel[ch].data();
            alignas (32) float delayed[runLength];
            copyFromRing (ring, audioMask, (audioRing.writeIndex - audioDelay) & audioMask, run, delayed);
            copyIntoRing (detectorRing[ch] + detectorStart + 128, ring, audioMask, audioRing.writeIndex, run);
            // std::clamp (reduced ? gain * delayed : delayed, -gC, gC), four samples at a time.
            using namespace exactLanes;
            int j = 0;
            for (; j + 4 <= run; j += 4)
            {
                const Lanes d = _mm_load_ps (delayed + j), gC = _mm_loadu_ps (runCeiling + j);
                const Lanes gr = _mm_load_ps (runGr[ch] + j);
                const Lanes v = select (_mm_cmpgt_ps (gr, _mm_setzero_ps()), _mm_mul_ps (_mm_load_ps (runGrGain[ch] + j), d), d);
                _mm_store_ps (runOut[ch] + j, clampOf (v, _mm_xor_ps (gC, _mm_set1_ps (-0.0f)), gC));
            }
            for (; j < run; ++j)
            {
                const float gC = runCeiling[j];
                runOut[ch][j] = std::clamp (runGr[ch][j] > 0.0f ? runGrGain[ch][j] * delayed[j] : delayed[j], -gC, gC);
            }
            copyIntoRing (runOut[ch], outputRing[ch], 127, outputPos, run);
            copyIntoRing (runOut[ch], outputRing[ch] + 128, 127, outputPos, run);
        }
        audioRing.writeIndex = (audioRing.writeIndex + run) & audioMask;
        outputPos = (outputPos + run) & 127;

        // The history's holds over the run, period by period, ahead of the loop that calls the
        // meters (no vector register outlives a call, so there each hold would pass through the
        // stack every sample).
        for (int from = 0; from < run;)
        {
            const int to = std::min (run, from + historyPeriod - historyCounter);
            float inputHold = inputPeakHold, outputHold = outputPeakHold, reductionHold = grHold;
            for (int j = from; j < to; ++j)
            {
                inputHold = std::max (inputHold, runInput[j]);
                for (int ch = 0; ch < n; ++ch)
                    outputHold = std::max (outputHold, std::abs (runOut[ch][j]));
                reductionHold = std::max (reductionHold, std::max (runGr[0][j], runGr[1][j]));
            }
            historyCounter += to - from;
            if (historyCounter >= historyPeriod)
            {
                auto& slot = history[(size_t) (count & (historySize - 1))];
                slot.inputPeakDb.store (gainToDb (inputHold), std::memory_order_relaxed);
                slot.outputPeakDb.store (gainToDb (outputHold), std::memory_order_relaxed);
                slot.gainReductionDb.store (reductionHold, std::memory_order_relaxed);
                historyWriteCount.store (++count, std::memory_order_release);
                historyCounter = 0;
                inputHold = outputHold = reductionHold = 0.0f;
            }
            inputPeakHold = inputHold;
            outputPeakHold = outputHold;
            grHold = reductionHold;
            from = to;
        }

        // The output meter takes the run at once unless the preview reads it sample by sample.
        if (! previewReads)
            outputMeter.processFrames (runOut[0], runOut[n - 1], run, n == 2);
        if (! ditherOn && ! previewReads && ! autoTargetRuns && monitor.remaining == 0)
        {
            // Only the resting monitor gain: the run at once, four samples at a time.
            const float gM = monitor.current;
            for (int ch = 0; ch < n; ++ch)
            {
                float* out = io[ch] + start;
                int j = 0;
                for (; j + 4 <= run; j += 4)
                    _mm_storeu_ps (out + j, _mm_mul_ps (_mm_load_ps (runOut[ch] + j), _mm_set1_ps (gM)));
                for (; j < run; ++j)
                    out[j] = runOut[ch][j] * gM;
            }
        }
        else for (int j = 0; j < run; ++j)
        {
            const int i = start + j;
            const float gM = monitor.next();
            float y[2] {};
            for (int ch = 0; ch < n; ++ch)
            {
                y[ch] = runOut[ch][j];

                float z = y[ch] * gM;
                if (ditherOn)
                {
                    float* e = ditherError[ch];
                    float fb = 0.0f;
                    if (shaped)
                        fb = fiveTap ? 2.033f * e[0] - 2.165f * e[1] + 1.959f * e[2] - 1.59f * e[3] + 0.6149f * e[4]
                                     : 2.0f * e[0] - e[1];
                    uint32_t s = ditherState[ch];
                    s ^= s << 13; s ^= s >> 17; s ^= s << 5;
                    const uint32_t r1 = s;
                    s ^= s << 13; s ^= s >> 17; s ^= s << 5;
                    const uint32_t r2 = s;
                    ditherState[ch] = s;
                    constexpr double unit = 1.0 / 16777216.0;
                    const double noise = ((double) (r2 >> 8) * unit - 0.5) + ((double) (r1 >> 8) * unit - 0.5);
                    const double v = (double) z - (double) fb / steps;
                    const double q = std::clamp (std::round ((noise / steps + v) * steps) / steps, -1.0, 1.0 - 1.0 / steps);
                    const float err = (float) std::clamp ((q - v) * steps, -4.0, 4.0);
                    e[4] = e[3];
                    e[3] = e[2];
                    e[2] = e[1];
                    e[1] = e[0];
                    e[0] = err;
                    z = (float) q;
                }
                io[ch][i] = z;
            }
            if (previewReads)
                outputMeter.processFrame (y[0], n == 2 ? y[1] : y[0], n == 2);
            bool moved = false;
            if (previewReads)
            {
                const float now = outputMeter.integrated.load (std::memory_order_relaxed);
                moved = now != integrated;
                integrated = now;
            }
            if (autoTargetRuns)
            {
                autoTargetOutputMeter.processFrame (y[0], n == 2 ? y[1] : y[0], n == 2);
                if (++controlCounter >= controlPeriod)
                {
                    controlCounter = 0;
                    autoTargetStep (targetLufs, gainDb);
                    moved = true;
                }
            }
            if (moved)
                retarget();

        }
        for (int ch = 0; ch < n; ++ch)
            blockTruePeak = sinc8xPeak257Max (outputRing[ch] + outputStart, run, blockTruePeak);
        start += run;
    }

    if (resetIfNotFinite (*this, buffer, n, stateIsFinite()))
    {
        meter.store (0.0f);
        return;
    }

    meter.store (blockGr);
    truePeakMaxDb.store (std::max (truePeakMaxDb.load (std::memory_order_relaxed), gainToDb (blockTruePeak)));
}
} // namespace zt
