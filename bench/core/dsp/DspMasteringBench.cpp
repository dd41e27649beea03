#include "core/dsp/LoudnessMeter.h"
#include "core/dsp/SoftClipCurve.h"
#include "core/dsp/TruePeak.h"
#include <juce_core/juce_core.h>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <array>
#include <vector>

namespace
{
using benchmark::Counter;

std::vector<float> noise (size_t n, float level, int seed)
{
    juce::Random random (seed);
    std::vector<float> v (n);
    for (auto& x : v)
        x = level * (random.nextFloat() * 2.0f - 1.0f);
    return v;
}

// Percent of one core that a stream of `frames` frames per iteration at `rate` takes.
void setCorePercent (benchmark::State& state, double frames, double rate)
{
    state.counters["core_pct"] = Counter ((double) state.iterations() * frames / rate / 100.0,
                                          Counter::kIsRate | Counter::kInvert);
}

// One loudness meter, stereo at 48 kHz: a whole 100 ms block (4800 frames, one block close) per
// iteration, after the ring and both histograms have filled. Items are stereo frames.
void BM_LoudnessMeterStereo48k (benchmark::State& state)
{
    zt::LoudnessMeter meter;
    meter.prepare (48000.0);
    const auto left = noise (4800, 0.3f, 1), right = noise (4800, 0.3f, 2);
    for (int block = 0; block < 40; ++block)
        for (size_t i = 0; i < left.size(); ++i)
            meter.processFrame (left[i] * (1.0f + 0.02f * (float) block), right[i], true);

    for (auto _ : state)
    {
        for (size_t i = 0; i < left.size(); ++i)
            meter.processFrame (left[i], right[i], true);
        benchmark::DoNotOptimize (meter.momentary);
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) left.size());
    setCorePercent (state, (double) left.size(), 48000.0);
}

// The block close alone, in its worst case: a one-sample block (a 10 Hz rate) so every frame
// closes a block, both histograms fed and scanned, the levels spread over many bins.
void BM_LoudnessMeterBlockClose (benchmark::State& state)
{
    zt::LoudnessMeter meter;
    meter.prepare (10.0);
    const auto left = noise (4096, 0.5f, 3), right = noise (4096, 0.5f, 4);
    for (size_t i = 0; i < left.size(); ++i)
        meter.processFrame (left[i], right[i], true);

    size_t i = 0;
    for (auto _ : state)
    {
        meter.processFrame (left[i], right[i], true);
        i = (i + 1) & 4095;
    }
    benchmark::DoNotOptimize (meter.integrated);
    state.SetItemsProcessed (state.iterations());
}

// The first build of both kernels and their polyphase tables, as the process-wide tables do it.
void BM_Sinc8xKernelsFirstBuild (benchmark::State& state)
{
    std::array<float, zt::sinc8xTaps1025> k1025;
    std::array<float, zt::sinc8xTaps257> k257;
    std::array<float, 8 * zt::sinc8xPhaseLength1025> p1025;
    std::array<float, 8 * zt::sinc8xPhaseLength257> p257;
    for (auto _ : state)
    {
        zt::buildSinc8xKernel1025 (k1025.data());
        zt::buildSinc8xKernel257 (k257.data());
        for (int p = 0; p < 8; ++p)
        {
            for (int m = 0; m < zt::sinc8xPhaseLength1025; ++m)
                p1025[(size_t) (p * 129 + 128 - m)] = 8 * m + p < 1025 ? k1025[(size_t) (8 * m + p)] : 0.0f;
            for (int m = 0; m < zt::sinc8xPhaseLength257; ++m)
                p257[(size_t) (p * 33 + 32 - m)] = 8 * m + p < 257 ? k257[(size_t) (8 * m + p)] : 0.0f;
        }
        benchmark::DoNotOptimize (p1025.data());
        benchmark::DoNotOptimize (p257.data());
    }
}

// Per sample and channel: the limiter's detector (4 x 12 + 8 x 129 products) and the output
// meter's eight 257-tap phases. Items are samples.
void BM_TruePeakDetectors (benchmark::State& state)
{
    const bool limiter = state.range (0) == 0;
    const auto x = noise (4096 + 129, 0.5f, 5);
    zt::sinc8xKernel1025();
    zt::sinc8xKernel257();
    for (auto _ : state)
    {
        float peak = 0.0f;
        for (size_t n = 0; n < 4096; ++n)
            peak = std::max (peak, limiter ? zt::limiterTruePeak (x.data() + n) : zt::sinc8xPeak257 (x.data() + n));
        benchmark::DoNotOptimize (peak);
    }
    state.SetItemsProcessed (state.iterations() * 4096);
}

// The same detectors over runs of 64 windows, as the maximizer calls them: the limiter's with
// no floor (every window summed in full) and with the floor of a -1 dB ceiling, where most
// windows of this noise stay under it; the meter's largest peak of the run. Items are samples.
void BM_TruePeakDetectorRuns (benchmark::State& state)
{
    const int kind = (int) state.range (0);
    const auto x = noise (4096 + 129, 0.5f, 5);
    zt::sinc8xKernel1025();
    zt::sinc8xKernel257();
    const float floor = kind == 1 ? 0.79f : 0.0f;
    float peaks[64];
    for (auto _ : state)
    {
        float peak = 0.0f;
        for (size_t n = 0; n < 4096; n += 64)
        {
            if (kind == 2)
            {
                peak = std::max (peak, zt::sinc8xPeak257Max (x.data() + n, 64));
                continue;
            }
            zt::limiterTruePeaks (x.data() + n, 64, peaks, floor);
            peak = std::max (peak, peaks[63]);
        }
        benchmark::DoNotOptimize (peak);
    }
    state.SetItemsProcessed (state.iterations() * 4096);
}

// The anti-aliased soft clip of a hot signal (most samples past the knee). Items are samples.
void BM_SoftClipAdaa (benchmark::State& state)
{
    const auto x = noise (4096, 2.0f, 6);
    for (auto _ : state)
    {
        double previous = 0.0, sum = 0.0;
        for (float v : x)
        {
            sum += zt::softClipAdaa (v, previous, 0.2057);
            previous = v;
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * 4096);
}
} // namespace

BENCHMARK (BM_LoudnessMeterStereo48k);
BENCHMARK (BM_LoudnessMeterBlockClose);
BENCHMARK (BM_Sinc8xKernelsFirstBuild)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TruePeakDetectors)->ArgNames ({ "meter257" })->Arg (0)->Arg (1);
// kind: 0 limiter, 1 limiter with a floor, 2 meter.
BENCHMARK (BM_TruePeakDetectorRuns)->ArgNames ({ "kind" })->Arg (0)->Arg (1)->Arg (2);
BENCHMARK (BM_SoftClipAdaa);
