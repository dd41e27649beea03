/*
 * Measures K-weighted loudness: samples pass through a shelf and a high-pass, their squares are
 * summed over 100 ms blocks, and completeBlock() puts each block's mean into a 30-entry ring from
 * which the readings are averaged. Two meters can share one pass through processPair(), with their
 * filters side by side in vector lanes, while their blocks line up; otherwise each runs through
 * process(). LoudnessTap stores a fed block and measures it piece by piece as its consumer
 * advances, noting the loudness at grid points. prepare() has to come before measuring, since the
 * filter coefficients start at zero.
 */
#include "core/dsp/LufsMeter.h"

#include "core/dsp/VectorKernels.h"
#include <algorithm>
#include <cmath>
#include <immintrin.h>

namespace zt
{
namespace
{
// The same filters on two channels at once, one in each lane: every lane sees exactly the
// operations KWeighting::run performs, in the same order.
using Double2 = double __attribute__ ((vector_size (16)));

struct KWeighting2
{
    Double2 sb0, sb1, sb2, sa1, sa2, ha1, ha2;

    explicit KWeighting2 (const KWeighting& k) noexcept
        : sb0 { k.shelfB0, k.shelfB0 }, sb1 { k.shelfB1, k.shelfB1 }, sb2 { k.shelfB2, k.shelfB2 }, sa1 { k.shelfA1, k.shelfA1 },
          sa2 { k.shelfA2, k.shelfA2 }, ha1 { k.highPassA1, k.highPassA1 }, ha2 { k.highPassA2, k.highPassA2 } {}

    struct State
    {
        Double2 shelfZ1, shelfZ2, highPassZ1, highPassZ2;

        State (const LufsMeter::ChannelState& l, const LufsMeter::ChannelState& r) noexcept
            : shelfZ1 { l.shelfZ1, r.shelfZ1 }, shelfZ2 { l.shelfZ2, r.shelfZ2 },
              highPassZ1 { l.highPassZ1, r.highPassZ1 }, highPassZ2 { l.highPassZ2, r.highPassZ2 } {}

        void store (LufsMeter::ChannelState& l, LufsMeter::ChannelState& r) const noexcept
        {
            // The braces follow the member order of KWeighting::State, so reordering those members
            // would mix up the states.
            l = { shelfZ1[0], shelfZ2[0], highPassZ1[0], highPassZ2[0] };
            r = { shelfZ1[1], shelfZ2[1], highPassZ1[1], highPassZ2[1] };
        }
    };

    inline Double2 run (Double2 x, State& s) const noexcept
    {
        const Double2 minusTwo { -2.0, -2.0 };
        const Double2 y = sb0 * x + s.shelfZ1;
        // Reads shelfZ2 as the previous sample left it, so it has to run before the next line
        // overwrites it; the high-pass pair below needs the same order.
        s.shelfZ1 = sb1 * x - sa1 * y + s.shelfZ2;
        s.shelfZ2 = sb2 * x - sa2 * y;
        const Double2 z = y + s.highPassZ1;
        s.highPassZ1 = minusTwo * y - ha1 * z + s.highPassZ2;
        s.highPassZ2 = y - ha2 * z;
        return z;
    }
};

#define ZT_AVX2 __attribute__ ((target ("avx2,fma")))

// Both stereo pairs of processPair in one four-double vector (left and right of a, then of b).
// Each stage runs in state-space form on its first state alone: with c1 = b1 - a1 b0 and
// c2 = b2 - a2 b0,
//   z1[n+1] = c1 x[n] + c2 x[n-1] - a2 z1[n-1] - a1 z1[n],   y[n] = b0 x[n] + z1[n],
// and the second state is z2[n+1] = c2 x[n] - a2 z1[n]. The recursion then passes through one
// fused multiply-add per sample instead of four operations: the same filters, rounded differently
// in the last bits. The high-pass (input y, output h, first state s) takes its older terms from
// its previous output instead, one multiply fewer per sample:
//   s[n+1] = c1 y[n] + (y[n-1] - a2 h[n-1]) - a1 s[n],   h[n] = y[n] + s[n]. The states stay in the form KWeighting::run keeps; the sums of
// squares come back per meter. n is at least 1.
ZT_AVX2 void kWeightPairAvx2 (const KWeighting& ka, const KWeighting& kb, LufsMeter& a, LufsMeter& b, const float* leftA,
                              const float* rightA, const float* leftB, const float* rightB, int n, double& sumA,
                              double& sumB) noexcept
{
    // The input terms of each stage's state-space form (the high-pass numerator is 1, -2, 1).
    const auto shelfC1 = [] (const KWeighting& k) { return k.shelfB1 - k.shelfA1 * k.shelfB0; };
    // Putting y = b0 x + z1 into z2 = b2 x - a2 y gathers the x terms into b2 - a2 b0 and leaves
    // -a2 z1.
    const auto shelfC2 = [] (const KWeighting& k) { return k.shelfB2 - k.shelfA2 * k.shelfB0; };
    const auto highPassC1 = [] (const KWeighting& k) { return -2.0 - k.highPassA1; };
    const auto highPassC2 = [] (const KWeighting& k) { return 1.0 - k.highPassA2; };
#define ZT_PAIR(va, vb) _mm256_setr_pd (va, va, vb, vb)
    const __m256d sb0 = ZT_PAIR (ka.shelfB0, kb.shelfB0), sa1 = ZT_PAIR (ka.shelfA1, kb.shelfA1), sa2 = ZT_PAIR (ka.shelfA2, kb.shelfA2);
    const __m256d sc1 = ZT_PAIR (shelfC1 (ka), shelfC1 (kb)), sc2 = ZT_PAIR (shelfC2 (ka), shelfC2 (kb));
    const __m256d ha1 = ZT_PAIR (ka.highPassA1, kb.highPassA1), ha2 = ZT_PAIR (ka.highPassA2, kb.highPassA2);
    const __m256d hc1 = ZT_PAIR (highPassC1 (ka), highPassC1 (kb)), hc2 = ZT_PAIR (highPassC2 (ka), highPassC2 (kb));
#undef ZT_PAIR
    const auto& al = a.channelState[0];
    const auto& ar = a.channelState[1];
    const auto& bl = b.channelState[0];
    const auto& br = b.channelState[1];
    __m256d z1 = _mm256_setr_pd (al.shelfZ1, ar.shelfZ1, bl.shelfZ1, br.shelfZ1);
    // The stored second states enter only at sample 0; after that the loop derives them from the
    // sample before.
    const __m256d z2 = _mm256_setr_pd (al.shelfZ2, ar.shelfZ2, bl.shelfZ2, br.shelfZ2);
    __m256d h1 = _mm256_setr_pd (al.highPassZ1, ar.highPassZ1, bl.highPassZ1, br.highPassZ1);
    const __m256d h2 = _mm256_setr_pd (al.highPassZ2, ar.highPassZ2, bl.highPassZ2, br.highPassZ2);
#define ZT_INPUT(i) _mm256_cvtps_pd (_mm_setr_ps (leftA[i], rightA[i], leftB[i], rightB[i]))

    // The first sample takes the stored second states.
    __m256d x = ZT_INPUT (0);
    __m256d y = _mm256_fmadd_pd (sb0, x, z1);
    __m256d z1Before = z1;
    z1 = _mm256_fnmadd_pd (sa1, z1, _mm256_fmadd_pd (sc1, x, z2));
    __m256d z = _mm256_add_pd (y, h1);
    __m256d h1Before = h1;
    h1 = _mm256_fnmadd_pd (ha1, h1, _mm256_fmadd_pd (hc1, y, h2));
    __m256d squares = _mm256_mul_pd (z, z);
    __m256d xBefore = x, yBefore = y;

    for (int i = 1; i < n; ++i)
    {
        x = ZT_INPUT (i);
        y = _mm256_fmadd_pd (sb0, x, z1);
        // Collects the terms that do not need the newest z1: c1 x[n] and the second state, c2
        // x[n-1] - a2 z1[n-1]. It has to read z1Before and xBefore before they move on.
        const __m256d u = _mm256_fnmadd_pd (sa2, z1Before, _mm256_fmadd_pd (sc1, x, _mm256_mul_pd (sc2, xBefore)));
        z1Before = z1;
        z1 = _mm256_fnmadd_pd (sa1, z1, u);
        xBefore = x;

        const __m256d zBefore = z;
        z = _mm256_add_pd (y, h1);
        const __m256d hu = _mm256_fnmadd_pd (ha2, zBefore, _mm256_fmadd_pd (hc1, y, yBefore));
        h1Before = h1;
        h1 = _mm256_fnmadd_pd (ha1, h1, hu);
        yBefore = y;

        squares = _mm256_fmadd_pd (z, z, squares);
    }
#undef ZT_INPUT
    // Rebuilds the second states, which the loop never stores, and is the only reader of h1Before.
    // The Before values belong to the last sample run, also for n = 1, where they come from the
    // first sample.
    const __m256d z2After = _mm256_fnmadd_pd (sa2, z1Before, _mm256_mul_pd (sc2, xBefore));
    const __m256d h2After = _mm256_fnmadd_pd (ha2, h1Before, _mm256_mul_pd (hc2, yBefore));

    alignas (32) double s[4], v1[4], v2[4], w1[4], w2[4];
    _mm256_store_pd (s, squares);
    _mm256_store_pd (v1, z1);
    _mm256_store_pd (v2, z2After);
    _mm256_store_pd (w1, h1);
    _mm256_store_pd (w2, h2After);
    a.channelState[0] = { v1[0], v2[0], w1[0], w2[0] };
    a.channelState[1] = { v1[1], v2[1], w1[1], w2[1] };
    b.channelState[0] = { v1[2], v2[2], w1[2], w2[2] };
    b.channelState[1] = { v1[3], v2[3], w1[3], w2[3] };
    sumA = s[0] + s[1];
    sumB = s[2] + s[3];
}
#undef ZT_AVX2
} // namespace

// Builds both sections by the bilinear transform, K being the prewarped corner, and divides by a0
// because run() takes the leading denominator coefficient to be 1. The corners must lie below half
// the sample rate for K to be positive.
KWeighting KWeighting::design (double sampleRate) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    KWeighting k;
    {
        const double K = std::tan (pi * 1681.974450955533 / sampleRate);
        // The shelf's gain at half the sample rate, about 1.585: there (b0 - b1 + b2) / (1 - a1 +
        // a2) = 4 Vh / 4. At zero frequency both sums come to 4 K^2 / a0, so the gain is 1.
        const double Vh = std::pow (10.0, 3.999843853973347 / 20.0);
        const double Vb = std::pow (Vh, 0.4996667741545416);
        const double Q = 0.7071752369554196;
        const double a0 = 1.0 + K / Q + K * K;
        k.shelfB0 = (Vh + Vb * K / Q + K * K) / a0;
        k.shelfB1 = 2.0 * (K * K - Vh) / a0;
        k.shelfB2 = (Vh - Vb * K / Q + K * K) / a0;
        k.shelfA1 = 2.0 * (K * K - 1.0) / a0;
        k.shelfA2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        const double K = std::tan (pi * 38.13547087602444 / sampleRate);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        // The numerator 1, -2, 1 is not divided by a0. Its sum of 0 blocks a constant input, and
        // the gain at half the sample rate is a0, slightly above 1.
        k.highPassA1 = 2.0 * (K * K - 1.0) / a0;
        k.highPassA2 = (1.0 - K / Q + K * K) / a0;
    }
    return k;
}

void LufsMeter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto k = KWeighting::design (sampleRate);
    shelfB0 = k.shelfB0;
    shelfB1 = k.shelfB1;
    shelfB2 = k.shelfB2;
    shelfA1 = k.shelfA1;
    shelfA2 = k.shelfA2;
    highPassB0 = 1.0;
    highPassB1 = -2.0;
    highPassB2 = 1.0;
    highPassA1 = k.highPassA1;
    highPassA2 = k.highPassA2;

    // A rate of 48000 gives 4800 samples and 11025 gives 1102, the half sample being cut off. The
    // minimum of 1 matters: with a blockSize of 0 the loop in process() would never advance.
    const double blockLength = 0.1 * sampleRate;
    blockSize = blockLength >= 1.0 ? (int) blockLength : 1;  // also for a rate that is not a number
    reset();
}

void LufsMeter::reset() noexcept
{
    for (auto& s : channelState)
        s = {};
    blockSum = 0.0;
    blockCount = 0;
    std::fill (std::begin (ring), std::end (ring), 0.0);
    ringIndex = 0;
    ringFill = 0;
    momentary.store (silenceLufs, std::memory_order_relaxed);
    shortTerm.store (silenceLufs, std::memory_order_relaxed);
}

// Cuts the input at block boundaries and carries the filter states, blockSum and blockCount from
// call to call. With blockSize 4800 and blockCount 4700, 512 samples run as 100, which completes a
// block, and then 412.
void LufsMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    // With no usable channel the sum stays 0 but the samples still count, so time passes as
    // silence and older blocks leave the ring.
    const int numUsed = channels == nullptr ? 0 : std::clamp (numChannels, 0, 2);
    const KWeighting kw { shelfB0, shelfB1, shelfB2, shelfA1, shelfA2, highPassA1, highPassA2 };

    int done = 0;
    while (done < numSamples)
    {
        // Run up to the end of the current 100 ms block.
        const int run = std::min (numSamples - done, blockSize - blockCount);
        double sum = 0.0;

        if (numUsed == 2)
        {
            // Both channels in one loop: the two filter chains are independent and overlap.
            const float* left = channels[0] + done;
            const float* right = channels[1] + done;
            auto l = channelState[0], r = channelState[1];
            double sumL = 0.0, sumR = 0.0;
            for (int i = 0; i < run; ++i)
            {
                const double yl = kw.run ((double) left[i], l);
                const double yr = kw.run ((double) right[i], r);
                sumL += yl * yl;
                sumR += yr * yr;
            }
            channelState[0] = l;
            channelState[1] = r;
            sum = sumL + sumR;
        }
        else if (numUsed == 1)
        {
            const float* mono = channels[0] + done;
            auto s = channelState[0];
            for (int i = 0; i < run; ++i)
            {
                const double y = kw.run ((double) mono[i], s);
                sum += y * y;
            }
            channelState[0] = s;
            sum *= 2.0;
        }

        blockSum += sum;
        blockCount += run;
        done += run;

        // A run never exceeds what the block lacks, so blockCount meets blockSize exactly and
        // completeBlock() returns it to 0, which keeps the next run positive.
        if (blockCount >= blockSize)
            completeBlock();
    }
}

// The two meters must be different objects, as both sets of states and counts are updated in the
// same pass.
void LufsMeter::processPair (LufsMeter& a, const float* const* channelsA, LufsMeter& b, const float* const* channelsB,
                             int numChannels, int numSamples) noexcept
{
    const int numUsed = std::clamp (numChannels, 0, 2);
    // One run length serves both meters, so their blocks have to end on the same sample; a meter
    // at 100 of 4800 beside one at 200 goes through process() instead. Null channel arrays also go
    // there, because process() counts them as silence while the loops below would read them.
    if (numUsed == 0 || channelsA == nullptr || channelsB == nullptr || a.blockSize != b.blockSize
        || a.blockCount != b.blockCount)
    {
        a.process (channelsA, numChannels, numSamples);
        b.process (channelsB, numChannels, numSamples);
        return;
    }

    // The same runs, sums and order of additions as process(), so each meter reads as it would alone.
    const KWeighting kwA { a.shelfB0, a.shelfB1, a.shelfB2, a.shelfA1, a.shelfA2, a.highPassA1, a.highPassA2 };
    const KWeighting kwB { b.shelfB0, b.shelfB1, b.shelfB2, b.shelfA1, b.shelfA2, b.highPassA1, b.highPassA2 };
    int done = 0;
    while (done < numSamples)
    {
        const int run = std::min (numSamples - done, a.blockSize - a.blockCount);
        double sumA = 0.0, sumB = 0.0;
        // The run is at least 1, as kWeightPairAvx2 requires: done is below numSamples, and a full
        // block is completed before the next pass.
        if (numUsed == 2 && vectorKernels::useAvx2())
        {
            kWeightPairAvx2 (kwA, kwB, a, b, channelsA[0] + done, channelsA[1] + done, channelsB[0] + done,
                             channelsB[1] + done, run, sumA, sumB);
        }
        else if (numUsed == 2)
        {
            // Left and right of each meter share a vector; the two meters' chains overlap.
            const float* leftA = channelsA[0] + done;
            const float* rightA = channelsA[1] + done;
            const float* leftB = channelsB[0] + done;
            const float* rightB = channelsB[1] + done;
            const KWeighting2 kw2A (kwA), kw2B (kwB);
            KWeighting2::State stateA (a.channelState[0], a.channelState[1]);
            KWeighting2::State stateB (b.channelState[0], b.channelState[1]);
            Double2 squaresA {}, squaresB {};
            for (int i = 0; i < run; ++i)
            {
                const Double2 ya = kw2A.run (Double2 { (double) leftA[i], (double) rightA[i] }, stateA);
                const Double2 yb = kw2B.run (Double2 { (double) leftB[i], (double) rightB[i] }, stateB);
                squaresA += ya * ya;
                squaresB += yb * yb;
            }
            stateA.store (a.channelState[0], a.channelState[1]);
            stateB.store (b.channelState[0], b.channelState[1]);
            sumA = squaresA[0] + squaresA[1];
            sumB = squaresB[0] + squaresB[1];
        }
        else
        {
            const float* monoA = channelsA[0] + done;
            const float* monoB = channelsB[0] + done;
            auto sa = a.channelState[0], sb = b.channelState[0];
            for (int i = 0; i < run; ++i)
            {
                const double ya = kwA.run ((double) monoA[i], sa);
                const double yb = kwB.run ((double) monoB[i], sb);
                sumA += ya * ya;
                sumB += yb * yb;
            }
            a.channelState[0] = sa;
            b.channelState[0] = sb;
            sumA *= 2.0;
            sumB *= 2.0;
        }

        a.blockSum += sumA;
        b.blockSum += sumB;
        a.blockCount += run;
        b.blockCount += run;
        done += run;
        if (a.blockCount >= a.blockSize)
            a.completeBlock();
        if (b.blockCount >= b.blockSize)
            b.completeBlock();
    }
}

void LufsMeter::completeBlock() noexcept
{
    double mean = blockSum / (double) blockCount;
    // A NaN or infinity anywhere in the block leaves the sum non-finite, so one test per block is
    // enough. The block then enters the ring as silence.
    if (! std::isfinite (mean))
    {
        // A non-finite input would otherwise hold the filters (and the readings) for good.
        for (auto& s : channelState)
            s = {};
        mean = 0.0;
    }

    ring[ringIndex] = mean;
    blockSum = 0.0;
    blockCount = 0;
    // Now names the slot to write next, which holds the oldest block once the ring is full.
    // loudnessOfLatest() counts back from it, so it has to move before the readings are taken.
    ringIndex = (ringIndex + 1) % ringSize;
    ringFill = std::min (ringFill + 1, ringSize);

    // Until enough blocks exist, the readings average those at hand; after the first block both
    // show the same value.
    momentary.store (loudnessOfLatest (std::min (ringFill, 4)), std::memory_order_relaxed);
    shortTerm.store (loudnessOfLatest (ringFill), std::memory_order_relaxed);
}

// Averages the block means as power and takes the logarithm last. Callers limit numBlocks to
// ringFill, or slots still at zero would pull the mean down.
float LufsMeter::loudnessOfLatest (int numBlocks) const noexcept
{
    if (numBlocks <= 0)
        return silenceLufs;

    double sum = 0.0;
    // Adding ringSize keeps the index from going negative: with ringIndex 2, i = 5 lands on slot
    // 27.
    for (int i = 1; i <= numBlocks; ++i)
        sum += ring[(ringIndex - i + ringSize) % ringSize];

    const double mean = sum / (double) numBlocks;
    // Negated so that a mean that is not a number also reads as silence; log10 never gets zero. A
    // mean of 0.1 gives -10 - 0.691 = -10.691.
    if (! (mean > 1.0e-10))
        return silenceLufs;
    return (float) (10.0 * std::log10 (mean) - 0.691);
}

float LufsMeter::getLoudness (int numBlocks) const noexcept
{
    return loudnessOfLatest (std::min (numBlocks, ringFill));
}

//==================================================================================================
void LoudnessTap::prepare (double sampleRate, int maxBlock)
{
    meter.prepare (sampleRate);
    serial = 0;
    const int capacity = std::max (16, maxBlock);
    block.setSize (2, capacity);
    // Covers every index a stored position can give: a capacity of 512 makes 18 elements, while
    // position 511 has index 15.
    const size_t steps = (size_t) (capacity / stepLength + 2);
    loudness1s.assign (steps, LufsMeter::silenceLufs);
    loudness3s.assign (steps, LufsMeter::silenceLufs);
    reset();
}

// With length 0, advance() has nothing to measure until the next feed(). The serial count runs on;
// only prepare() restarts it.
void LoudnessTap::reset() noexcept
{
    meter.reset();
    block.clear();
    length = 0;
    position = 0;
    channels = 2;
    gridPhase = 0;
}

void LoudnessTap::feed (const juce::AudioBuffer<float>& input, int numSamples) noexcept
{
    // Works on the old samples, length and position, so it has to come before the copy. The
    // leftover reaches the meter without moving gridPhase, which counts only what the consumer has
    // advanced.
    measure (length - position);

    // Samples beyond the prepared capacity are dropped, so the block never has to grow here.
    const int n = std::clamp (std::min (numSamples, input.getNumSamples()), 0, block.getNumSamples());
    const int c = std::min (input.getNumChannels(), 2);

    for (int t = 0; t < block.getNumChannels(); ++t)
    {
        if (input.hasBeenCleared() || c <= 0)
            block.clear (t, 0, n);
        else
            block.copyFrom (t, 0, input, std::min (t, c - 1), 0, n);
    }

    serial += 1;
    length = n;
    position = 0;
    channels = std::max (c, 1);
}

void LoudnessTap::measure (int numSamples) noexcept
{
    const int n = std::min (numSamples, length - position);
    if (n <= 0)
        return;
    const float* pointers[2] = { block.getReadPointer (0, position), block.getReadPointer (1, position) };
    meter.process (pointers, channels, n);
    position += n;
}

void LoudnessTap::record() noexcept
{
    // Elements whose index has no grid point in the current block keep what an earlier block
    // wrote.
    const size_t k = (size_t) stepIndex (position);
    if (k < loudness1s.size() && k < loudness3s.size())
    {
        loudness1s[k] = meter.getLoudness (10);
        loudness3s[k] = meter.getLoudness (30);
    }
}

// Goes from grid point to grid point: from phase 20, 64 samples are taken as 12, 32 and 20, with a
// record before the second and the third piece.
void LoudnessTap::advance (int numSamples) noexcept
{
    while (numSamples > 0)
    {
        // Recorded before the piece is measured, so the value covers the samples ahead of the grid
        // point. Past the end of the stored block the phase still moves, but nothing is recorded.
        if (gridPhase == 0 && position < length)
            record();
        const int e = std::min (numSamples, stepLength - gridPhase);
        measure (e);
        gridPhase = (gridPhase + e) % stepLength;
        numSamples -= e;
    }
}
} // namespace zt
