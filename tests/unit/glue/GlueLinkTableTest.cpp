// The link table between glue instances: freshness and finiteness of a slot, and two or more module
// objects in this process meeting through the one table. The table is never reset, so each case
// takes a channel of its own or waits until the channel it uses is stale.
#include "tests/unit/glue/GlueTestKit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace zt;
using zt::test::Glue;

namespace
{
constexpr int chA = 0, chB = 1, chC = 2, chD = 3;
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// A loud beat and a sung-like vocal, half a second each, so that short-term loudness exists.
juce::AudioBuffer<float> beatSignal (float level = 0.5f, unsigned seed = 11) { return test::noise (2, 24000, seed, level); }
juce::AudioBuffer<float> vocalSignal() { return test::sine (2, 24000, 440.0, 48000.0, 0.2f); }
} // namespace

TEST (GlueLinkTable, FreshOnlyWhenYoungWrittenByAnotherAndFinite)
{
    const double now = platform::highResMillis();
    int self = 0, other = 0;
    struct Case
    {
        const char* name;
        bool write;          // false: the slot was never written
        double ageMs;
        bool ownPublication;
        int poison;          // 0 none, 1 NaN in a level, 2 infinity in a band, 3 NaN in the tempo or activity
        bool fresh;
    };
    const Case cases[] = {
        { "never written", false, 0.0, false, 0, false },
        { "just now", true, 0.0, false, 0, true },
        { "599 ms old", true, 599.0, false, 0, true },
        { "600 ms old", true, 600.0, false, 0, false },
        { "own publication", true, 0.0, true, 0, false },
        { "NaN level", true, 0.0, false, 1, false },
        { "infinite band", true, 0.0, false, 2, false },
        { "NaN tempo or activity", true, 0.0, false, 3, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LinkSlot slot;
        const void* writer = c.ownPublication ? (const void*) &self : (const void*) &other;
        if (c.write)
        {
            LinkSlot::Beat beat;
            beat.loudness = c.poison == 1 ? notANumber : -18.0f;
            beat.bands[4] = c.poison == 2 ? inf : -30.0f;
            beat.tempo = c.poison == 3 ? notANumber : 95.0f;
            slot.publishBeat (beat, now - c.ageMs, writer);
            LinkSlot::Vocal vocal;
            vocal.activity = c.poison == 3 ? notANumber : 0.8f;
            vocal.bands[2] = c.poison == 2 ? inf : (c.poison == 1 ? notANumber : -25.0f);
            slot.publishVocal (vocal, now - c.ageMs, writer);
        }
        LinkSlot::Beat beatRead;
        LinkSlot::Vocal vocalRead;
        EXPECT_EQ (slot.readBeat (now, &self, beatRead), c.fresh);
        EXPECT_EQ (slot.readVocal (now, &self, vocalRead), c.fresh);
        if (c.fresh)
        {
            EXPECT_EQ (beatRead.loudness, -18.0f);
            EXPECT_EQ (beatRead.bands[4], -30.0f);
            EXPECT_EQ (beatRead.tempo, 95.0f);
            EXPECT_EQ (vocalRead.activity, 0.8f);
            EXPECT_EQ (vocalRead.bands[2], -25.0f);
        }
    }
}

TEST (GlueLinkTable, InstancesMeetOnlyOnTheirOwnChannel)
{
    test::waitUntilStale (chA);
    test::waitUntilStale (chB);
    Glue beat ({ { "role", 1.0f }, { "link", (float) chA } });
    Glue vocal ({ { "role", 0.0f }, { "link", (float) chB } });

    // A beat on "A" and a vocal on "B": neither hears the other.
    auto b = beatSignal();
    beat.render (b, 512);
    auto v = vocalSignal();
    vocal.render (v, 512);
    b = beatSignal (0.5f, 12);
    beat.render (b, 512);
    EXPECT_EQ (vocal.module.linkState.load(), 0);
    EXPECT_EQ (vocal.module.beatLufs.load(), -70.0f);
    EXPECT_FALSE (vocal.module.partnerPresent.load());
    EXPECT_EQ (beat.module.linkState.load(), 0);

    // The vocal moves to "A": at its next run it reads the beat's latest publication.
    vocal.rig.set ("link", (float) chA);
    juce::AudioBuffer<float> oneRun (2, 32);
    oneRun.clear();
    vocal.render (oneRun, 32);
    EXPECT_EQ (vocal.module.linkState.load(), 1);
    EXPECT_TRUE (vocal.module.partnerPresent.load());
    EXPECT_EQ (vocal.module.beatLufs.load(), beat.module.beatLufs.load());
    EXPECT_GT (beat.module.beatLufs.load(), -30.0f);

    // And the beat hears the vocal at its next run.
    juce::AudioBuffer<float> beatRun (2, 32);
    beatRun.clear();
    beat.render (beatRun, 32);
    EXPECT_EQ (beat.module.linkState.load(), 1);
    EXPECT_TRUE (beat.module.partnerPresent.load());
}

TEST (GlueLinkTable, AnInstanceSwitchedFromBeatToVocalDoesNotHearItself)
{
    test::waitUntilStale (chC);
    Glue glue ({ { "role", 1.0f }, { "link", (float) chC } });
    auto b = beatSignal();
    glue.render (b, 512);
    ASSERT_GT (glue.module.beatLufs.load(), -30.0f);

    glue.rig.set ("role", 0.0f);
    juce::AudioBuffer<float> oneRun (2, 32);
    oneRun.clear();
    glue.render (oneRun, 32);
    // Its own beat is fresh in the slot, yet it is not a partner.
    LinkSlot::Beat read;
    EXPECT_TRUE (linkTable().slot (chC).readBeat (platform::highResMillis(), nullptr, read));
    EXPECT_EQ (glue.module.linkState.load(), 0);
    EXPECT_EQ (glue.module.beatLufs.load(), -70.0f);
}

TEST (GlueLinkTable, TheVocalFollowsWhicheverBeatPublishedLast)
{
    test::waitUntilStale (chD);
    Glue loud ({ { "role", 1.0f }, { "link", (float) chD } });
    Glue quiet ({ { "role", 1.0f }, { "link", (float) chD } });
    Glue vocal ({ { "link", (float) chD } });
    auto a = beatSignal (0.5f, 1);
    auto b = beatSignal (0.05f, 2);
    loud.render (a, 512);
    quiet.render (b, 512);
    const float loudLufs = loud.module.beatLufs.load(), quietLufs = quiet.module.beatLufs.load();
    ASSERT_GT (loudLufs - quietLufs, 15.0f);

    juce::AudioBuffer<float> run (2, 32);
    for (int round = 0; round < 2; ++round)
    {
        run.clear();
        vocal.render (run, 32);
        EXPECT_EQ (vocal.module.beatLufs.load(), quiet.module.beatLufs.load()) << "round " << round;
        run.clear();
        loud.render (run, 32);
        const float nowLoud = loud.module.beatLufs.load();
        run.clear();
        vocal.render (run, 32);
        EXPECT_EQ (vocal.module.beatLufs.load(), nowLoud) << "round " << round;
        run.clear();
        quiet.render (run, 32);
        run.clear();
        vocal.render (run, 32);
        EXPECT_EQ (vocal.module.beatLufs.load(), quiet.module.beatLufs.load()) << "round " << round;
    }
}

TEST (GlueLinkTable, ALinkGoesStale600MsOfWallClockAfterTheLastPublication)
{
    test::waitUntilStale (chB);
    Glue beat ({ { "role", 1.0f }, { "link", (float) chB } });
    Glue vocal ({ { "link", (float) chB } });
    auto b = beatSignal();
    beat.render (b, 512);
    const double published = linkTable().slot (chB).beatStamp.load();

    juce::AudioBuffer<float> run (2, 32);
    const auto vocalRunAt = [&] (double ageMs)
    {
        while (platform::highResMillis() - published < ageMs)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        run.clear();
        vocal.render (run, 32);
        return vocal.module.linkState.load();
    };
    // The stamp is wall-clock time: no amount of rendering moves it.
    EXPECT_EQ (vocalRunAt (0.0), 1);
    if (platform::highResMillis() - published < 500.0)
        EXPECT_EQ (vocalRunAt (300.0), 1);
    EXPECT_EQ (vocalRunAt (601.0), 0);
    EXPECT_EQ (vocal.module.beatLufs.load(), -70.0f);
}

TEST (GlueLinkTable, ABeatAndAVocalOnTwoAudioThreadsHearEachOther)
{
    // Both run at once, each in 32-sample blocks on its own thread, without a lock between them.
    test::waitUntilStale (chC);
    Glue beat ({ { "role", 1.0f }, { "link", (float) chC } });
    Glue vocal ({ { "link", (float) chC } });
    auto beatIn = beatSignal();
    auto vocalIn = vocalSignal();
    std::thread beatThread ([&] { beat.render (beatIn, 32); });
    std::thread vocalThread ([&] { vocal.render (vocalIn, 32); });
    beatThread.join();
    vocalThread.join();

    juce::AudioBuffer<float> run (2, 32);
    run.clear();
    beat.render (run, 32);
    run.clear();
    vocal.render (run, 32);
    EXPECT_EQ (beat.module.linkState.load(), 1);
    EXPECT_EQ (vocal.module.linkState.load(), 1);
    EXPECT_EQ (test::firstNonFinite (beatIn), -1);
    EXPECT_EQ (test::firstNonFinite (vocalIn), -1);
}
