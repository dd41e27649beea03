#pragma once

#include <benchmark/benchmark.h>

namespace zt::bench
{
// Reports a block benchmark's cost as microseconds per block and percent of one core at the block's
// real-time rate.
inline void reportBlockCost (benchmark::State& state, int block, double sampleRate)
{
    const double iterations = (double) state.iterations();
    using Counter = benchmark::Counter;
    state.counters["us_per_block"] = Counter (iterations * 1.0e-6, Counter::kIsRate | Counter::kInvert);
    state.counters["core_pct"] = Counter (iterations * (double) block / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}
} // namespace zt::bench
