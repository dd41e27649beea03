/*
 * Tests LufsMeter, which turns samples into K-weighted 100 ms blocks, and LoudnessTap, which puts
 * such a meter behind a copied audio block and records loudness on a 32-sample grid. The meter
 * tests compare readings with levels worked out from the number of loud and silent blocks, and
 * check that chunk size and paired processing leave results unchanged. The tap tests follow its
 * order of calls: prepare, then feed for each host block, then advance as the consumer reads. They
 * look directly at members such as blockCount, position and gridPhase to see how far the
 * measurement has come.
 */
#include "core/dsp/LufsMeter.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <map>
#include <cmath>
#include <limits>
#include <vector>

using namespace zt;

namespace
{
constexpr double twoPi = 6.283185307179586;

// The phase is computed from the index rather than accumulated, so rounding does not build up;
// each call starts again at phase zero.
std::vector<float> sine (double freq, double sampleRate, int numSamples, float amplitude = 1.0f)
{
    std::vector<float> v ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (twoPi * freq * i / sampleRate);
    return v;
}

// Feeds left/right (right may be null for a mono call) in chunks of the given size.
void feed (LufsMeter& m, const std::vector<float>& left, const std::vector<float>* right, int chunk)
{
    const int n = (int) left.size();
    for (int pos = 0; pos < n; pos += chunk)
    {
        // The last chunk is shortened to the samples left, so sizes that do not divide the length
        // still feed it exactly.
        const int len = std::min (chunk, n - pos);
        // A mono call passes a null second pointer together with a channel count of 1.
        const float* ptrs[2] = { left.data() + pos, right != nullptr ? right->data() + pos : nullptr };
        m.process (ptrs, right != nullptr ? 2 : 1, len);
    }
}
} // namespace

TEST (LufsMeter, KWeightingMatchesPublishedCoefficientsAt48k)
{
    LufsMeter m;
    m.prepare (48000.0);
    // ITU-R BS.1770 table values for 48 kHz.
    EXPECT_NEAR (m.shelfB0, 1.53512485958697, 1.0e-9);
    EXPECT_NEAR (m.shelfB1, -2.69169618940638, 1.0e-9);
    EXPECT_NEAR (m.shelfB2, 1.19839281085285, 1.0e-9);
    EXPECT_NEAR (m.shelfA1, -1.69065929318241, 1.0e-9);
    EXPECT_NEAR (m.shelfA2, 0.73248077421585, 1.0e-9);
    // The numerator is compared exactly: these are the literal values 1, -2 and 1, not results of
    // a calculation.
    EXPECT_EQ (m.highPassB0, 1.0);
    EXPECT_EQ (m.highPassB1, -2.0);
    EXPECT_EQ (m.highPassB2, 1.0);
    EXPECT_NEAR (m.highPassA1, -1.99004745483398, 1.0e-9);
    EXPECT_NEAR (m.highPassA2, 0.99007225036621, 1.0e-9);
}

TEST (LufsMeter, BlockSizeFollowsTheRate)
{
    // At 5 Hz a tenth of a second is only half a sample, yet a block must still hold one.
    const std::pair<double, int> cases[] = { { 48000.0, 4800 }, { 44100.0, 4410 }, { 22050.0, 2205 },
                                              { 96000.0, 9600 }, { 5.0, 1 } };
    for (auto [rate, size] : cases)
    {
        LufsMeter m;
        m.prepare (rate);
        EXPECT_EQ (m.blockSize, size) << rate;

        // A block completes on exactly its last sample.
        std::vector<float> silence ((size_t) size, 0.0f);
        const float* ptrs[1] = { silence.data() };
        // With a block size of 1 this passes zero samples, which must not complete a block.
        m.process (ptrs, 1, size - 1);
        EXPECT_EQ (m.filledBlocks(), 0) << rate;
        m.process (ptrs, 1, 1);
        EXPECT_EQ (m.filledBlocks(), 1) << rate;
    }
}

// A full-scale 997 Hz sine: 0 LUFS over two channels, the same as one channel passed as mono,
// 3 dB less when only one of two channels carries it.
TEST (LufsMeter, SineReferenceLevels)
{
    // Layout 0 sends the sine to both channels, 1 makes a mono call, and 2 sends it left with
    // silence on the right. Half the power in layout 2 gives 10 * log10 (1/2) = -3.01.
    struct Case { double rate; int layout; float expected; const char* name; };
    const Case cases[] = {
        { 48000.0, 0, 0.0f, "both channels 48k" },   { 48000.0, 1, 0.0f, "mono 48k" },
        { 48000.0, 2, -3.01f, "left only 48k" },     { 44100.0, 0, 0.0f, "both channels 44.1k" },
        { 44100.0, 2, -3.01f, "left only 44.1k" },   { 96000.0, 1, 0.0f, "mono 96k" },
    };
    for (const auto& c : cases)
    {
        LufsMeter m;
        m.prepare (c.rate);
        // 0.4 s is four blocks, just enough to fill the momentary window.
        const int n = (int) (0.4 * c.rate);
        const auto s = sine (997.0, c.rate, n);
        const std::vector<float> zeros ((size_t) n, 0.0f);
        if (c.layout == 0)
            feed (m, s, &s, 256);
        else if (c.layout == 1)
            feed (m, s, nullptr, 256);
        else
            feed (m, s, &zeros, 256);

        EXPECT_EQ (m.filledBlocks(), 4) << c.name;
        EXPECT_NEAR (m.momentary.load(), c.expected, 0.05f) << c.name;
        EXPECT_NEAR (m.getLoudness (4), c.expected, 0.05f) << c.name;
    }
}

TEST (LufsMeter, SilenceAndUnpreparedReadMinus70)
{
    const auto s = sine (997.0, 48000.0, 48000);

    // Zero coefficients turn the sine into zero output, so the logarithm of zero power has to be
    // caught here as well.
    LufsMeter unprepared;  // coefficients still zero
    feed (unprepared, s, &s, 512);
    EXPECT_EQ (unprepared.momentary.load(), -70.0f);
    EXPECT_EQ (unprepared.getLoudness (30), -70.0f);

    LufsMeter m;
    m.prepare (48000.0);
    // No block is complete, so the mean would divide by zero without a special case.
    EXPECT_EQ (m.getLoudness (4), -70.0f);  // nothing measured yet
    const std::vector<float> zeros (48000, 0.0f);
    feed (m, zeros, &zeros, 480);
    EXPECT_EQ (m.filledBlocks(), 10);
    EXPECT_EQ (m.momentary.load(), -70.0f);
    EXPECT_EQ (m.shortTerm.load(), -70.0f);
    EXPECT_EQ (m.getLoudness (10), -70.0f);
    // Asking for zero blocks is the same edge case with blocks present.
    EXPECT_EQ (m.getLoudness (0), -70.0f);
}

TEST (LufsMeter, AveragesOnlyTheBlocksMeasuredAndTheLatestOnes)
{
    LufsMeter m;
    m.prepare (48000.0);
    const auto half = sine (997.0, 48000.0, 24000);
    feed (m, half, &half, 1000);
    EXPECT_EQ (m.filledBlocks(), 5);
    // Counting five empty blocks would halve the mean power and read about -3 instead of 0.
    EXPECT_NEAR (m.getLoudness (10), 0.0f, 0.05f);  // 5 blocks, not 10 with 5 empty
    EXPECT_NEAR (m.shortTerm.load(), 0.0f, 0.05f);

    // 3 s more of the sine, then 0.4 s of silence: the ring wraps and holds the latest 30 blocks.
    const auto more = sine (997.0, 48000.0, 144000);
    feed (m, more, &more, 1000);
    // 19200 zeros make four silent blocks, so the ring keeps the last 26 loud ones.
    const std::vector<float> zeros (19200, 0.0f);
    feed (m, zeros, &zeros, 1000);
    EXPECT_EQ (m.filledBlocks(), 30);
    EXPECT_LT (m.momentary.load(), -40.0f);  // only the filters' ring-out is left
    // 26 loud blocks out of 30 give about -0.62.
    EXPECT_NEAR (m.shortTerm.load(), 10.0f * std::log10 (26.0f / 30.0f), 0.05f);
    // The latest eight blocks are four loud and four silent, about -3.01. Taking them from the
    // wrong end of the wrapped ring would read near 0.
    EXPECT_NEAR (m.getLoudness (8), 10.0f * std::log10 (4.0f / 8.0f), 0.05f);
    // A request for more blocks than the ring holds is cut to the 30 available.
    EXPECT_NEAR (m.getLoudness (100), m.shortTerm.load(), 1.0e-6f);

    m.reset();
    EXPECT_EQ (m.filledBlocks(), 0);
    EXPECT_EQ (m.shortTerm.load(), -70.0f);
    EXPECT_EQ (m.getLoudness (30), -70.0f);
}

TEST (LufsMeter, ChunkingDoesNotChangeTheResult)
{
    // Different tones and levels per channel, so a channel whose state was carried over wrongly
    // between chunks would show.
    const auto l = sine (440.0, 44100.0, 44100, 0.5f);
    const auto r = sine (3000.0, 44100.0, 44100, 0.25f);
    LufsMeter whole, chunked;
    whole.prepare (44100.0);
    chunked.prepare (44100.0);
    feed (whole, l, &r, 44100);
    // 37 does not divide the block size of 4410, so chunks straddle block ends.
    feed (chunked, l, &r, 37);
    EXPECT_EQ (whole.filledBlocks(), 10);
    EXPECT_EQ (chunked.filledBlocks(), 10);
    for (int n : { 1, 4, 10 })
        EXPECT_NEAR (whole.getLoudness (n), chunked.getLoudness (n), 1.0e-4f) << n;
    // Both meters must also stand at the same sample within the current block.
    EXPECT_EQ (whole.blockCount, chunked.blockCount);
}

// Two meters measured together read as each measured alone, on both kernel paths, in chunks
// that cut the 100 ms blocks anywhere, in stereo and in mono. Signals of different levels in
// every channel show a mixed-up channel or meter.
TEST (LufsMeter, PairReadsAsEachMeterAlone)
{
    const int n = 48000;
    const auto leftA = zt::test::noise (n, 3, 0.5f), leftB = zt::test::noise (n, 4, 0.05f);
    const auto rightA = sine (997.0, 48000.0, n, 0.3f), rightB = zt::test::noise (n, 5, 0.9f);
    for (const int channels : { 2, 1 })
        zt::test::onEveryPath ([&]
        {
            SCOPED_TRACE (channels == 2 ? "stereo" : "mono");
            // a and b go through the paired call, while aloneA and aloneB get the same input one
            // by one as the reference.
            LufsMeter a, b, aloneA, aloneB;
            for (auto* m : { &a, &b, &aloneA, &aloneB })
                m->prepare (48000.0);
            // Chunks of 333 cut the blocks of 4800 at shifting places, and the last chunk has only
            // 48 samples.
            for (int pos = 0; pos < n; pos += 333)
            {
                const int len = std::min (333, n - pos);
                const float* inA[2] = { leftA.data() + pos, rightA.data() + pos };
                const float* inB[2] = { leftB.data() + pos, rightB.data() + pos };
                LufsMeter::processPair (a, inA, b, inB, channels, len);
                aloneA.process (inA, channels, len);
                aloneB.process (inB, channels, len);
            }
            ASSERT_EQ (a.filledBlocks(), 10);
            ASSERT_EQ (b.filledBlocks(), 10);
            // Guards the test itself: were the two signals about equally loud, swapped meters
            // would pass unnoticed.
            EXPECT_GT (std::abs (a.getLoudness (1) - b.getLoudness (1)), 2.0f);
            for (const int blocks : { 1, 4, 10 })
            {
                EXPECT_NEAR (a.getLoudness (blocks), aloneA.getLoudness (blocks), 1.0e-5f) << blocks;
                EXPECT_NEAR (b.getLoudness (blocks), aloneB.getLoudness (blocks), 1.0e-5f) << blocks;
            }
            EXPECT_NEAR (a.blockSum, aloneA.blockSum, 1.0e-9 * aloneA.blockSum);
            EXPECT_NEAR (b.blockSum, aloneB.blockSum, 1.0e-9 * aloneB.blockSum);
            // Compares filter memory in the last channel used, where a mixed-up lane would show
            // even if the loudness happened to agree.
            EXPECT_NEAR (a.channelState[channels - 1].highPassZ1, aloneA.channelState[channels - 1].highPassZ1, 1.0e-12);
            EXPECT_NEAR (b.channelState[channels - 1].shelfZ2, aloneB.channelState[channels - 1].shelfZ2, 1.0e-12);
        });
}

TEST (LufsMeter, RecoversFromNonFiniteInput)
{
    LufsMeter m;
    m.prepare (48000.0);
    std::vector<float> bad (4800, 0.0f);
    bad[100] = std::numeric_limits<float>::quiet_NaN();
    feed (m, bad, &bad, 4800);
    const auto s = sine (997.0, 48000.0, 19200);
    // Four good blocks follow the bad one, so the momentary window is free of it. A NaN left in
    // the filter state would still spoil them.
    feed (m, s, &s, 4800);
    EXPECT_NEAR (m.momentary.load(), 0.0f, 0.1f);
    // The short-term window still spans the bad block, so that block must not have put a NaN into
    // the mean.
    EXPECT_TRUE (std::isfinite (m.shortTerm.load()));
}

//==================================================================================================
namespace
{
juce::AudioBuffer<float> sineBuffer (int channels, int n, double rate = 48000.0)
{
    juce::AudioBuffer<float> b (channels, n);
    const auto s = sine (997.0, rate, n);
    // Later channels get half the level, so a copy from the wrong channel is noticed.
    for (int c = 0; c < channels; ++c)
        b.copyFrom (c, 0, s.data(), n, c == 0 ? 1.0f : 0.5f);
    return b;
}

// A tap whose meter already holds two seconds of signal, so every step reads a real loudness;
// the step vectors are then marked so the test sees which entries an advance wrote.
void primeTap (LoudnessTap& tap, int maxBlock)
{
    tap.prepare (48000.0, maxBlock);
    const auto s = sine (997.0, 48000.0, 96000);
    const float* ptrs[2] = { s.data(), s.data() };
    tap.meter.process (ptrs, 2, 96000);
    // 99 cannot be a reading of this full-scale sine, so an entry that still holds it was not
    // written.
    std::fill (tap.loudness1s.begin(), tap.loudness1s.end(), 99.0f);
    std::fill (tap.loudness3s.begin(), tap.loudness3s.end(), 99.0f);
}

std::vector<int> writtenSteps (const LoudnessTap& tap)
{
    std::vector<int> written;
    for (size_t i = 0; i < tap.loudness1s.size(); ++i)
    {
        // Both vectors must be written at the same steps; a step found in only one of them fails
        // here.
        const bool w1 = tap.loudness1s[i] != 99.0f, w3 = tap.loudness3s[i] != 99.0f;
        EXPECT_EQ (w1, w3) << i;
        if (w1)
            written.push_back ((int) i);
    }
    return written;
}

// Both ends are included: range (0, 3) gives 0, 1, 2, 3.
std::vector<int> range (int first, int last)
{
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back (i);
    return v;
}
} // namespace

TEST (LoudnessTap, PrepareSizesBlockAndSteps)
{
    // The step counts fit a capacity of at least 16 samples divided by 32, rounded down, plus 2:
    // 512 gives 16 + 2 and 100 gives 3 + 2.
    const std::pair<int, int> cases[] = { { 512, 18 }, { 100, 5 }, { 8, 2 }, { 0, 2 } };  // maxBlock, steps
    for (auto [maxBlock, steps] : cases)
    {
        LoudnessTap tap;
        // A nonzero value set beforehand shows that prepare clears the serial.
        tap.serial = 7;
        tap.prepare (44100.0, maxBlock);
        EXPECT_EQ (tap.block.getNumChannels(), 2);
        EXPECT_EQ (tap.block.getNumSamples(), std::max (16, maxBlock));
        EXPECT_EQ (tap.serial, 0u);
        EXPECT_EQ (tap.length, 0);
        EXPECT_EQ (tap.meter.blockSize, 4410);
        ASSERT_EQ ((int) tap.loudness1s.size(), steps) << maxBlock;
        ASSERT_EQ ((int) tap.loudness3s.size(), steps) << maxBlock;
        for (size_t i = 0; i < tap.loudness1s.size(); ++i)
            EXPECT_TRUE (tap.loudness1s[i] == -70.0f && tap.loudness3s[i] == -70.0f);
    }
}

TEST (LoudnessTap, AdvanceRecordsTheLoudnessAtEachGridPointPassed)
{
    LoudnessTap tap;
    primeTap (tap, 512);
    const auto input = sineBuffer (2, 512);

    tap.feed (input, 512);
    EXPECT_EQ (tap.serial, 1u);
    EXPECT_EQ (tap.length, 512);
    EXPECT_EQ (tap.channels, 2);
    tap.advance (512);
    EXPECT_EQ (tap.position, 512);
    EXPECT_EQ (writtenSteps (tap), range (0, 15));  // grid points 0, 32, .. 480
    // The 512 samples complete no new block after the twenty primed ones, so the meter still reads
    // what it read at the last grid point.
    EXPECT_NEAR (tap.loudness1s[15], tap.meter.getLoudness (10), 1.0e-6f);
    EXPECT_NEAR (tap.loudness3s[15], tap.meter.getLoudness (30), 1.0e-6f);

    // Partial advances continue where the last one stopped; the grid goes on past the block's end.
    primeTap (tap, 512);
    tap.feed (input, 300);
    // blockCount is the number of samples in the unfinished block, so its growth shows how many
    // samples an advance measured.
    const int countBefore = tap.meter.blockCount;
    tap.advance (100);
    EXPECT_EQ (tap.position, 100);
    EXPECT_EQ (tap.meter.blockCount, countBefore + 100);
    EXPECT_EQ (writtenSteps (tap), range (0, 3));   // 0, 32, 64, 96
    tap.advance (1000);  // only the 200 that are left are measured
    EXPECT_EQ (tap.position, 300);
    EXPECT_EQ (tap.meter.blockCount, countBefore + 300);
    EXPECT_EQ (writtenSteps (tap), range (0, 9));   // .. 288
    // The grid counts the samples asked for, 100 + 1000, not the 300 measured: 1100 % 32 = 12.
    EXPECT_EQ (tap.gridPhase, 1100 % LoudnessTap::stepLength);
    // With the block used up there is nothing left to measure, so the meter must stand still.
    tap.advance (50);
    EXPECT_EQ (tap.meter.blockCount, countBefore + 300);
}

// What a consumer reads at a point of the 32-sample grid of its stream is the same whatever the
// host's block size: the grid runs on the stream, not on the block.
TEST (LoudnessTap, GridPointsFallOnTheStreamWhateverTheBlockSize)
{
    const int total = 48000;
    juce::AudioBuffer<float> signal (2, total);
    juce::Random random (3);
    for (int i = 0; i < total; ++i)
    {
        // The level steps through 0.05, 0.5 and 0.95 every 4000 samples. These steps do not line
        // up with the 4800-sample blocks, so the loudness keeps changing.
        const float level = 0.05f + 0.9f * (float) ((i / 4000) % 3) / 2.0f;   // steps of loudness
        signal.setSample (0, i, level * (random.nextFloat() * 2.0f - 1.0f));
        signal.setSample (1, i, signal.getSample (0, i));
    }
    const auto readings = [&] (int blockSize)
    {
        LoudnessTap tap;
        tap.prepare (48000.0, blockSize);
        std::map<int, float> atPosition;
        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min (blockSize, total - start);
            // A view into the signal from start on, without a copy. The cast only satisfies the
            // constructor, since the view itself is const.
            const juce::AudioBuffer<float> part (const_cast<float* const*> (signal.getArrayOfReadPointers()), 2, start, n);
            // Taken before this block is advanced, because advancing moves the phase on.
            const int phase = tap.gridPhase;
            tap.feed (part, n);
            for (int done = 0; done < n;)   // the consumer works through its block in pieces of 7
            {
                const int m = std::min (7, n - done);
                tap.advance (m);
                done += m;
            }
            // The first grid point in this block: with blocks of 17 the second starts at phase 17,
            // so p = 15 and the stream position is 32. If p is not below n, the block holds no
            // grid point.
            for (int p = (LoudnessTap::stepLength - phase) % LoudnessTap::stepLength; p < n; p += LoudnessTap::stepLength)
                atPosition[start + p] = tap.loudness3s[(size_t) LoudnessTap::stepIndex (p)];
        }
        return atPosition;
    };
    const auto reference = readings (512);
    // One reading per 32 samples, 48000 / 32 = 1500, so a missed grid point cannot go unnoticed.
    ASSERT_EQ ((int) reference.size(), total / LoudnessTap::stepLength);
    // The maps are compared exactly, positions and values alike. Blocks of 1 mostly hold no grid
    // point, and 17 and 333 shift the grid within each block.
    for (int blockSize : { 1, 17, 333, 4096 })
        EXPECT_EQ (readings (blockSize), reference) << "blocks of " << blockSize;
}

TEST (LoudnessTap, FeedFinishesThePreviousBlockAndCopiesWhatFits)
{
    LoudnessTap tap;
    tap.prepare (48000.0, 64);

    // Mono input: both tap channels carry it; the block holds only its capacity.
    const auto mono = sineBuffer (1, 512);
    tap.feed (mono, 512);
    EXPECT_EQ (tap.length, 64);
    EXPECT_EQ (tap.channels, 1);
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (tap.block.getSample (0, i) == mono.getSample (0, i) && tap.block.getSample (1, i) == mono.getSample (0, i)) << i;

    // The consumer reads 10; the next feed measures the other 54 first.
    tap.advance (10);
    // Remembers the meter's sample count after the 10 samples read, so the 54 skipped ones can be
    // counted.
    const int countBefore = tap.meter.blockCount;
    // Three channels go in, but the tap keeps two and reports two.
    const auto stereo = sineBuffer (3, 48);
    tap.feed (stereo, 48);
    EXPECT_EQ (tap.meter.blockCount, countBefore + 54);
    EXPECT_EQ (tap.serial, 2u);
    EXPECT_EQ (tap.length, 48);
    EXPECT_EQ (tap.position, 0);
    EXPECT_EQ (tap.channels, 2);
    // Channel 1 of the input has half the level of channel 0, so this sample also shows that the
    // channels were not mixed up.
    EXPECT_EQ (tap.block.getSample (1, 20), stereo.getSample (1, 20));

    // An input flagged clear arrives as silence.
    juce::AudioBuffer<float> cleared (2, 32);
    // JUCE marks a cleared buffer with a flag. The tap's block still holds the previous signal, so
    // the silence has to overwrite it.
    cleared.clear();
    tap.feed (cleared, 32);
    EXPECT_EQ (tap.block.getMagnitude (0, 32), 0.0f);
    EXPECT_EQ (tap.serial, 3u);
}
