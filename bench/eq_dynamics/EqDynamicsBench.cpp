// The equaliser and dynamics modules through process(), and the shared four-times FIR kernel.
// Reported per stereo sample frame (items) and as percent of one core at the real-time rate.
#include "core/dsp/Fir4xKernel.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/eq_dynamics/FetComp.h"
#include "modules/eq_dynamics/GateExpander.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>

namespace
{
constexpr int blockSize = 512;

using zt::bench::BoundModule;

// One second of seeded noise bursts: 100 ms at -6 dBFS peak, 100 ms at -70 dBFS, so a gate at
// -40 dB opens and closes ten times a second.
juce::AudioBuffer<float> bursts (int channels, double sampleRate)
{
    const int length = (int) sampleRate;
    const int segment = length / 10;
    juce::AudioBuffer<float> b (channels, length);
    juce::Random random (7);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * ((i / segment) % 2 == 0 ? 0.5f : 3.0e-4f));
    return b;
}

// args: mode (0 gate, 1 expander), SC HPF index, key (0 main input, 1 external mono sidechain),
// sample rate. Each block is copied from the one-second signal before processing, so every
// iteration sees the same material; the copy is part of the time (about 0.1 ns per frame).
void BM_GateExpander (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (3);
    zt::GateExpander gate ("gate", "Gate");
    BoundModule bound (gate);
    bound.set ("thresh", -40.0f);
    bound.set ("mode", (float) state.range (0));
    bound.set ("schpf", (float) state.range (1));
    bound.set ("extsc", (float) state.range (2));
    gate.prepare (sampleRate, blockSize, 2);

    const auto input = bursts (2, sampleRate);
    const auto key = bursts (1, sampleRate);
    juce::AudioBuffer<float> work (2, blockSize);
    juce::AudioBuffer<float> keyBlock (1, blockSize);
    zt::ProcessContext context;
    context.sampleRate = sampleRate;
    if (state.range (2) != 0)
        context.sidechain = &keyBlock;

    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, input, c, position, blockSize);
        keyBlock.copyFrom (0, 0, key, 0, position, blockSize);
        gate.process (work, context);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::DoNotOptimize (work.getReadPointer (1));
        position += blockSize;
        if (position + blockSize > input.getNumSamples())
            position = 0;
    }

    const double iterations = (double) state.iterations();
    using Counter = benchmark::Counter;
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["core_pct"] = Counter (iterations * blockSize / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}

// The FET compressor: four-times oversampled detector, gain computer and FET stage. Args: ratio
// choice (0 "4:1", 4 "ALL"), external sidechain (0/1), signal (0 loud noise, the worst case for
// the detector's branches; 1 a chord swelling and fading), sample rate. Loud enough that the
// compressor works all the time; the sidechain carries the same signal. Stereo link on, unless
// in BM_FetCompUnlinked (each channel then has a detector level and a gain of its own).
void runFetComp (benchmark::State& state, bool linked)
{
    juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (3);
    const bool noise = state.range (2) == 0;
    zt::FetComp fet ("fet", "FET", true);
    BoundModule bound (fet);
    bound.set ("ratio", (float) state.range (0));
    bound.set ("extsc", (float) state.range (1));
    bound.set ("input", 12.0f);
    bound.set ("mix", 70.0f);
    bound.set ("link", linked ? 1.0f : 0.0f);
    fet.prepare (sampleRate, blockSize, 2);
    fet.reset();

    const int length = 32 * blockSize;
    juce::AudioBuffer<float> input (2, length);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double chord = std::sin (2 * M_PI * 110.0 * t) + 0.7 * std::sin (2 * M_PI * 277.0 * t + c)
                               + 0.5 * std::sin (2 * M_PI * 1650.0 * t);
            const auto tone = (float) (0.25 * chord * (0.6 + 0.4 * std::sin (2 * M_PI * 3.0 * t)));
            input.setSample (c, i, noise ? random.nextFloat() - 0.5f : tone);
        }
    juce::AudioBuffer<float> work (2, blockSize), keyBlock (2, blockSize);
    zt::ProcessContext context;
    context.sampleRate = sampleRate;
    context.sidechain = &keyBlock;

    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
        {
            work.copyFrom (c, 0, input, c, position, blockSize);
            keyBlock.copyFrom (c, 0, input, c, position, blockSize);
        }
        fet.process (work, context);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::DoNotOptimize (work.getReadPointer (1));
        position = (position + blockSize) % length;
    }

    const double iterations = (double) state.iterations();
    using Counter = benchmark::Counter;
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["core_pct"] = Counter (iterations * blockSize / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}

void BM_FetComp (benchmark::State& state) { runFetComp (state, true); }
void BM_FetCompUnlinked (benchmark::State& state) { runFetComp (state, false); }

// The kernel: the first call builds the table (reported once as build_us), every later call is a
// pointer load (the time per iteration).
void BM_Fir4xKernel (benchmark::State& state)
{
    static double buildMicroseconds = -1.0;
    if (buildMicroseconds < 0.0)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (zt::fir4xUpKernel());
        buildMicroseconds = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (zt::fir4xUpKernel());
    state.counters["build_us"] = buildMicroseconds;
}

//==============================================================================
// The dynamic EQ, 48 kHz stereo: static bells, dynamic bands with a sidechain, steep cuts, the
// linear-phase path and one kernel build. ns per sample frame, the worst block in microseconds
// and the share of one core. The module goes before its parameter state (its kernel thread reads
// a parameter until it is joined).
struct BoundEq
{
    explicit BoundEq (int bands) : eq (std::make_unique<zt::DynEQ> ("eq", bands, "EQ")), bound (*eq) {}
    ~BoundEq() { eq.reset(); }
    void band (int b, const char* key, float value) { bound.set ("b" + juce::String (b + 1) + "_" + key, value); }

    std::unique_ptr<zt::DynEQ> eq;
    BoundModule bound;
};

juce::AudioBuffer<float> stereoNoise (int samples, int seed)
{
    juce::AudioBuffer<float> b (2, samples);
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

void runDynEq (benchmark::State& state, BoundEq& b, const juce::AudioBuffer<float>* sidechain)
{
    juce::ScopedNoDenormals noDenormals;
    const int block = (int) state.range (0);
    const double sampleRate = 48000.0;
    b.eq->prepare (sampleRate, block, 2);
    b.eq->reset();
    zt::ProcessContext context;
    context.sampleRate = sampleRate;
    context.sidechain = sidechain;

    const auto source = stereoNoise (1 << 16, 3);
    juce::AudioBuffer<float> buffer (2, block);
    for (int i = 0; i < (int) (sampleRate / block); ++i)  // fades and glides settle first
        b.eq->process (buffer, context);

    int offset = 0;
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
    BoundEq b (8);
    for (int i = 0; i < 8; ++i)
    {
        b.band (i, "use", 1.0f);
        b.band (i, "gain", i % 2 == 0 ? 4.0f : -3.0f);
    }
    runDynEq (state, b, nullptr);
}

void BM_DynEqDynamicSidechain (benchmark::State& state)
{
    BoundEq b (24);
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
    const auto key = stereoNoise ((int) state.range (0), 5);
    runDynEq (state, b, &key);
}

void BM_DynEqSteepCuts (benchmark::State& state)
{
    BoundEq b (24);
    for (int i = 0; i < 24; ++i)
    {
        b.band (i, "use", 1.0f);
        b.band (i, "type", i % 2 == 0 ? 3.0f : 4.0f);
        b.band (i, "slope", 8.0f);
        b.band (i, "freq", i % 2 == 0 ? 20.0f + (float) i : 20000.0f - 10.0f * (float) i);
    }
    runDynEq (state, b, nullptr);
}

// Linear phase at its largest resolution: one 256-sample FFT block per 256 samples, so a 32-sample
// callback's worst case is the one that completes a block.
void BM_DynEqLinearPhase (benchmark::State& state)
{
    BoundEq b (8);
    for (int i = 0; i < 8; ++i)
    {
        b.band (i, "use", 1.0f);
        b.band (i, "gain", i % 2 == 0 ? 4.0f : -3.0f);
    }
    b.bound.set ("linear", 1.0f);
    b.bound.set ("linres", 3.0f);
    runDynEq (state, b, nullptr);
}

// One forced kernel build at 192 kHz "Max" (131072 taps) with 24 kernel bands.
void BM_DynEqKernelBuild (benchmark::State& state)
{
    BoundEq b (24);
    for (int i = 0; i < 24; ++i)
    {
        b.band (i, "use", 1.0f);
        b.band (i, "type", (float) (i % 9));
        b.band (i, "gain", 3.0f);
        b.band (i, "freq", 30.0f * std::pow (1.3f, (float) i));
    }
    b.bound.set ("linres", 3.0f);
    b.eq->prepare (192000.0, 512, 2);
    for (auto _ : state)
        b.eq->buildKernel (true);
}
} // namespace

BENCHMARK (BM_DynEqStaticBells)->ArgName ("block")->Arg (32)->Arg (512);
BENCHMARK (BM_DynEqDynamicSidechain)->ArgName ("block")->Arg (32)->Arg (512);
BENCHMARK (BM_DynEqSteepCuts)->ArgName ("block")->Arg (32)->Arg (512);
BENCHMARK (BM_DynEqLinearPhase)->ArgName ("block")->Arg (32)->Arg (512);
BENCHMARK (BM_DynEqKernelBuild)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GateExpander)
    ->ArgNames ({ "mode", "schpf", "key", "rate" })
    ->Args ({ 0, 0, 0, 48000 })
    ->Args ({ 1, 0, 0, 48000 })
    ->Args ({ 0, 3, 0, 48000 })
    ->Args ({ 1, 3, 0, 48000 })
    ->Args ({ 0, 0, 1, 48000 })
    ->Args ({ 0, 3, 1, 48000 })
    ->Args ({ 1, 3, 1, 48000 })
    ->Args ({ 0, 0, 0, 192000 })
    ->Args ({ 1, 0, 0, 192000 })
    ->Args ({ 0, 3, 1, 192000 })
    ->Args ({ 1, 3, 1, 192000 });
BENCHMARK (BM_FetComp)
    ->ArgNames ({ "ratio", "extsc", "signal", "rate" })
    ->ArgsProduct ({ { 0, 4 }, { 0, 1 }, { 0, 1 }, { 48000, 192000 } });
BENCHMARK (BM_FetCompUnlinked)->ArgNames ({ "ratio", "extsc", "signal", "rate" })->ArgsProduct ({ { 0 }, { 0 }, { 0, 1 }, { 48000 } });
BENCHMARK (BM_Fir4xKernel);
