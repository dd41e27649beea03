/*
 * Builds a gate's panel against a real gate module and checks its geometry, parameter wiring and
 * LED. A rig creates the panel through createPanel and sizes it, and the tests then read the
 * panel's child widgets and LED rectangle directly. Values stored in the gate's atomics reach the
 * meters on demand but reach the LED only through the panel's timer callback. Most checks
 * therefore run without a message loop; the last test opens a desktop window and pumps messages to
 * see which regions repaint.
 */
#include "modules/eq_dynamics/GateExpanderPanel.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::ui;
using zt::test::pumpUntil;
using zt::test::pumpMessages;
using Box = juce::Rectangle<int>;

namespace
{
// Member order matters: rig takes a reference to gate, and component comes after the gate, rig and
// context it was built from, so it is destroyed before them. panel is a non-owning view of
// component and stays null when the cast fails, so tests assert it before dereferencing.
struct PanelRig
{
    explicit PanelRig (bool compact, int width, int height)
    {
        context.state = &rig.state();
        context.accent = juce::Colour (0xff20c080);
        context.compact = compact;
        component = gate.createPanel (context);
        panel = dynamic_cast<GatePanel*> (component.get());
        if (panel != nullptr)
            panel->setSize (width, height);
    }

    GateExpander gate { "gate", "Gate" };
    test::ModuleRig rig { gate };
    ModuleUIContext context;
    std::unique_ptr<juce::Component> component;
    GatePanel* panel = nullptr;
};

// Records the clip region of every paint: a transparent layer over the whole panel is painted
// wherever the panel repaints.
struct ClipSpy : juce::Component
{
    ClipSpy() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics& g) override { clips.push_back (g.getClipBounds()); }
    std::vector<Box> clips;
};
} // namespace

TEST (GatePanel, FullLayoutAt720By360)
{
    PanelRig r (false, 720, 360);
    ASSERT_NE (r.panel, nullptr);
    auto& p = *r.panel;
    struct Case { const char* name; Box actual, expected; };
    // Worked from the width: margins of 16 leave 720 - 32 = 688 px. Six knobs get 688 / 6 = 114 px
    // each in whole pixels, so the last ends at 586 + 114 = 700, 4 px short of the right margin at
    // 704. The meter ends exactly on that margin, 692 + 12, with 8 px between it and the history.
    const Case cases[] = {
        { "LED", p.ledArea, { 16, 10, 24, 30 } },
        { "mode", p.modeChoice->getBounds(), { 40, 10, 220, 30 } },
        { "SC HPF", p.highPassChoice->getBounds(), { 272, 10, 310, 30 } },
        { "Key", p.keyToggle->getBounds(), { 594, 10, 110, 30 } },
        { "meter", p.reductionMeter->getBounds(), { 692, 50, 12, 130 } },
        { "history", p.reductionHistory->getBounds(), { 16, 50, 668, 130 } },
        { "Threshold", p.thresholdKnob->getBounds(), { 16, 190, 114, 160 } },
        { "Range", p.rangeKnob->getBounds(), { 130, 190, 114, 160 } },
        { "Hyst", p.hysteresisKnob->getBounds(), { 244, 190, 114, 160 } },
        { "Attack", p.attackKnob->getBounds(), { 358, 190, 114, 160 } },
        { "Hold", p.holdKnob->getBounds(), { 472, 190, 114, 160 } },
        { "Release", p.releaseKnob->getBounds(), { 586, 190, 114, 160 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name;
    EXPECT_TRUE (p.reductionHistory->isVisible());
}

TEST (GatePanel, CompactLayoutHidesTheHistory)
{
    PanelRig r (true, 300, 230);
    ASSERT_NE (r.panel, nullptr);
    auto& p = *r.panel;
    struct Case { const char* name; Box actual, expected; };
    // The knob area runs from 4 to 282, 278 px, which three columns cannot share evenly. The first
    // row splits as 92 + 93 + 93 and the second as 92 + 92 + 94, so the columns of the two rows
    // are not quite aligned. Both rows still end at 282, 6 px before the meter.
    const Case cases[] = {
        { "meter", p.reductionMeter->getBounds(), { 288, 6, 8, 218 } },
        { "LED", p.ledArea, { 4, 2, 20, 24 } },
        { "mode", p.modeChoice->getBounds(), { 24, 2, 127, 24 } },
        { "Key", p.keyToggle->getBounds(), { 155, 2, 127, 24 } },
        { "SC HPF", p.highPassChoice->getBounds(), { 4, 29, 278, 22 } },
        { "Threshold", p.thresholdKnob->getBounds(), { 4, 53, 92, 87 } },
        { "Range", p.rangeKnob->getBounds(), { 96, 53, 93, 87 } },
        { "Hyst", p.hysteresisKnob->getBounds(), { 189, 53, 93, 87 } },
        { "Attack", p.attackKnob->getBounds(), { 4, 140, 92, 88 } },
        { "Hold", p.holdKnob->getBounds(), { 96, 140, 92, 88 } },
        { "Release", p.releaseKnob->getBounds(), { 188, 140, 94, 88 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name;
    // Child index 0 is the back of the z-order, so the history lies behind its siblings.
    EXPECT_EQ (p.getIndexOfChildComponent (p.reductionHistory.get()), 0);
    EXPECT_FALSE (p.reductionHistory->isVisible());
    EXPECT_TRUE (p.reductionHistory->getBounds().isEmpty());
}

TEST (GatePanel, ControlsAreBoundAndCaptioned)
{
    PanelRig r (false, 720, 360);
    ASSERT_NE (r.panel, nullptr);
    auto& p = *r.panel;
    struct Case { Knob* knob; const char* caption; const char* id; };
    const Case cases[] = {
        { p.thresholdKnob.get(), "Threshold", "gate_thresh" }, { p.rangeKnob.get(), "Range", "gate_range" },
        { p.attackKnob.get(), "Attack", "gate_attack" },       { p.holdKnob.get(), "Hold", "gate_hold" },
        { p.releaseKnob.get(), "Release", "gate_release" },    { p.hysteresisKnob.get(), "Hyst", "gate_hyst" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.knob->name, c.caption);
        EXPECT_TRUE (c.knob->compact) << c.caption;
        // The knob moves its own parameter.
        c.knob->slider.setValue (c.knob->slider.getMinimum(), juce::sendNotificationSync);
        // The synchronous notification above has already run the slider's listeners, so the
        // parameter can be read at once without pumping messages.
        EXPECT_FLOAT_EQ (r.rig.get (c.id), r.rig.parameter (c.id).getNormalisableRange().start) << c.caption;
    }
    EXPECT_EQ (p.keyToggle->label, "Key");
    // Compares addresses: the toggle must hold this very parameter object, not one with an equal
    // value.
    EXPECT_EQ (p.keyToggle->parameter, &r.rig.parameter ("extsc"));

    // No timer tick or repaint follows the store, so both sources have to read the atomic when
    // called. The same 12 comes back as 12 from the meter but as 3 from the history.
    r.gate.meter.store (12.0f);
    EXPECT_EQ (p.reductionMeter->source(), 12.0f);
    EXPECT_EQ (p.reductionHistory->source(), 3.0f);
}

TEST (GatePanel, NarrowPanelGivesZeroWidthChildren)
{
    // The full layout's margins take 32 px, the compact one's 8.
    struct Case { bool compact; int width; };
    // Subtracting the margins gives -1, -12, 0 and -5 px, so the cases cover the exact boundary
    // and negative remainders, which must end up as width 0.
    for (const auto c : { Case { false, 31 }, Case { false, 20 }, Case { true, 8 }, Case { true, 3 } })
    {
        PanelRig r (c.compact, c.width, 360);
        ASSERT_NE (r.panel, nullptr);
        for (auto* child : r.panel->getChildren())
            EXPECT_EQ (child->getWidth(), 0) << (c.compact ? "compact " : "full ") << c.width;
        EXPECT_EQ (r.panel->ledArea.getWidth(), 0);
        // Nothing is asserted about the image; painting with zero-width children, and then at size
        // 0 by 0, just has to complete.
        uitest::render (*r.panel);
        r.panel->setSize (0, 0);
        uitest::render (*r.panel);
    }
}

TEST (GatePanel, LedShowsTheGateState)
{
    PanelRig r (false, 720, 360);
    ASSERT_NE (r.panel, nullptr);
    auto& p = *r.panel;
    EXPECT_EQ (p.getTimerInterval(), 50);
    // The LED area { 16, 10, 24, 30 } has its centre at (28, 25). A 15 px glow reaches 7.5 px from
    // there, so the probe at +6 falls inside it and the one at +9 outside.
    const auto centre = p.ledArea.getCentre();

    r.gate.gateOpen.store (false);
    // Calling the callback by hand copies gateOpen into the LED state without waiting for the
    // timer.
    p.timerCallback();
    auto closed = uitest::render (p);
    EXPECT_EQ (closed.getPixelAt (centre.x, centre.y), Palette::raised);
    EXPECT_EQ (closed.getPixelAt (centre.x + 6, centre.y).getAlpha(), 0) << "no glow while closed";

    r.gate.gateOpen.store (true);
    p.timerCallback();
    EXPECT_TRUE (p.ledOpen);
    auto lit = uitest::render (p);
    EXPECT_EQ (lit.getPixelAt (centre.x, centre.y), r.context.accent);
    const auto glow = lit.getPixelAt (centre.x + 6, centre.y);
    // 89 is about 35 % of 255. The tolerance of 3, here and on the colour channels, absorbs
    // rounding, since pixels are stored premultiplied by alpha.
    EXPECT_NEAR (glow.getAlpha(), 89, 3);
    EXPECT_NEAR (glow.getRed(), r.context.accent.getRed(), 3);
    EXPECT_NEAR (glow.getGreen(), r.context.accent.getGreen(), 3);
    EXPECT_NEAR (glow.getBlue(), r.context.accent.getBlue(), 3);
    EXPECT_EQ (lit.getPixelAt (centre.x + 9, centre.y).getAlpha(), 0) << "the glow is 15 px across";
}

TEST (GatePanel, LedFollowsTheModuleAndRepaintsOnlyItself)
{
    // Compact, so the only other moving widget (the history) is hidden.
    zt::test::tolerateXErrors();
    PanelRig r (true, 300, 230);
    ASSERT_NE (r.panel, nullptr);
    auto& p = *r.panel;
    // Declared after the rig, so it is destroyed first and detaches itself from a panel that still
    // exists.
    ClipSpy spy;
    p.addAndMakeVisible (spy);
    // Covering the panel from its origin makes the recorded clips panel coordinates, directly
    // comparable with ledArea.
    spy.setBounds (p.getLocalBounds());
    // Repaints are only delivered to a component that has a native window.
    p.addToDesktop (0);
    p.setVisible (true);
    // Let the window's first full paint pass before watching.
    ASSERT_TRUE (pumpUntil ([&] { return ! spy.clips.empty(); }, 3000));
    // A busy X server may expose the new window more than once: wait for a quiet 300 ms.
    for (int i = 0; i < 20; ++i)
    {
        spy.clips.clear();
        pumpMessages (300);
        if (spy.clips.empty())
            break;
    }
    // Needed when all 20 rounds, about 6 s, passed without a quiet one: paints from before the
    // gate opens must not count.
    spy.clips.clear();

    // The LED is polled by a 50 ms timer (checked by its interval, not the wall clock, which a
    // loaded machine stretches).
    EXPECT_EQ (p.getTimerInterval(), 50);
    r.gate.gateOpen.store (true);
    ASSERT_TRUE (pumpUntil ([&] { return p.ledOpen; }, 2000));
    ASSERT_TRUE (pumpUntil ([&] { return ! spy.clips.empty(); }, 1000));
    // Keeps collecting after the first paint, so that a later, wider repaint is also checked
    // below.
    pumpMessages (100);
    // The LED change is painted on its own; a whole-window clip can only be the X server
    // exposing the window again, which a busy machine does now and then.
    int ledOnly = 0;
    for (const auto& clip : spy.clips)
    {
        ledOnly += p.ledArea.contains (clip) ? 1 : 0;
        EXPECT_TRUE (p.ledArea.contains (clip) || clip == p.getLocalBounds())
            << clip.toString() << " outside " << p.ledArea.toString();
    }
    // Whole-window clips alone would satisfy the loop above, so at least one clip must lie within
    // the LED area.
    EXPECT_GT (ledOnly, 0) << "the LED was not repainted on its own";

    p.removeFromDesktop();
}
