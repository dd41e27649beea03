#include "core/dsp/Fir4xKernel.h"
#include <algorithm>
#include <array>
#include <cmath>

namespace zt
{
namespace
{
std::array<float, fir4xKernelTaps> buildKernel() noexcept
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double cutoff = 0.24625;
    constexpr double beta = 8.6;
    constexpr double half = fir4xKernelCentre;

    std::array<float, fir4xKernelTaps> taps {};
    const double i0Beta = kaiserBesselI0 (beta);
    double sum = 0.0;

    for (int i = 0; i < fir4xKernelTaps; ++i)
    {
        const double n = i - fir4xKernelCentre;
        const double sinc = n == 0.0 ? cutoff : std::sin (cutoff * pi * n) / (pi * n);
        const double window = kaiserBesselI0 (beta * std::sqrt (std::max (0.0, 1.0 - (n / half) * (n / half)))) / i0Beta;
        const double tap = window * sinc;
        taps[(size_t) i] = (float) tap;
        sum += tap;
    }

    for (auto& t : taps)
        t = (float) ((double) t / sum);

    return taps;
}
} // namespace

double kaiserBesselI0 (double x) noexcept
{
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
    static const std::array<float, fir4xKernelTaps> kernel = buildKernel();
    return kernel.data();
}
} // namespace zt
