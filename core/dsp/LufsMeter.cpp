#include "core/dsp/LufsMeter.h"

#include <algorithm>
#include <cmath>

namespace zt
{
KWeighting KWeighting::design (double sampleRate) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    KWeighting k;
    {
        const double K = std::tan (pi * 1681.974450955533 / sampleRate);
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

void LufsMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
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

        if (blockCount >= blockSize)
            completeBlock();
    }
}

void LufsMeter::completeBlock() noexcept
{
    double mean = blockSum / (double) blockCount;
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
    ringIndex = (ringIndex + 1) % ringSize;
    ringFill = std::min (ringFill + 1, ringSize);

    momentary.store (loudnessOfLatest (std::min (ringFill, 4)), std::memory_order_relaxed);
    shortTerm.store (loudnessOfLatest (ringFill), std::memory_order_relaxed);
}

float LufsMeter::loudnessOfLatest (int numBlocks) const noexcept
{
    if (numBlocks <= 0)
        return silenceLufs;

    double sum = 0.0;
    for (int i = 1; i <= numBlocks; ++i)
        sum += ring[(ringIndex - i + ringSize) % ringSize];

    const double mean = sum / (double) numBlocks;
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
    block.clear();
    length = 0;
    position = 0;
    channels = 2;
    const size_t steps = (size_t) (capacity / stepLength + 2);
    loudness1s.assign (steps, LufsMeter::silenceLufs);
    loudness3s.assign (steps, LufsMeter::silenceLufs);
}

void LoudnessTap::feed (const juce::AudioBuffer<float>& input, int numSamples) noexcept
{
    advance (length - position);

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

void LoudnessTap::advance (int numSamples) noexcept
{
    int n = std::min (numSamples, length - position);
    while (n > 0)
    {
        const int e = std::min (n, stepLength - position % stepLength);
        const float* pointers[2] = { block.getReadPointer (0, position), block.getReadPointer (1, position) };
        meter.process (pointers, channels, e);
        position += e;
        n -= e;

        if (position % stepLength == 0 || position == length)
        {
            const size_t i = (size_t) ((position - 1) / stepLength);
            if (i < loudness1s.size() && i < loudness3s.size())
            {
                loudness1s[i] = meter.getLoudness (10);
                loudness3s[i] = meter.getLoudness (30);
            }
        }
    }
}
} // namespace zt
