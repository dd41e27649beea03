// The delay engine per block at 48 kHz stereo: each mode plain, the heaviest colour (Diffuse, a
// smearing style, eight custom taps, ping-pong), blocks that contain a self-reset (a NaN in every
// block), and the worst block: the first self-reset after a long run, which clears both
// four-second lines whole. Reported per sample and channel, per block and as percent of one core
// at the real-time rate.
#include "core/dsp/DelayEngine.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <benchmark/benchmark.h>
#include <limits>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

struct Blocks
{
    std::vector<float> left, right, outLeft, outRight;
    explicit Blocks (int n) : left ((size_t) n), right ((size_t) n), outLeft ((size_t) n), outRight ((size_t) n)
    {
        juce::Random random (1);
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = 0.5f * random.nextFloat() - 0.25f;
            right[(size_t) i] = 0.5f * random.nextFloat() - 0.25f;
        }
    }
};

// Feedback 0.6 and all eight custom taps at half level (heard when the pattern is 7).
zt::DelaySettings settingsOf (int mode, int style, int pattern, bool pingPong)
{
    zt::DelaySettings s;
    s.mode = mode;
    s.style = style;
    s.pattern = pattern;
    s.pingPong = pingPong;
    s.feedback = 0.6f;
    for (auto& level : s.tapLevel)
        level = 0.5f;
    return s;
}

void report (benchmark::State& state, int block)
{
    using Counter = benchmark::Counter;
    const double iterations = (double) state.iterations();
    state.SetItemsProcessed ((int64_t) state.iterations() * block * 2);
    state.counters["us_per_block"] = Counter (iterations * 1.0e-6, Counter::kIsRate | Counter::kInvert);
    state.counters["core_pct"] = Counter (iterations * (double) block / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}

// args: mode, style, pattern (7 = custom taps, all eight sounding), ping-pong, block
void BM_DelayEngine (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const auto s = settingsOf ((int) state.range (0), (int) state.range (1), (int) state.range (2), state.range (3) != 0);
    const int block = (int) state.range (4);

    zt::DelayEngine engine;
    engine.prepare (sampleRate);
    Blocks b (block);
    for (int i = 0; i < 200; ++i)  // past the fades, lines filled
        engine.process (b.left.data(), b.right.data(), b.outLeft.data(), b.outRight.data(), block, s);
    for (auto _ : state)
    {
        engine.process (b.left.data(), b.right.data(), b.outLeft.data(), b.outRight.data(), block, s);
        benchmark::DoNotOptimize (b.outLeft.data());
        benchmark::DoNotOptimize (b.outRight.data());
    }
    report (state, block);
}

// The heaviest colour with a NaN in every block: one self-reset per block, the rest silent.
void BM_DelayEngineSelfReset (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const auto s = settingsOf (3, 15, 7, true);
    const int block = (int) state.range (0);

    zt::DelayEngine engine;
    engine.prepare (sampleRate);
    Blocks b (block);
    b.left[(size_t) (block / 2)] = std::numeric_limits<float>::quiet_NaN();
    for (auto _ : state)
    {
        engine.process (b.left.data(), b.right.data(), b.outLeft.data(), b.outRight.data(), block, s);
        benchmark::DoNotOptimize (b.outLeft.data());
    }
    report (state, block);
}

// The worst single block: the first self-reset after more than the lines' length of audio, when
// both four-second lines are cleared whole (block 256).
void BM_DelayEngineFirstSelfReset (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const auto s = settingsOf (3, 15, 7, true);
    const int block = 256;
    zt::DelayEngine engine;
    engine.prepare (sampleRate);
    Blocks clean (block), bad (block);
    bad.left[(size_t) (block / 2)] = std::numeric_limits<float>::quiet_NaN();
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 1100; ++i)  // 5.9 s of audio
            engine.process (clean.left.data(), clean.right.data(), clean.outLeft.data(), clean.outRight.data(), block, s);
        state.ResumeTiming();
        engine.process (bad.left.data(), bad.right.data(), bad.outLeft.data(), bad.outRight.data(), block, s);
        benchmark::DoNotOptimize (bad.outLeft.data());
    }
    report (state, block);
}
} // namespace

BENCHMARK (BM_DelayEngine)
    ->ArgNames ({ "mode", "style", "pattern", "pingpong", "block" })
    ->Args ({ 0, 0, 0, 0, 256 })
    ->Args ({ 1, 0, 0, 0, 256 })
    ->Args ({ 2, 0, 0, 0, 256 })
    ->Args ({ 3, 0, 0, 0, 256 })
    ->Args ({ 3, 15, 7, 1, 256 })
    ->Args ({ 3, 4, 7, 1, 256 })
    ->Args ({ 1, 8, 6, 1, 256 })
    ->Args ({ 3, 15, 7, 1, 32 });
BENCHMARK (BM_DelayEngineSelfReset)->ArgNames ({ "block" })->Arg (64)->Arg (256)->Arg (1024);
BENCHMARK (BM_DelayEngineFirstSelfReset)->Iterations (20);
