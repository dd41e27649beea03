#include "core/scan/ScanAnalysis.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

namespace
{
using zt::ScanAnalyser;
constexpr int N = ScanAnalyser::chunkSize;

// One second of a voiced tone over noise, whole chunks, both channels.
struct Audio
{
    explicit Audio (double fs, double seconds = 1.0)
    {
        const int chunks = std::max (1, (int) std::ceil (seconds * fs / N));
        left.resize ((size_t) chunks * N);
        right.resize (left.size());
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.1f, 0.1f);
        for (size_t i = 0; i < left.size(); ++i)
        {
            const float tone = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / fs);
            left[i] = tone + dist (rng);
            right[i] = tone + dist (rng);
        }
    }
    int chunks() const { return (int) (left.size() / N); }
    std::vector<float> left, right;
};

void feed (ScanAnalyser& a, const Audio& audio)
{
    for (int c = 0; c < audio.chunks(); ++c)
        a.analyseChunk (audio.left.data() + (size_t) c * N, audio.right.data() + (size_t) c * N);
}

// Chunk analysis of one second of stereo audio, with the sidechain analysed alongside when asked.
// Items are seconds of audio: items per second is the speed against real time.
void BM_ScanChunkAnalysis (benchmark::State& state)
{
    const double fs = (double) state.range (0);
    const bool sidechain = state.range (1) != 0;
    const Audio audio (fs);
    ScanAnalyser main, side;
    main.prepare (fs);
    side.prepare (fs);
    for (auto _ : state)
    {
        state.PauseTiming();
        if (main.samplesAnalysed > 80.0 * fs)
        {
            main.reset();
            side.reset();
        }
        state.ResumeTiming();
        feed (main, audio);
        if (sidechain)
            feed (side, audio);
    }
    state.SetItemsProcessed (state.iterations());
    state.SetLabel ("items = seconds of audio");
}

// The final analysis after a pass of the given seconds, with a sidechain reference of up to 30 s
// when asked.
void BM_ScanFinalAnalysis (benchmark::State& state)
{
    const double fs = 48000.0;
    const double seconds = (double) state.range (0);
    const bool reference = state.range (1) != 0;
    const Audio audio (fs, seconds);
    ScanAnalyser main, side;
    main.prepare (fs);
    side.prepare (fs);
    feed (main, audio);
    if (reference)
        feed (side, audio);
    const auto referenceFill = reference ? (std::uint64_t) std::min<double> (seconds, 30.0) * (std::uint64_t) fs : 0u;

    zt::FinalAnalysisInput input { main, side };
    input.sampleRate = fs;
    input.sidechainCaptured = reference;
    input.reference = audio.left.data();
    input.referenceFill = referenceFill;
    zt::ScanFeatures features;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (zt::analyseFeatures (input, features));
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (BM_ScanChunkAnalysis)
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 0, 1 } })
    ->ArgNames ({ "rate", "sidechain" })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ScanFinalAnalysis)
    ->Args ({ 10, 0 })
    ->Args ({ 90, 0 })
    ->Args ({ 30, 1 })
    ->ArgNames ({ "seconds", "reference" })
    ->Unit (benchmark::kMillisecond);
