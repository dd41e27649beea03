#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cstdint>
#include <vector>

namespace zt
{
// The two K-weighting stages of BS.1770 (the high-frequency shelf and the RLB high-pass) for one
// sample rate, designed in double precision, both as H(z) = (b0 + b1 z^-1 + b2 z^-2) /
// (1 + a1 z^-1 + a2 z^-2); the high-pass numerator is 1, -2, 1. Both BS.1770 meters use it.
struct KWeighting
{
    double shelfB0 = 0.0, shelfB1 = 0.0, shelfB2 = 0.0, shelfA1 = 0.0, shelfA2 = 0.0;
    double highPassA1 = 0.0, highPassA2 = 0.0;

    // Transposed direct form II states of one channel.
    struct State
    {
        double shelfZ1 = 0.0, shelfZ2 = 0.0, highPassZ1 = 0.0, highPassZ2 = 0.0;
    };

    static KWeighting design (double sampleRate) noexcept;

    // One sample through the shelf, then the high-pass.
    inline double run (double x, State& s) const noexcept
    {
        const double y = shelfB0 * x + s.shelfZ1;
        s.shelfZ1 = shelfB1 * x - shelfA1 * y + s.shelfZ2;
        s.shelfZ2 = shelfB2 * x - shelfA2 * y;
        const double z = y + s.highPassZ1;
        s.highPassZ1 = -2.0 * y - highPassA1 * z + s.highPassZ2;
        s.highPassZ2 = y - highPassA2 * z;
        return z;
    }
};

// BS.1770 loudness of up to two channels: K-weighting, mean square per 100 ms block, and the
// momentary (4 blocks) and short-term (30 blocks) loudness in LUFS. process() and getLoudness()
// belong to one thread; momentary and shortTerm may be read from any thread.
class LufsMeter
{
public:
    static constexpr int ringSize = 30;
    static constexpr float silenceLufs = -70.0f;

    LufsMeter() = default;
    LufsMeter (const LufsMeter&) = delete;
    LufsMeter& operator= (const LufsMeter&) = delete;

    // Designs the K-weighting for the rate and sizes the 100 ms block, then resets.
    void prepare (double sampleRate);
    // Clears the filters, the block being summed and the ring; both readings return to -70.
    void reset() noexcept;
    // Measures the samples of up to two channels; a single channel weighs as two equal ones.
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;
    // Two meters over the same number of samples of their own signals, each with the result
    // process() would give it (on the AVX2 path to double rounding: fused multiply-adds). While
    // their 100 ms blocks line up, one pass runs all the filter chains side by side, so their
    // latencies overlap.
    static void processPair (LufsMeter& a, const float* const* channelsA, LufsMeter& b,
                             const float* const* channelsB, int numChannels, int numSamples) noexcept;
    // Loudness over the latest min(numBlocks, filled) blocks; -70 when there are none.
    float getLoudness (int numBlocks) const noexcept;

    // Completed blocks held in the ring, 0..30.
    int filledBlocks() const noexcept { return ringFill; }

    double sampleRate = 48000.0;
    int blockSize = 4800;

    // K-weighting, both stages as H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
    // Public so that other K-weighted level paths can run the same filters with their own states.
    double shelfB0 = 0.0, shelfB1 = 0.0, shelfB2 = 0.0;
    double highPassB0 = 0.0, highPassB1 = 0.0, highPassB2 = 0.0;
    double shelfA1 = 0.0, shelfA2 = 0.0;
    double highPassA1 = 0.0, highPassA2 = 0.0;

    using ChannelState = KWeighting::State;
    ChannelState channelState[2];

    double blockSum = 0.0;
    int blockCount = 0;

    double ring[ringSize] {};
    int ringIndex = 0;
    int ringFill = 0;

    std::atomic<float> momentary { silenceLufs };
    std::atomic<float> shortTerm { silenceLufs };

private:
    float loudnessOfLatest (int numBlocks) const noexcept;
    void completeBlock() noexcept;
};

// A meter with a stored block: the feeding module copies its input block in with feed(), the
// consuming module measures it with advance() as it works through its own block, and reads the
// meter and the loudness at each point of the 32-sample grid. The grid runs on the consumer's
// stream (the samples it has advanced since reset), not on the block, so what the consumer reads
// does not depend on how the host splits its blocks. Audio thread only, in chain order.
struct LoudnessTap
{
    static constexpr int stepLength = 32;

    LufsMeter meter;
    uint64_t serial = 0;                 // blocks fed so far
    juce::AudioBuffer<float> block;      // two channels of max(16, maxBlock) samples
    int length = 0;                      // samples of the current block
    int position = 0;                    // samples advanced into it
    int channels = 2;                    // 1 or 2
    int gridPhase = 0;                   // the consumer's stream position modulo stepLength
    // The loudness at each grid point of the current block: element k holds it for the grid point
    // at block position p, k = p / stepLength (at most one grid point per index).
    std::vector<float> loudness1s, loudness3s;

    void prepare (double sampleRate, int maxBlock);
    // Empties the meter and the block and starts the grid afresh, with the consumer's reset.
    void reset() noexcept;
    // Finishes what the consumer left of the previous block, then stores the new one.
    void feed (const juce::AudioBuffer<float>& input, int numSamples) noexcept;
    // The consumer has done numSamples more samples: measures as many stored ones (no more than
    // are left) and records the loudness at the grid points passed.
    void advance (int numSamples) noexcept;

    // The grid point at block position p records into this element.
    static int stepIndex (int p) noexcept { return p / stepLength; }

private:
    void measure (int numSamples) noexcept;
    void record() noexcept;
};
} // namespace zt
