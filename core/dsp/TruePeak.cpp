#include "core/dsp/TruePeak.h"
#include "core/dsp/DotProduct.h"
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/TruePeakKernels.h"
#include <algorithm>
#include <array>
#include <cmath>

namespace zt
{
namespace
{
// Kaiser-windowed (beta 8) sinc of 2 half + 1 taps, cut-off at 1/16 of the eight-times rate.
void buildSinc8x (float* taps, int half) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double i0Beta = kaiserBesselI0 (8.0);
    double sum = 0.0;

    for (int i = 0; i <= 2 * half; ++i)
    {
        const double t = i - half;
        const double sinc = t == 0.0 ? 0.125 : std::sin (t * pi / 8.0) / (t * pi);
        const double r = t / half;
        const double window = kaiserBesselI0 (8.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
        taps[i] = (float) (sinc * window);
        sum += taps[i];
    }

    for (int i = 0; i <= 2 * half; ++i)
        taps[i] = (float) ((double) taps[i] * 8.0 / sum);
}

template <int Taps>
struct Sinc8xTables
{
    static constexpr int length = (Taps - 1) / 8 + 1;
    std::array<float, Taps> kernel {};
    static constexpr int half = (length - 1) / 2;
    std::array<float, 8 * length> phases {};
    std::array<float, 8 * half> foldedRows {};
    FoldedSinc8xTable folded;

    explicit Sinc8xTables (void (*build) (float*) noexcept) noexcept
    {
        build (kernel.data());
        for (int p = 0; p < 8; ++p)
            for (int m = 0; m < length; ++m)
                phases[(size_t) (p * length + length - 1 - m)] = 8 * m + p < Taps ? kernel[(size_t) (8 * m + p)] : 0.0f;
        folded.rows = foldedRows.data();
        folded.half = half;
        foldSinc8xPhases (phases.data(), half, foldedRows.data(), folded.centre);

        // The largest sum of |tap| any phase has outside the centre of the window (samples 48
        // to 80 of the 129 or 12 to 20 of the 33, the folded taps k >= half - centralLength / 2):
        // |full phase| <= |centre| + tail * max |x|.
        if constexpr (length > centralLength)
        {
            constexpr int first = (length - centralLength) / 2;
            double tail = 0.0;
            for (int p = 0; p < 8; ++p)
            {
                double sum = 0.0;
                for (int i = 0; i < length; ++i)
                    // Phases 1 to 7 leave the window's first sample out; so does their fold.
                    if (! (i >= first + (p > 0 ? 1 : 0) && i < first + centralLength))
                        sum += std::abs ((double) phases[(size_t) (p * length + i)]);
                tail = std::max (tail, sum);
            }
            // Room for the rounding of both float sums, far above it.
            tailBound = (float) tail + 1.0e-3f;
        }
    }

    static constexpr int centralLength = length > 33 ? 33 : 9;
    float tailBound = 0.0f;
};

const Sinc8xTables<sinc8xTaps1025>& tables1025() noexcept
{
    static const Sinc8xTables<sinc8xTaps1025> t (buildSinc8xKernel1025);
    return t;
}

const Sinc8xTables<sinc8xTaps257>& tables257() noexcept
{
    static const Sinc8xTables<sinc8xTaps257> t (buildSinc8xKernel257);
    return t;
}

template <int Taps>
float peakOfPhases (const Sinc8xTables<Taps>& tables, const float* last) noexcept
{
    if (vectorKernels::useAvx2())
        return vectorKernels::foldedSinc8xPeakAvx2 (tables.folded, last);
    const float* table = tables.phases.data();
    constexpr int length = Sinc8xTables<Taps>::length;
    float peak = 0.0f;
    for (int p = 0; p < 8; ++p)
        peak = std::max (peak, std::abs (dotProductBaseline (last, table + p * length, length)));
    return peak;
}
// Runs of windows eight at a time on the AVX2 path: out[j] for the windows x + j, j < count. The
// last, partial group is taken from a zero-padded copy so that nothing past the run is read.
// Eight windows; with a floor, a group whose bound stays at or under it keeps the estimate from
// the window's centre (and the BS.1770 phases) instead of the full sums.
template <int Taps>
void peaksOf8 (const Sinc8xTables<Taps>& tables, const float* x, bool withBs, float floor, float* out) noexcept
{
    constexpr int length = Sinc8xTables<Taps>::length;
    vectorKernels::FoldedRunOptions options;
    options.bs = withBs ? bs1770Phases : nullptr;
    options.bsOffset = length - 1 - 69;
    options.centralHalf = Sinc8xTables<Taps>::centralLength / 2;
    options.tail = tables.tailBound;
    options.floor = length > Sinc8xTables<Taps>::centralLength ? floor : 0.0f;
    vectorKernels::foldedSinc8xPeaks8Avx2 (tables.folded, x, options, out);
}

// With `rising` set, each group's floor is the largest reading so far (and at least `floor`),
// which is returned: a group that cannot pass it gives estimates that change nothing.
template <int Taps>
float peaksOfRun (const Sinc8xTables<Taps>& tables, const float* x, int count, bool withBs, float floor, bool rising,
                  float* out) noexcept
{
    constexpr int length = Sinc8xTables<Taps>::length;
    const auto raise = [&] (const float* group, int n)
    {
        if (rising)
            for (int i = 0; i < n; ++i)
                floor = std::max (floor, group[i]);
    };
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        peaksOf8 (tables, x + j, withBs, floor, out + j);
        raise (out + j, 8);
    }
    if (j < count)
    {
        alignas (32) float padded[length + 7] {};
        alignas (32) float last[8];
        std::copy (x + j, x + count + length - 1, padded);
        peaksOf8 (tables, padded, withBs, floor, last);
        std::copy (last, last + (count - j), out + j);
        raise (last, count - j);
    }
    return floor;
}
} // namespace

void buildSinc8xKernel1025 (float* taps) noexcept { buildSinc8x (taps, 512); }
void buildSinc8xKernel257 (float* taps) noexcept { buildSinc8x (taps, 128); }

const float* sinc8xKernel1025() noexcept { return tables1025().kernel.data(); }
const float* sinc8xKernel257() noexcept { return tables257().kernel.data(); }
const float* sinc8xPhases1025() noexcept { return tables1025().phases.data(); }
const float* sinc8xPhases257() noexcept { return tables257().phases.data(); }

// ITU-R BS.1770-4, Annex 2, the interpolating FIR filter's coefficients by phase.
const float bs1770Phases[4][12] = {
    { 0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
      0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f },
    { -0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
      0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f },
    { -0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
      0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f },
    { -0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
      0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f },
};

float sinc8xPeak1025 (const float* last) noexcept
{
    return peakOfPhases (tables1025(), last);
}

float sinc8xPeak257 (const float* last) noexcept
{
    return peakOfPhases (tables257(), last);
}

float bs1770Peak (const float* twelve) noexcept
{
    if (vectorKernels::useAvx2())
        return vectorKernels::fourPhasePeak12Avx2 (bs1770Phases, twelve);
    float peak = 0.0f;
    for (const auto& phase : bs1770Phases)
    {
        float sum = 0.0f;
        for (int j = 0; j < 12; ++j)
            sum += phase[j] * twelve[j];
        peak = std::max (peak, std::abs (sum));
    }
    return peak;
}

void limiterTruePeaks (const float* x, int count, float* peaks, float floor) noexcept
{
    if (vectorKernels::useAvx2())
    {
        peaksOfRun (tables1025(), x, count, true, floor, false, peaks);
        return;
    }
    for (int j = 0; j < count; ++j)
        peaks[j] = limiterTruePeak (x + j);
}

float sinc8xPeak257Max (const float* x, int count, float atLeast) noexcept
{
    float peak = atLeast;
    if (vectorKernels::useAvx2())
    {
        // The peak so far is the floor of every later group.
        alignas (32) float run[64];
        for (int j = 0; j < count; j += 64)
            peak = peaksOfRun (tables257(), x + j, std::min (64, count - j), false, peak, true, run);
        return peak;
    }
    for (int j = 0; j < count; ++j)
        peak = std::max (peak, sinc8xPeak257 (x + j));
    return peak;
}

float limiterTruePeak (const float* last) noexcept
{
    // last[128] is the newest sample, last[128 - 69] the one 69 samples back.
    return std::max (bs1770Peak (last + sinc8xPhaseLength1025 - 1 - 69), sinc8xPeak1025 (last));
}
} // namespace zt
