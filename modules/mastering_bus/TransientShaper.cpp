/*
 * Shapes transients by comparing peak followers. For each sample, process feeds the louder
 * channel's magnitude to two pairs of followers; one pair parts at an onset, the other during a
 * decay, and their dB differences, weighted by the attack and sustain settings, give a target gain
 * that is smoothed and multiplied with the output gain. The work goes in passes over levelTrack,
 * which prepare sizes, so prepare must run before process. Follower levels and the smoothed gain
 * carry over from block to block until reset. suggestFromScan stands apart and only proposes
 * settings from scan features.
 */
#include "modules/mastering_bus/TransientShaper.h"

#include "core/BlockGuard.h"
#include "core/dsp/ExpLogBlock.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
// This is -120 dB. All four followers start from this one level, so their differences begin at 0
// dB.
constexpr float floorLevel = 1.0e-6f;

// The focus choices: the slow follower's attack and the sustain detector's hold, in seconds.
constexpr double focusAttack[] { 0.006, 0.015, 0.035 };
constexpr double focusHold[] { 0.15, 0.35, 0.8 };

// The share of the remaining distance that a one-pole follower covers per sample, so that about 63
// % is covered after the given time. 0.04 s at 48 kHz gives 1 - exp (-1 / 1920), about 0.00052.
float coefficient (double seconds, double rate) noexcept
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * rate)));
}

// A follower's step toward p: the attack coefficient while p is above it, else the release one.
inline float follow (float env, float p, float attack, float release) noexcept
{
    return env + (p - env) * (p > env ? attack : release);
}

constexpr float dbPerOctave = 6.020599913279624f; // 20 log10 (2)
constexpr float ln10Over20 = 0.11512925464970229f;

// a / b with each level floored as the followers' dB readings are: 20 log10 of it is their
// difference in dB.
inline float levelRatio (float a, float b) noexcept
{
    // With both followers at zero each side becomes 1e-9 and the ratio is 1, so there is no
    // division by zero and the difference is 0 dB.
    return std::max (a + 1.0e-9f, 1.0e-10f) / std::max (b + 1.0e-9f, 1.0e-10f);
}

juce::String whole (float v)
{
    return juce::String ((int) std::nearbyint (v));
}
} // namespace

TransientShaper::TransientShaper (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName))
{
    colourTag = "9500K";
}

TransientShaper::~TransientShaper() = default;

void TransientShaper::addParameters (ParamDeclarer& d)
{
    d.flt (attack, "attack", "Attack", -100.0f, 100.0f, 0.0f, "%", noSkew, 1);
    d.flt (sustain, "sustain", "Sustain", -100.0f, 100.0f, 0.0f, "%", noSkew, 1);
    d.flt (output, "output", "Output", -12.0f, 12.0f, 0.0f, "dB", noSkew, 1);
    // The choice's index picks the entry in focusAttack and focusHold, so the three lists must
    // keep the same order.
    d.choice (focus, "focus", "Focus", { "Tight", "Medium", "Wide" }, 1);
}

void TransientShaper::prepare (double newSampleRate, int maxBlockSize, int)
{
    sampleRate = newSampleRate;
    for (auto& track : levelTrack)
        track.assign ((size_t) std::max (1, maxBlockSize), 0.0f);
    outputGain.setRampSamples (std::max (1, (int) (sampleRate * 20.0 * 0.001)));
    outputGain.initialised = false;
    outputGain.remaining = 0;
    reset();
}

void TransientShaper::reset()
{
    fastEnv = slowEnv = holdFastEnv = holdSlowEnv = floorLevel;
    smoothedGainDb = 0.0f;
    outputGain.initialised = false;
    outputGain.setTarget (std::pow (10.0f, output.get() * 0.05f));
}

void TransientShaper::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    const int N = std::min (buffer.getNumSamples(), (int) levelTrack[0].size());
    const int n = std::min (buffer.getNumChannels(), 2);
    if (N < 1 || n < 1)
        return;

    const int f = std::clamp ((int) std::lround (focus.get (1.0f)), 0, 2);
    const float fastAttack = coefficient (0.0002, sampleRate);
    const float focusAttackCoeff = coefficient (focusAttack[f], sampleRate);
    const float release = coefficient (0.04, sampleRate);
    const float shortRelease = coefficient (0.03, sampleRate);
    const float hold = coefficient (focusHold[f], sampleRate);
    const float smoothing = coefficient (0.0006, sampleRate);
    // Gain in dB per dB of level difference: Attack at 50 % gives 0.6, so a 10 dB transient asks
    // for +6 dB.
    const float attackWeight = attack.get() * 0.01f * 1.2f;
    const float sustainWeight = sustain.get() * 0.01f * 0.6f;
    outputGain.setTarget (std::pow (10.0f, output.get() * 0.05f));

    // With one channel both pointers name channel 0.
    float* io[2] { buffer.getWritePointer (0), buffer.getWritePointer (n - 1) };
    float fast = fastEnv, slow = slowEnv, holdFast = holdFastEnv, holdSlow = holdSlowEnv, gainDb = smoothedGainDb;
    float lowest = 0.0f, highest = 0.0f;

    if (attackWeight == 0.0f && sustainWeight == 0.0f)
    {
        // Neither attack nor sustain: the target gain is 0 dB whatever the followers say, so they
        // only keep their state for later blocks. The gain settles to 0 dB, and from there on the
        // output is the input times the output gain (unchanged at 0 dB).
        for (int i = 0; i < N; ++i)
        {
            // The louder channel drives one gain for both, which keeps the stereo balance.
            const float p = n == 2 ? std::max (std::abs (io[0][i]), std::abs (io[1][i])) : std::abs (io[0][i]);
            fast = follow (fast, p, fastAttack, release);
            slow = follow (slow, p, focusAttackCoeff, release);
            holdFast = follow (holdFast, p, fastAttack, shortRelease);
            holdSlow = follow (holdSlow, p, fastAttack, hold);
            if (gainDb == 0.0f)
            {
                const float g = outputGain.next();
                if (g != 1.0f)
                    for (int ch = 0; ch < n; ++ch)
                        io[ch][i] *= g;
                continue;
            }
            gainDb += (0.0f - gainDb) * smoothing;
            lowest = std::min (lowest, gainDb);
            highest = std::max (highest, gainDb);
            const float g = std::pow (10.0f, gainDb * 0.05f) * outputGain.next();
            for (int ch = 0; ch < n; ++ch)
                io[ch][i] *= g;
        }
    }
    else
    {
        // The followers first (cheap, one after the other), then the two level differences of the
        // whole block at once, the smoothed gain in dB, and its linear value for the block at once.
        float* transientTrack = levelTrack[0].data();
        float* excessTrack = levelTrack[1].data();
        float* gateTrack = levelTrack[2].data();
        for (int i = 0; i < N; ++i)
        {
            const float p = n == 2 ? std::max (std::abs (io[0][i]), std::abs (io[1][i])) : std::abs (io[0][i]);
            // Fast and slow share the release and differ in attack, so they part at an onset. The
            // hold pair shares the 0.2 ms attack and differs in release, so it parts while the
            // sound decays.
            fast = follow (fast, p, fastAttack, release);
            slow = follow (slow, p, focusAttackCoeff, release);
            holdFast = follow (holdFast, p, fastAttack, shortRelease);
            holdSlow = follow (holdSlow, p, fastAttack, hold);
            transientTrack[i] = levelRatio (fast, slow);
            excessTrack[i] = levelRatio (holdSlow, holdFast);
            // The gate is 1 down to a level of 1e-4 and falls in proportion below it: a held level
            // of 5e-5 gives 0.5.
            gateTrack[i] = holdSlow > 1.0e-4f ? 1.0f : holdSlow * 10000.0f;
        }
        // Done in place: a ratio of 2 becomes 1, which is 6.02 dB after the scaling below.
        log2Block (transientTrack, transientTrack, N);
        log2Block (excessTrack, excessTrack, N);

        for (int i = 0; i < N; ++i)
        {
            const float transient = std::max (0.0f, dbPerOctave * transientTrack[i]);
            const float excess = std::max (0.0f, dbPerOctave * excessTrack[i]);
            // Attack at 100 % with a 20 dB transient asks for +24 dB and is held at +15. Sustain
            // at -100 % with 40 dB of excess asks for -24 dB and is held at -18.
            const float target = std::clamp ((sustainWeight * excess + attackWeight * transient) * gateTrack[i], -18.0f, 15.0f);
            gainDb += (target - gainDb) * smoothing;
            lowest = std::min (lowest, gainDb);
            highest = std::max (highest, gainDb);
            // This sample's gate has been used, so its slot takes the gain as a natural logarithm;
            // expBlock turns 6.02 dB, stored as 0.693, into a factor of 2.
            gateTrack[i] = gainDb * ln10Over20;
        }
        expBlock (gateTrack, gateTrack, N);

        for (int i = 0; i < N; ++i)
        {
            const float g = gateTrack[i] * outputGain.next();
            for (int ch = 0; ch < n; ++ch)
                io[ch][i] *= g;
        }
    }

    fastEnv = fast;
    slowEnv = slow;
    holdFastEnv = holdFast;
    holdSlowEnv = holdSlow;
    smoothedGainDb = gainDb;

    // One bad sample would hold the followers and the gain for good.
    const bool stateFinite = std::isfinite (fast) && std::isfinite (slow) && std::isfinite (holdFast)
                          && std::isfinite (holdSlow) && std::isfinite (gainDb);
    // A true result also clears the extremes, so that a non-finite gain doesn't reach the readings
    // below.
    if (resetIfNotFinite (*this, buffer, n, stateFinite))
        lowest = highest = 0.0f;

    // Both extremes start at 0, so lowest is never positive and highest never negative. With -8
    // and +3 dB the panel gets -8 and the meter 8.
    shapeGainDb.store (-lowest > highest ? lowest : highest);
    meter.store (-lowest);
}

void TransientShaper::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    // Starting values, which the cases override where they need to. Invalid features have already
    // returned with the result untouched.
    float a = 10.0f, s = 0.0f;
    int focusIndex = 1;
    juce::StringArray notes;
    switch (f.source)
    {
        case sourceVocal:
            a = 0.0f; s = -10.0f; focusIndex = 2;
            notes.add ("Vocal: Sustain -10 % trims the room tail, consonants untouched");
            break;
        case sourceDrums:
            // Drums with an onset strength of 0.3 and a crest of 10 dB get Attack 35 and Sustain
            // -25; strong onsets with a high crest get 15 and 0.
            a = f.onsetStrength < 0.45f ? 35.0f : 15.0f;
            s = f.crestDb < 12.0f ? -25.0f : 0.0f;
            focusIndex = 0;
            if (s < 0.0f)
                notes.add ("Sustain " + whole (s) + " % - tightens the room between hits");
            notes.add (a > 20.0f ? "Soft hits - Attack +" + whole (a) + " % brings the stick back"
                                 : juce::String ("Hits already sharp - only a touch of Attack"));
            break;
        case sourceBass:
            a = 20.0f; s = -10.0f;
            notes.add ("Bass: Attack +20 % for definition, Sustain -10 % to keep the low end tidy");
            break;
        case sourceGuitar:
            a = 20.0f; focusIndex = 0;
            notes.add ("Guitar: Attack +20 % - picking cuts through");
            break;
        case sourceFullMix:
            a = 15.0f;
            notes.add ("Full mix: Attack +15 % restores punch lost to bus compression");
            break;
        default:
            notes.add ("Attack +10 % - a little more front edge");
            break;
    }

    result.set (paramId ("attack"), a);
    result.set (paramId ("sustain"), s);
    result.set (paramId ("focus"), (float) focusIndex);
    for (const auto& note : notes)
        result.addNote (note);
}
} // namespace zt
