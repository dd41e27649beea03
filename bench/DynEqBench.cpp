// The dynamic equaliser through process(): static bells, dynamic bands with a sidechain, steep
// cuts, the linear-phase path, and one kernel build. 48 kHz stereo unless named otherwise.
#include "modules/eq_dynamics/DynEQ.h"
#include "tests/testproduct/TestSupport.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>

namespace
{
// One equaliser bound to a parameter state of its own; the module goes before the state.
struct BenchEq
{
    zt::ModuleChain chain;
    std::unique_ptr<zt::test::ParameterHost> host;
    zt::DynEQ* eq = nullptr;

    explicit BenchEq (int bands)
    {
        eq = chain.add<zt::DynEQ> (juce::String ("eq"), bands, juce::String ("EQ"));
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        chain.addParameters (zt::ParamDeclarer::declareMode, &layout, nullptr);
        host = std::make_unique<zt::test::ParameterHost> (std::move (layout));
        chain.addParameters (zt::ParamDeclarer::bindMode, nullptr, &host->state);
    }
    ~BenchEq() { chain.slots.clear(); }

    void set (const juce::String& id, float value)
    {
        auto* p = host->state.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
    void band (int b, const char* key, float value) { set (zt::bandParamId (*eq, b, key), value); }
};

juce::AudioBuffer<float> noiseBuffer (int samples, int seed)
{
    juce::AudioBuffer<float> b (2, samples);
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

// Runs blocks of noise through the module: ns per sample (items are sample frames), the worst
// block in microseconds and the share of one core in real time.
void runBlocks (benchmark::State& state, BenchEq& b, int block, double sampleRate, const juce::AudioBuffer<float>* sidechain)
{
    juce::ScopedNoDenormals noDenormals;
    b.eq->prepare (sampleRate, block, 2);
    b.eq->reset();
    zt::ProcessContext context;
    context.sampleRate = sampleRate;
    context.sidechain = sidechain;

    const auto source = noiseBuffer (1 << 16, 3);
    juce::AudioBuffer<float> buffer (2, block);
    int offset = 0;
    // Settle fades and smoothing first.
    for (int i = 0; i < (int) (sampleRate / block); ++i)
        b.eq->process (buffer, context);

    double worst = 0.0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, offset, block);
        offset = (offset + block) % ((1 << 16) - block);
        const auto start = std::chrono::steady_clock::now();
        b.eq->process (buffer, context);
        worst = std::max (worst, std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    using Counter = benchmark::Counter;
    const double iterations = (double) state.iterations();
    state.SetItemsProcessed (state.iterations() * block);
    state.counters["ns_per_sample"] = Counter (iterations * block * 1.0e-9, Counter::kIsRate | Counter::kInvert);
    state.counters["worst_block_us"] = worst;
    state.counters["core_pct"] = Counter (iterations * (double) block / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}

void BM_DynEqStaticBells (benchmark::State& state)
{
    BenchEq b (8);
    for (int i = 0; i < 8; ++i)
    {
        b.band (i, "use", 1.0f);
        b.band (i, "gain", i % 2 == 0 ? 4.0f : -3.0f);
    }
    runBlocks (state, b, (int) state.range (0), 48000.0, nullptr);
}

void BM_DynEqDynamicSidechain (benchmark::State& state)
{
    BenchEq b (24);
    for (int i = 0; i < 24; ++i)
    {
        b.band (i, "use", 1.0f);
        b.band (i, "type", (float) (i % 3));  // bells and shelves
        b.band (i, "dyn", i % 2 == 0 ? -9.0f : 6.0f);
        b.band (i, "thr", -36.0f);
        b.band (i, "att", 1.0f);
        b.band (i, "rel", 40.0f);
        b.band (i, "sc", 1.0f);
    }
    const auto key = noiseBuffer ((int) state.range (0), 5);
    runBlocks (state, b, (int) state.range (0), 48000.0, &key);
}

void BM_DynEqSteepCuts (benchmark::State& state)
{
    BenchEq b (24);
    for (int i = 0; i < 24; ++i)
    {
        b.band (i, "use", 1.0f);
        b.band (i, "type", i % 2 == 0 ? 3.0f : 4.0f);
        b.band (i, "slope", 8.0f);
        b.band (i, "freq", i % 2 == 0 ? 20.0f + i : 20000.0f - 10.0f * i);
    }
    runBlocks (state, b, (int) state.range (0), 48000.0, nullptr);
}

// The linear-phase path at its largest resolution: one 256-sample FFT block per 256 samples, so a
// 32-sample callback's worst case is the one that completes a block.
void BM_DynEqLinearPhase (benchmark::State& state)
{
    BenchEq b (8);
    for (int i = 0; i < 8; ++i)
    {
        b.band (i, "use", 1.0f);
        b.band (i, "gain", i % 2 == 0 ? 4.0f : -3.0f);
    }
    b.set ("eq_linear", 1.0f);
    b.set ("eq_linres", 3.0f);
    runBlocks (state, b, (int) state.range (0), 48000.0, nullptr);
}

// One forced kernel build at 192 kHz, "Max" (131072 taps), 24 kernel bands.
void BM_DynEqKernelBuild (benchmark::State& state)
{
    BenchEq b (24);
    for (int i = 0; i < 24; ++i)
    {
        b.band (i, "use", 1.0f);
        b.band (i, "type", (float) (i % 9));
        b.band (i, "gain", 3.0f);
        b.band (i, "freq", 30.0f * std::pow (1.3f, (float) i));
    }
    b.set ("eq_linres", 3.0f);
    b.eq->prepare (192000.0, 512, 2);
    for (auto _ : state)
        b.eq->buildKernel (true);
    state.counters["ms_per_build"] = benchmark::Counter ((double) state.iterations() * 1.0e-3,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_DynEqStaticBells)->ArgName ("block")->Arg (32)->Arg (512);
BENCHMARK (BM_DynEqDynamicSidechain)->ArgName ("block")->Arg (32)->Arg (512);
BENCHMARK (BM_DynEqSteepCuts)->ArgName ("block")->Arg (32)->Arg (512);
BENCHMARK (BM_DynEqLinearPhase)->ArgName ("block")->Arg (32)->Arg (512);
BENCHMARK (BM_DynEqKernelBuild)->Unit (benchmark::kMillisecond);
