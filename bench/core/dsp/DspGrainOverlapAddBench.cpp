// Overlap-add of raised-cosine grains (the pitch shifter's synthesis), per grain sample of two
// channels, on the path chosen at load and on the baseline path.
#include "core/dsp/GrainOverlapAdd.h"
#include "core/dsp/VectorKernels.h"
#include <benchmark/benchmark.h>
#include <random>
#include <vector>

namespace
{
// Args: stretch in percent (100 reads in step with the output, other values gather their reads),
// baseline (1 forces the baseline path).
void BM_OverlapAddGrain (benchmark::State& state)
{
    const double stretch = (double) state.range (0) / 100.0;
    zt::forceBaselineKernels (state.range (1) != 0);
    constexpr int inputSize = 32768, outputSize = 4096;
    std::vector<float> input[2], output[2], windowSum ((size_t) outputSize);
    std::mt19937 engine (11);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        input[ch].resize ((size_t) inputSize);
        for (auto& x : input[ch])
            x = u (engine);
        output[ch].assign ((size_t) outputSize, 0.0f);
    }
    const zt::GrainRings rings { { input[0].data(), input[1].data() }, inputSize - 1, { output[0].data(), output[1].data() },
                                 windowSum.data(), outputSize - 1, 2 };

    // Grains of a 220 Hz voice at 48 kHz: half a length of 218 samples, laid one period apart.
    const double halfLength = 218.0, period = 218.2;
    double centre = 1000.3;
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        zt::overlapAddGrain (rings, centre, halfLength, centre + 517.61, stretch, 1.0f);
        benchmark::DoNotOptimize (windowSum.data());
        centre += period;
        samples += 2 * (std::int64_t) halfLength + 1;
    }
    zt::forceBaselineKernels (false);
    state.SetItemsProcessed (samples);
}
} // namespace

BENCHMARK (BM_OverlapAddGrain)->ArgNames ({ "stretch%", "baseline" })->Args ({ 100, 0 })->Args ({ 127, 0 })->Args ({ 100, 1 });
