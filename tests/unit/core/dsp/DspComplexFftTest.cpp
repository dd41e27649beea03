#include "core/dsp/ComplexFft.h"
#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include <random>

using namespace zt;
using Complex = std::complex<float>;

namespace
{
std::vector<Complex> randomSignal (int n, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<Complex> x ((size_t) n);
    for (auto& v : x)
        v = { value (generator), value (generator) };
    return x;
}

// The transform by its definition, in long double.
std::vector<std::complex<long double>> directTransform (const std::vector<Complex>& x, bool inverse)
{
    const auto n = (int) x.size();
    const long double sign = inverse ? 1.0L : -1.0L;
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<std::complex<long double>> y ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        std::complex<long double> sum;
        for (int t = 0; t < n; ++t)
        {
            const long double angle = sign * 2.0L * pi * (long double) ((long long) k * t % n) / (long double) n;
            sum += std::complex<long double> (x[(size_t) t].real(), x[(size_t) t].imag())
                   * std::complex<long double> (std::cos (angle), std::sin (angle));
        }
        y[(size_t) k] = inverse ? sum / (long double) n : sum;
    }
    return y;
}

double largestError (const Complex* got, const std::vector<std::complex<long double>>& want)
{
    double worst = 0.0;
    for (size_t k = 0; k < want.size(); ++k)
        worst = std::max (worst, (double) std::abs (std::complex<long double> (got[k].real(), got[k].imag()) - want[k]));
    return worst;
}
} // namespace

// Forward and inverse, out of place and in place, against the definition for every size from 2 to
// 4096 (odd orders end on a radix-2 pass, even ones do not; the smallest sizes take the scalar
// passes). The error bound is a few float epsilons per pass, relative to the signal's size.
TEST (DspComplexFft, MatchesTheDefinitionForwardAndInverse)
{
    for (int order = 1; order <= 12; ++order)
    {
        const int n = 1 << order;
        ComplexFft fft;
        fft.prepare (order);
        ASSERT_EQ (fft.size(), n);
        const auto x = randomSignal (n, (unsigned) order);
        for (const bool inverse : { false, true })
        {
            SCOPED_TRACE ("N = " + std::to_string (n) + (inverse ? ", inverse" : ", forward"));
            const auto want = directTransform (x, inverse);
            const double tolerance = 4.0e-7 * order * (inverse ? 1.0 : std::sqrt ((double) n));

            std::vector<Complex> out ((size_t) n);
            fft.perform (x.data(), out.data(), inverse);
            EXPECT_LT (largestError (out.data(), want), tolerance);

            auto inPlace = x;
            fft.perform (inPlace.data(), inPlace.data(), inverse);
            EXPECT_EQ (0, std::memcmp (inPlace.data(), out.data(), sizeof (Complex) * (size_t) n));
        }
    }
}

// The real-only helpers keep the library's layouts: the forward transform's full spectrum, and the
// inverse's real parts then imaginary parts from half a spectrum. Checked against juce::dsp::FFT.
TEST (DspComplexFft, RealHelpersKeepTheLibrarysLayouts)
{
    for (const int order : { 2, 9, 10, 11 })
    {
        SCOPED_TRACE ("order " + std::to_string (order));
        const int n = 1 << order;
        ComplexFft ours;
        ours.prepare (order);
        juce::dsp::FFT reference (order);

        std::vector<float> a ((size_t) (2 * n)), b ((size_t) (2 * n));
        const auto x = randomSignal (n, 40u + (unsigned) order);
        for (int i = 0; i < n; ++i)
            a[(size_t) i] = b[(size_t) i] = x[(size_t) i].real();
        ours.performRealForward (a.data());
        reference.performRealOnlyForwardTransform (b.data());
        for (int i = 0; i < 2 * n; ++i)
            EXPECT_NEAR (a[(size_t) i], b[(size_t) i], 1.0e-5f * (float) order) << "forward, float " << i;

        // Half a spectrum (bins 0..N/2) with garbage above: the helpers must ignore it.
        for (int i = 0; i < 2 * n; ++i)
            a[(size_t) i] = b[(size_t) i] = i <= n + 1 ? x[(size_t) (i / 2)].imag() : 1000.0f;
        ours.performRealInverse (a.data());
        reference.performRealOnlyInverseTransform (b.data());
        for (int i = 0; i < 2 * n; ++i)
            EXPECT_NEAR (a[(size_t) i], b[(size_t) i], 1.0e-6f * (float) order) << "inverse, float " << i;
    }
}
