/*
 * Computes the two 129-tap low-pass tables by one route: a sinc shaped by a window from a Bessel
 * series, then scaled to unit sum. Each accessor fills a function-local static on its first call
 * and returns its address, which stays valid for the life of the process.
 */
#include "core/dsp/Fir4xKernel.h"
#include <algorithm>
#include <array>
#include <cmath>

namespace zt
{
namespace
{
// Kaiser-windowed sinc of the given cut-off (a fraction of the four-times Nyquist frequency):
// each tap is rounded to float, then all are divided by the sum of the unrounded taps.
void buildKaiserSinc (float* taps, double cutoff, double beta) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double half = fir4xKernelCentre;

    std::fill (taps, taps + fir4xKernelTaps, 0.0f);
    const double i0Beta = kaiserBesselI0 (beta);
    double sum = 0.0;

    for (int i = 0; i < fir4xKernelTaps; ++i)
    {
        const double n = i - fir4xKernelCentre;
        // The centre tap takes the limit of the sinc, since the quotient would be 0 / 0 there.
        const double sinc = n == 0.0 ? cutoff : std::sin (cutoff * pi * n) / (pi * n);
        const double window = kaiserBesselI0 (beta * std::sqrt (std::max (0.0, 1.0 - (n / half) * (n / half)))) / i0Beta;
        const double tap = window * sinc;
        taps[i] = (float) tap;
        sum += tap;
    }

    for (int i = 0; i < fir4xKernelTaps; ++i)
        taps[i] = (float) ((double) taps[i] / sum);
}

using KernelTable = std::array<float, fir4xKernelTaps>;
} // namespace

double kaiserBesselI0 (double x) noexcept
{
    // Example: x = 2 gives 1 + 1 + 0.25 + 0.028 + ..., about 2.28.
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        const double r = x / (2.0 * k);
        term *= r * r;
        sum += term;
    }
    return sum;
}

const float* fir4xUpKernel() noexcept
{
    static const KernelTable kernel = []
    {
        KernelTable taps;
        buildKaiserSinc (taps.data(), 0.24625, 8.6);
        return taps;
    }();
    return kernel.data();
}

void buildFir4xDownKernel (float* taps) noexcept
{
    // At a 48 kHz base rate the four-times Nyquist frequency is 96 kHz, so 0.21 puts the cut-off
    // at 20.16 kHz.
    buildKaiserSinc (taps, 0.21, 9.0);
}

const float* fir4xDownKernel() noexcept
{
    static const KernelTable kernel = []
    {
        KernelTable taps;
        buildFir4xDownKernel (taps.data());
        return taps;
    }();
    return kernel.data();
}
} // namespace zt
