#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt
{
// Copies n samples (no more than the ring holds) into a power-of-two ring from a position that
// the mask wraps: in at most two runs, up to the ring's end and on from its start.
inline void writeToRing (float* ring, int size, uint32_t position, const float* source, int n) noexcept
{
    const int start = (int) (position & (uint32_t) (size - 1));
    const int first = n < size - start ? n : size - start;
    std::copy (source, source + first, ring + start);
    std::copy (source + first, source + n, ring);
}

// Linear gain ramp whose first target is taken at once.
struct SmoothedGain
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int rampSamples = 1;
    int remaining = 0;
    bool initialised = false;

    void setRampSamples (int samples) noexcept { rampSamples = samples < 1 ? 1 : samples; }

    void setTarget (float gain) noexcept
    {
        if (! initialised)
        {
            current = target = gain;
            remaining = 0;
            initialised = true;
        }
        else if (gain != target)
        {
            target = gain;
            remaining = rampSamples;
            step = (gain - current) / (float) rampSamples;
        }
    }

    // Advances one sample and returns the gain for it.
    float next() noexcept
    {
        if (remaining > 0)
        {
            current += step;
            if (--remaining == 0)
                current = target;
        }
        return current;
    }

    bool isRamping() const noexcept { return remaining > 0; }
};

// Two-channel power-of-two delay ring. Positions are masked; the write index is unsigned, so it
// wraps cleanly however long the session runs.
struct StereoDelayLine
{
    std::vector<float> data;
    int size = 0;
    int mask = 0;
    uint32_t writeIndex = 0;
    int numChannels = 2;

    void prepare (int maxDelay)
    {
        int n = 4;
        while (n < maxDelay + 4)
            n <<= 1;
        size = n;
        mask = n - 1;
        data.assign ((size_t) (2 * size), 0.0f);
        numChannels = 2;
        writeIndex = 0;
    }

    void clear() noexcept
    {
        std::fill (data.begin(), data.end(), 0.0f);
        writeIndex = 0;
    }

    bool isPrepared() const noexcept { return size > 0; }

    // Frame-wise use: write every channel at the current position, read d frames back, then advance.
    void write (int channel, float sample) noexcept { data[(size_t) (channel * size) + (writeIndex & (uint32_t) mask)] = sample; }
    float read (int channel, int delay) const noexcept
    {
        return data[(size_t) (channel * size) + ((writeIndex - (uint32_t) delay) & (uint32_t) mask)];
    }
    void advance() noexcept { ++writeIndex; }

    // Writes one sample frame and returns the frame `delay` back (delay 0 returns the input).
    float pushAndRead (int channel, float sample, int delay) noexcept
    {
        write (channel, sample);
        return read (channel, delay);
    }
};

// Single-producer single-consumer float ring with one slot kept free; overflow is dropped.
// The producer publishes through writeIndex, the consumer through readIndex.
struct SpscFifo
{
    int size = 1;
    std::atomic<int> readIndex { 0 };
    std::atomic<int> writeIndex { 0 };
    std::vector<float> data = std::vector<float> (1, 0.0f);

    void prepare (int newSize)
    {
        size = newSize < 1 ? 1 : newSize;
        data.assign ((size_t) size, 0.0f);
        readIndex.store (0);
        writeIndex.store (0);
    }

    int getNumReady() const noexcept
    {
        const int w = writeIndex.load (std::memory_order_acquire);
        const int r = readIndex.load (std::memory_order_relaxed);
        return w >= r ? w - r : w - r + size;
    }

    // Producer side. Returns how many samples were written.
    int push (const float* samples, int count) noexcept
    {
        const int w = writeIndex.load (std::memory_order_relaxed);
        const int n = writable (w, count);
        if (n <= 0)
            return 0;
        const int first = n < size - w ? n : size - w;
        std::copy (samples, samples + first, data.begin() + w);
        std::copy (samples + first, samples + n, data.begin());
        writeIndex.store ((w + n) % size, std::memory_order_release);
        return n;
    }

    // Producer side: the mean of two channels, (left + right) / 2, written straight into the ring;
    // otherwise as push.
    int pushMean (const float* left, const float* right, int count) noexcept
    {
        const int w = writeIndex.load (std::memory_order_relaxed);
        const int n = writable (w, count);
        if (n <= 0)
            return 0;
        const int first = n < size - w ? n : size - w;
        float* const d = data.data();
        for (int i = 0; i < first; ++i)
            d[w + i] = (left[i] + right[i]) * 0.5f;
        for (int i = first; i < n; ++i)
            d[i - first] = (left[i] + right[i]) * 0.5f;
        writeIndex.store ((w + n) % size, std::memory_order_release);
        return n;
    }

    // Producer side: how many of count samples fit from write position w (one slot kept free).
    int writable (int w, int count) const noexcept
    {
        const int r = readIndex.load (std::memory_order_acquire);
        const int free = r - w + (w >= r ? size : 0);
        return count < free - 1 ? count : free - 1;
    }

    // Consumer side. Reads at most maxCount of the samples that are ready; returns how many.
    int pop (float* dest, int maxCount) noexcept
    {
        const int r = readIndex.load (std::memory_order_relaxed);
        const int w = writeIndex.load (std::memory_order_acquire);
        const int ready = w >= r ? w - r : w - r + size;
        const int n = maxCount < ready ? maxCount : ready;
        if (n <= 0)
            return 0;
        const int first = n < size - r ? n : size - r;
        std::copy (data.begin() + r, data.begin() + r + first, dest);
        std::copy (data.begin(), data.begin() + (n - first), dest + first);
        readIndex.store ((r + n) % size, std::memory_order_release);
        return n;
    }
};

// Zeroes a fixed set of buffers a slice at a time, so that emptying megabytes of delay lines on
// the audio thread costs a bounded amount per block. The buffers are registered in prepare (add
// allocates); begin() marks the first `extent` floats of each as dirty (all of a shorter buffer);
// step() zeroes at most `budget` of them and says whether everything is clean. The owner keeps its
// output silent and leaves the buffers alone until then.
class SlicedClear
{
public:
    void forget() noexcept { ranges.clear(); current = 0; offset = 0; limit = 0; }
    void add (float* data, size_t count) { ranges.push_back ({ data, count }); current = ranges.size(); }

    // Floats that begin(extent) would mark dirty.
    size_t dirtyFloats (size_t extent) const noexcept
    {
        size_t sum = 0;
        for (const auto& r : ranges)
            sum += std::min (r.count, extent);
        return sum;
    }

    void begin (size_t extent = SIZE_MAX) noexcept
    {
        limit = extent;
        current = 0;
        offset = 0;
    }

    bool step (size_t budget) noexcept
    {
        while (current < ranges.size())
        {
            const auto& r = ranges[current];
            const size_t end = std::min (r.count, limit);
            const size_t n = std::min (budget, end > offset ? end - offset : 0);
            std::fill (r.data + offset, r.data + offset + n, 0.0f);
            offset += n;
            budget -= n;
            if (offset < end)
                return false;
            ++current;
            offset = 0;
        }
        return true;
    }

    bool isClean() const noexcept { return current >= ranges.size(); }
    // The extent of a clear still under way (0 when clean): a new begin() must not cover less.
    size_t extentInProgress() const noexcept { return isClean() ? 0 : limit; }

private:
    struct Range
    {
        float* data;
        size_t count;
    };
    std::vector<Range> ranges;
    size_t current = 0, offset = 0, limit = 0;
};
} // namespace zt
