// The resonance suppressor's panel and display: layout of both forms, the range handles under the
// mouse (choice of handle, limits, an empty plot, gestures that outlive the display), the smoothed
// reduction, what each form draws, and the latency text following the engine.
#include "modules/vocal/ResonanceSuppressorPanel.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/DrawRecorder.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;
using ui::CalmisDisplay;
using ui::CalmisPanel;
using Box = juce::Rectangle<int>;

namespace
{
// Members are built in declaration order, so module has to stand before the rig that takes it. The
// rig is prepared at 48 kHz in stereo blocks of 512, and the latency texts checked further down
// depend on that rate.
struct VocalResonancePanel : ::testing::Test
{
    ResonanceSuppressor module { "res", "Resonance", 60.0f };
    test::ModuleRig rig { module };

    VocalResonancePanel() { rig.prepare (48000.0, 512, 2); }

    ModuleUIContext context (bool compact)
    {
        ModuleUIContext c;
        c.state = &rig.state();
        c.accent = juce::Colour (0xffb45cffu);
        c.compact = compact;
        return c;
    }

    // The panel is built for the fixture's own module and state, so values set through rig show up
    // in it.
    std::unique_ptr<CalmisPanel> makePanel (bool compact)
    {
        auto c = context (compact);
        return uitest::panelOf<CalmisPanel> (module, c);
    }

    // The returned display has been painted once. Tests that read d->plot, or turn frequencies
    // into mouse positions with x(), need that, because the plot rectangle is filled in by
    // painting.
    std::unique_ptr<CalmisDisplay> makeDisplay (int w, int h, bool compact = false)
    {
        auto d = std::make_unique<CalmisDisplay> (module, rig.state(), juce::Colour (0xffb45cffu), compact);
        d->setSize (w, h);
        uitest::render (*d); // sets the plot
        return d;
    }

    // What the display draws, as text without blanks.
    juce::String drawnText (CalmisDisplay& d)
    {
        // Calls paint alone on a recorder, so the text comes from the display itself and reflects
        // the parameters and atomics as they stand at this moment.
        const auto r = spacetest::record (d.getWidth(), d.getHeight(), [&] (juce::Graphics& g) { d.paint (g); });
        return r.recorder->text();
    }

    // Places a frequency on the plot's logarithmic axis from 20 Hz to 20 kHz. 200 Hz is one of the
    // three decades up, so it lies a third of the way across.
    float x (const CalmisDisplay& d, float hz) const
    {
        return spaceui::frequencyToX (hz, d.plot.getX(), d.plot.getWidth(), 20.0f, 20000.0f);
    }
};
} // namespace

TEST_F (VocalResonancePanel, LayoutOfBothForms)
{
    EXPECT_EQ (module.getPanelSize (false), (PanelSize { 956, 470 }));
    EXPECT_EQ (module.getPanelSize (true), (PanelSize { 300, 230 }));

    const auto full = makePanel (false);
    const auto& p = *full;
    struct Row { const char* name; Box actual, expected; };
    // Each box is x, y, width, height. The display spans 6 to 950, which leaves 6 pixels on either
    // side of the 956 wide panel, and the Sidechain toggle ends on the same right edge (820 +
    // 130).
    const Row rows[] {
        { "mode", p.modeBar->getBounds(), { 6, 5, 170, 30 } },
        { "latency", p.latencyBar->getBounds(), { 192, 5, 170, 30 } },
        { "stereo", p.stereoBar->getBounds(), { 378, 5, 220, 30 } },
        { "sidechain", p.sidechainToggle->getBounds(), { 820, 6, 130, 28 } },
        { "delta", p.deltaToggle->getBounds(), { 700, 6, 110, 28 } },
        { "display", p.display->getBounds(), { 6, 44, 944, 240 } },
        { "depth", p.depth->getBounds(), { 6, 294, 200, 172 } },
        { "sharpness", p.sharpness->getBounds(), { 222, 296, 121, 82 } },
        { "release", p.release->getBounds(), { 827, 296, 121, 82 } },
        { "rangeLow", p.rangeLow->getBounds(), { 222, 382, 145, 82 } },
        { "protectHigh", p.protectHigh->getBounds(), { 802, 382, 145, 82 } },
    };
    for (const auto& r : rows)
        EXPECT_EQ (r.actual, r.expected) << r.name;
    EXPECT_EQ (p.deltaToggle->label, "Delta");
    EXPECT_EQ (p.sidechainToggle->label, "Sidechain");

    // The rule: one pixel wide at x 214, from 18 below the display to 10 above the bottom.
    const auto rule = spacetest::record (956, 470, [&] (juce::Graphics& g) { full->paint (g); });
    // Only the panel's own paint runs, not its children's, so the rule must be the single
    // operation. The count is asserted because the next line reads element 0.
    ASSERT_EQ (rule.recorder->ops.size(), 1u);
    // The top is 44 + 240 + 18 = 302 and the height 470 - 10 - 302 = 158. x 214 is halfway between
    // the right edge of Depth (206) and the knobs that start at 222.
    EXPECT_EQ (rule.recorder->ops[0].area, juce::Rectangle<float> (214.0f, 302.0f, 1.0f, 158.0f));

    // Compact: the display and the four knobs, nothing else made, no rule.
    const auto small = makePanel (true);
    const auto& c = *small;
    // The four knobs share the display's width: 292 / 4 = 73, so the last one starts at 4 + 3 x 73
    // = 223.
    EXPECT_EQ (c.display->getBounds(), Box (4, 2, 292, 105));
    EXPECT_EQ (c.depth->getBounds(), Box (4, 111, 73, 117));
    EXPECT_EQ (c.mix->getBounds(), Box (223, 111, 73, 117));
    EXPECT_EQ (c.getNumChildComponents(), 5);
    // These members stay null in the compact form, so panel code that serves both forms must not
    // touch them unconditionally.
    for (auto* none : { (juce::Component*) c.attack.get(), (juce::Component*) c.protectHigh.get(), (juce::Component*) c.modeBar.get(),
                        (juce::Component*) c.deltaToggle.get(), (juce::Component*) c.sidechainToggle.get() })
        EXPECT_EQ (none, nullptr);
    const auto nothing = spacetest::record (300, 230, [&] (juce::Graphics& g) { small->paint (g); });
    EXPECT_TRUE (nothing.recorder->ops.empty());
}

// Drives the display with synthetic mouse events and reads the parameters back, so it covers the
// choice of handle, the move to the mouse and the limits together.
TEST_F (VocalResonancePanel, HandlesFollowTheMouseWithinTheirLimits)
{
    rig.set ({ { "lowfreq", 200.0f }, { "highfreq", 8000.0f } });
    auto d = makeDisplay (944, 240);
    EXPECT_EQ (d->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));

    // Exactly halfway: Range High.
    const float half = 0.5f * (x (*d, 200.0f) + x (*d, 8000.0f));
    d->mouseDown (uitest::mouseAt (*d, half, 100.0f));
    // A tie has to resolve the same way every time, and the choice is made on the press, before
    // any drag.
    EXPECT_EQ (d->dragId, "res_highfreq");
    d->mouseUp (uitest::mouseAt (*d, half, 100.0f));
    // No drag was sent, so the press alone has moved the handle to the mouse. The formula inverts
    // the axis; halfway between 200 and 8000 Hz on it is sqrt (200 x 8000), about 1265 Hz.
    EXPECT_NEAR (rig.get ("highfreq"), 20.0f * std::pow (1000.0f, (half - d->plot.getX()) / d->plot.getWidth()), 1.0f);

    struct Case { const char* name; float pressHz, dragX; const char* id; float expected; };
    // Negative expected values are markers, worked out after the drag: -1 means Range High / 1.2
    // (8000 / 1.2 = 6667 Hz), -2 means 1.2 x Range Low (240 Hz). The dragX values lie far outside
    // the 944 pixel display on purpose.
    const Case cases[] {
        { "Range Low dragged past Range High", 200.0f, 2000.0f, "lowfreq", -1.0f }, // High / 1.2
        { "Range High dragged past Range Low", 8000.0f, -2000.0f, "highfreq", -2.0f }, // 1.2 x Low
        { "Range High off the right", 8000.0f, 5000.0f, "highfreq", 20000.0f },
        { "Range Low off the left", 200.0f, -5000.0f, "lowfreq", 20.0f },
    };
    for (const auto& c : cases)
    {
        // Both ends are restored for each case, because the previous drag left one of them at its
        // limit.
        rig.set ({ { "lowfreq", 200.0f }, { "highfreq", 8000.0f } });
        const float px = x (*d, c.pressHz);
        d->mouseDown (uitest::mouseAt (*d, px, 100.0f));
        d->mouseDrag (uitest::mouseAt (*d, c.dragX, 100.0f));
        d->mouseUp (uitest::mouseAt (*d, c.dragX, 100.0f));
        // The limit is computed from the other handle's current value, so the two ends must stay a
        // factor of 1.2 apart.
        const float expected = c.expected == -1.0f ? rig.get ("highfreq") / 1.2f
                             : c.expected == -2.0f ? 1.2f * rig.get ("lowfreq") : c.expected;
        EXPECT_NEAR (rig.get (c.id), expected, expected * 1.0e-3f) << c.name;
    }
}

TEST_F (VocalResonancePanel, AnEmptyPlotPaintsTheCardAndDragsOnlyFiniteValues)
{
    // At 30 x 20 no room is left for a plot. Its size has to come out as exactly 0, not negative.
    auto d = makeDisplay (30, 20);
    EXPECT_EQ (d->plot.getWidth(), 0.0f);
    EXPECT_EQ (d->plot.getHeight(), 0.0f);
    const auto image = uitest::render (*d);
    EXPECT_GT (image.getPixelAt (15, 10).getAlpha(), 0) << "the card";
    // With a plot width of 0, turning a mouse position into a frequency has nothing to divide by.
    // The positions lie left of, on and right of the display, and none may write NaN or infinity
    // to a parameter.
    for (float mx : { -50.0f, 0.0f, 36.0f, 100.0f })
    {
        d->mouseDown (uitest::mouseAt (*d, mx, 5.0f));
        d->mouseDrag (uitest::mouseAt (*d, mx + 7.0f, 5.0f));
        d->mouseUp (uitest::mouseAt (*d, mx + 7.0f, 5.0f));
        EXPECT_TRUE (std::isfinite (rig.get ("lowfreq")) && std::isfinite (rig.get ("highfreq")));
        // dragId still names the last handle after mouseUp. Cutting it at the underscore turns
        // "res_lowfreq" into the short id that the rig expects.
        EXPECT_GE (rig.get (d->dragId.fromFirstOccurrenceOf ("_", false, false)), 20.0f);
    }
}

// A gesture begun on the parameter needs exactly one end, whichever way the display disappears
// while the button is down.
TEST_F (VocalResonancePanel, AGestureOpenWhenTheDisplayGoesEndsOnce)
{
    for (const bool destroy : { true, false })
    {
        auto d = makeDisplay (944, 240);
        uitest::GestureLog log (*rig.state().getParameter ("res_highfreq"));
        // 16 kHz is near the right end of the axis, so the press takes Range High, the parameter
        // that the log listens to.
        d->mouseDown (uitest::mouseAt (*d, x (*d, 16000.0f), 100.0f));
        d->mouseDrag (uitest::mouseAt (*d, 800.0f, 100.0f));
        if (destroy)
        {
            // Destroys the display with the button still down, so no mouseUp can follow and the
            // end has to come from the destruction.
            d.reset();
        }
        else
        {
            // Hiding has to end the gesture by itself. The mouseUp that arrives afterwards must
            // not end it a second time.
            d->setVisible (false);
            d->mouseUp (uitest::mouseAt (*d, 800.0f, 100.0f));
        }
        int begins = 0, ends = 0;
        for (auto& e : log.events)
        {
            begins += e.kind == 'b' ? 1 : 0;
            ends += e.kind == 'e' ? 1 : 0;
        }
        EXPECT_EQ (begins, 1) << (destroy ? "destroyed" : "hidden");
        EXPECT_EQ (ends, 1) << (destroy ? "destroyed" : "hidden");
        // Nothing may reach the parameter after the gesture has ended, so the end is also the last
        // event.
        EXPECT_EQ (log.events.back().kind, 'e');
    }
}

TEST_F (VocalResonancePanel, ShownReductionRisesAtOnceAndFallsByAFifthPerTick)
{
    auto d = makeDisplay (944, 240);
    module.displayReduction[40].store (10.0f);
    // The timer callback is called by hand, which makes each call exactly one tick and needs no
    // message loop.
    d->timerCallback();
    EXPECT_EQ (d->shownReduction[40], 10.0f);
    module.displayReduction[40].store (0.0f);
    d->timerCallback();
    // Each tick keeps four fifths of the shown value while the module reports less: 10, 8, 6.4.
    // The next fall would reach 5.12, so the 7 stored below is higher and is taken over at once.
    EXPECT_FLOAT_EQ (d->shownReduction[40], 8.0f);
    d->timerCallback();
    EXPECT_FLOAT_EQ (d->shownReduction[40], 6.4f);
    module.displayReduction[40].store (7.0f);
    d->timerCallback();
    EXPECT_EQ (d->shownReduction[40], 7.0f);
}

TEST_F (VocalResonancePanel, TextsOfEachFormAndTheLatencyFollowingTheEngine)
{
    auto d = makeDisplay (944, 240);
    auto text = drawnText (*d);
    EXPECT_TRUE (text.contains ("REDUCTION")) << text;
    EXPECT_TRUE (text.contains ("latency42.7ms")) << text;
    EXPECT_TRUE (text.contains ("avg0.0dBpeak0.0dB")) << text;  // idle: no negative zero
    // The module stores reductions as positive dB and the text shows them negated to one decimal:
    // 2.04 becomes -2.0 and 3.27 becomes -3.3.
    module.averageReduction.store (2.04f);
    module.meter.store (3.27f);
    EXPECT_TRUE (drawnText (*d).contains ("avg-2.0dBpeak-3.3dB")) << drawnText (*d);
    module.averageReduction.store (0.0f);
    module.meter.store (0.0f);
    EXPECT_TRUE (text.contains ("1k")) << text;
    EXPECT_FALSE (text.contains ("DELTA")) << text;

    rig.set ("delta", 1.0f);
    text = drawnText (*d);
    EXPECT_TRUE (text.contains ("DELTA-hearingonlywhatisremoved")) << text;
    const auto r = spacetest::record (944, 240, [&] (juce::Graphics& g) { d->paint (g); });
    EXPECT_NEAR (r.recorder->xOf ("DELTA"), d->plot.getX(), 2.0f) << "left-aligned under the plot";

    auto compact = makeDisplay (292, 105, true);
    EXPECT_TRUE (drawnText (*compact).isEmpty()) << "no grid labels, scale or texts";

    // Latency: the panel's watcher asks for a repaint, and the text changes with the engine.
    const auto panel = makePanel (false);
    // Setting the parameter does not change the engine; that happens inside process. The text
    // therefore still gives 2048 / 48000 = 42.7 ms until blocks have run.
    rig.set ("latency", 1.0f);
    EXPECT_TRUE (panel->latencyWatcher->isUpdatePending());
    EXPECT_TRUE (drawnText (*panel->display).contains ("latency42.7ms"));
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    // Three blocks are needed: the 576-sample fade-out ends in the second, and the engine changes
    // at the start of the third. The latency is then 512 / 48000 = 10.7 ms.
    for (int i = 0; i < 3; ++i)
        module.process (block, rig.context);
    EXPECT_TRUE (drawnText (*panel->display).contains ("latency10.7ms"));
}

TEST_F (VocalResonancePanel, SurvivesZeroSizeAndPaints)
{
    for (const bool compact : { false, true })
    {
        const auto panel = makePanel (compact);
        for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (12, 8), juce::Point<int> (956, 470) })
        {
            panel->setSize (size.x, size.y);
            // The timer runs before the display has been painted at the new size, so it must cope
            // with whatever plot is there.
            panel->display->timerCallback();
            // Unlike the layout test, this paints the panel with its children, so the display and
            // the controls also have to handle a size of 0 x 0.
            const auto r = spacetest::record (size.x, size.y, [&] (juce::Graphics& g) { panel->paintEntireComponent (g, true); });
            for (const auto& op : r.recorder->ops)
                EXPECT_TRUE (std::isfinite (op.area.getX()) && std::isfinite (op.area.getBottom()));
        }
    }
}
