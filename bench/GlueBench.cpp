// The vocal glue: the link table under two audio threads, and the two roles through process().
// Reported per run or per sample frame, and as percent of one core at the real-time rate.
#include "modules/glue/LinkTable.h"
#include "platform/Platform.h"
#include <benchmark/benchmark.h>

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
} // namespace
