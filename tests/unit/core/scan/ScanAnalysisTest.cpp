/*
 * Checks the final step of a scan, which turns the accumulators of a main and a sidechain analyser
 * into one feature record, and the rules that guess a source from such a record. Generators
 * produce samples by index, feed passes them to an analyser in chunks, and analyseFeatures then
 * reads both analysers and fills the record. Both analysers are prepared before use, even if the
 * sidechain gets no audio. The key tests build on each other: a key may come from the main signal,
 * from the sidechain's accumulators or from a longer reference recording.
 */
#include "core/scan/ScanAnalysis.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <random>

namespace zt
{
namespace
{
    constexpr int N = ScanAnalyser::chunkSize;
    constexpr double pi = juce::MathConstants<double>::pi;

    // Feeds chunks of a signal generator (sample index -> left, right) into an analyser.
    template <typename Generator>
    void feed (ScanAnalyser& a, int chunks, Generator gen)
    {
        std::vector<float> l (N), r (N);
        for (int c = 0; c < chunks; ++c)
        {
            for (int i = 0; i < N; ++i)
                std::tie (l[(size_t) i], r[(size_t) i]) = gen ((long) c * N + i);
            a.analyseChunk (l.data(), r.data());
        }
    }

    // Left and right are separate draws, so the noise is stereo. The seed makes a run repeatable,
    // and the lambda is mutable because each draw advances the generator it owns.
    auto noise (float amplitude, unsigned seed = 1)
    {
        return [rng = std::mt19937 (seed), dist = std::uniform_real_distribution<float> (-amplitude, amplitude)] (long) mutable
        {
            return std::pair { dist (rng), dist (rng) };
        };
    }

    auto tone (double hz, double fs, float amplitude)
    {
        // Captures by copy, because the parameters are gone by the time the returned lambda runs.
        return [=] (long i)
        {
            const float x = amplitude * (float) std::sin (2.0 * pi * hz * (double) i / fs);
            return std::pair { x, x };
        };
    }

    // Reference and tempo keep their defaults here, so a key can come only from the analysers.
    ScanFeatures analyse (const ScanAnalyser& main, const ScanAnalyser& side, double fs, bool sidechain = false)
    {
        FinalAnalysisInput in { main, side };
        in.sampleRate = fs;
        in.sidechainCaptured = sidechain;
        ScanFeatures f;
        // The call succeeds even for too little audio; whether the features can be used is told by
        // the valid field.
        EXPECT_TRUE (analyseFeatures (in, f));
        return f;
    }
} // namespace

TEST (ScanAnalysis, ClassificationTableInOrder)
{
    // A neutral record that no rule but the last matches; each case changes what its row needs.
    auto neutral = []
    {
        // Values sit between the thresholds of the rules: voiced 0.1 is too low for a vocal, and
        // an onset rate of 0.5 is too low for drums. A case then needs to move only a few fields.
        ScanFeatures f;
        f.voiced = 0.1f;
        f.centroidHz = 1000.0f;
        f.onsetRate = 0.5f;
        f.pitchHz = 0.0f;
        f.crestDb = 10.0f;
        f.subDb = -30.0f;
        f.airDb = -50.0f;
        f.lowDb = -20.0f;
        f.sibilanceDb = 0.0f;
        f.pitchDevCents = 30.0f;
        return f;
    };

    // Several rules give the same source, so the confidence also tells which one matched: drums
    // are 0.7 by rule 1 and 0.6 by rule 7.
    struct Case { const char* name; std::function<void (ScanFeatures&)> set; int source; float confidence; };
    // Rule 6 derives its confidence as voiced + 0.2, at most 0.95: 0.4 gives 0.6, 0.31 gives 0.51,
    // and 0.9 would give 1.1 and is capped. Rule 4 must come before it, as its row with voiced 0.5
    // expects 0.6, not 0.7.
    const Case cases[] = {
        { "1 drums", [] (ScanFeatures& f) { f.onsetRate = 4.0f; f.centroidHz = 3000.0f; f.crestDb = 13.0f; }, sourceDrums, 0.7f },
        { "1 drums wins over full mix", [] (ScanFeatures& f) { f.onsetRate = 4.0f; f.centroidHz = 3000.0f; f.crestDb = 13.0f;
                                                               f.subDb = -10.0f; f.airDb = -20.0f; }, sourceDrums, 0.7f },
        { "2 full mix", [] (ScanFeatures& f) { f.subDb = -10.0f; f.airDb = -20.0f; f.onsetRate = 2.0f; f.voiced = 0.5f; }, sourceFullMix, 0.7f },
        { "2 full mix before bass", [] (ScanFeatures& f) { f.subDb = -10.0f; f.airDb = -20.0f; f.onsetRate = 2.0f;
                                                           f.lowDb = -3.0f; f.centroidHz = 300.0f; }, sourceFullMix, 0.7f },
        { "3 bass", [] (ScanFeatures& f) { f.lowDb = -3.0f; f.centroidHz = 300.0f; }, sourceBass, 0.7f },
        { "4 sibilant vocal", [] (ScanFeatures& f) { f.voiced = 0.5f; f.pitchHz = 200.0f; f.sibilanceDb = 12.0f; f.centroidHz = 900.0f; }, sourceVocal, 0.6f },
        { "5 synth", [] (ScanFeatures& f) { f.voiced = 0.9f; f.pitchDevCents = 5.0f; }, sourceSynth, 0.6f },
        { "6 vocal, voiced 0.4", [] (ScanFeatures& f) { f.voiced = 0.4f; f.pitchHz = 200.0f; f.centroidHz = 900.0f; }, sourceVocal, 0.6f },
        { "6 vocal, voiced 0.9", [] (ScanFeatures& f) { f.voiced = 0.9f; f.pitchHz = 200.0f; f.centroidHz = 900.0f; }, sourceVocal, 0.95f },
        { "6 vocal, floor 0.5", [] (ScanFeatures& f) { f.voiced = 0.31f; f.pitchHz = 200.0f; f.centroidHz = 900.0f; }, sourceVocal, 0.51f },
        { "7 drums", [] (ScanFeatures& f) { f.onsetRate = 3.0f; f.voiced = 0.2f; f.crestDb = 15.0f; }, sourceDrums, 0.6f },
        { "8 guitar", [] (ScanFeatures& f) { f.voiced = 0.28f; f.centroidHz = 1500.0f; f.lowDb = -11.0f; }, sourceGuitar, 0.5f },
        { "9 otherwise", [] (ScanFeatures&) {}, sourceSynth, 0.4f },
    };
    for (const auto& c : cases)
    {
        // Starts from a fresh record, so changes made by one case cannot leak into the next.
        auto f = neutral();
        c.set (f);
        const auto guess = classifySource (f);
        EXPECT_EQ (guess.source, c.source) << c.name;
        EXPECT_NEAR (guess.confidence, c.confidence, 1e-6f) << c.name;
    }
}

TEST (ScanAnalysis, TooLittleAudioIsNotValid)
{
    // Validity needs a second of non-silent audio and four spectral frames.
    struct Case { double fs; int chunks; bool valid; };
    // Each limit is tested alone. 21 chunks at 48 kHz last 0.896 s and fail on time, while 24 last
    // 1.024 s. At 8 kHz 4 chunks also last 1.024 s but make only three frames, as the first chunk
    // makes none; the fifth chunk brings the fourth frame.
    const Case cases[] = { { 48000.0, 21, false }, { 48000.0, 24, true }, { 8000.0, 4, false }, { 8000.0, 5, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fs << " Hz, " << c.chunks << " chunks");
        ScanAnalyser main, side;
        main.prepare (c.fs);
        side.prepare (c.fs);
        feed (main, c.chunks, noise (0.3f));
        // If these counted, 21 chunks would become 24 and the first case would turn valid.
        feed (main, 3, tone (1000.0, c.fs, 0.0005f)); // silent: never counted
        const auto f = analyse (main, side, c.fs);
        EXPECT_EQ (f.valid, c.valid);
        // Duration and sample rate are filled in even for an invalid result, and the duration
        // covers just the non-silent chunks.
        EXPECT_NEAR (f.seconds, c.chunks * N / c.fs, 1e-4);
        EXPECT_EQ (f.sampleRate, c.fs);
        if (! c.valid)
        {
            // An invalid result leaves the source, level and key at their defaults.
            EXPECT_EQ (f.source, sourceAudio);
            EXPECT_EQ (f.rmsDb, -120.0f);
            EXPECT_EQ (f.key, -1);
        }
    }
}

TEST (ScanAnalysis, SteadyToneLevelsLoudnessAndPitch)
{
    const double fs = 48000.0;
    ScanAnalyser main, side;
    main.prepare (fs);
    side.prepare (fs);
    feed (main, 100, tone (440.0, fs, 0.5f)); // 4.3 s
    const auto f = analyse (main, side, fs);

    ASSERT_TRUE (f.valid);
    // A peak of 0.5 is -6.02 dB. The RMS of a sine is 0.5 / sqrt(2) = 0.354, or -9.03 dB, and the
    // crest is the difference, 3.01 dB.
    EXPECT_NEAR (f.peakDb, -6.02f, 0.05f);
    EXPECT_NEAR (f.rmsDb, -9.03f, 0.05f);
    EXPECT_NEAR (f.crestDb, 3.01f, 0.1f);
    EXPECT_GE (f.truePeakDb, f.peakDb);
    EXPECT_NEAR (f.loudnessRange, 0.0f, 0.05f);
    // At a constant level the integrated loudness equals the loudest short-term value, and the
    // floor below equals the RMS.
    EXPECT_NEAR (f.lufs, f.maxShortTermLufs, 0.05f);
    EXPECT_NEAR (f.levelRangeDb, 0.0f, 0.05f);
    EXPECT_NEAR (f.floorDb, -9.03f, 0.05f);

    EXPECT_NEAR (f.pitchHz, 440.0f, 1.0f);
    EXPECT_GT (f.voiced, 0.9f);
    EXPECT_EQ (f.key, 9);             // the pitch chroma holds only A
    EXPECT_FALSE (f.stereo);
    EXPECT_EQ (f.sideRatio, 0.0f);
    EXPECT_NEAR (f.correlation, 1.0f, 1e-6f);
    EXPECT_NEAR (f.centroidHz, 440.0f, 30.0f);
    // Each band is one octave above the previous one, so three steps lead from 500 Hz to 4 kHz.
    EXPECT_GT (f.octaveDb[4], f.octaveDb[7] + 30.0f);   // 500 Hz band far above 4 kHz
    // The first frame has a large flux, as it is compared with zero magnitudes, but that must not
    // count as an onset.
    EXPECT_EQ (f.onsetRate, 0.0f);
    for (const auto& r : f.resonances)
        EXPECT_GT (std::abs (r.hz - 440.0f), 10.0f); // the tone itself is a note, never a resonance

    // Without a sidechain every sidechain field keeps its default.
    EXPECT_FALSE (f.sidechainValid);
    EXPECT_EQ (f.sidechainKey, -1);
    EXPECT_EQ (f.sidechainLufs, -70.0f);
    EXPECT_TRUE (f.modeName.isEmpty());
}

TEST (ScanAnalysis, OnsetsOfRegularClicks)
{
    // A burst of noise every 0.5 s over quiet noise: two onsets per second.
    const double fs = 48000.0;
    ScanAnalyser main, side;
    main.prepare (fs);
    side.prepare (fs);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    // 200 chunks last 8.5 s and contain 18 bursts, so the tolerance of 0.3 also covers one burst
    // missed at an edge.
    feed (main, 200, [&] (long i)
    {
        const long phase = i % 24000;
        // After 2000 samples the burst has decayed to 0.8 * exp(-5), about 0.005. That is below
        // the noise bed of 0.02, so cutting it off there makes no audible step.
        const float level = phase < 2000 ? 0.8f * std::exp (-(float) phase / 400.0f) : 0.0f;
        // The bed keeps the gaps from being silent. Silent chunks are left out of the duration,
        // which would raise the onset rate.
        const float x = 0.02f * dist (rng) + level * dist (rng);
        return std::pair { x, x };
    });
    const auto f = analyse (main, side, fs);
    ASSERT_TRUE (f.valid);
    EXPECT_NEAR (f.onsetRate, 2.0f, 0.3f);
    EXPECT_GT (f.onsetStrength, 0.5f);
    EXPECT_GT (f.levelRangeDb, 10.0f);
}

TEST (ScanAnalysis, SidechainFieldsAndKeyHandOver)
{
    const double fs = 48000.0;
    ScanAnalyser main, side;
    main.prepare (fs);
    side.prepare (fs);
    // Noise has no clear key, which gives the main signal a low key confidence for the sidechain
    // to beat.
    feed (main, 60, noise (0.3f, 5));
    // A C major triad in three octaves with a little width on the sidechain.
    feed (side, 60, [&] (long i)
    {
        const double t = (double) i / fs;
        double sum = 0.0;
        for (double octave : { 0.5, 1.0, 2.0 })
            sum += std::sin (2 * pi * 261.63 * octave * t) + std::sin (2 * pi * 329.63 * octave * t) + std::sin (2 * pi * 392.0 * octave * t);
        const float c = 0.07f * (float) sum;
        // Added on the left and subtracted on the right, this tone exists only in the side signal.
        // It is a C, so it brings no new note into the triad.
        const float wide = 0.05f * (float) std::sin (2 * pi * 523.25 * t);
        return std::pair { c + wide, c - wide };
    });

    // Without the captured flag the sidechain is ignored, although its analyser holds audio.
    // Analysing does not change the analysers, so the same pair can be analysed again below.
    const auto withoutFlag = analyse (main, side, fs, false);
    EXPECT_FALSE (withoutFlag.sidechainValid);

    const auto f = analyse (main, side, fs, true);
    ASSERT_TRUE (f.valid);
    ASSERT_TRUE (f.sidechainValid);
    EXPECT_EQ (f.sidechainKey, 0);
    EXPECT_FALSE (f.sidechainMinor);
    // The sidechain key replaces the main key if its confidence is above 0.8 times the main one;
    // the checks below confirm the hand-over.
    EXPECT_GT (f.sidechainKeyConfidence, 0.8f * withoutFlag.keyConfidence);
    EXPECT_EQ (f.key, 0);
    EXPECT_FALSE (f.minor);
    EXPECT_EQ (f.keyConfidence, f.sidechainKeyConfidence);
    EXPECT_TRUE (f.modeName.isEmpty());   // no reference of 4 s was kept
    EXPECT_GT (f.sidechainLufs, -30.0f);
    EXPECT_GT (f.sidechainSideRatio, 0.0f);
    EXPECT_NEAR (f.sidechainDensity, 1.0f, 0.05f);
    EXPECT_EQ (f.sidechainOnsetRate, 0.0f);
}

TEST (ScanAnalysis, WeakerSidechainKeyLeavesTheMainKey)
{
    const double fs = 48000.0;
    ScanAnalyser main, side;
    main.prepare (fs);
    side.prepare (fs);
    // Main: A minor triad in two octaves, below the voicing threshold (chords give no single pitch).
    feed (main, 60, [&] (long i)
    {
        const double t = (double) i / fs;
        double sum = 0.0;
        for (double octave : { 1.0, 2.0 })
            sum += std::sin (2 * pi * 220.0 * octave * t) + std::sin (2 * pi * 261.63 * octave * t) + std::sin (2 * pi * 329.63 * octave * t);
        const float x = 0.1f * (float) sum;
        return std::pair { x, x };
    });
    // The roles of the previous test are swapped: now the sidechain is the signal without a clear
    // key.
    feed (side, 60, noise (0.3f, 9));

    // Gives the main key as it is without a sidechain, to compare with the second result.
    const auto alone = analyse (main, side, fs, false);
    const auto f = analyse (main, side, fs, true);
    EXPECT_EQ (alone.key, 9);
    EXPECT_TRUE (alone.minor);
    ASSERT_TRUE (f.sidechainValid);
    // Stops the test if the noise happens to reach the hand-over limit, since the main key would
    // then not be expected to stay.
    ASSERT_LE (f.sidechainKeyConfidence, 0.8f * alone.keyConfidence);
    EXPECT_EQ (f.key, alone.key);
    EXPECT_EQ (f.minor, alone.minor);
    EXPECT_EQ (f.keyConfidence, alone.keyConfidence);
    EXPECT_GT (f.sidechainOnsetRate, 0.0f);  // noise flux has many small local peaks
    EXPECT_LT (f.sidechainDensity, 1.01f);
}
} // namespace zt

namespace zt
{
namespace
{
    // Dm G Dm G at 120 BPM, a bar each: a kick and a bass note on every beat under the triad.
    std::vector<float> dorianProgression (double fs)
    {
        // Adds a note to what the buffer already holds, so chords, bass and kicks can overlap.
        auto tone = [fs] (std::vector<float>& out, double start, double length, int note, float gain)
        {
            // MIDI numbering, with 69 as A at 440 Hz and 12 steps to the octave: note 62 is the D
            // at 293.7 Hz.
            const double hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
            const int first = (int) (start * fs), count = (int) (length * fs), fade = (int) (0.005 * fs);
            // The second condition stops a note at the end of the buffer.
            for (int i = 0; i < count && first + i < (int) out.size(); ++i)
            {
                // Ramps up and down over 5 ms, 240 samples at 48 kHz, so that a note starts and
                // ends without a click.
                const double env = std::min ({ 1.0, (double) i / fade, (double) (count - i) / fade });
                double v = 0.0;
                // Four harmonics falling as 1 / h^2 make a soft tone in which the fundamental
                // stays strongest.
                for (int h = 1; h <= 4; ++h)
                    v += std::sin (2.0 * pi * hz * h * i / fs) / (h * h);
                out[(size_t) (first + i)] += (float) (gain * env * v);
            }
        };
        // Three chord notes, then the bass. The B in the G chord (71) is what separates D Dorian
        // from D natural minor, which has a B flat.
        const int chords[2][4] = { { 62, 65, 69, 50 }, { 67, 71, 74, 43 } };
        // One bar longer than the 12 written below. The kick loop has no bounds check and relies
        // on this room: the last kick ends at 23.75 s of 26 s.
        std::vector<float> out ((size_t) (13.0 * 2.0 * fs), 0.0f);
        for (int bar = 0; bar < 12; ++bar)
        {
            const auto& c = chords[bar % 2];
            const double start = bar * 2.0;
            for (int beat = 0; beat < 4; ++beat)
            {
                const int first = (int) ((start + beat * 0.5) * fs);
                double phase = 0.0;
                for (int i = 0; i < (int) (0.25 * fs); ++i)
                {
                    const double t = i / fs;
                    // The kick falls from 130 Hz towards 50 Hz. The phase is summed step by step
                    // because the frequency changes with each sample.
                    phase += 2.0 * pi * (50.0 + 80.0 * std::exp (-t * 40.0)) / fs;
                    out[(size_t) (first + i)] += (float) (0.8 * std::exp (-t * 14.0) * std::sin (phase));
                }
                tone (out, start + beat * 0.5, 0.45, c[3], 0.3f);
            }
            for (int n = 0; n < 3; ++n)
                tone (out, start, 1.9, c[n], 0.12f);
        }
        return out;
    }
} // namespace

TEST (ScanAnalysis, ReferenceOfFourSecondsGivesKeyAndMode)
{
    const double fs = 48000.0;
    const auto reference = dorianProgression (fs);
    ScanAnalyser main, side;
    main.prepare (fs);
    side.prepare (fs);
    // Main: C, E and G played one after another, a confident C major from the detected pitches.
    feed (main, 60, [fs, phase = 0.0] (long i) mutable
    {
        const double notes[] = { 261.63, 329.63, 392.0 };
        phase += 2.0 * pi * notes[(i / 12000) % 3] / fs;
        const float x = 0.3f * (float) std::sin (phase);
        return std::pair { x, x };
    });
    // The sidechain analyser hears just the first 2.56 s of the progression; the full recording is
    // handed over separately through the reference pointer.
    feed (side, 60, [&] (long i) { return std::pair { reference[(size_t) i], reference[(size_t) i] }; });

    FinalAnalysisInput in { main, side };
    in.sampleRate = fs;
    in.hostBpm = 120.0;
    // The input borrows this buffer, so it has to outlive the analyses below.
    in.reference = reference.data();

    ScanFeatures alone;
    ASSERT_TRUE (analyseFeatures (in, alone));
    ASSERT_EQ (alone.key, 0);
    ASSERT_FALSE (alone.minor);

    // Four seconds or more: the reference speaks, and its key and mode replace the main key even
    // when the main key is the more confident one; Dorian counts as minor.
    in.sidechainCaptured = true;
    // The fill counts samples: 26 s at 48 kHz is 1,248,000.
    in.referenceFill = reference.size();
    ScanFeatures f;
    ASSERT_TRUE (analyseFeatures (in, f));
    // By the 0.8 rule alone the main C major would stay, so a change to D can only come from the
    // reference.
    ASSERT_LT (f.sidechainKeyConfidence, 0.8f * alone.keyConfidence);
    ASSERT_TRUE (f.sidechainValid);
    EXPECT_EQ (f.sidechainKey, 2);
    EXPECT_TRUE (f.sidechainMinor);
    EXPECT_GE (f.sidechainKeyConfidence, 0.35f);
    EXPECT_EQ (f.key, 2);
    EXPECT_TRUE (f.minor);
    EXPECT_EQ (f.keyConfidence, f.sidechainKeyConfidence);
    EXPECT_EQ (f.modeName, "Dorian");
    EXPECT_EQ (describeKey (f), "D dorian");

    // Just under four seconds: no reference analysis and no mode.
    in.referenceFill = (std::uint64_t) (4.0 * fs) - 1;
    ScanFeatures shortReference;
    ASSERT_TRUE (analyseFeatures (in, shortReference));
    EXPECT_TRUE (shortReference.modeName.isEmpty());
    EXPECT_EQ (shortReference.key, 0);
}
} // namespace zt
