/*
 * Feeds synthetic tones, silence and damaged samples to LoudnessMeter and checks its four
 * published readings against levels worked out by hand. Most tests go through render, which
 * generates a sine sample by sample, and read the meter at the ends of 100 ms blocks, since that
 * is where the expected values are defined. The windows follow from counting those blocks: 4 for
 * momentary, 30 for short-term. The last test compares the run-based entry point with the
 * per-frame one and demands identical bits.
 */
#include "core/dsp/LoudnessMeter.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace zt;

namespace
{
constexpr double twoPi = 6.283185307179586;

// A plain copy of the meter's atomics, so that one moment's values can be compared together.
struct Readings
{
    float momentary, shortTerm, integrated, range;
};

Readings read (const LoudnessMeter& m)
{
    return { m.momentary.load(), m.shortTerm.load(), m.integrated.load(), m.loudnessRange.load() };
}

// A 1 kHz-ish sine whose peak level steps through `segments` (dBFS, seconds); a level of -inf
// is silence. Feeds it frame by frame and calls afterBlock with the 1-based block number.
struct Segment
{
    double dbfs, seconds;
};

void render (LoudnessMeter& m, double rate, double freq, const std::vector<Segment>& segments, bool stereo,
             const std::function<void (int)>& afterBlock = {})
{
    // The frame count runs on across segments, so the sine keeps its phase and only its level
    // jumps at a boundary.
    long frame = 0;
    // The test's own count of a 100 ms block, kept apart from the meter's so that callbacks do not
    // depend on the code under test.
    const int blockLength = (int) std::lround (0.1 * rate);
    for (const auto& s : segments)
    {
        // Peak amplitude from dBFS: -20 gives 0.1. Infinity is caught first and mapped to plain
        // zero.
        const double amplitude = std::isinf (s.dbfs) ? 0.0 : std::pow (10.0, s.dbfs / 20.0);
        const long frames = std::lround (s.seconds * rate);
        for (long i = 0; i < frames; ++i, ++frame)
        {
            const float x = (float) (amplitude * std::sin (twoPi * freq * (double) frame / rate));
            // In mono the right input is zero, so a meter that still averaged it in would read
            // low.
            m.processFrame (x, stereo ? x : 0.0f, stereo);
            // Called after the frame that completes a block: at 48 kHz frame 4799 gives block 1.
            if (afterBlock && (frame + 1) % blockLength == 0)
                afterBlock ((int) ((frame + 1) / blockLength));
        }
    }
}

} // namespace

TEST (LoudnessMeter, KWeightingAndBlockLength)
{
    LoudnessMeter m;
    m.prepare (48000.0);
    const auto& k = m.getKWeighting();
    // The published 48 kHz coefficients.
    EXPECT_NEAR (k.shelfB0, 1.53512485958697, 1.0e-12);
    EXPECT_NEAR (k.shelfB1, -2.69169618940638, 1.0e-12);
    EXPECT_NEAR (k.shelfB2, 1.19839281085285, 1.0e-12);
    EXPECT_NEAR (k.shelfA1, -1.69065929318241, 1.0e-12);
    EXPECT_NEAR (k.shelfA2, 0.73248077421585, 1.0e-12);
    EXPECT_NEAR (k.highPassA1, -1.99004745483398, 1.0e-12);
    EXPECT_NEAR (k.highPassA2, 0.99007225036621, 1.0e-12);

    // At 4 Hz a tenth of a second is 0.4 frames, which would round to 0; the length must stay at
    // least 1.
    const std::pair<double, int> lengths[] = { { 44100.0, 4410 }, { 48000.0, 4800 }, { 96000.0, 9600 }, { 4.0, 1 } };
    for (auto [rate, length] : lengths)
    {
        m.prepare (rate);
        EXPECT_EQ (m.getBlockLength(), length) << rate;
    }
}

TEST (LoudnessMeter, MomentaryAndShortTermOfTonesAndSilence)
{
    struct Case
    {
        const char* name;
        double rate, freq, dbfs;
        bool stereo;
        // A sine of -20 dBFS peak has a mean square 3 dB lower, and summing two equal channels
        // adds the 3 dB back, so stereo reads -20. Mono is expected to read the same, so its one
        // channel has to count twice.
        float expected;
    };
    const Case cases[] = { { "997 Hz stereo 48k", 48000.0, 997.0, -20.0, true, -20.0f },
                           { "997 Hz mono 48k", 48000.0, 997.0, -20.0, false, -20.0f },
                           { "997 Hz stereo 44.1k", 44100.0, 997.0, -20.0, true, -20.0f },
                           { "997 Hz mono 96k", 96000.0, 997.0, -20.0, false, -20.0f },
                           { "silence", 48000.0, 997.0, -INFINITY, true, -80.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessMeter m;
        m.prepare (c.rate);
        // 1.2 s is twelve blocks, enough to see the readings before and after the first four are
        // in.
        render (m, c.rate, c.freq, { { c.dbfs, 1.2 } }, c.stereo,
                [&] (int block)
                {
                    const auto r = read (m);
                    // Until four blocks exist both readings keep their starting value of -70.
                    // Measured silence reads -80 instead, so the two states can be told apart.
                    if (block < 4)
                    {
                        EXPECT_EQ (r.momentary, -70.0f) << block;
                        EXPECT_EQ (r.shortTerm, -70.0f) << block;
                    }
                    else
                    {
                        EXPECT_NEAR (r.momentary, c.expected, 0.05) << block;
                        EXPECT_NEAR (r.shortTerm, c.expected, 0.05) << block;
                    }
                });
    }
}

TEST (LoudnessMeter, ShortTermAveragesTheFilledBlocksThenTheLast30)
{
    LoudnessMeter m;
    m.prepare (48000.0);
    // 1 s at -20 then -30 dBFS: 10 loud blocks, then quiet ones.
    const double loud = std::pow (10.0, 0.1 * (-20.0 + 0.691)), quiet = std::pow (10.0, 0.1 * (-30.0 + 0.691));
    // Averages power, not decibels, and undoes the 0.691 offset at the end. Ten blocks of each
    // level give a mean of (0.01 + 0.001) / 2 = 0.0055, which is -22.6, not -25.
    const auto expected = [&] (int loudBlocks, int quietBlocks)
    { return 10.0 * std::log10 ((loudBlocks * loud + quietBlocks * quiet) / (loudBlocks + quietBlocks)) - 0.691; };
    render (m, 48000.0, 997.0, { { -20.0, 1.0 }, { -30.0, 4.0 } }, true,
            [&] (int block)
            {
                // The window is not yet full, so the mean is over the 20 blocks present rather
                // than 30.
                if (block == 20)
                    EXPECT_NEAR (m.shortTerm.load(), expected (10, 10), 0.05);
                if (block == 30)
                    EXPECT_NEAR (m.shortTerm.load(), expected (10, 20), 0.05);
                // The window now holds blocks 6 to 35, so five of the ten loud blocks have dropped
                // out.
                if (block == 35)
                    EXPECT_NEAR (m.shortTerm.load(), expected (5, 25), 0.05);
                // Blocks 11 to 40 are in the window, and the last loud one has left it.
                if (block == 40)
                    EXPECT_NEAR (m.shortTerm.load(), -30.0, 0.05);
            });
}

// EBU Tech 3341 and 3342 test signals: integrated loudness with both gates, and the loudness
// range of stepped tones.
TEST (LoudnessMeter, IntegratedAndRangeOfEbuSignals)
{
    // Values of -1.0e9 for integrated and -1 for range mark a reading the case does not check. A
    // tolerance of 0 asks for an exact match.
    struct Case
    {
        const char* name;
        std::vector<Segment> segments;
        double integrated, integratedTolerance, range, rangeTolerance;
    };
    // The gates decide the stepped cases. In 3341-3 the ungated mean is about -24.2, so the
    // relative gate 10 LU lower, near -34.2, drops the -36 parts and leaves -23. In 3342-4 the
    // mean is about -26.7 and the range gate lies 20 LU below it, so the -50 parts fall out and
    // the range runs from -35 to -20.
    const Case cases[] = {
        { "3341-1: -23 dBFS", { { -23.0, 20.0 } }, -23.0, 0.1, 0.0, 0.0 },
        { "3341-2: -33 dBFS", { { -33.0, 20.0 } }, -33.0, 0.1, 0.0, 0.0 },
        { "3341-3: -36/-23/-36", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0, 0.1, -1.0, 0.0 },
        { "3341-4: -72/-36/-23/-36/-72",
          { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0, 0.1, -1.0, 0.0 },
        { "3342-1: -20/-30", { { -20.0, 20.0 }, { -30.0, 20.0 } }, -1.0e9, 0.0, 10.0, 1.0 },
        { "3342-2: -20/-15", { { -20.0, 20.0 }, { -15.0, 20.0 } }, -1.0e9, 0.0, 5.0, 1.0 },
        { "3342-3: -40/-20", { { -40.0, 20.0 }, { -20.0, 20.0 } }, -1.0e9, 0.0, 20.0, 1.0 },
        { "3342-4: -50/-35/-20/-35/-50",
          { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } }, -1.0e9, 0.0, 15.0, 1.0 },
    };
    // The second rate also exercises filter coefficients that are derived for a rate other than 48
    // kHz.
    for (double rate : { 48000.0, 44100.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string ((int) rate));
            LoudnessMeter m;
            m.prepare (rate);
            render (m, rate, 1000.0, c.segments, true);
            const auto r = read (m);
            if (c.integrated > -1.0e8)
                EXPECT_NEAR (r.integrated, c.integrated, c.integratedTolerance);
            if (c.range >= 0.0)
                EXPECT_NEAR (r.range, c.range, c.rangeTolerance);
        }
}

TEST (LoudnessMeter, SteadyToneGatesAndRangeTiming)
{
    LoudnessMeter m;
    m.prepare (48000.0);
    render (m, 48000.0, 997.0, { { -20.0, 1.0 }, { -26.0, 4.0 } }, true,
            [&] (int block)
            {
                const auto r = read (m);
                if (block < 4)
                    EXPECT_EQ (r.integrated, -70.0f);
                // Short-term values count towards the range from block 30, when the 3 s window is
                // first full, so block 40 brings the eleventh.
                if (block < 40)
                    EXPECT_EQ (r.range, 0.0f) << block; // fewer than 11 short-term values
                else
                    EXPECT_GT (r.range, 1.0f) << block;
            });

    // A steady tone: the gated integrated loudness is the momentary one and the range is 0.
    m.reset();
    // A reset must bring back the starting values, not the -80 of measured silence.
    EXPECT_EQ (read (m).momentary, -70.0f);
    EXPECT_EQ (read (m).shortTerm, -70.0f);
    EXPECT_EQ (read (m).integrated, -70.0f);
    EXPECT_EQ (read (m).range, 0.0f);
    render (m, 48000.0, 997.0, { { -14.0, 5.0 } }, false);
    EXPECT_NEAR (read (m).integrated, read (m).momentary, 0.01);
    EXPECT_NEAR (read (m).integrated, -14.0, 0.05);
    EXPECT_EQ (read (m).range, 0.0f);

    // Once the silence fills the 3 s window, nothing more enters the histograms.
    render (m, 48000.0, 997.0, { { -INFINITY, 3.0 } }, false);
    // Taken once the short-term window holds only silence. Ten more seconds at -80 lie below the
    // absolute gate at -70, so integrated loudness and range must stay exactly as they are here.
    const auto settled = read (m);
    render (m, 48000.0, 997.0, { { -INFINITY, 10.0 } }, false);
    EXPECT_EQ (read (m).momentary, -80.0f);
    EXPECT_EQ (read (m).shortTerm, -80.0f);
    EXPECT_EQ (read (m).integrated, settled.integrated);
    EXPECT_EQ (read (m).range, settled.range);
}

TEST (LoudnessMeter, NonFiniteSamplesDropTheirBlock)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float bad;
        // Zero-based, so 4799 is the frame that completes the block and meets the end-of-block
        // work in the same call.
        int offsetInBlock;
    };
    const Case cases[] = { { "NaN mid-block", nan, 2000 },
                           { "Inf mid-block", inf, 2000 },
                           { "-Inf mid-block", -inf, 17 },
                           { "NaN last", nan, 4799 },
                           { "Inf last", inf, 4799 } };

    // An undamaged run of the same tone; losing one block of a steady level should hardly move the
    // integrated value.
    LoudnessMeter clean;
    clean.prepare (48000.0);
    render (clean, 48000.0, 997.0, { { -20.0, 6.0 } }, true);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessMeter m;
        m.prepare (48000.0);
        // Blocks count from 1, so block 30 starts at frame 29 * 4800 = 139200.
        const int badBlock = 30, badFrame = (badBlock - 1) * 4800 + c.offsetInBlock;
        long frame = 0;
        for (; frame < 6 * 48000; ++frame)
        {
            float x = (float) (0.1 * std::sin (twoPi * 997.0 * (double) frame / 48000.0));
            if (frame == badFrame)
                x = c.bad;
            m.processFrame (x, x, true);
            if ((frame + 1) % 4800 != 0)
                continue;

            const int block = (int) ((frame + 1) / 4800);
            const auto r = read (m);
            // Checked at each block end, since a single NaN kept in the filter state or a sum
            // would spread to later readings.
            for (float v : { r.momentary, r.shortTerm, r.integrated, r.range })
                ASSERT_TRUE (std::isfinite (v)) << block;
            // By block 34 the four-block window holds only blocks 31 to 34, which came after the
            // bad sample.
            if (block >= badBlock + 4)
                EXPECT_NEAR (r.momentary, -20.0, 0.05) << block;
        }
        EXPECT_NEAR (read (m).integrated, clean.integrated.load(), 0.05);
        EXPECT_LE (read (m).range, 0.15f); // at most one 0.1 LU bin from the restarted filters
    }
}

// Runs of any length, across the blocks' ends and through a block with a bad sample, leave the
// same filters, blocks and readings as the same pairs one at a time.
TEST (LoudnessMeter, RunsMatchFrameByFrame)
{
    const double rate = 44100.0;
    // Thirty whole blocks and 777 frames over, so the comparison ends inside a partial block.
    const int length = 3 * 4410 * 10 + 777;
    std::vector<float> left ((size_t) length), right ((size_t) length);
    uint32_t seed = 99;
    for (int i = 0; i < length; ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, which makes the sequence the same on each run and
        // platform.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits scaled to -0.5 up to, but not including, 0.5.
        const double noise = (double) (seed >> 8) / 16777216.0 - 0.5;
        // Three levels, so that the gates and the range have something to work on.
        const double level = i < length / 3 ? 0.8 : i < 2 * length / 3 ? 0.05 : 0.3;
        left[(size_t) i] = (float) (level * std::sin (twoPi * 997.0 * i / rate) + 0.1 * noise);
        right[(size_t) i] = (float) (0.5 * level * std::sin (twoPi * 61.0 * i / rate) - 0.2 * noise);
    }
    left[20000] = std::numeric_limits<float>::quiet_NaN();

    for (bool stereo : { true, false })
        for (int run : { 1, 64, 511, 4410, 5000 })
        {
            SCOPED_TRACE (std::string (stereo ? "stereo" : "mono") + ", runs of " + std::to_string (run));
            LoudnessMeter frames, runs;
            frames.prepare (rate);
            runs.prepare (rate);
            for (int i = 0; i < length; ++i)
                frames.processFrame (left[(size_t) i], right[(size_t) i], stereo);
            // A run of 1 is the smallest case, 4410 matches a block and 5000 spans more than one.
            // The min shortens the last run to what is left.
            for (int i = 0; i < length; i += run)
                runs.processFrames (left.data() + i, right.data() + i, std::min (run, length - i), stereo);

            const Readings a = read (frames), b = read (runs);
            // Exact equality: the run version must do the same arithmetic in the same order, not
            // merely come close.
            EXPECT_EQ (a.momentary, b.momentary);
            EXPECT_EQ (a.shortTerm, b.shortTerm);
            EXPECT_EQ (a.integrated, b.integrated);
            EXPECT_EQ (a.range, b.range);
            for (int n : { 1, 4, 30 })
                EXPECT_EQ (frames.meanOfLastBlocks (n), runs.meanOfLastBlocks (n));

            // The partial block and the filters carry on alike.
            for (int i = 0; i < 4410; ++i)
            {
                // A further block's length of frames must cross a block end, so what was left in
                // the partial block shows in the result.
                frames.processFrame (left[(size_t) i], right[(size_t) i], stereo);
                runs.processFrame (left[(size_t) i], right[(size_t) i], stereo);
            }
            EXPECT_EQ (frames.meanOfLastBlocks (1), runs.meanOfLastBlocks (1));
            EXPECT_EQ (read (frames).momentary, read (runs).momentary);
        }
}
