// Pitch correction: the analysis feed alone (rings, low-passes, frame analysis and note decision),
// per stereo input frame at 48 kHz in 512-sample blocks, and as percent of one core.
#include "modules/vocal/PitchCorrect.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

using zt::bench::BoundModule;

// Args: input type (1 "Alto / Tenor" on 220 Hz, 2 "Low Male" on 110 Hz, the longest windows).
void BM_PitchAnalysisFeed (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int type = (int) state.range (0);
    const double hz = type == 2 ? 110.0 : 220.0;
    zt::PitchCorrect pitch ("tune", "Tune", 60.0f);
    BoundModule bound (pitch);
    bound.set ("input", (float) type);
    pitch.prepare (sampleRate, blockSize, 2);
    pitch.captureParameters();

    const int length = 64 * blockSize;
    std::vector<float> left ((size_t) length), right ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        left[(size_t) i] = (float) (0.4 * std::sin (2 * M_PI * hz * i / sampleRate));
        right[(size_t) i] = (float) (0.4 * std::sin (2 * M_PI * hz * i / sampleRate + 0.3));
    }

    int position = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            pitch.feedAnalysis (left[(size_t) (position + i)], right[(size_t) (position + i)]);
            ++pitch.sampleCounter;
        }
        position = (position + blockSize) % length;
    }
    benchmark::DoNotOptimize (pitch.frameCount);

    const double iterations = (double) state.iterations();
    using Counter = benchmark::Counter;
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["core_pct"] = Counter (iterations * blockSize / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}
} // namespace

BENCHMARK (BM_PitchAnalysisFeed)->ArgNames ({ "input" })->Arg (1)->Arg (2);
