// The doubler at its heaviest settings: eight "Shift" voices at the widest detune (a splice with its
// correlation search every few milliseconds per voice) and four "Custom" voices a semitone apart,
// at 48 and 192 kHz. Stereo, seeded noise, denormals flushed as on the audio thread. core_pct is
// the mean in percent of one core at real time; worst_us the slowest block seen, splices included, and
// p999_us the 99.9th percentile of the block times.
#include "modules/space/Doubler.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
// CPU time of the calling thread, in microseconds: blocks are not charged for being preempted.
double threadMicros()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e6 * (double) t.tv_sec + 1.0e-3 * (double) t.tv_nsec;
}


// style 3: "Shift", eight voices, detune 30; style 4: "Custom", pitches +100, -100, +50, -50.
void BM_Doubler (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int style = (int) state.range (0);
    const double sampleRate = (double) state.range (1);
    const int block = (int) state.range (2);

    zt::Doubler doubler ("dbl", "Doubler", 30.0f, 0);
    zt::bench::BoundModule bound (doubler);
    bound.set ("style", (float) style);
    bound.set ("voices", 3.0f);
    bound.set ("detune", 30.0f);
    bound.set ("mix", 100.0f);
    const float pitches[] { 100.0f, -100.0f, 50.0f, -50.0f };
    for (int v = 0; v < 4; ++v)
        bound.set ("v" + juce::String (v + 1) + "pitch", pitches[v]);
    doubler.prepare (sampleRate, block, 2);

    juce::AudioBuffer<float> noise (2, block), buffer (2, block);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            noise.setSample (ch, i, 0.5f * random.nextFloat() - 0.25f);
    const zt::ProcessContext context;
    for (int i = 0; i < (int) (sampleRate / block); ++i)  // past the first splices
    {
        buffer.makeCopyOf (noise, true);
        doubler.process (buffer, context);
    }

    std::vector<double> times;
    times.reserve (1 << 20);
    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        const double start = threadMicros();
        doubler.process (buffer, context);
        if (times.size() < times.capacity())
            times.push_back (threadMicros() - start);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::DoNotOptimize (buffer.getReadPointer (1));
    }
    // Thread CPU time leaves out preemption; the 99.9th percentile also leaves out the odd cache or
    // page miss, so it shows the slowest blocks the code itself makes (those with splices).
    std::sort (times.begin(), times.end());
    const double worst = times.empty() ? 0.0 : times.back();
    const double p999 = times.empty() ? 0.0 : times[(size_t) (0.999 * (double) (times.size() - 1))];

    using Counter = benchmark::Counter;
    const double iterations = (double) state.iterations();
    state.SetItemsProcessed ((int64_t) (iterations * block * 2));
    state.counters["core_pct"] = Counter (iterations * (double) block / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
    state.counters["worst_us"] = worst;
    state.counters["p999_us"] = p999;
    state.counters["budget_us"] = 1.0e6 * block / sampleRate;
}
} // namespace

BENCHMARK (BM_Doubler)->ArgNames ({ "style", "rate", "block" })->ArgsProduct ({ { 3, 4 }, { 48000, 192000 }, { 256 } });
