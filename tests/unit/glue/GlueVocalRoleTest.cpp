// The glue's vocal role measured from outside: where the beat comes from, the ride and its ceiling,
// the amounts at 0, the phrase gate and activity, mono, the output limiter and the look-ahead.
// Partners are stand-ins that publish straight into the link table, each test on a channel of its
// own (the table is never reset).
#include "tests/unit/glue/GlueTestKit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <limits>

using namespace zt;
using zt::test::FakePartner;
using zt::test::Glue;

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

juce::AudioBuffer<float> sineWave (int channels, int n, double hz, float amplitude)
{
    return test::sine (channels, n, hz, rate, amplitude);
}

// Amplitude of one frequency over [start, end) of a channel.
double amplitudeAt (const juce::AudioBuffer<float>& b, int ch, double hz, int start, int end)
{
    std::complex<double> sum;
    for (int i = start; i < end; ++i)
        sum += (double) b.getSample (ch, i) * std::polar (1.0, -2.0 * pi * hz * i / rate);
    return std::abs (sum) * 2.0 / (end - start);
}

double db (double x) { return 20.0 * std::log10 (std::max (x, 1.0e-30)); }

// A beat that a vocal instance hears through the link: loud, dense, bright and heavy in the low end.
FakePartner loudBeat (int channel)
{
    FakePartner p;
    p.channel = channel;
    p.beat.loudness = -12.0f;
    p.beat.density = 0.6f;
    p.beat.bands = { -20.0f, -10.0f, -10.0f, -14.0f, -18.0f, -20.0f, -22.0f, -24.0f, -22.0f, -26.0f };
    p.beat.tempo = 90.0f;
    return p;
}

float slotActivity (int channel) { return linkTable().slot (channel).vocalActivity.load(); }
} // namespace

TEST (GlueVocalRole, WhereTheBeatComesFrom)
{
    // A sidechain counts while it is louder than -60 LUFS; otherwise a fresh publication on the
    // link is heard as if there were no sidechain; without either, nothing is heard.
    enum Sidechain { none, silent, quiet, loud };
    struct Case
    {
        const char* name;
        Sidechain sidechain;
        bool publication;
        float publishedLufs;
        int linkState;
        bool present;
    };
    const Case cases[] = {
        { "nothing", none, false, 0, 0, false },
        { "link only", none, true, -12.0f, 1, true },
        { "quiet beat on the link", none, true, -65.0f, 0, false },
        { "loud sidechain over the link", loud, true, -12.0f, 2, true },
        { "loud sidechain alone", loud, false, 0, 2, true },
        { "silent sidechain lets the link through", silent, true, -12.0f, 1, true },
        { "quiet sidechain lets the link through", quiet, true, -12.0f, 1, true },
        { "quiet sidechain alone", quiet, false, 0, 0, false },
        { "silent sidechain alone", silent, false, 0, 0, false },
    };
    const int linked = 1, unlinked = 2;
    test::waitUntilStale (unlinked);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int channel = c.publication ? linked : unlinked;
        Glue glue ({ { "link", (float) channel } });
        auto partner = loudBeat (channel);
        partner.beat.loudness = c.publishedLufs;
        auto vocal = sineWave (2, 48000, 440.0, 0.1f);
        juce::AudioBuffer<float> sc (2, 48000);
        sc.clear();
        if (c.sidechain == quiet)
            sc = test::noise (2, 48000, 21, 0.0005f);
        else if (c.sidechain == loud)
            sc = test::noise (2, 48000, 22, 0.3f);
        glue.renderWith (vocal, 512, c.sidechain == none ? nullptr : &sc, [&] (int) { if (c.publication) partner.publishBeat(); });

        EXPECT_EQ (glue.module.linkState.load(), c.linkState);
        EXPECT_EQ (glue.module.partnerPresent.load(), c.present);
        const float heard = glue.module.beatLufs.load();
        if (c.sidechain == loud)
            EXPECT_GT (heard, -25.0f);
        else if (c.publication)
            EXPECT_EQ (heard, c.publishedLufs);
        else if (c.sidechain == quiet)
        {
            EXPECT_GT (heard, -70.0f) << "still measured";
            EXPECT_LT (heard, -60.0f);
        }
        else
            EXPECT_EQ (heard, -70.0f);
    }
}

TEST (GlueVocalRole, WithoutABeatTheRidePullsPhrasesTowardTheSingersOwnLevel)
{
    test::waitUntilStale (0);
    Glue glue ({ { "link", 0.0f }, { "teth", 100.0f }, { "range", 12.0f }, { "glue", 0.0f }, { "space", 0.0f } });
    // Phrases of 1 s with 0.5 s gaps, alternating 10 dB apart.
    const int phrase = 48000, gap = 24000, period = phrase + gap;
    auto input = sineWave (2, 10 * period, 440.0, 1.0f);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const int p = i / period;
        const float g = (i % period) < phrase ? (p % 2 == 0 ? 0.3f : 0.095f) : 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i, input.getSample (ch, i) * g);
    }
    auto out = input;
    float rideLoud = 0.0f, rideQuiet = 0.0f;
    for (int p = 0; p < 10; ++p)
    {
        juce::AudioBuffer<float> part (out.getArrayOfWritePointers(), 2, p * period, period);
        juce::AudioBuffer<float> firstSecond (out.getArrayOfWritePointers(), 2, p * period, phrase);
        glue.render (firstSecond, 512);
        (p % 2 == 0 ? rideLoud : rideQuiet) = glue.module.rideDb.load();
        juce::AudioBuffer<float> rest (out.getArrayOfWritePointers(), 2, p * period + phrase, gap);
        glue.render (rest, 512);
    }
    EXPECT_EQ (glue.module.linkState.load(), 0);
    EXPECT_EQ (glue.module.beatLufs.load(), -70.0f);
    EXPECT_EQ (glue.module.airDb.load(), 0.0f);
    EXPECT_LT (rideLoud, -2.0f);
    EXPECT_GT (rideQuiet, 2.0f);

    // The last loud and quiet phrases, second half: 10 dB apart in, much closer out.
    const auto level = [&] (const juce::AudioBuffer<float>& b, int p) { return test::rmsDb (b, 0, p * period + phrase / 2, phrase / 2); };
    const double inSpread = level (input, 8) - level (input, 9);
    const double outSpread = level (out, 8) - level (out, 9);
    EXPECT_NEAR (inSpread, 10.0, 0.1);
    EXPECT_LT (outSpread, 5.0);
    EXPECT_GT (outSpread, -1.0);
}

TEST (GlueVocalRole, TheCeilingKeepsTheFastLoudnessWithin9dBOfTheLongTermLevel)
{
    // No ride strength: only the ceiling moves the gain. Six seconds at one level, then 20 dB more.
    test::waitUntilStale (0);
    Glue glue ({ { "link", 0.0f }, { "teth", 0.0f }, { "glue", 0.0f }, { "space", 0.0f } });
    const int settle = 6 * 48000, jump = 48000 / 2;
    auto input = sineWave (2, settle + jump, 1000.0, 0.04f);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::multiply (input.getWritePointer (ch, settle), 10.0f, jump);
    auto out = glue.run (input, 512);

    const double before = test::rmsDb (out, 0, settle - 24000, 24000);
    const double after = test::rmsDb (out, 0, settle + 4800, 9600); // 100 to 300 ms after the jump
    EXPECT_NEAR (test::rmsDb (input, 0, settle + 4800, 9600) - test::rmsDb (input, 0, settle - 24000, 24000), 20.0, 0.01);
    // The long-term level creeps up by well under a decibel in 300 ms.
    EXPECT_LE (after - before, 10.5);
    EXPECT_GE (after - before, 8.5);
    EXPECT_LT (glue.module.rideDb.load(), -9.0f);
}

TEST (GlueVocalRole, AtZeroAmountsTheRideToneAndGlueStandStill)
{
    const int channel = 3;
    struct Case
    {
        float teth, glue;
    };
    for (const Case c : { Case { 0.0f, 45.0f }, Case { 100.0f, 45.0f }, Case { 60.0f, 0.0f }, Case { 60.0f, 100.0f } })
    {
        SCOPED_TRACE ("teth " + std::to_string (c.teth) + ", glue " + std::to_string (c.glue));
        Glue glue ({ { "link", (float) channel }, { "teth", c.teth }, { "glue", c.glue }, { "space", 50.0f }, { "tone", 100.0f },
                     { "room", 100.0f } });
        auto partner = loudBeat (channel);
        // A loud steady 200 Hz vocal: the compressor works and the saturator adds a third harmonic.
        auto vocal = sineWave (2, 2 * 48000, 200.0, 0.4f);
        float largestReduction = 0.0f;
        glue.renderWith (vocal, 512, nullptr, [&] (int)
        {
            partner.publishBeat();
            largestReduction = std::max (largestReduction, glue.module.meter.load());
        });
        ASSERT_EQ (glue.module.linkState.load(), 1);

        const float shape = 0.5f * partner.beat.density + 0.5f;
        EXPECT_FLOAT_EQ (glue.module.spaceSend.load(), shape * 0.5f * (0.6f * c.teth / 100.0f + 0.4f));
        if (c.teth == 0.0f)
        {
            EXPECT_EQ (glue.module.airDb.load(), 0.0f);
            EXPECT_LE (glue.module.rideDb.load(), 0.0f);
        }
        else
            EXPECT_NE (glue.module.airDb.load(), 0.0f);

        if (c.glue == 0.0f)
        {
            EXPECT_EQ (largestReduction, 0.0f);
            EXPECT_EQ (glue.module.meter.load(), 0.0f);
        }
        else
            EXPECT_GT (largestReduction, 0.0f);
    }
}

TEST (GlueVocalRole, GlueAtZeroAddsNoHarmonics)
{
    test::waitUntilStale (0);
    for (float amount : { 0.0f, 100.0f })
    {
        SCOPED_TRACE ("glue " + std::to_string (amount));
        Glue glue ({ { "link", 0.0f }, { "teth", 0.0f }, { "glue", amount }, { "space", 0.0f } });
        auto out = glue.run (sineWave (2, 48000, 200.0, 0.5f), 512);
        const double third = db (amplitudeAt (out, 0, 600.0, 24000, 48000)) - db (amplitudeAt (out, 0, 200.0, 24000, 48000));
        if (amount == 0.0f)
            EXPECT_LT (third, -100.0);
        else
            EXPECT_GT (third, -70.0);
    }
}

TEST (GlueVocalRole, ThePhraseGate)
{
    const int channel = 0;
    test::waitUntilStale (channel);

    // After a reset the gate opens above -60 LUFS; once it has opened on a loud phrase, its
    // threshold follows the singer (24 dB under the reference).
    struct Case
    {
        const char* name;
        float firstLevel;   // a phrase before, 0 for none
        float level;
        bool opens;
    };
    for (const Case c : { Case { "-54 LUFS after reset", 0.0f, 0.002f, true }, Case { "-66 LUFS after reset", 0.0f, 0.0005f, false },
                          Case { "-54 LUFS after a -20 LUFS phrase", 0.1f, 0.002f, false } })
    {
        SCOPED_TRACE (c.name);
        Glue glue ({ { "link", (float) channel } });
        if (c.firstLevel > 0.0f)
        {
            auto first = sineWave (2, 48000, 1000.0, c.firstLevel);
            glue.render (first, 512);
            juce::AudioBuffer<float> pause (2, 48000);
            pause.clear();
            glue.render (pause, 512);
            ASSERT_LT (slotActivity (channel), 0.01f);
        }
        auto phrase = sineWave (2, 24000, 1000.0, c.level);
        glue.render (phrase, 512);
        if (c.opens)
            EXPECT_GT (slotActivity (channel), 0.99f);
        else
            EXPECT_LT (slotActivity (channel), 0.01f);
    }

    // A vocal that stops: the gate holds 150 ms, then the activity falls with 80 ms; the ride
    // target holds meanwhile.
    Glue glue ({ { "link", (float) channel }, { "teth", 100.0f } });
    auto sung = sineWave (2, 2 * 48000, 440.0, 0.1f);
    glue.render (sung, 512);
    ASSERT_GT (slotActivity (channel), 0.99f);

    std::vector<float> activity, ride; // one value per 32-sample run of silence
    juce::AudioBuffer<float> run (2, 32);
    for (int r = 0; r < 48000 / 32; ++r)
    {
        run.clear();
        glue.render (run, 32);
        activity.push_back (slotActivity (channel));
        ride.push_back (glue.module.rideDb.load());
    }
    const int holdRuns = (int) (0.15 * rate / 32);
    for (int r = 0; r < holdRuns; ++r)
        ASSERT_GT (activity[(size_t) r], 0.999f) << "run " << r << " inside the hold";
    int closed = 0;
    while (closed + 1 < (int) activity.size() && activity[(size_t) closed + 1] >= activity[(size_t) closed])
        ++closed;
    ASSERT_LT (closed, (int) (0.6 * rate / 32)) << "the gate closes within 600 ms of silence";
    const int later = closed + (int) (0.08 * rate / 32);
    EXPECT_NEAR (activity[(size_t) later] / activity[(size_t) closed], std::exp (-1.0), 0.03);
    for (size_t r = (size_t) closed; r < ride.size(); ++r)
        ASSERT_EQ (ride[r], ride[(size_t) closed]) << "the ride target holds while the gate is closed, run " << r;
}

TEST (GlueVocalRole, AMonoVocalMeasuresAndSoundsLikeTheSameVocalOnTwoChannels)
{
    // The K-weighted sum of one channel counts twice, so the ride against a beat is the same; the
    // reverb comes back as the mean of its two outputs.
    const int channel = 1;
    auto partner = loudBeat (channel);
    partner.beat.loudness = -20.0f;
    const auto make = [&] (int channels)
    {
        auto g = std::make_unique<Glue> (test::GlueSettings { { "link", (float) channel }, { "space", 100.0f } }, rate, 512, channels);
        return g;
    };
    auto mono = make (1);
    auto stereo = make (2);
    auto monoOut = sineWave (1, 2 * 48000, 440.0, 0.05f);
    auto stereoOut = sineWave (2, 2 * 48000, 440.0, 0.05f);
    for (int start = 0; start < monoOut.getNumSamples(); start += 480)
    {
        partner.publishBeat();
        juce::AudioBuffer<float> m (monoOut.getArrayOfWritePointers(), 1, start, 480);
        juce::AudioBuffer<float> s (stereoOut.getArrayOfWritePointers(), 2, start, 480);
        mono->render (m, 480);
        stereo->render (s, 480);
    }
    ASSERT_EQ (stereo->module.linkState.load(), 1);
    EXPECT_GT (std::abs (stereo->module.rideDb.load()), 1.0f);
    EXPECT_NEAR (mono->module.rideDb.load(), stereo->module.rideDb.load(), 1.0e-3);
    float largest = 0.0f, wetDifference = 0.0f;
    for (int i = 0; i < monoOut.getNumSamples(); ++i)
    {
        const float mean = 0.5f * (stereoOut.getSample (0, i) + stereoOut.getSample (1, i));
        largest = std::max (largest, std::abs (monoOut.getSample (0, i) - mean));
        wetDifference = std::max (wetDifference, std::abs (stereoOut.getSample (0, i) - stereoOut.getSample (1, i)));
    }
    EXPECT_GT (wetDifference, 1.0e-3f) << "the plate is stereo";
    EXPECT_LT (largest, 1.0e-4f);
}

TEST (GlueVocalRole, TheOutputLimiterCatchesAPeakAtExactly0841AndRecoversWith80Ms)
{
    test::waitUntilStale (0);
    const test::GlueSettings settings { { "link", 0.0f }, { "teth", 0.0f }, { "glue", 0.0f }, { "space", 0.0f } };
    const int at = 24000;
    auto clean = sineWave (2, 48000, 1000.0, 0.2f);
    auto spiked = clean;
    spiked.setSample (0, at, 1.5f);
    spiked.setSample (1, at, -1.2f);
    Glue a (settings), b (settings);
    auto reference = a.run (clean, 512);
    auto out = b.run (spiked, 512);

    EXPECT_EQ (out.getSample (0, at), 0.841f);
    EXPECT_LT (std::abs (out.getSample (1, at)), 0.841f);
    EXPECT_LT (std::abs (out.getSample (1, at)), 0.7f) << "both channels take the one gain";

    // The gain (output over the spike-free output, at sine peaks) closes on 1 with 80 ms.
    const auto gainNear = [&] (int i)
    {
        int best = i;
        for (int k = i; k < i + 48; ++k)
            if (std::abs (reference.getSample (0, k)) > std::abs (reference.getSample (0, best)))
                best = k;
        return (double) out.getSample (0, best) / reference.getSample (0, best);
    };
    const double g10 = gainNear (at + 480), g90 = gainNear (at + 480 + 3840);
    EXPECT_LT (g10, 0.9);
    EXPECT_NEAR ((1.0 - g90) / (1.0 - g10), std::exp (-1.0), 0.03);
}

TEST (GlueVocalRole, LookAheadDelaysByAQuarterSecondFadesIn20MsAndLetsTheGainLead)
{
    test::waitUntilStale (0);
    // The delay, and the 20 ms smoothstep when switched on while running: silence for 13000
    // samples, then a tone; switched on at 24000 the delayed signal is still silence, so the output
    // fades out along 1 - smoothstep and the tone comes back 12000 samples after it began.
    {
        Glue glue ({ { "link", 0.0f }, { "teth", 0.0f }, { "glue", 0.0f }, { "space", 0.0f } });
        auto input = sineWave (2, 48000, 1000.0, 0.1f);
        for (int ch = 0; ch < 2; ++ch)
            input.clear (ch, 0, 13000);
        auto out = input;
        juce::AudioBuffer<float> first (out.getArrayOfWritePointers(), 2, 0, 24000);
        juce::AudioBuffer<float> second (out.getArrayOfWritePointers(), 2, 24000, 24000);
        glue.render (first, 32);
        glue.rig.set ("look", 1.0f);
        glue.render (second, 32);
        const auto envelope = [&] (int i) { return amplitudeAt (out, 0, 1000.0, i - 24, i + 24) / 0.1; };
        for (const auto& [t, x] : { std::pair { 240, 0.25 }, std::pair { 480, 0.5 }, std::pair { 720, 0.75 } })
            EXPECT_NEAR (envelope (24000 + t), 1.0 - (3.0 - 2.0 * x) * x * x, 0.03) << t << " samples into the fade";
        EXPECT_LT (test::peak (out, 0, 24000 + 960, 25000 - 24000 - 960 - 8), 1.0e-3f);
        EXPECT_NEAR (envelope (25000 + 2000), 1.0, 0.02);
    }

    // The gain leads the audio: a 20 dB step reaches the output already turned down by the
    // ceiling, where without look-ahead its onset passes at full level.
    for (bool ahead : { false, true })
    {
        SCOPED_TRACE (ahead ? "look-ahead" : "no look-ahead");
        Glue glue ({ { "link", 0.0f }, { "teth", 0.0f }, { "glue", 0.0f }, { "space", 0.0f }, { "look", ahead ? 1.0f : 0.0f } });
        const int step = 10 * 48000;
        auto input = sineWave (2, step + 24000, 1000.0, 0.03f);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::multiply (input.getWritePointer (ch, step), 10.0f, 24000);
        auto out = glue.run (input, 512);
        const int delay = ahead ? 12000 : 0;
        const double quiet = test::rmsDb (out, 0, step - 24000, 9600);    // long before the step
        const double justBefore = test::rmsDb (out, 0, step + delay - 2400, 2400);
        const double onset = test::rmsDb (out, 0, step + delay, 240);    // the first 5 ms of the loud part
        if (ahead)
        {
            EXPECT_LT (justBefore - quiet, -6.0) << "turned down before the step arrives";
            EXPECT_LT (onset - quiet, 12.0);
        }
        else
        {
            EXPECT_NEAR (justBefore - quiet, 0.0, 0.1);
            EXPECT_GT (onset - quiet, 18.0);
        }
    }
}
