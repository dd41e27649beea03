/*
 * Thickens a signal with up to eight delayed, slightly detuned copies of its mono sum. process
 * writes the low-cut input into one delay line that all voices read: Shift and Custom drift
 * through it and jump back by crossfaded splices, the other styles sway the delay. Each voice is
 * then diffused, darkened and panned, and the sum is adjusted for mono, limited and mixed with the
 * dry signal. prepare sizes the lines and must come before process; it ends in reset, which puts
 * the gains at their values without a ramp. Meter values leave through relaxed atomics, and
 * suggestFromScan separately turns a scan into starting settings.
 */
#include "modules/space/Doubler.h"
#include "core/Shapers.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
const float Doubler::delayFactor[maxVoices] { 1.0f, 1.37f, 0.73f, 1.71f, 0.86f, 1.18f, 1.52f, 0.62f };
// Scales Detune per voice in Shift, with both signs in each pair so that the pitches lie around
// the original. In Double and Wide it sets the sign and size of the sine sway.
const float Doubler::spread[maxVoices] { 1.0f, -1.0f, -0.6f, 0.7f, 0.85f, -0.8f, -0.45f, 0.5f };
// Neighbouring voices mirror each other, so each even voice count stays balanced between left and
// right.
const float Doubler::panPosition[maxVoices] { -1.0f, 1.0f, -0.55f, 0.55f, -0.8f, 0.8f, -0.3f, 0.3f };

namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
constexpr float pi = 3.14159265358979f;
constexpr float twoPi = 2.0f * pi;
constexpr float halfPi = 0.5f * pi;
constexpr int correlationHalfWindow = 96;  // samples each side of a splice point, every second one compared

int roundedIndex (const FloatParam& p) noexcept { return (int) std::lround (p.get()); }

// Soft limit of the wet path: unchanged below 1, bending towards 4.
float limitWet (float x) noexcept
{
    const float a = std::abs (x);
    if (a < 1.0f)
        return x;
    return std::copysign (1.0f + 3.0f * fastTanh ((a - 1.0f) / 3.0f), x);
}

// Maps 0..1 onto itself with level ends. The values at f and 1 - f add up to 1 (0.25 gives 0.156,
// 0.75 gives 0.844), so a crossfade between like signals keeps its level.
float smoothstep (float f) noexcept { return f * f * (3.0f - 2.0f * f); }

// Puts a gain at its value with no ramp left, so that playback after a reset does not begin with a
// fade.
void snap (SmoothedGain& s, float value) noexcept
{
    s.current = s.target = value;
    s.remaining = 0;
    s.initialised = true;
}

float customLevel (const FloatParam& p) noexcept { return p.get() * 0.01f; }
} // namespace

Doubler::Doubler (juce::String moduleId, juce::String moduleName, float mixDefault, int styleDefault)
    : Module (std::move (moduleId), std::move (moduleName)), defaultMix (mixDefault), defaultStyle (styleDefault)
{
    colourTag = "6000K";
    for (auto* set : { &drift, &wander, &flutter })
        for (auto& lfo : *set)
            lfo.state = 0x9e3779b9u;
}

Doubler::~Doubler() = default;

int Doubler::voiceCount (int styleIndex, float voicesIndex) noexcept
{
    if (styleIndex == styleCustom)
        return customVoices;
    // Index 0..3 becomes 2, 4, 6 or 8 voices. The clamp keeps the result at 2 or more, which
    // process relies on when it divides by the count.
    return 2 * std::clamp ((int) std::lround (voicesIndex), 0, 3) + 2;
}

void Doubler::addParameters (ParamDeclarer& d)
{
    // The position in this list is the style value that process compares with the style constants,
    // so both must keep the same order. The short ids are used again in suggestFromScan.
    d.choice (style, "style", "Style", { "Double", "Chorus", "Wide", "Shift", "Custom" }, defaultStyle);
    d.choice (voices, "voices", "Voices", { "2", "4", "6", "8" }, 0);
    d.flt (detune, "detune", "Detune", 0.0f, 30.0f, 9.0f, "cents", noSkew, 1);
    d.flt (delay, "delay", "Delay", 5.0f, 40.0f, 15.0f, "ms", 15.0f, 1);
    d.flt (width, "width", "Width", 0.0f, 100.0f, 80.0f, "%", noSkew, 1);
    d.flt (humanize, "humanize", "Humanize", 0.0f, 100.0f, 45.0f, "%", noSkew, 1);
    d.flt (lowCut, "lowcut", "Low Cut", 20.0f, 800.0f, 150.0f, "Hz", 150.0f, 1);
    d.flt (mix, "mix", "Mix", 0.0f, 100.0f, defaultMix, "%", noSkew, 1);
    d.flt (tone, "tone", "Tone", 2000.0f, 20000.0f, 14000.0f, "Hz", 7000.0f, 1);
    d.flt (monoSafe, "monosafe", "Mono Safe", 0.0f, 100.0f, 50.0f, "%", noSkew, 1);
    d.toggle (monoCheck, "monocheck", "Mono Check", false);

    static constexpr float delays[customVoices] { 12.0f, 17.0f, 23.0f, 29.0f };
    static constexpr float pitches[customVoices] { 7.0f, -8.0f, 12.0f, -11.0f };
    static constexpr float pans[customVoices] { -80.0f, 80.0f, -40.0f, 45.0f };
    static constexpr float levels[customVoices] { 100.0f, 100.0f, 70.0f, 70.0f };
    for (int v = 0; v < customVoices; ++v)
    {
        // Ids count from 1: the first voice has v1delay, v1pitch, v1pan and v1level.
        const juce::String key = "v" + juce::String (v + 1);
        const juce::String name = "Voice " + juce::String (v + 1) + " ";
        d.flt (voiceDelay[(size_t) v], key + "delay", name + "Delay", 1.0f, 100.0f, delays[v], "ms", 20.0f, 1);
        d.flt (voicePitch[(size_t) v], key + "pitch", name + "Pitch", -100.0f, 100.0f, pitches[v], "cents", noSkew, 1);
        d.flt (voicePan[(size_t) v], key + "pan", name + "Pan", -100.0f, 100.0f, pans[v], "", noSkew, 0);
        d.flt (voiceLevel[(size_t) v], key + "level", name + "Level", 0.0f, 100.0f, levels[v], "%", noSkew, 1);
    }
}

void Doubler::prepare (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    const float fs = (float) sampleRate;
    // 160 ms holds the longest Custom delay of 100 ms together with the drift and the splice
    // window around it; reads are clamped to the line as well.
    line.prepare (64 + (int) (0.16 * sampleRate));

    // A fixed seed and a fixed order of four draws per voice give the same voices after every
    // prepare. Adding or reordering draws would change the sound of existing projects.
    uint32_t g = 854814u;
    float longestAllpass = 0.0f;
    for (int v = 0; v < maxVoices; ++v)
    {
        const auto i = (size_t) v;
        drift[i].sampleRate = wander[i].sampleRate = flutter[i].sampleRate = sampleRate;
        drift[i].seed ((uint32_t) (101 * v + 20816));
        // Each voice drifts at its own rate, 0.07 Hz for the first and 0.023 Hz more for each one
        // after it, so they do not move together.
        drift[i].increment = (0.07f + 0.023f * (float) v) / fs;
        wander[i].seed ((uint32_t) (37 * v + 28784));
        flutter[i].seed ((uint32_t) (53 * v + 7911));
        flutter[i].increment = (0.19f + 0.05f * (float) v) / fs;
        sway[i].phase = 0.125f * (float) v;

        const uint32_t m = xorshift32 (g);
        const uint32_t o = xorshift32 (m);
        const uint32_t r = xorshift32 (o);
        g = xorshift32 (r);
        // Whole-sample delays: a draw of 0 at 48 kHz gives 1.1 ms = 52.8, rounded to 53 samples.
        allpassDelay1[i] = std::round ((1.1f + 2.6f * unipolarDraw (m)) * fs * 0.001f);
        allpassDelay2[i] = std::round ((0.5f + 1.8f * unipolarDraw (o)) * fs * 0.001f);
        allpassGain[i] = 0.42f + 0.18f * unipolarDraw (r);
        toneSpread[i] = 0.72f + 0.56f * unipolarDraw (g);
        for (auto& ap : allpass[i])
            ap.prepare (12 + (int) (0.005 * sampleRate));
        longestAllpass = std::max (longestAllpass, (allpassDelay1[i] + allpassDelay2[i]) / fs);

        voiceAmp[i] = {};
        // Voices fade in and out over 40 ms, 1920 samples at 48 kHz, when the count, style or
        // level changes.
        voiceAmp[i].setRampSamples (std::max (1, (int) (sampleRate * 40.0 * 0.001)));
    }

    lowCutFilter.sampleRate = sampleRate;
    const int ramp30 = std::max (1, (int) (sampleRate * 30.0 * 0.001));
    for (auto* s : { &mixGain, &widthGain, &monoSafeGain })
    {
        *s = {};
        s->setRampSamples (ramp30);
    }
    monoCheckGain = {};
    monoCheckGain.setRampSamples (std::max (1, (int) (sampleRate * 20.0 * 0.001)));

    // What still sounds after the input stops: the longest voice read, the all-pass pair ringing
    // down by 60 dB (at most gain 0.6 per pass: 14 round trips) and the tone filters' few samples.
    tailSeconds = (double) (line.size - 12) / sampleRate + 14.0 * (double) longestAllpass + 0.005;

    reset();
}

// Empties everything that holds audio, but leaves gains, LFOs and the style fade alone, so process
// can also call it in the middle of playback.
void Doubler::clearSignalState() noexcept
{
    line.clear();
    lowCutFilter.ic1eq[0] = lowCutFilter.ic1eq[1] = lowCutFilter.ic2eq[0] = lowCutFilter.ic2eq[1] = 0.0f;
    for (auto& pair : allpass)
        for (auto& ap : pair)
            ap.clear();
    toneState.fill (0.0f);
    lastReadPos.fill (0.0f);
    shiftPos.fill (0.0f);
    shiftOldPos.fill (0.0f);
    // 1 means that no splice is running; 0 would start a crossfade from an old position that does
    // not exist.
    spliceFade.fill (1.0f);
    sideSum = midSum = crossSum = leftSum = rightSum = inputMidSum = 0.0;
    measureCount = 0;
}

void Doubler::reset()
{
    clearSignalState();
    // Makes the next block take the chosen style at once, without the fade used for a later
    // change.
    activeStyle = -1;
    styleFade = 1.0f;
    shiftNeedsInit = true;

    snap (mixGain, mix.get() * 0.01f);
    snap (widthGain, width.get() * 0.01f);
    snap (monoSafeGain, monoSafe.get() * 0.01f);
    snap (monoCheckGain, monoCheck.get() > 0.5f ? 1.0f : 0.0f);

    // Works out the same voice levels that process sets as targets, so the first block after a
    // reset has nothing to ramp.
    const int s = roundedIndex (style);
    const int n = voiceCount (s, voices.get());
    for (int i = 0; i < maxVoices; ++i)
    {
        const float level = s == styleCustom ? (i < customVoices ? customLevel (voiceLevel[(size_t) i]) : 0.0f)
                                             : (i < n ? 1.0f : 0.0f);
        snap (voiceAmp[(size_t) i], level);
    }
    displayCount = 0;
}

double Doubler::getTailLengthSeconds() const
{
    return tailSeconds;
}

void Doubler::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    const int numSamples = buffer.getNumSamples();
    const int channels = std::min (2, buffer.getNumChannels());
    if (numSamples <= 0 || channels <= 0)
        return;

    const float fs = (float) sampleRate;
    const float msToSamples = fs * 0.001f;

    // Style switching: fade out, switch at silence, fade back in.
    const int s = std::clamp (roundedIndex (style), 0, (int) styleCustom);
    if (activeStyle < 0)
        activeStyle = s;
    // The switch happens only at the start of a block, after the fade has reached 0; until then
    // the wet signal stays silent. Changing back before that simply fades the old style in again.
    if (s != activeStyle && styleFade <= 0.0f)
    {
        activeStyle = s;
        spliceFade.fill (1.0f);
    }
    const bool transition = s != activeStyle || styleFade < 1.0f;
    const float fadeTarget = s == activeStyle ? 1.0f : 0.0f;
    // 25 ms each way, 1200 samples at 48 kHz.
    const float fadeStep = 1.0f / std::max (1.0f, 0.025f * fs);

    const bool custom = activeStyle == styleCustom;
    const bool shiftLike = activeStyle == styleShift || custom;
    const bool chorus = activeStyle == styleChorus;
    const bool wide = activeStyle == styleWide;
    const int n = voiceCount (activeStyle, voices.get());

    const float c = detune.get();
    const float h = humanize.get() * 0.01f;
    const float d = delay.get();
    lowCutFilter.setup (1, std::max (lowCut.get(), 5.0f), 0.7f, 0.0f);
    const float toneHz = tone.get();

    mixGain.setTarget (mix.get() * 0.01f);
    widthGain.setTarget (width.get() * 0.01f);
    monoSafeGain.setTarget (monoSafe.get() * 0.01f);
    monoCheckGain.setTarget (monoCheck.get() > 0.5f ? 1.0f : 0.0f);

    std::array<float, maxVoices> toneCoef {}, pitch {}, ratioStep {}, targetDelay {}, targetPan {};
    for (int v = 0; v < maxVoices; ++v)
    {
        const auto i = (size_t) v;
        // Voices not in use get a target of 0 and fade out instead of stopping dead.
        voiceAmp[i].setTarget (custom ? (v < customVoices ? customLevel (voiceLevel[i]) : 0.0f) : (v < n ? 1.0f : 0.0f));
        sway[i].increment = (chorus ? 0.55f + 0.17f * (float) v : 0.3f + 0.07f * (float) v) / fs;
        wander[i].increment = (float) ((0.3 + 0.061 * v) / wander[i].sampleRate);
        // Humanize widens the difference in brightness between voices. With a spread of 0.72,
        // Humanize 45 % and Tone 14 kHz, the factor is 1 - 0.28 * 0.67 = 0.812, so about 11.4 kHz.
        // The cap keeps the cutoff below half the sample rate.
        const float fc = std::min (0.45f * fs, toneHz * ((toneSpread[i] - 1.0f) * (0.4f + 0.6f * h) + 1.0f));
        toneCoef[i] = std::exp (-twoPi * fc / fs);
    }
    // Voices that differ add in power, so the gain falls with the root of their number: 0.85 for
    // two, 0.425 for eight.
    const float norm = 0.85f * std::sqrt (2.0f / (float) n);

    if (shiftLike)
    {
        for (int v = 0; v < maxVoices; ++v)
        {
            const auto i = (size_t) v;
            const bool own = custom && v < customVoices;
            pitch[i] = custom ? (own ? voicePitch[i].get() : 0.0f) : c * spread[i];
            // Samples by which the delay changes per sample. A shift of +7 cents gives 1 - 1.00405
            // = -0.00405: the read point gains on the write point and the pitch rises.
            ratioStep[i] = 1.0f - std::exp2 (pitch[i] / 1200.0f);
            // Custom voices past the last set of controls get a neutral 10 ms and centre pan;
            // their level target is 0.
            targetDelay[i] = custom ? (own ? voiceDelay[i].get() : 10.0f) : d * delayFactor[i];
            targetPan[i] = custom ? (own ? voicePan[i].get() * 0.01f : 0.0f) : panPosition[i];
        }
        // On the first block in these styles, delay and pan start at their targets; afterwards
        // they glide. The other branch arms this again, so returning does not sweep in from old
        // values.
        if (shiftNeedsInit)
        {
            shiftDelayMs = targetDelay;
            shiftPan = targetPan;
            shiftNeedsInit = false;
        }
    }
    else
    {
        shiftNeedsInit = true;
    }

    const float spliceStep = 1.0f / (0.015f * fs);
    // One-pole smoothing with a 30 ms time constant. Delay and pan move gradually, as a jump in
    // the delay would click.
    const float glide = 1.0f - std::exp (-1.0f / (0.03f * fs));
    // The 12 samples held back leave room for the neighbours a cubic read needs at the old end of
    // the line.
    const float maxD = (float) (line.size - 12);
    const int maxIndex = (int) maxD;
    const float minWindow = 2.0f * msToSamples, maxWindow = 24.0f * msToSamples;

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    // The line sample `age` samples before the newest one.
    const auto sampleAt = [this] (int age) noexcept { return line.data[(size_t) ((line.writeIndex - age) & line.mask)]; };

    // Correlation of the 96-sample neighbourhoods of two read ages, every second sample.
    const auto similarity = [&] (int ageA, int ageB) noexcept
    {
        // The tiny starting energies avoid a division by zero in silence, where the score becomes
        // 0.
        float cross = 0.0f, eA = 1.0e-12f, eB = 1.0e-12f;
        for (int t = -correlationHalfWindow; t < correlationHalfWindow; t += 2)
        {
            const float a = sampleAt (ageA + t);
            const float b = sampleAt (ageB + t);
            cross += a * b;
            eA += a * a;
            eB += b * b;
        }
        return cross / std::sqrt (eA * eB);
    };
    // Accepts an age only if its whole neighbourhood lies between the newest samples and the end
    // of the line, so the comparison cannot wrap into unrelated audio.
    const auto windowInside = [&] (int age) noexcept
    {
        return age - correlationHalfWindow >= 2 && age + correlationHalfWindow <= maxIndex;
    };

    for (int k = 0; k < numSamples; ++k)
    {
        const float xL = left[k];
        const float xR = right != nullptr ? right[k] : xL;
        const float m = 0.5f * (xL + xR);
        // The write comes before the voices read, so their delays count back from this very
        // sample.
        line.write (lowCutFilter.processSample (m, 0));

        const float w = widthGain.next();
        if (transition)
            styleFade = fadeTarget > styleFade ? std::min (fadeTarget, styleFade + fadeStep)
                                               : std::max (fadeTarget, styleFade - fadeStep);
        // Wide keeps at least half of the spread even with Width at 0.
        const float voiceWidth = wide ? std::max (w, 0.5f) : w;
        const bool publish = displayCount == 0;

        float accL = 0.0f, accR = 0.0f;
        for (int v = 0; v < maxVoices; ++v)
        {
            const auto i = (size_t) v;
            const float gain = voiceAmp[i].next();
            // A silent voice is skipped, and its LFOs, splice and all-passes stand still until its
            // gain rises again.
            if (gain < 1.0e-4f)
                continue;

            const float a = drift[i].next();
            const float dly = d * delayFactor[i] + a * 4.0f * h;
            float p, x, pan;

            if (shiftLike)
            {
                float offset = a * 4.0f * h;
                // Custom drifts far less, so delays set by hand stay close to their values: at
                // Humanize 45 % about 0.3 ms per unit of drift against 1.8 ms in Shift.
                if (custom)
                    offset *= 1.5f * h * 0.25f;
                shiftDelayMs[i] += (targetDelay[i] - shiftDelayMs[i]) * glide;
                shiftPan[i] += (targetPan[i] - shiftPan[i]) * glide;
                const float D = (shiftDelayMs[i] + offset) * msToSamples;
                // Half a window below D is 1 ms when no limit applies: D = 5 ms gives W = 8 ms and
                // reads from 1 to 9 ms. At 15 ms the result of 28 is held to 24 ms.
                const float W = std::clamp (2.0f * (D - msToSamples), minWindow, maxWindow);
                shiftPos[i] += ratioStep[i];

                // A new jump waits until the last crossfade is done. At +7 cents and 48 kHz, a 24
                // ms window (1152 samples) lasts about 6 s between jumps.
                if (spliceFade[i] >= 1.0f && std::abs (shiftPos[i]) > 0.5f * W)
                {
                    // Jump one window back towards the nominal delay, at the lag (every second
                    // sample within a quarter window) where the new read best matches the old.
                    const float old = shiftPos[i];
                    shiftOldPos[i] = old;
                    const float candidate = old - std::copysign (W, old);
                    const int R = std::max (2, (int) (W / 4.0f));
                    const int posOld = (int) (old + D);
                    // -2 lies below any correlation, so the first lag that can be compared wins.
                    // If none can, the plain one-window jump stands and counts as unmatched.
                    float best = candidate, bestScore = -2.0f;
                    if (windowInside (posOld))
                        for (int lag = -R; lag <= R; lag += 2)
                        {
                            const int posNew = (int) (candidate + D) + lag;
                            if (! windowInside (posNew))
                                continue;
                            const float score = similarity (posOld, posNew);
                            if (score > bestScore)
                            {
                                bestScore = score;
                                best = candidate + (float) lag;
                            }
                        }
                    shiftPos[i] = best;
                    // Decides the crossfade below: matched signals add in amplitude and need
                    // weights that sum to 1, unlike ones add in power and need sine and cosine.
                    spliceMatched[i] = bestScore > 0.6f;
                    spliceFade[i] = 0.0f;
                }

                p = std::clamp (D + shiftPos[i], 2.0f, maxD);
                const float y1 = line.readCubic (p);
                if (spliceFade[i] < 1.0f)
                {
                    // The old read point keeps moving at the same rate, so both sides of the
                    // crossfade have the shifted pitch.
                    shiftOldPos[i] += ratioStep[i];
                    const float y2 = line.readCubic (std::clamp (D + shiftOldPos[i], 2.0f, maxD));
                    const float f = spliceFade[i];
                    x = spliceMatched[i] ? y2 + (y1 - y2) * smoothstep (f)
                                         : y1 * std::sin (f * halfPi) + y2 * std::cos (f * halfPi);
                    spliceFade[i] = std::min (1.0f, f + spliceStep);
                }
                else
                {
                    x = y1;
                }
                pan = shiftPan[i];
            }
            else
            {
                const float b = wander[i].next();
                auto& sw = sway[i];
                sw.phase += sw.increment;
                if (sw.phase >= 1.0f)
                    sw.phase -= 1.0f;
                const float sine = std::sin (twoPi * sw.phase);
                if (chorus)
                {
                    // Sine and wander sweep the delay upwards from dly; with Detune 9 the sweep is
                    // 2 + 1.35 = 3.35 ms deep.
                    const float mod = 0.5f + 0.5f * (0.8f * sine + 0.2f * b);
                    p = std::max (2.0f, (dly + mod * (2.0f + 0.15f * c)) * msToSamples);
                }
                else
                {
                    // The divisor is the wander rate in Hz set above. Slower voices swing further,
                    // which keeps the detuning alike: with Detune 9 the first voice has a depth of
                    // 5.46 ms, the eighth 2.25 ms.
                    const float depth = 0.52f * c * 0.35f / (0.3f + 0.061f * (float) v);
                    p = (dly + (1.0f + 0.75f * b + 0.25f * spread[i] * sine) * depth) * msToSamples;
                }
                p = std::clamp (p, 2.0f, maxD);
                x = line.readCubic (p);
                pan = panPosition[i];
            }

            // Diffusion: two all-passes, the second with the negated gain.
            const float gA = allpassGain[i];
            auto& ap = allpass[i];
            // The read precedes the write, so the newest entry is already one sample old and N - 1
            // gives a delay of N.
            const float r1 = ap[0].readCubic (allpassDelay1[i] - 1.0f);
            const float x1 = x + gA * r1;
            ap[0].write (x1);
            const float o1 = r1 - gA * x1;
            const float r2 = ap[1].readCubic (allpassDelay2[i] - 1.0f);
            const float x2 = o1 - gA * r2;
            ap[1].write (x2);
            const float o2 = r2 + gA * x2;

            // One-pole low-pass: the nearer the coefficient is to 1, the more of the old value
            // stays and the darker the voice.
            toneState[i] = o2 + (toneState[i] - o2) * toneCoef[i];

            float z = toneState[i] * gain * (1.0f + 0.16f * h * flutter[i].next());
            if (wide)
                z *= 0.9f;

            // Equal-power pan: the squares of both gains add up to 1. Pan -1 at width 0.8 gives
            // 0.949 left and 0.316 right.
            const float q = std::clamp (pan * voiceWidth, -1.0f, 1.0f);
            accL += z * std::sqrt (0.5f * (1.0f - q));
            accR += z * std::sqrt (0.5f * (1.0f + q));

            if (publish)
            {
                voiceDelayMs[i].store (p / msToSamples, std::memory_order_relaxed);
                // Without a fixed shift the pitch comes from how fast the delay changes; 1731.2 is
                // 1200 / ln 2, and a shrinking delay reads as sharp.
                voicePitchCents[i].store (shiftLike ? pitch[i] : (lastReadPos[i] - p) * 1731.2f, std::memory_order_relaxed);
            }
            lastReadPos[i] = p;
        }

        float wetL = accL * norm, wetR = accR * norm;
        if (transition)
        {
            const float fade = smoothstep (styleFade);
            wetL *= fade;
            wetR *= fade;
        }

        // Mono safety: less wet mid (what combs with the dry signal in mono), more wet side.
        const float ms = monoSafeGain.next();
        // At 50 % the wet mid is scaled by 0.625 and the side by 1.225.
        const float mid = 0.5f * (wetL + wetR) * (1.0f - 0.75f * ms);
        const float side = 0.5f * (wetL - wetR) * (1.0f + 0.45f * ms);
        // mid + side is the left wet signal again. Halving before the limiter and doubling after
        // it lets values up to 2 through unchanged and bends larger ones towards 8.
        wetL = 2.0f * limitWet (0.5f * (mid + side));
        wetR = 2.0f * limitWet (0.5f * (mid - side));

        const float mx = mixGain.next();
        // Not a full crossfade: the dry signal drops by a quarter at most. Mix 30 % gives 0.925
        // dry and 0.3 wet.
        float outL = xL * (1.0f - 0.25f * mx) + mx * wetL;
        float outR = xR * (1.0f - 0.25f * mx) + mx * wetR;

        const float mc = monoCheckGain.next();
        if (mc > 0.0f)
        {
            // Written about the mono sum, so a fully folded pair is exactly equal.
            const float mono = 0.5f * (outL + outR);
            outL = mono + (outL - mono) * (1.0f - mc);
            outR = mono + (outR - mono) * (1.0f - mc);
        }

        if (right != nullptr)
        {
            left[k] = outL;
            right[k] = outR;
        }
        else
        {
            // A mono buffer receives the average of both sides, so opposite parts of the spread
            // cancel here.
            left[k] = 0.5f * (outL + outR);
        }

        if (++displayCount >= 256)
            displayCount = 0;

        // Sums are kept in double precision, as up to 4096 squares are added before they are used.
        const double dl = outL, dr = outR, dm = m;
        sideSum += 0.25 * (dl - dr) * (dl - dr);
        midSum += 0.25 * (dl + dr) * (dl + dr);
        crossSum += dl * dr;
        leftSum += dl * dl;
        rightSum += dr * dr;
        inputMidSum += dm * dm;
        if (++measureCount >= 4096)
            publishMeasurement();
    }

    // One bad sample must not latch the filters and lines: start them afresh and let this block
    // out silent.
    // (x * 0 is 0 for every finite x and NaN otherwise, so the sum is a branch-free test.)
    bool finite = true;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        float sum = 0.0f;
        for (int k = 0; k < numSamples; ++k)
            sum += data[k] * 0.0f;
        // Relies on strict floating-point rules; a build that assumes finite maths could remove
        // the test.
        finite = finite && sum == 0.0f;
    }
    if (! finite)
    {
        clearSignalState();
        for (int ch = 0; ch < channels; ++ch)
            buffer.clear (ch, 0, numSamples);
    }
}

void Doubler::publishMeasurement() noexcept
{
    // Sums spoiled by a non-finite sample are dropped with the rest of that block's state.
    if (! std::isfinite (sideSum + midSum + crossSum + leftSum + rightSum + inputMidSum))
    {
        sideSum = midSum = crossSum = leftSum = rightSum = inputMidSum = 0.0;
        measureCount = 0;
        return;
    }
    // Ratio of side to mid level: 0 for a mono output, 1 when both are equally strong.
    displayWidth.store ((float) std::sqrt (sideSum / (midSum + 1.0e-12)), std::memory_order_relaxed);
    const double lr = leftSum * rightSum;
    // When either side is close to silent the correlation is undefined, and 1 is shown as for
    // mono.
    displayCorrelation.store (lr > 1.0e-18 ? (float) (crossSum / std::sqrt (lr)) : 1.0f, std::memory_order_relaxed);
    // Level of the output's mono sum against the input's: 0 dB is unchanged, and half the
    // amplitude reads about -6 dB. The small addend avoids the logarithm of 0.
    displayMonoDb.store (inputMidSum > 1.0e-12 ? (float) (10.0 * std::log10 ((midSum + 1.0e-20) / inputMidSum)) : 0.0f,
                         std::memory_order_relaxed);
    sideSum = midSum = crossSum = leftSum = rightSum = inputMidSum = 0.0;
    measureCount = 0;
}

//==================================================================================================
void Doubler::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    // Without a valid scan the result is left as it was, with no settings and no notes.
    if (! f.valid)
        return;

    struct Start
    {
        const char* description;
        int style;
        float detune, delay, width, lowCut, mix;
    };

    Start s;
    switch (f.source)
    {
        case sourceVocal:
            // More than 3.2 onsets calls for a shorter delay and less mix, so that quick syllables
            // do not smear.
            s = f.onsetRate > 3.2f
                    ? Start { "busy vocal: a tight, low double that thickens without blurring the words", styleDouble, 7, 12, 80, 180, 20 }
                    : Start { "sung vocal: a natural double, a few cents and a few milliseconds away", styleDouble, 10, 17, 80, 180, 30 };
            break;
        case sourceDrums:
        case sourceFullMix:
            s = { "subtle widening above 400 Hz", styleWide, 4, 10, 50, 400, 12 };
            break;
        case sourceBass:
            s = { "bass: chorus above 350 Hz only, the low end stays mono", styleChorus, 5, 10, 50, 350, 18 };
            break;
        case sourceGuitar:
            s = { "guitar: wide double-tracked spread", styleWide, 8, 20, 95, 160, 40 };
            break;
        case sourceSynth:
        case sourceKeys:
            // A nearly mono source gets the moving chorus, one that already has side signal the
            // steadier wide spread.
            s = f.sideRatio < 0.1f ? Start { "mono synth: ensemble chorus for movement and width", styleChorus, 12, 14, 90, 200, 35 }
                                   : Start { "synth: wide micro-pitch spread", styleWide, 12, 14, 90, 200, 35 };
            break;
        default:
            s = { "a natural double to start from", styleDouble, 9, 15, 80, 150, 30 };
            break;
    }

    juce::String description (s.description);
    float widthValue = s.width;
    // A source that is already wide gets 70 % of the planned width, for example 56 instead of 80.
    if (f.sideRatio > 0.35f)
    {
        description << " (source already wide)";
        widthValue *= 0.7f;
    }

    const bool bright = f.tilt > 1.5f || (f.source == sourceVocal && f.sibilanceDb > 15.0f);
    const float toneValue = bright ? 9000.0f : 14000.0f;
    // Drums, full mixes and the Wide style get the stronger mono protection, which also triggers
    // the last note below.
    const float monoSafeValue = (s.style == styleWide || f.source == sourceDrums || f.source == sourceFullMix) ? 75.0f : 50.0f;

    const auto set = [&] (const char* shortId, float value) { result.set (paramId (shortId), value); };
    set ("tone", toneValue);
    set ("monosafe", monoSafeValue);
    set ("monocheck", 0.0f);
    set ("style", (float) s.style);
    set ("detune", s.detune);
    set ("delay", s.delay);
    set ("width", std::round (widthValue));
    set ("lowcut", s.lowCut);
    set ("humanize", 45.0f);
    set ("mix", s.mix);
    // This is a choice index, not a count: 0 selects two voices.
    set ("voices", 0.0f);

    const auto whole = [] (float x) { return juce::String ((int) std::lround (x)); };
    result.addNote ("Doubler " + whole (s.detune) + " cents / " + whole (s.delay) + " ms - " + description);
    // The division turns 9000 Hz into the "9" of the note, the only value that can reach this
    // line.
    if (bright)
        result.addNote ("Bright source: doubles darkened to " + whole (toneValue / 1000.0f) + " kHz so they sit behind the lead");
    if (monoSafeValue > 60.0f)
        result.addNote ("Mono Safe " + whole (monoSafeValue) + " % - the spread folds to mono with far less combing");
}
} // namespace zt
