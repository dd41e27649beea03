// Pitch correction: the analysis feed alone (rings, low-passes, frame analysis and note decision),
// and the whole module through process(), per stereo frame in 512-sample blocks, and as percent of
// one core.
#include "modules/vocal/PitchCorrect.h"
#include "bench/BlockCost.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <ctime>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

using zt::bench::BoundModule;

// CPU time of this thread: the slowest block without the time the loaded machine takes it away.
double threadMicroseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1.0e6 + (double) now.tv_nsec * 1.0e-3;
}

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

    state.SetItemsProcessed (state.iterations() * blockSize);
    zt::bench::reportBlockCost (state, blockSize, sampleRate);
}
} // namespace

// The whole module, Studio, "Alto / Tenor", on a sung note of 12 harmonics around 60.9 (C#4 a
// tenth of a semitone flat) with a 5.5 Hz vibrato of 0.5 st, corrected to C4 (about a semitone),
// formant +2. Also reports the slowest block in thread CPU time (worst_block_us). Args: sample rate.
void BM_PitchCorrect (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = (double) state.range (0);
    zt::PitchCorrect pitch ("tune", "Tune", 60.0f);
    BoundModule bound (pitch);
    bound.set ("retune", 20.0f);
    bound.set ("formant", 2.0f);
    pitch.prepare (rate, blockSize, 2);

    const int length = (int) (4 * rate) / blockSize * blockSize;
    juce::AudioBuffer<float> input (2, length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double note = 60.9 + 0.25 * std::sin (2 * M_PI * 5.5 * t);
        phase += 2 * M_PI * 440.0 * std::pow (2.0, (note - 69.0) / 12.0) / rate;
        double v = 0.0;
        for (int k = 1; k <= 12; ++k)
            v += std::sin (k * phase) / k;
        input.setSample (0, i, (float) (0.25 * v));
        input.setSample (1, i, (float) (0.23 * v));
    }
    juce::AudioBuffer<float> work (2, blockSize);
    zt::ProcessContext context;
    context.sampleRate = rate;

    int position = 0;
    double worst = 0.0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, input, c, position, blockSize);
        const double start = threadMicroseconds();
        pitch.process (work, context);
        worst = std::max (worst, threadMicroseconds() - start);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::DoNotOptimize (work.getReadPointer (1));
        position = (position + blockSize) % length;
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    zt::bench::reportBlockCost (state, blockSize, rate);
    state.counters["worst_block_us"] = worst;
    state.counters["correction_st"] = pitch.correction;
}

BENCHMARK (BM_PitchAnalysisFeed)->ArgNames ({ "input" })->Arg (1)->Arg (2);
BENCHMARK (BM_PitchCorrect)->ArgNames ({ "rate" })->Arg (48000)->Arg (96000);
