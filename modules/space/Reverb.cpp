/*
 * Turns a block of audio into dry signal plus reverb, in place. Each block's parameters are
 * converted once into plain settings, the engine renders the wet signal into a scratch buffer, an
 * era stage band-limits it and adds hiss, and the ducked result is blended with the dry input. The
 * buffer must be sized and the time constants set by prepare before process runs; prepare ends
 * with reset, which clears the running states. Tempo, levels and gain reduction leave process
 * through relaxed atomics. A separate path turns features of scanned audio into suggested
 * parameter values and explanatory notes.
 */
#include "modules/space/Reverb.h"

#include "core/Levels.h"
#include "core/dsp/StereoSvf.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float halfPi = 1.5707963267948966f;

// One row per Era choice, in the order declared in addParameters. The cutoffs repeat the high-cut
// caps in makeSettings, so a change to one belongs in the other too.
struct EraVoicing
{
    float noiseLevel;  // hiss relative to the wet level
    float cutoffHz;    // low-pass of the wet signal; 0 = none
};

// "Modern", "1980s", "1970s"
const EraVoicing eraVoicings[3] { { 0.0f, 0.0f },
                                  { 0.0019952623f, 11000.0f },   // 10^-2.7
                                  { 0.0050118723f, 7500.0f } };  // 10^-2.3

// Choice parameters are stored as floats. The cast drops any fraction and the clamp keeps the
// result inside the table it indexes.
int clampedIndex (const FloatParam& p, int last) noexcept { return std::clamp ((int) p.get(), 0, last); }
bool isSet (const FloatParam& p) noexcept { return p.get() > 0.5f; }
} // namespace

// The two defaults differ per instance and are only kept here; addParameters reads them later, the
// mix as a percentage and the algorithm as an index into its choice list.
Reverb::Reverb (juce::String moduleId, juce::String moduleName, float mixDefault, int algorithmDefault)
    : Module (std::move (moduleId), std::move (moduleName)), defaultMix (mixDefault), defaultAlgorithm (algorithmDefault)
{
    colourTag = "10000K";
}

Reverb::~Reverb() = default;

// The short ids are also used by suggestFromScan, so renaming one here means renaming it there.
// The order of the choices matters as well: makeSettings passes on bare indices and switches on
// the era number.
void Reverb::addParameters (ParamDeclarer& d)
{
    d.choice (algorithm, "algo", "Algorithm", { "Hall", "Plate", "Room", "Chamber", "Ambient", "Shimmer" }, defaultAlgorithm);
    d.flt (predelay, "predelay", "Predelay", 0.0f, 500.0f, 20.0f, "ms", 60.0f, 1);
    d.toggle (predelaySync, "presync", "Predelay Sync", false);
    d.choice (predelayNote, "prediv", "Predelay Note", noteDivisionNames(), noteDivisionIndex ("1/32"));
    d.flt (decay, "decay", "Decay", 0.1f, 30.0f, 2.4f, "s", 2.5f, 2);
    d.flt (size, "size", "Size", 0.0f, 100.0f, 55.0f, "%", -1.0f, 1);
    d.flt (diffusion, "diffusion", "Diffusion", 0.0f, 100.0f, 75.0f, "%", -1.0f, 1);
    d.flt (balance, "balance", "Early/Late", 0.0f, 100.0f, 60.0f, "%", -1.0f, 1);
    d.flt (damping, "damping", "Damping", 0.0f, 100.0f, 40.0f, "%", -1.0f, 1);
    d.flt (bassMultiplier, "bassmult", "Bass Decay", 0.25f, 2.5f, 1.0f, "x", 1.0f, 2);
    d.flt (bassCrossover, "bassx", "Bass Xover", 50.0f, 1000.0f, 300.0f, "Hz", 250.0f, 1);
    d.flt (modDepth, "moddepth", "Mod Depth", 0.0f, 100.0f, 35.0f, "%", -1.0f, 1);
    d.flt (modRate, "modrate", "Mod Rate", 0.05f, 5.0f, 0.6f, "Hz", 0.8f, 2);
    d.flt (lowCut, "lowcut", "Low Cut", 20.0f, 1000.0f, 60.0f, "Hz", 150.0f, 1);
    d.flt (highCut, "highcut", "High Cut", 1000.0f, 20000.0f, 12000.0f, "Hz", 5000.0f, 1);
    d.flt (width, "width", "Width", 0.0f, 150.0f, 100.0f, "%", -1.0f, 1);
    d.flt (ducking, "duck", "Ducking", 0.0f, 100.0f, 0.0f, "%", -1.0f, 1);
    d.toggle (freeze, "freeze", "Freeze", false);
    d.flt (shimmer, "shimmer", "Shimmer", 0.0f, 100.0f, 45.0f, "%", -1.0f, 1);
    d.choice (shimmerPitch, "shimint", "Shimmer Pitch", { "+12", "+7", "+12 +7" }, 0);
    d.flt (mix, "mix", "Mix", 0.0f, 100.0f, defaultMix, "%", -1.0f, 1);
    d.choice (era, "era", "Era", { "Modern", "1980s", "1970s" }, 0);
}

// Converts percentages to fractions, so Width reaches 1.5, and applies the era's limits last. It
// writes no member, which lets both process and getTailLengthSeconds call it.
ReverbSettings Reverb::makeSettings (double bpm) const noexcept
{
    ReverbSettings s;
    s.algorithm = clampedIndex (algorithm, numReverbAlgorithms - 1);
    const float predelayMs = isSet (predelaySync) ? noteDivisionSeconds (clampedIndex (predelayNote, numNoteDivisions - 1), bpm) * 1000.0f
                                                  : predelay.get();
    // Free predelay ends at 500 ms, so this cap only matters when synced: a division lasting 4 s
    // at a slow tempo is held to 2500 ms.
    s.predelayMs = std::min (predelayMs, 2500.0f);
    s.decaySeconds = decay.get();
    s.size = size.get() * 0.01f;
    s.diffusion = diffusion.get() * 0.01f;
    s.earlyLate = balance.get() * 0.01f;
    s.damping = damping.get() * 0.01f;
    s.bassMultiplier = bassMultiplier.get();
    s.bassCrossoverHz = bassCrossover.get();
    s.modDepth = modDepth.get() * 0.01f;
    s.modRateHz = modRate.get();
    s.lowCutHz = lowCut.get();
    s.highCutHz = highCut.get();
    s.width = width.get() * 0.01f;
    s.freeze = isSet (freeze);
    s.shimmer = shimmer.get() * 0.01f;
    s.shimmerPitch = clampedIndex (shimmerPitch, 2);

    // The older eras cap the high cut and add modulation even at zero depth. With Mod Depth at 35
    // %, the 1980s give 1.4 * 0.35 + 0.1 = 0.59 and the 1970s 1.7 * 0.35 + 0.2 = 0.795, with a 0.6
    // Hz rate slowed to 0.42 Hz.
    switch (clampedIndex (era, 2))
    {
        case 1:
            s.highCutHz = std::min (s.highCutHz, 11000.0f);
            s.modDepth = std::min (1.0f, 1.4f * s.modDepth + 0.1f);
            break;
        case 2:
            s.highCutHz = std::min (s.highCutHz, 7500.0f);
            s.modDepth = std::min (1.0f, 1.7f * s.modDepth + 0.2f);
            s.modRateHz *= 0.7f;
            break;
        default:
            break;
    }
    return s;
}

void Reverb::prepare (double newSampleRate, int maxBlockSize, int)
{
    sampleRate = newSampleRate;
    engine.prepare (sampleRate);
    duck.prepare (sampleRate);
    duck.setRelease (450.0f);
    // Allocated here so that process needs no memory of its own. At least one sample is kept
    // because process advances by this length, and a length of zero would loop forever.
    wet.setSize (2, std::max (1, maxBlockSize), false, true, true);
    wet.clear();
    mixRamp = {};
    mixRamp.setRampSamples (std::max (1, (int) (0.03 * sampleRate)));
    eraFilter.sampleRate = sampleRate;
    // One-pole coefficient for a 20 ms time constant, about 0.00104 per sample at 48 kHz.
    noiseFollower = (float) (1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    reset();
}

void Reverb::reset()
{
    engine.reset();
    duck.envelope = 0.0f;
    duck.gain = 1.0f;
    mixRamp.initialised = false;
    mixRamp.setTarget (mix.get() * 0.01f);
    eraFilter.ic1eq[0] = eraFilter.ic1eq[1] = eraFilter.ic2eq[0] = eraFilter.ic2eq[1] = 0.0f;
    // An impossible cutoff, so the next block in a coloured era differs by more than 1 Hz and sets
    // the filter up again.
    eraCutoff = -1.0f;
    noiseEnvelope = noiseLevel = 0.0f;
    // A fixed seed makes the hiss repeat exactly after each reset. It must not be zero, since a
    // xorshift generator stays at zero.
    noiseState = 20817u;
}

// Handles the first two channels and leaves others untouched. An empty buffer returns early, so
// the meters and the stored tempo keep their last values.
void Reverb::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int n = buffer.getNumSamples();
    const int channels = std::min (2, buffer.getNumChannels());
    if (n <= 0 || channels <= 0)
        return;

    lastBpm.store ((float) context.bpm, std::memory_order_relaxed);
    const ReverbSettings settings = makeSettings (context.bpm);

    const int eraIndex = clampedIndex (era, 2);
    const float cutoff = eraVoicings[eraIndex].cutoffHz;
    // Coefficients are recomputed only when the era's cutoff changes. Modern has a cutoff of 0 and
    // skips this, keeping the previous coefficients.
    if (cutoff > 0.0f && std::abs (cutoff - eraCutoff) > 1.0f)
    {
        constexpr float eraQ = 0.54f;  // k = 1.8518518
        eraFilter.setup (0, std::max (5.0f, std::min (0.45f * (float) sampleRate, cutoff)), eraQ, 0.0f);
        // Stores the requested cutoff, not the one limited to 0.45 of the sample rate; otherwise a
        // low sample rate would trigger a new setup every block.
        eraCutoff = cutoff;
    }
    mixRamp.setTarget (mix.get() * 0.01f);
    const float duckAmount = ducking.get() * 0.01f;

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    float peak = 0.0f, minDuckGain = 1.0f;
    // Splits blocks longer than the scratch buffer: with 512 samples prepared, a block of 1200
    // runs as 512, 512 and 176. The settings stay fixed across the chunks, while the peak and the
    // lowest duck gain accumulate.
    for (int start = 0; start < n;)
    {
        const int count = std::min (n - start, wet.getNumSamples());
        peak = std::max (peak, processChunk (left + start, right != nullptr ? right + start : nullptr, count,
                                             settings, eraIndex, duckAmount, minDuckGain));
        start += count;
    }

    // The era stage's own recursion: a non-finite state starts it afresh.
    if (! std::isfinite (eraFilter.ic1eq[0] + eraFilter.ic1eq[1] + eraFilter.ic2eq[0] + eraFilter.ic2eq[1] + noiseEnvelope))
    {
        // One test on the sum covers all five states, because a NaN or infinity in any term leaves
        // the sum non-finite; even opposite infinities add up to NaN.
        eraFilter.ic1eq[0] = eraFilter.ic1eq[1] = eraFilter.ic2eq[0] = eraFilter.ic2eq[1] = 0.0f;
        noiseEnvelope = 0.0f;
    }

    wetLevelDb.store (levelDb (peak), std::memory_order_relaxed);
    const float reduction = -levelDb (minDuckGain);
    duckDb.store (reduction, std::memory_order_relaxed);
    meter.store (reduction, std::memory_order_relaxed);
}

// Processes up to one scratch buffer of samples and returns the peak of the ducked wet signal. A
// null right pointer means mono: the left input then feeds both engine inputs. The dry samples
// stay in left and right until the final loop overwrites them.
float Reverb::processChunk (float* left, float* right, int n, const ReverbSettings& settings, int eraIndex,
                            float duckAmount, float& minDuckGain) noexcept
{
    float* wetL = wet.getWritePointer (0);
    float* wetR = wet.getWritePointer (1);
    engine.process (left, right != nullptr ? right : left, wetL, wetR, n, settings);

    // Era: band limit and a hiss that follows the wet level, fading in and out with the era.
    const float noiseTarget = eraVoicings[eraIndex].noiseLevel;
    const bool coloured = eraIndex != 0;
    // After a switch to Modern this branch keeps running until the hiss has faded to zero,
    // although the band limit is dropped at once.
    if (coloured || noiseLevel > 0.0f)
    {
        // A full 0.01 would take 20 ms, so the 1970s level of about 0.005 is reached in roughly 10
        // ms.
        const float noiseStep = 0.01f / std::max ((float) (0.02 * sampleRate), 1.0f);
        for (int i = 0; i < n; ++i)
        {
            noiseLevel = noiseLevel < noiseTarget ? std::min (noiseTarget, noiseLevel + noiseStep)
                                                  : std::max (noiseTarget, noiseLevel - noiseStep);
            // Filtered even when the result is not used, so the filter state stays in step with
            // the signal during the fade-out.
            const float fl = eraFilter.processSample (wetL[i], 0);
            const float fr = eraFilter.processSample (wetR[i], 1);
            float l = coloured ? fl : wetL[i];
            float r = coloured ? fr : wetR[i];
            if (coloured || noiseLevel > 0.0f)
            {
                // Follows the louder channel, so the hiss sinks away with the reverb tail instead
                // of sounding through silence.
                noiseEnvelope += (std::max (std::abs (l), std::abs (r)) - noiseEnvelope) * noiseFollower;
                // Two separate draws give each channel its own noise, which keeps the hiss from
                // collapsing to the centre.
                noiseState = xorshift32 (noiseState);
                const float u1 = unipolarDraw (noiseState);
                noiseState = xorshift32 (noiseState);
                const float u2 = unipolarDraw (noiseState);
                const float hiss = noiseLevel * noiseEnvelope;
                l += (2.0f * u1 - 1.0f) * hiss;
                r += (2.0f * u2 - 1.0f) * hiss;
            }
            wetL[i] = l;
            wetR[i] = r;
        }
    }
    else
    {
        // Modern: the filters only keep their states running.
        StereoSvf filter;
        filter.load (eraFilter, eraFilter);
        for (int i = 0; i < n; ++i)
            filter.process (_mm_setr_ps (wetL[i], wetR[i], 0.0f, 0.0f));
        // Writes the advanced states back, so a later change of era continues from the current
        // signal. The outputs were discarded, leaving the wet signal unchanged.
        filter.store (eraFilter, eraFilter);
    }

    // Ducking keyed by the dry input, then the equal-power mix.
    float peak = 0.0f;
    float dryGain = 0.0f, wetGain = 0.0f;
    // Cosine and sine keep the sum of squared gains at 1: a mix of 0.5 gives about 0.707 for both,
    // and 0 gives dry only.
    const auto updateMixGains = [&] (float m)
    {
        const float theta = std::clamp (m, 0.0f, 1.0f) * halfPi;
        dryGain = std::cos (theta);
        wetGain = std::sin (theta);
    };
    // Needed for chunks without a ramp, where the loop below never computes the gains.
    updateMixGains (mixRamp.current);

    for (int i = 0; i < n; ++i)
    {
        const float dryL = left[i];
        const float dryR = right != nullptr ? right[i] : dryL;
        // Stepped for each sample even with ducking at 0, so the envelope already follows the
        // input when the amount is raised.
        const float g = duck.step (std::max (std::abs (dryL), std::abs (dryR)), duckAmount);
        minDuckGain = std::min (minDuckGain, g);
        if (mixRamp.isRamping())
            updateMixGains (mixRamp.next());

        const float wl = g * wetL[i];
        const float wr = g * wetR[i];
        // Measured after ducking but before the mix gain, so the wet level readout does not depend
        // on Mix.
        peak = std::max (peak, std::max (std::abs (wl), std::abs (wr)));
        if (right != nullptr)
        {
            left[i] = wetGain * wl + dryGain * dryL;
            right[i] = dryGain * dryR + wetGain * wr;
        }
        else
        {
            // With one output channel the two wet sides are averaged, so identical sides keep
            // their level.
            left[i] = 0.5f * (wl + wr) * wetGain + dryGain * dryL;
        }
    }
    return peak;
}

// Estimates the tail from the current parameters and the last tempo process stored. With the
// defaults it is 0.02 + 1.6 * 2.4 * 1 + 0.3 = 4.16 s. A bass multiplier below 1 does not shorten
// it, and a synced predelay counts as at least 2 s.
double Reverb::getTailLengthSeconds() const
{
    // A synced predelay can reach 2.5 s, and a long bass decay outlasts the nominal one.
    const double predelayPart = isSet (predelaySync) ? std::max (2.0, (double) makeSettings (lastBpm.load()).predelayMs * 0.001)
                                                     : predelay.get() * 0.001;
    return predelayPart + 1.6 * decay.get() * std::max (1.0f, bassMultiplier.get()) + 0.3;
}

//==================================================================================================
void Reverb::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    // Without a usable tempo, 100 BPM only scales the starting values; hasTempo keeps that assumed
    // figure out of the notes and the predelay sync.
    const bool hasTempo = f.hostBpm > 30.0;
    const double tempo = hasTempo ? f.hostBpm : 100.0;
    const double beat = 60.0 / tempo;
    const auto clampD = [] (double x, double lo, double hi) { return std::min (std::max (x, lo), hi); };

    // Decay is in seconds, predelay in ms, the low cut in Hz and the rest in percent. The rows
    // below are filled by position, so swapping two of these doubles would still compile.
    struct Start
    {
        int algorithm;
        const char* text;
        double decay, mix, predelay, balance, lowCutBase, sizeFloor, ducking;
    };

    const int source = f.source >= sourceAudio && f.source <= sourceFullMix ? f.source : sourceAudio;
    const bool sparse = f.onsetRate < 2.2f;
    Start s;
    // Beat-based times are clamped to a range that suits the source. A sparse vocal at 90 BPM has
    // a beat of 0.667 s, giving a decay of 2.67 s and a predelay of 83 ms, an eighth of a beat.
    switch (source)
    {
        case sourceVocal:
            if (sparse && tempo < 100.0)
                s = { 0, "Hall - open, slow phrasing", clampD (4 * beat, 1.8, 3.4), 26, clampD (125 * beat, 25, 90), 60, 160, 55, 0 };
            else
                s = { 1, "Plate - dense phrasing, the tail must not blur the words", clampD (2 * beat, 1, 2.2), 20,
                      clampD (125 * beat, 25, 90), 60, 160, 55, 25 };
            break;
        case sourceDrums:
            s = { 2, "Room - a short, solid space for the kit", clampD (beat, 0.5, 1.2), 12, 6, 35, 220, 38, 0 };
            break;
        case sourceBass:
            s = { 2, "Room, very little - bass ambience lives above the fundamentals", 0.6, 6, 4, 40, 320, 30, 0 };
            break;
        case sourceGuitar:
            s = { 3, "Chamber - natural and present for guitars", clampD (3 * beat, 1.2, 2.4), 20, 18, 60, 150, 55, 0 };
            break;
        case sourceSynth:
        case sourceKeys:
            if (sparse)
                s = { 4, "Ambient - long sustained material wants a wide, slow bloom", clampD (8 * beat, 3.5, 9), 32, 35, 60, 140, 80, 0 };
            else
                s = { 0, "Hall - rhythmic keys, kept clear with ducking", clampD (4 * beat, 1.8, 3.5), 22, 22, 60, 140, 55, 20 };
            break;
        case sourceFullMix:
            s = { 3, "Chamber, low mix - glue for a finished mix", clampD (2 * beat, 0.9, 1.6), 9, 10, 60, 250, 45, 0 };
            break;
        default:
            s = { 0, "Hall - a neutral starting point", 2.2, 20, 30, 60, 120, 55, 0 };
            break;
    }

    // Busier material gets less reverb: one onset per second scales a mix of 26 by 1.18 to about
    // 31 %, while eight reach the lower limit of 0.7.
    const double mixValue = s.mix * clampD (1.25 - 0.07 * f.onsetRate, 0.7, 1.2);
    const double sizeValue = std::min (90.0, std::max (12.0 * s.decay + 25.0, s.sizeFloor));
    // Each dB of low-end level above -18 raises the cut by 9 Hz. At -10 dB a base of 160 becomes
    // 232 Hz, later rounded to 230; quieter lows leave the base as it is.
    const double lifted = (f.lowDb + 18.0) * 9.0 + s.lowCutBase;
    const double lowCutValue = lifted >= s.lowCutBase ? std::min (480.0, lifted) : s.lowCutBase;
    // Counts only for vocals and only above 4 dB. A reading of 8 gives 4, which adds 12 to the
    // damping before its clamp and selects the 7500 Hz high cut.
    const double sib = source == sourceVocal ? std::max (f.sibilanceDb - 4.0, 0.0) : 0.0;
    const double dampingValue = clampD ((f.tilt + 3.5) * 7.0 + 38.0 + 3.0 * sib, 15, 75);
    const double highCutValue = sib > 3.0 ? 7500.0 : (f.airDb > -22.0f ? 10000.0 : 13000.0);
    const double widthValue = f.sideRatio < 0.06f ? 120.0 : 100.0;

    // Values go in as the parameter's own units, not normalised to 0..1.
    const auto set = [&] (const char* shortId, double value) { result.set (paramId (shortId), (float) value); };
    set ("algo", s.algorithm);
    set ("decay", std::round (10.0 * s.decay) / 10.0);
    set ("size", std::round (sizeValue));
    set ("balance", s.balance);
    set ("lowcut", std::round (lowCutValue / 10.0) * 10.0);
    set ("damping", std::round (dampingValue));
    set ("highcut", highCutValue);
    set ("width", widthValue);
    set ("duck", s.ducking);
    set ("mix", std::round (mixValue));
    set ("freeze", 0);
    set ("era", 0);

    // Texts round halves to the even neighbour.
    const auto evenRound = [] (double x) { return juce::String ((int) std::nearbyint (x)); };
    juce::String predelayText;
    // Short predelays, such as the 6 ms for drums, stay in milliseconds because they are too brief
    // to be heard as a note value.
    if (hasTempo && s.predelay > 15.0)
    {
        int best = 10;
        double bestError = 1.0e9;
        for (int i = 0; i < numNoteDivisions; ++i)
        {
            // The log of the ratio treats half and double the wanted time as equally far off, so
            // the nearest division is chosen by proportion, not by milliseconds.
            const double e = std::abs (std::log (noteDivisionSeconds (i, f.hostBpm) / std::max (s.predelay * 0.001, 0.0001)));
            if (e < bestError)
            {
                bestError = e;
                best = i;
            }
        }
        // Limits the choice to entries up to and including 1/16, and so relies on the order of the
        // division table.
        best = std::clamp (best, 0, noteDivisionIndex ("1/16"));
        set ("presync", 1);
        set ("prediv", best);
        predelayText = "Predelay " + juce::String (noteDivisions[best].name) + " ("
                     + evenRound (noteDivisionSeconds (best, f.hostBpm) * 1000.0) + " ms at " + evenRound (f.hostBpm) + " BPM)";
    }
    else
    {
        // Sync must be switched off along with this, since makeSettings ignores the millisecond
        // value while it is on.
        set ("presync", 0);
        set ("predelay", std::round (s.predelay));
        predelayText = "Predelay " + evenRound (s.predelay) + " ms";
    }

    juce::String decayNote = juce::String (s.text) + ": " + juce::String (s.decay, 1) + " s decay";
    if (hasTempo)
        decayNote << " (" << juce::String (s.decay / beat, 1) << " beats)";
    result.addNote (decayNote);

    if (source == sourceVocal)
        predelayText << " - the voice speaks before the room answers";
    result.addNote (predelayText);

    juce::String toneNote = "Low cut " + evenRound (lowCutValue) + " Hz, mix " + evenRound (mixValue) + " %";
    if (s.ducking > 0.0)
        toneNote << ", ducking " << juce::String ((int) s.ducking) << " %";
    result.addNote (toneNote);
}
} // namespace zt
