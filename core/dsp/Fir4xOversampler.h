#pragma once

#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/DotProduct.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace zt
{
// State of a two-channel, four-times polyphase FIR oversampler. It owns no kernel: every call
// names the 129-tap kernel to use, symmetric about tap 64 (the decimator reads it forwards for
// that reason), summing to 1 and valid for the life of the program, so a module may interpolate
// and decimate with one kernel or with two.
//
// Per base-rate sample and channel: upsample() gives four samples at four times the rate, the
// module processes them (sub-sample p of every channel before p + 1), and downsample() turns the
// four processed samples back into one. Interpolation and decimation each delay by the kernel's
// centre tap, 64 four-times samples, so the pair delays by exactly 32 base samples at any rate.
// The sums run on the kernel path chosen at load (VectorKernels.h).
// Plain value type: no heap memory, audio thread only. Channels are 0 and 1.
struct Fir4xOversampler
{
    static constexpr int numTaps = 129;
    static constexpr int latencySamples = 32; // base-rate samples for up and down together

    float upHistory[2][64];    // last 64 base-rate inputs per channel (ring, mask 63)
    float downHistory[2][256]; // last 256 four-times samples per channel (ring, mask 255)
    int upPos[2];              // newest entry of upHistory
    int downPos[2];            // newest entry of downHistory

    Fir4xOversampler() noexcept { reset(); }

    void reset() noexcept
    {
        std::fill (&upHistory[0][0], &upHistory[0][0] + 2 * 64, 0.0f);
        std::fill (&downHistory[0][0], &downHistory[0][0] + 2 * 256, 0.0f);
        upPos[0] = upPos[1] = downPos[0] = downPos[1] = 0;
    }

    // Stores x and interpolates: out[p] = 4 sum_m x[n - m] kernel[4m + p], the zero-stuffed input
    // filtered by 4 x kernel. Phase 0 uses 33 taps, phases 1 to 3 use 32.
    void upsample (int ch, float x, const float* kernel, float* out) noexcept
    {
        const int pos = (upPos[ch] + 1) & 63;
        upPos[ch] = pos;
        const float* h = upHistory[ch];
        upHistory[ch][pos] = x;
        if (vectorKernels::useAvx2())
            return vectorKernels::fir4xUpsampleAvx2 (h, pos, kernel, out);

        // The four phases side by side: each history sample meets four consecutive taps. Four
        // sums (m modulo 4) keep the chains of dependent additions short.
        Float4 s0 {}, s1 {}, s2 {}, s3 {};
        for (int m = 0; m < 32; m += 4)
        {
            s0 += h[(pos - m) & 63] * load (kernel + 4 * m);
            s1 += h[(pos - m - 1) & 63] * load (kernel + 4 * m + 4);
            s2 += h[(pos - m - 2) & 63] * load (kernel + 4 * m + 8);
            s3 += h[(pos - m - 3) & 63] * load (kernel + 4 * m + 12);
        }
        const Float4 sum = 4.0f * ((s0 + s1) + (s2 + s3));
        std::memcpy (out, &sum, sizeof (sum));
        out[0] += 4.0f * h[(pos - 32) & 63] * kernel[128];
    }

    // Stores x as upsample() does, without interpolating: for a stage that has nothing to process
    // in this sample but must keep the history for the samples to come.
    void store (int ch, float x) noexcept
    {
        upPos[ch] = (upPos[ch] + 1) & 63;
        upHistory[ch][upPos[ch]] = x;
    }

    // Pushes four zeros into the decimation history, as downsample() of silence does, without the
    // sum. Once 129 zeros are in, downsample() of silence would return exactly 0.
    void storeSilence (int ch) noexcept
    {
        float* h = downHistory[ch];
        const int pos = downPos[ch];
        h[(pos + 1) & 255] = h[(pos + 2) & 255] = h[(pos + 3) & 255] = h[(pos + 4) & 255] = 0.0f;
        downPos[ch] = (pos + 4) & 255;
    }

    // storeSilence() for `samples` base-rate samples at once.
    void storeSilence (int ch, int samples) noexcept
    {
        float* h = downHistory[ch];
        const int pos = downPos[ch];
        const int zeros = std::min (256, 4 * samples);
        for (int i = 1; i <= zeros; ++i)
            h[(pos + i) & 255] = 0.0f;
        downPos[ch] = (pos + 4 * samples) & 255;
    }

    // Takes the four processed samples of one base sample and returns the decimated value at the
    // instant of sub-sample 0: sum_l y[4n - l] kernel[l] over 129 taps, no gain factor.
    float downsample (int ch, const float* v, const float* kernel) noexcept
    {
        float* h = downHistory[ch];
        const int pos = (downPos[ch] + 1) & 255;
        h[pos] = v[0];

        // The kernel is symmetric, so the sum reads both forwards: sum_j y[4n - 128 + j] kernel[j].
        // The 129 samples from pos - 128 to pos wrap around the ring at most once.
        const int start = (pos - (numTaps - 1)) & 255;
        const int first = std::min (numTaps, 256 - start);
        const float sum = vectorKernels::useAvx2()
                            ? vectorKernels::dotProduct2Avx2 (h + start, kernel, first, h, kernel + first, numTaps - first)
                            : dotProductBaseline (h + start, kernel, first) + dotProductBaseline (h, kernel + first, numTaps - first);

        h[(pos + 1) & 255] = v[1];
        h[(pos + 2) & 255] = v[2];
        h[(pos + 3) & 255] = v[3];
        downPos[ch] = (pos + 3) & 255;
        return sum;
    }

private:
    using Float4 = float __attribute__ ((vector_size (16)));

    static Float4 load (const float* p) noexcept
    {
        Float4 v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }
};

// One interpolation step of a channel with the shared kernel (fir4xUpKernel, which must have been
// built, e.g. in prepare): x goes in, out[0..3] are the four-times samples, oldest first, 16 base
// samples late. The same step as Fir4xOversampler::upsample; the kernel overload avoids the
// kernel look-up in a sample loop.
inline void fir4xInterpolate (Fir4xOversampler& state, int channel, float x, const float* kernel, float out[4]) noexcept
{
    state.upsample (channel, x, kernel, out);
}

inline void fir4xInterpolate (Fir4xOversampler& state, int channel, float x, float out[4]) noexcept
{
    state.upsample (channel, x, fir4xUpKernel(), out);
}

// Two-channel delay ring of a power-of-two length: it lines a dry path up with a wet path's
// latency, or gives a lookahead. resize() allocates (prepare only); the rest is real-time safe.
// Per sample: write each channel, read each channel, then advance once.
struct ChannelDelay
{
    std::vector<float> channel[2];
    int size = 4;       // power of two, at least 4
    int writeIndex = 0; // position of the current sample, taken modulo size

    // The smallest power of two of at least max (minLength + 2, 4) samples, zeroed.
    void resize (int minLength)
    {
        int n = 4;
        while (n < minLength + 2)
            n <<= 1;
        size = n;
        for (auto& ring : channel)
            ring.assign ((size_t) n, 0.0f);
        writeIndex = 0;
    }

    void clear() noexcept
    {
        for (auto& ring : channel)
            std::fill (ring.begin(), ring.end(), 0.0f);
    }

    void write (int ch, float x) noexcept { channel[ch][(size_t) (writeIndex & (size - 1))] = x; }

    // The sample written `delay` periods ago (0: the current one); delay < size.
    float read (int ch, int delay) const noexcept { return channel[ch][(size_t) ((writeIndex - delay) & (size - 1))]; }

    void advance() noexcept { writeIndex = (writeIndex + 1) & (size - 1); }
};
} // namespace zt
