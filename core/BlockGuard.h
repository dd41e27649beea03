#pragma once

#include "core/Module.h"
#include <cmath>
#include <limits>

namespace zt
{
// The once-per-block guard of a module with recursive state, called at the end of its process().
// When the state the module checked, or any output sample of the first `channels` channels, is not
// a finite number, the module is reset and those channels are silenced for this block, so that one
// bad sample never latches it. Returns true when it had to; the module then publishes 0 readings.
inline bool resetIfNotFinite (Module& module, juce::AudioBuffer<float>& buffer, int channels, bool stateIsFinite) noexcept
{
    const int n = buffer.getNumSamples();
    bool finite = stateIsFinite;
    for (int ch = 0; ch < channels && finite; ++ch)
    {
        // Without a branch per sample, so that the scan runs four samples at a time: |x| <= max
        // fails for an infinity and for a value that is not a number.
        const float* x = buffer.getReadPointer (ch);
        int bad = 0;
        for (int i = 0; i < n; ++i)
            bad |= ! (std::abs (x[i]) <= std::numeric_limits<float>::max());
        finite = bad == 0;
    }
    if (finite)
        return false;

    module.reset();
    for (int ch = 0; ch < channels; ++ch)
        buffer.clear (ch, 0, n);
    return true;
}
} // namespace zt
