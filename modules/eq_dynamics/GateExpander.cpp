/*
 * Turns the signal down when its level falls below a threshold, either as a gate with hysteresis
 * and hold or as a soft-knee 2:1 expander. For each sample the louder of up to two channels,
 * optionally high-passed or taken from a sidechain, drives a peak envelope; its level picks a
 * target gain in dB, which is smoothed and applied to both channels alike. Envelope, gain, hold
 * and filter state carry over between blocks, and prepare has to run before process because the
 * time constants use its sample rate. A separate method turns scan measurements into suggested
 * settings and leaves the processing state alone.
 */
#include "modules/eq_dynamics/GateExpander.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr int highPassChoices = 6;
constexpr float detectorQ = 0.707f;
constexpr double detectorReleaseSeconds = 0.004;
constexpr float linearTravel = 1.0e9f;  // a control centre outside every range: no skew

// One-pole smoothing coefficient of a time in ms; 1 (no smoothing) for times of 0 or less.
double smoothingCoefficient (float ms, double sampleRate) noexcept
{
    // The result is the share of the remaining distance covered per sample, about 63 % within the
    // given time. For example, 0.5 ms at 48 kHz is 24 samples, giving about 0.041.
    return ms > 0.0f ? 1.0 - std::exp (-1.0 / ((double) ms * 0.001 * sampleRate)) : 1.0;
}

// Reduction of the 2:1 expander in dB for a level d dB below the threshold: none from 3 dB above
// it, d from 3 dB below it, a quadratic knee in between.
float expanderReduction (float d) noexcept
{
    if (d <= -3.0f)
        return 0.0f;
    // Meets both neighbours without a step: 0 at d = -3 and 36 / 12 = 3 at d = 3, where the slope
    // is 1. At the threshold itself the reduction is 0.75 dB.
    if (d < 3.0f)
        return (d + 3.0f) * (d + 3.0f) / 12.0f;
    return d;
}
} // namespace

GateExpander::GateExpander (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName))
{
    colourTag = "6500K";
}

float GateExpander::highPassFrequency (int index) noexcept
{
    // The order must match the "schpf" choice list in addParameters; 0 Hz stands for "Off".
    static constexpr float frequencies[highPassChoices] = { 0.0f, 80.0f, 150.0f, 300.0f, 600.0f, 1200.0f };
    return frequencies[std::clamp (index, 0, highPassChoices - 1)];
}

void GateExpander::addParameters (ParamDeclarer& d)
{
    d.flt (threshold, "thresh", "Threshold", -80.0f, 0.0f, -45.0f, "dB", linearTravel, 1);
    d.flt (range, "range", "Range", 0.0f, 80.0f, 40.0f, "dB", linearTravel, 1);
    d.flt (attack, "attack", "Attack", 0.05f, 50.0f, 0.5f, "ms", 2.0f, 2);
    d.flt (hold, "hold", "Hold", 0.0f, 500.0f, 30.0f, "ms", 50.0f, 0);
    d.flt (release, "release", "Release", 5.0f, 2000.0f, 150.0f, "ms", 150.0f, 0);
    d.flt (hysteresis, "hyst", "Hysteresis", 0.0f, 12.0f, 4.0f, "dB", linearTravel, 1);
    // Other code relies on the order: process and suggestFromScan take index 1 as "Expand".
    d.choice (mode, "mode", "Mode", { "Gate", "Expand" }, 0);
    d.choice (sidechainHighPass, "schpf", "SC HPF", { "Off", "80 Hz", "150 Hz", "300 Hz", "600 Hz", "1.2 kHz" }, 0);
    d.toggle (externalSidechain, "extsc", "External SC", false);
}

void GateExpander::prepare (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    for (auto& f : detectorFilters)
        f.sampleRate = newSampleRate;
    // No valid index equals -1, so the next block sets the filters up again for the new sample
    // rate.
    lastHighPassIndex = -1;
    reset();
}

void GateExpander::reset()
{
    for (auto& f : detectorFilters)
    {
        f.ic1eq[0] = f.ic1eq[1] = 0.0f;
        f.ic2eq[0] = f.ic2eq[1] = 0.0f;
    }
    // Starts open at unity gain, so a signal that is already playing isn't faded in. In silence
    // the gate closes on the first sample, since no hold is left, and fades at the release speed.
    open = true;
    envelope = 0.0f;
    gainDb = 0.0;
    holdCounter = 0;
}

bool GateExpander::stateIsFinite() const noexcept
{
    bool finite = std::isfinite (envelope) && std::isfinite (gainDb);
    for (const auto& f : detectorFilters)
        for (int c = 0; c < 2; ++c)
            finite = finite && std::isfinite (f.ic1eq[c]) && std::isfinite (f.ic2eq[c]);
    return finite;
}

void GateExpander::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int numSamples = buffer.getNumSamples();
    const int n = std::min (buffer.getNumChannels(), 2);

    // Detector source: the sidechain when asked for and present (and covering the block).
    const auto* sidechain = context.sidechain;
    const bool useSidechain = externalSidechain.get() > 0.5f && sidechain != nullptr
                              && sidechain->getNumChannels() > 0 && sidechain->getNumSamples() >= numSamples;
    const float* detectorSource[2] {};
    // A sidechain with one channel feeds both detectors through the clamped channel index.
    for (int c = 0; c < n; ++c)
        detectorSource[c] = useSidechain ? sidechain->getReadPointer (std::min (c, sidechain->getNumChannels() - 1))
                                         : buffer.getReadPointer (c);

    const int highPassIndex = std::clamp ((int) std::lround (sidechainHighPass.get()), 0, highPassChoices - 1);
    if (highPassIndex != lastHighPassIndex)
    {
        for (auto& f : detectorFilters)
        {
            // "Off" gives 0 Hz, which is raised to 20 Hz for the setup; the filter is then
            // bypassed in the loop. The integrators are cleared so that no state from the old
            // cutoff carries over.
            f.setup (1, std::max (20.0f, highPassFrequency (highPassIndex)), detectorQ, 0.0f);
            f.ic1eq[0] = f.ic1eq[1] = 0.0f;
            f.ic2eq[0] = f.ic2eq[1] = 0.0f;
        }
        lastHighPassIndex = highPassIndex;
    }
    const bool filterDetector = highPassIndex > 0;

    const float envelopeRelease = (float) std::exp (-1.0 / (detectorReleaseSeconds * sampleRate));
    const double attackCoeff = smoothingCoefficient (attack.get(), sampleRate);
    const double releaseCoeff = smoothingCoefficient (release.get(), sampleRate);
    const int holdSamples = std::max (0, (int) ((double) hold.get() * 0.001 * sampleRate));
    const float T = threshold.get();
    const float R = range.get();
    const float Y = hysteresis.get();
    const bool expander = std::lround (mode.get()) == 1;

    // The loop works on copies of the state, so whatever it changes must be written back after it.
    StateVariableFilter filters[2] { detectorFilters[0], detectorFilters[1] };
    float env = envelope;
    double gain = gainDb;
    int holdLeft = holdCounter;
    bool isOpen = open;
    float largestReduction = 0.0f;
    float* out[2] { n > 0 ? buffer.getWritePointer (0) : nullptr, n > 1 ? buffer.getWritePointer (1) : nullptr };

    for (int s = 0; s < numSamples; ++s)
    {
        // One peak across the channels yields one gain for both, which keeps the stereo balance.
        // The detector must read sample s before the gain is written, because without a sidechain
        // it reads the same buffer.
        float peak = 0.0f;
        for (int c = 0; c < n; ++c)
        {
            float x = detectorSource[c][s];
            if (filterDetector)
                x = filters[c].processSample (x, c);
            peak = std::max (peak, std::abs (x));
        }

        // Rises at once and falls with a 4 ms time constant towards the current peak.
        env = peak > env ? peak : peak + (env - peak) * envelopeRelease;
        // The floor keeps the logarithm finite: silence reads as -200 dB.
        const float level = 20.0f * std::log10 (std::max (env, 1.0e-10f));

        float target = 0.0f;
        if (! expander)
        {
            // With a threshold of -45 and a hysteresis of 4, the gate opens above -45, and the
            // hold only runs down below -49. Each sample above the threshold reloads the hold.
            if (level > T)
            {
                isOpen = true;
                holdLeft = holdSamples;
            }
            else if (isOpen)
            {
                // Between threshold - hysteresis and threshold an open gate stays open and the hold waits.
                if (level < T - Y)
                {
                    if (holdLeft > 0)
                    {
                        --holdLeft;
                    }
                    else
                    {
                        isOpen = false;
                        target = -R;
                    }
                }
            }
            else
            {
                // A closed gate ignores the hysteresis: only a level above the full threshold
                // opens it again.
                target = -R;
            }
        }
        else
        {
            if (level > T)
                holdLeft = holdSamples;
            float reduction = 0.0f;
            if (holdLeft > 0)
            {
                // While the hold lasts there is no reduction; it counts down only at or below the
                // threshold. Hysteresis plays no part in this mode.
                if (level <= T)
                    --holdLeft;
            }
            else
            {
                reduction = expanderReduction (T - level);
            }
            // Range caps the reduction: 20 dB below the threshold with a range of 15 gives -15.
            target = -std::min (reduction, R);
            // For the display, less than 1 dB of target reduction counts as open.
            isOpen = target > -1.0f;
        }

        // Smoothing happens in dB. A rising gain uses the attack time, a falling one the release
        // time.
        gain += ((double) target - gain) * (target > gain ? attackCoeff : releaseCoeff);

        const float g = std::exp ((float) gain * 0.11512925465f);  // 10^(gain / 20)
        for (int c = 0; c < n; ++c)
            out[c][s] *= g;
        largestReduction = std::max (largestReduction, (float) -gain);
    }

    detectorFilters[0] = filters[0];
    detectorFilters[1] = filters[1];
    envelope = env;
    gainDb = gain;
    holdCounter = holdLeft;
    open = isOpen;

    // A non-finite sample in the input or the sidechain must not latch the detector: start afresh
    // and let this block out silent.
    if (! stateIsFinite())
    {
        reset();
        for (int c = 0; c < n; ++c)
            buffer.clear (c, 0, numSamples);
        largestReduction = 0.0f;
    }

    meter.store (largestReduction, std::memory_order_relaxed);
    gateOpen.store (open, std::memory_order_relaxed);
}

void GateExpander::suggestFromScan (const ScanFeatures& features, ScanResult& result)
{
    if (! features.valid || features.source < sourceAudio || features.source > sourceFullMix)
        return;

    // The lower limit keeps near-silent recordings from inflating the spread. Noise at -60 and RMS
    // at -20 give a spread of 40 and a `mid` of -48.
    const float noise = std::max (features.floorDb, -90.0f);
    const float spread = features.rmsDb - noise;
    const float mid = spread * 0.3f + noise;
    // Rounds to half dB steps for the settings; the notes use whole numbers.
    const auto h = [] (float x) { return std::round (2.0f * x) / 2.0f; };
    const auto dB = [] (float x) { return juce::String (std::lround (x)); };
    const auto set = [&] (const char* shortId, float value) { result.set (paramId (shortId), value); };
    const int source = features.source;
    const bool drums = source == sourceDrums;

    // The order of the tests matters: little spread comes first, then very low noise, and only
    // then the source. Drums skip the first two and always get the gate.
    if (spread < 12.0f && ! drums)
    {
        set ("mode", 1.0f);
        set ("range", 6.0f);
        set ("thresh", h (noise + 3.0f));
        result.addNote ("Little distance between the playing and the noise (" + dB (spread) + " dB) - only a 6 dB expander");
    }
    else if (noise < -78.0f && ! drums)
    {
        set ("mode", 1.0f);
        set ("range", 10.0f);
        set ("thresh", h (std::max (noise + 18.0f, -80.0f)));
        set ("attack", 2.0f);
        set ("hold", 60.0f);
        set ("release", 250.0f);
        result.addNote ("Clean recording (noise " + dB (noise) + " dB) - a gentle expander just tidies the gaps");
    }
    else if (source == sourceVocal)
    {
        set ("mode", 1.0f);
        set ("range", 12.0f);
        set ("attack", 2.0f);
        set ("hold", 60.0f);
        set ("release", 200.0f);
        set ("thresh", h (spread * 0.35f + noise));
        result.addNote ("Expander between phrases: -12 dB of room and headphone bleed, no chopped breaths");
    }
    else if (drums)
    {
        // Release at four tenths of the average distance between hits.
        const float t = features.onsetRate <= 0.5f ? 150.0f : std::clamp (400.0f / features.onsetRate, 40.0f, 300.0f);
        set ("mode", 0.0f);
        set ("range", 30.0f);
        set ("attack", 0.1f);
        set ("hold", 20.0f);
        set ("release", std::round (t));
        set ("hyst", 6.0f);
        // Measured from the peak rather than the RMS: a peak of -6 over noise at -60 gives -35.7,
        // rounded to -35.5.
        set ("thresh", h ((features.peakDb - noise) * 0.45f + noise));
        set ("schpf", 1.0f);
        result.addNote ("Gate for the hits: 0.1 ms attack, " + dB (t) + " ms release to follow the pattern");
        result.addNote ("SC HPF 80 Hz - low bleed won't hold the gate open");
    }
    else if (source == sourceBass)
    {
        set ("mode", 1.0f);
        set ("range", 15.0f);
        set ("attack", 1.0f);
        set ("hold", 40.0f);
        set ("release", 180.0f);
        set ("thresh", h (mid));
        result.addNote ("Expander under the notes - keeps the sustain, removes the buzz");
    }
    else if (source == sourceGuitar)
    {
        set ("mode", 0.0f);
        set ("range", 40.0f);
        set ("attack", 1.0f);
        set ("hold", 30.0f);
        set ("release", 120.0f);
        set ("hyst", 4.0f);
        // The note below quotes this 8 dB and the hysteresis of 4 dB as plain text, so they must
        // be changed together.
        set ("thresh", h (noise + 8.0f));
        result.addNote ("Amp hiss at " + dB (noise) + " dB - gate 8 dB above it, 4 dB hysteresis to avoid chatter");
    }
    else if (source == sourceFullMix)
    {
        set ("mode", 1.0f);
        set ("range", 6.0f);
        set ("thresh", h (noise + 6.0f));
        set ("release", 300.0f);
        result.addNote ("Full mix: only a 6 dB expander on the quietest moments");
    }
    else
    {
        // Audio, synth or keys.
        set ("mode", 1.0f);
        set ("range", 15.0f);
        // Lies 30 % of the way from the noise up to the RMS level, as for bass.
        set ("thresh", h (mid));
        result.addNote ("Expander 15 dB below the playing - cleans the tails");
    }
}
} // namespace zt
