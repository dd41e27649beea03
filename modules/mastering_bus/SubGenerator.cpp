/*
 * Splits each sample at the crossover, feeds the mid of the low band to two generators and adds
 * their sum equally to both channels. The sub path flips a sign at the note's upward zero
 * crossings and scales that square by envelope and gate before low-passing it; the harmonics path
 * bends the low band and keeps a band above the crossover. prepare must run before process: it
 * sets the sample rate and calls reset, which marks the filters for redesign in the next block.
 */
#include "modules/mastering_bus/SubGenerator.h"

#include "core/BlockGuard.h"
#include "core/Levels.h"
#include "core/Shapers.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
constexpr float butterworthQ = 0.70710678f;

// Takes the value at once: a ramp that has not started takes its first target without ramping.
void snap (SmoothedGain& ramp, float value) noexcept
{
    ramp.initialised = false;
    ramp.setTarget (value);
}

void clearState (StateVariableFilter& f) noexcept
{
    f.ic1eq[0] = f.ic1eq[1] = f.ic2eq[0] = f.ic2eq[1] = 0.0f;
}

// A generated signal's peak on the meters' -48 .. 0 dB scale.
float meterReading (float peak) noexcept
{
    return std::clamp ((levelDb (peak) + 48.0f) / 48.0f, 0.0f, 1.0f);
}

juce::String whole (float v)
{
    return juce::String ((int) std::nearbyint (v));
}
} // namespace

SubGenerator::SubGenerator (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName))
{
    colourTag = "1000K";
}

SubGenerator::~SubGenerator() = default;

void SubGenerator::addParameters (ParamDeclarer& d)
{
    // The defaults of freq, tone and harm appear again as arguments of get() in reset and process;
    // a change here has to be made there too.
    d.flt (freq, "freq", "Bass Freq", 40.0f, 250.0f, 100.0f, "Hz", 100.0f, 0);
    d.flt (sub, "sub", "Sub Octave", 0.0f, 100.0f, 0.0f, "%", noSkew, 1);
    d.flt (harm, "harm", "Harmonics", 0.0f, 100.0f, 30.0f, "%", noSkew, 1);
    d.flt (tone, "tone", "Sub Tone", 30.0f, 160.0f, 70.0f, "Hz", 70.0f, 0);
    d.flt (lows, "lows", "Original Lows", -24.0f, 0.0f, 0.0f, "dB", noSkew, 1);
}

void SubGenerator::prepare (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    crossover.setSampleRate (sampleRate);
    for (auto* f : { &detectorLow[0], &detectorLow[1], &toneLow[0], &toneLow[1], &harmHigh1, &harmLow, &harmHigh2 })
        f->sampleRate = sampleRate;

    const int ramp = std::max (1, (int) (sampleRate * 40.0 * 0.001));
    for (auto* s : { &subAmount, &harmAmount, &lowsGain })
    {
        s->setRampSamples (ramp);
        s->remaining = 0;
        s->initialised = false;
    }
    reset();
}

void SubGenerator::reset()
{
    crossover.reset();
    for (auto* f : { &detectorLow[0], &detectorLow[1], &toneLow[0], &toneLow[1], &harmHigh1, &harmLow, &harmHigh2 })
        clearState (*f);
    divider = {};
    // Both parameters stay well above -1, so the next process sees a difference over 0.1 and
    // designs the filters, even when only the sample rate has changed.
    lastFreq = lastTone = -1.0f;
    snap (subAmount, sub.get() * 0.01f);
    snap (harmAmount, harm.get (30.0f) * 0.01f);
    snap (lowsGain, std::pow (10.0f, lows.get() * 0.05f));
}

void SubGenerator::designBands (float F) noexcept
{
    crossover.setCutoff (F);
    for (auto& f : detectorLow)
        f.setup (0, std::min (F, 160.0f), butterworthQ, 0.0f);
    // With F = 100 Hz the harmonics keep roughly 120 to 700 Hz. The two high-passes also take out
    // the DC that the rectifying curve in process creates.
    harmHigh1.setup (1, 1.2f * F, butterworthQ, 0.0f);
    harmHigh2.setup (1, 1.2f * F, butterworthQ, 0.0f);
    harmLow.setup (0, std::min ((float) (0.45 * sampleRate), 7.0f * F), butterworthQ, 0.0f);
    lastFreq = F;
}

void SubGenerator::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    const int N = buffer.getNumSamples();
    const int n = std::min (buffer.getNumChannels(), 2);
    if (N < 1 || n < 1)
        return;

    const float F = freq.get (100.0f), T = tone.get (70.0f);
    if (std::abs (F - lastFreq) > 0.1f)
        designBands (F);
    if (std::abs (T - lastTone) > 0.1f)
    {
        for (auto& f : toneLow)
            f.setup (0, T, butterworthQ, 0.0f);
        lastTone = T;
    }

    subAmount.setTarget (sub.get() * 0.01f);
    harmAmount.setTarget (harm.get (30.0f) * 0.01f);
    lowsGain.setTarget (std::pow (10.0f, lows.get() * 0.05f));

    const float attack = (float) std::exp (-1.0 / (0.004 * sampleRate));
    const float release = (float) std::exp (-1.0 / (0.06 * sampleRate));
    // At 48 kHz M is 120, so flips lie at least 121 samples apart and notes up to about 397 Hz can
    // be followed.
    const int M = (int) (sampleRate / 400.0);

    float* io[2] { buffer.getWritePointer (0), buffer.getWritePointer (n - 1) };
    Divider s = divider;
    float subPeak = 0.0f, harmPeak = 0.0f;

    for (int i = 0; i < N; ++i)
    {
        float low[2], high[2];
        crossover.processSample (io[0][i], 0, low[0], high[0]);
        if (n == 2)
            crossover.processSample (io[1][i], 1, low[1], high[1]);
        else
            low[1] = low[0]; // a mono buffer counts its channel on both sides of the mid sum
        const float m = 0.5f * (low[0] + low[1]);

        // The octave divider: one flip per period of the detected note, at most one every M samples.
        const float d = detectorLow[1].processSample (detectorLow[0].processSample (m, 0), 0);
        const float level = std::abs (d);
        s.envelope = level + (s.envelope - level) * (level > s.envelope ? attack : release);
        s.sinceFlip = std::min (s.sinceFlip + 1, M + 1); // held past M: never overflows in silence
        // Only upward crossings count, and the sign needs two flips for a full cycle: an 80 Hz
        // note yields a 40 Hz square. Overtones that cross zero again too soon are ignored by the
        // sinceFlip test.
        if (s.previous <= 0.0f && d > 0.0f && s.sinceFlip > M)
        {
            s.sign = -s.sign;
            s.sinceFlip = 0;
        }
        s.previous = d;
        // The gate fades the square out once the envelope is under 0.003, about -50 dB. A step of
        // 0.002 per sample is a time constant of about 500 samples, 10 ms at 48 kHz.
        s.gate += ((s.envelope > 0.003f ? 1.0f : 0.0f) - s.gate) * 0.002f;

        const float subOut = toneLow[1].processSample (toneLow[0].processSample (2.0f * s.envelope * s.sign * s.gate, 0), 0)
                           * subAmount.next();

        // The first term is a smoothed |4m|, which gives even harmonics; subtracting 0.001 makes
        // it zero at m = 0. The second is what a tanh curve takes off m, giving odd harmonics that
        // grow with level. At m = 0.25 the first term is about 0.2.
        const float h = 0.2f * (std::sqrt (16.0f * m * m + 1.0e-6f) - 0.001f) + 1.2f * (m - 0.25f * rationalTanh (4.0f * m));
        const float harmOut = harmLow.processSample (harmHigh2.processSample (harmHigh1.processSample (h, 0), 0), 0)
                            * harmAmount.next() * 1.6f;

        const float g = lowsGain.next();
        const float added = subOut + harmOut;
        for (int ch = 0; ch < n; ++ch)
            io[ch][i] = g * low[ch] + high[ch] + added;

        subPeak = std::max (subPeak, std::abs (subOut));
        harmPeak = std::max (harmPeak, std::abs (harmOut));
    }
    // Stored before the finite check, which may reset the module: writing s back afterwards would
    // bring the bad state in again.
    divider = s;

    // One bad sample would hold the crossover, the sections, the envelope and the gate for good.
    const bool stateFinite = std::isfinite (s.envelope) && std::isfinite (s.gate) && std::isfinite (s.previous);
    if (resetIfNotFinite (*this, buffer, n, stateFinite))
        subPeak = harmPeak = 0.0f;

    subLevel.store (meterReading (subPeak));
    harmLevel.store (meterReading (harmPeak));
}

void SubGenerator::suggestFromScan (const ScanFeatures& features, ScanResult& result)
{
    if (! features.valid)
        return;

    const bool bass = features.source == sourceBass;
    const float w = features.subDb;
    float f = 100.0f;
    // A low E at 41.2 Hz gives 65.9, set as 66, and the tone below becomes about 46 Hz. Without a
    // usable pitch f stays at 100 and the tone at 70.
    if (bass && features.pitchHz > 30.0f)
        f = std::clamp (1.6f * features.pitchHz, 60.0f, 160.0f);

    float harmonics = 25.0f, lowsDb = 0.0f, subOctave = 0.0f;
    if (w > -12.0f)
    {
        if (features.source != sourceFullMix)
        {
            harmonics = 45.0f;
            lowsDb = -2.0f;
        }
    }
    else if (bass && w < -22.0f)
    {
        // Only a bass with a weak sub gets the octave; from -22 to -12 dB, or for other sources,
        // it stays off.
        subOctave = 35.0f;
    }

    result.set (paramId ("freq"), std::round (f));
    result.set (paramId ("harm"), harmonics);
    result.set (paramId ("sub"), subOctave);
    result.set (paramId ("lows"), lowsDb);
    result.set (paramId ("tone"), std::clamp (0.7f * f, 40.0f, 110.0f));

    if (w > -12.0f)
        result.addNote ("Harmonics " + whole (harmonics) + "% - the sub (" + juce::String (w, 1) + " dB) will read on small speakers");
    if (subOctave > 0.0f)
        result.addNote ("Sub octave " + whole (subOctave) + "% - the bass lacks weight below 60 Hz");
}
} // namespace zt
