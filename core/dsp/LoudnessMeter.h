#pragma once

#include "core/dsp/LufsMeter.h"
#include <atomic>
#include <cstdint>

namespace zt
{
// BS.1770-4 loudness of one sample pair at a time, with the gated integrated loudness and the
// EBU loudness range: K-weighting (shared with zt::LufsMeter), mean square per 100 ms block, a
// ring of the last 30 blocks, and histograms of 0.1 LU bins from -80 to +20 LUFS of the momentary
// (4 blocks) and short-term (30 blocks) values since the last reset.
//
// Readings in LUFS (range in LU), published once per block: momentary and short-term read -70 for
// the first three blocks and -80 for silence; integrated reads -70 until a block above -70 LUFS
// has been measured; the range reads 0 until 11 short-term values above -70 LUFS exist. A block
// with a non-finite sample is dropped and the filters cleared; the readings keep their values.
//
// prepare, reset and processFrame belong to one thread (the audio thread, or any thread while
// processing is stopped); the four readings may be read from any thread.
class LoudnessMeter
{
public:
    static constexpr int ringSize = 30;
    static constexpr int numBins = 1000;
    static constexpr float silenceLufs = -70.0f;

    LoudnessMeter() noexcept;
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    // Designs the K-weighting for the rate and sizes the 100 ms block, then resets.
    void prepare (double sampleRate) noexcept;
    // Clears the filters, the block being summed, the ring and the histograms; publishes -70,
    // -70, -70 and 0.
    void reset() noexcept;
    // One sample pair. With stereo false only left is measured, its energy counted twice.
    void processFrame (float left, float right, bool stereo) noexcept;
    // `count` sample pairs, as many calls of processFrame.
    void processFrames (const float* left, const float* right, int count, bool stereo) noexcept;
    // Mean of the latest min(n, filled) block mean squares; 0 when none is filled.
    double meanOfLastBlocks (int n) const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockLength() const noexcept { return blockLength; }
    const KWeighting& getKWeighting() const noexcept { return kWeighting; }

    std::atomic<float> momentary { silenceLufs };
    std::atomic<float> shortTerm { silenceLufs };
    std::atomic<float> integrated { silenceLufs };
    std::atomic<float> loudnessRange { 0.0f };

private:
    struct Histogram
    {
        int64_t count[numBins];
        double sum[numBins];
        int64_t total;
        double totalSum;

        void clear() noexcept;
        void add (double meanSquare, double loudness) noexcept;
    };

    void closeBlock() noexcept;
    void clearFilters() noexcept
    {
        for (int c = 0; c < 2; ++c)
            zShelf1[c] = zShelf2[c] = zHighPass1[c] = zHighPass2[c] = 0.0;
    }
    void updateIntegrated() noexcept;
    void updateRange() noexcept;

    double sampleRate = 48000.0;
    int blockLength = 4800;
    KWeighting kWeighting;
    // The K-weighting's states (KWeighting::State) by kind, left and right side by side.
    double zShelf1[2] {}, zShelf2[2] {}, zHighPass1[2] {}, zHighPass2[2] {};

    double blockSum = 0.0;
    int blockCount = 0;

    double ring[ringSize] {};
    int ringIndex = 0;
    int ringFill = 0;

    Histogram momentaryHistogram, shortTermHistogram;
};
} // namespace zt
