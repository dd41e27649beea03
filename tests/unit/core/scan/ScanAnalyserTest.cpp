/*
 * Drives the scan analyser with synthetic signals whose results can be worked out by hand, then
 * reads its public accumulators directly. An analyser is first prepared for a sample rate, which
 * sets its sizes and filters, and then takes a signal in chunks of N samples per channel.
 * Consecutive chunks have to continue the same signal, because a spectral frame spans two of them.
 * Between two signals, reset empties the sums without another prepare.
 */
#include "core/scan/ScanAnalyser.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace zt
{
namespace
{
    constexpr int N = ScanAnalyser::chunkSize;

    // Cut-off a low-pass section was designed for, recovered from its frequency warp.
    double cutoffOf (const StateVariableFilter& f) { return std::atan ((double) f.g) * f.sampleRate / juce::MathConstants<double>::pi; }

    struct Signal
    {
        std::vector<float> left, right;
    };

    // Both channels carry the same samples, so the signal has no side content. The phase restarts
    // with each call, so two signals fed one after the other need not join smoothly.
    Signal sine (double hz, double fs, int chunks, float amplitude, double phase = 0.0)
    {
        Signal s { std::vector<float> ((size_t) chunks * N), {} };
        for (size_t i = 0; i < s.left.size(); ++i)
            s.left[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / fs + phase);
        s.right = s.left;
        return s;
    }

    // Returns how many chunks analyseChunk accepted; a silent chunk counts as 0. Samples after the
    // last full chunk are dropped. The right channel is read at the left channel's offsets, so it
    // must be at least as long.
    int feed (ScanAnalyser& a, const Signal& s)
    {
        int analysed = 0;
        for (size_t off = 0; off + N <= s.left.size(); off += N)
            analysed += a.analyseChunk (s.left.data() + off, s.right.data() + off) ? 1 : 0;
        return analysed;
    }
} // namespace

TEST (ScanAnalyser, PreparesBlocksDecimationAndCutoffForTheRate)
{
    struct Case { double fs; int blockLength; int decimation; double decimatedRate; double cutoff; };
    // The block is 50 ms long, so 22050 Hz gives 1102.5, cut to 1102. The decimation is the rate
    // over 16000, rounded, with a minimum of 1: 24000 / 16000 = 1.5 gives 2, and 8000 / 16000 =
    // 0.5 gives 1. The cutoff is 0.45 of the decimated rate, for example 0.45 * 14700 = 6615.
    const Case cases[] = {
        { 48000.0, 2400, 3, 16000.0, 7200.0 },
        { 44100.0, 2205, 3, 14700.0, 6615.0 },
        { 22050.0, 1102, 1, 22050.0, 9922.5 },
        { 24000.0, 1200, 2, 12000.0, 5400.0 },
        { 8000.0, 400, 1, 8000.0, 3600.0 },
        { 96000.0, 4800, 6, 16000.0, 7200.0 },
    };
    ScanAnalyser a;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fs);
        // The same analyser is prepared for one rate after another, so nothing derived from the
        // previous rate may survive.
        a.prepare (c.fs);
        EXPECT_EQ (a.blockLength, c.blockLength);
        EXPECT_EQ (a.decimation, c.decimation);
        EXPECT_DOUBLE_EQ (a.decimatedRate, c.decimatedRate);
        EXPECT_NEAR (cutoffOf (a.lowpass1), c.cutoff, c.cutoff * 1e-4);
        EXPECT_NEAR (cutoffOf (a.lowpass2), c.cutoff, c.cutoff * 1e-4);
        // 0.54 and 1.31 are close to the Q values of the two sections that form a fourth-order
        // Butterworth low-pass.
        EXPECT_NEAR (a.lowpass1.k, 1.0f / 0.54f, 1e-5f);
        EXPECT_NEAR (a.lowpass2.k, 1.0f / 1.31f, 1e-5f);
        // A real transform of 4096 samples has 4096 / 2 + 1 = 2049 bins.
        EXPECT_EQ (a.powerSpectrumSum.size(), 2049u);
        EXPECT_EQ (a.window.size(), 4096u);
        // Zero at index 0 and exactly one at 2048 means the window is periodic; a symmetric one of
        // even length would peak between 2047 and 2048.
        EXPECT_FLOAT_EQ (a.window[2048], 1.0f);
        EXPECT_FLOAT_EQ (a.window[0], 0.0f);
    }
}

TEST (ScanAnalyser, SilentChunksOnlyMoveHistoriesAndLoudness)
{
    ScanAnalyser a;
    a.prepare (48000.0);

    // Three loud chunks make two spectral frames; a quiet sine (-63 dBFS mean power) then adds
    // nothing.
    const auto loud = sine (1000.0, 48000.0, 3, 0.5f);
    EXPECT_EQ (feed (a, loud), 3);
    // A frame needs 4096 samples, so the first chunk only fills half of it and the second and
    // third complete one frame each.
    EXPECT_EQ (a.frameCount, 2.0);
    EXPECT_EQ (a.samplesAnalysed, 3.0 * N);

    const auto blocksBefore = a.blockLevels.size();
    const auto fluxBefore = a.fluxHistory.size();
    const auto windowsBefore = a.analysedWindows;
    const auto quiet = sine (1000.0, 48000.0, 3, 0.001f);
    EXPECT_EQ (feed (a, quiet), 0);

    EXPECT_EQ (a.samplesAnalysed, 3.0 * N);
    EXPECT_EQ (a.frameCount, 2.0);
    EXPECT_EQ (a.blockLevels.size(), blocksBefore);
    EXPECT_EQ (a.fluxHistory.size(), fluxBefore);
    EXPECT_EQ (a.analysedWindows, windowsBefore);
    EXPECT_EQ (a.sampleCount, 3.0 * N);
    // Silence clears the previous magnitudes, so that the next loud frame is not compared with a
    // spectrum from before the gap.
    for (float m : a.previousMagnitude)
        ASSERT_EQ (m, 0.0f);
    // The sample history still shifts during silence and keeps its newest sample at the end.
    EXPECT_EQ (a.historyLeft[4095], quiet.left[3 * N - 1]);
    // 6 x 2048 samples hold two complete 100 ms blocks.
    EXPECT_EQ (a.loudness.filledBlocks(), 2);

    // The next loud chunk measures its flux against zero magnitudes, like the very first frame,
    // far above the steady-state flux of the second frame.
    const auto again = sine (1000.0, 48000.0, 1, 0.5f);
    EXPECT_EQ (feed (a, again), 1);
    ASSERT_EQ (a.fluxHistory.size(), 3u);
    EXPECT_GT (a.fluxHistory[2], 10.0f * a.fluxHistory[1]);
    EXPECT_GT (a.fluxHistory[0], 10.0f * a.fluxHistory[1]);
}

TEST (ScanAnalyser, FirstChunkNeverMakesASpectralFrame)
{
    ScanAnalyser a;
    a.prepare (48000.0);
    const auto s = sine (440.0, 48000.0, 3, 0.5f);
    a.analyseChunk (s.left.data(), s.right.data());
    EXPECT_EQ (a.frameCount, 0.0);
    EXPECT_TRUE (a.tiltHistory.empty());
    // The offsets continue the same sine, so the frames see no phase jump.
    a.analyseChunk (s.left.data() + N, s.right.data() + N);
    a.analyseChunk (s.left.data() + 2 * N, s.right.data() + 2 * N);
    EXPECT_EQ (a.frameCount, 2.0);
    EXPECT_EQ (a.shortTermHistory.size(), 2u);
}

TEST (ScanAnalyser, PureToneGivesItsPitchAndOnlyItsPitchClass)
{
    struct Case { double fs; double hz; int pitchClass; };
    // Pitch classes count semitones up from C = 0, which makes A 9 in any octave.
    const Case cases[] = { { 48000.0, 440.0, 9 }, { 44100.0, 440.0, 9 }, { 48000.0, 110.0, 9 }, { 96000.0, 261.63, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fs << " Hz, tone " << c.hz);
        ScanAnalyser a;
        a.prepare (c.fs);
        // About two seconds of tone: 2 * 48000 / 2048 gives 46 whole chunks, and 96 kHz gives 93.
        feed (a, sine (c.hz, c.fs, (int) (2.0 * c.fs / N), 0.5f));

        ASSERT_GT (a.analysedWindows, 20);
        EXPECT_GE (a.voicedWindows, a.analysedWindows - 2);
        // 0.3 percent is roughly 5 cents, far less than the 100 cents between neighbouring pitch
        // classes.
        for (float f0 : a.pitchHistory)
            ASSERT_NEAR (f0, c.hz, c.hz * 0.003);
        for (int pc = 0; pc < 12; ++pc)
            if (pc == c.pitchClass)
                EXPECT_GT (a.pitchChroma[(size_t) pc], 0.0);
            else
                EXPECT_EQ (a.pitchChroma[(size_t) pc], 0.0) << pc;
        EXPECT_LT (a.centsDeviationSum / a.pitchedWindows, 2.0);
    }
}

TEST (ScanAnalyser, PitchOutsideTheSearchRangeIsNotAccepted)
{
    // Below the longest lag (228 at 16 kHz, about 70 Hz) there is no dip to find.
    for (double hz : { 50.0, 60.0 })
    {
        ScanAnalyser a;
        a.prepare (48000.0);
        feed (a, sine (hz, 48000.0, 30, 0.5f));
        // Windows without a pitch still count as analysed. The periods here, 320 and about 267
        // samples at 16 kHz, are both longer than the longest lag.
        EXPECT_GT (a.analysedWindows, 50);
        EXPECT_LT (a.voicedWindows, a.analysedWindows / 10) << hz;
    }
}

TEST (ScanAnalyser, StereoSumsAndLevels)
{
    ScanAnalyser a;
    a.prepare (48000.0);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> mono (4 * N);
    for (auto& x : mono)
        x = dist (rng);

    feed (a, { mono, mono });
    EXPECT_EQ (a.sidePower, 0.0);
    EXPECT_DOUBLE_EQ (a.crossPower, a.leftPower);
    EXPECT_DOUBLE_EQ (a.leftPower, a.rightPower);
    // Equality holds only if mid is half the sum of the channels; a plain sum would give four
    // times the power.
    EXPECT_DOUBLE_EQ (a.midPower, a.leftPower);

    // Opposite channels: all side, no mid, negative cross power.
    std::vector<float> inverted (mono);
    for (auto& x : inverted)
        x = -x;
    // Without this the second signal would add to the sums of the first.
    a.reset();
    feed (a, { mono, inverted });
    EXPECT_EQ (a.midPower, 0.0);
    EXPECT_DOUBLE_EQ (a.crossPower, -a.leftPower);
    // 8192 samples fill three blocks of 2400, and the remaining 992 make no entry. Levels are
    // collected even though the two channels cancel in mono.
    EXPECT_EQ (a.blockLevels.size(), (size_t) (4 * N / 2400));
}

TEST (ScanAnalyser, InterSamplePeakExceedsSamplePeakOfAQuarterRateSine)
{
    // A sine at fs / 4 sampled at 45 degrees: every sample is 0.707 of the true peak.
    ScanAnalyser a;
    a.prepare (48000.0);
    const auto s = sine (12000.0, 48000.0, 2, 1.0f, juce::MathConstants<double>::pi / 4.0);
    feed (a, s);
    EXPECT_NEAR (a.peak, std::sqrt (0.5), 1e-3);
    // The true peak is 1.0; the range leaves room for the error of an interpolated estimate.
    EXPECT_GT (a.interSamplePeak, 0.85);
    EXPECT_LT (a.interSamplePeak, 1.05);
}

TEST (ScanAnalyser, ResetEmptiesAccumulatorsAndKeepsSizes)
{
    ScanAnalyser a;
    a.prepare (44100.0);
    feed (a, sine (220.0, 44100.0, 40, 0.5f));
    // Without data in place beforehand, the checks for emptiness after the reset would prove
    // nothing.
    ASSERT_GT (a.frameCount, 0.0);
    ASSERT_FALSE (a.pitchHistory.empty());
    // An unchanged capacity shows that reset clears the history without giving up its memory.
    const auto reserved = a.pitchHistory.capacity();

    a.reset();
    EXPECT_EQ (a.historyFill, 0);
    EXPECT_EQ (a.frameCount, 0.0);
    EXPECT_EQ (a.samplesAnalysed, 0.0);
    EXPECT_EQ (a.sampleCount, 0.0);
    EXPECT_EQ (a.peak, 0.0);
    EXPECT_EQ (a.pitchFill, 0);
    EXPECT_EQ (a.voicedWindows + a.analysedWindows, 0);
    EXPECT_EQ (a.lowpass1.ic1eq[0], 0.0f);
    EXPECT_EQ (a.lowpass2.ic2eq[0], 0.0f);
    for (auto* v : { &a.fluxHistory, &a.blockLevels, &a.tiltHistory, &a.pitchHistory, &a.aperiodicityHistory, &a.shortTermHistory })
        EXPECT_TRUE (v->empty());
    EXPECT_EQ (a.pitchHistory.capacity(), reserved);
    for (double c : a.spectralChroma)
        EXPECT_EQ (c, 0.0);
    // The spectrum sum is zeroed in place and keeps its 2049 bins, unlike the histories above,
    // which become empty.
    EXPECT_EQ (a.powerSpectrumSum.size(), 2049u);
    EXPECT_EQ (*std::max_element (a.powerSpectrumSum.begin(), a.powerSpectrumSum.end()), 0.0);
    EXPECT_EQ (a.loudness.shortTerm.load(), -70.0f);
    // The block length comes from prepare (44100 * 0.05) and has to survive a reset.
    EXPECT_EQ (a.blockLength, 2205);
}
} // namespace zt
