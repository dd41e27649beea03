/*
 * Drives the tap editor with synthetic mouse events and checks the parameters it writes, its hit
 * test and its status text. A press on a tap opens change gestures, a drag writes position and
 * level, or pan with shift or the right button, and the release closes the gestures. Taps count
 * from 0 in selectedTap, tapAt and tapParameter, where -1 means none, but from 1 in parameter IDs
 * and on screen. A level of 0 means the tap is off.
 */
#include "modules/space/DelayTapEditor.h"
#include "tests/unit/space/SpaceDelayUiRig.h"
#include "tests/unit/DrawRecorder.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>
#include <map>

using namespace zt;
using ui::TapEditor;
using uitest::mouseAt;

namespace
{
// At 944 x 196 the plot is 904 x 144 from (24, 24); the baseline is at y = 168.
constexpr float plotW = 904.0f, baseline = 168.0f;
// Fractions outside 0..1 are allowed and give points beside the plot: -0.1 is x = -66.4.
float xOf (float fraction) { return 24.0f + plotW * fraction; }

const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
const juce::ModifierKeys ctrl { juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys alt { juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };

struct SpaceDelayTapEditing : ::testing::Test
{
    // Has to stay above editor: the editor's initializer uses the rig, and reverse destruction
    // order removes the editor before the delay.
    spacetest::DelayUiRig rig;
    std::unique_ptr<TapEditor> editor = make (944, 196);

    // JUCE components start invisible, and hiding the editor drops a drag, so it is shown before
    // any mouse event.
    std::unique_ptr<TapEditor> make (int w, int h)
    {
        auto e = std::make_unique<TapEditor> (rig.delay, rig.context());
        e->setSize (w, h);
        e->setVisible (true);
        return e;
    }

    // n counts from 1, so tap (2, "lvl") belongs to selectedTap 1.
    float tap (int n, const char* part) { return rig.get ("tap" + juce::String (n) + part); }

    // Every tap parameter's value, by short ID.
    std::map<juce::String, float> tapValues()
    {
        // The snapshot covers all 24 values, so comparing two of them shows that an action changed
        // no tap at all.
        std::map<juce::String, float> values;
        for (int n = 1; n <= 8; ++n)
            for (const char* part : { "pos", "lvl", "pan" })
                values["tap" + juce::String (n) + part] = tap (n, part);
        return values;
    }

    // The move jumps straight to the end point in one event, so the results depend on where the
    // mouse stops.
    void drag (float fromX, float fromY, float toX, float toY, juce::ModifierKeys mods = left)
    {
        editor->mouseDown (mouseAt (*editor, fromX, fromY, 1, mods));
        editor->mouseDrag (mouseAt (*editor, toX, toY, 1, mods));
        editor->mouseUp (mouseAt (*editor, toX, toY, 1, mods));
    }

    // Puts tap n (1..8) at a position (%) and level (%).
    void place (int n, float position, float level)
    {
        // Writes past the editor, without its snapping or limits, and leaves pan as it was.
        rig.set ({ { "tap" + juce::String (n) + "pos", position }, { "tap" + juce::String (n) + "lvl", level } });
    }
};
} // namespace

TEST (SpaceDelayTapEditor, SnapPanTextAndStatusHelpers)
{
    struct SnapCase { float in, out; };
    // Targets are sixteenths and thirds, whichever is nearer: 0.3 is 0.0125 from 5/16 but 0.033
    // from 1/3. 0.02 is nearer to 0 than to 1/16 and stays unchanged; 0.04 is past the midpoint of
    // 0.03125 and snaps up. 1/24 shows that finer triplets are not targets.
    for (const auto& c : { SnapCase { 0.3f, 0.3125f }, SnapCase { 0.66f, 2.0f / 3.0f }, SnapCase { 0.02f, 0.02f },
                           SnapCase { 0.04f, 1.0f / 16.0f }, SnapCase { 1.0f / 24.0f, 1.0f / 16.0f }, SnapCase { 0.5f, 0.5f },
                           SnapCase { 0.97f, 1.0f } })
        EXPECT_NEAR (ui::snapPosition (c.in), c.out, 1.0e-6f) << c.in;

    struct PanCase { float pan; const char* text; };
    // The value is rounded before a side is chosen, so 0.4 to either side reads C and 99.5 reads
    // R100.
    for (const auto& c : { PanCase { -60.0f, "L60" }, PanCase { 0.4f, "C" }, PanCase { -0.4f, "C" }, PanCase { 30.0f, "R30" },
                           PanCase { 99.5f, "R100" }, PanCase { -100.0f, "L100" } })
        EXPECT_EQ (ui::formatPan (c.pan), c.text) << c.pan;
}

TEST_F (SpaceDelayTapEditing, DefaultsShowTapsOneToThreeAndTheMainEcho)
{
    const auto r = spacetest::record (944, 196, [&] (juce::Graphics& g) { editor->paint (g); });
    // The match is one unbroken run up to the status line, so a label for another tap after tap 3
    // would break it.
    EXPECT_TRUE (r.recorder->text().endsWith ("1|L60|2|R60|3|L30|MAINECHO100%")) << r.recorder->text();
}

TEST_F (SpaceDelayTapEditing, StatusLine)
{
    EXPECT_EQ (editor->statusText(), "MAIN ECHO 100 %");
    struct Case { float position, level, pan; const char* expected; };
    // A position close enough to a grid fraction gets its name, so 66.67 reads 2/3, while 30 %
    // matches none and leaves the place empty.
    for (const auto& c : { Case { 50.0f, 80.0f, 60.0f, "TAP 2   50.0 %   1/2   LEVEL 80 %   PAN R60" },
                           Case { 100.0f, 80.0f, 0.0f, "TAP 2   100.0 %   2/2   LEVEL 80 %   PAN C" },
                           Case { 30.0f, 80.0f, -5.0f, "TAP 2   30.0 %      LEVEL 80 %   PAN L5" },
                           Case { 66.67f, 33.4f, 0.0f, "TAP 2   66.7 %   2/3   LEVEL 33 %   PAN C" } })
    {
        rig.set ({ { "tap2pos", c.position }, { "tap2lvl", c.level }, { "tap2pan", c.pan } });
        editor->selectedTap = 1;
        EXPECT_EQ (editor->statusText(), c.expected);
    }
    rig.set ({ { "tap2lvl", 0.0f }, { "tapmain", 42.0f } });
    // selectedTap is still 1 from the loop, but the status line also looks at the level and falls
    // back to the main echo.
    EXPECT_EQ (editor->statusText(), "MAIN ECHO 42 %") << "a selected tap turned off elsewhere";
}

TEST_F (SpaceDelayTapEditing, HitTest)
{
    // Taps 1 to 3 are on by default; move them out of the way.
    place (1, 50.0f, 50.0f);  // x 476, bar top 96
    place (2, 90.0f, 50.0f);
    place (3, 90.0f, 50.0f);
    const float x = xOf (0.5f), top = baseline - 72.0f;
    struct Case { const char* name; float dx, y; int expected; };
    // The cases pin each limit from both sides: less than 12 px sideways, at most 18 px above the
    // bar's top at y = 96 and at most 6 px below the baseline at 168.
    for (const auto& c : { Case { "on the bar", 0, 120, 0 }, Case { "11.9 px aside", 11.9f, 120, 0 },
                           Case { "12 px aside", 12.0f, 120, -1 }, Case { "18 px over the top", 0, top - 18.0f, 0 },
                           Case { "19 px over the top", 0, top - 19.0f, -1 }, Case { "6 px under the base", 0, baseline + 6.0f, 0 },
                           Case { "7 px under the base", 0, baseline + 7.0f, -1 } })
        EXPECT_EQ (editor->tapAt ({ x + c.dx, c.y }), c.expected) << c.name;

    // Tap 4 5 px right of the mouse beats tap 1 10 px left of it, and the other way round.
    place (4, 50.0f + 15.0f * 100.0f / plotW, 50.0f);
    // Tap 4 stands at 476 + 15 = 491 and the mouse at 486, so the distances are 5 px and 10 px.
    EXPECT_EQ (editor->tapAt ({ x + 10.0f, 120.0f }), 3);
    EXPECT_EQ (editor->tapAt ({ x + 5.0f, 120.0f }), 0);
    // At equal distance the lower-numbered tap wins.
    place (4, 50.0f, 50.0f);
    EXPECT_EQ (editor->tapAt ({ x + 3.0f, 120.0f }), 0);
}

TEST_F (SpaceDelayTapEditing, DoubleClickAddsTheFirstFreeTapSnappedOrRemovesOne)
{
    // Tap 1 stands at 25 %, 45 px from the double-clicks at 30 % below, so those hit empty space.
    EXPECT_EQ (editor->tapAt ({ xOf (0.25f), 150.0f }), 0);
    // Level comes from the click's height: y = 96 is 72 of 144 px above the baseline, so 50 %.
    // Below the baseline a new tap still gets 5 %, because 0 would leave it off.
    for (const auto& [y, level] : { std::pair { 190.0f, 5.0f }, std::pair { 0.0f, 100.0f }, std::pair { 96.0f, 50.0f } })
    {
        // Each round needs its own rig, or the tap added before would already occupy number 4.
        spacetest::DelayUiRig fresh;
        TapEditor e (fresh.delay, fresh.context());
        e.setSize (944, 196);
        uitest::GestureLog log (*e.tapParameter (3, "lvl"));
        e.mouseDoubleClick (mouseAt (e, xOf (0.3f), y, 2));
        EXPECT_NEAR (fresh.get ("tap4pos"), 31.25f, 1.0e-3f) << y;
        EXPECT_NEAR (fresh.get ("tap4lvl"), level, 1.0e-3f) << y;
        EXPECT_NEAR (fresh.get ("tap4pan"), 0.0f, 1.0e-3f) << y;
        EXPECT_EQ (fresh.get ("tap5lvl"), 0.0f) << y;
        EXPECT_EQ (e.selectedTap, 3);
        // Three events with the begin first and the end last leave room for one value change, so
        // the host sees one closed gesture.
        ASSERT_EQ (log.events.size(), 3u);
        EXPECT_EQ (log.events.front().kind, 'b');
        EXPECT_EQ (log.events.back().kind, 'e');
    }

    // Double-click on tap 2 removes it and clears the selection it held.
    editor->selectedTap = 1;
    editor->mouseDoubleClick (mouseAt (*editor, xOf (0.5f), 150.0f, 2));
    EXPECT_EQ (tap (2, "lvl"), 0.0f);
    EXPECT_EQ (editor->selectedTap, -1);

    // With all eight taps on, empty space takes nothing.
    for (int n = 2; n <= 8; ++n)
        rig.set ({ { "tap" + juce::String (n) + "lvl", 50.0f } });
    // The click at 5 % must be clear of every tap, since hitting one would remove it and change
    // the snapshot.
    const auto before = tapValues();
    editor->mouseDoubleClick (mouseAt (*editor, xOf (0.05f), 150.0f, 2));
    EXPECT_EQ (tapValues(), before);
}

TEST_F (SpaceDelayTapEditing, DragMovesSnapsAndSetsTheLevel)
{
    struct Case { const char* name; float fraction, y; juce::ModifierKeys mods; float position, level; };
    const float y50 = baseline - 72.0f;
    // Level follows the mouse's height, not the distance moved: from y = 150 to 96 gives 50 %,
    // where a relative move would add 37.5 to the starting 60. The lower limits are 1 % for level,
    // so a drag cannot turn a tap off, and 0.5 % for position.
    for (const auto& c : { Case { "sixteenth", 0.3f, y50, left, 31.25f, 50.0f }, Case { "third", 0.66f, y50, left, 66.6667f, 50.0f },
                           Case { "too small to snap", 0.02f, y50, left, 2.0f, 50.0f },
                           Case { "ctrl keeps it raw", 0.3f, y50, ctrl, 30.0f, 50.0f },
                           Case { "alt keeps it raw", 0.66f, y50, alt, 66.0f, 50.0f },
                           Case { "below the baseline", 0.5f, 190.0f, left, 50.0f, 1.0f },
                           Case { "above the plot", 0.5f, 2.0f, left, 50.0f, 100.0f },
                           Case { "left edge", -0.1f, y50, left, 0.5f, 50.0f },
                           Case { "past the right edge", 1.2f, y50, left, 100.0f, 50.0f } })
    {
        // The previous case has moved the tap, and the press needs it back at 25 %. At level 60
        // its bar reaches up to y = 81.6, so the press at 150 hits it.
        place (1, 25.0f, 60.0f);
        drag (xOf (0.25f), 150.0f, xOf (c.fraction), c.y, c.mods);
        EXPECT_NEAR (tap (1, "pos"), c.position, 2.0e-3f) << c.name;
        EXPECT_NEAR (tap (1, "lvl"), c.level, 2.0e-3f) << c.name;
        EXPECT_NEAR (tap (1, "pan"), -60.0f, 1.0e-3f) << c.name;
        EXPECT_EQ (editor->selectedTap, 0) << c.name;
    }
}

TEST_F (SpaceDelayTapEditing, PanDragAndWheel)
{
    for (const auto mods : { shift, rightButton })
    {
        rig.set ({ { "tap1pan", 0.0f } });
        // 100 px to the right add 80 to the pan, 0.8 per pixel. The mouse also rises by 110 px,
        // which must not change the level while panning.
        drag (xOf (0.25f), 150.0f, xOf (0.25f) + 100.0f, 40.0f, mods);
        EXPECT_NEAR (tap (1, "pan"), 80.0f, 1.0e-3f);
        EXPECT_NEAR (tap (1, "pos"), 25.0f, 1.0e-3f);
        EXPECT_NEAR (tap (1, "lvl"), 60.0f, 1.0e-3f);
    }

    // A delta of 0.25 is worth 15 pan points, or 60 per unit.
    const juce::MouseWheelDetails notch { 0.0f, 0.25f, false, false, false };
    const auto wheelAt = [&] (float x) { editor->mouseWheelMove (mouseAt (*editor, x, 150.0f), notch); };

    // Drops any selection left by the drags, as the wheel over empty space would edit that tap.
    editor->selectedTap = -1;
    const auto unselected = tapValues();
    wheelAt (xOf (0.05f));
    EXPECT_EQ (tapValues(), unselected) << "no selection: nothing";
    const float pan2 = tap (2, "pan");
    wheelAt (xOf (0.5f)); // over tap 2
    EXPECT_NEAR (tap (2, "pan"), pan2 + 15.0f, 1.0e-3f);
    EXPECT_EQ (editor->selectedTap, 1);
    wheelAt (xOf (0.05f)); // empty space edits the selection
    EXPECT_NEAR (tap (2, "pan"), pan2 + 30.0f, 1.0e-3f);
    // -4 units are -240 points, which would take the pan from 90 to -150; it stops at -100.
    editor->mouseWheelMove (mouseAt (*editor, xOf (0.05f), 150.0f), { -4.0f, 0.0f, false, false, false });
    EXPECT_NEAR (tap (2, "pan"), -100.0f, 1.0e-3f) << "horizontal delta when there is no vertical one; clamped";

    rig.set ({ { "tap2lvl", 0.0f } });
    const auto before = tapValues();
    wheelAt (xOf (0.05f));
    EXPECT_EQ (tapValues(), before) << "the selected tap is off";
}

TEST_F (SpaceDelayTapEditing, GesturesCloseOnceWhenADragIsAbandoned)
{
    std::vector<std::unique_ptr<uitest::GestureLog>> logs;
    const auto watch = [&]
    {
        // Fresh logs on the three parameters of tap 1 make the counts start from zero.
        logs.clear();
        for (const char* part : { "pos", "lvl", "pan" })
            logs.push_back (std::make_unique<uitest::GestureLog> (*editor->tapParameter (0, part)));
    };
    const auto count = [&] (char kind)
    {
        int n = 0;
        for (auto& log : logs)
            for (auto& e : log->events)
                n += e.kind == kind ? 1 : 0;
        return n;
    };

    // A normal drag: three gestures open on the press and close on the release.
    watch();
    editor->mouseDown (mouseAt (*editor, xOf (0.25f), 150.0f));
    // The press opens pan's gesture as well, although a plain drag leaves pan unchanged.
    EXPECT_EQ (count ('b'), 3);
    editor->mouseDrag (mouseAt (*editor, xOf (0.5f), 100.0f));
    editor->mouseUp (mouseAt (*editor, xOf (0.5f), 100.0f));
    EXPECT_EQ (count ('e'), 3);

    // destroy has to stay last, because it leaves no editor for another round.
    enum Way { hide, hideParent, destroy };
    for (const auto way : { hide, hideParent, destroy })
    {
        juce::Component parent;
        parent.addAndMakeVisible (*editor);
        // Done before watch, so the logs hold only what the drag causes.
        place (1, 25.0f, 60.0f);
        watch();
        editor->mouseDown (mouseAt (*editor, xOf (0.25f), 150.0f));
        editor->mouseDrag (mouseAt (*editor, xOf (0.4f), 100.0f));
        // Taken after the first move, because dropping a drag keeps the values written so far.
        const auto moved = tapValues();
        if (way == hide)
            editor->setVisible (false);
        else if (way == hideParent)
            parent.setVisible (false);
        else
            editor.reset();
        if (editor != nullptr)
        {
            // Late events of the dropped drag must neither write values nor open or close a
            // gesture again, so both counts stay at 3.
            editor->mouseDrag (mouseAt (*editor, xOf (0.8f), 30.0f));
            editor->mouseDrag (mouseAt (*editor, xOf (0.9f), 30.0f));
            editor->mouseUp (mouseAt (*editor, xOf (0.9f), 30.0f));
        }
        EXPECT_EQ (count ('b'), 3) << way;
        EXPECT_EQ (count ('e'), 3) << way;
        EXPECT_EQ (tapValues(), moved) << "no values after the drag was dropped, way " << way;
        for (auto& log : logs)
            EXPECT_EQ (log->events.back().kind, 'e') << way;
        logs.clear();
        if (editor == nullptr)
            break;
        // Takes the editor out while the parent still exists and shows it again for the next
        // round.
        parent.removeChildComponent (editor.get());
        editor->setVisible (true);
    }
}

TEST_F (SpaceDelayTapEditing, ATinyEditorTakesNoEdits)
{
    // The margins take 40 px across and 52 px down, so 300 x 40 has no plot height and 40 x 200
    // has a plot width of 0.
    for (const auto size : { juce::Point<int> (10, 10), juce::Point<int> (300, 40), juce::Point<int> (40, 200),
                             juce::Point<int> (0, 0) })
    {
        editor = make (size.x, size.y);
        std::vector<std::unique_ptr<uitest::GestureLog>> logs;
        // Watches every tap parameter, since even a begin and end without a value change would
        // count as an edit.
        for (int i = 0; i < 8; ++i)
            for (const char* part : { "pos", "lvl", "pan" })
                logs.push_back (std::make_unique<uitest::GestureLog> (*editor->tapParameter (i, part)));

        for (const auto& p : { juce::Point<float> (24, 24), juce::Point<float> (5, 5), juce::Point<float> (24, 30) })
            for (const auto mods : { left, shift })
            {
                editor->mouseDown (mouseAt (*editor, p.x, p.y, 1, mods));
                editor->mouseDrag (mouseAt (*editor, p.x + 30.0f, p.y - 20.0f, 1, mods));
                editor->mouseUp (mouseAt (*editor, p.x + 30.0f, p.y - 20.0f, 1, mods));
                editor->mouseDoubleClick (mouseAt (*editor, p.x, p.y, 2, mods));
                // Selected by hand, so the wheel has a tap to edit and only the editor's size can
                // stop it.
                editor->selectedTap = 0;
                editor->mouseWheelMove (mouseAt (*editor, p.x, p.y), { 0.0f, 1.0f, false, false, false });
            }
        for (auto& log : logs)
            EXPECT_TRUE (log->events.empty()) << size.x << " x " << size.y << ": " << log->parameter.getName (40);
        // There is no result to compare; paint just has to cope with a plot that has no area.
        juce::Image image (juce::Image::ARGB, 64, 64, true);
        juce::Graphics g (image);
        editor->paint (g);
    }
}
