// The vocal role of the glue: find the beat, measure the vocal, gate its phrases, publish it, then
// ride, tone-match, glue, saturate, reverberate and limit it.
//
// A run is measured as its samples arrive (in parts when a block boundary cuts it); at the grid
// point where the next run starts, the gate, the ride, the tone match, the send, the plate and the
// compressor's threshold are decided from those measurements, and that run is rendered with them.
#include "modules/glue/TethrixGlue.h"

#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float audibleLufs = -60.0f; // a partner quieter than this counts as absent

constexpr float dbToLog = 0.115129254649702f; // ln 10 / 20: 10^(dB / 20) = exp (dB x dbToLog)

double loudnessOf (double meanSquare) noexcept
{
    return meanSquare > 1.0e-12 ? 10.0 * std::log10 (meanSquare) - 0.691 : -120.0;
}

// Octave bank indices of the bands the tone match compares.
enum Octave { oct63 = 1, oct125 = 2, oct1k = 5, oct2k = 6, oct4k = 7, oct8k = 8, oct16k = 9 };
} // namespace

void TethrixGlue::followBeat (const float* mid, int n, OctaveBank& bank) noexcept
{
    bank.tick (mid, n, octaveCoef);
    float p = peakFollower, q = meanSquareFollower;
    const float k = follower300;
    for (int i = 0; i < n; ++i)
    {
        const float s = mid[i];
        const float a = std::abs (s);
        p = a > p ? a : a + (p - a) * k;
        q = s * s + (q - s * s) * k;
    }
    peakFollower = p;
    meanSquareFollower = q;
}

float TethrixGlue::followedCrest() const noexcept
{
    const float p = peakFollower, q = meanSquareFollower;
    return (p > 1.0e-6f ? 20.0f * std::log10 (p) : -120.0f) - 10.0f * std::log10 (q + 1.0e-12f);
}

//==============================================================================
void TethrixGlue::measureVocal (const juce::AudioBuffer<float>& run, const juce::AudioBuffer<float>* sidechain) noexcept
{
    const int n = run.getNumSamples();
    const int C = std::min (2, run.getNumChannels());

    // The beat on the sidechain: octave bank, followers and loudness meter.
    if (sidechain != nullptr)
    {
        const float* first = sidechain->getReadPointer (0);
        const float* last = sidechain->getReadPointer (sidechain->getNumChannels() - 1);
        float mid[maxRun] {};
        midOf (first, last, n, mid);
        followBeat (mid, n, sidechainBank);
        const float* pair[2] { first, last };
        sidechainMeter.process (pair, 2, n);
        measuredSidechain += n;
    }

    // The vocal, undelayed.
    {
        float mid[maxRun] {};
        midOf (run.getReadPointer (0), run.getReadPointer (run.getNumChannels() - 1), n, mid);
        inputBank.tick (mid, n, octaveCoef);
        tickVocalBands (mid, n);
        const float* chans[2] { run.getReadPointer (0), run.getReadPointer (C - 1) };
        inputMeter.process (chans, C, n);
    }

    // K-weighted level in double precision, with the module's own filter states.
    double S = 0.0;
    for (int ch = 0; ch < C; ++ch)
    {
        const float* x = run.getReadPointer (ch);
        auto st = kState[ch];
        for (int i = 0; i < n; ++i)
        {
            const double z = kWeighting.run ((double) x[i], st);
            S += z * z;
        }
        kState[ch] = st;
    }
    if (C == 1)
        S *= 2.0;
    measuredSquares += S;
    measuredSamples += n;
}

//==============================================================================
void TethrixGlue::planVocal (const ProcessContext& ctx, LinkSlot& slot, double now, RunReport& report) noexcept
{
    const int n = measuredSamples; // the run just finished; 0 at the first grid point after a reset
    const double fs = sampleRate;
    const double dt = n / fs;
    const float A = teth.get() * 0.01f;
    const bool lookOn = look.get() > 0.5f;
    plan.beatRole = false;

    // The beat: a sidechain that carries a beat, else a fresh publication on the link, else the
    // sidechain's (silent) reading, else nothing.
    BeatReference beat;
    beat.tempo = ctx.bpm;
    const bool sidechainHeard = measuredSidechain > 0;
    if (sidechainHeard)
    {
        beat.loudness = sidechainMeter.shortTerm.load (std::memory_order_relaxed);
        beat.density = densityOf (followedCrest());
        for (int i = 0; i < OctaveBank::numOctaves; ++i)
            beat.bands[(size_t) i] = sidechainBank.levelDb (i);
    }
    LinkSlot::Beat published;
    if (sidechainHeard && beat.loudness > audibleLufs)
    {
        beat.present = true;
        beat.linkState = 2;
    }
    else if (slot.readBeat (now, this, published))
    {
        beat.loudness = published.loudness;
        beat.density = published.density;
        beat.bands = published.bands;
        if (published.tempo > 0.0f)
            beat.tempo = published.tempo;
        beat.present = beat.loudness > audibleLufs;
        beat.linkState = beat.present ? 1 : 0;
    }
    report.linkState = beat.linkState;
    report.partnerPresent = beat.present;

    const float momentary = inputMeter.momentary.load (std::memory_order_relaxed);
    const bool vocalPresent = momentary > -50.0f;

    // The run's K-weighted level.
    const double g = n > 0 ? measuredSquares / n : 0.0;
    const double kFast = std::exp (-dt / 0.05), kSlow = std::exp (-dt / 0.3);
    fastMeanSquare = g + (fastMeanSquare - g) * kFast;
    slowMeanSquare = g + (slowMeanSquare - g) * kSlow;
    const double Lf = loudnessOf (fastMeanSquare);

    // Phrase gate.
    {
        double reference = -36.0;
        if (totalActiveTime > 0.5)
            reference = longTermLufs;
        else if (referenceValid)
            reference = loudnessOf (phraseMeanSquare);
        const double threshold = std::max (reference - 24.0, -60.0) - (gateOpen ? 4.0 : 0.0);
        const bool above = Lf > threshold;

        const auto deviationCheck = [&]
        {
            if (! (referenceValid && activeRunTime > 0.4))
                return;
            if (std::abs (loudnessOf (phraseMeanSquare) - loudnessOf (slowMeanSquare)) > 2.5)
            {
                deviationTime += dt;
                if (deviationTime > 0.2)
                    activeRunTime = deviationTime = 0.0;
            }
            else
            {
                deviationTime = 0.0;
            }
        };

        if (above)
        {
            if (! gateOpen && gapTime > 0.3)
                activeRunTime = 0.0;
            gateOpen = true;
            gapTime = 0.0;
            deviationCheck();
        }
        else
        {
            gapTime += dt;
            if (gapTime > 0.15)
            {
                gateOpen = false;
                deviationTime = 0.0;
            }
            else if (gateOpen)
                deviationCheck();
            else
                deviationTime = 0.0;
        }

        if (gateOpen && above)
        {
            totalActiveTime += dt;
            activeRunTime += dt;
            phraseMeanSquare += (g - phraseMeanSquare) * dt / std::min (activeRunTime, 0.6);
            const double Lp = loudnessOf (phraseMeanSquare);
            if (dt >= totalActiveTime)
                longTermLufs = Lp;
            else
                longTermLufs += (Lp - longTermLufs) * dt / std::min (totalActiveTime, 8.0);
            referenceValid = true;
        }

        const float target = gateOpen ? 1.0f : 0.0f;
        const float k = (float) std::exp (-dt / (gateOpen ? 0.02 : 0.08));
        activity = target + (activity - target) * k;
    }

    // The vocal for a beat instance.
    report.publishVocal = true;
    report.vocal.activity = activity;
    for (int b = 0; b < numBands; ++b)
        report.vocal.bands[(size_t) b] = 10.0f * std::log10 (vocalEnergy[(size_t) b] + 1.0e-12f);

    // The beat's long-term level.
    if (beat.present)
    {
        beatTime += dt;
        const double u = std::pow (10.0, beat.loudness / 10.0);
        if (beatAverageValid)
            beatPowerAverage += (u - beatPowerAverage) * dt / std::min (beatTime, 8.0);
        else
        {
            beatPowerAverage = u;
            beatAverageValid = true;
        }
    }
    const double Lbeat = 10.0 * std::log10 (beatPowerAverage + 1.0e-12);
    const double sitDb = sit.get();

    // Ride target, moved only inside a phrase.
    const double Lq = 10.0 * std::log10 (phraseMeanSquare + 1.0e-20) - 0.691;
    if (referenceValid && gateOpen)
    {
        const double strength = 1.0 - std::pow (1.0 - A, 4.0);
        const double confidence = lookOn ? std::clamp ((activeRunTime - 0.03) / 0.08, 0.0, 1.0)
                                         : std::clamp ((activeRunTime - 0.04) / 0.2, 0.0, 1.0);
        const double rangeDb = range.get();
        double r = std::clamp (longTermLufs - Lq, -rangeDb, rangeDb) * confidence;
        if (beatAverageValid)
        {
            r += std::clamp (Lbeat + sitDb - longTermLufs, -18.0, 18.0);
            r = std::min (r, Lbeat + sitDb - Lq + 3.0);
        }
        rideTargetDb = strength * std::clamp (r, -24.0, 18.0);
    }

    // Ceiling: the fast loudness never more than 9 dB above where the vocal belongs.
    double ceiling = 1.0e9;
    if (beatAverageValid && fastMeanSquare > 1.0e-12)
        ceiling = Lbeat + sitDb + 9.0 - Lf;
    else if (referenceValid && fastMeanSquare > 1.0e-12)
        ceiling = longTermLufs + 9.0 - Lf;
    rideTargetDb = std::min (rideTargetDb, ceiling);

    // Tone match against the beat.
    float airTarget = 0.0f, lowMidTarget = 0.0f, presenceTarget = 0.0f;
    if (beat.present && vocalPresent)
    {
        const auto& B = beat.bands;
        const auto V = [this] (int band) { return inputBank.levelDb (band); };
        const float air = (((B[oct8k] + B[oct16k]) / 2.0f - B[oct1k]) - ((V (oct8k) + V (oct16k)) / 2.0f - V (oct1k))) * 0.5f;
        airTarget = tone.get() * 0.01f * std::clamp (air, -4.0f, 4.0f) * A;
        const float low = ((B[oct63] + B[oct125]) / 2.0f - B[oct1k] - 6.0f) * 0.4f;
        lowMidTarget = -std::clamp (low, 0.0f, 3.5f) * room.get() * 0.01f * A;
        const float presence = (((B[oct2k] + B[oct4k]) / 2.0f - B[oct1k]) - ((V (oct2k) + V (oct4k)) / 2.0f - V (oct1k))) * 0.5f;
        presenceTarget = A * std::clamp (presence, 0.0f, 3.0f);
    }
    airGainDb.setTarget (airTarget);
    lowMidGainDb.setTarget (lowMidTarget);
    presenceGainDb.setTarget (presenceTarget);

    // Space send.
    const float shape = autospace.get() > 0.5f && beat.present ? 0.5f * beat.density + 0.5f : 1.0f;
    sendTarget = shape * space.get() * 0.01f * (0.6f * A + 0.4f);

    // Status.
    report.vocalLufs = momentary;
    report.beatLufs = beat.loudness;
    report.rideDb = (float) rideTargetDb;
    report.airDb = airTarget;
    report.spaceSend = sendTarget;
    report.meterDb = runLargestReduction;

    // A plate timed to the tempo.
    {
        auto& p = plan.plate;
        const double T = beat.tempo > 0.0 ? std::clamp (beat.tempo, 60.0, 200.0) : 100.0;
        const double beatSeconds = 60.0 / T;
        p.algorithm = 1;
        p.predelayMs = (float) (beatSeconds * 1000.0 * 0.125);
        p.decaySeconds = (float) std::clamp (1.6 * beatSeconds, 0.6, 2.4);
        p.size = 0.4f;
        p.diffusion = 0.8f;
        p.earlyLate = 0.7f;
        p.damping = 0.5f;
        p.bassMultiplier = 1.0f;
        p.bassCrossoverHz = 300.0f;
        p.modDepth = 0.3f;
        p.modRateHz = 0.6f;
        p.lowCutHz = 280.0f;
        p.highCutHz = 9000.0f;
        p.width = 1.0f;
        p.freeze = false;
        p.shimmer = 0.5f;
        p.shimmerPitch = 0;
    }

    // Glue amount, ramped across the run, and the compressor threshold from the ride gain the run
    // starts with.
    const float G1 = glue.get() * 0.01f;
    plan.glueFrom = previousGlue < 0.0f ? G1 : previousGlue;
    plan.glueTo = G1;
    previousGlue = G1;
    // The first run after a reset has nothing measured to set a threshold from: it is not compressed.
    const double reference = referenceValid ? Lq : (double) inputMeter.shortTerm.load (std::memory_order_relaxed);
    plan.threshold = n > 0 ? (float) (rideGainDb + reference + 3.0) : 1.0e9f;

    // Look-ahead: the flag, and with it the latency, follows the switch at once; the ride's rate
    // follows where the crossfade stands at the run's end.
    plan.lookOn = lookOn;
    if (lookOn != lookAheadActive.load())
        lookAheadActive.store (lookOn);
    {
        const float target = lookOn ? 1.0f : 0.0f;
        float x = crossfade;
        for (int i = 0; i < maxRun; ++i)
            x = x < target ? std::min (target, x + crossfadeStep) : std::max (target, x - crossfadeStep);
        plan.rideRate = x > 0.5f ? rideRateLook : rideRateSlow;
    }
    plan.rideTarget = rideTargetDb;
    plan.ceiling = ceiling;
    plan.averaging = activity > 0.5f;

    // The tone filters, redesigned once per run.
    const auto firstStep = [] (SmoothedGain& s) { return s.next(); };
    const float airNow = firstStep (airGainDb), lowMidNow = firstStep (lowMidGainDb), presenceNow = firstStep (presenceGainDb);
    airShelf.setup (6, (float) std::min (7000.0, 0.49 * fs), 0.6f, airNow);
    lowMidBell.setup (4, 260.0f, 0.9f, lowMidNow);
    presenceBell.setup (4, 3200.0f, 0.8f, presenceNow);
    for (int s = 0; s < maxRun - 1; ++s)
    {
        airGainDb.next();
        lowMidGainDb.next();
        presenceGainDb.next();
    }

    // The reverb's return for the whole run: ducked under the voice, from the send the run ends on.
    {
        float send = smoothedSend;
        for (int i = 0; i < maxRun; ++i)
            send += (sendTarget - send) * 0.0005f;
        plan.wet = (1.0f - 0.45f * activity) * 1.65f * send;
        plan.addWet = plan.wet > 1.0e-5f || send > 1.0e-5f;
    }
}

//==============================================================================
void TethrixGlue::renderVocal (juce::AudioBuffer<float>& run, int at) noexcept
{
    const int n = run.getNumSamples();
    const int C = std::min (2, run.getNumChannels());
    float* io[2] { run.getWritePointer (0), run.getWritePointer (C - 1) };

    // Look-ahead: the output from here on is the delayed input while it is active.
    runLookAhead (run, C, plan.lookOn);

    // Per sample: ride, tone, glue compressor and saturation.
    float* wetIn[2] { reverbInput.getWritePointer (0), reverbInput.getWritePointer (1) };
    {
        double Rs = rideGainDb;
        const double target = plan.rideTarget, ceiling = plan.ceiling, rideRate = plan.rideRate;
        const float threshold = plan.threshold;
        const float G0 = plan.glueFrom, G1 = plan.glueTo;
        float fp = fastPeak, sp = slowPeak, e = envelope, Wg = weightedReduction, Wp = powerAverage;
        float send = smoothedSend;
        const float sendGoal = sendTarget;
        const bool averaging = plan.averaging;
        const float invC = 1.0f / (float) C;
        float largestGr = runLargestReduction;
        float avgGr = averageReductionDb;
        // Filters and saturator state as locals: the sample loop writes through io, which the
        // compiler could not otherwise tell apart from them.
        StateVariableFilter hp = highPass, lowMid = lowMidBell, presence = presenceBell, air = airShelf;
        double u[2] { previousInput[0], previousInput[1] }, Fu[2] { previousIntegral[0], previousIntegral[1] };
        double dr[2] { drive[0], drive[1] };

        for (int i = 0; i < n; ++i)
        {
            Rs += (target - Rs) * (Rs > ceiling ? rideRateFast : rideRate);

            float pk = std::abs (io[0][i]);
            if (C == 2)
                pk = std::max (pk, std::abs (io[1][i]));
            fp = pk > fp ? pk : fp * fastPeakDecay;
            sp = pk > sp ? pk : sp * slowPeakDecay;

            double gdB = Rs;
            if (gdB > 0.0 && fp > 1.0e-5f)
            {
                const float ratio = sp / fp;
                const double head = ratio > 1.0e-6f ? 20.0 * std::log10 ((double) ratio) : -120.0;
                gdB = std::min (gdB, std::max (head + 1.0, 0.0));
            }
            const float rideGain = std::exp ((float) gdB * dbToLog);

            send += (sendGoal - send) * 0.0005f;

            const float sum = C == 2 ? io[0][i] + io[1][i] : io[0][i];
            const float m = std::abs (sum * invC) * rideGain;
            e = m + (e - m) * (e < m ? envAttack : envRelease);
            const float over = (e > 1.0e-6f ? 20.0f * std::log10 (e) : -120.0f) - threshold;

            const float Gi = G0 + (G1 - G0) * (float) (at + i + 1) / (float) maxRun;
            const float slope = 1.0f - 1.0f / (1.0f + 2.0f * Gi);
            float gr = 0.0f;
            if (over > 3.0f)
                gr = slope * over;
            else if (over > -3.0f)
                gr = slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
            largestGr = std::max (largestGr, gr);

            if (averaging)
            {
                const float m2 = m * m;
                Wg += (gr * m2 - Wg) * averageRate;
                Wp += (m2 - Wp) * averageRate;
                avgGr = Wp > 1.0e-12f ? Wg / Wp : 0.0f;
            }
            const float compGain = std::exp ((std::min (avgGr, 6.0f) - gr) * dbToLog);

            const double d = 1.5 * Gi + 1.0;
            const double blend = 0.6 * Gi;
            for (int ch = 0; ch < C; ++ch)
            {
                float y = io[ch][i] * rideGain;
                y = hp.processSample (y, ch);
                y = lowMid.processSample (y, ch);
                y = presence.processSample (y, ch);
                y = air.processSample (y, ch);
                y *= compGain;

                const double yd = y;
                if (dr[ch] != d)
                {
                    Fu[ch] = logCoshIntegral (u[ch], d);
                    dr[ch] = d;
                }
                const double F = logCoshIntegral (yd, d);
                const double sat = std::abs (yd - u[ch]) > 1.0e-7 ? (F - Fu[ch]) / (yd - u[ch])
                                                                  : std::tanh (d * 0.5 * (yd + u[ch])) / d;
                const double out = blend > 0.0 ? yd + blend * (sat - (yd + u[ch]) * 0.5) : yd;
                u[ch] = yd;
                Fu[ch] = F;
                io[ch][i] = (float) out;
                wetIn[ch][i] = (float) out;
            }
        }
        if (C == 1)
            std::copy (wetIn[0], wetIn[0] + n, wetIn[1]);

        highPass = hp;
        lowMidBell = lowMid;
        presenceBell = presence;
        airShelf = air;
        for (int ch = 0; ch < 2; ++ch)
        {
            previousInput[ch] = u[ch];
            previousIntegral[ch] = Fu[ch];
            drive[ch] = dr[ch];
        }
        averageReductionDb = avgGr;
        rideGainDb = Rs;
        fastPeak = fp;
        slowPeak = sp;
        envelope = e;
        weightedReduction = Wg;
        powerAverage = Wp;
        smoothedSend = send;
        runLargestReduction = largestGr;
    }

    // The plate, and its return ducked under the voice.
    float* wetOut[2] { reverbOutput.getWritePointer (0), reverbOutput.getWritePointer (1) };
    reverb.process (wetIn[0], wetIn[1], wetOut[0], wetOut[1], n, plan.plate);
    const float wet = plan.wet;
    if (plan.addWet)
    {
        if (C == 2)
        {
            juce::FloatVectorOperations::addWithMultiply (io[0], wetOut[0], wet, n);
            juce::FloatVectorOperations::addWithMultiply (io[1], wetOut[1], wet, n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
                io[0][i] += wet * 0.5f * (wetOut[0][i] + wetOut[1][i]);
        }
    }

    // Output limiter at 0.841, one gain for both channels.
    constexpr float ceilingLevel = 0.841f;
    float gain = limiterGain;
    for (int i = 0; i < n; ++i)
    {
        float pk = std::abs (io[0][i]);
        if (C == 2)
            pk = std::max (pk, std::abs (io[1][i]));
        const float goal = pk > ceilingLevel ? ceilingLevel / pk : 1.0f;
        if (goal < gain)
        {
            // The peak lands on the ceiling exactly, whatever the rounding of the division.
            gain = goal;
            for (int ch = 0; ch < C; ++ch)
                io[ch][i] = std::abs (io[ch][i]) == pk ? std::copysign (ceilingLevel, io[ch][i]) : io[ch][i] * gain;
            continue;
        }
        gain += (1.0f - gain) * limiterRelease;
        if (gain > 0.99999f)
            gain = 1.0f;
        else
            for (int ch = 0; ch < C; ++ch)
                io[ch][i] *= gain;
    }
    limiterGain = gain;
}
} // namespace zt
