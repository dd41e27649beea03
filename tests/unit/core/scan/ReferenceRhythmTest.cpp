#include "core/scan/ReferenceAnalysis.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

using namespace zt;

namespace
{
constexpr double twoPi = 6.283185307179586;

// Drum pattern at a tempo: a kick on every beat, optionally a noise snare on beats 2 and 4 and
// closed hats on the eighths.
std::vector<float> drums (double bpm, double fs, double seconds, bool snare, bool hats)
{
    std::vector<float> out ((size_t) (seconds * fs), 0.0f);
    std::minstd_rand rng (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double beat = 60.0 / bpm;
    for (int k = 0; k * beat * 0.5 < seconds; ++k)
    {
        const int first = (int) (k * beat * 0.5 * fs);
        const bool onBeat = k % 2 == 0;
        const int beatIndex = k / 2;
        for (int i = 0; i < (int) (0.3 * fs) && first + i < (int) out.size(); ++i)
        {
            const double t = i / fs;
            double v = 0.0;
            if (onBeat)
                v += 0.8 * std::exp (-t * 14.0) * std::sin (twoPi * (50.0 * t + 2.0 * (1.0 - std::exp (-t * 40.0))));
            if (onBeat && snare && beatIndex % 2 == 1)
                v += 0.4 * std::exp (-t * 25.0) * noise (rng);
            if (hats)
                v += 0.15 * std::exp (-t * 150.0) * noise (rng);
            out[(size_t) (first + i)] += (float) v;
        }
    }
    return out;
}

RhythmAnalysis rhythmOf (const std::vector<float>& audio, double fs, double hostBpm)
{
    const auto signal = decimateForAnalysis (audio.data(), (int) audio.size(), fs);
    return analyseRhythm (signal, computeOnsetEnvelopes (signal), hostBpm);
}

double sineGainDb (double fs, double frequency)
{
    std::vector<float> in ((size_t) fs);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float) std::sin (twoPi * frequency * (double) i / fs);
    const auto out = decimateForAnalysis (in.data(), (int) in.size(), fs);
    float peak = 0.0f;
    for (size_t i = out.samples.size() / 2; i < out.samples.size(); ++i)   // past the settling
        peak = std::max (peak, std::abs (out.samples[i]));
    return 20.0 * std::log10 (peak);
}
} // namespace

TEST (ReferenceRhythm, DecimationRates)
{
    struct Case { double fs; int factor; double rate; double frameRate; };
    const Case cases[] = { { 44100.0, 4, 11025.0, 86.13 }, { 48000.0, 4, 12000.0, 93.75 },
                           { 96000.0, 9, 96000.0 / 9.0, 96000.0 / 9.0 / 128.0 }, { 8000.0, 1, 8000.0, 62.5 } };
    for (const auto& c : cases)
    {
        std::vector<float> audio ((size_t) c.fs, 0.0f);
        const auto signal = decimateForAnalysis (audio.data(), (int) audio.size(), c.fs);
        EXPECT_EQ (signal.factor, c.factor) << c.fs;
        EXPECT_DOUBLE_EQ (signal.rate, c.rate) << c.fs;
        EXPECT_EQ (signal.samples.size(), (audio.size() + (size_t) c.factor - 1) / (size_t) c.factor) << c.fs;
        EXPECT_NEAR (computeOnsetEnvelopes (signal).frameRate, c.frameRate, 0.005) << c.fs;
    }
}

TEST (ReferenceRhythm, DecimationFilterResponse)
{
    // The two sections (Q 0.54 and 1.31) make a fourth-order Butterworth low-pass at 0.42 x the new
    // rate, through the bilinear transform: |H|^2 = 1 / (1 + (tan (pi f / fs) / tan (pi fc / fs))^8).
    auto expectedDb = [] (double fs, double f)
    {
        const double fc = 0.42 * fs / std::max (1L, std::lround (fs / 11025.0));
        const double ratio = std::tan (twoPi * 0.5 * f / fs) / std::tan (twoPi * 0.5 * fc / fs);
        return -10.0 * std::log10 (1.0 + std::pow (ratio, 8.0));
    };
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (double f : { 200.0, 1000.0, 3000.0, 4630.5, 5040.0, 7000.0, 9261.0, 10080.0 })
            EXPECT_NEAR (sineGainDb (fs, f), expectedDb (fs, f), 0.3) << fs << " Hz " << f;
}

TEST (ReferenceRhythm, TempoOfDrumPatterns)
{
    struct Case { double fs; double bpm; bool snare; bool hats; };
    const Case cases[] = {
        { 44100.0, 120.0, false, false }, { 44100.0, 120.0, true, false }, { 44100.0, 120.0, true, true },
        { 48000.0, 120.0, false, false }, { 48000.0, 120.0, true, false }, { 48000.0, 120.0, true, true },
        { 44100.0, 90.0, true, true },    { 48000.0, 90.0, false, false }, { 48000.0, 100.0, true, false },
    };
    for (const auto& c : cases)
    {
        const auto audio = drums (c.bpm, c.fs, 12.0, c.snare, c.hats);
        const auto r = rhythmOf (audio, c.fs, 0.0);
        const double frameRate = c.fs / 4.0 / 128.0;
        EXPECT_NEAR (r.tempo, c.bpm, 1.0) << c.fs << " " << c.bpm << " " << c.snare << c.hats;
        EXPECT_NEAR (r.period, frameRate * 60.0 / r.tempo, 1e-9);

        // Beat 0 lies on a kick: the first kick starts at frame 0 and shows a few frames later.
        const double beats = (r.firstBeat + 3.0) / r.period;
        EXPECT_NEAR (beats, std::round (beats), 0.1) << c.fs << " " << c.bpm << " first beat " << r.firstBeat;
        EXPECT_NEAR (r.beatPosition (r.firstBeat * 128.0 / r.rate), 0.0, 1e-9);
    }
}

TEST (ReferenceRhythm, HostTempo)
{
    // At or below 30 BPM the host tempo is ignored; above it, it replaces the detected tempo, and only
    // its octaves can still win.
    const auto audio = drums (120.0, 48000.0, 10.0, true, true);
    struct Case { double host; std::vector<float> allowed; };
    const Case cases[] = { { 0.0, { 120.0f } }, { 30.0, { 120.0f } }, { 31.0, { 31.0f, 62.0f } },
                           { 100.0, { 50.0f, 100.0f, 200.0f } },
                           { std::nan (""), { 120.0f } }, { 1e300, { 120.0f } }, { -140.0, { 120.0f } } };
    for (const auto& c : cases)
    {
        const auto r = rhythmOf (audio, 48000.0, c.host);
        EXPECT_NEAR (r.detectedTempo, 120.0f, 1.0f);
        EXPECT_FLOAT_EQ (r.baseTempo, c.host > 30.0 && c.host < 1e6 ? (float) c.host : r.detectedTempo) << c.host;
        EXPECT_NE (std::find (c.allowed.begin(), c.allowed.end(), r.tempo), c.allowed.end()) << c.host << " gave " << r.tempo;
    }
}

TEST (ReferenceRhythm, TempoOctaveCheck)
{
    // Alternatives are 2x then 0.5x within 55..185 BPM; one wins only when 0.92 x its value is strictly
    // larger than the value so far.
    struct Case { float tempo; float doubleValue; float halfValue; std::vector<float> tried; float chosen; };
    const Case cases[] = {
        { 90.0f, 2.0f, 9.0f, { 180.0f }, 180.0f },            // 45 is out of range
        { 90.0f, 1.0f, 9.0f, { 180.0f }, 90.0f },             // equal values: the tempo stays
        { 90.0f, 1.08f, 9.0f, { 180.0f }, 90.0f },            // 0.9936 is not enough
        { 90.0f, 1.09f, 9.0f, { 180.0f }, 180.0f },           // 1.0028 is
        { 120.0f, 9.0f, 1.1f, { 60.0f }, 60.0f },             // 240 is out of range
        { 100.0f, 1.5f, 2.0f, {}, 100.0f },                  // 200 and 50 are both out of range
        { 31.0f, 1.2f, 9.0f, { 62.0f }, 62.0f },
        { 110.0f, 1.2f, 1.4f, { 55.0f }, 55.0f },             // 55 inclusive
        { 92.5f, 1.2f, 1.4f, { 185.0f }, 185.0f },            // 185 inclusive
    };
    for (const auto& c : cases)
    {
        std::vector<float> tried;
        const float chosen = chooseTempoOctave (c.tempo, [&] (float t)
                                                { return t == c.tempo ? 1.0f : (t > c.tempo ? c.doubleValue : c.halfValue); },
                                                &tried);
        EXPECT_EQ (tried, c.tried) << c.tempo;
        EXPECT_EQ (chosen, c.chosen) << c.tempo << " " << c.doubleValue;
    }

    // Both alternatives compete with the best so far, not with the original tempo alone.
    std::vector<float> tried;
    const float chosen = chooseTempoOctave (80.0f, [] (float t) { return t == 80.0f ? 1.0f : (t == 160.0f ? 2.0f : 1.9f); }, &tried);
    EXPECT_EQ (chosen, 160.0f);
}

TEST (ReferenceRhythm, SilenceAndShortInput)
{
    const double fs = 48000.0;
    const std::vector<float> silence ((size_t) (5 * fs), 0.0f);
    const auto r = rhythmOf (silence, fs, 0.0);
    EXPECT_EQ (r.detectedTempo, 60.0f);
    EXPECT_EQ (r.brightness, 0.5f);
    EXPECT_GT (r.period, 0.0);
    EXPECT_FALSE (analyseReference (silence.data(), (int) silence.size(), fs, 0.0).valid);

    // Under 2 s nothing is analysed, however musical the audio.
    const auto drumsAudio = drums (120.0, fs, 1.9, true, true);
    EXPECT_FALSE (analyseReference (drumsAudio.data(), (int) drumsAudio.size(), fs, 120.0).valid);

    // Unusable arguments give a result that is not valid rather than a fault.
    EXPECT_FALSE (analyseReference (nullptr, 100000, fs, 0.0).valid);
    EXPECT_FALSE (analyseReference (silence.data(), (int) silence.size(), 0.0, 0.0).valid);
    EXPECT_FALSE (analyseReference (silence.data(), (int) silence.size(), std::nan (""), 0.0).valid);
    EXPECT_FALSE (analyseReference (silence.data(), -5, fs, 0.0).valid);
}

TEST (ReferenceRhythm, BarPatternOfKnownEnvelope)
{
    // 100 onset frames a second at 120 BPM: 50 frames a beat. Low hits on every beat from frame 10, the
    // strongest on the third beat of each bar; late off-beat highs (swung sixteenths); mids on beats 2, 4.
    OnsetEnvelopes env;
    env.frameRate = 100.0;
    const int n = 2000;
    for (auto* v : { &env.low, &env.mid, &env.high, &env.total })
        v->assign ((size_t) n, 0.0f);
    for (int beat = 0; 10 + beat * 50 < n; ++beat)
    {
        const int at = 10 + beat * 50;
        env.low[(size_t) at] = beat % 4 == 2 ? 3.0f : 1.0f;
        if (beat % 2 == 1)
            env.mid[(size_t) at] = 1.0f;
        for (int late : { 16, 41 })                                    // 12.5 frames a sixteenth: 0.28 late
            if (at + late < n)
                env.high[(size_t) (at + late)] = 1.0f;
    }
    for (int i = 0; i < n; ++i)
        env.total[(size_t) i] = env.low[(size_t) i] + env.mid[(size_t) i] + env.high[(size_t) i];

    const auto p = extractBarPattern (env, 120.0);
    EXPECT_DOUBLE_EQ (p.period, 50.0);
    EXPECT_DOUBLE_EQ (p.phase, 10.0);
    EXPECT_EQ (p.downbeat, 2);
    EXPECT_FLOAT_EQ (p.low[0], 1.0f);                      // the bar starts at the strong beat
    EXPECT_NEAR (p.low[4], 1.0f / 3.0f, 0.03f);            // means over all frames of a step
    EXPECT_FLOAT_EQ (p.mid[4], 1.0f);                      // beats 2 and 4 of the original count are 1, 3 here
    EXPECT_FLOAT_EQ (p.mid[0], 0.0f);
    EXPECT_NEAR (p.swing, 0.28f / 0.33f, 0.01f);
    EXPECT_NEAR (p.onsetsPerBeat, 2.0f, 0.1f);             // two high peaks a beat
    EXPECT_FLOAT_EQ (p.high[2], 0.0f);                     // nothing falls on the straight eighth
    EXPECT_FLOAT_EQ (p.high[1], 1.0f);

    // Scores stay the same when a band gains a constant floor.
    auto floored = p;
    for (auto& v : floored.low) v = 0.5f + 0.5f * v;
    for (auto& v : floored.mid) v = 0.2f + 0.8f * v;
    const auto a = scoreRhythmStyles (p, 120.0f, 0.5f, 0.5f);
    const auto b = scoreRhythmStyles (floored, 120.0f, 0.5f, 0.5f);
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_NEAR (a[i], b[i], 1e-5f) << i;
        EXPECT_TRUE (std::isfinite (a[i]) && a[i] >= 0.0f) << i;
    }
}

TEST (ReferenceRhythm, StyleScoresOfKnownPatterns)
{
    // Each style is read at its own centre tempo, where its tempo weight is 1, so a score is the
    // product of its factors alone. No high-band onsets (onset rate 0), brightness 0.5, busy 0.5.
    BarPattern backbeat;          // kick on 1 and 3, snare on 2 and 4, straight hats on every step
    backbeat.low[0] = backbeat.low[8] = 1.0f;
    backbeat.mid[4] = backbeat.mid[12] = 1.0f;
    backbeat.high.fill (1.0f);
    // backbeat 1, even hats 1, off-beat hats 0.5; nothing else
    BarPattern halfTime;          // four on the floor, snare on 3, a late fill, triplet hats, swing 0.5
    halfTime.low[0] = halfTime.low[4] = halfTime.low[8] = halfTime.low[12] = 1.0f;
    halfTime.mid[8] = halfTime.mid[15] = 1.0f;
    halfTime.slots[4] = halfTime.slots[8] = 1.0f;
    halfTime.swing = 0.5f;
    // four on the floor 1, half-time 1, syncopation 0.25, late fills 0.5, triplet share 3

    const float centres[numRhythmStyles] = { 93.0f, 145.0f, 142.0f, 107.0f, 70.0f, 115.0f, 82.0f };
    struct Case { const BarPattern* pattern; float expected[numRhythmStyles]; };
    const Case cases[] = {
        { &backbeat, { 0.25f * 0.5f, 0.25f * 0.4f, 0.25f * 0.4f * 1.2f, 0.9f * 0.3f,
                       1.65f * 1.15f * 1.1f * 0.9f, 1.35f * 0.95f, 1.3f * 0.9f } },
        { &halfTime, { 1.15f, 1.45f * 0.4f * 0.7f * 0.84f, 1.25f * 1.775f * 1.2f, 0.925f * 0.5f,
                       0.65f * 1.15f * 0.8f * 0.9f, 0.75f * 0.95f * 0.875f, 1.2f * 0.9f } },
    };
    for (const auto& c : cases)
        for (int style = 0; style < numRhythmStyles; ++style)
            EXPECT_NEAR (scoreRhythmStyles (*c.pattern, centres[style], 0.5f, 0.5f)[(size_t) style],
                         c.expected[style], 1e-5f) << "style " << style;

    // An octave away from its centre a style keeps 0.6 of its score.
    EXPECT_NEAR (scoreRhythmStyles (backbeat, 140.0f, 0.5f, 0.5f)[4], 0.6f * 1.65f * 1.15f * 1.1f * 0.9f, 1e-4f);
    EXPECT_NEAR (scoreRhythmStyles (backbeat, 35.0f, 0.5f, 0.5f)[4], 0.6f * 1.65f * 1.15f * 1.1f * 0.9f, 1e-4f);

    // Six onsets a beat: S = 7 at 70 BPM (4 or more: factor 0.7 instead of 1.15), 14.5 at 145 BPM (S' = 1).
    auto busy = backbeat;
    busy.onsetsPerBeat = 6.0f;
    EXPECT_NEAR (scoreRhythmStyles (busy, 70.0f, 0.5f, 0.5f)[4], 1.65f * 0.7f * 1.1f * 0.9f, 1e-5f);
    EXPECT_NEAR (scoreRhythmStyles (busy, 145.0f, 0.5f, 0.5f)[1], 0.25f * 1.2f, 1e-5f);
}

TEST (ReferenceRhythm, CancelStopsTheAnalysis)
{
    const double fs = 48000.0;
    const auto audio = drums (120.0, fs, 8.0, true, true);
    for (int after : { 0, 1, 3, 10, 200 })
    {
        int polls = 0;
        const auto r = analyseReference (audio.data(), (int) audio.size(), fs, 0.0, [&] { return ++polls > after; });
        EXPECT_FALSE (r.valid) << after;
        EXPECT_EQ (r.key, -1) << after;
        EXPECT_LE (polls, after + 8) << "kept polling after being cancelled";
    }
}
