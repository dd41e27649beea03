// The reverb engine per algorithm, the whole module, the worst block (the one in which an
// algorithm switch reaches silence and the engine clears and reloads), and one display paint. Stereo, seeded noise,
// denormals flushed as on the audio thread; core_pct is percent of one core at real time.
#include "core/dsp/ReverbEngine.h"
#include "modules/space/Reverb.h"
#include "modules/space/ReverbPanel.h"
#include "bench/BoundModule.h"
#include "tests/testproduct/TestSupport.h"
#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

struct NoiseBlock
{
    std::vector<float> left, right, outLeft, outRight;
    explicit NoiseBlock (size_t n) : left (n), right (n), outLeft (n), outRight (n)
    {
        juce::Random random (1);
        for (size_t i = 0; i < n; ++i)
        {
            left[i] = 0.5f * random.nextFloat() - 0.25f;
            right[i] = 0.5f * random.nextFloat() - 0.25f;
        }
    }
};

void setCounters (benchmark::State& state, int block, double blocksPerIteration = 1.0)
{
    using Counter = benchmark::Counter;
    const double iterations = (double) state.iterations() * blocksPerIteration;
    state.SetItemsProcessed ((int64_t) (iterations * block * 2));
    state.counters["core_pct"] = Counter (iterations * (double) block / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}

// One algorithm at its defaults, warmed up so the tail is dense.
void BM_ReverbEngine (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int block = (int) state.range (1);
    zt::ReverbSettings settings;
    settings.algorithm = (int) state.range (0);
    zt::ReverbEngine engine;
    engine.prepare (sampleRate);
    NoiseBlock b ((size_t) block);
    for (int i = 0; i < (int) (sampleRate / block); ++i)
        engine.process (b.left.data(), b.right.data(), b.outLeft.data(), b.outRight.data(), block, settings);

    for (auto _ : state)
    {
        engine.process (b.left.data(), b.right.data(), b.outLeft.data(), b.outRight.data(), block, settings);
        benchmark::DoNotOptimize (b.outLeft.data());
        benchmark::DoNotOptimize (b.outRight.data());
    }
    setCounters (state, block);
}

// Only the block in which a Hall <-> Plate switch reaches silence is timed.
void BM_ReverbEngineSwitchBlock (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int block = (int) state.range (0);
    zt::ReverbEngine engine;
    engine.prepare (sampleRate);
    NoiseBlock b ((size_t) block);
    zt::ReverbSettings settings;
    const int fadeBlocks = (int) (0.02 * sampleRate) / block;  // whole blocks before the switch point
    const auto run = [&] { engine.process (b.left.data(), b.right.data(), b.outLeft.data(), b.outRight.data(), block, settings); };
    for (int i = 0; i < (int) (sampleRate / block); ++i)
        run();

    for (auto _ : state)
    {
        state.PauseTiming();
        settings.algorithm = 1 - settings.algorithm;
        for (int i = 0; i < fadeBlocks; ++i)
            run();
        state.ResumeTiming();
        run();
        benchmark::DoNotOptimize (b.outLeft.data());
        state.PauseTiming();
        for (int i = 0; i < 2 * fadeBlocks + 2; ++i)
            run();
        state.ResumeTiming();
    }
    setCounters (state, block);
}

// A whole Hall <-> Plate switch (fade out, the clear, back in: 80 ms of blocks) at a rate and a
// block size, each block timed on its own (the thread's CPU time, so that a busy machine's
// preemption does not count); the time reported per iteration is the slowest block of the switch,
// so a clear done in one callback stands out against the per-block cost.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

void BM_ReverbEngineSwitchWorstBlock (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    zt::ReverbEngine engine;
    engine.prepare (rate);
    NoiseBlock b ((size_t) block);
    zt::ReverbSettings settings;
    const auto run = [&] { engine.process (b.left.data(), b.right.data(), b.outLeft.data(), b.outRight.data(), block, settings); };
    for (int i = 0; i < (int) (rate / block); ++i)
        run();

    const int switchBlocks = (int) (0.08 * rate) / block;
    double slowest = 0.0;
    for (auto _ : state)
    {
        settings.algorithm = 1 - settings.algorithm;
        double worst = 0.0;
        for (int i = 0; i < switchBlocks; ++i)
        {
            const double start = threadSeconds();
            run();
            benchmark::DoNotOptimize (b.outLeft.data());
            worst = std::max (worst, threadSeconds() - start);
        }
        state.SetIterationTime (worst);
        slowest = std::max (slowest, worst);
        // Refill the lines so that the next switch clears a full tail again.
        for (int i = 0; i < (int) (0.5 * rate) / block; ++i)
            run();
    }
    state.counters["slowest_us"] = slowest * 1.0e6;
    state.counters["budget_us"] = 1.0e6 * block / rate;   // the block's duration at real time
}

// The module at its defaults with ducking on: engine, era stage, ducking and mix; era 0 Modern,
// 2 1970s (band limit and hiss).
void BM_ReverbModule (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int block = (int) state.range (1);
    zt::Reverb reverb ("verb", "Reverb", 30.0f, 0);
    zt::bench::BoundModule bound (reverb);
    bound.set ("era", (float) state.range (0));
    bound.set ("duck", 50.0f);

    reverb.prepare (sampleRate, block, 2);
    juce::AudioBuffer<float> buffer (2, block);
    NoiseBlock b ((size_t) block);
    zt::ProcessContext context;
    for (auto _ : state)
    {
        buffer.copyFrom (0, 0, b.left.data(), block);
        buffer.copyFrom (1, 0, b.right.data(), block);
        reverb.process (buffer, context);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setCounters (state, block);
}

// One paint of the display, full (944 x 196) or compact (292 x 54), as its 33 ms timer asks.
void BM_ReverbDisplayPaint (benchmark::State& state)
{
    const bool compact = state.range (0) != 0;
    zt::Reverb reverb ("verb", "Reverb", 30.0f, 0);
    zt::bench::BoundModule bound (reverb);
    zt::ModuleUIContext context;
    context.state = &bound.host->state;
    zt::ui::NivaleDisplay display (reverb, context, compact);
    display.setSize (compact ? 292 : 944, compact ? 54 : 196);
    juce::Image image (juce::Image::ARGB, display.getWidth(), display.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        display.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (BM_ReverbEngine)->ArgNames ({ "algo", "block" })->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 64, 512 } });
BENCHMARK (BM_ReverbEngineSwitchBlock)->ArgNames ({ "block" })->Arg (64)->Arg (512);
BENCHMARK (BM_ReverbEngineSwitchWorstBlock)->ArgNames ({ "rate", "block" })->Args ({ 48000, 32 })->Args ({ 192000, 32 })
    ->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (20);
BENCHMARK (BM_ReverbModule)->ArgNames ({ "era", "block" })->ArgsProduct ({ { 0, 2 }, { 512 } });
BENCHMARK (BM_ReverbDisplayPaint)->ArgNames ({ "compact" })->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
