/*
 * Turns the delay's parameters into engine settings and mixes the engine's echoes into the signal.
 * For each block, process takes a snapshot through makeSettings, lets the engine render the wet
 * pair into scratch piece by piece, scales it by the ducker's gain and blends it with the dry
 * signal in place, pushing peaks to the meter FIFOs on the way. prepare sizes the scratch, must
 * come before process and ends with reset. channelTimeMs serves both the settings and the synced
 * tail length, which uses the last block's tempo. suggestFromScan picks a recipe by source and
 * onset rate and writes it as parameter values.
 */
#include "modules/space/Delay.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
Delay::Delay (juce::String moduleId, juce::String moduleName, float mixDefault, int modeDefault)
    : Module (std::move (moduleId), std::move (moduleName)), defaultMix (mixDefault), defaultMode (modeDefault)
{
    colourTag = "8000K";
}

void Delay::addParameters (ParamDeclarer& d)
{
    const auto divisions = noteDivisionNames();
    // makeSettings passes this index on as the engine's mode, so the order of the names matters.
    d.choice (mode, "mode", "Mode", { "Digital", "Tape", "Analog", "Diffuse" }, defaultMode);
    d.toggle (sync, "sync", "Sync", true);
    d.flt (timeLeft, "timel", "Time L", 1.0f, 4000.0f, 375.0f, "ms", 350.0f, 1);
    d.flt (timeRight, "timer", "Time R", 1.0f, 4000.0f, 375.0f, "ms", 350.0f, 1);
    d.choice (divLeft, "divl", "Note L", divisions, noteDivisionIndex ("1/4"));
    // Has no effect while link is on: both sides then follow Note L.
    d.choice (divRight, "divr", "Note R", divisions, noteDivisionIndex ("1/8D"));
    d.toggle (link, "link", "Link L/R", true);
    d.toggle (pingPong, "pingpong", "Ping-Pong", false);
    d.flt (feedback, "feedback", "Feedback", 0.0f, 110.0f, 35.0f, "%", -1.0f, 1);
    d.flt (lowCut, "lowcut", "Low Cut", 20.0f, 2000.0f, 120.0f, "Hz", 200.0f, 1);
    d.flt (highCut, "highcut", "High Cut", 500.0f, 20000.0f, 8000.0f, "Hz", 4000.0f, 1);
    d.flt (drive, "drive", "Drive", 0.0f, 100.0f, 20.0f, "%", -1.0f, 1);
    d.flt (modDepth, "moddepth", "Mod Depth", 0.0f, 100.0f, 25.0f, "%", -1.0f, 1);
    d.flt (modRate, "modrate", "Mod Rate", 0.05f, 10.0f, 0.8f, "Hz", 1.0f, 2);
    d.flt (flutter, "flutter", "Flutter", 0.0f, 100.0f, 20.0f, "%", -1.0f, 1);
    d.flt (character, "character", "Character", 0.0f, 100.0f, 30.0f, "%", -1.0f, 1);
    d.flt (duck, "duck", "Ducking", 0.0f, 100.0f, 0.0f, "%", -1.0f, 1);
    d.choice (duckSource, "ducksrc", "Duck Source", { "Input", "Sidechain" }, 0);
    d.flt (duckRelease, "duckrel", "Duck Release", 20.0f, 1000.0f, 250.0f, "ms", 200.0f, 1);
    d.toggle (freeze, "freeze", "Freeze", false);
    d.flt (width, "width", "Width", 0.0f, 150.0f, 100.0f, "%", -1.0f, 1);
    d.flt (mix, "mix", "Mix", 0.0f, 100.0f, defaultMix, "%", -1.0f, 1);
    d.flt (feel, "feel", "Feel", -30.0f, 30.0f, 0.0f, "ms", -1.0f, 1);
    d.flt (lofi, "lofi", "Lo-Fi", 0.0f, 100.0f, 0.0f, "%", -1.0f, 1);

    juce::StringArray patterns;
    for (const auto& p : rhythmPatterns)
        patterns.add (p.name);
    // Comes after the named patterns, so its index equals the number of entries in rhythmPatterns.
    patterns.add ("Custom");
    d.choice (pattern, "pattern", "Pattern", patterns, 0);

    juce::StringArray styles;
    for (const auto& s : delayStyles)
        styles.add (s.name);
    d.choice (style, "style", "Style", styles, 0);
    d.flt (styleAmount, "styleamt", "Style Amount", 0.0f, 100.0f, 100.0f, "%", -1.0f, 1);
    d.flt (mainEcho, "tapmain", "Main Echo", 0.0f, 100.0f, 100.0f, "%", -1.0f, 1);

    static constexpr float levels[numTaps] = { 60.0f, 80.0f, 45.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    static constexpr float pans[numTaps] = { -60.0f, 60.0f, -30.0f, 0.0f, 30.0f, -30.0f, 30.0f, 0.0f };
    const DelaySettings defaults;
    for (int i = 0; i < numTaps; ++i)
    {
        const juce::String n (i + 1);
        d.flt (tapPosition[i], "tap" + n + "pos", "Tap " + n + " Position", 0.5f, 100.0f, defaults.tapPosition[i] * 100.0f, "%", -1.0f, 1);
        d.flt (tapLevel[i], "tap" + n + "lvl", "Tap " + n + " Level", 0.0f, 100.0f, levels[i], "%", -1.0f, 1);
        d.flt (tapPan[i], "tap" + n + "pan", "Tap " + n + " Pan", -100.0f, 100.0f, pans[i], {}, -1.0f, 0);
    }
}

void Delay::prepare (double newSampleRate, int maxBlockSize, int)
{
    sampleRate = newSampleRate;
    engine.prepare (sampleRate);
    ducker.prepare (sampleRate);
    const int size = std::max (1, maxBlockSize);
    // One buffer holds the wet left half and then the wet right half, scratchSize samples each. An
    // unchanged size only needs clearing.
    if (size != scratchSize)
    {
        scratch.assign ((size_t) (2 * size), 0.0f);
        scratchSize = size;
    }
    else
    {
        std::fill (scratch.begin(), scratch.end(), 0.0f);
    }
    mixRamp.initialised = false;
    mixRamp.remaining = 0;
    mixRamp.setRampSamples (std::max (1, (int) (0.03 * sampleRate)));
    for (auto& fifo : meterFifos)
        fifo.prepare (4096);
    // One meter value every 4 ms, which is 192 samples at 48 kHz, and no more often than every 16
    // samples.
    meterInterval = std::max (16, (int) (0.004 * sampleRate));
    reset();
}

void Delay::reset()
{
    engine.reset();
    ducker.gain = 1.0f;
    ducker.envelope = 0.0f;
    mixRamp.remaining = 0;
    mixRamp.initialised = true;
    // Current and target both start at the knob's value, so playback doesn't open with a ramp from
    // an older mix.
    mixRamp.current = mixRamp.target = mix.get() / 100.0f;
    peaks = {};
    meterCount = 0;
}

DelaySettings Delay::makeSettings (double bpm) const
{
    // Percent becomes a fraction, toggles count as on above 0.5, and choices are rounded because
    // they arrive as floats.
    DelaySettings s;
    s.mode = (int) std::lround (mode.get());
    s.timeLeftMs = channelTimeMs (false, bpm);
    s.timeRightMs = channelTimeMs (true, bpm);
    s.pingPong = pingPong.get() > 0.5f;
    s.feedback = feedback.get() / 100.0f;
    s.lowCutHz = lowCut.get();
    s.highCutHz = highCut.get();
    s.drive = drive.get() / 100.0f;
    s.modDepth = modDepth.get() / 100.0f;
    s.modRateHz = modRate.get();
    s.flutter = flutter.get() / 100.0f;
    s.character = character.get() / 100.0f;
    s.freeze = freeze.get() > 0.5f;
    s.width = width.get() / 100.0f;
    s.feelMs = feel.get();
    s.lofi = lofi.get() / 100.0f;
    s.pattern = (int) std::lround (pattern.get());
    s.style = (int) std::lround (style.get());
    s.styleAmount = styleAmount.get() / 100.0f;
    s.mainEcho = mainEcho.get() / 100.0f;
    for (int i = 0; i < numTaps; ++i)
    {
        s.tapPosition[i] = tapPosition[i].get() / 100.0f;
        s.tapLevel[i] = tapLevel[i].get() / 100.0f;
        s.tapPan[i] = tapPan[i].get() / 100.0f;
    }
    return s;
}

float Delay::channelTimeMs (bool right, double bpm) const
{
    // The right side has its own time only when link is bound and off; otherwise it takes the left
    // one.
    const bool ownRight = right && link.isBound() && link.get() <= 0.5f;
    if (sync.isBound() && sync.get() > 0.5f)
    {
        const int division = (int) std::lround ((ownRight ? divRight : divLeft).get());
        // Held to the 4000 ms that the time knobs allow: a "2/1" note at 60 BPM would last 8 s and
        // becomes 4 s.
        return std::min (noteDivisionSeconds (division, bpm) * 1000.0f, 4000.0f);
    }
    return (ownRight ? timeRight : timeLeft).get();
}

namespace
{
// One frame of the equal-power mix of dry and wet (a mono buffer takes the mean of the wet pair),
// following the peaks of the dry input and of the wet signal.
inline void mixFrame (float* left, float* right, int k, float wl, float wr, float dryGain, float wetGain, bool stereo,
                      Delay::MixPeaks& peaks) noexcept
{
    // In mono right points to the same samples as left, so both dry values are read before left is
    // overwritten, and the input peak below still sees the dry signal.
    const float dl = left[k], dr = right[k];
    if (stereo)
    {
        left[k] = dl * dryGain + wl * wetGain;
        right[k] = dr * dryGain + wr * wetGain;
    }
    else
    {
        left[k] = dl * dryGain + 0.5f * (wl + wr) * wetGain;
    }
    peaks.input = std::max ({ peaks.input, std::abs (dl), std::abs (dr) });
    peaks.left = std::max (peaks.left, std::abs (wl));
    peaks.right = std::max (peaks.right, std::abs (wr));
}
} // namespace

void Delay::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int numSamples = buffer.getNumSamples();
    const int channels = std::min (2, buffer.getNumChannels());
    if (numSamples <= 0 || channels <= 0)
        return;

    displayBpm.store ((float) context.bpm, std::memory_order_relaxed);
    const DelaySettings settings = makeSettings (context.bpm);
    ducker.setRelease (duckRelease.get());
    const float amount = duck.get() / 100.0f;

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : left;

    // The input serves as key by default. Each key sample is read before the mix overwrites it at
    // the same index, so no copy is needed.
    const float* keyLeft = left;
    const float* keyRight = right;
    const auto* side = context.sidechain;
    // A sidechain that is absent, empty or shorter than the block is passed over, and the input
    // stays the key.
    if (std::lround (duckSource.get()) == 1 && side != nullptr && side->getNumChannels() > 0
        && side->getNumSamples() >= numSamples)
    {
        keyLeft = side->getReadPointer (0);
        keyRight = side->getNumChannels() > 1 ? side->getReadPointer (1) : keyLeft;
    }

    mixRamp.setTarget (mix.get() / 100.0f);
    float deepest = 1.0f;
    float* wetLeft = scratch.data();
    float* wetRight = scratch.data() + scratchSize;
    constexpr float halfPi = 1.5707963f;

    // The host's block may exceed the scratch: 1000 samples with a scratch of 512 run as 512 and
    // 488.
    for (int start = 0; start < numSamples; start += scratchSize)
    {
        const int n = std::min (scratchSize, numSamples - start);
        engine.process (left + start, right + start, wetLeft, wetRight, n, settings);

        // Gains for the ramp's current position, which hold for the whole piece unless the ramp
        // moves. At 50 % the angle is a quarter of pi and both gains are about 0.707, so their
        // squares add up to 1.
        float dryGain = std::cos (std::clamp (mixRamp.current, 0.0f, 1.0f) * halfPi);
        float wetGain = std::sin (std::clamp (mixRamp.current, 0.0f, 1.0f) * halfPi);
        const auto pushMeters = [this]
        {
            meterFifos[0].push (&peaks.input, 1);
            meterFifos[1].push (&peaks.left, 1);
            meterFifos[2].push (&peaks.right, 1);
            peaks = {};
            meterCount = 0;
        };
        // The general path for one sample: duck, step the mix ramp, blend, count for the meters.
        // The wet peaks are therefore taken after ducking.
        const auto mixSample = [&] (int i)
        {
            const int k = start + i;
            const float g = ducker.step (std::max (std::abs (keyLeft[k]), std::abs (keyRight[k])), amount);
            deepest = std::min (deepest, g);
            if (mixRamp.isRamping())
            {
                const float theta = std::clamp (mixRamp.next(), 0.0f, 1.0f) * halfPi;
                dryGain = std::cos (theta);
                wetGain = std::sin (theta);
            }
            mixFrame (left, right, k, g * wetLeft[i], g * wetRight[i], dryGain, wetGain, channels > 1, peaks);
            if (++meterCount >= meterInterval)
                pushMeters();
        };

        int i = 0;
        // An amount of 0 isn't enough: while the gain is still away from 1, the samples have to go
        // through the ducker one by one.
        if (! (amount > 0.0f) && ducker.gain == 1.0f)
        {
            // No ducking and the gain at rest: it stays at exactly 1 while the key follower keeps
            // tracking. The samples between two meter values go as one run.
            while (i < n && mixRamp.isRamping())
                mixSample (i++);
            // Keys below 1e38 keep the follower finite (each step lands between it and the key).
            bool finiteKeys = std::abs (ducker.envelope) <= 1.0e38f;
            // A NaN fails the comparison too and clears the flag, which turns on the finite check
            // in the loop below.
            for (int j = i; j < n; ++j)
                finiteKeys = finiteKeys & (std::abs (keyLeft[start + j]) <= 1.0e38f) & (std::abs (keyRight[start + j]) <= 1.0e38f);
            float envelope = ducker.envelope;
            while (i < n)
            {
                // Ends the run exactly where a meter value is due: with an interval of 192 and 150
                // samples counted, at most 42 more are taken.
                const int end = i + std::min (n - i, std::max (1, meterInterval - meterCount));
                // A local copy for the run. It must go back to peaks before pushMeters, which
                // sends and clears the member.
                MixPeaks runPeaks = peaks;
                for (int j = i; j < end; ++j)
                {
                    const int k = start + j;
                    const float key = std::max (std::abs (keyLeft[k]), std::abs (keyRight[k]));
                    // The coefficient is the share of the distance that is kept: from 0.2 towards
                    // a key of 1 with a coefficient of 0.9 gives -0.8 * 0.9 + 1 = 0.28.
                    envelope = (envelope - key) * (key > envelope ? ducker.attack : ducker.release) + key;
                    if (! finiteKeys && ! std::isfinite (envelope))
                        envelope = 0.0f;
                    mixFrame (left, right, k, wetLeft[j], wetRight[j], dryGain, wetGain, channels > 1, runPeaks);
                }
                peaks = runPeaks;
                meterCount += end - i;
                if (meterCount >= meterInterval)
                    pushMeters();
                i = end;
            }
            ducker.envelope = envelope;
        }
        while (i < n)
            mixSample (i++);
    }
    // The lowest gain of the block as a positive reduction: 0.5 reads as about 6 dB, and 1 as 0.
    meter.store (std::max (0.0f, -20.0f * std::log10 (deepest)), std::memory_order_relaxed);
}

double Delay::getTailLengthSeconds() const
{
    // At 1 the logarithm below would be 0 and the quotient not finite, so feedback, which can be
    // set up to 110 %, is capped short of it.
    const double fb = std::min ((double) feedback.get() / 100.0, 0.98);
    // The number of repeats until the echo has fallen by 60 dB, from fb^n = 0.001. Feedback of 35
    // % needs about 6.58, so an unsynced echo of 375 ms gives 6.58 * 0.375 + 0.5, about 3 s.
    const double repeats = fb > 0.01 ? std::log (0.001) / std::log (fb) : 1.0;
    double echo;
    if (sync.get() > 0.5f)
    {
        // A synced echo can be longer than two seconds ("2/1" at 120 BPM is four).
        const double bpm = displayBpm.load (std::memory_order_relaxed);
        echo = std::max (2.0, std::max (channelTimeMs (false, bpm), channelTimeMs (true, bpm)) / 1000.0);
    }
    else
    {
        echo = std::max (timeLeft.get(), timeRight.get()) / 1000.0;
    }
    return std::clamp (std::max (repeats, 1.0) * echo + 0.5, 0.5, 60.0);
}

//==============================================================================
namespace
{
// recipeFor fills this by position, so the order of the fields must match its lists. The numbers
// are in the parameters' own units, percent and Hz.
struct Recipe
{
    const char* division;
    int mode;
    bool pingPong;
    float mixBase, lowCutBase, drive, feedback, highCutBase, character, ducking;
    const char* note;
};

Recipe recipeFor (int source, float onsets)
{
    // Rates from 1.8 to 3.2 onsets per second are neither: a vocal at 2.5 gets the dotted eighth.
    const bool busy = onsets > 3.2f, sparse = onsets < 1.8f;
    using E = DelayEngine;
    switch (source)
    {
        case sourceVocal:
            if (busy)
                return { "1/8", E::tape, false, 14, 280, 20, 22, 6000, 25, 55, "busy vocal: short 1/8 throws, ducked under the words" };
            if (sparse)
                return { "1/4D", E::tape, false, 20, 280, 20, 38, 6000, 25, 35, "open phrasing: a dotted quarter fills the space between lines" };
            return { "1/8D", E::tape, false, 17, 280, 20, 30, 6000, 25, 45, "dotted eighth: the classic vocal bounce" };
        case sourceDrums:
            return { busy ? "1/16" : "1/8T", E::digital, false, 10, 400, 10, 18, 7000, 25, 0, "drums: short, low-feedback repeats that add swing, not wash" };
        case sourceBass:
            return { "1/8", E::analog, false, 8, 450, 20, 15, 3500, 25, 0, "bass: a dark, filtered echo above the low end" };
        case sourceGuitar:
            return { "1/8D", E::analog, true, 22, 200, 20, 34, 4500, 35, 0, "guitar: analog dotted eighth, ping-pong for width" };
        case sourceSynth:
        case sourceKeys:
            if (sparse)
                return { "1/4D", E::diffuse, true, 22, 180, 20, 45, 9000, 45, 0, "pads: diffuse dotted quarter that blooms into a tail" };
            return { "1/8D", E::digital, true, 22, 180, 20, 32, 9000, 45, busy ? 25.0f : 0.0f, "synth: ping-pong dotted eighth" };
        case sourceFullMix:
            return { "1/4", E::tape, false, 7, 400, 20, 20, 5000, 25, 0, "full mix: a subtle tape echo, kept out of the low end" };
        default:
            return { "1/8D", E::tape, false, 18, 250, 20, 30, 6500, 25, 0, "a musical dotted-eighth starting point" };
    }
}

// Whole numbers in the notes: halves go to the even neighbour.
juce::String whole (double v)
{
    return juce::String ((long long) std::nearbyint (v));
}
} // namespace

void Delay::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    const bool hasTempo = f.hostBpm > 30.0;
    const double tempo = hasTempo ? f.hostBpm : 100.0;
    const float onsets = f.onsetRate;
    const Recipe r = recipeFor (f.source, onsets);
    const int division = noteDivisionIndex (r.division);

    // More onsets mean less echo: at 2 per second the factor is 1.08, so a vocal's base of 17
    // becomes 18. From 7.5 onsets up the factor stays at 0.75.
    const float mixValue = std::round (std::clamp (1.2f - 0.06f * onsets, 0.75f, 1.15f) * r.mixBase);
    // A sibilant or harsh source pulls the high cut down to 5200 Hz; a darker recipe, such as the
    // 3500 Hz for bass, stays as it is.
    const float highCutHz = (f.sibilanceDb > 6.0f || f.harshDb > 2.0f) ? std::min (r.highCutBase, 5200.0f) : r.highCutBase;
    // Low end above -14 dB raises the low cut by 8 Hz per dB: a vocal at -10 dB gives 32 + 280 =
    // 312 Hz, which is set as 310.
    const float lowCutHz = std::clamp (std::max (f.lowDb + 14.0f, 0.0f) * 8.0f + r.lowCutBase, 100.0f, 600.0f);

    result.set (paramId ("mode"), (float) r.mode);
    // With link on, the left time set below serves both sides.
    result.set (paramId ("link"), 1.0f);
    result.set (paramId ("pingpong"), r.pingPong ? 1.0f : 0.0f);
    result.set (paramId ("feedback"), std::round (r.feedback));
    result.set (paramId ("lowcut"), std::round (lowCutHz / 10.0f) * 10.0f);
    result.set (paramId ("highcut"), std::round (highCutHz / 100.0f) * 100.0f);
    result.set (paramId ("drive"), r.drive);
    result.set (paramId ("character"), r.character);
    result.set (paramId ("duck"), r.ducking);
    result.set (paramId ("ducksrc"), 0.0f);
    result.set (paramId ("mix"), mixValue);
    result.set (paramId ("freeze"), 0.0f);
    result.set (paramId ("feel"), 0.0f);
    result.set (paramId ("lofi"), 0.0f);
    result.set (paramId ("pattern"), 0.0f);
    result.set (paramId ("style"), 0.0f);
    result.set (paramId ("styleamt"), 100.0f);
    if (hasTempo)
    {
        result.set (paramId ("sync"), 1.0f);
        result.set (paramId ("divl"), (float) division);
    }
    else
    {
        result.set (paramId ("sync"), 0.0f);
        // Without a host tempo the note length is taken at 100 BPM: a dotted eighth becomes 450
        // ms.
        result.set (paramId ("timel"), std::round (noteDivisionSeconds (division, 100.0) * 1000.0f));
    }

    const double lengthMs = noteDivisionSeconds (division, tempo) * 1000.0;
    if (hasTempo)
        result.addNote (juce::String (r.division) + " (" + whole (lengthMs) + " ms at " + whole (tempo) + " BPM) - " + r.note);
    else
        result.addNote (whole (lengthMs) + " ms (no host tempo, " + r.division + " at 100 BPM) - " + r.note);
    result.addNote ("Feedback " + whole (r.feedback) + " %, repeats band-limited " + whole (lowCutHz) + " Hz - "
                    + juce::String (highCutHz / 1000.0f, 1) + " kHz so they sit behind the source");
    if (r.ducking > 0.0f)
        result.addNote ("Ducking " + whole (r.ducking) + " % - echoes rise in the gaps (" + juce::String (onsets, 1) + " onsets/s)");
}
} // namespace zt
