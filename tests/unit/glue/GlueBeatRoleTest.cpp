// The glue's beat role measured from outside: an untouched beat without a vocal or pocket amount,
// the pocket depths and where the bells sit, their timing and the return to a bit-exact output,
// the vocal from the sidechain or the link, two real instances, and bad samples that only the
// sidechain carries.
#include "tests/unit/AllocationCounter.h"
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
constexpr double pi = 3.14159265358979323846;

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

// Amplitude of one frequency over [start, end) of a channel.
double amplitudeAt (const juce::AudioBuffer<float>& b, int ch, double hz, double rate, int start, int end)
{
    std::complex<double> sum;
    for (int i = start; i < end; ++i)
        sum += (double) b.getSample (ch, i) * std::polar (1.0, -2.0 * pi * hz * i / rate);
    return std::abs (sum) * 2.0 / (end - start);
}

// A singing vocal on the link: full activity, every band at `level` dB.
FakePartner vocalAt (int channel, float level, float activity = 1.0f)
{
    FakePartner p;
    p.channel = channel;
    p.vocal.activity = activity;
    p.vocal.bands.fill (level);
    return p;
}
} // namespace

TEST (GlueBeatRole, WithoutAVocalOrAPocketAmountTheBeatPassesUntouched)
{
    struct Case
    {
        const char* name;
        bool vocal;
        float pocket;
    };
    for (const Case c : { Case { "no vocal anywhere", false, 100.0f }, Case { "pocket 0", true, 0.0f } })
    {
        SCOPED_TRACE (c.name);
        const int channel = c.vocal ? 1 : 2;
        if (! c.vocal)
            test::waitUntilStale (channel);
        Glue glue ({ { "role", 1.0f }, { "link", (float) channel }, { "pocket", c.pocket } });
        auto partner = vocalAt (channel, 0.0f);
        const auto input = test::noise (2, 48000, 31, 0.4f);
        auto out = input;
        glue.renderWith (out, 512, nullptr, [&] (int) { if (c.vocal) partner.publishVocal(); });

        EXPECT_TRUE (identical (out, input));
        EXPECT_EQ (glue.module.pocketDb.load(), 0.0f);
        EXPECT_EQ (glue.module.linkState.load(), c.vocal ? 1 : 0);
        // Published all the same.
        const auto& slot = linkTable().slot (channel);
        EXPECT_EQ (slot.beatOwner.load(), (const void*) &glue.module);
        EXPECT_EQ (slot.beatLoudness.load(), glue.module.beatLufs.load());
        EXPECT_GT (glue.module.beatLufs.load(), -20.0f);
    }
}

TEST (GlueBeatRole, PocketDepthAndPlaceOfEveryBand)
{
    // A beat tone at a band's centre, 0.1 in amplitude, measures -23 dB in that band. A vocal band
    // 4 dB above it at full activity and pocket 100 % cuts the full depth there, measured both as
    // the target and as the settled gain of the tone; 10 dB below, nothing is cut. At 16 kHz the
    // 8000 Hz band sits at 6400 Hz.
    struct Case
    {
        int band;
        double rate;
        float hz, depth;
    };
    const Case cases[] = {
        { 0, 48000.0, 700.0f, 2.5f },  { 1, 48000.0, 1300.0f, 4.0f }, { 2, 48000.0, 2500.0f, 5.5f },
        { 3, 48000.0, 4500.0f, 4.5f }, { 4, 48000.0, 8000.0f, 3.0f }, { 2, 44100.0, 2500.0f, 5.5f },
        { 4, 16000.0, 6400.0f, 3.0f },
    };
    const int channel = 1;
    for (const auto& c : cases)
        for (float above : { 4.0f, -10.0f })
        {
            SCOPED_TRACE ("band " + std::to_string (c.band) + " at " + std::to_string ((int) c.rate) + " Hz, vocal "
                          + std::to_string ((int) above) + " dB");
            Glue glue ({ { "role", 1.0f }, { "link", (float) channel }, { "pocket", 100.0f } }, c.rate);
            auto partner = vocalAt (channel, -120.0f);
            partner.vocal.bands[(size_t) c.band] = -23.01f + above;
            const int n = 2 * (int) c.rate;
            const auto input = test::sine (2, n, c.hz, c.rate, 0.1f);
            auto out = input;
            glue.renderWith (out, 512, nullptr, [&] (int) { partner.publishVocal(); });

            if (above > 0.0f)
            {
                EXPECT_FLOAT_EQ (glue.module.pocketDb.load(), -c.depth);
                const double gain = 20.0 * std::log10 (amplitudeAt (out, 0, c.hz, c.rate, n / 2, n)
                                                       / amplitudeAt (input, 0, c.hz, c.rate, n / 2, n));
                EXPECT_NEAR (gain, -c.depth, 0.1);
            }
            else
            {
                // While the beat's own band energy builds up after the reset it is cut briefly; that
                // cut has released to flat well before the last fifth.
                EXPECT_EQ (glue.module.pocketDb.load(), 0.0f);
                const int tail = n / 5;
                juce::AudioBuffer<float> outTail (out.getArrayOfWritePointers(), 2, n - tail, tail);
                juce::AudioBuffer<float> inTail (const_cast<float* const*> (input.getArrayOfReadPointers()), 2, n - tail, tail);
                EXPECT_TRUE (identical (outTail, inTail));
            }
        }
}

TEST (GlueBeatRole, PocketsFadeInOver15MsOutOver120MsThenTheBeatIsBitExactAgain)
{
    const int channel = 1;
    const double rate = 48000.0;
    Glue glue ({ { "role", 1.0f }, { "link", (float) channel }, { "pocket", 100.0f } });
    auto partner = vocalAt (channel, -120.0f, 0.0f);
    partner.vocal.bands[2] = 0.0f; // 2500 Hz
    const int n = 4 * 48000, on = 24000, off = 72000;
    const auto input = test::sine (2, n, 2500.0, rate, 0.1f);
    auto out = input;
    glue.renderWith (out, 32, nullptr, [&] (int start)
    {
        partner.vocal.activity = start >= on && start < off ? 1.0f : 0.0f;
        partner.publishVocal();
    });
    const auto gainDb = [&] (int at) // over one period (48000 / 2500 = 19.2: five periods, 96 samples)
    { return 20.0 * std::log10 (amplitudeAt (out, 0, 2500.0, rate, at - 48, at + 48) / amplitudeAt (input, 0, 2500.0, rate, at - 48, at + 48)); };

    EXPECT_NEAR (gainDb (on - 480), 0.0, 1.0e-6);
    // The run at `on` reads the vocal first; 15 ms later the cut is (1 - 1/e) of the way.
    EXPECT_NEAR (gainDb (on + 720), -5.5 * (1.0 - std::exp (-1.0)), 0.25);
    EXPECT_NEAR (gainDb (off - 480), -5.5, 0.05);
    EXPECT_NEAR (gainDb (off + 5760), -5.5 * std::exp (-1.0), 0.25);
    // From about 1.3 s after the vocal left every bell is within 1e-4 dB of flat: untouched again.
    juce::AudioBuffer<float> lastSecond (out.getArrayOfWritePointers(), 2, 3 * 48000, 48000);
    juce::AudioBuffer<float> inputLastSecond (const_cast<float* const*> (input.getArrayOfReadPointers()), 2, 3 * 48000, 48000);
    EXPECT_TRUE (identical (lastSecond, inputLastSecond));
}

TEST (GlueBeatRole, TheVocalFromTheSidechainOrTheLink)
{
    // A sidechain louder than -60 LUFS overrides the link; a quieter one lets a fresh publication
    // through; a silent sidechain without one still counts as a vocal that is there (activity 0).
    enum Sidechain { none, silent, singing };
    struct Case
    {
        const char* name;
        Sidechain sidechain;
        bool publication; // a vocal on the link, loud in every band
        int linkState;
        bool cuts;
    };
    const Case cases[] = {
        { "link", none, true, 1, true },
        { "singing sidechain over a quiet link", singing, true, 1, true },
        { "silent sidechain lets the link through", silent, true, 1, true },
        { "silent sidechain alone", silent, false, 1, false },
        { "singing sidechain alone", singing, false, 1, true },
        { "nothing", none, false, 0, false },
    };
    const int linked = 1, unlinked = 2;
    test::waitUntilStale (unlinked);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int channel = c.publication ? linked : unlinked;
        Glue glue ({ { "role", 1.0f }, { "link", (float) channel }, { "pocket", 100.0f } });
        // The link's vocal is loud in every band unless a singing sidechain is meant to win over it:
        // then the link offers nothing to cut for.
        auto partner = vocalAt (channel, c.sidechain == singing ? -120.0f : 0.0f, c.sidechain == singing ? 0.0f : 1.0f);
        auto beat = test::noise (2, 48000, 41, 0.2f);
        juce::AudioBuffer<float> sc (2, 48000);
        sc.clear();
        if (c.sidechain == singing)
            sc = test::sine (2, 48000, 2500.0, 48000.0, 0.3f);
        glue.renderWith (beat, 512, c.sidechain == none ? nullptr : &sc, [&] (int)
        {
            if (c.publication)
                partner.publishVocal();
        });
        EXPECT_EQ (glue.module.linkState.load(), c.linkState);
        EXPECT_EQ (glue.module.partnerPresent.load(), c.linkState == 1);
        if (c.cuts)
            EXPECT_LT (glue.module.pocketDb.load(), -0.5f);
        else
            EXPECT_EQ (glue.module.pocketDb.load(), 0.0f);

        // The runs over a sidechain allocate nothing.
        auto more = test::noise (2, 512, 42, 0.2f);
        auto ctx = glue.rig.context;
        ctx.sidechain = &sc;
        test::AllocationCounter counter;
        glue.module.process (more, ctx);
        EXPECT_EQ (counter.count(), 0);
    }
}

TEST (GlueBeatRole, TwoInstancesCutWhileTheVocalRunsAndStopWhenItStops)
{
    const int channel = 0;
    test::waitUntilStale (channel);
    Glue beat ({ { "role", 1.0f }, { "link", (float) channel }, { "pocket", 100.0f } });
    Glue vocal ({ { "link", (float) channel } });

    // The vocal's energy sits around 2500 Hz, as loud as the beat there; the beat is broad.
    const int n = 48000;
    auto beatIn = test::noise (2, n, 51, 0.3f);
    auto vocalIn = test::sine (2, n, 2500.0, 48000.0, 0.3f);
    for (int start = 0; start < n; start += 480)
    {
        juce::AudioBuffer<float> v (vocalIn.getArrayOfWritePointers(), 2, start, 480);
        juce::AudioBuffer<float> b (beatIn.getArrayOfWritePointers(), 2, start, 480);
        beat.render (b, 480);
        vocal.render (v, 480);
    }
    EXPECT_EQ (beat.module.linkState.load(), 1);
    EXPECT_LT (beat.module.pocketDb.load(), -2.0f);
    EXPECT_EQ (vocal.module.linkState.load(), 1);
    EXPECT_EQ (vocal.module.beatLufs.load(), linkTable().slot (channel).beatLoudness.load());

    // The vocal track stops; 600 ms later the beat stands alone and its cuts return to 0 dB.
    test::waitUntilStale (channel);
    auto more = test::noise (2, n, 52, 0.3f);
    beat.render (more, 512);
    EXPECT_EQ (beat.module.linkState.load(), 0);
    EXPECT_EQ (beat.module.pocketDb.load(), 0.0f);
}

TEST (GlueBeatRole, ABadSampleOnTheSidechainSilencesOneRunInEitherRole)
{
    // Only the sidechain carries the NaN: the run is silent, the next is finite and sounds, and
    // what the sidechain feeds (bands, followers, activity) does not stay poisoned.
    for (int role : { 0, 1 })
    {
        SCOPED_TRACE (role == 0 ? "vocal" : "beat");
        Glue glue ({ { "role", (float) role }, { "link", 3.0f }, { "pocket", 100.0f } });
        auto sc = test::noise (2, 48000, 61, 0.3f);
        auto in = test::noise (2, 48000, 62, 0.3f);
        glue.render (in, 512, &sc);

        auto bad = test::noise (2, 96, 63, 0.3f);
        juce::AudioBuffer<float> badSc (2, 96);
        badSc.clear();
        badSc.setSample (0, 40, std::numeric_limits<float>::quiet_NaN());
        glue.render (bad, 96, &badSc);
        EXPECT_EQ (test::peak (bad, 0, 32, 32), 0.0f);
        EXPECT_EQ (test::firstNonFinite (bad), -1);
        EXPECT_GT (test::peak (bad, 0, 64, 32), 0.0f);

        auto after = test::noise (2, 24000, 64, 0.3f);
        auto afterSc = test::noise (2, 24000, 65, 0.3f);
        glue.render (after, 512, &afterSc);
        EXPECT_EQ (test::firstNonFinite (after), -1);
        EXPECT_GT (test::rmsDb (after, 0, 12000), -30.0);
        EXPECT_TRUE (std::isfinite (glue.module.pocketDb.load()));
        EXPECT_TRUE (std::isfinite (glue.module.beatLufs.load()));
        EXPECT_EQ (glue.module.linkState.load(), role == 0 ? 2 : 1);
    }
}
