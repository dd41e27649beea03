#pragma once

#include "core/dsp/StateVariableFilter.h"

namespace zt
{
// Fourth-order Linkwitz-Riley crossover (24 dB per octave) for up to two channels: each band is
// two cascaded Butterworth sections (Q = 1/sqrt 2), so the bands are in phase at every frequency
// and low + high is a second-order all-pass at the cutoff. A band tree keeps its bands aligned by
// sending a band that skips a later split through that all-pass: a StateVariableFilter with
// setup (7, cutoff, 1/sqrt 2, 0).
//
// A plain value without allocation, owned by one audio thread. Sections 0 and 1 are the low-pass
// chain, 2 and 3 the high-pass chain; they share the sample rate and cutoff. Until setCutoff
// runs, both outputs equal the input.
struct Lr4Crossover
{
    StateVariableFilter sections[4];

    // Stores the rate in every section and clears the state; the coefficients stay those of the
    // old rate until the next setCutoff.
    void setSampleRate (double sampleRate) noexcept;

    // Cutoff in Hz, limited to 5 Hz .. 0.49 fs (a NaN acts as 5 Hz). Keeps the state, so it may
    // be called every few samples to glide.
    void setCutoff (float hz) noexcept;

    // Clears both channels of every section; coefficients and rate stay.
    void reset() noexcept;

    // One sample of channel 0 or 1.
    inline void processSample (float x, int channel, float& low, float& high) noexcept
    {
        low = sections[1].processSample (sections[0].processSample (x, channel), channel);
        high = sections[3].processSample (sections[2].processSample (x, channel), channel);
    }
};
} // namespace zt
