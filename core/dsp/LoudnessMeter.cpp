#include "core/dsp/LoudnessMeter.h"
#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace zt
{
namespace
{
constexpr float silentBlockLufs = -80.0f;
constexpr double histogramFloor = -80.0; // loudness at the bottom of bin 0

double loudnessOf (double meanSquare) noexcept
{
    return meanSquare > 1.0e-12 ? 10.0 * std::log10 (meanSquare) - 0.691 : (double) silentBlockLufs;
}

// The 0.1 LU bin that holds `loudness`, limited to the histogram.
int binOf (double loudness) noexcept
{
    const double bin = std::floor ((loudness - histogramFloor) * 10.0);
    return (int) std::clamp (bin, 0.0, (double) (LoudnessMeter::numBins - 1));
}
} // namespace

void LoudnessMeter::Histogram::clear() noexcept
{
    std::fill (std::begin (count), std::end (count), int64_t { 0 });
    std::fill (std::begin (sum), std::end (sum), 0.0);
    total = 0;
    totalSum = 0.0;
}

void LoudnessMeter::Histogram::add (double meanSquare, double loudness) noexcept
{
    const int bin = binOf (loudness);
    count[bin] += 1;
    sum[bin] += meanSquare;
    total += 1;
    totalSum += meanSquare;
}

LoudnessMeter::LoudnessMeter() noexcept
{
    kWeighting = KWeighting::design (sampleRate);
    reset();
}

void LoudnessMeter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    kWeighting = KWeighting::design (sampleRate);
    const double length = std::round (0.1 * sampleRate);
    blockLength = length >= 1.0 ? (int) std::min (length, 1.0e9) : 1; // also for a rate that is not a number
    reset();
}

void LoudnessMeter::reset() noexcept
{
    clearFilters();
    blockSum = 0.0;
    blockCount = 0;
    std::fill (std::begin (ring), std::end (ring), 0.0);
    ringIndex = 0;
    ringFill = 0;
    momentaryHistogram.clear();
    shortTermHistogram.clear();
    momentary.store (silenceLufs, std::memory_order_relaxed);
    shortTerm.store (silenceLufs, std::memory_order_relaxed);
    integrated.store (silenceLufs, std::memory_order_relaxed);
    loudnessRange.store (0.0f, std::memory_order_relaxed);
}

namespace
{
// The K-weighting's states of both channels, left and right side by side.
struct StereoStates
{
    __m128d shelfZ1, shelfZ2, highPassZ1, highPassZ2;
};

// One sample pair through both channels' K-weighting, each lane the same operations in the same
// order as KWeighting::run; returns the pair's energy.
inline double stereoEnergy (const KWeighting& k, StereoStates& s, float left, float right) noexcept
{
    const __m128d x = _mm_set_pd ((double) right, (double) left);
    const __m128d y = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (k.shelfB0), x), s.shelfZ1);
    s.shelfZ1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (_mm_set1_pd (k.shelfB1), x), _mm_mul_pd (_mm_set1_pd (k.shelfA1), y)), s.shelfZ2);
    s.shelfZ2 = _mm_sub_pd (_mm_mul_pd (_mm_set1_pd (k.shelfB2), x), _mm_mul_pd (_mm_set1_pd (k.shelfA2), y));
    const __m128d z = _mm_add_pd (y, s.highPassZ1);
    s.highPassZ1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (_mm_set1_pd (-2.0), y), _mm_mul_pd (_mm_set1_pd (k.highPassA1), z)), s.highPassZ2);
    s.highPassZ2 = _mm_sub_pd (y, _mm_mul_pd (_mm_set1_pd (k.highPassA2), z));
    const __m128d squares = _mm_mul_pd (z, z);
    return _mm_cvtsd_f64 (squares) + _mm_cvtsd_f64 (_mm_unpackhi_pd (squares, squares));
}
} // namespace

void LoudnessMeter::processFrame (float left, float right, bool stereo) noexcept
{
    processFrames (&left, &right, 1, stereo);
}

void LoudnessMeter::processFrames (const float* left, const float* right, int count, bool stereo) noexcept
{
    // Sample by sample as processFrame, the filters' states and the block's sum in locals between
    // the blocks' ends.
    for (int i = 0; i < count;)
    {
        const int end = std::min (count, i + blockLength - blockCount);
        double sum = blockSum;
        if (stereo)
        {
            StereoStates s { _mm_loadu_pd (zShelf1), _mm_loadu_pd (zShelf2), _mm_loadu_pd (zHighPass1), _mm_loadu_pd (zHighPass2) };
            for (int j = i; j < end; ++j)
                sum += stereoEnergy (kWeighting, s, left[j], right[j]);
            _mm_storeu_pd (zShelf1, s.shelfZ1);
            _mm_storeu_pd (zShelf2, s.shelfZ2);
            _mm_storeu_pd (zHighPass1, s.highPassZ1);
            _mm_storeu_pd (zHighPass2, s.highPassZ2);
        }
        else
        {
            KWeighting::State s { zShelf1[0], zShelf2[0], zHighPass1[0], zHighPass2[0] };
            for (int j = i; j < end; ++j)
            {
                const double l = kWeighting.run ((double) left[j], s);
                sum += l * l * 2.0;
            }
            zShelf1[0] = s.shelfZ1;
            zShelf2[0] = s.shelfZ2;
            zHighPass1[0] = s.highPassZ1;
            zHighPass2[0] = s.highPassZ2;
        }
        blockSum = sum;
        blockCount += end - i;
        if (blockCount >= blockLength)
            closeBlock();
        i = end;
    }
}

double LoudnessMeter::meanOfLastBlocks (int n) const noexcept
{
    const int used = std::min (n, ringFill);
    if (used <= 0)
        return 0.0;

    double sum = 0.0;
    for (int i = 1; i <= used; ++i)
        sum += ring[(ringIndex - i + ringSize) % ringSize];
    return sum / used;
}

void LoudnessMeter::closeBlock() noexcept
{
    const double mean = blockSum / std::max (1, blockCount);
    blockSum = 0.0;
    blockCount = 0;

    if (! std::isfinite (mean))
    {
        // A NaN or infinity would stay in the filters for good and poison every later block:
        // clear them and drop the block; the readings keep their values.
        clearFilters();
        return;
    }

    ring[ringIndex] = mean;
    ringIndex = (ringIndex + 1) % ringSize;
    ringFill = std::min (ringFill + 1, ringSize);

    if (ringFill < 4)
        return; // momentary and short-term stay at -70

    const double m4 = meanOfLastBlocks (4);
    const double m30 = meanOfLastBlocks (ringSize); // all filled blocks until there are 30
    const double l4 = loudnessOf (m4);
    const double l30 = loudnessOf (m30);
    momentary.store ((float) l4, std::memory_order_relaxed);
    shortTerm.store ((float) l30, std::memory_order_relaxed);

    // The absolute gate: blocks at or below -70 LUFS never enter the histograms.
    if (l4 > silenceLufs)
        momentaryHistogram.add (m4, l4);
    if (ringFill == ringSize && l30 > silenceLufs)
        shortTermHistogram.add (m30, l30);

    updateIntegrated();
    updateRange();
}

void LoudnessMeter::updateIntegrated() noexcept
{
    const auto& h = momentaryHistogram;
    if (h.total < 1)
        return;

    // The relative gate, 10 LU below the ungated loudness, on whole bins: the bin holding the
    // threshold counts.
    const int gate = binOf (loudnessOf (h.totalSum / (double) h.total) - 10.0);
    int64_t n = 0;
    double s = 0.0;
    for (int i = gate; i < numBins; ++i)
    {
        n += h.count[i];
        s += h.sum[i];
    }
    integrated.store (n >= 1 ? (float) loudnessOf (s / (double) n) : silenceLufs, std::memory_order_relaxed);
}

void LoudnessMeter::updateRange() noexcept
{
    const auto& h = shortTermHistogram;
    if (h.total < 11)
        return;

    const int gate = binOf (loudnessOf (h.totalSum / (double) h.total) - 20.0);
    int64_t n = 0;
    for (int i = gate; i < numBins; ++i)
        n += h.count[i];
    if (n < 1)
        return;

    // The 10th and 95th percentiles of the gated short-term values, as bins.
    const int64_t low = (n * 10 + 99) / 100;
    const int64_t high = (n * 95 + 99) / 100;
    int lo = -1, hi = -1;
    int64_t run = 0;
    for (int i = gate; i < numBins && hi < 0; ++i)
    {
        run += h.count[i];
        if (lo < 0 && run >= low)
            lo = i;
        if (run >= high)
            hi = i;
    }
    loudnessRange.store ((float) (hi - lo) * 0.1f, std::memory_order_relaxed);
}
} // namespace zt
