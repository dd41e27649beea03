// The FET compressor's panel: the ratio cells, the meter swap, both layouts, the blue stripe.
#include "modules/eq_dynamics/FetCompPanel.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::ui;

namespace
{
// Builds a FetComp and opens its panel at the size the module asks for, so each test starts from a
// freshly opened panel with no timer tick called by hand.
struct PanelRig
{
    explicit PanelRig (bool compact, bool withMix = true, std::vector<std::pair<juce::String, float>> stored = {})
        : module ("fet", "FET", withMix), rig (module)
    {
        // Stored values go in before createPanel(), so the panel has to pick them up while it is
        // being built; values set through rig later reach it as changes.
        rig.set (stored);
        context.state = &rig.state();
        context.compact = compact;
        const auto size = module.getPanelSize (compact);
        component = module.createPanel (context);
        // The cast borrows from component, which keeps ownership; it yields null if createPanel()
        // returns another type, which the first test asserts against.
        panel = dynamic_cast<FetPanel*> (component.get());
        component->setSize (size.width, size.height);
    }

    // Order matters here: members are destroyed in reverse, so component goes before the context,
    // the rig and the module it was created from.
    FetComp module;
    test::ModuleRig rig;
    ModuleUIContext context;
    std::unique_ptr<juce::Component> component;
    FetPanel* panel = nullptr;
};

using Bounds = juce::Rectangle<int>;
} // namespace

TEST (FetPanel, RatioCellsSetTheirChoiceAsOneGestureInBothOrientations)
{
    for (bool compact : { false, true })
    {
        PanelRig p (compact);
        ASSERT_NE (p.panel, nullptr);
        auto& buttons = *p.panel->ratioButtons;
        EXPECT_EQ (buttons.horizontal, compact);
        uitest::GestureLog log (p.rig.parameter ("ratio"));

        // Choice index by cell position. The 2:1 choice has index 5 but sits in the first cell, so
        // cell c holds choice c - 1 from cell 1 on. Starting from the default 0, this sequence
        // makes each press a real change of value.
        const int expected[] = { 5, 0, 1, 2, 3, 4 };
        for (int cell = 0; cell < 6; ++cell)
        {
            // Aims at the middle of the cell: cell 2 gives 2.5 / 6 = 0.417, which is y = 74 in the
            // full panel's 178 px column and x = 52.5 in the compact 126 px row.
            const float along = ((float) cell + 0.5f) / 6.0f;
            const float x = compact ? along * (float) buttons.getWidth() : 0.5f * (float) buttons.getWidth();
            const float y = compact ? 0.5f * (float) buttons.getHeight() : along * (float) buttons.getHeight();
            log.events.clear();
            buttons.mouseDown (uitest::mouseAt (buttons, x, y));
            EXPECT_EQ (p.rig.get ("ratio"), (float) expected[cell]) << "cell " << cell << (compact ? " compact" : "");
            // Begin, one value change, end: a host recording automation sees the press as a single
            // complete gesture.
            ASSERT_EQ (log.events.size(), 3u);
            EXPECT_EQ (log.events.front().kind, 'b');
            EXPECT_EQ (log.events.back().kind, 'e');
            EXPECT_EQ (buttons.current, expected[cell]);
        }
    }
}

TEST (FetPanel, AllButtonsLightTheFourClassicRatiosAndTwoToOneOnlyItself)
{
    // The lit flags run in cell order, not choice order: ratio 2 is choice index 2, so it lights
    // cell 3.
    struct Case { float ratio; std::vector<bool> lit; };
    const Case cases[] = {
        { 4.0f, { false, true, true, true, true, true } },
        { 5.0f, { true, false, false, false, false, false } },
        { 2.0f, { false, false, false, true, false, false } },
    };
    for (const auto& c : cases)
    {
        // Two routes to the same lights: one panel is open when the ratio changes, the other is
        // created with the ratio already stored. They also cover the full and the compact layout.
        PanelRig changed (false), stored (true, true, { { "ratio", c.ratio } });
        // No timer tick follows, so the lights must follow the parameter without one.
        changed.rig.set ("ratio", c.ratio);
        for (int cell = 0; cell < 6; ++cell)
        {
            EXPECT_EQ (changed.panel->ratioButtons->isLit (cell), c.lit[(size_t) cell]) << "ratio " << c.ratio << " cell " << cell;
            EXPECT_EQ (stored.panel->ratioButtons->isLit (cell), c.lit[(size_t) cell]) << "stored ratio " << c.ratio << " cell " << cell;
        }
    }
}

TEST (FetPanel, ButtonsTooSmallForSixCellsIgnorePresses)
{
    PanelRig p (false);
    auto& buttons = *p.panel->ratioButtons;
    uitest::GestureLog log (p.rig.parameter ("ratio"));
    for (bool horizontal : { true, false })
    {
        buttons.horizontal = horizontal;
        // Six cells along 5 px leave 0 whole pixels per cell, so a press has nothing to hit and
        // cellAt() must answer -1.
        buttons.setSize (horizontal ? 5 : 64, horizontal ? 40 : 5);
        buttons.mouseDown (uitest::mouseAt (buttons, 2.0f, 2.0f));
        EXPECT_EQ (buttons.cellAt (2.0f, 2.0f), -1);
    }
    // Past the sixth whole cell (a 100 px row has cells of 16 px) there is no cell either.
    buttons.horizontal = true;
    buttons.setSize (100, 40);
    // 98 / 16 gives index 6, one past the last cell; the six cells end at x = 96.
    buttons.mouseDown (uitest::mouseAt (buttons, 98.0f, 20.0f));
    // The log is not cleared between presses, so this covers the three of them; the ratio is still
    // at its default 0.
    EXPECT_TRUE (log.events.empty());
    EXPECT_EQ (p.rig.get ("ratio"), 0.0f);
}

TEST (FetPanel, ChoosingOutputSwapsTheNeedlesAtTheNextTick)
{
    for (bool compact : { false, true })
    {
        PanelRig p (compact);
        EXPECT_TRUE (p.panel->grNeedle->isVisible());
        EXPECT_FALSE (p.panel->vuNeedle->isVisible());
        // Both needles occupy the same rectangle, so visibility alone decides which one is seen.
        EXPECT_EQ (p.panel->grNeedle->getBounds(), p.panel->vuNeedle->getBounds());

        p.rig.set ("meter", 1.0f);
        // Calling the tick directly spares the test a running message loop.
        p.panel->timerCallback();
        EXPECT_FALSE (p.panel->grNeedle->isVisible()) << (compact ? "compact" : "full");
        EXPECT_TRUE (p.panel->vuNeedle->isVisible());

        p.rig.set ("meter", 0.0f);
        p.panel->timerCallback();
        EXPECT_TRUE (p.panel->grNeedle->isVisible());
        EXPECT_FALSE (p.panel->vuNeedle->isVisible());
    }
}

TEST (FetPanel, NeedlesReadTheModuleMeterAndOutputLevel)
{
    PanelRig p (false);
    // The values are stored after the panel was built and no audio is processed, so source() has
    // to read the module at the time of the call.
    p.module.meter.store (7.5f);
    p.module.outputVu.store (-3.0f);
    EXPECT_EQ (p.panel->grNeedle->source(), 7.5f);
    EXPECT_EQ (p.panel->vuNeedle->source(), -3.0f);
    EXPECT_TRUE (p.panel->grNeedle->gainReduction);
    EXPECT_FALSE (p.panel->vuNeedle->gainReduction);
}

TEST (FetPanel, FullLayoutAtDesignSize)
{
    for (bool withMix : { true, false })
    {
        PanelRig p (false, withMix);
        auto& f = *p.panel;
        EXPECT_EQ (f.getWidth(), 880);
        EXPECT_EQ (f.getHeight(), 400);
        // Each side column shares one centre line: input and attack at x = 121, output, release
        // and mix at x = 759.
        EXPECT_EQ (f.inputKnob->getBounds(), Bounds (34, 16, 174, 196));
        EXPECT_EQ (f.attackKnob->getBounds(), Bounds (73, 226, 96, 110));
        EXPECT_EQ (f.outputKnob->getBounds(), Bounds (672, 16, 174, 196));
        // The mix knob starts at y = 326, so the release knob gives up 10 px to end there.
        EXPECT_EQ (f.releaseKnob->getBounds(), Bounds (711, 226, 96, withMix ? 100 : 110));
        EXPECT_EQ (f.grNeedle->getBounds(), Bounds (234, 34, 334, 148));
        EXPECT_EQ (f.vuNeedle->getBounds(), Bounds (234, 34, 334, 148));
        EXPECT_EQ (f.ratioButtons->getBounds(), Bounds (582, 34, 64, 178));
        EXPECT_EQ (f.meterBar->getBounds(), Bounds (316, 190, 170, 26));
        EXPECT_EQ (f.revisionBar->getBounds(), Bounds (236, 246, 160, 30));
        EXPECT_EQ (f.hpfBar->getBounds(), Bounds (412, 246, 232, 30));
        EXPECT_EQ (f.extScToggle->getBounds(), Bounds (234, 288, 110, 28));
        EXPECT_EQ (f.linkToggle->getBounds(), Bounds (354, 288, 90, 28));
        EXPECT_FALSE (f.ratioButtons->horizontal);
        if (withMix)
            EXPECT_EQ (f.mixKnob->getBounds(), Bounds (717, 326, 84, 58)); // what is left under the release knob
        else
            EXPECT_EQ (f.mixKnob, nullptr);
        for (auto* c : { (juce::Component*) f.hpfBar.get(), (juce::Component*) f.meterBar.get(),
                         (juce::Component*) f.extScToggle.get(), (juce::Component*) f.linkToggle.get() })
            EXPECT_TRUE (c->isVisible());
    }
}

TEST (FetPanel, CompactLayoutAtDesignSize)
{
    for (bool withMix : { true, false })
    {
        PanelRig p (true, withMix);
        auto& f = *p.panel;
        EXPECT_EQ (f.getWidth(), 300);
        EXPECT_EQ (f.getHeight(), 230);
        EXPECT_EQ (f.grNeedle->getBounds(), Bounds (6, 4, 156, 99));
        EXPECT_EQ (f.ratioButtons->getBounds(), Bounds (170, 4, 126, 47));
        EXPECT_EQ (f.revisionBar->getBounds(), Bounds (170, 56, 126, 46));
        EXPECT_TRUE (f.ratioButtons->horizontal);

        // The row is 300 px less 4 px at each side: 292 / 5 is 58 in whole pixels, 292 / 4 is 73.
        const int w = withMix ? 58 : 73;
        std::vector<Knob*> row { f.inputKnob.get(), f.attackKnob.get(), f.releaseKnob.get(), f.outputKnob.get() };
        if (withMix)
            row.push_back (f.mixKnob.get());
        for (size_t i = 0; i < row.size(); ++i)
            EXPECT_EQ (row[i]->getBounds(), Bounds (4 + (int) i * w, 105, w, 123)) << "knob " << i;
        // The compact card still creates these controls and merely hides them, so the pointers can
        // be followed here.
        for (auto* c : { (juce::Component*) f.hpfBar.get(), (juce::Component*) f.meterBar.get(),
                         (juce::Component*) f.extScToggle.get(), (juce::Component*) f.linkToggle.get() })
            EXPECT_FALSE (c->isVisible());
    }
}

TEST (FetPanel, SurvivesZeroSizeAndSmallSizes)
{
    for (bool compact : { false, true })
        for (auto size : { std::pair { 0, 0 }, std::pair { 5, 3 }, std::pair { 60, 40 } })
        {
            PanelRig p (compact);
            // Shrinks a panel already laid out at its design size, down to sizes smaller than its
            // margins.
            p.component->setSize (size.first, size.second);
            for (auto* c : p.component->getChildren())
                EXPECT_TRUE (c->getWidth() >= 0 && c->getHeight() >= 0);
            // The tick must also cope with needles and buttons that have collapsed to nothing.
            p.panel->timerCallback();
            if (size.first > 0)
                uitest::render (*p.component);
        }
}

// The stripe is the only light blue near the top: count its pixels in rows 8 to 15.
TEST (FetPanel, BlueStripeFollowsTheVoicingExceptInTheCompactCard)
{
    auto stripePixels = [] (juce::Component& c)
    {
        const auto image = uitest::render (c);
        int count = 0;
        for (int y = 8; y < 16; ++y)
            for (int x = 40; x < image.getWidth() - 40; ++x)
            {
                // Near-white passes this test too, so anything pale drawn in these rows would
                // upset the expected zeros.
                const auto px = image.getPixelAt (x, y);
                count += (px.getBlue() > 200 && px.getGreen() > 180 && px.getRed() > 160 && px.getAlpha() > 200) ? 1 : 0;
            }
        return count;
    };
    for (bool compact : { false, true })
    {
        PanelRig p (compact);
        EXPECT_FALSE (p.panel->blueShown);
        EXPECT_EQ (stripePixels (*p.component), 0);

        p.rig.set ("rev", 0.0f);
        // Like the meter swap, the voicing is picked up at the tick; blueShown turns true in the
        // compact card as well, where only the drawing is left out.
        p.panel->timerCallback();
        EXPECT_TRUE (p.panel->blueShown);
        if (compact)
            EXPECT_EQ (stripePixels (*p.component), 0);
        else
            EXPECT_GT (stripePixels (*p.component), 800 * 3);
    }
}
