// The dynamic equaliser's panel, band strip and band widgets.
#include "modules/eq_dynamics/DynEqPanel.h"
#include "tests/unit/eq_dynamics/EqDynamicsDynEqUiRig.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;

namespace
{
// A panel of the rig's equaliser, opened once the test has set the bands up.
struct PanelRig : test::DynEqUiRig
{
    std::unique_ptr<DynEqPanel> panel;

    // The panel is built here and not in a constructor because it looks at the bands and the
    // selection as it opens: bands put in use later would miss that.
    void open (bool compact)
    {
        const auto size = eq->getPanelSize (compact);
        panel = std::make_unique<DynEqPanel> (*eq, context (compact));
        panel->setSize (size.width, size.height);
    }
    // Valid only after open(), since it goes through the panel.
    DynEqStrip& strip() { return *panel->strip; }
};

// Keeps the order of the knobs, so comparing the result checks their sequence as well as their
// presence.
std::vector<juce::String> names (const std::vector<std::unique_ptr<ui::Knob>>& knobs)
{
    std::vector<juce::String> out;
    for (auto& k : knobs)
        out.push_back (k->name);
    return out;
}
} // namespace

TEST (DynEqPanel, FullLayoutAndControlsPerType)
{
    PanelRig r;
    r.band (0, "use", 1.0f);
    r.open (false);
    auto& s = r.strip();
    // The display takes the top 344 pixels; after a gap of 8 the strip starts at 352 and ends at
    // 480.
    EXPECT_EQ (r.panel->display.getBounds(), juce::Rectangle<int> (0, 0, 1000, 344));
    EXPECT_EQ (s.getBounds(), juce::Rectangle<int> (0, 352, 1000, 128));
    EXPECT_EQ (s.autoGainToggle->getX(), 820);
    EXPECT_EQ (s.rangeButton.getRight(), 990);
    EXPECT_EQ (s.rangeButton.getWidth(), 58);
    EXPECT_EQ (s.dividerX, 813);
    EXPECT_EQ (s.shownBand, -1);  // nothing selected: the chips

    // The selection is written straight into the equaliser, without a callback, so the strip finds
    // it at its next tick.
    r.eq->selectedBand = 0;
    s.timerCallback();
    ASSERT_NE (s.typeRow, nullptr);
    EXPECT_EQ (s.typeRow->getBounds(), juce::Rectangle<int> (114, 6, 320, 30));
    EXPECT_EQ (s.mainKnobs[0]->getBounds(), juce::Rectangle<int> (10, 40, 66, 82));

    struct Case { int type; float slope; std::vector<juce::String> main; size_t dyn; bool pill; };
    // Going from the second row to the third only the slope changes: the gentlest cut has no Q,
    // the next one does. Types without dynamics must show neither their knobs nor their toggles.
    const Case cases[] = {
        { FilterType::bell, 3, { "Freq", "Gain", "Q" }, 4, false },
        { FilterType::lowCut, 0, { "Freq" }, 0, true },
        { FilterType::lowCut, 1, { "Freq", "Q" }, 0, true },
        { FilterType::notch, 3, { "Freq", "Q" }, 0, false },
        { FilterType::air, 3, { "Freq", "Gain" }, 4, false },
    };
    // All cases run on the same strip, so each one also checks that the controls of the type
    // before it are gone.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("type " + std::to_string (c.type) + ", slope " + std::to_string (c.slope));
        r.band (0, "type", (float) c.type);
        r.band (0, "slope", c.slope);
        s.timerCallback();  // one tick picks up a new type, and a cut's Q appearing
        EXPECT_EQ (names (s.mainKnobs), c.main);
        EXPECT_EQ (s.dynKnobs.size(), c.dyn);
        EXPECT_EQ (s.dynToggles.size(), c.dyn > 0 ? 2u : 0u);
        EXPECT_EQ (s.slopePill != nullptr, c.pill);
    }

    // Range dimmed while the band has none; Threshold dimmer still with Auto on.
    r.band (0, "type", 0.0f);
    s.timerCallback();
    // JUCE stores a component's alpha in 8 bits, in steps of about 0.004, so 0.45 can't be
    // compared exactly; 1.0 can.
    EXPECT_NEAR (s.dynKnobs[0]->getAlpha(), 0.45f, 0.005f);
    r.band (0, "auto", 1.0f);
    r.band (0, "dyn", -6.0f);
    s.timerCallback();
    EXPECT_FLOAT_EQ (s.dynKnobs[0]->getAlpha(), 1.0f);
    EXPECT_NEAR (s.dynKnobs[1]->getAlpha(), 0.3f, 0.005f);

    // Remove returns to the chip list.
    s.removeButton.onClick();
    // The handler was called directly, and this tick lets the strip catch up with the cleared
    // selection.
    s.timerCallback();
    EXPECT_EQ (r.eq->selectedBand, -1);
    EXPECT_EQ (s.shownBand, -1);
}

TEST (DynEqPanel, ViewColumnCycles)
{
    PanelRig r;
    r.open (false);
    auto& s = r.strip();
    EXPECT_TRUE (s.inButton.getToggleState() && s.outButton.getToggleState());
    // The plus-minus sign is spelled as its two UTF-8 bytes, so the test doesn't depend on the
    // encoding of the source.
    const juce::String pm (juce::CharPointer_UTF8 ("\xc2\xb1"));
    std::vector<juce::String> ranges;
    for (int i = 0; i < 5; ++i)
    {
        // The text is read before the click, so the first entry is the default, 12; the fifth
        // shows that the cycle has closed.
        ranges.push_back (s.rangeButton.getButtonText());
        s.rangeButton.onClick();
    }
    EXPECT_EQ (ranges, (std::vector<juce::String> { pm + "12", pm + "18", pm + "30", pm + "6", pm + "12" }));

    std::vector<juce::String> resolutions;
    for (int i = 0; i < 4; ++i)
    {
        // Here the click comes first, so the default shows up last: four clicks lead from HIGH
        // back to HIGH.
        s.resolutionButton.onClick();
        resolutions.push_back (s.resolutionButton.getButtonText());
    }
    EXPECT_EQ (resolutions, (std::vector<juce::String> { "MAX", "LOW", "MED", "HIGH" }));
    // Resolution matters only in linear phase, so the button is dimmed until that is switched on
    // and a tick has noticed it.
    EXPECT_NEAR (s.resolutionButton.getAlpha(), 0.45f, 0.005f);
    r.rig->set ("linear", 1.0f);
    s.timerCallback();
    EXPECT_FLOAT_EQ (s.resolutionButton.getAlpha(), 1.0f);
}

TEST (DynEqPanel, SelectionFromTheEnvironmentAndChips)
{
    struct Case { const char* value; int expect; };
    for (const auto& c : { Case { "3", 3 }, Case { "99", -1 }, Case { "junk", -1 } })
    {
        SCOPED_TRACE (c.value);
        // Set before the panel is built and kept for the whole pass, so the variable is there when
        // the panel looks for it.
        test::ScopedEnv env ("ZT_EQ_SELECT", c.value);
        PanelRig r;
        r.band (3, "use", 1.0f);
        r.open (false);
        r.strip().timerCallback();
        EXPECT_EQ (r.eq->selectedBand, c.expect);  // "junk" reads as band 0, which is not in use
        EXPECT_EQ (r.strip().shownBand, c.expect);
    }

    PanelRig r;
    r.band (1, "use", 1.0f);
    r.band (4, "use", 1.0f);
    r.open (false);
    auto& s = r.strip();
    // Rendered before the chip list is read, because the click below needs the places where the
    // chips were drawn.
    uitest::render (s);
    ASSERT_EQ (s.chips.size(), 2u);
    // Only bands in use have chips, so the index in the list is not the band number: the second
    // chip is band 4.
    EXPECT_EQ (s.chips[1].band, 4);
    // The click is 5 pixels inside the chip's corner. Selection and strip must follow at once, as
    // no tick comes between.
    s.mouseDown (uitest::mouseAt (s, s.chips[1].x + 5.0f, s.chips[1].y + 5.0f));
    EXPECT_EQ (r.eq->selectedBand, 4);
    EXPECT_EQ (s.shownBand, 4);
}

TEST (DynEqPanel, CompactKnobsFollowTheSelection)
{
    PanelRig r;
    r.open (true);
    EXPECT_EQ (r.panel->display.getBounds(), juce::Rectangle<int> (2, 2, 296, 148));
    // With no band in use there is nothing to select, and so no knobs.
    EXPECT_TRUE (r.panel->compactKnobs.empty());

    r.panel->display.addBand (FilterType::bell, 1000.0f, 3.0f, -1.0f);  // selects the new band
    // No tick is made after adding the band, so the knobs must follow the selection immediately.
    ASSERT_EQ (r.panel->compactKnobs.size(), 4u);
    EXPECT_EQ (names (r.panel->compactKnobs), (std::vector<juce::String> { "Freq", "Gain", "Q", "Range" }));
    // Four columns of 75 pixels; the second one starts at x = 75.
    EXPECT_EQ (r.panel->compactKnobs[1]->getBounds(), juce::Rectangle<int> (75, 152, 75, 78));

    PanelRig other;
    other.band (1, "use", 1.0f);
    other.band (4, "use", 1.0f);
    other.open (true);
    // On opening, the compact panel selects the lowest band in use, here 1 and not 4.
    EXPECT_EQ (other.eq->selectedBand, 1);
    EXPECT_EQ (other.panel->compactKnobs.size(), 4u);
}

TEST (DynEqPanel, TypeRowCells)
{
    PanelRig r;
    r.band (0, "use", 1.0f);
    r.band (0, "q", 3.0f);
    r.open (false);
    DynEqTypeRow row (*r.eq, r.context (false), 0);
    row.setSize (36, 30);
    EXPECT_EQ (row.cellAt ({ 3.0f, 10.0f }), -1);  // cells of no width

    row.setSize (360, 30);
    int changes = 0;
    row.onChange = [&] { ++changes; };
    struct Case { int cell; float q, freq; };
    // The order matters, since Q carries over from row to row: type 0 must keep the 3.0 set above,
    // type 3 then resets it to 0.71, and type 8 leaves it there but moves the frequency to 10 kHz.
    for (const auto& c : { Case { 0, 3.0f, 99.0f }, Case { 3, 0.71f, 99.0f }, Case { 8, 0.71f, 10000.0f } })
    {
        // Put back on each pass, so a change of frequency can only come from the cell just
        // clicked.
        r.band (0, "freq", 99.0f);
        // x is 20, 140 and 340, which must fall into cells 0, 3 and 8.
        row.mouseDown (uitest::mouseAt (row, 40.0f * c.cell + 20.0f, 15.0f));
        EXPECT_EQ ((int) r.rig->get (bandParamId (*r.eq, 0, "type")), c.cell);
        EXPECT_NEAR (r.rig->get (bandParamId (*r.eq, 0, "q")), c.q, 1.0e-3f);
        EXPECT_NEAR (r.rig->get (bandParamId (*r.eq, 0, "freq")), c.freq, c.freq * 1.0e-4f);
    }
    EXPECT_EQ (changes, 3);

    if (const char* dir = std::getenv ("ZT_DYNEQ_PNG"))
    {
        for (int b = 0; b < 5; ++b)
        {
            r.band (b, "use", 1.0f);
            r.band (b, "gain", b % 2 == 0 ? 5.0f : -4.0f);
        }
        r.eq->selectedBand = 2;
        r.band (2, "dyn", -6.0f);
        // No timer runs on its own here, so the strip and the curves are brought up to date by
        // hand before the picture is taken.
        r.strip().timerCallback();
        r.panel->display.updateCurves (48000.0);
        const auto image = uitest::render (*r.panel);
        juce::File file (juce::String (dir) + "/dyneq_panel.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}
