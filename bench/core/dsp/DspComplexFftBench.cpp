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

void BM_ComplexFft (benchmark::State& state)
{
    const int order = (int) state.range (0);
    const bool inverse = state.range (1) != 0;
    zt::ComplexFft fft;
    fft.prepare (order);
    const auto in = noiseFrame (1 << order);
    std::vector<std::complex<float>> out (in.size());
    for (auto _ : state)
    {
        fft.perform (in.data(), out.data(), inverse);
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * (1 << order));
}

void BM_LibraryFft (benchmark::State& state)
{
    const int order = (int) state.range (0);
    const bool inverse = state.range (1) != 0;
    juce::dsp::FFT fft (order);
    const auto in = noiseFrame (1 << order);
    std::vector<std::complex<float>> out (in.size());
    for (auto _ : state)
    {
        fft.perform (in.data(), out.data(), inverse);
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * (1 << order));
}
} // namespace

BENCHMARK (BM_ComplexFft)->ArgNames ({ "order", "inverse" })->ArgsProduct ({ { 9, 11, 12 }, { 0, 1 } });
BENCHMARK (BM_LibraryFft)->ArgNames ({ "order", "inverse" })->ArgsProduct ({ { 9, 11, 12 }, { 0, 1 } });
