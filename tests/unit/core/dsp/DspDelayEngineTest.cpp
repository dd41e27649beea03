#include "core/dsp/DelayEngine.h"
#include "tests/unit/DspMeasure.h"
#include "tests/unit/core/dsp/KernelPaths.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <algorithm>
#include <limits>
#include <random>
#include <vector>

using namespace zt;

namespace
{
struct Stereo
{
    std::vector<float> left, right;
    explicit Stereo (int n = 0) : left ((size_t) n, 0.0f), right ((size_t) n, 0.0f) {}
    int size() const { return (int) left.size(); }
};

// A clean digital echo: no modulation, no style, wide open loop filters, drive 0, no feedback.
DelaySettings cleanDigital (float timeMs = 375.0f)
{
    DelaySettings s;
    s.mode = DelayEngine::digital;
    s.timeLeftMs = s.timeRightMs = timeMs;
    s.modDepth = 0.0f;
    s.lowCutHz = 10.0f;
    s.highCutHz = 20000.0f;
    s.drive = 0.0f;
    s.feedback = 0.0f;
    return s;
}

Stereo noiseSignal (int n, unsigned seed, float peak = 0.25f)
{
    Stereo x (n);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-peak, peak);
    for (int i = 0; i < n; ++i)
    {
        x.left[(size_t) i] = dist (rng);
        x.right[(size_t) i] = dist (rng);
    }
    return x;
}

Stereo impulseSignal (int n, float height = 1.0f)
{
    Stereo x (n);
    x.left[0] = x.right[0] = height;
    return x;
}

// Renders the input through the engine in blocks; settingsAt gives the settings of the block
// that starts at a sample.
template <typename SettingsAt>
Stereo render (DelayEngine& engine, const Stereo& in, int block, SettingsAt&& settingsAt)
{
    Stereo out (in.size());
    for (int start = 0; start < in.size(); start += block)
    {
        const int n = std::min (block, in.size() - start);
        const DelaySettings s = settingsAt (start);
        engine.process (in.left.data() + start, in.right.data() + start, out.left.data() + start,
                        out.right.data() + start, n, s);
    }
    return out;
}

Stereo render (double fs, const Stereo& in, const DelaySettings& s, int block = 256)
{
    DelayEngine engine;
    engine.prepare (fs);
    return render (engine, in, block, [&] (int) { return s; });
}

double sum (const std::vector<float>& x, int start, int length)
{
    double total = 0.0;
    for (int i = start; i < start + length; ++i)
        total += x[(size_t) i];
    return total;
}

double rms (const std::vector<float>& x, int start, int length)
{
    double total = 0.0;
    for (int i = start; i < start + length; ++i)
        total += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt (total / length);
}

std::complex<double> dft (const std::vector<float>& x, int start, int length, double freq, double fs)
{
    std::complex<double> acc;
    for (int i = 0; i < length; ++i)
        acc += (double) x[(size_t) (start + i)] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * freq * i / fs);
    return acc;
}

// Gain in dB at a low frequency of the response that starts near `start` (a window that holds
// the loop filters' tails), for an impulse of the given height.
double lowGainDb (const std::vector<float>& x, int start, float height, int window = 4096)
{
    return 20.0 * std::log10 (std::abs (dft (x, start - 32, window, 300.0, 48000.0)) / height);
}

// Least-squares weight w of y = (1 - w) a + w b over a window.
double mixWeight (const std::vector<float>& y, const std::vector<float>& a, const std::vector<float>& b, int centre, int half = 32)
{
    double num = 0.0, den = 0.0;
    for (int i = centre - half; i < centre + half; ++i)
    {
        const double d = (double) b[(size_t) i] - a[(size_t) i];
        num += ((double) y[(size_t) i] - a[(size_t) i]) * d;
        den += d * d;
    }
    return num / den;
}
} // namespace

TEST (SpaceDelayEngine, CleanEchoArrivesOnceOnTimeAtUnity)
{
    struct Case { double fs; float timeMs; int delay; };
    const Case cases[] = { { 48000.0, 375.0f, 18000 }, { 44100.0, 10.0f, 441 }, { 96000.0, 1.0f, 96 } };
    for (const auto& c : cases)
    {
        const auto out = render (c.fs, impulseSignal (c.delay + 12000, 0.1f), cleanDigital (c.timeMs), 100);
        for (const auto* ch : { &out.left, &out.right })
        {
            for (int i = 0; i < c.delay; ++i)
                ASSERT_EQ ((*ch)[(size_t) i], 0.0f) << c.fs << " sample " << i;
            EXPECT_GT (std::abs ((*ch)[(size_t) c.delay]), 0.005f) << c.fs;
            // Unity at low frequency (the drive's anti-aliasing spreads the echo over two samples).
            const int window = (int) (4096 * c.fs / 48000.0);
            EXPECT_NEAR (std::abs (dft (*ch, c.delay - 32, window, 300.0, c.fs)) / 0.1, 1.0, 0.002) << c.fs;
            // Once: nothing after it but the low cut's faint tail.
            EXPECT_LT (rms (*ch, c.delay + 200, 7000), 1.0e-4) << c.fs;
        }
    }
}

TEST (SpaceDelayEngine, RepeatsFallByTheFeedbackAtLowFrequency)
{
    const double fs = 48000.0;
    const int t = 4800;
    for (float fb : { 0.5f, 0.8f, 1.0f })
    {
        auto s = cleanDigital (100.0f);
        s.feedback = fb;
        const auto out = render (fs, impulseSignal (6 * t, 0.1f), s);
        const double first = lowGainDb (out.left, t, 0.1f);
        for (int k = 2; k <= 5; ++k)
        {
            const double repeatDb = lowGainDb (out.left, k * t, 0.1f) - first;
            EXPECT_NEAR (repeatDb, (k - 1) * 20.0 * std::log10 (fb), 0.05) << "feedback " << fb << " repeat " << k;
        }
    }
}

TEST (SpaceDelayEngine, DigitalTimeChangeCrossfadesAndQueues)
{
    const double fs = 48000.0;
    const int block = 64, change = 48000, n = 60000;
    const auto in = noiseSignal (n, 7);
    auto at = [&] (float ms) { return render (48000.0, in, cleanDigital (ms), block); };
    const auto a = at (100.0f), b = at (150.0f), c = at (60.0f);

    // One change: a raised-cosine crossfade over 45 ms (2160 samples).
    DelayEngine e1;
    e1.prepare (fs);
    const auto y1 = render (e1, in, block, [&] (int start) { return cleanDigital (start < change ? 100.0f : 150.0f); });
    EXPECT_NEAR (mixWeight (y1.left, a.left, b.left, change - 100), 0.0, 0.01);
    EXPECT_NEAR (mixWeight (y1.left, a.left, b.left, change + 1080), 0.5, 0.03);
    EXPECT_NEAR (mixWeight (y1.left, a.left, b.left, change + 540), 0.146, 0.03);
    EXPECT_NEAR (mixWeight (y1.left, a.left, b.left, change + 2300), 1.0, 0.01);

    // A second change 10 ms later waits for the first crossfade, then fades on to the third time.
    DelayEngine e2;
    e2.prepare (fs);
    const auto y2 = render (e2, in, block, [&] (int start) {
        return cleanDigital (start < change ? 100.0f : start < change + 480 ? 150.0f : 60.0f);
    });
    EXPECT_NEAR (mixWeight (y2.left, a.left, b.left, change + 1080), 0.5, 0.03);
    EXPECT_NEAR (mixWeight (y2.left, a.left, b.left, change + 2100), 1.0, 0.02);
    EXPECT_NEAR (mixWeight (y2.left, b.left, c.left, change + 2176 + 1080), 0.5, 0.05);
    EXPECT_NEAR (mixWeight (y2.left, b.left, c.left, change + 2176 + 2300), 1.0, 0.01);
}

TEST (SpaceDelayEngine, ModeSwitchFadesOutAndIn)
{
    const double fs = 48000.0;
    const int block = 64, change = 24000;
    const auto in = noiseSignal (40000, 3);
    DelayEngine engine;
    engine.prepare (fs);
    const auto out = render (engine, in, block, [&] (int start) {
        auto s = cleanDigital (5.0f);
        s.flutter = 0.0f;
        s.mode = start < change ? DelayEngine::digital : DelayEngine::tape;
        return s;
    });
    const double before = rms (out.left, change - 2000, 2000);
    // 12 ms out (576 samples): half way down at 6 ms, silent at 12 ms, back by 24 ms.
    EXPECT_NEAR (rms (out.left, change + 268, 40) / before, 0.5, 0.08);
    EXPECT_LT (rms (out.left, change + 566, 20) / before, 0.01);
    EXPECT_GT (rms (out.left, change + 1300, 2000) / before, 0.5);
    EXPECT_LT (rms (out.left, change + 1300, 2000) / before, 2.0);
}

TEST (SpaceDelayEngine, TapeBumpSplitKeepsTheLoopAtUnity)
{
    // Echo k+1 against echo k at 95 Hz: the feedback and the loop's share of the bump.
    // The hiss is taken out by subtracting the same render without the impulse.
    const double fs = 48000.0;
    const int t = 14400;
    struct Case { float feedback, loopBellDb; };
    for (const auto& c : { Case { 0.5f, 1.2f * 0.3f + 1.8f }, Case { 0.95f, 0.2955f }, Case { 1.0f, 0.0f }, Case { 1.1f, 0.0f } })
    {
        auto s = cleanDigital (300.0f);
        s.mode = DelayEngine::tape;
        s.flutter = 0.0f;
        s.feedback = c.feedback;
        auto out = render (fs, impulseSignal (3 * t, 0.1f), s);
        const auto hiss = render (fs, Stereo (3 * t), s);
        for (int i = 0; i < out.size(); ++i)
            out.left[(size_t) i] -= hiss.left[(size_t) i];
        const int window = 12000;
        const double ratioDb = 20.0 * std::log10 (std::abs (dft (out.left, 2 * t - 32, window, 95.0, fs))
                                                  / std::abs (dft (out.left, t - 32, window, 95.0, fs)));
        EXPECT_NEAR (ratioDb - 20.0 * std::log10 (c.feedback), c.loopBellDb, 0.1) << "feedback " << c.feedback;
    }
}

TEST (SpaceDelayEngine, FreezeHoldsTheRepeatsAndShutsTheInput)
{
    const double fs = 48000.0;
    const int t = 9600;
    const auto in = noiseSignal (20 * t, 11);

    // Frozen after a second of audio: the repeats go on without decay or filtering.
    DelayEngine engine;
    engine.prepare (fs);
    auto s = cleanDigital (200.0f);
    s.feedback = 0.3f;
    s.lowCutHz = 400.0f;
    s.highCutHz = 3000.0f;
    const auto out = render (engine, in, 128, [&] (int start) {
        auto f = s;
        f.freeze = start >= 5 * t;
        return f;
    });
    const double level = rms (out.left, 8 * t, t);
    EXPECT_GT (level, 0.01);
    for (int k = 9; k < 20; ++k)
        EXPECT_NEAR (20.0 * std::log10 (rms (out.left, k * t, t) / level), 0.0, 0.05) << "period " << k;

    // Frozen from the start: only the first 30 ms of input reach the line.
    auto frozen = s;
    frozen.freeze = true;
    const auto held = render (fs, in, frozen);
    for (int k = 1; k < 6; ++k)
    {
        EXPECT_GT (rms (held.left, k * t, 1000), 1.0e-3) << k;
        EXPECT_LT (rms (held.left, k * t + 1600, t - 1700), 1.0e-5) << k;
    }
}

TEST (SpaceDelayEngine, CustomTapsAndMainEcho)
{
    const double fs = 48000.0;
    const int t = 9600;
    const auto in = impulseSignal (3 * t, 0.1f);

    // Taps at level 0 with the main echo at 1 sound exactly like no pattern.
    auto plain = cleanDigital (200.0f);
    plain.feedback = 0.4f;
    auto custom = plain;
    custom.pattern = 7;
    const auto a = render (fs, in, plain), b = render (fs, in, custom);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    // Main echo 0 leaves only the taps: one tap at half the time, panned hard left.
    custom.feedback = 0.0f;
    custom.mainEcho = 0.0f;
    custom.tapLevel[1] = 1.0f;
    custom.tapPan[1] = -1.0f;
    const auto c = render (fs, in, custom);
    EXPECT_NEAR (lowGainDb (c.left, t / 2, 0.1f), 20.0 * std::log10 (std::sqrt (2.0)), 0.02);
    EXPECT_LT (rms (c.right, 0, 3 * t), 1.0e-6);
    EXPECT_LT (rms (c.left, t - 8, 64), 1.0e-4);
}

TEST (SpaceDelayEngine, WidthScalesTheSide)
{
    const double fs = 48000.0;
    auto s = cleanDigital (100.0f);
    s.timeRightMs = 130.0f;
    s.pingPong = true;
    s.feedback = 0.5f;
    const auto in = noiseSignal (30000, 5);
    auto sideRms = [&] (const Stereo& y) {
        std::vector<float> side ((size_t) y.size());
        for (int i = 0; i < y.size(); ++i)
            side[(size_t) i] = 0.5f * (y.left[(size_t) i] - y.right[(size_t) i]);
        return rms (side, 10000, 20000);
    };
    s.width = 0.0f;
    const auto mono = render (fs, in, s);
    EXPECT_EQ (mono.left, mono.right);
    s.width = 1.0f;
    const auto normal = render (fs, in, s);
    s.width = 1.5f;
    const auto wide = render (fs, in, s);
    EXPECT_NEAR (sideRms (wide) / sideRms (normal), 1.5, 1.0e-3);
}

TEST (SpaceDelayEngine, NonFiniteInputGivesSilenceThenNormalOutput)
{
    const double fs = 48000.0;
    const int block = 256;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int mode = 0; mode < 4; ++mode)
    {
        auto s = cleanDigital (10.0f);
        s.mode = mode;
        s.feedback = 0.6f;
        auto in = noiseSignal (20 * block, 9);
        for (int i = 2 * block + 10; i < 4 * block; ++i)  // a burst that spans blocks
            in.left[(size_t) i] = (i % 2) ? nan : std::numeric_limits<float>::infinity();
        const auto out = render (fs, in, s, block);
        for (int i = 0; i < out.size(); ++i)
            ASSERT_TRUE (std::isfinite (out.left[(size_t) i]) && std::isfinite (out.right[(size_t) i])) << mode << " at " << i;
        for (int i = 2 * block + 10; i < 4 * block; ++i)
            ASSERT_EQ (out.left[(size_t) i], 0.0f) << mode << " at " << i;
        // Back to normal: the echo of the clean input after the burst.
        EXPECT_GT (rms (out.left, 4 * block + 1000, 3000), 0.01) << mode;
    }
}

TEST (SpaceDelayEngine, SelfResetLeavesNothingBehind)
{
    // Loud repeats, then a NaN: after it, silence in gives exact silence out, also when the reset
    // comes again in every block (the cause persists) and after a long run.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int mode : { 0, 3 })
        for (int runBlocks : { 3, 12, 1200 })
        {
            auto s = cleanDigital (3.0f);
            s.mode = mode;
            s.feedback = 0.95f;
            s.style = 15;  // smear lines too; no hiss
            DelayEngine engine;
            engine.prepare (48000.0);
            const int block = 256;
            auto loud = noiseSignal (block, 1);
            Stereo out (block);
            for (int b = 0; b < runBlocks; ++b)
                engine.process (loud.left.data(), loud.right.data(), out.left.data(), out.right.data(), block, s);
            for (int b = 0; b < 3; ++b)  // a NaN mid-block, three blocks running
            {
                loud.left[100] = nan;
                engine.process (loud.left.data(), loud.right.data(), out.left.data(), out.right.data(), block, s);
            }
            Stereo quiet (48000);
            const auto after = render (engine, quiet, block, [&] (int) { return s; });
            EXPECT_EQ (rms (after.left, 0, 48000) + rms (after.right, 0, 48000), 0.0) << "mode " << mode << " run " << runBlocks;
        }
}

TEST (SpaceDelayEngine, NonFiniteSettingsFallBackToTheDefaults)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    DelaySettings bad;
    for (float* f : { &bad.timeLeftMs, &bad.timeRightMs, &bad.feedback, &bad.lowCutHz, &bad.highCutHz, &bad.drive,
                      &bad.modDepth, &bad.modRateHz, &bad.flutter, &bad.character, &bad.width, &bad.feelMs, &bad.lofi,
                      &bad.styleAmount, &bad.mainEcho })
        *f = nan;
    for (int i = 0; i < DelaySettings::numTaps; ++i)
        bad.tapPosition[i] = bad.tapLevel[i] = bad.tapPan[i] = std::numeric_limits<float>::infinity();
    bad.pattern = 7;
    bad.style = 2;
    DelaySettings good;
    good.pattern = 7;
    good.style = 2;
    const auto in = noiseSignal (48000, 2);
    const auto a = render (48000.0, in, bad), b = render (48000.0, in, good);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
    EXPECT_GT (rms (a.left, 24000, 24000), 0.01);
}

TEST (SpaceDelayEngine, EveryModeStyleAndPatternStaysBounded)
{
    // Hot input, runaway feedback and every colour at once: the limiters hold the output.
    const auto in = noiseSignal (24000, 4, 4.0f);
    for (int mode = 0; mode < 4; ++mode)
        for (int style = 0; style < numDelayStyles; ++style)
        {
            DelaySettings s;
            s.mode = mode;
            s.style = style;
            s.feedback = 1.1f;
            s.drive = 1.0f;
            s.character = 1.0f;
            s.modDepth = 1.0f;
            s.lofi = style % 2 ? 1.0f : 0.0f;
            s.pattern = 1 + style % 7;
            s.pingPong = style % 3 == 0;
            s.timeLeftMs = 20.0f + 10.0f * style;
            for (auto& l : s.tapLevel)
                l = 1.0f;
            const auto out = render (44100.0, in, s, 97);
            float peak = 0.0f;
            for (int i = 0; i < out.size(); ++i)
                peak = std::max ({ peak, std::abs (out.left[(size_t) i]), std::abs (out.right[(size_t) i]) });
            EXPECT_LT (peak, 20.0f) << "mode " << mode << " style " << style;
            EXPECT_GT (peak, 0.05f) << "mode " << mode << " style " << style;
        }
}

// After a long run a reset on the audio thread (here: the echo of a NaN in the input) zeroes the 4 s lines a
// slice per block over the following blocks, silent meanwhile; silence in then gives exact
// silence out, and the echo of fresh input comes back.
TEST (SpaceDelayEngine, ResetAfterALongRunSpreadsOverSilentBlocks)
{
    constexpr double rate = 96000.0;
    constexpr int block = 32;
    auto s = cleanDigital (10.0f);
    s.feedback = 0.9f;
    DelayEngine engine;
    engine.prepare (rate);
    auto loud = noiseSignal ((int) (5 * rate), 3);
    render (engine, loud, block, [&] (int) { return s; });

    Stereo in (block), out (block);
    in.left[5] = std::numeric_limits<float>::quiet_NaN();
    int uncleanBlocks = 0;
    float tail = 0.0f;
    for (int b = 0; b < (int) (0.5 * rate) / block; ++b)
    {
        engine.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), block, s);
        in.left[5] = 0.0f;
        if (uncleanBlocks > 0)   // from the block after the one in which the echo of the NaN arrived
            for (int i = 0; i < block; ++i)
                tail = std::max ({ tail, std::abs (out.left[(size_t) i]), std::abs (out.right[(size_t) i]) });
        uncleanBlocks += engine.isClean() ? 0 : 1;
    }
    ASSERT_GT (uncleanBlocks, 4) << "the lines were zeroed within too few blocks";
    EXPECT_TRUE (engine.isClean());
    EXPECT_EQ (tail, 0.0f);

    const auto after = render (engine, noiseSignal ((int) (0.1 * rate), 4), block, [&] (int) { return s; });
    EXPECT_GT (rms (after.left, (int) (0.05 * rate), (int) (0.05 * rate)), 0.01);
}

// Blocks at rest run in stages over runs of samples when every read of a run is older than the
// run; otherwise sample by sample. Echoes of 100 to 200 samples take the runs in 64-sample blocks
// and the sample loop in 512-sample blocks: both give the same bits, in every mode, with drive
// into the soft ceiling, modulation and ping-pong. At 8 kHz five seconds pass the lines' ends
// (32768 samples), where reads and writes wrap around. Every kernel path.
TEST (SpaceDelayEngine, RunsAndTheSampleLoopGiveTheSameBits)
{
    struct Case
    {
        int mode;
        float timeMs, character;
        bool pingPong;
        double rate;
        int length;
        float drive = 0.9f;
        int runBlock = 64;
    };
    // The Diffuse time holds its diffusers' latency (about 1460 samples at character 0). Light
    // drive keeps most samples on the drive's common path; odd blocks leave a sample over in a run.
    const Case cases[] = { { DelayEngine::digital, 4.0f, 0.3f, false, 48000.0, 48000 },
                           { DelayEngine::tape, 3.5f, 0.8f, true, 48000.0, 48000 },
                           { DelayEngine::analog, 4.0f, 0.5f, false, 48000.0, 48000 },
                           { DelayEngine::diffuse, 33.5f, 0.0f, true, 48000.0, 48000 },
                           { DelayEngine::digital, 13.0f, 0.3f, true, 8000.0, 40000 },
                           { DelayEngine::tape, 13.0f, 0.5f, false, 8000.0, 40000 },
                           { DelayEngine::digital, 4.0f, 0.3f, false, 48000.0, 48000, 0.2f, 63 },
                           { DelayEngine::tape, 4.0f, 0.3f, true, 48000.0, 48000, 0.2f, 63 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " at " << c.rate << " Hz");
        const auto in = noiseSignal (c.length, 11, 0.9f);
        DelaySettings s;
        s.mode = c.mode;
        s.timeLeftMs = c.timeMs;
        s.timeRightMs = 1.1f * c.timeMs;
        s.character = c.character;
        s.pingPong = c.pingPong;
        s.feedback = 0.9f;
        s.drive = c.drive;
        s.modDepth = 0.6f;
        test::onEveryPath ([&]
        {
            const auto runs = render (c.rate, in, s, c.runBlock);
            const auto samples = render (c.rate, in, s, 512);
            EXPECT_EQ (runs.left, samples.left);
            EXPECT_EQ (runs.right, samples.right);
            EXPECT_GT (rms (runs.left, c.length / 2, c.length / 2), 0.05);
        });
    }
}

// While lo-fi is off, blocks at rest keep its filter moving a run behind; when lo-fi comes on,
// the filter must take up the state the sample loop leaves, so both block sizes give the same
// bits from then on. The switch lands on a block start of both sizes.
TEST (SpaceDelayEngine, LofiComingOnAfterRunsMatchesTheSampleLoop)
{
    const auto in = noiseSignal (48000, 5, 0.9f);
    for (const int mode : { (int) DelayEngine::digital, (int) DelayEngine::tape })
    {
        SCOPED_TRACE (testing::Message() << "mode " << mode);
        DelaySettings s;
        s.mode = mode;
        s.timeLeftMs = 4.0f;
        s.timeRightMs = 4.4f;
        s.feedback = 0.7f;
        const auto settingsAt = [&] (int start)
        {
            DelaySettings t = s;
            t.lofi = start >= 47 * 512 ? 0.6f : 0.0f;
            return t;
        };
        test::onEveryPath ([&]
        {
            DelayEngine runs, samples;
            runs.prepare (48000.0);
            samples.prepare (48000.0);
            const auto a = render (runs, in, 64, settingsAt);
            const auto b = render (samples, in, 512, settingsAt);
            EXPECT_EQ (a.left, b.left);
            EXPECT_EQ (a.right, b.right);
        });
    }
}
