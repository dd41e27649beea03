/*
 * Converts note lengths to seconds and supplies the stateful parts of time-based effects: a random
 * modulator, a delay ring's storage and a ducking gain. The random source and the ducker advance
 * once per sample, each result depending on the state left by the call before. Their setup must
 * come first: seed() for the random source, prepare() for the ring and the ducker.
 */
#include "core/dsp/TempoHelpers.h"
#include <cmath>

namespace zt
{
// Triplets last 2/3 of the plain length and dotted notes 3/2: 1/8 is 0.5 beats, 1/8T 1/3 and 1/8D
// 0.75. defaultNoteDivision is a row number here, so moving rows changes the fallback too.
const NoteDivision noteDivisions[numNoteDivisions] = {
    { "1/32T", 1.0f / 12.0f }, { "1/32", 0.125f },     { "1/16T", 1.0f / 6.0f },
    { "1/32D", 0.1875f },      { "1/16", 0.25f },      { "1/8T", 1.0f / 3.0f },
    { "1/16D", 0.375f },       { "1/8", 0.5f },        { "1/4T", 2.0f / 3.0f },
    { "1/8D", 0.75f },         { "1/4", 1.0f },        { "1/2T", 4.0f / 3.0f },
    { "1/4D", 1.5f },          { "1/2", 2.0f },        { "1/1T", 8.0f / 3.0f },
    { "1/2D", 3.0f },          { "1/1", 4.0f },        { "1/1D", 6.0f },
    { "2/1", 8.0f },
};

juce::StringArray noteDivisionNames()
{
    juce::StringArray names;
    for (const auto& d : noteDivisions)
        names.add (d.name);
    return names;
}

int noteDivisionIndex (const juce::String& name)
{
    for (int i = 0; i < numNoteDivisions; ++i)
        if (name == noteDivisions[i].name)
            return i;
    return defaultNoteDivision;
}

float noteDivisionSeconds (int index, double bpm) noexcept
{
    const double tempo = (bpm > 0.0) ? juce::jlimit (20.0, 400.0, bpm) : 120.0;  // NaN fails bpm > 0
    const int row = juce::jlimit (0, numNoteDivisions - 1, index);
    // At 120 BPM a beat is 0.5 s, so 1/8D gives 0.375 s. The cast applies to the quotient, which
    // makes the product a float one.
    return (float) (60.0 / tempo) * noteDivisions[row].beats;
}

void RandomLfo::seed (uint32_t seedValue) noexcept
{
    state = seedValue != 0 ? seedValue : 1u;
    state = xorshift32 (state);
    from = bipolarDraw (state);
    state = xorshift32 (state);
    to = bipolarDraw (state);
    state = xorshift32 (state);
    phase = unipolarDraw (state);
}

float RandomLfo::next() noexcept
{
    phase += increment;
    if (phase >= 1.0f)
    {
        from = to;
        // Subtracting 1 keeps the overshoot, so 1.02 becomes 0.02 and the rate does not drift. One
        // wrap per call suffices only while increment is at most 1.
        phase -= 1.0f;
        state = xorshift32 (state);
        to = bipolarDraw (state);
    }
    return from + (to - from) * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * phase));
}

void MonoDelayLine::prepare (int maxDelay)
{
    // A maxDelay of 1000 needs 1008 and gets 1024, so readCubic's limit of size - 4 stays above
    // maxDelay.
    const int n = maxDelay > 0 ? maxDelay + 8 : 8;
    int s = 1;
    while (s < n)
        s <<= 1;
    size = s;
    mask = s - 1;
    data.assign ((size_t) s, 0.0f);
    writeIndex = 0;
}

void MonoDelayLine::clear() noexcept
{
    std::fill (data.begin(), data.end(), 0.0f);
    writeIndex = 0;
}

namespace
{
float onePole (double sampleRate, double seconds) noexcept
{
    return (float) std::exp (-1.0 / (sampleRate * seconds));
}
} // namespace

void DuckEnvelope::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    envelope = 0.0f;
    gain = 1.0f;
    attack = onePole (sampleRate, 0.002);
    release = onePole (sampleRate, 0.060);
    gainDown = onePole (sampleRate, 0.008);
    // Overwrites what setRelease() stored, so call that afterwards; it also needs the sample rate
    // set here.
    gainUp = onePole (sampleRate, 0.250);
}

void DuckEnvelope::setRelease (float ms) noexcept
{
    const float t = ms >= 5.0f ? ms : 5.0f;  // NaN fails the comparison
    gainUp = (float) std::exp (-1.0 / ((double) t * 0.001 * sampleRate));
}

float DuckEnvelope::step (float key, float amount) noexcept
{
    envelope = (envelope - key) * (key > envelope ? attack : release) + key;
    if (! std::isfinite (envelope))
        envelope = 0.0f;

    float target = 1.0f;
    if (amount > 0.0f)
    {
        const float level = envelope > 1.0e-6f ? 20.0f * std::log10 (envelope) : -120.0f;
        const float x = juce::jlimit (0.0f, 1.0f, (level + 48.0f) / 30.0f);
        // With amount 1, a level of -33 dB gives x = 0.5, hence -15 dB, a target of about 0.18.
        target = std::pow (10.0f, (3.0f - 2.0f * x) * x * x * (-30.0f * amount) / 20.0f);
    }
    gain = (gain - target) * (target < gain ? gainDown : gainUp) + target;
    if (! std::isfinite (gain))
        gain = 1.0f;
    return gain;
}
} // namespace zt
