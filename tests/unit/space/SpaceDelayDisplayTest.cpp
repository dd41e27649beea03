/*
 * Checks the delay's echo display: the echo list it computes, the texts it builds and what it
 * paints. makeTimeline and statusText work from a DelaySettings alone, while timeText, paint and
 * the history need a display built over the rig's delay. Painted output is judged by recorded
 * drawing operations, not pixels. Parameters keep their values until the end of a test, so later
 * steps build on earlier ones.
 */
#include "modules/space/DelayDisplay.h"
#include "ui/ZTLookAndFeel.h"
#include "tests/unit/space/SpaceDelayUiRig.h"
#include "tests/unit/DrawRecorder.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using Display = ui::StrivenDisplay;

namespace
{
// Times are in ms and feedback is a factor, so 0.35f means 35 % and values above 1 are accepted.
// Fields not set here keep their defaults.
DelaySettings settings (float leftMs, float rightMs, float feedback)
{
    DelaySettings s;
    s.timeLeftMs = leftMs;
    s.timeRightMs = rightMs;
    s.feedback = feedback;
    s.pattern = 0;
    return s;
}

struct Expected
{
    float time;
    bool right;
    float levelDb;
};

// Compares only the leading echoes, in list order. The size check comes first because the loop
// indexes t.echoes; its failure ends this helper, not the calling test.
void expectEchoes (const Display::Timeline& t, const std::vector<Expected>& expected, const char* name)
{
    ASSERT_GE (t.echoes.size(), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR (t.echoes[i].time, expected[i].time, 1.0e-4f) << name << ", echo " << i;
        EXPECT_EQ (t.echoes[i].right, expected[i].right) << name << ", echo " << i;
        EXPECT_NEAR (t.echoes[i].levelDb, expected[i].levelDb, 0.01f) << name << ", echo " << i;
    }
}

struct SpaceDelayDisplayView : ::testing::Test
{
    spacetest::DelayUiRig rig;
    std::unique_ptr<Display> make (bool compact, int w = 944, int h = 196)
    {
        auto d = std::make_unique<Display> (rig.delay, rig.context (compact), compact);
        d->setSize (w, h);
        return d;
    }
};
} // namespace

TEST (SpaceDelayDisplay, EchoTimeline)
{
    struct Case
    {
        const char* name;
        DelaySettings s;
        size_t count;
        // Seconds; 0 skips the check, as for ping-pong, whose span is tested after the loop.
        float span;
        std::vector<Expected> first;
    };
    auto bounce = settings (300, 500, 0.0f);
    bounce.pattern = 1; // one tap at half the time, -6 dB
    auto runaway = settings (300, 500, 1.1f);
    auto frozen = settings (300, 500, 0.35f);
    // Without freeze, 35 % feedback would lose 9.1 dB per repeat and end after six echoes a side;
    // frozen echoes fill the list to 64. The 20 ms of feel are added to both times: 0.32 s and
    // 0.52 s.
    frozen.freeze = true;
    frozen.feelMs = 20.0f;
    // Repeats alternate sides and add that side's time: 0.3, 0.8, 1.1, 1.6 s. Each loses 6.02 dB,
    // so the ninth is at -48.2 dB and a tenth, at -54.2 dB, would be under the -54 dB floor.
    auto pingPong = settings (300, 500, 0.5f);
    pingPong.pingPong = true;
    auto panned = settings (300, 300, 0.0f);
    panned.pattern = 7;
    panned.mainEcho = 0.5f;
    std::fill (std::begin (panned.tapLevel), std::end (panned.tapLevel), 0.0f);
    // Positions are fractions of the delay time: 0.25 of 300 ms is 0.075 s. Hard left gives one
    // echo at +3.01 dB and none on the right.
    panned.tapLevel[2] = 1.0f;
    panned.tapPan[2] = -1.0f;
    panned.tapPosition[2] = 0.25f;
    // A centred tap gives an echo on each side at 0 dB, so the total is 1 + 2 + 2 for the main
    // echo = 5.
    panned.tapLevel[5] = 1.0f;
    panned.tapPan[5] = 0.0f;
    panned.tapPosition[5] = 0.5f;
    auto shortEcho = settings (20, 10, 0.0f);

    // The expected lists are not sorted by time: in the last case the left echo at 0.02 s precedes
    // the right one at 0.01 s.
    const std::vector<Case> cases {
        { "feedback 0", settings (300, 500, 0.0f), 2, 2.0f, { { 0.3f, false, 0 }, { 0.5f, true, 0 } } },
        { "pattern taps first", bounce, 4, 2.0f,
          { { 0.15f, false, -6 }, { 0.25f, true, -6 }, { 0.3f, false, 0 }, { 0.5f, true, 0 } } },
        { "feedback above 100 %", runaway, 64, 8.0f, { { 0.3f, false, 0 }, { 0.5f, true, 0 }, { 0.6f, false, 0 } } },
        { "freeze", frozen, 64, 2.4f, { { 0.32f, false, 0 }, { 0.52f, true, 0 } } },
        { "ping-pong", pingPong, 9, 0.0f,
          { { 0.3f, false, 0 }, { 0.8f, true, -6.0206f }, { 1.1f, false, -12.0412f }, { 1.6f, true, -18.0618f } } },
        { "custom taps", panned, 5, 1.2f,
          { { 0.075f, false, 3.0102f }, { 0.15f, false, 0.0f }, { 0.15f, true, 0.0f }, { 0.3f, false, -6.0206f },
            { 0.3f, true, -6.0206f } } },
        { "shortest span", shortEcho, 2, 0.25f, { { 0.02f, false, 0 }, { 0.01f, true, 0 } } },
    };
    for (const auto& c : cases)
    {
        const auto t = Display::makeTimeline (c.s);
        EXPECT_EQ (t.echoes.size(), c.count) << c.name;
        if (c.span > 0.0f)
            EXPECT_NEAR (t.span, c.span, 1.0e-5f) << c.name;
        expectEchoes (t, c.first, c.name);
        for (const auto& e : t.echoes)
            EXPECT_GT (e.levelDb, -54.0f) << c.name;
    }

    // Ping-pong: the span covers the last echo with 6 % to spare.
    const auto t = Display::makeTimeline (pingPong);
    EXPECT_NEAR (t.span, 1.06f * t.echoes.back().time, 1.0e-4f);
    // A gain of 1.1 would add 0.83 dB per repeat, but levels are held at exactly 0 dB, hence no
    // tolerance.
    for (const auto& e : Display::makeTimeline (runaway).echoes)
        EXPECT_EQ (e.levelDb, 0.0f);
}

TEST_F (SpaceDelayDisplayView, TimeAndStatusTexts)
{
    auto display = make (false);
    struct Case
    {
        std::vector<std::pair<juce::String, float>> values;
        float ms;
        bool right;
        const char* expected;
    };
    const int eighthDotted = noteDivisionIndex ("1/8D"), half = noteDivisionIndex ("1/2");
    // The cases share one rig and run in order. A linked right side shows the left division even
    // with divr at 1/2. 999.6 ms stays in ms because the unit is chosen before rounding.
    const std::vector<Case> cases {
        { { { "sync", 1 }, { "link", 1 }, { "divl", (float) eighthDotted } }, 375.0f, false, "1/8D  375 ms" },
        { { { "sync", 1 }, { "link", 1 }, { "divl", (float) eighthDotted }, { "divr", (float) half } }, 375.0f, true, "1/8D  375 ms" },
        { { { "sync", 1 }, { "link", 0 }, { "divr", (float) half } }, 1000.0f, true, "1/2  1.00 s" },
        { { { "sync", 0 } }, 1250.0f, false, "1.25 s" },
        { { { "sync", 0 } }, 999.6f, true, "1000 ms" },
    };
    for (const auto& c : cases)
    {
        rig.set (c.values);
        // The division name comes from the rig's parameters, the time from these settings.
        DelaySettings s;
        (c.right ? s.timeRightMs : s.timeLeftMs) = c.ms;
        EXPECT_EQ (display->timeText (s, c.right), c.expected);
    }

    DelaySettings s;
    s.feedback = 0.354f;
    EXPECT_EQ (Display::statusText (s), "FB 35 %");
    s.freeze = s.pingPong = true;
    s.style = 3;
    EXPECT_EQ (Display::statusText (s),
               juce::String (delayStyles[3].name).toUpperCase() + "   FROZEN   PING-PONG   FB 35 %");
    // A style index beyond the table falls back to entry 16 instead of reading past it.
    s.style = 40;
    EXPECT_TRUE (Display::statusText (s).startsWith (juce::String (delayStyles[16].name).toUpperCase() + "   "));
}

TEST_F (SpaceDelayDisplayView, CustomTapPannedLeftDrawsNoRightBar)
{
    // Feedback 0 leaves no repeats, and taps 2 and 3 are turned off because they are on by
    // default.
    rig.set ({ { "sync", 0 }, { "timel", 300 }, { "timer", 300 }, { "feedback", 0 }, { "pattern", 7 },
               { "tap1lvl", 100 }, { "tap1pan", -100 }, { "tap2lvl", 0 }, { "tap3lvl", 0 } });
    auto display = make (false);
    const auto r = spacetest::record (944, 196, [&] (juce::Graphics& g) { display->paint (g); });
    // The centre line is at 24 + 74 = 98. Left bars rise from it and right bars hang from it, so a
    // bar's top edge tells its side.
    const float cy = 24.0f + 148.0f * 0.5f;
    int left = 0, right = 0;
    for (const auto& op : r.recorder->of ('p'))
        if (op.gradient && op.area.getWidth() <= 4.01f) // bars; the card's fills span the display
            (op.area.getY() >= cy ? right : left) += 1;
    EXPECT_EQ (left, 2) << "the tap and the main echo";
    EXPECT_EQ (right, 1) << "the main echo only";
}

TEST_F (SpaceDelayDisplayView, HistoryDrainsEveryFifoAndFillsShortOnesWithSilence)
{
    rig.rig.prepare (48000.0, 256);
    auto display = make (false);

    // A silent history lies on the centre line.
    const auto flatPaths = [&]
    {
        const auto r = spacetest::record (944, 196, [&] (juce::Graphics& g) { display->paint (g); });
        std::vector<juce::Rectangle<float>> paths;
        // Picks the two wet history fills by colour. Left comes first, which the indexing at the
        // end of the test relies on.
        for (const auto& op : r.recorder->of ('p'))
            if (! op.gradient && (op.colour == display->accent.withAlpha (0.08f)
                                  || op.colour == ui::accentVariant (display->accent).withAlpha (0.08f)))
                paths.push_back (op.area);
        return paths;
    };
    const float cy = 24.0f + 148.0f * 0.5f, hh = 148.0f * 0.5f - 2.0f;
    for (const auto& area : flatPaths())
    {
        EXPECT_EQ (area.getY(), cy);
        EXPECT_EQ (area.getHeight(), 0.0f);
    }
    // The loop above would also pass with no paths at all, so the count matters.
    EXPECT_EQ (flatPaths().size(), 2u);

    // The right FIFO gets 400 samples fewer. One timer call must still advance the shared index by
    // 600 and pad the right side, or the histories would drift apart.
    std::vector<float> input (600, 0.1f), left (600, 0.5f), right (200, 0.25f);
    rig.delay.meterFifos[0].push (input.data(), 600);
    rig.delay.meterFifos[1].push (left.data(), 600);
    rig.delay.meterFifos[2].push (right.data(), 200);
    display->timerCallback();

    EXPECT_EQ (display->writeIndex, 600);
    EXPECT_EQ (rig.delay.meterFifos[0].getNumReady(), 0);
    EXPECT_EQ (rig.delay.meterFifos[1].getNumReady(), 0);
    EXPECT_EQ (display->wetLeft[599], 0.5f);
    EXPECT_EQ (display->wetRight[199], 0.25f);
    EXPECT_EQ (display->wetRight[200], 0.0f) << "the right FIFO ran short in the first round";
    EXPECT_EQ (display->wetLeft[600], 0.0f);

    // -6 dBFS reaches the full half height; -12 dBFS is 48/54 of it.
    const auto paths = flatPaths();
    // With cy = 98 and hh = 72, 0.5 is -6.02 dB and ends at 98 - 72 * 53.98 / 54 = 26.03; 0.25 is
    // -12.04 dB and ends at about 161.9.
    ASSERT_EQ (paths.size(), 2u);
    EXPECT_NEAR (paths[0].getY(), cy - hh * (20.0f * std::log10 (0.5f) + 60.0f) / 54.0f, 0.01f);
    EXPECT_NEAR (paths[1].getBottom(), cy + hh * (20.0f * std::log10 (0.25f) + 60.0f) / 54.0f, 0.01f);
}

TEST_F (SpaceDelayDisplayView, TextsOfBothLayouts)
{
    rig.set ({ { "sync", 1 }, { "freeze", 1 } });
    auto full = make (false);
    const auto textOf = [] (Display& d)
    {
        const auto r = spacetest::record (d.getWidth(), d.getHeight(), [&] (juce::Graphics& g) { d.paint (g); });
        // The recorded text has no spaces, so "L1/4500ms" is the label L, the division 1/4 and 500
        // ms.
        return r.recorder->text();
    };
    auto text = textOf (*full);
    EXPECT_TRUE (text.contains ("ECHOES")) << text;
    EXPECT_TRUE (text.contains ("120BPM")) << text;
    EXPECT_TRUE (text.contains ("FROZENFB35%")) << text;
    EXPECT_TRUE (text.contains ("L1/4500ms")) << text;

    // Freeze stays on, since a call changes only the parameters it names; the compact check below
    // needs it.
    rig.set ({ { "sync", 0 } });
    text = textOf (*full);
    EXPECT_FALSE (text.contains ("BPM")) << "tempo only while synced: " << text;

    auto compact = make (true, 292, 54);
    text = textOf (*compact);
    EXPECT_TRUE (text.startsWith ("375ms")) << text;
    EXPECT_TRUE (text.endsWith ("FROZEN")) << text;
    EXPECT_FALSE (text.contains ("ECHOES")) << text;
}

TEST_F (SpaceDelayDisplayView, SurvivesSizesBelowItsMarginsAndIgnoresTheMouse)
{
    rig.rig.prepare (44100.0, 64);
    // Two 24 px margins take 48 px, more than any of these sizes has. A division by such a plot
    // size could give coordinates that are not finite.
    for (const bool compact : { false, true })
        for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (10, 10), juce::Point<int> (40, 30) })
        {
            auto display = make (compact, size.x, size.y);
            std::vector<float> values (100, 0.7f);
            rig.delay.meterFifos[1].push (values.data(), 100);
            rig.delay.meterFifos[0].push (values.data(), 100);
            display->timerCallback();
            const auto r = spacetest::record (size.x, size.y, [&] (juce::Graphics& g) { display->paint (g); });
            for (const auto& op : r.recorder->ops)
                EXPECT_TRUE (std::isfinite (op.area.getX()) && std::isfinite (op.area.getBottom()));
            // Both start true, so the getter has to clear them. With both false, clicks pass to
            // what lies beneath.
            bool clicks = true, childClicks = true;
            display->getInterceptsMouseClicks (clicks, childClicks);
            EXPECT_FALSE (clicks || childClicks);
        }
}
