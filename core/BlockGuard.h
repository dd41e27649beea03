#pragma once

#include "core/Module.h"
#include "core/dsp/BlockPeak.h"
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
        finite = allWithin (buffer.getReadPointer (ch), n, std::numeric_limits<float>::max());
    if (finite)
        return false;

    module.reset();
    for (int ch = 0; ch < channels; ++ch)
        buffer.clear (ch, 0, n);
    return true;
}
} // namespace zt
