#pragma once

// Small building blocks shared by the time-based modules (delay, reverb, doubler and the modules
// that reuse their engines): the note-division table with its tempo conversion, a smoothed random
// LFO, a power-of-two mono delay line with a cubic read, and the ducking envelope.
//
// Presets and SCAN store division indices and times computed here, so the table order and the
// arithmetic are part of the stored format. Everything except noteDivisionNames() and the
// prepare() calls is audio-thread safe: no allocation, no lock.

#include <juce_core/juce_core.h>
#include <cstdint>
#include <vector>

namespace zt
{
struct NoteDivision
{
    const char* name;
    float beats;  // length in quarter notes
};

inline constexpr int numNoteDivisions = 19;
inline constexpr int defaultNoteDivision = 10;  // "1/4"

// "1/32T" .. "2/1", shortest first; the index is what parameters and presets store.
extern const NoteDivision noteDivisions[numNoteDivisions];

// The nineteen names in table order (the items of every note-division choice). Allocates.
juce::StringArray noteDivisionNames();

// Index of the row named exactly `name` (case-sensitive); "1/4" when none matches.
int noteDivisionIndex (const juce::String& name);

// Length of a division in seconds. A tempo of 0 or less (or NaN) counts as 120 BPM, others are
// held to 20..400 BPM; the index is held to the table.
float noteDivisionSeconds (int index, double bpm) noexcept;

// One xorshift32 step (shifts 13, 17, 5) and the draws made from a state.
inline uint32_t xorshift32 (uint32_t s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}
inline float unipolarDraw (uint32_t s) noexcept { return (float) (s >> 8) * (1.0f / 16777216.0f); }  // 0 <= u < 1
inline float bipolarDraw (uint32_t s) noexcept { return 2.0f * unipolarDraw (s) - 1.0f; }

// Random modulation: a new random target every cycle, reached along a raised-cosine segment, so
// the output is continuous with a continuous slope. The owner sets `increment` (rate / fs).
struct RandomLfo
{
    double sampleRate = 48000.0;
    uint32_t state = 1;
    float from = 0.0f, to = 0.0f;
    float phase = 0.0f;
    float increment = 0.0f;  // cycles per sample

    // A seed of 0 counts as 1 (xorshift32 never leaves 0).
    void seed (uint32_t seedValue) noexcept;

    // Next value, in [-1, 1).
    float next() noexcept;
};

// Mono delay ring, a power of two long. Read before writing the current sample: a delay d read at
// sample n returns the input of sample n - d - 1 on the integer grid.
struct MonoDelayLine
{
    std::vector<float> data;
    int size = 0;
    int mask = -1;
    int writeIndex = 0;

    // Sizes the ring for delays up to maxDelay samples (plus interpolation headroom) and clears
    // it. Allocates: call from prepare only.
    void prepare (int maxDelay);

    // Zeroes the contents and the write position (a bounded loop over the prepared size).
    void clear() noexcept;

    void write (float x) noexcept
    {
        writeIndex = (writeIndex + 1) & mask;
        data[(size_t) writeIndex] = x;
    }

    // Four-point Catmull-Rom read. Delays at or below 1 (and NaN) read at 1, delays beyond
    // size - 4 at size - 4; an integer delay is read without interpolation.
    float readCubic (float delay) const noexcept
    {
        float d = delay > 1.0f ? delay : 1.0f;
        const float maxDelay = (float) (size - 4);
        d = d < maxDelay ? d : maxDelay;
        const int i = (int) d;
        const float t = d - (float) i;
        const int base = writeIndex - i;
        const float y1 = data[(size_t) (base & mask)];
        if (t < 1.0e-6f)
            return y1;
        const float y0 = data[(size_t) ((base + 1) & mask)];
        const float y2 = data[(size_t) ((base - 1) & mask)];
        const float y3 = data[(size_t) ((base - 2) & mask)];
        const float c1 = 0.5f * (y2 - y0);
        const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const float c3 = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
        return ((c3 * t + c2) * t + c1) * t + y1;
    }
};

// Ducking: follows a key level (2 ms attack, 60 ms release) and turns it into a gain that falls
// by up to 30 dB x amount between a key of -48 dBFS (no ducking) and -18 dBFS (full), with a
// smoothstep between. The gain falls with 8 ms and recovers with the release time.
struct DuckEnvelope
{
    double sampleRate = 48000.0;
    float envelope = 0.0f;  // key follower, linear
    float gain = 1.0f;      // 1 = no ducking
    float attack = 0.0f, release = 0.0f, gainDown = 0.0f, gainUp = 0.0f;

    void prepare (double newSampleRate) noexcept;

    // Recovery time; below 5 ms (or NaN) counts as 5 ms.
    void setRelease (float ms) noexcept;

    // One sample: key is the larger absolute value of the key channels, amount 0..1.
    // Returns the ducking gain. A key that is not finite cannot latch the follower.
    float step (float key, float amount) noexcept;
};
} // namespace zt
