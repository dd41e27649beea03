#include "core/Shapers.h"
#include <benchmark/benchmark.h>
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
} // namespace

BENCHMARK (BM_FastTanh);
BENCHMARK (BM_SoftClip);
BENCHMARK (BM_BiasedShaper);
