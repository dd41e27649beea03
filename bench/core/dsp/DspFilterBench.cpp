#include "core/dsp/FilterDesigner.h"
#include "core/dsp/StateVariableFilter.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace
{
// designFilter: args are type, frequency (Hz), slope index; 48 kHz. The frequency is nudged each
// iteration so nothing can be hoisted out of the loop.
void BM_DesignFilter (benchmark::State& state)
{
    const int type = (int) state.range (0);
    const double freq = (double) state.range (1);
    const int slope = (int) state.range (2);
    double nudge = 0.0;
    for (auto _ : state)
    {
        auto d = zt::designFilter (type, freq + nudge, 6.0, 0.9, slope, 48000.0);
        benchmark::DoNotOptimize (d);
        nudge = nudge > 1.0 ? 0.0 : nudge + 1.0e-3;
    }
}

// A stereo block of noise, the input of the per-sample benchmarks.
struct NoiseBlock
{
    std::vector<double> left, right, outLeft, outRight;
    explicit NoiseBlock (size_t n) : left (n), right (n), outLeft (n), outRight (n)
    {
        juce::Random random (1);
        for (size_t i = 0; i < n; ++i)
        {
            left[i] = random.nextDouble() * 2.0 - 1.0;
            right[i] = random.nextDouble() * 2.0 - 1.0;
        }
    }
};

// The owners' sample loop: tick() per frame, then each channel through the cascade.
inline void runCascade (zt::SvfCascade& cascade, NoiseBlock& b)
{
    for (size_t i = 0; i < b.left.size(); ++i)
    {
        cascade.tick();
        b.outLeft[i] = cascade.processSample (b.left[i], 0);
        b.outRight[i] = cascade.processSample (b.right[i], 1);
    }
    benchmark::DoNotOptimize (b.outLeft.data());
    benchmark::DoNotOptimize (b.outRight.data());
}

// SvfCascade with `sections` sections (a 96 dB/oct design cut to that many); items are
// samples x channels, so the time per item is the cost per sample and channel. The audio thread
// runs with denormals flushed, as here.
void BM_SvfCascade (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    auto design = zt::designFilter (zt::FilterType::lowCut, 80.0, 0.0, 0.7071, 8, 48000.0);
    design.count = (int) state.range (0);
    zt::SvfCascade cascade;
    cascade.setDesign (design);
    NoiseBlock block (512);
    for (auto _ : state)
        runCascade (cascade, block);
    state.SetItemsProcessed (state.iterations() * 2 * (int64_t) block.left.size());
}

// The same while every section ramps the whole time (one division per section and frame).
void BM_SvfCascadeRamping (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    auto a = zt::designFilter (zt::FilterType::lowCut, 80.0, 0.0, 0.7071, 8, 48000.0);
    auto b = zt::designFilter (zt::FilterType::lowCut, 90.0, 0.0, 0.7071, 8, 48000.0);
    a.count = b.count = (int) state.range (0);
    zt::SvfCascade cascade;
    cascade.setDesign (a);
    NoiseBlock block (512);
    bool toB = true;
    for (auto _ : state)
    {
        cascade.rampToDesign (toB ? b : a, 512);
        toB = ! toB;
        runCascade (cascade, block);
    }
    state.SetItemsProcessed (state.iterations() * 2 * (int64_t) block.left.size());
}

void BM_StateVariableFilter (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    zt::StateVariableFilter svf;
    svf.setup (4, 1000.0f, 1.0f, 6.0f);
    NoiseBlock noise (512);
    std::vector<float> left (noise.left.begin(), noise.left.end()), right (noise.right.begin(), noise.right.end());
    std::vector<float> outLeft (512), outRight (512);
    for (auto _ : state)
    {
        for (size_t i = 0; i < left.size(); ++i)
        {
            outLeft[i] = svf.processSample (left[i], 0);
            outRight[i] = svf.processSample (right[i], 1);
        }
        benchmark::DoNotOptimize (outLeft.data());
        benchmark::DoNotOptimize (outRight.data());
    }
    state.SetItemsProcessed (state.iterations() * 2 * (int64_t) left.size());
}
} // namespace

// Plain bell (matched section only), refined bell and high shelf above 0.2 pi, a refitted 24 dB
// high cut, and the steepest cuts.
BENCHMARK (BM_DesignFilter)
    ->ArgNames ({ "type", "hz", "slope" })
    ->Args ({ zt::FilterType::bell, 1000, 0 })
    ->Args ({ zt::FilterType::bell, 15000, 0 })
    ->Args ({ zt::FilterType::highShelf, 12000, 0 })
    ->Args ({ zt::FilterType::highCut, 12000, 3 })
    ->Args ({ zt::FilterType::lowCut, 1000, 8 })
    ->Args ({ zt::FilterType::highCut, 1000, 8 });
BENCHMARK (BM_SvfCascade)->Arg (1)->Arg (4)->Arg (8);
BENCHMARK (BM_SvfCascadeRamping)->Arg (1)->Arg (4)->Arg (8);
BENCHMARK (BM_StateVariableFilter);
