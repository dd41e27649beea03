#include "core/dsp/LufsMeter.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
// One 512-sample stereo block of two sines.
std::pair<std::vector<float>, std::vector<float>> stereoBlock()
{
    std::vector<float> left (512), right (512);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.5f * (float) std::sin (0.13 * (double) i);
        right[i] = 0.5f * (float) std::sin (0.07 * (double) i);
    }
    return { left, right };
}

// One 512-sample stereo block per iteration; items are stereo sample frames.
void BM_LufsMeterStereo (benchmark::State& state)
{
    zt::LufsMeter meter;
    meter.prepare (48000.0);
    const auto [left, right] = stereoBlock();
    const float* channels[2] = { left.data(), right.data() };
    for (auto _ : state)
    {
        meter.process (channels, 2, 512);
        benchmark::DoNotOptimize (meter.blockSum);
    }
    state.SetItemsProcessed (state.iterations() * 512);
}

// The processor's two meters (output and input) over one 512-sample stereo block per iteration;
// items are stereo sample frames.
void BM_LufsMeterPair (benchmark::State& state)
{
    zt::LufsMeter output, input;
    output.prepare (48000.0);
    input.prepare (48000.0);
    const auto [left, right] = stereoBlock();
    const float* channels[2] = { left.data(), right.data() };
    for (auto _ : state)
    {
        zt::LufsMeter::processPair (output, channels, input, channels, 2, 512);
        benchmark::DoNotOptimize (output.blockSum);
        benchmark::DoNotOptimize (input.blockSum);
    }
    state.SetItemsProcessed (state.iterations() * 512);
}
} // namespace

BENCHMARK (BM_LufsMeterStereo);
BENCHMARK (BM_LufsMeterPair);
