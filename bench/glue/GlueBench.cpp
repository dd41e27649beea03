// The vocal glue: the link table under two audio threads, and the two roles through process().
// Reported per run or per sample frame, and as percent of one core at the real-time rate.
#include "modules/glue/LinkTable.h"
#include "modules/glue/TethrixGlue.h"
#include "platform/Platform.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace
{
using Counter = benchmark::Counter;

// A beat and a vocal instance on one channel, each on its own thread, publish and read every
// 32-sample run at 48 kHz: thread 0 publishes the beat and reads the vocal, thread 1 reads the
// beat and publishes the vocal. Time per run and thread; core_pct per instance.
void BM_GlueLinkPerRun (benchmark::State& state)
{
    auto& slot = zt::linkTable().slot (3);
    const bool beatSide = state.thread_index() == 0;
    const void* self = beatSide ? (const void*) &slot.beatStamp : (const void*) &slot.vocalStamp;
    zt::LinkSlot::Beat beat;
    beat.loudness = -14.0f;
    beat.bands.fill (-30.0f);
    beat.tempo = 92.0f;
    zt::LinkSlot::Vocal vocal;
    vocal.activity = 0.7f;
    vocal.bands.fill (-24.0f);
    int heard = 0;

    for (auto _ : state)
    {
        const double now = zt::platform::highResMillis();
        if (beatSide)
        {
            slot.publishBeat (beat, now, self);
            zt::LinkSlot::Vocal read;
            heard += slot.readVocal (now, self, read) ? 1 : 0;
            benchmark::DoNotOptimize (read);
        }
        else
        {
            zt::LinkSlot::Beat read;
            heard += slot.readBeat (now, self, read) ? 1 : 0;
            benchmark::DoNotOptimize (read);
            slot.publishVocal (vocal, now, self);
        }
    }
    state.counters["heard_pct"] = Counter (100.0 * heard / (double) std::max<int64_t> (1, state.iterations()), Counter::kAvgThreads);
    state.counters["core_pct"] = Counter ((double) state.iterations() * 32.0 / 48000.0 / 100.0,
                                          Counter::kIsRate | Counter::kInvert | Counter::kAvgThreads);
}
BENCHMARK (BM_GlueLinkPerRun)->Threads (2)->UseRealTime();

// CPU time of the calling thread, in microseconds: blocks are not charged for being preempted.
double threadMicros()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e6 * (double) t.tv_sec + 1.0e-3 * (double) t.tv_nsec;
}

// A sung line (a gliding tone with breath noise, in phrases) and a beat (noise with a kick every
// half second), two seconds each, seeded.
void makeSignals (double rate, juce::AudioBuffer<float>& vocal, juce::AudioBuffer<float>& beat)
{
    const int n = (int) (2.0 * rate);
    vocal.setSize (2, n);
    beat.setSize (2, n);
    juce::Random random (7);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        phase += 2.0 * M_PI * (220.0 + 30.0 * std::sin (2.0 * M_PI * 0.7 * t)) / rate;
        const double phraseGain = std::fmod (t, 1.0) < 0.8 ? 1.0 : 0.0;
        const double kick = std::exp (-std::fmod (t, 0.5) * 20.0) * std::sin (2.0 * M_PI * 55.0 * t);
        for (int ch = 0; ch < 2; ++ch)
        {
            vocal.setSample (ch, i, (float) (phraseGain * (0.2 * std::sin (phase) + 0.01 * (random.nextFloat() - 0.5f))));
            beat.setSample (ch, i, (float) (0.5 * kick + 0.15 * (random.nextFloat() - 0.5f)));
        }
    }
}

// One role through process() in 512-sample stereo blocks with its partner on the sidechain: the
// vocal role with a sidechain beat and look-ahead on, the beat role with a sidechain vocal and
// pocket 100 %. Args: role (0 vocal, 1 beat), sample rate. ns_per_sample per stereo frame;
// worst_us the slowest block (thread CPU time), p999_us its 99.9th percentile; core_pct the mean.
void BM_GlueRole (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int role = (int) state.range (0);
    const double rate = (double) state.range (1);
    constexpr int block = 512;

    zt::TethrixGlue glue ("teth");
    zt::bench::BoundModule bound (glue);
    bound.set ("role", (float) role);
    bound.set ("link", 2.0f);
    bound.set ("look", 1.0f);
    bound.set ("pocket", 100.0f);
    glue.prepare (rate, block, 2);
    glue.reset();

    juce::AudioBuffer<float> vocal, beat;
    makeSignals (rate, vocal, beat);
    const auto& input = role == 0 ? vocal : beat;
    const auto& side = role == 0 ? beat : vocal;
    const int blocks = input.getNumSamples() / block;
    juce::AudioBuffer<float> buffer (2, block), sidechain (2, block);
    zt::ProcessContext context;
    context.sampleRate = rate;
    context.sidechain = &sidechain;

    int position = 0;
    const auto next = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            buffer.copyFrom (ch, 0, input, ch, position * block, block);
            sidechain.copyFrom (ch, 0, side, ch, position * block, block);
        }
        position = (position + 1) % blocks;
    };
    for (int b = 0; b < blocks; ++b) // one pass to settle meters, gate and ride
    {
        next();
        glue.process (buffer, context);
    }

    std::vector<double> times;
    times.reserve (1 << 20);
    for (auto _ : state)
    {
        next();
        const double start = threadMicros();
        glue.process (buffer, context);
        if (times.size() < times.capacity())
            times.push_back (threadMicros() - start);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::DoNotOptimize (buffer.getReadPointer (1));
    }
    std::sort (times.begin(), times.end());
    const double iterations = (double) state.iterations();
    state.SetItemsProcessed ((int64_t) (iterations * block));
    state.counters["ns_per_sample"] = Counter (iterations * block * 1.0e-9, Counter::kIsRate | Counter::kInvert);
    state.counters["core_pct"] = Counter (iterations * block / rate / 100.0, Counter::kIsRate | Counter::kInvert);
    state.counters["worst_us"] = times.empty() ? 0.0 : times.back();
    state.counters["p999_us"] = times.empty() ? 0.0 : times[(size_t) (0.999 * (double) (times.size() - 1))];
    state.counters["budget_us"] = 1.0e6 * block / rate;
    state.counters["link_state"] = glue.linkState.load();
}
BENCHMARK (BM_GlueRole)->ArgNames ({ "role", "rate" })->ArgsProduct ({ { 0, 1 }, { 48000, 96000, 192000 } });
} // namespace
