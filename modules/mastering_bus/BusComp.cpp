/*
 * Compresses a mono or stereo bus and adds a saturated parallel path. Each block runs the whole
 * detector and gain computer first, leaving one gain and one saturation drive per sample in shared
 * tracks; the audio pass then applies them to delayed input, shapes a four-times version and sums
 * the clean, shaped and dry paths at equal delay. prepare sizes the tracks and rings, so it must
 * precede process, and it ends in reset, which process also calls when a value stops being finite.
 * A separate scan function turns measured features into suggested settings.
 */
#include "modules/mastering_bus/BusComp.h"

#include "core/dsp/ExpLogBlock.h"
#include "core/dsp/Float4Shapers.h"
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/Fir4xTiledRunKernels.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
constexpr float ln10Over20 = 0.11512925464970229f;
constexpr float dbPerOctave = 6.020599913279624f; // 20 log10 (2)

// One-pole coefficient 1 - exp(-1 / (seconds x rate)); instant for times <= 0.
float onePole (double seconds, double rate) noexcept
{
    // expm1 keeps its precision for tiny exponents: 10 ms at 48 kHz gives -1/480 and a coefficient
    // of about 0.00208. A coefficient of 1 makes a follower jump straight to its input.
    return seconds > 0.0 ? (float) -std::expm1 (-1.0 / (seconds * rate)) : 1.0f;
}

int choiceIndex (const FloatParam& p, int last) noexcept
{
    // The choice is held as a float, so it is rounded rather than truncated (1.9999 gives 2), then
    // clamped so that it can index a table directly.
    return std::clamp ((int) std::lround (p.get()), 0, last);
}

void snap (SmoothedGain& s, float v) noexcept
{
    s.current = s.target = v;
    s.remaining = 0;
    s.initialised = true;
}

// The console's soft saturation minus the clean signal: near zero for small q, so the stage adds
// only its colour to the parallel clean path. drive grows with the reduction. The four samples of
// one input sample at once.
inline Float4 consoleShape (Float4 q, float drive, float amount) noexcept
{
    // 1.8 tanh (q / 1.8) has slope 1 at zero, so subtracting q cancels the linear part and leaves
    // only the bend: at q = 1.8 about 1.37 - 1.8 = -0.43. The drive term is even in q and so adds
    // an offset, which process removes with its DC filter.
    return (1.8f * fastTanh4 (q * 0.5555556f) - q + drive * q * q) * amount;
}

// Nearest integer, halves to the even neighbour, for the numbers shown in notes.
juce::String evenRounded (double v)
{
    return juce::String ((int) std::nearbyint (v));
}
} // namespace

BusComp::BusComp (juce::String moduleId, juce::String moduleName, bool withMix)
    : Module (std::move (moduleId), std::move (moduleName)), hasMix (withMix)
{
    colourTag = "8000K";
}

void BusComp::addParameters (ParamDeclarer& d)
{
    d.flt (threshParam, "thresh", "Threshold", -40.0f, 0.0f, -12.0f, "dB", noSkew, 1);
    // A string's position is its index into ratioTable and kneeTable. The attack, release and SC
    // HPF lists pair with their tables in the same way, and Auto sits at autoReleaseIndex, one
    // past the end of releaseTable. List and table must change together.
    d.choice (ratioParam, "ratio", "Ratio", { "1.5:1", "2:1", "4:1", "10:1" }, 1);
    d.choice (attackParam, "attack", "Attack", { "0.1 ms", "0.3 ms", "1 ms", "3 ms", "10 ms", "30 ms" }, 4);
    d.choice (releaseParam, "release", "Release", { "0.1 s", "0.3 s", "0.6 s", "1.2 s", "Auto" }, 4);
    d.flt (makeupParam, "makeup", "Makeup", -6.0f, 18.0f, 2.0f, "dB", noSkew, 1);
    d.choice (schpfParam, "schpf", "SC HPF", { "Off", "60 Hz", "90 Hz", "150 Hz" }, 0);
    d.toggle (extscParam, "extsc", "External SC", false);
    d.flt (consoleParam, "console", "Console", 0.0f, 100.0f, 30.0f, "%", noSkew, 1);
    if (hasMix)
        d.flt (mixParam, "mix", "Mix", 0.0f, 100.0f, 100.0f, "%", noSkew, 1);
    d.toggle (freeParam, "free", "Free Timing", false);
    d.flt (attmsParam, "attms", "Attack (free)", 0.05f, 80.0f, 10.0f, "ms", 3.0f, 2);
    d.flt (relmsParam, "relms", "Release (free)", 20.0f, 2500.0f, 300.0f, "ms", 300.0f, 0);
    d.choice (detectParam, "detect", "Detect", { "Stereo", "Mid", "Side" }, 0);
}

void BusComp::prepare (double newSampleRate, int maxBlockSize, int)
{
    sampleRate = newSampleRate;
    fir4xUpKernel();
    fir4xUpPhases();
    // Each ring is four samples longer than the delay process reads from it: 32, 48 and 16. A
    // longer delay needs a longer ring.
    cleanDelay.resize (36);
    dryDelay.resize (52);
    audioDelay.resize (20);
    for (auto& f : scHighPass)
        f.sampleRate = sampleRate;
    // Pole of the DC filter behind the console stage: about 0.99935 at 48 kHz, a corner near 5 Hz.
    dcCoeff = (float) (1.0 - 31.41592653589793 / sampleRate);
    dryBuffer.setSize (2, std::max (1, maxBlockSize));
    const auto length = (size_t) std::max (1, maxBlockSize);
    for (auto* track : { &gainTrack, &driveTrack, &consoleTrack, &mixTrack, &gained[0], &gained[1], &consoleOut[0], &consoleOut[1] })
        track->assign (length, 0.0f);
    // Scratch for the detector and then for each channel's console pass in turn, so nothing in it
    // survives from one use to the next.
    fourTimes.assign (4 * length, 0.0f);
    for (auto& p : peaks)
        p.assign (length, 0.0f);
    detectorHistory.prepare ((int) length);
    consoleUp.prepare ((int) length);
    consoleDown.prepare ((int) length);

    // 30 ms, or 1440 samples at 48 kHz; the lower bound of 1 keeps the ramp length positive.
    const int ramp = std::max (1, (int) (sampleRate * 30.0 * 0.001));
    for (auto* s : { &thresholdRamp, &makeupRamp, &consoleRamp, &mixRamp })
    {
        s->setRampSamples (ramp);
        s->remaining = 0;
        s->initialised = false;
    }
    // No choice index equals -1, so the next process call sets up the sidechain filters at the new
    // sample rate.
    lastScHpf = -1;
    reset();
}

void BusComp::reset()
{
    detectorHistory.reset();
    consoleUp.reset();
    consoleDown.reset();
    audioDelay.clear();
    cleanDelay.clear();
    dryDelay.clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        dcIn[ch] = dcOut[ch] = peakHold[ch] = 0.0f;
        auto& f = scHighPass[ch];
        f.ic1eq[0] = f.ic1eq[1] = f.ic2eq[0] = f.ic2eq[1] = 0.0f;
    }
    envelope = slowEnvelope = readoutPeak = readoutMeanSquare = 0.0f;
    consoleIdle = 0;

    // The ramps jump to the present settings, so sound after a reset does not glide there.
    // lastScHpf stays as it is, because only the filters' memories were cleared and not their
    // coefficients.
    snap (thresholdRamp, threshParam.get());
    snap (makeupRamp, makeupParam.get());
    snap (consoleRamp, consoleParam.get() * 0.01f);
    snap (mixRamp, hasMix ? mixParam.get() * 0.01f : 1.0f);
}

// Detector j runs filter j on channel slot j, so the [ch][ch] pairs cover the filter memory in
// use. The rings are not examined here; process checks its output as well.
bool BusComp::stateIsFinite() const noexcept
{
    // Each value on its own: a sum of finite values may overflow, and a NaN must not hide in one.
    for (int ch = 0; ch < 2; ++ch)
        for (float v : { peakHold[ch], dcIn[ch], dcOut[ch], scHighPass[ch].ic1eq[ch], scHighPass[ch].ic2eq[ch] })
            if (! std::isfinite (v))
                return false;
    return std::isfinite (envelope) && std::isfinite (slowEnvelope) && std::isfinite (readoutPeak)
        && std::isfinite (readoutMeanSquare);
}

void BusComp::publishReadout (const juce::AudioBuffer<float>& buffer, int n, int N) noexcept
{
    if (n > 0 && N > 0)
    {
        // The peak decays over 3 s while the mean square follows over 0.3 s, so a hit is
        // remembered after the average has settled. A steady full-scale sine in both channels
        // reads about 0 - (-3) = 3 dB.
        const float a = (float) std::exp (-1.0 / (3.0 * sampleRate));
        const float b = onePole (0.3, sampleRate);
        const float* x0 = buffer.getReadPointer (0);
        const float* x1 = buffer.getReadPointer (n - 1);
        const float scale = 1.0f / (float) n;
        float pk = readoutPeak, ms = readoutMeanSquare;
        for (int i = 0; i < N; ++i)
        {
            const float l = x0[i], r = x1[i];
            const float p = std::max (std::abs (l), std::abs (r));
            const float sq = n == 2 ? (l * l + r * r) * scale : l * l;
            pk = std::max (pk * a, p);
            ms += (sq - ms) * b;
        }
        readoutPeak = pk;
        readoutMeanSquare = ms;
    }

    float value = 0.0f;
    // Below a mean square of 1e-9 (-90 dB) the reading is 0, which also keeps log10 away from
    // zero.
    if (readoutMeanSquare > 1.0e-9f)
        value = (readoutPeak > 1.0e-6f ? 20.0f * std::log10 (readoutPeak) : -120.0f) - 10.0f * std::log10 (readoutMeanSquare);
    crest.store (value);
}

// Fills gainTrack and driveTrack from the detector source and returns the block's largest
// reduction in dB. The passes rewrite the same track in place, so their order matters. The source
// may be the very buffer that process overwrites afterwards.
float BusComp::computeGains (const float* const* source, int n, int N, const BlockTiming& t) noexcept
{
    const auto& phases = fir4xUpPhases();
    const Fir4xInterpolateSums upSums = tiledRuns ? fir4xInterpolateRunTiled : fir4xInterpolateRun;
    float* track = gainTrack.data(); // the detector level, then its log2, then the gain's exponent, then the gain
    float* drives = driveTrack.data();

    // Detector: four-times interpolated peaks, held. The detector inputs of the block first (the
    // side-chain filter runs from sample to sample), then each one's four-times samples at once.
    float* in[2] { detectorHistory.input (0), detectorHistory.input (1) };
    for (int i = 0; i < N; ++i)
    {
        // Mid and side are halved, so two identical channels give a mid at their own level and a
        // side of 0.
        float x[2] { source[0][i], n == 2 ? source[1][i] : 0.0f };
        if (t.mode == 1)
            x[0] = (x[0] + x[1]) * 0.5f;
        else if (t.mode == 2)
            x[0] = (x[0] - x[1]) * 0.5f;
        for (int j = 0; j < t.detectors; ++j)
            in[j][i] = t.filtered ? scHighPass[j].processSample (x[j], j) : x[j];
    }

    float* up = fourTimes.data();
    for (int j = 0; j < t.detectors; ++j)
    {
        detectorHistory.interpolate (j, N, phases, up, upSums);
        float* peak = peaks[j].data();
        for (int i = 0; i < N; ++i)
        {
            const float* u = up + 4 * i;
            peak[i] = std::max (std::max (std::abs (u[0]), std::abs (u[1])), std::max (std::abs (u[2]), std::abs (u[3])));
        }
    }

    // The holds of both channels side by side in one vector's lanes (each lane does the one
    // channel's operations); with one detector, lane 1 runs along and is dropped.
    const Float4 decay = splat4 (t.holdDecay);
    Float4 hold { peakHold[0], peakHold[1], 0.0f, 0.0f };
    const float* peak0 = peaks[0].data();
    const float* peak1 = peaks[t.detectors - 1].data();
    for (int i = 0; i < N; ++i)
    {
        const Float4 peak { peak0[i], peak1[i], 0.0f, 0.0f };
        // A higher peak is taken at once; otherwise the hold falls towards the present peak with
        // an 8 ms constant, so 8 ms after a lone spike of 1 about 0.37 is left.
        hold = where (peak > hold, peak, peak + (hold - peak) * decay);
        const float level = std::max (0.0f, hold[0]);
        // The louder detector sets one gain for both channels, which keeps the stereo image in
        // place. The floor of 1e-10 (-200 dB) keeps the logarithm finite on silence.
        track[i] = std::max (t.detectors == 2 ? std::max (level, hold[1]) : level, 1.0e-10f);
    }
    peakHold[0] = hold[0];
    if (t.detectors == 2)
        peakHold[1] = hold[1];

    log2Block (track, track, N);

    // Gain computer: the knee, then the envelopes.
    float env = envelope, slow = slowEnvelope;
    float blockMax = 0.0f;
    const float K = t.knee;
    for (int i = 0; i < N; ++i)
    {
        const float thr = thresholdRamp.next();
        const float makeup = makeupRamp.next();

        // One unit of log2 is 6.02 dB: a level of 0.5 gives -6.02 dB, which is 5.98 dB over a
        // threshold of -12 dB.
        float o = dbPerOctave * track[i] - thr;
        // Inside the knee a parabola joins the two straight parts without a step. At 2:1 K is 8: o
        // = -4 gives 0, o = 0 gives 16 / 16 = 1 dB, and o = 4 gives 64 / 16 = 4 dB.
        if (K <= 0.0f)
            o = std::max (o, 0.0f);
        else if (o <= -0.5f * K)
            o = 0.0f;
        else if (o < 0.5f * K)
            o = (o + 0.5f * K) * (o + 0.5f * K) / (2.0f * K);

        const float r = t.slope * o;
        // The envelope follows the reduction in dB, not the level, so attack applies while the
        // reduction grows and release while it shrinks.
        env += (r - env) * (r > env ? t.attack : t.release);
        float gr = env;
        if (t.autoRelease)
        {
            // The slow envelope needs about 0.45 s to build up and 1.3 s to fall. After a short
            // hit it has hardly risen and the fast release shows; after a sustained passage it is
            // the larger one and holds the gain down. It moves only in Auto.
            slow += (env - slow) * (env > slow ? t.rise : t.fall);
            gr = std::max (env, slow);
        }
        blockMax = std::max (blockMax, gr);
        // Makeup 2 dB with 4 dB of reduction gives -2 x 0.1151 = -0.230, whose exp is a gain of
        // 0.794. blockMax leaves makeup out, so the meter shows reduction alone.
        track[i] = (makeup - gr) * ln10Over20;
        drives[i] = 0.004f + 0.0006f * gr;
    }
    envelope = env;
    slowEnvelope = slow;

    expBlock (track, track, N);
    return blockMax;
}

void BusComp::process (juce::AudioBuffer<float>& buffer, const ProcessContext& ctx)
{
    // N stays within the tracks sized by prepare, and n within the two channels of state kept
    // here.
    const int N = std::min (buffer.getNumSamples(), (int) gainTrack.size());
    const int n = std::min (buffer.getNumChannels(), 2);

    // Block set-up: every choice read once and clamped to its table.
    const int ratioIndex = choiceIndex (ratioParam, 3);
    const int attackIndex = choiceIndex (attackParam, 5);
    const int releaseIndex = choiceIndex (releaseParam, autoReleaseIndex);
    const bool free = freeParam.get() > 0.5f;

    BlockTiming timing;
    timing.autoRelease = releaseIndex == autoReleaseIndex;
    const double attackMs = free ? attmsParam.get() : attackTable[(size_t) attackIndex];
    // Auto takes precedence over Free: its fast stage is fixed at 90 ms.
    const double releaseMs = timing.autoRelease ? 90.0 : free ? relmsParam.get() : releaseTable[(size_t) releaseIndex];
    timing.attack = onePole (attackMs * 0.001, sampleRate);
    timing.release = onePole (releaseMs * 0.001, sampleRate);
    timing.rise = onePole (0.45, sampleRate);
    timing.fall = onePole (1.3, sampleRate);
    timing.holdDecay = (float) std::exp (-1.0 / (0.008 * sampleRate));

    timing.mode = n == 2 ? choiceIndex (detectParam, 2) : 0;
    timing.detectors = timing.mode > 0 ? 1 : n;

    const float* source[2] { nullptr, nullptr };
    const auto* sc = ctx.sidechain;
    // An absent, empty or too short sidechain falls back to the main input. A mono sidechain feeds
    // both detectors through the clamped channel index below.
    const bool external = extscParam.get() > 0.5f && sc != nullptr && sc->getNumChannels() > 0 && sc->getNumSamples() >= N;
    for (int ch = 0; ch < n; ++ch)
        source[ch] = external ? sc->getReadPointer (std::min (ch, sc->getNumChannels() - 1)) : buffer.getReadPointer (ch);

    const int s = choiceIndex (schpfParam, 3);
    if (s != lastScHpf)
    {
        for (auto& f : scHighPass)
        {
            // Off stands as 0 Hz in the table; setup gets 20 Hz in its place, and timing.filtered
            // bypasses the filter.
            f.setup (1, std::max (sidechainHighPassHz[(size_t) s], 20.0f), 0.707f, 0.0f);
            f.ic1eq[0] = f.ic1eq[1] = f.ic2eq[0] = f.ic2eq[1] = 0.0f;
        }
        lastScHpf = s;
    }
    timing.filtered = s >= 1;

    if (hasMix)
        for (int ch = 0; ch < n && N > 0; ++ch)
            dryBuffer.copyFrom (ch, 0, buffer, ch, 0, N);

    thresholdRamp.setTarget (threshParam.get());
    makeupRamp.setTarget (makeupParam.get());
    consoleRamp.setTarget (consoleParam.get() * 0.01f);
    mixRamp.setTarget (hasMix ? mixParam.get() * 0.01f : 1.0f);

    // Reduction per dB over the threshold: 4:1 gives 0.75, so 10 dB over asks for 7.5 dB of
    // reduction.
    timing.slope = 1.0f - 1.0f / std::max (ratioTable[(size_t) ratioIndex], 1.0f);
    timing.knee = kneeTable[(size_t) ratioIndex];

    // The gain computer runs over the whole block first (it reads only the detector source), then
    // the audio path applies its gains.
    float blockMax = n > 0 ? computeGains (source, n, N, timing) : 0.0f;

    const float* kernel = fir4xUpKernel();
    const auto& phases = fir4xUpPhases();
    const Fir4xInterpolateSums upSums = tiledRuns ? fir4xInterpolateRunTiled : fir4xInterpolateRun;
    const Fir4xDecimateSums downSums = tiledRuns ? fir4xDecimateRunTiled : fir4xDecimateRun;
    float* io[2] { nullptr, nullptr };
    for (int ch = 0; ch < n; ++ch)
        io[ch] = buffer.getWritePointer (ch);
    const float* dry[2] { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1) };
    const float* gains = gainTrack.data();
    const float* drives = driveTrack.data();

    // The ramps and the gained signal of the block first; the console stage then takes each
    // channel's block at once, and the last pass sums the paths sample by sample.
    float* amounts = consoleTrack.data();
    float* wets = mixTrack.data();
    bool consoleSilent = true;
    for (int i = 0; i < N && n > 0; ++i)
    {
        amounts[i] = consoleRamp.next();
        wets[i] = mixRamp.next();
        // The decimator sums the shaped samples of the last 33 input samples; when the console
        // was at 0 for all of them it sums zeros.
        consoleIdle = amounts[i] == 0.0f ? consoleIdle + 1 : 0;
        // Every sample of the block must pass for the stage to be skipped. With the console at 0
        // since a reset, a first block of 64 samples still runs it (counts from 1), and the second
        // skips it (counts from 65).
        consoleSilent = consoleSilent && consoleIdle > 32;
    }
    for (int i = 0; i < N && n > 0; ++i)
    {
        for (int ch = 0; ch < n; ++ch)
        {
            audioDelay.write (ch, io[ch][i]);
            // The 16 samples match the delay of the detector's interpolation, so a gain meets the
            // audio it was computed from.
            gained[ch][i] = gains[i] * audioDelay.read (ch, 16);
        }
        audioDelay.advance();
    }

    for (int ch = 0; ch < n && N > 0; ++ch)
    {
        std::copy (gained[ch].begin(), gained[ch].begin() + N, consoleUp.input (ch));
        if (consoleSilent)
        {
            // Only the histories: the stage's output is 0.
            consoleUp.skip (ch, N);
            consoleDown.storeSilence (ch, N);
            std::fill (consoleOut[ch].begin(), consoleOut[ch].begin() + N, 0.0f);
            continue;
        }
        float* q = fourTimes.data();
        consoleUp.interpolate (ch, N, phases, q, upSums);
        // One drive and one amount serve all four samples of an input sample. Shaping at four
        // times the rate lets the decimator filter out harmonics that would otherwise fold back.
        for (int i = 0; i < N; ++i)
            storeFloat4 (q + 4 * i, consoleShape (loadFloat4 (q + 4 * i), drives[i], amounts[i]));
        consoleDown.decimate (ch, q, N, kernel, consoleOut[ch].data(), downSums);
    }

    for (int i = 0; i < N && n > 0; ++i)
    {
        const float w = wets[i];
        for (int ch = 0; ch < n; ++ch)
        {
            const float y = consoleOut[ch][(size_t) i];
            // First-order DC filter: a constant y cancels in the difference, and what is left of
            // it decays by dcCoeff per sample.
            const float out = dcCoeff * dcOut[ch] + (y - dcIn[ch]);
            dcIn[ch] = y;
            dcOut[ch] = out;

            cleanDelay.write (ch, gained[ch][(size_t) i]);
            // The clean path waits 32 samples, 16 for the interpolator and 16 for the decimator.
            // Another delay here would comb-filter the sum.
            float wet = out + cleanDelay.read (ch, 32);
            if (hasMix)
            {
                dryDelay.write (ch, dry[ch][i]);
                const float d = dryDelay.read (ch, latency);
                wet = d + (wet - d) * w;
            }
            io[ch][i] = wet;
        }
        cleanDelay.advance();
        if (hasMix)
            dryDelay.advance();
    }

    // One bad sample (input or sidechain) must not latch the envelopes, filters and rings: start
    // afresh and give one silent block.
    bool finite = stateIsFinite();
    for (int ch = 0; ch < n && finite; ++ch)
        finite = std::isfinite (buffer.getMagnitude (ch, 0, N));
    if (! finite)
    {
        reset();
        for (int ch = 0; ch < n; ++ch)
            buffer.clear (ch, 0, N);
        blockMax = 0.0f;
    }

    meter.store (blockMax);
    publishReadout (buffer, n, N);
}

// Picks a starting point by source, refines the release by tempo, then derives threshold and
// makeup from the measured peak. An invalid scan leaves the result untouched.
void BusComp::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    struct Choice
    {
        // The reduction aimed for, in dB. The integers below are table indices, and console is in
        // percent.
        float glue;
        int ratio, attack, hpf;
        float console;
    };
    // Index 5 is 30 ms and 4 is 10 ms, so material with a high crest gets the slower attack. For
    // the filter, 2 is 90 Hz and 1 is 60 Hz.
    const int attackByCrest = f.crestDb > 14.0f ? 5 : 4;
    const int hpfByLows = f.lowDb > -7.0f ? 2 : 1;
    Choice ch { 2.5f, 1, 4, f.lowDb > -7.0f ? 2 : 0, 30.0f };
    switch (f.source)
    {
        case sourceFullMix: ch = { f.crestDb >= 9.0f ? 2.5f : 1.5f, 1, attackByCrest, hpfByLows, 30.0f }; break;
        case sourceDrums: ch = { f.peakDb > -3.0f ? 2.0f : 4.0f, 2, attackByCrest, 1, 40.0f }; break;
        case sourceVocal: ch = { 3.0f, 1, 3, 2, 25.0f }; break;
        case sourceBass: ch = { 3.0f, 2, 4, 0, 35.0f }; break;
        default: break;
    }

    int release = autoReleaseIndex;
    juce::String releaseNote = "Auto release - recovers fast after hits, slow on sustained passages";
    if (f.hostBpm > 40.0)
    {
        const double beat = 60000.0 / f.hostBpm;
        int best = 0;
        double bestDistance = 1.0e9;
        for (int k = 0; k < 4; ++k)
        {
            // Distance is a ratio, not a difference in ms. At 120 BPM a beat is 500 ms: 600 ms is
            // 0.18 away and 300 ms is 0.51, so 0.6 s wins.
            const double distance = std::abs (std::log (releaseTable[(size_t) k] / beat));
            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = k;
            }
        }
        // With no release near the beat, Auto stays: at 350 BPM the beat is 171 ms and the nearest
        // entry is 0.54 away.
        if (bestDistance < 0.45)
        {
            release = best;
            releaseNote = "Release " + juce::String (releaseTable[(size_t) best] / 1000.0, 1) + " s - breathes with the "
                        + evenRounded (f.hostBpm) + " BPM beat";
        }
    }

    const float ratio = ratioTable[(size_t) ch.ratio];
    const float G = ch.glue;
    // Example: peak -1 dB, crest 10 dB, glue 2.5 at 2:1 gives -1 - 3 - 1.5 - 1.92 / 0.5 = -9.35,
    // stored as -9.5. No table ratio is 1, so the divisor is never 0.
    const float T = std::clamp (f.peakDb - std::clamp (0.3f * f.crestDb, 1.5f, 6.0f) - 1.5f - (G / 1.3f) / (1.0f - 1.0f / ratio),
                                -40.0f, 0.0f);
    const float k = f.source == sourceDrums ? 0.25f : 0.5f;
    // The same example gives min (2.5, 1.25 - 1 + 1) = 1.25 dB, stored as 1.5. Makeup never
    // exceeds the glue, and a hotter peak lowers it.
    const float M = std::min (G, k * G - 1.0f - f.peakDb);

    // Halves away from zero; + 0 turns -0 into 0.
    result.set (paramId ("thresh"), std::round (2.0f * T) / 2.0f + 0.0f);
    result.set (paramId ("ratio"), (float) ch.ratio);
    result.set (paramId ("attack"), (float) ch.attack);
    result.set (paramId ("release"), (float) release);
    result.set (paramId ("makeup"), std::clamp (std::round (2.0f * M) / 2.0f, -6.0f, 18.0f) + 0.0f);
    result.set (paramId ("schpf"), (float) ch.hpf);
    result.set (paramId ("console"), ch.console);

    const juce::String ratioText = ratio < 2.0f ? juce::String (ratio, 1) : evenRounded (ratio);
    result.addNote ("Threshold " + juce::String (T, 1) + " dB at " + ratioText + ":1 - about " + juce::String (G, 1)
                    + " dB of glue on the loud parts");
    const float attackMs = attackTable[(size_t) ch.attack];
    result.addNote ("Attack " + (attackMs < 1.0f ? juce::String (attackMs, 1) : evenRounded (attackMs)) + " ms"
                    + (ch.attack == 5 ? " - lets the transients punch through" : " - holds the peaks without dulling them"));
    result.addNote (releaseNote);
    if (ch.hpf != 0)
        result.addNote ("SC HPF " + evenRounded (sidechainHighPassHz[(size_t) ch.hpf]) + " Hz - the low end won't drive the pumping");
}
} // namespace zt
