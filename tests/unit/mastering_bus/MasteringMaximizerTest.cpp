// The maximizer measured from outside: latency and the bit-exact clean path, the clip stage and
// its low-band leveller, the ceiling against sample and inter-sample peaks, lookahead and release
// timing, stereo link, dither, the published readings and recovery from bad samples.
#include "core/dsp/TruePeak.h"
#include "modules/mastering_bus/Maximizer.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Max
{
    explicit Max (Settings settings = {}, double rate = 48000.0, int block = 256, int channels = 2)
        : module ("max", "Maximizer"), rig (module)
    {
        rig.set (settings);
        rig.prepare (rate, block, channels);
    }

    Maximizer module;
    test::ModuleRig rig;
};

using test::constant;

double toDb (double g) { return 20.0 * std::log10 (std::max (g, 1.0e-12)); }
float dbToGain (float db) { return (float) std::pow (10.0, db / 20.0); }

using test::renderMaxMeter;

// Inter-sample peak of a run, measured with the long eight-phase interpolator over every window.
float truePeakOf (const juce::AudioBuffer<float>& b, int channel, int start)
{
    float most = 0.0f;
    const float* x = b.getReadPointer (channel);
    for (int i = start; i + sinc8xPhaseLength1025 <= b.getNumSamples(); ++i)
        most = std::max (most, sinc8xPeak1025 (x + i));
    return most;
}

// The clip stage alone at 48 kHz with a ceiling gain gC: returns clipped, fills p.
std::vector<float> runClipStage (MaximizerClipStage& stage, const std::vector<float>& x, float gC, std::vector<float>* p = nullptr)
{
    std::vector<float> out (x.size());
    if (p != nullptr)
        p->resize (x.size());
    const float ceilingDb = (float) toDb (gC);
    for (size_t i = 0; i < x.size(); ++i)
    {
        float pp;
        out[i] = stage.process (0, x[i], gC, ceilingDb, pp);
        stage.advance();
        if (p != nullptr)
            (*p)[i] = pp;
    }
    return out;
}

std::vector<float> sineVector (int n, double hz, double rate, float amplitude)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (2.0 * pi * hz * i / rate);
    return v;
}

double rmsOf (const std::vector<float>& v, size_t from)
{
    double s = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        s += (double) v[i] * v[i];
    return std::sqrt (s / (double) (v.size() - from));
}

MaximizerClipStage::Settings styleSettings (int index)
{
    const auto& s = Maximizer::styles[(size_t) index];
    return MaximizerClipStage::makeSettings (s.clipDb, s.kneeOnsetDb, s.saturation, index == Maximizer::warm,
                                             index == Maximizer::warm);
}
} // namespace

//==============================================================================
// The latency is ceil(5 ms) + 96 at every rate, lookahead and style, and it is where an impulse
// comes out. Below the threshold the styles without clip stage pass the input times the drive,
// delayed by exactly the latency.
TEST (Maximizer, LatencyIsFixedAndTheCleanStylesPassBitExact)
{
    struct Rate
    {
        double rate;
        int latency;
    };
    for (auto [rate, latency] : { Rate { 44100.0, 317 }, Rate { 48000.0, 336 }, Rate { 96000.0, 576 } })
        for (float look : { 0.5f, 5.0f })
            for (int style = 0; style < 8; ++style)
            {
                SCOPED_TRACE (std::to_string ((int) rate) + " Hz, look " + std::to_string (look) + ", style " + std::to_string (style));
                Max m ({ { "gain", 6.0f }, { "look", look }, { "style", (float) style } }, rate, 100);
                EXPECT_EQ (m.module.getLatencySamples(), latency);
                auto pulse = test::impulse (2, 1200, 7, 0.1f);
                m.rig.render (pulse, 100);
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_EQ (test::peakIndex (pulse, ch), 7 + latency);

                if (style != Maximizer::transparent && style != Maximizer::safe && style != Maximizer::dynamic)
                    continue;
                for (float gain : { 0.0f, 6.0f })
                {
                    Max clean ({ { "gain", gain }, { "look", look }, { "style", (float) style } }, rate, 37);
                    const auto input = test::noise (2, 3000, 3, 0.05f);
                    auto output = input;
                    clean.rig.render (output, 37);
                    // At 0 dB bit for bit; at 6 dB within the rounding of one multiplication.
                    const float drive = dbToGain (gain), tolerance = gain == 0.0f ? 0.0f : 1.0e-7f;
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < 3000; ++i)
                            ASSERT_NEAR (output.getSample (ch, i), i < latency ? 0.0f : input.getSample (ch, i - latency) * drive, tolerance)
                                << ch << " " << i;
                }
            }
}

// The clip stage on its own: clean styles give p 32 samples late, bit for bit; "Punchy" leaves a
// sine under its knee alone; "Loud" flattens a sine of twice the ceiling to about 1.41 x ceiling.
TEST (Maximizer, ClipStageDelaysTheCleanPathAndShapesOnlyOverTheKnee)
{
    const auto noise = [] {
        std::vector<float> v (4000);
        juce::Random r (11);
        for (auto& x : v)
            x = r.nextFloat() * 1.6f - 0.8f;
        return v;
    }();
    for (int style : { (int) Maximizer::transparent, (int) Maximizer::safe, (int) Maximizer::dynamic })
    {
        MaximizerClipStage stage;
        stage.prepare (48000.0);
        stage.beginBlock (styleSettings (style));
        std::vector<float> p;
        const auto clipped = runClipStage (stage, noise, 0.5f, &p);
        for (size_t i = 0; i < noise.size(); ++i)
            ASSERT_EQ (clipped[i], i < 32 ? 0.0f : p[i - 32]) << "style " << style << " at " << i;
    }

    const float gC = 0.89f;
    {
        MaximizerClipStage stage;
        stage.prepare (48000.0);
        stage.beginBlock (styleSettings (Maximizer::punchy));
        const auto x = sineVector (9600, 997.0, 48000.0, 0.5f);
        const auto clipped = runClipStage (stage, x, gC);
        for (size_t i = 200; i < x.size(); ++i)
            ASSERT_NEAR (clipped[i], x[i - 32], 2.0e-6f) << i;
    }
    {
        MaximizerClipStage stage;
        stage.prepare (48000.0);
        stage.beginBlock (styleSettings (Maximizer::loud));
        const auto x = sineVector (9600, 220.0, 48000.0, 2.0f * gC);
        const auto clipped = runClipStage (stage, x, gC);
        float most = 0.0f;
        for (size_t i = 4800; i < x.size(); ++i)
            most = std::max (most, std::abs (clipped[i]));
        EXPECT_NEAR (most / gC, 1.41f, 0.03f);
    }
}

// A run taken at once while the stage only delays gives what the sample-by-sample pair path gives,
// and leaves the same filters and followers: after both switch to "Warm" mid-stream (the leveller
// then works on the envelope and band built up before) they stay equal bit for bit.
TEST (Maximizer, ClipStagePassThroughRunKeepsTheStateOfThePairPath)
{
    // Noise over a 60 Hz tone loud enough for the leveller.
    auto x = test::noise (2, 3000, 5, 0.3f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 3000; ++i)
            x.setSample (ch, i, x.getSample (ch, i) + 0.6f * (float) std::sin (2.0 * pi * 60.0 * i / 48000.0 + ch));
    const float* in[2] { x.getReadPointer (0), x.getReadPointer (1) };
    MaximizerClipStage pairs, runs;
    for (auto* s : { &pairs, &runs })
    {
        s->prepare (48000.0);
        s->beginBlock (styleSettings (Maximizer::transparent));
    }
    const float gC = 0.7f, ceilingDb = (float) toDb (gC);
    float p[2], c[2], ran[2][64];
    for (int start = 0; start < 1500; start += 50)
    {
        ASSERT_TRUE (runs.isPassThrough());
        runs.passThroughRun (in[0] + start, in[1] + start, 50, ran[0], ran[1]);
        for (int j = 0; j < 50; ++j)
        {
            pairs.processPair (in[0][start + j], in[1][start + j], gC, ceilingDb, p, c);
            pairs.advance();
            ASSERT_EQ (ran[0][j], c[0]) << start + j;
            ASSERT_EQ (ran[1][j], c[1]) << start + j;
        }
    }
    float q[2], d[2];
    for (auto* s : { &pairs, &runs })
        s->beginBlock (styleSettings (Maximizer::warm));
    EXPECT_FALSE (runs.isPassThrough());
    for (int i = 1500; i < 3000; ++i)
    {
        pairs.processPair (in[0][i], in[1][i], gC, ceilingDb, p, c);
        runs.processPair (in[0][i], in[1][i], gC, ceilingDb, q, d);
        pairs.advance();
        runs.advance();
        ASSERT_EQ (c[0], d[0]) << i;
        ASSERT_EQ (c[1], d[1]) << i;
        ASSERT_EQ (p[0], q[0]) << i;
    }
    EXPECT_LT (runs.bandGain[0], 0.99f); // the leveller did act
}

// The "Warm" leveller cuts the band under 150 Hz and can boost nothing: a 60 Hz tone whose
// envelope sits 4 dB over ceiling - 9 settles at a band gain of -2 dB and drops 1.6 to 2.0 dB;
// driven to the full 6 dB cut no tone from 30 Hz to 2 kHz comes out louder; a 1 kHz tone beside a
// loud 60 Hz tone moves less than 0.1 dB.
TEST (Maximizer, WarmLevellerCutsTheLowBandAndNeverBoosts)
{
    const double rate = 48000.0;
    const float gC = 1.0f; // threshold -9 dBFS
    auto settle = [&] (const std::vector<float>& x, MaximizerClipStage& stage, std::vector<float>& p, double& envDb, double& bandDb)
    {
        stage.prepare (rate);
        stage.beginBlock (styleSettings (Maximizer::warm));
        envDb = bandDb = 0.0;
        p.resize (x.size());
        int count = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            float pp;
            stage.process (0, x[i], gC, 0.0f, pp);
            stage.advance();
            p[i] = pp;
            if (i >= x.size() - 4800)
            {
                envDb += toDb (stage.envelope[0]);
                bandDb += toDb (stage.bandGain[0]);
                ++count;
            }
        }
        envDb /= count;
        bandDb /= count;
    };

    // The amplitude that puts the settled envelope at -5 dBFS, found by bisection.
    double lo = 0.1, hi = 2.0, envDb = 0.0, bandDb = 0.0;
    std::vector<float> x, p;
    MaximizerClipStage stage;
    for (int k = 0; k < 30; ++k)
    {
        const double a = 0.5 * (lo + hi);
        x = sineVector (48000, 60.0, rate, (float) a);
        settle (x, stage, p, envDb, bandDb);
        (envDb > -5.0 ? hi : lo) = a;
    }
    EXPECT_NEAR (envDb, -5.0, 0.01);
    EXPECT_NEAR (bandDb, -2.0, 0.1);
    const double drop = toDb (rmsOf (x, 24000) / rmsOf (p, 24000));
    EXPECT_GE (drop, 1.6);
    EXPECT_LE (drop, 2.0);

    for (double hz : { 30.0, 60.0, 80.0, 100.0, 120.0, 150.0, 200.0, 300.0, 500.0, 2000.0 })
    {
        x = sineVector (48000, hz, rate, 8.0f);
        settle (x, stage, p, envDb, bandDb);
        EXPECT_LE (toDb (rmsOf (p, 24000) / rmsOf (x, 24000)), 0.001) << hz << " Hz";
        if (hz <= 120.0)
            EXPECT_LT (bandDb, -5.5) << hz << " Hz";
    }

    // 1 kHz beside a loud 60 Hz tone: its amplitude from a correlation over whole cycles.
    auto low = sineVector (48000, 60.0, rate, 4.0f), high = sineVector (48000, 1000.0, rate, 0.1f);
    for (size_t i = 0; i < low.size(); ++i)
        x[i] = low[i] + high[i];
    settle (x, stage, p, envDb, bandDb);
    EXPECT_LT (bandDb, -5.5);
    double re = 0.0, im = 0.0;
    for (size_t i = 24000; i < p.size(); ++i)
    {
        re += p[i] * std::cos (2.0 * pi * 1000.0 * (double) i / rate);
        im += p[i] * std::sin (2.0 * pi * 1000.0 * (double) i / rate);
    }
    const double amplitude = 2.0 * std::hypot (re, im) / 24000.0;
    EXPECT_LT (std::abs (toDb (amplitude / 0.1)), 0.1);
}

//==============================================================================
// Before monitoring and dither no output sample exceeds the smoothed ceiling, in every style with
// and without true peak; with true peak the inter-sample peaks stay under the ceiling too.
TEST (Maximizer, NothingPassesTheCeiling)
{
    for (int style = 0; style < 8; ++style)
        for (float tp : { 0.0f, 1.0f })
        {
            SCOPED_TRACE ("style " + std::to_string (style) + ", tp " + std::to_string ((int) tp));
            const float ceiling = -3.0f;
            Max m ({ { "gain", 18.0f }, { "ceiling", ceiling }, { "style", (float) style }, { "tp", tp }, { "release", 20.0f } }, 48000.0, 37);
            auto x = test::noise (2, 24000, 8, 0.5f);
            m.rig.render (x, 37);
            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_LE (test::peak (x, ch), dbToGain (ceiling) * 1.00001f);
                if (tp > 0.5f)
                    EXPECT_LE (toDb (truePeakOf (x, ch, 4800)), ceiling);
            }
            EXPECT_GT (m.module.meter.load(), 3.0f);
        }
}

// A full-scale sine at fs/4 and 45 degrees: its samples sit at +-0.707 but it peaks at 0 dBTP
// between them. True peak holds it under the -1 dB ceiling from its first cycle and 0.1 dB under
// once the ceiling's 20 ms ramp is over; without true peak it passes unreduced, and sample peaks
// over the threshold settle at the (trimmed) ceiling.
TEST (Maximizer, TruePeakCatchesInterSamplePeaks)
{
    auto quarter = [] (int n) {
        juce::AudioBuffer<float> b (2, n);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, (float) std::sin (0.5 * pi * i + 0.25 * pi));
        return b;
    };
    for (int style : { (int) Maximizer::transparent, (int) Maximizer::loud, (int) Maximizer::safe })
    {
        SCOPED_TRACE ("style " + std::to_string (style));
        Max on ({ { "ceiling", -1.0f }, { "style", (float) style } }, 48000.0, 8);
        auto x = quarter (2400);
        float worst = -120.0f;
        for (int start = 0; start < 2400; start += 8)
        {
            juce::AudioBuffer<float> part (x.getArrayOfWritePointers(), 2, start, 8);
            on.module.process (part, on.rig.context);
            worst = std::max (worst, on.module.truePeakMaxDb.load());
        }
        EXPECT_LT (worst, -1.0f);
        EXPECT_GT (worst, -3.0f);
        on.module.resetMetersRequest = true;
        auto more = quarter (2400);
        on.rig.render (more, 256);
        EXPECT_LE (on.module.truePeakMaxDb.load(), -1.1f);
        EXPECT_LE (toDb (truePeakOf (more, 0, 0)), -1.1);
    }

    Max off ({ { "ceiling", -1.0f }, { "tp", 0.0f } });
    auto x = quarter (4800);
    EXPECT_EQ (renderMaxMeter (off.rig, x, 256), 0.0f);
    EXPECT_NEAR (x.getSample (0, 4000), (float) std::sin (0.5 * pi * (4000 - 336) + 0.25 * pi), 1.0e-6f);

    for (auto [style, trim] : { std::pair { 0, 0.0f }, std::pair { 5, 0.15f } })
    {
        Max sample ({ { "ceiling", -1.0f }, { "tp", 0.0f }, { "gain", 6.0f }, { "style", (float) style } });
        auto s = test::sine (2, 48000, 997.0, 48000.0, 0.9f);
        sample.rig.render (s, 256);
        EXPECT_NEAR (toDb (test::peak (s, 0, 24000)), -1.0 - trim, 0.002) << "style " << style;
    }
}

//==============================================================================
// Lookahead in samples, measured as the ramp before a lone over: the output reaches the threshold
// at the over's own sample and is reduced for exactly la samples up to it. The gain is the ratio
// to a run without the over, so a style's saturation cancels out.
TEST (Maximizer, LookaheadRampsInOverItsSamples)
{
    struct Case
    {
        int style;
        float look;
        double rate;
        int la;
    };
    const Case cases[] = { { Maximizer::transparent, 1.5f, 48000.0, 72 }, { Maximizer::transparent, 5.0f, 48000.0, 240 },
                           { Maximizer::aggressive, 5.0f, 48000.0, 120 }, { Maximizer::punchy, 5.0f, 48000.0, 156 },
                           { Maximizer::loud, 1.0f, 44100.0, 37 }, { Maximizer::transparent, 0.5f, 96000.0, 48 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("style " + std::to_string (c.style) + ", look " + std::to_string (c.look) + ", " + std::to_string ((int) c.rate));
        const Settings s { { "ceiling", -6.0f }, { "tp", 0.0f }, { "auto", 0.0f }, { "release", 1000.0f },
                           { "style", (float) c.style }, { "look", c.look } };
        const int n = (int) (c.rate * 0.1), at = n / 2;
        Max with (s, c.rate, 64), without (s, c.rate, 64);
        auto a = constant (2, n, 0.1f), b = a;
        a.setSample (0, at, 0.6f);
        a.setSample (1, at, 0.6f);
        with.rig.render (a, 64);
        without.rig.render (b, 64);
        const int out = at + with.module.getLatencySamples();
        int first = -1;
        for (int i = with.module.getLatencySamples() + 100; i <= out && first < 0; ++i)
            if (std::abs (a.getSample (1, i)) < std::abs (b.getSample (1, i)) * (1.0f - 1.0e-5f))
                first = i;
        EXPECT_EQ (out - first + 1, c.la);
        if (c.style == Maximizer::transparent)
            EXPECT_NEAR (toDb (a.getSample (0, out)), -6.0, 0.001);
    }
}

// Auto release at 80 ms in "Transparent": after a lone over the full reduction holds for 720
// samples, then falls with 40 ms; after a long over the slow follower (250 ms up, 630 ms down)
// keeps at least half of itself.
TEST (Maximizer, AutoReleaseHoldsThenFollowsFastAndSlow)
{
    const Settings s { { "ceiling", 0.0f }, { "tp", 0.0f }, { "auto", 1.0f }, { "release", 80.0f }, { "look", 1.5f } };
    const int latency = 336;
    auto reduction = [] (const juce::AudioBuffer<float>& y, int i) { return -toDb (y.getSample (0, i) / 0.5f); };

    {
        Max m (s);
        auto x = constant (2, 24000, 0.5f);
        x.setSample (0, 4800, 2.0f);
        x.setSample (1, 4800, 2.0f);
        m.rig.render (x, 128);
        const int peak = 4800 + latency;
        EXPECT_NEAR (toDb (x.getSample (0, peak)), 0.0, 0.001);
        const double full = reduction (x, peak + 1);
        EXPECT_NEAR (full, 6.02, 0.01);
        int held = 0;
        while (reduction (x, peak + held + 1) > full - 0.01)
            ++held;
        EXPECT_NEAR (held, 720, 3);
        const double after = reduction (x, peak + held + 1920); // 40 ms after the hold
        EXPECT_NEAR (after / full, std::exp (-1.0), 0.03);
    }

    // The tail after an over of 2 s and of 250 ms: from 400 ms on it is half the slow follower,
    // falling with 630 ms, from 0.5 x 6.02 x (1 - e^(-t / 250 ms)) or somewhat more (the follower
    // keeps rising through the hold and the fast fall, and starts falling only after them).
    for (auto [seconds, rise] : { std::pair { 2.0, 1.0 - std::exp (-8.0) }, std::pair { 0.25, 1.0 - std::exp (-1.0) } })
    {
        SCOPED_TRACE (std::to_string (seconds) + " s over");
        Max m (s);
        const int overEnd = 4800 + (int) (seconds * 48000);
        auto x = constant (2, overEnd + 96000, 0.5f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 4800; i < overEnd; ++i)
                x.setSample (ch, i, 2.0f);
        m.rig.render (x, 256);
        const int end = overEnd + latency;
        const double r1 = reduction (x, end + 19200), r2 = reduction (x, end + 43200); // 400 and 900 ms
        EXPECT_NEAR (0.5 / std::log (r1 / r2), 0.63, 0.02);
        const double atEnd = r1 * std::exp (0.4 / 0.63);
        EXPECT_GT (atEnd, 0.5 * 6.02 * rise);
        EXPECT_LT (atEnd, 0.5 * 6.02 * rise * 1.25);
    }
}

// Stereo link: at 0 % a channel is limited by its own peaks only, at 100 % both take the larger
// reduction.
TEST (Maximizer, StereoLinkSharesTheReduction)
{
    for (float link : { 0.0f, 100.0f })
    {
        SCOPED_TRACE ("link " + std::to_string (link));
        Max m ({ { "ceiling", 0.0f }, { "tp", 0.0f }, { "link", link } });
        auto x = constant (2, 9600, 0.5f);
        for (int i = 2000; i < 2400; ++i)
            x.setSample (0, i, 2.0f);
        m.rig.render (x, 256);
        double most[2] {};
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 9600; ++i)
                if (i >= 336)
                    most[ch] = std::max (most[ch], -toDb (std::abs (x.getSample (ch, i)) / (ch == 0 && i >= 2336 && i < 2736 ? 2.0 : 0.5)));
        EXPECT_NEAR (most[0], 6.02, 0.01);
        EXPECT_NEAR (most[1], link > 0.0f ? 6.02 : 0.0, 0.01);
    }
}

//==============================================================================
// Dither: "16-bit" lands on the 16-bit grid within [-1, 1 - 2^-15]; the shaped noise at 96 kHz
// has the spectrum of a second difference (autocorrelation 1, -2/3, 1/6), at 48 kHz another one;
// the generators run on through a reset.
TEST (Maximizer, DitherQuantisesAndShapesTheNoise)
{
    {
        Max m ({ { "dither", 3.0f }, { "ceiling", 0.0f }, { "tp", 0.0f }, { "gain", 12.0f } });
        auto x = test::noise (2, 9600, 4, 0.9f);
        m.rig.render (x, 256);
        float most = 0.0f, least = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 9600; ++i)
            {
                const double scaled = (double) x.getSample (ch, i) * 32768.0;
                ASSERT_EQ (scaled, std::round (scaled)) << ch << " " << i;
                most = std::max (most, x.getSample (ch, i));
                least = std::min (least, x.getSample (ch, i));
            }
        EXPECT_EQ (most, 1.0f - 1.0f / 32768.0f);
        EXPECT_GE (least, -1.0f);
    }

    auto correlation = [] (double rate, float mode) {
        Max m ({ { "dither", mode } }, rate);
        auto x = constant (1, 96000, 0.0f);
        m.rig.render (x, 256);
        double r[3] {};
        for (int lag = 0; lag < 3; ++lag)
            for (int i = lag; i < 96000; ++i)
                r[lag] += (double) x.getSample (0, i) * x.getSample (0, i - lag);
        return std::array<double, 2> { r[1] / r[0], r[2] / r[0] };
    };
    const auto two = correlation (96000.0, 2.0f);
    EXPECT_NEAR (two[0], -2.0 / 3.0, 0.02);
    EXPECT_NEAR (two[1], 1.0 / 6.0, 0.02);
    const auto five = correlation (48000.0, 2.0f);
    EXPECT_GT (std::abs (five[0] + 2.0 / 3.0), 0.05);
    const auto plain = correlation (48000.0, 1.0f);
    EXPECT_NEAR (plain[0], 0.0, 0.02);

    Max m ({ { "dither", 4.0f } });
    auto first = constant (2, 512, 0.0f), second = first;
    m.rig.render (first, 512);
    m.module.reset();
    m.rig.render (second, 512);
    EXPECT_GT (test::peak (first, 0), 0.0f);
    int same = 0;
    for (int i = 0; i < 512; ++i)
        same += first.getSample (0, i) == second.getSample (0, i);
    EXPECT_LT (same, 400);
}

//==============================================================================
// Readings: the meter is the block's largest reduction; a reset request clears the output meter
// and the true-peak maximum at the next block; the history takes one entry per 10 ms with the
// larger reduction of both channels; mono runs one channel and further channels stay untouched.
TEST (Maximizer, PublishesReductionLoudnessAndHistory)
{
    Max m ({ { "ceiling", 0.0f }, { "tp", 0.0f }, { "link", 0.0f }, { "auto", 0.0f } }, 48000.0, 37);
    auto x = constant (2, 48000, 0.5f);
    for (int i = 12000; i < 36000; ++i)
        x.setSample (1, i, 2.0f); // right 6 dB over for half a second
    m.rig.render (x, 37);
    EXPECT_EQ (m.module.historyWriteCount.load(), 100u);
    const auto during = m.module.historyEntry (50), before = m.module.historyEntry (10);
    EXPECT_NEAR (during.gainReductionDb, 6.02f, 0.01f);
    EXPECT_NEAR (during.inputPeakDb, 6.02f, 0.01f);
    EXPECT_NEAR (during.outputPeakDb, 0.0f, 0.01f);
    EXPECT_EQ (before.gainReductionDb, 0.0f);
    EXPECT_NEAR (before.inputPeakDb, -6.02f, 0.01f);
    EXPECT_GT (m.module.truePeakMaxDb.load(), -0.5f);

    auto over = constant (2, 480, 2.0f);
    m.rig.render (over, 480);
    EXPECT_NEAR (m.module.meter.load(), 6.02f, 0.01f);
    auto quiet = constant (2, 48000, 0.01f);
    m.rig.render (quiet, 480);
    EXPECT_LE (m.module.meter.load(), 0.01f); // the release stops within 0.01 dB of no reduction
    EXPECT_GT (m.module.truePeakMaxDb.load(), -0.5f); // the loud part is still the maximum

    m.module.resetMetersRequest = true;
    auto one = constant (2, 480, 0.01f);
    m.rig.render (one, 480);
    EXPECT_FALSE (m.module.resetMetersRequest.load());
    EXPECT_NEAR (m.module.truePeakMaxDb.load(), -40.0f, 0.1f);
    EXPECT_EQ (m.module.outputMeter.integrated.load(), LoudnessMeter::silenceLufs);

    // The output meter hears the limited signal: a 997 Hz sine at -6 dBFS in both channels reads
    // -6 LUFS.
    Max loud;
    auto tone = test::sine (2, 48000, 997.0, 48000.0, 0.5f);
    loud.rig.render (tone, 256);
    EXPECT_NEAR (loud.module.outputMeter.momentary.load(), -6.02f, 0.1f);

    Max mono ({ { "gain", 6.0f } }, 48000.0, 256, 1);
    auto monoInput = test::noise (1, 2000, 2, 0.05f), monoOut = monoInput;
    mono.rig.render (monoOut, 256);
    EXPECT_NEAR (monoOut.getSample (0, 1000), monoInput.getSample (0, 1000 - 336) * dbToGain (6.0f), 1.0e-6f);

    Max wide;
    auto three = test::noise (3, 2000, 6, 0.5f), kept = three;
    juce::AudioBuffer<float> view (three.getArrayOfWritePointers(), 3, 0, 2000);
    wide.module.process (view, wide.rig.context);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (three.getSample (2, i), kept.getSample (2, i));
}

// The two channels' detectors and gain computers run side by side: with the right channel the
// left one inverted, a stereo render gives the mono render of the left channel on the left and its
// negative on the right, bit for bit, in every style with an odd curve ("Warm" is biased) and
// with true peak on and off.
TEST (Maximizer, StereoChannelsMatchTheMonoPathBitForBit)
{
    for (int style : { 0, 1, 2, 4, 5, 6, 7 })
        for (float tp : { 0.0f, 1.0f })
        {
            SCOPED_TRACE ("style " + std::to_string (style) + ", tp " + std::to_string ((int) tp));
            const Settings s { { "gain", 12.0f }, { "style", (float) style }, { "tp", tp }, { "link", 60.0f } };
            Max one (s, 48000.0, 128, 1), two (s, 48000.0, 128, 2);
            auto mono = test::noise (1, 6000, 21, 0.5f);
            juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
            for (int i = 0; i < mono.getNumSamples(); ++i)
            {
                stereo.setSample (0, i, mono.getSample (0, i));
                stereo.setSample (1, i, -mono.getSample (0, i));
            }
            one.rig.render (mono, 128);
            const float reduction = renderMaxMeter (two.rig, stereo, 128);
            EXPECT_GT (reduction, 3.0f);
            for (int i = 0; i < mono.getNumSamples(); ++i)
            {
                ASSERT_EQ (stereo.getSample (0, i), mono.getSample (0, i)) << i;
                ASSERT_EQ (stereo.getSample (1, i), -mono.getSample (0, i)) << i;
            }
        }
}

// One NaN silences its own block only: from the next block on the output equals that of a fresh
// instance fed the same input. The history count wraps past 2^32 and keeps writing at count & 1023.
TEST (Maximizer, RecoversFromBadSamplesAndWrapsTheHistoryCount)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        for (int style : { (int) Maximizer::transparent, (int) Maximizer::warm, (int) Maximizer::aggressive })
        {
            SCOPED_TRACE ("style " + std::to_string (style) + (std::isnan (bad) ? ", NaN" : ", Inf"));
            const Settings s { { "gain", 12.0f }, { "style", (float) style } };
            Max hit (s), fresh (s);
            const int block = 256;
            auto x = test::noise (2, 40 * block, 9, 0.5f);
            auto y = x;
            y.setSample (1, 10 * block + 17, bad);
            hit.rig.render (y, block);
            EXPECT_EQ (test::firstNonFinite (y), -1);
            EXPECT_EQ (test::peak (y, 0, 10 * block, block) + test::peak (y, 1, 10 * block, block), 0.0f);
            EXPECT_GT (test::peak (y, 0, 9 * block, block), 0.1f);

            juce::AudioBuffer<float> tail (x.getArrayOfWritePointers(), 2, 11 * block, 29 * block);
            fresh.rig.render (tail, block);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 11 * block; i < 40 * block; ++i)
                    ASSERT_EQ (y.getSample (ch, i), x.getSample (ch, i)) << ch << " " << i;
        }

    Max m;
    m.module.historyWriteCount = 0xffffffffu - 2u;
    auto x = constant (2, 480 * 6, 0.25f);
    m.rig.render (x, 100);
    EXPECT_EQ (m.module.historyWriteCount.load(), 3u);
    for (uint32_t k : { 0xfffffffdu, 0xffffffffu, 0u, 2u })
        EXPECT_NEAR (m.module.historyEntry (k).inputPeakDb, -12.04f, 0.01f) << k;
    EXPECT_EQ (m.module.historyEntry (3u).inputPeakDb, -120.0f);
}

//==============================================================================
ZT_CONTRACT_ROWS (maximizerContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Maximizer";
        c.make = maker<Maximizer> (juce::String ("max"), juce::String ("Maximizer"));
        c.settings = { { "gain", 6.0f }, { "style", 1.0f } };
        c.extremes = { { { "gain", 30.0f }, { "ceiling", -12.0f }, { "style", 4.0f }, { "look", 0.5f }, { "release", 1.0f } },
                       { { "gain", 30.0f }, { "style", 3.0f }, { "auto", 0.0f }, { "link", 0.0f }, { "dither", 4.0f } },
                       { { "gain", 20.0f }, { "style", 7.0f }, { "tp", 0.0f }, { "look", 5.0f }, { "release", 1000.0f } } };
        c.jumps = { { { { "style", 0.0f }, { "ceiling", -1.0f } }, { { "style", 4.0f }, { "ceiling", -6.0f } } },
                    { { { "gain", 0.0f }, { "look", 0.5f } }, { { "gain", 12.0f }, { "look", 5.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Maximizer, 44.1 kHz, mono, Warm";
        c.make = maker<Maximizer> (juce::String ("max"), juce::String ("Maximizer"));
        c.settings = { { "style", 3.0f }, { "gain", 3.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        c.blockSize = 37;
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Maximizer, Auto Target, Platform Preview, Unity Listen";
        c.make = maker<Maximizer> (juce::String ("max"), juce::String ("Maximizer"));
        c.settings = { { "gain", 6.0f }, { "autotgt", 1.0f }, { "preview", 1.0f }, { "target", 2.0f } };
        c.blockSize = 100;
        c.jumps = { { { { "unity", 0.0f } }, { { "unity", 1.0f } } },
                    { { { "autotgt", 1.0f }, { "lock", 0.0f } }, { { "autotgt", 0.0f }, { "gain", 0.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Maximizer, 96 kHz, 16-bit shaped dither";
        c.make = maker<Maximizer> (juce::String ("max"), juce::String ("Maximizer"));
        c.settings = { { "dither", 4.0f }, { "style", 2.0f } };
        c.sampleRate = 96000.0;
        c.silenceFloor = 4.0f / 32768.0f;
        rows.push_back (c);
    }
    return rows;
}
