// The complex transform against the library's (its fallback engine on this build): forward and
// inverse of seeded noise, per transform, at the resonance suppressor's sizes.
#include "core/dsp/ComplexFft.h"
#include <juce_dsp/juce_dsp.h>
#include <benchmark/benchmark.h>
#include <vector>

namespace
{
std::vector<std::complex<float>> noiseFrame (int n)
{
    std::vector<std::complex<float>> x ((size_t) n);
    juce::Random random (5);
    for (auto& v : x)
        v = { random.nextFloat() - 0.5f, random.nextFloat() - 0.5f };
    return x;
}

// Transform is zt::ComplexFft (prepared here) or juce::dsp::FFT.
template <typename Transform>
void runTransform (benchmark::State& state, Transform& fft, int order)
{
    const bool inverse = state.range (1) != 0;
    const auto in = noiseFrame (1 << order);
    std::vector<std::complex<float>> out (in.size());
    for (auto _ : state)
    {
        fft.perform (in.data(), out.data(), inverse);
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * (1 << order));
}

void BM_ComplexFft (benchmark::State& state)
{
    zt::ComplexFft fft;
    fft.prepare ((int) state.range (0));
    runTransform (state, fft, (int) state.range (0));
}

void BM_LibraryFft (benchmark::State& state)
{
    juce::dsp::FFT fft ((int) state.range (0));
    runTransform (state, fft, (int) state.range (0));
}
} // namespace

BENCHMARK (BM_ComplexFft)->ArgNames ({ "order", "inverse" })->ArgsProduct ({ { 9, 11, 12 }, { 0, 1 } });
BENCHMARK (BM_LibraryFft)->ArgNames ({ "order", "inverse" })->ArgsProduct ({ { 9, 11, 12 }, { 0, 1 } });
