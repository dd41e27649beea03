#pragma once

// What the tests of kernels with vector paths and a baseline path share: a way to run a check on
// every path, and a repeatable noise signal to feed them.

#include "core/dsp/VectorKernels.h"
#include <gtest/gtest.h>
#include <random>
#include <type_traits>
#include <vector>

namespace zt::test
{
// Runs f once on each kernel path, the CPU's own first, then (on a CPU with AVX-512) the AVX2
// builds of the kernels that have an AVX-512 one, then the baseline, and restores the choice made
// at load. f may take the path's index (0 for a vector path, 1 for the baseline).
template <typename F>
void onEveryPath (F&& f)
{
    struct Path
    {
        const char* name;
        bool baseline, avx2Only;
    };
    for (const Path path : { Path { "path chosen at load", false, false }, Path { "AVX2 path", false, true },
                             Path { "baseline path", true, false } })
    {
        if (path.avx2Only && ! cpuHasAvx512Kernels())
            continue;
        SCOPED_TRACE (path.name);
        forceBaselineKernels (path.baseline);
        forceAvx2Kernels (path.avx2Only);
        if constexpr (std::is_invocable_v<F, int>)
            f (path.baseline ? 1 : 0);
        else
            f();
    }
    forceBaselineKernels (false);
    forceAvx2Kernels (false);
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
