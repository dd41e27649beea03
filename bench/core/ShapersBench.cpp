#include "core/Shapers.h"
#include "core/dsp/PreciseLogExpKernels.h"
#include "core/dsp/SineBatch.h"
#include "core/dsp/VectorKernels.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace
{
template <typename Fn>
void runShaper (benchmark::State& state, Fn fn)
{
    std::vector<float> data (512);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = -4.0f + 8.0f * (float) i / (float) data.size();
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (float x : data)
            acc += fn (x);
        benchmark::DoNotOptimize (acc);
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) data.size());
}

void BM_FastTanh (benchmark::State& s) { runShaper (s, [] (float x) { return zt::fastTanh (x); }); }
void BM_SoftClip (benchmark::State& s) { runShaper (s, [] (float x) { return zt::softClip (x, 0.3f); }); }
void BM_BiasedShaper (benchmark::State& s) { runShaper (s, [] (float x) { return zt::biasedShaper (x); }); }

// The rational tanh's antiderivative with the square-root part, as a Tape band takes it: a run of
// 256 oversampled values below the clipping point, on the AVX2 path (arg 1) or the baseline (arg 0).
void BM_RationalTanhIntegralHalfRoot (benchmark::State& state)
{
    zt::forceBaselineKernels (state.range (0) == 0);
    std::vector<double> x (256), y (256);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 2.5 * std::sin (0.05 * (double) i);
    for (auto _ : state)
    {
        zt::rationalTanhIntegralHalfRootBatch (x.data(), y.data(), (int) x.size());
        benchmark::DoNotOptimize (y.data());
    }
    zt::forceBaselineKernels (false);
    state.SetItemsProcessed (state.iterations() * (int64_t) x.size());
}

// The sines of a delay's modulation phases over a 512-sample run (angles in [0, 2 pi)), through
// the baseline's library calls (arg 0), the AVX2 path (1) or the AVX-512 one (2); a path the CPU
// lacks falls back as at load.
void BM_SinBatch (benchmark::State& state)
{
    zt::forceBaselineKernels (state.range (0) == 0);
    zt::forceAvx2Kernels (state.range (0) == 1);
    std::vector<float> x (512), y (512);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 6.2831853f * (float) i / (float) x.size();
    for (auto _ : state)
    {
        zt::sinBatch (x.data(), y.data(), (int) x.size());
        benchmark::DoNotOptimize (y.data());
    }
    zt::forceBaselineKernels (false);
    zt::forceAvx2Kernels (false);
    state.SetItemsProcessed (state.iterations() * (int64_t) x.size());
}
} // namespace

BENCHMARK (BM_SinBatch)->ArgName ("path")->Arg (0)->Arg (1)->Arg (2);
BENCHMARK (BM_RationalTanhIntegralHalfRoot)->ArgName ("avx2")->Arg (0)->Arg (1);
BENCHMARK (BM_FastTanh);
BENCHMARK (BM_SoftClip);
BENCHMARK (BM_BiasedShaper);
