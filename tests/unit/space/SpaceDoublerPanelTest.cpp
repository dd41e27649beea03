// The doubler's panel: bounds in both forms, what "Custom" dims and shows, the field's smoothed
// values, the value cells' text, drag, reset and gestures, and a rendering at every size.
#include "modules/space/DoublerPanel.h"
#include "tests/testproduct/TestSupport.h"
#include "tests/unit/DrawRecorder.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::ui;
using zt::uitest::GestureLog;

namespace
{
// Builds the panel through the module's createPanel, at the size the module asks for. The
// component is declared after the doubler, the rig and the context, so it is destroyed before
// them. No audio is prepared or run: the tests write the values that the field displays by hand.
struct PanelFixture
{
    Doubler doubler { "dbl", "Doubler", 30.0f, 0 };
    test::ModuleRig rig { doubler };
    ModuleUIContext context;
    std::unique_ptr<juce::Component> component;
    // Points into component, which owns the panel, so it dangles once component is reset. It is
    // null if createPanel gave another type.
    DoublerPanel* panel = nullptr;

    explicit PanelFixture (bool compact)
    {
        context.state = &rig.state();
        context.compact = compact;
        component = doubler.createPanel (context);
        panel = dynamic_cast<DoublerPanel*> (component.get());
        const auto size = doubler.getPanelSize (compact);
        component->setSize (size.width, size.height);
        component->setVisible (true);  // as its owner shows it
    }

    // Sets a parameter and lets the watcher's callback run.
    void set (const char* id, float value)
    {
        rig.set (id, value);
        test::pumpMessages (20);
    }
};

// A drag event at `offset` from a press at (10, 10).
juce::MouseEvent dragTo (juce::Component& c, float dx, float dy, juce::ModifierKeys mods = {})
{
    // The drag distance is counted from the press position stored in the event, so the cell has to
    // be pressed at (10, 10) as well. The trailing 1 and false are the click count and JUCE's flag
    // for a mouse that was dragged.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f + dx, 10.0f + dy }, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, { 10.0f, 10.0f }, now, 1,
                             false);
}

// In the log 'b' opens a gesture and 'e' closes it, so one of each is a single complete gesture.
int count (const GestureLog& log, char kind)
{
    return (int) std::count_if (log.events.begin(), log.events.end(), [kind] (const auto& e) { return e.kind == kind; });
}
} // namespace

TEST (SpaceDoublerPanel, BoundsInBothForms)
{
    PanelFixture full (false);
    ASSERT_NE (full.panel, nullptr);
    auto& p = *full.panel;
    EXPECT_EQ (full.doubler.getPanelSize (false), (PanelSize { 860, 420 }));
    EXPECT_EQ (full.doubler.getPanelSize (true), (PanelSize { 300, 230 }));

    struct Case
    {
        const char* name;
        juce::Component* control;
        juce::Rectangle<int> bounds;
    };
    // The first seven knobs stand edge to edge at 97 px apiece: 10 + 97 = 107, and so on up to
    // 592. Mix is wider and set apart. The field spans 10 to 850, which leaves 10 px on both sides
    // of the 860 px panel.
    const Case cases[] {
        { "style bar", p.styleBar.get(), { 10, 8, 410, 30 } },
        { "voices bar", p.voicesBar.get(), { 540, 10, 164, 26 } },
        { "mono check", p.monoCheckToggle.get(), { 720, 9, 130, 28 } },
        { "field", p.field.get(), { 10, 46, 840, 238 } },
        { "detune", p.detuneKnob.get(), { 10, 292, 97, 120 } },
        { "delay", p.delayKnob.get(), { 107, 292, 97, 120 } },
        { "humanize", p.humanizeKnob.get(), { 204, 292, 97, 120 } },
        { "width", p.widthKnob.get(), { 301, 292, 97, 120 } },
        { "mono safe", p.monoSafeKnob.get(), { 398, 292, 97, 120 } },
        { "tone", p.toneKnob.get(), { 495, 292, 97, 120 } },
        { "low cut", p.lowCutKnob.get(), { 592, 292, 97, 120 } },
        { "mix", p.mixKnob.get(), { 708, 292, 134, 120 } },
    };
    for (const auto& c : cases)
    {
        ASSERT_NE (c.control, nullptr) << c.name;
        EXPECT_EQ (c.control->getBounds(), c.bounds) << c.name;
    }
    EXPECT_FALSE (p.table->isVisible());

    // Style 4 is "Custom". The field gives up room to the table within the same 840 px: 438 + a
    // gap of 8 + 394.
    full.set ("style", 4.0f);
    EXPECT_EQ (p.field->getBounds(), (juce::Rectangle<int> { 10, 46, 438, 238 }));
    EXPECT_EQ (p.table->getBounds(), (juce::Rectangle<int> { 456, 46, 394, 238 }));
    // Cell bounds are relative to the table. Columns step by 85 px and rows by 46, so cell (3, 3)
    // sits at 42 + 3 x 85 = 297 and 44 + 3 x 46 = 182.
    EXPECT_EQ (p.table->cell (0, 0).getBounds(), (juce::Rectangle<int> { 42, 44, 85, 46 }));
    EXPECT_EQ (p.table->cell (3, 3).getBounds(), (juce::Rectangle<int> { 297, 182, 85, 46 }));

    // Compact: style bar, field and four knobs side by side.
    PanelFixture small (true);
    auto& c = *small.panel;
    EXPECT_EQ (c.styleBar->getBounds(), (juce::Rectangle<int> { 4, 2, 292, 24 }));
    EXPECT_EQ (c.field->getBounds(), (juce::Rectangle<int> { 4, 30, 292, 106 }));
    // Four knobs of 73 px fill the 292 px between the margins, so the last one starts at 4 + 3 x
    // 73 = 223.
    EXPECT_EQ (c.detuneKnob->getBounds(), (juce::Rectangle<int> { 4, 138, 73, 90 }));
    EXPECT_EQ (c.mixKnob->getBounds(), (juce::Rectangle<int> { 223, 138, 73, 90 }));
    // The compact form leaves these null, so code that works on both forms has to check the
    // pointers first.
    EXPECT_EQ (c.voicesBar, nullptr);
    EXPECT_EQ (c.table, nullptr);
    EXPECT_EQ (c.monoCheckToggle, nullptr);
    EXPECT_EQ (c.humanizeKnob, nullptr);
}

TEST (SpaceDoublerPanel, CustomDimsTheSharedControlsAndShowsTheTable)
{
    PanelFixture f (false);
    auto& p = *f.panel;
    // "Custom" comes first, so the second pass also shows that the dimming is undone when the
    // style moves on.
    for (const float style : { 4.0f, 1.0f })
    {
        f.set ("style", style);
        const bool custom = style == 4.0f;
        for (juce::Component* c : { (juce::Component*) p.voicesBar.get(), (juce::Component*) p.detuneKnob.get(), (juce::Component*) p.delayKnob.get() })
        {
            EXPECT_EQ (c->isEnabled(), ! custom) << "style " << style;
            // JUCE keeps a component's alpha in 8 bits, so 0.35 comes back as 89 / 255 = 0.349;
            // hence the tolerance.
            EXPECT_NEAR (c->getAlpha(), custom ? 0.35f : 1.0f, 0.005f) << "style " << style;
        }
        EXPECT_EQ (p.table->isVisible(), custom);
        EXPECT_TRUE (p.widthKnob->isEnabled());
    }
}

TEST (SpaceDoublerPanel, FieldFollowsTheModuleWithItsSmoothing)
{
    PanelFixture f (false);
    auto& field = *f.panel->field;
    f.doubler.displayWidth.store (1.0f);
    f.doubler.voicePitchCents[0].store (500.0f);  // shown within +-60
    f.doubler.voiceDelayMs[0].store (20.0f);
    // Called by hand, so exactly one smoothing step is made; the test pumps no messages that could
    // let a timer add more.
    field.timerCallback();
    // One step from 0 covers a fixed share of the way: 0.1 for width, 0.12 of the limited 60 cents
    // = 7.2 for pitch, 0.25 of 20 ms = 5 for delay and 0.2 for activity.
    EXPECT_NEAR (field.shownWidth, 0.1f, 1.0e-6f);
    EXPECT_NEAR (field.shownPitch[0], 7.2f, 1.0e-4f);
    EXPECT_NEAR (field.shownDelayMs[0], 5.0f, 1.0e-4f);
    EXPECT_NEAR (field.shownActivity[1], 0.2f, 1.0e-6f);  // voices "2": voices 0 and 1
    EXPECT_EQ (field.shownActivity[2], 0.0f);

    // "Custom": a voice at level 0 still shows at a quarter, voices 5..8 fade away.
    f.rig.set ({ { "style", 4.0f }, { "v2level", 0.0f }, { "v3level", 200.0f } });
    // 200 steps settle even the slowest of these: a share of 0.1 per step leaves 0.9 to the power
    // of 200 of the gap, less than 1e-9.
    for (int i = 0; i < 200; ++i)
        field.timerCallback();
    EXPECT_NEAR (field.shownActivity[0], 1.0f, 1.0e-4f);
    // The shown activity is 0.25 + 0.75 x level, with the level held to 1: 0 % gives 0.25 and 200
    // % gives 1. The fourth voice, not set here, gives 0.775 at 70 %.
    EXPECT_NEAR (field.shownActivity[1], 0.25f, 1.0e-4f);
    EXPECT_NEAR (field.shownActivity[2], 1.0f, 1.0e-4f);
    EXPECT_NEAR (field.shownActivity[3], 0.25f + 0.75f * 0.7f, 1.0e-4f);
    EXPECT_LT (field.shownActivity[4], 1.0e-4f);
    EXPECT_NEAR (field.shownPitch[0], 60.0f, 1.0e-3f);
}

TEST (SpaceDoublerPanel, CompactFieldHasNoTextAndSmallerDots)
{
    // At Mix 30 a dot is 6 + 9 x 0.3 = 8.7 px across, a fifth less in the compact form.
    for (const bool compact : { false, true })
    {
        PanelFixture f (compact);
        auto& field = *f.panel->field;
        f.doubler.displayWidth.store (0.62f);
        f.doubler.displayCorrelation.store (0.41f);
        f.doubler.displayMonoDb.store (-1.3f);
        // Lets the smoothed numbers settle first, as the text is compared to its last decimal.
        for (int i = 0; i < 200; ++i)
            field.timerCallback();
        const auto r = spacetest::record (field.getWidth(), field.getHeight(), [&] (juce::Graphics& g) { field.paint (g); });
        const auto text = r.recorder->text();
        int dots = 0;
        // A dot is told from the field's other drawing by its gradient and its width, 8.7 x 0.8 =
        // 6.96 px in the compact form. Two are due, as two voices are on by default.
        for (const auto& op : r.recorder->of ('p'))
            if (op.gradient && std::abs (op.area.getWidth() - (compact ? 6.96f : 8.7f)) < 0.05f)
                ++dots;
        EXPECT_EQ (dots, 2) << (compact ? "compact" : "full");
        if (compact)
            EXPECT_TRUE (text.isEmpty()) << text;
        else
            EXPECT_TRUE (text.contains ("WIDTH0.62CORR0.41MONO-1.3dB")) << text;
    }
}

TEST (SpaceDoublerPanel, ValueCellsShowTheirValues)
{
    PanelFixture f (false);
    auto& table = *f.panel->table;
    struct Case
    {
        const char* id;
        float value;
        int voice, column;
        const char* text;
    };
    // Columns are 0 delay, 1 pitch, 2 pan and 3 level; voices count from 0, so v4 is row 3. Pan
    // swaps its sign for L or R, while pitch writes out even a plus.
    const Case cases[] {
        { "v1pan", 0.0f, 0, 2, "C" },       { "v2pan", -37.0f, 1, 2, "L37" },  { "v3pan", 80.0f, 2, 2, "R80" },
        { "v1pitch", 12.0f, 0, 1, "+12.0 cents" }, { "v2pitch", -8.0f, 1, 1, "-8.0 cents" }, { "v4delay", 29.0f, 3, 0, "29.0 ms" },
        { "v4level", 70.0f, 3, 3, "70 %" },
    };
    for (const auto& c : cases)
    {
        f.rig.set (c.id, c.value);
        EXPECT_EQ (table.cell (c.voice, c.column).valueText(), c.text) << c.id;
    }

    // A cell without a parameter has no text and ignores the mouse.
    ValueCell orphan (f.rig.state(), "dbl_nothing", juce::Colours::red, true, false);
    // The handlers are called directly, so each has to cope with the missing parameter itself.
    orphan.setSize (80, 40);
    orphan.mouseDown (uitest::mouseAt (orphan, 10.0f, 10.0f));
    orphan.mouseDrag (dragTo (orphan, 50.0f, 0.0f));
    orphan.mouseDoubleClick (uitest::mouseAt (orphan, 10.0f, 10.0f));
    EXPECT_EQ (orphan.valueText(), "");
    EXPECT_FALSE (orphan.isDragging());
}

TEST (SpaceDoublerPanel, ValueCellDragCoversTheRangeAndDoubleClickResets)
{
    PanelFixture f (false);
    f.set ("style", 4.0f);
    auto& table = *f.panel->table;
    struct Case
    {
        const char* name;
        int voice, column;
        const char* id;
        float dx, dy;
        bool shift;
    };
    // Pitch runs from -100 to 100 over 200 px, so 30 px right adds 30 cents and 25 px down takes
    // 25 off.
    const Case cases[] {
        { "pitch 30 px right", 0, 1, "v1pitch", 30.0f, 0.0f, false },
        { "pitch 25 px down", 0, 1, "v1pitch", 0.0f, 25.0f, false },
        { "pan 37 px up", 1, 2, "v2pan", 0.0f, -37.0f, false },
        { "delay 15 px right, 5 up", 3, 0, "v4delay", 15.0f, -5.0f, false },
        { "level 300 px left with Shift", 2, 3, "v3level", -300.0f, 0.0f, true },
    };
    for (const auto& c : cases)
    {
        auto& cell = table.cell (c.voice, c.column);
        auto& parameter = f.rig.parameter (c.id);
        const float start = f.rig.get (c.id);
        const float startNorm = parameter.convertTo0to1 (start);
        const auto mods = c.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        // The log has to exist before the press, or it would miss the start of the gesture.
        GestureLog log (parameter);
        cell.mouseDown (uitest::mouseAt (cell, 10.0f, 10.0f));
        cell.mouseDrag (dragTo (cell, c.dx, c.dy, mods));
        cell.mouseUp (dragTo (cell, c.dx, c.dy, mods));
        // Right and up both raise the value, and screen y grows downwards, hence the minus: 15 px
        // right and 5 px up make 15 - (-5) = 20 steps.
        const float steps = c.dx - c.dy;
        // The full travel takes 200 px, or 1200 with Shift, so 300 px left with Shift goes down by
        // a quarter of it. The clamp covers drags that run past an end.
        const float expectedNorm = juce::jlimit (0.0f, 1.0f, startNorm + steps / (c.shift ? 1200.0f : 200.0f));
        EXPECT_NEAR (f.rig.get (c.id), parameter.convertFrom0to1 (expectedNorm), 0.05f) << c.name;
        EXPECT_EQ (count (log, 'b'), 1) << c.name;
        EXPECT_EQ (count (log, 'e'), 1) << c.name;

        // Double-click: the default, as one gesture of its own.
        GestureLog reset (parameter);
        cell.mouseDoubleClick (uitest::mouseAt (cell, 10.0f, 10.0f, 2));
        EXPECT_NEAR (f.rig.get (c.id), parameter.convertFrom0to1 (parameter.getDefaultValue()), 1.0e-4f) << c.name;
        EXPECT_EQ (count (reset, 'b'), 1) << c.name;
        EXPECT_EQ (count (reset, 'e'), 1) << c.name;
    }
    // The whole travel at both sensitivities.
    auto& pitch = table.cell (0, 1);
    // One press with two drag positions: 200 px left reaches the lower end from any start, then
    // 200 px up reaches the upper end within the same gesture.
    pitch.mouseDown (uitest::mouseAt (pitch, 10.0f, 10.0f));
    pitch.mouseDrag (dragTo (pitch, -200.0f, 0.0f));
    EXPECT_EQ (f.rig.get ("v1pitch"), -100.0f);
    pitch.mouseDrag (dragTo (pitch, 0.0f, -200.0f));
    pitch.mouseUp (dragTo (pitch, 0.0f, -200.0f));
    EXPECT_NEAR (f.rig.get ("v1pitch"), 100.0f, 0.01f);
    // A new press from the upper end, so with Shift it takes the full 1200 px to get back to -100.
    pitch.mouseDown (uitest::mouseAt (pitch, 10.0f, 10.0f));
    pitch.mouseDrag (dragTo (pitch, -1200.0f, 0.0f, juce::ModifierKeys::shiftModifier));
    pitch.mouseUp (dragTo (pitch, -1200.0f, 0.0f));
    EXPECT_EQ (f.rig.get ("v1pitch"), -100.0f);
}

TEST (SpaceDoublerPanel, ValueCellEndsACutOffDragOnce)
{
    // Hidden with the table when the style leaves "Custom", or destroyed with the panel, mid-drag:
    // the gesture ends once and the rest of the drag moves nothing.
    for (const bool destroy : { false, true })
    {
        PanelFixture f (false);
        f.set ("style", 4.0f);
        // A reference into the table: it dangles once the component is destroyed, so the destroy
        // branch must not use it. The parameter comes from the rig, which outlives the panel.
        auto& cell = f.panel->table->cell (1, 0);
        auto& parameter = f.rig.parameter ("v2delay");
        GestureLog log (parameter);
        cell.mouseDown (uitest::mouseAt (cell, 10.0f, 10.0f));
        cell.mouseDrag (dragTo (cell, 40.0f, 0.0f));
        const float moved = f.rig.get ("v2delay");
        // Makes sure the drag took hold; otherwise the unchanged value at the end would prove
        // nothing.
        EXPECT_GT (moved, 17.5f);
        if (destroy)
        {
            f.component.reset();
        }
        else
        {
            f.set ("style", 0.0f);
            EXPECT_FALSE (f.panel->table->isVisible());
            // 80 px beyond the earlier position: a cell still in its drag would try to move the
            // parameter by another 0.4 of its travel.
            cell.mouseDrag (dragTo (cell, 120.0f, 0.0f));
            cell.mouseUp (dragTo (cell, 120.0f, 0.0f));
        }
        EXPECT_EQ (count (log, 'b'), 1) << (destroy ? "destroyed" : "hidden");
        // No end would leave the gesture open, and two would mean that both the hiding and the
        // mouseUp closed it.
        EXPECT_EQ (count (log, 'e'), 1) << (destroy ? "destroyed" : "hidden");
        EXPECT_EQ (log.events.back().kind, 'e');
        EXPECT_EQ (f.rig.get ("v2delay"), moved);
    }
}

TEST (SpaceDoublerPanel, DrawsBothFormsAtEverySize)
{
    // Renders both forms at the defaults and in "Custom" with Mono Check (written out when
    // ZT_DOUBLER_PANEL_PNG names a file stem), then at sizes down to zero.
    PanelFixture full (false), small (true);
    // Declared after the fixtures and so destroyed before them, which is why the panels have to
    // let go of it at the end of the loop.
    ZTLookAndFeel lookAndFeel;
    for (auto* fixture : { &full, &small })
    {
        auto& panel = *fixture->component;
        panel.setLookAndFeel (&lookAndFeel);
        auto& d = fixture->doubler;
        d.displayWidth.store (0.62f);
        d.displayCorrelation.store (0.41f);
        d.displayMonoDb.store (-1.3f);
        for (int v = 0; v < Doubler::maxVoices; ++v)
        {
            d.voiceDelayMs[(size_t) v].store (15.0f * Doubler::delayFactor[v]);
            d.voicePitchCents[(size_t) v].store (9.0f * Doubler::spread[v]);
        }
        fixture->set ("voices", 3.0f);
        for (int i = 0; i < 60; ++i)
            fixture->panel->field->timerCallback();
        for (const float style : { 0.0f, 4.0f })
        {
            fixture->set ("style", style);
            // The style value doubles as the switch: 0 keeps Mono Check off beside the defaults, 4
            // turns it on beside "Custom".
            fixture->rig.set ("monocheck", style);
            for (int i = 0; i < 60; ++i)
                fixture->panel->field->timerCallback();
            const auto image = uitest::render (panel);
            EXPECT_EQ (image.getWidth(), panel.getWidth());
            if (const auto* stem = std::getenv ("ZT_DOUBLER_PANEL_PNG"))
            {
                // One stem gives four files, ending in .png, _custom.png, _compact.png and
                // _compact_custom.png.
                juce::File file (juce::String (stem) + (fixture == &small ? "_compact" : "") + (style > 0.0f ? "_custom.png" : ".png"));
                // A JUCE FileOutputStream appends to a file that exists, so an old picture has to
                // go first.
                file.deleteFile();
                juce::FileOutputStream out (file);
                juce::PNGImageFormat().writeImageToStream (image, out);
            }
        }
        // Nothing is expected of the picture here: layout and painting just have to get through
        // sizes smaller than the margins, down to an empty panel.
        for (const auto size : { juce::Point<int> { 120, 60 }, juce::Point<int> { 3, 2 }, juce::Point<int> { 0, 0 } })
        {
            panel.setSize (size.x, size.y);
            juce::Image image (juce::Image::ARGB, 1, 1, true);
            juce::Graphics g (image);
            panel.paintEntireComponent (g, true);
        }
        panel.setLookAndFeel (nullptr);
    }
}
