/*
 * Times the reference analysis on a synthetic musical signal. Each run of the benchmark builds the
 * signal and tries one analysis before its timed loop, so neither counts towards the result, and
 * the iterations then all analyse the same samples.
 */
#include "core/scan/ReferenceAnalysis.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// 30 s at 48 kHz of a stereo mix folded to mono, as the engine hands it over: a kick on every beat at
// 120 BPM, hats on the eighths, a bass line and sustained triads.
std::vector<float> makeReference (double fs, double seconds)
{
    constexpr double twoPi = 6.283185307179586;
    const int n = (int) (fs * seconds);
    std::vector<float> left ((size_t) n), right ((size_t) n), mono ((size_t) n);
    std::minstd_rand rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double beat = 0.5;
    const int roots[] = { 57, 53, 55, 57 };
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const double inBeat = std::fmod (t, beat), inEighth = std::fmod (t, beat * 0.5);
        // Each root holds four beats, 2 s, and the four repeat every 8 s: t = 5 s gives index 2,
        // note 55, so f is about 196 Hz.
        const int root = roots[(int) (t / (4 * beat)) % 4];
        const double f = 440.0 * std::pow (2.0, (root - 69) / 12.0);
        // Phase and decay both run from inBeat, so each kick starts alike, at zero, and has
        // decayed to about 0.001 by the next beat.
        const double kick = std::exp (-inBeat * 14.0) * std::sin (twoPi * 55.0 * inBeat);
        const double hat = std::exp (-inEighth * 120.0) * noise (rng) * 0.2;
        const double bass = 0.3 * std::sin (twoPi * f * 0.5 * t);
        // The ratios are three and seven equal-tempered semitones, a minor triad.
        const double chord = 0.1 * (std::sin (twoPi * f * 2 * t) + std::sin (twoPi * f * 2 * 1.189207 * t)
                                    + std::sin (twoPi * f * 2 * 1.498307 * t));
        left[(size_t) i] = (float) (kick + hat + bass + chord);
        right[(size_t) i] = (float) (kick - hat + bass + 0.8 * chord);
    }
    for (int i = 0; i < n; ++i)
        mono[(size_t) i] = 0.5f * (left[(size_t) i] + right[(size_t) i]);
    return mono;
}

void BM_AnalyseReference30s48k (benchmark::State& state)
{
    const auto reference = makeReference (48000.0, 30.0);
    // An invalid result would time only part of the work; the error keeps the loop below from
    // running.
    if (! zt::analyseReference (reference.data(), (int) reference.size(), 48000.0, 0.0).valid)
        state.SkipWithError ("the reference should run every stage");
    for (auto _ : state)
    {
        auto result = zt::analyseReference (reference.data(), (int) reference.size(), 48000.0, 0.0);
        benchmark::DoNotOptimize (result);
    }
}
} // namespace

BENCHMARK (BM_AnalyseReference30s48k)->Unit (benchmark::kMillisecond);
