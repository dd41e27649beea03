#pragma once

#include "core/SignalContainers.h"
#include <algorithm>
#include <vector>

namespace zt
{
// The global dry/wet mix: out = wet x w + dry x (1 - w), the dry signal delayed by the wet path's
// latency so both line up at any mix. Both gains ramp linearly over 50 ms. The dry delay is a whole
// number of samples held in a power-of-two ring sized in prepare() for the largest latency the
// chain can report; it keeps no filter state, so a non-finite sample leaves it once it has passed.
// When the latency changes while running, the dry path crossfades over 20 ms from the old delay
// to the new one instead of jumping (a later change waits for the fade in progress to end).
class DryWetMix
{
public:
    DryWetMix() { setWetProportion (1.0f); }

    void prepare (double sampleRate, int maxBlockSize, int numChannelsToUse, int maxLatency)
    {
        numChannels = std::clamp (numChannelsToUse, 1, 2);
        capacity = std::max (0, maxLatency);
        int n = 1;
        while (n < maxBlockSize + capacity + 1)
            n <<= 1;
        size = n;
        mask = n - 1;
        ring.assign ((size_t) (2 * size), 0.0f);
        const int ramp = std::max (1, (int) (sampleRate * 0.05));
        wetGain.setRampSamples (ramp);
        dryGain.setRampSamples (ramp);
        latencyFadeLength = std::max (1, (int) (sampleRate * 0.02));
        reset();
    }

    // Empties the delay and lets both gains jump to their targets.
    void reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        writeIndex = 0;
        lastPushed = 0;
        wetGain.current = wetGain.target;
        dryGain.current = dryGain.target;
        wetGain.remaining = dryGain.remaining = 0;
        wetGain.initialised = dryGain.initialised = true;
        fromLatency = toLatency = latency;
        latencyFadePos = 0;
    }

    void setWetProportion (float wet) noexcept
    {
        wet = std::clamp (wet, 0.0f, 1.0f);
        wetGain.setTarget (wet);
        dryGain.setTarget (1.0f - wet);
    }

    // While running, the dry path fades to the new delay; at once sets it without a fade.
    void setWetLatency (int samples, bool atOnce = false) noexcept
    {
        latency = std::clamp (samples, 0, capacity);
        if (atOnce)
        {
            fromLatency = toLatency = latency;
            latencyFadePos = 0;
        }
    }
    int getWetLatency() const noexcept { return latency; }

    // The dry samples of the coming block (at most the prepared block size).
    void pushDrySamples (const float* const* dry, int channels, int numSamples) noexcept
    {
        for (int c = 0; c < std::min (channels, numChannels); ++c)
            writeToRing (ring.data() + (size_t) (c * size), size, writeIndex, dry[c], numSamples);
        writeIndex += (uint32_t) numSamples;
        lastPushed = numSamples;
    }

    // Where the coming block's dry samples can be written in place, when all `channels` of them
    // fit the ring without wrapping; false otherwise. Samples written there are taken in by
    // commitDrySamples as pushDrySamples would take a copy of them.
    bool dryBlockInPlace (float** destination, int channels, int numSamples) noexcept
    {
        const int start = (int) (writeIndex & (uint32_t) mask);
        if (channels < 1 || channels > numChannels || numSamples < 0 || start + numSamples > size)
            return false;
        for (int c = 0; c < channels; ++c)
            destination[c] = ring.data() + (size_t) (c * size + start);
        return true;
    }

    void commitDrySamples (int numSamples) noexcept
    {
        writeIndex += (uint32_t) numSamples;
        lastPushed = numSamples;
    }

    // Mixes the block pushed last into the wet samples in place.
    void mixWetSamples (float* const* wet, int channels, int numSamples) noexcept
    {
        channels = std::min (channels, numChannels);
        numSamples = std::min (numSamples, lastPushed);
        if (! wetGain.isRamping() && ! dryGain.isRamping() && dryGain.current == 0.0f)
        {
            // Nothing of the dry path is heard: it may take the new delay at once.
            fromLatency = toLatency = latency;
            latencyFadePos = 0;
            if (wetGain.current != 1.0f)
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < numSamples; ++i)
                        wet[c][i] *= wetGain.current;
            return;
        }

        const uint32_t first = writeIndex - (uint32_t) lastPushed;
        for (int i = 0; i < numSamples; ++i)
        {
            if (fromLatency == toLatency && toLatency != latency)
            {
                toLatency = latency;
                latencyFadePos = 0;
            }
            const float w = wetGain.next();
            const float d = dryGain.next();
            const uint32_t now = first + (uint32_t) i;
            const size_t pos = (now - (uint32_t) toLatency) & (uint32_t) mask;
            if (fromLatency == toLatency)
            {
                for (int c = 0; c < channels; ++c)
                    wet[c][i] = wet[c][i] * w + ring[(size_t) (c * size) + pos] * d;
                continue;
            }
            // Crossfade from the old delay to the new one (smoothstep, equal gains summing to 1).
            const float x = (float) ++latencyFadePos / (float) latencyFadeLength;
            const float t = x * x * (3.0f - 2.0f * x);
            const size_t old = (now - (uint32_t) fromLatency) & (uint32_t) mask;
            for (int c = 0; c < channels; ++c)
            {
                const float* r = ring.data() + (size_t) (c * size);
                wet[c][i] = wet[c][i] * w + (r[old] + t * (r[pos] - r[old])) * d;
            }
            if (latencyFadePos >= latencyFadeLength)
                fromLatency = toLatency;
        }
    }

    float getWetGain() const noexcept { return wetGain.current; }
    float getDryGain() const noexcept { return dryGain.current; }
    int getCapacity() const noexcept { return capacity; }

private:
    std::vector<float> ring;
    int size = 0, mask = 0, capacity = 0, latency = 0, numChannels = 2, lastPushed = 0;
    int fromLatency = 0, toLatency = 0;                  // the dry path's delays while it crossfades
    int latencyFadePos = 0, latencyFadeLength = 960;
    uint32_t writeIndex = 0;
    SmoothedGain wetGain, dryGain;
};
} // namespace zt
