#pragma once

// What the tests of kernels with a vector path and a baseline path share: a way to run a check on
// both paths, and a repeatable noise signal to feed them.

#include "core/dsp/VectorKernels.h"
#include <gtest/gtest.h>
#include <random>
#include <type_traits>
#include <vector>

namespace zt::test
{
// Runs f once on each kernel path, the CPU's own first, then the baseline, and restores the
// choice made at load. f may take the path's index (0 for the CPU's own, 1 for the baseline).
template <typename F>
void onBothPaths (F&& f)
{
    for (const bool baseline : { false, true })
    {
        SCOPED_TRACE (baseline ? "baseline path" : "path chosen at load");
        forceBaselineKernels (baseline);
        if constexpr (std::is_invocable_v<F, int>)
            f (baseline ? 1 : 0);
        else
            f();
    }
    forceBaselineKernels (false);
}

// n samples of uniform noise in [-amplitude, amplitude], the same for the same seed.
inline std::vector<float> noise (int n, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> u (-amplitude, amplitude);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = u (engine);
    return v;
}
} // namespace zt::test
