// The saturator's panel: both layouts, rebinding to the selected band, the band strip's geometry
// and gestures, the transfer view's dot and analysis, the style grid.
#include "modules/tone/SaturatorPanel.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/DrawRecorder.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::toneui;
using Bounds = juce::Rectangle<int>;

namespace
{
// Bundle for building panels and single views on one module. The member order matters: the rig is
// built on the module and the context points into the rig's state, so the module must come first
// and go last. Whatever is built from the context should be declared after this, so that it is
// destroyed before the state.
struct SatUiRig
{
    explicit SatUiRig (int maxBands, std::vector<std::pair<juce::String, float>> values = {}, juce::Colour accent = juce::Colour (0xffe040fbu))
        : module ("sat", maxBands, "Saturation"), rig (module)
    {
        // Ids here leave out the module's "sat_" prefix: "b1_style" is the parameter that the
        // style grid test binds as "sat_b1_style".
        rig.set (values);
        context.state = &rig.state();
        context.accent = accent;
    }

    // The form is written into the shared context, so it stays set for views made later from the
    // same rig until the next call.
    std::unique_ptr<SatPanel> panel (bool compact)
    {
        context.compact = compact;
        return uitest::panelOf<SatPanel> (module, context);
    }

    Saturator module;
    test::ModuleRig rig;
    ModuleUIContext context;
};

// Paints into an offscreen image of at least 1 x 1, as JUCE can't draw into an empty one; a
// component of size zero can therefore go through the same path. For the transfer view a paint is
// more than drawing: its held level and harmonic analysis are checked after repeated calls.
void paintOnce (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, std::max (1, c.getWidth()), std::max (1, c.getHeight()), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
}
} // namespace

//==================================================================================================
TEST (SatPanel, LayoutOfBothForms)
{
    {
        SatUiRig r (4);
        auto p = r.panel (false);
        // The columns add up: the right one ends at 674 + 250 = 924, like the strip at 16 + 908.
        // The drive knob ends where the tone knob starts (336 + 143 = 479), and the small knobs
        // follow at a pitch of 87 across and 102 down.
        const std::pair<juce::Component*, Bounds> expected[] = {
            { p->bandStrip.get(), { 16, 10, 908, 112 } },       { &p->transferView, { 16, 136, 300, 314 } },
            { p->bandBypassToggle.get(), { 558, 136, 96, 24 } }, { p->styleGrid.get(), { 336, 166, 318, 70 } },
            { p->driveKnob.get(), { 336, 258, 143, 179 } },      { p->toneKnob.get(), { 479, 246, 87, 102 } },
            { p->dynamicsKnob.get(), { 566, 246, 87, 102 } },    { p->mixKnob.get(), { 479, 348, 87, 102 } },
            { p->levelKnob.get(), { 566, 348, 87, 102 } },       { p->saturationMeter.get(), { 674, 136, 250, 104 } },
            { p->bandsChoice.get(), { 674, 250, 250, 30 } },     { p->stereoChoice.get(), { 674, 288, 250, 26 } },
            { p->autoGainToggle.get(), { 674, 322, 93, 28 } },   { p->hqToggle.get(), { 771, 322, 75, 28 } },
            { p->deltaToggle.get(), { 850, 322, 74, 28 } },      { p->bumpKnob.get(), { 674, 374, 125, 76 } },
            { p->wowKnob.get(), { 799, 374, 125, 76 } },
        };
        for (const auto& [c, b] : expected)
        {
            // Stops before the dereference below, since some controls are left out in other
            // layouts.
            ASSERT_NE (c, nullptr) << b.toString();
            EXPECT_EQ (c->getBounds(), b);
        }
        EXPECT_EQ (p->headerArea, Bounds (336, 136, 318, 24));
        EXPECT_EQ (p->tapeCaptionArea, Bounds (674, 358, 250, 16));
        EXPECT_FALSE (p->driveKnob->compact);
        EXPECT_TRUE (p->toneKnob->compact);
    }
    {
        // With one band at most there is no band count choice, and what lies below it moves up by
        // 38 (288 to 250). The tape knobs take up the gain in height: 336 + 114 ends at 450, as
        // 374 + 76 does.
        SatUiRig r (1);
        auto p = r.panel (false);
        EXPECT_EQ (p->bandsChoice, nullptr);
        EXPECT_EQ (p->stereoChoice->getBounds(), Bounds (674, 250, 250, 26));
        EXPECT_EQ (p->bumpKnob->getBounds(), Bounds (674, 336, 125, 114));
    }
    {
        // The compact form never creates the strip and the tape knobs, but does create the
        // dynamics, level and bypass controls and only hides them. The three visible knobs fill
        // the grid's width: 114 + 60 + 60 + 62 = 296 = 4 + 292.
        SatUiRig r (4);
        auto p = r.panel (true);
        EXPECT_EQ (p->bandStrip, nullptr);
        EXPECT_EQ (p->bumpKnob, nullptr);
        EXPECT_EQ (p->bandsChoice->getBounds(), Bounds (34, 2, 232, 22));
        EXPECT_EQ (p->styleGrid->getBounds(), Bounds (4, 24, 292, 54));
        EXPECT_EQ (p->transferView.getBounds(), Bounds (6, 80, 106, 146));
        EXPECT_EQ (p->driveKnob->getBounds(), Bounds (114, 78, 60, 150));
        EXPECT_EQ (p->toneKnob->getBounds(), Bounds (174, 78, 60, 150));
        EXPECT_EQ (p->mixKnob->getBounds(), Bounds (234, 78, 62, 150));
        EXPECT_FALSE (p->dynamicsKnob->isVisible());
        EXPECT_FALSE (p->levelKnob->isVisible());
        EXPECT_FALSE (p->bandBypassToggle->isVisible());
        EXPECT_TRUE (p->driveKnob->compact);
    }
    {
        // Without the band choice the grid starts at 2 instead of 24 and keeps its size.
        SatUiRig r (0);
        auto p = r.panel (true);
        EXPECT_EQ (p->bandsChoice, nullptr);
        EXPECT_EQ (p->styleGrid->getBounds(), Bounds (4, 2, 292, 54));
    }
    {
        // Survives sizes down to nothing.
        SatUiRig r (4);
        for (bool compact : { false, true })
        {
            auto p = r.panel (compact);
            for (auto [w, h] : { std::pair { 0, 0 }, { 40, 10 } })
            {
                p->setSize (w, h);
                paintOnce (*p);
            }
        }
    }
}

// The panel follows the module: a lower band count rebinds within one tick, automation of the
// shown band's style changes the header without a rebuild, the tape knobs dim without a Tape band.
TEST (SatPanel, FollowsBandCountStyleAndTape)
{
    // "bands" is a zero-based choice, so 3 means four bands. Parameter ids count bands from 1
    // while selectedBand counts from 0: "b2_drive" belongs to band index 1.
    SatUiRig r (4, { { "bands", 3.0f }, { "b2_drive", 17.0f } }, juce::Colour (0xff00ff40u));
    r.module.selectedBand = 3;
    auto p = r.panel (false);
    EXPECT_EQ (p->shownBand, 3);

    // Two bands remain, so index 3 is pulled back to 1, the last one left. The tick is called by
    // hand rather than waited for. The drive knob must then show the 17 of "b2_drive", which
    // proves it was bound anew and not just relabelled.
    r.rig.set ("bands", 1.0f);
    p->timerCallback();
    EXPECT_EQ (r.module.selectedBand, 1);
    EXPECT_EQ (p->shownBand, 1);
    EXPECT_FLOAT_EQ ((float) p->driveKnob->slider.getValue(), 17.0f);

    // The address is kept to tell an update in place from a rebuild: a style change must leave the
    // same knob object, or a knob being dragged would vanish under the mouse.
    auto* knobBefore = p->driveKnob.get();
    r.rig.set ("b2_style", 6.0f);
    p->timerCallback();
    EXPECT_EQ (p->headerText(), "BAND 2  -  Rectifier");
    EXPECT_EQ (p->driveKnob.get(), knobBefore);

    // Band 1 is Tape by default; with it on Console no active band is Tape.
    EXPECT_FLOAT_EQ (p->bumpKnob->getAlpha(), 1.0f);
    r.rig.set ("b1_style", 4.0f);
    p->timerCallback();
    EXPECT_NEAR (p->bumpKnob->getAlpha(), 0.4f, 0.01f);
    EXPECT_NEAR (p->wowKnob->getAlpha(), 0.4f, 0.01f);
    // A Tape band anywhere among the active ones is enough to light the knobs again, not only band
    // 1.
    r.rig.set ("b2_style", 0.0f);
    p->timerCallback();
    EXPECT_FLOAT_EQ (p->wowKnob->getAlpha(), 1.0f);

    // These two keep their own colours although the rig was given a green accent; band 0 takes
    // that accent. Index 6 lies past the module's four bands and must still give a colour.
    EXPECT_EQ (p->deltaToggle->accent, juce::Colour (0xff8c7bffu));
    EXPECT_EQ (p->bandBypassToggle->accent, juce::Colour (0xffff3b30u));
    EXPECT_EQ (satBandColour (0), juce::Colour (0xff00ff40u));
    EXPECT_EQ (satBandColour (6), juce::Colour (0xff3fd0ffu));
}

//==================================================================================================
namespace
{
// A strip on a module built for four bands, of which the given number is active. The strip is
// declared after the rig it refers to, so it is destroyed first. Mouse handlers are called
// directly, and selections counts the callbacks, including those that pick the band already
// selected.
struct StripRig
{
    explicit StripRig (int bands, std::vector<std::pair<juce::String, float>> values = {}) : ui (4, values)
    {
        // Stored as count minus one, and set before the strip exists so that it starts with the
        // right bands.
        ui.rig.set ("bands", (float) (bands - 1));
        strip = std::make_unique<SatBandStrip> (ui.module, ui.context);
        strip->setSize (908, 112);
        strip->onBandSelected = [this] { ++selections; };
    }

    // The default height of 60 lies well below the solo badge, so a plain press hits either a
    // handle or a band.
    void press (float x, float y = 60.0f) { strip->mouseDown (uitest::mouseAt (*strip, x, y)); }
    void drag (float x) { strip->mouseDrag (uitest::mouseAt (*strip, x, 60.0f)); }
    void release (float x) { strip->mouseUp (uitest::mouseAt (*strip, x, 60.0f)); }

    SatUiRig ui;
    std::unique_ptr<SatBandStrip> strip;
    int selections = 0;
};
} // namespace

TEST (SatBandStrip, HandlesDragWithinTheirLimits)
{
    {
        StripRig s (2, { { "x1", 200.0f } });
        // 304 fits a logarithmic axis from 20 Hz to 20 kHz over 900 px that starts at x = 4: 200
        // Hz is one decade of three, 4 + 300.
        EXPECT_NEAR (s.strip->edge (1), 304.0f, 0.05f);
        // Edges count from 1 but handles from 0, so edge 1 is handle 0. A distance of 6 px still
        // grabs it, 7.5 px does not, and -1 means no handle.
        EXPECT_EQ (s.strip->handleAt (298.0f), 0);
        EXPECT_EQ (s.strip->handleAt (296.5f), -1);

        uitest::GestureLog log (s.ui.rig.parameter ("x1"));
        s.press (302.0f);
        s.drag (0.0f);
        // A lone handle has no neighbours to hold it back, so it stops only at the outer limits of
        // 30 Hz and 16 kHz.
        EXPECT_NEAR (s.ui.rig.get ("x1"), 30.0f, 0.01f);
        s.drag (908.0f);
        EXPECT_NEAR (s.ui.rig.get ("x1"), 16000.0f, 0.5f);
        s.release (908.0f);
        // The begin must come first and the end last, with the value changes between them, so a
        // host records the drag as a single gesture.
        ASSERT_GE (log.events.size(), 3u);
        EXPECT_EQ (log.events.front().kind, 'b');
        EXPECT_EQ (log.events.back().kind, 'e');
        EXPECT_EQ (s.ui.module.selectedBand, 0); // a handle press selects nothing
    }
    {
        StripRig s (4, { { "x1", 200.0f }, { "x2", 1600.0f }, { "x3", 6500.0f } });
        s.press (s.strip->edge (2));
        s.drag (0.0f);
        // A middle handle keeps a ratio of 1.25 to its neighbours: 200 * 1.25 = 250 Hz below and
        // 6500 / 1.25 = 5200 Hz above.
        EXPECT_NEAR (s.ui.rig.get ("x2"), 250.0f, 0.5f);
        s.drag (908.0f);
        EXPECT_NEAR (s.ui.rig.get ("x2"), 5200.0f, 1.0f);
        s.release (908.0f);

        // The band count drops under a drag of the last handle: the drag ends with its gesture.
        uitest::GestureLog log (s.ui.rig.parameter ("x3"));
        s.press (s.strip->edge (3));
        s.ui.rig.set ("bands", 1.0f);
        // The handle's crossover is no longer in use with two bands. This move must close the
        // gesture itself and write no value: the log holds just a begin and an end, and x3 stays
        // at 6500.
        s.drag (100.0f);
        EXPECT_EQ (s.strip->dragParameter, nullptr);
        EXPECT_NEAR (s.ui.rig.get ("x3"), 6500.0f, 0.5f);
        ASSERT_EQ (log.events.size(), 2u);
        EXPECT_EQ (log.events.back().kind, 'e');
    }
    {
        // Destroyed mid-drag, or with no width at all.
        StripRig s (2, { { "x1", 200.0f } });
        uitest::GestureLog log (s.ui.rig.parameter ("x1"));
        s.press (304.0f);
        // The destructor has to end an open gesture, since no mouse-up will reach the strip any
        // more.
        s.strip.reset();
        ASSERT_EQ (log.events.size(), 2u);
        EXPECT_EQ (log.events.back().kind, 'e');

        StripRig narrow (2, { { "x1", 200.0f } });
        // With no width there is no handle to grab, so the press and drag must leave x1 alone.
        narrow.strip->setSize (0, 112);
        EXPECT_EQ (narrow.strip->handleAt (4.0f), -1);
        narrow.press (4.0f);
        narrow.drag (100.0f);
        EXPECT_NEAR (narrow.ui.rig.get ("x1"), 200.0f, 0.01f);
        paintOnce (*narrow.strip);
    }
}

TEST (SatBandStrip, ClicksSelectOrSoloAndTextsShowTheBands)
{
    StripRig s (2, { { "x1", 1500.0f }, { "b2_byp", 1.0f } });
    const auto badge = s.strip->badgeHitArea (0);
    EXPECT_EQ (badge.getWidth(), 24.0f);
    EXPECT_EQ (badge.getHeight(), 22.0f);
    s.press (badge.getX(), 8.0f); // the badge's corners (its right end lies under the handle)
    // The mask has one bit per band, so band 0 gives 1. A second press clears the bit, and neither
    // press counts as a selection.
    EXPECT_EQ (s.ui.module.soloMask.load(), 1);
    EXPECT_EQ (s.selections, 0);
    s.press (badge.getCentreX(), 29.5f);
    EXPECT_EQ (s.ui.module.soloMask.load(), 0);
    // The badge's lower end is exclusive: 29.5 still hits it, 30 falls through to the band. Band 0
    // was selected already, yet the callback fires.
    s.press (badge.getCentreX(), 30.0f);
    EXPECT_EQ (s.ui.module.soloMask.load(), 0);
    EXPECT_EQ (s.selections, 1);

    s.press (800.0f);
    EXPECT_EQ (s.ui.module.selectedBand, 1);
    EXPECT_EQ (s.selections, 2);

    EXPECT_EQ (s.strip->titleText (0), "1  Tape");
    EXPECT_EQ (s.strip->statusText (0), "+6.0 dB");
    EXPECT_EQ (s.strip->statusText (1), "BYPASS");
    EXPECT_EQ (s.strip->valueText (0), "1.50 kHz");
    paintOnce (*s.strip);

    StripRig edges (4, { { "x1", 30.0f }, { "x2", 1600.0f }, { "x3", 16000.0f } });
    // The value boxes are pushed inwards to stay 4 px from either end: left at 4, right at 300 - 4
    // = 296.
    edges.strip->setSize (300, 112); // narrow enough for a handle within 36 px of either end
    EXPECT_EQ (edges.strip->valueBox (0).getX(), 4.0f);
    EXPECT_EQ (edges.strip->valueBox (2).getRight(), 296.0f);
    edges.ui.rig.set ("x1", 200.0f);
    EXPECT_EQ (edges.strip->valueText (0), "200 Hz");

    // With one active band there is nothing to solo or drag, even at the position edge 1 reports.
    StripRig single (1);
    single.press (700.0f);
    EXPECT_EQ (single.ui.module.selectedBand, 0);
    EXPECT_EQ (single.ui.module.soloMask.load(), 0);
    EXPECT_EQ (single.strip->handleAt (single.strip->edge (1)), -1);
}

// A single active band suggests splitting into the band counts the module was built with.
TEST (SatBandStrip, SingleBandHintNamesTheBandsTheModuleHas)
{
    const std::pair<int, const char*> cases[] = {
        { 4, "Single band - choose 2-4 bands to split the spectrum" },
        { 3, "Single band - choose 2-3 bands to split the spectrum" },
        { 2, "Single band - choose 2 bands to split the spectrum" },
        { 1, "Single band" },
    };
    for (const auto& [most, hint] : cases)
    {
        SatUiRig ui (most);
        if (most > 1)
            ui.rig.set ("bands", 0.0f);
        SatBandStrip strip (ui.module, ui.context);
        strip.setSize (908, 112);
        const auto drawn = spacetest::record (908, 112, [&] (juce::Graphics& g) { strip.paintOverChildren (g); }).recorder->text();
        // The recorded text is matched without spaces, so the hint loses its own too.
        const auto spelled = juce::String (hint).removeCharacters (" ");
        EXPECT_TRUE (drawn.contains (spelled)) << most << " bands at most: " << drawn;
        // "Single band" also begins the longer hints, so the check above can't tell them apart;
        // this one makes sure that no split is offered where none is possible.
        EXPECT_EQ (drawn.contains ("choose"), most > 1) << most << " bands at most: " << drawn;
    }
}

//==================================================================================================
// The dot rides the curve at the band's peak referred back through the drive; the harmonics are
// analysed at that level (or -12 dBFS for a silent band), and only again when stale.
TEST (SatTransferView, DotAndAnalysisFollowTheBandLevel)
{
    SatUiRig r (4, { { "b1_drive", 12.0f } });
    SatTransferView view (r.module, false);
    view.setSize (300, 314);

    // The test stands in for the audio side by storing the level itself. The held level moves with
    // each paint, so it takes a run of paints to settle.
    r.module.bandDriveDb[0].store (-120.0f);
    for (int i = 0; i < 40; ++i)
        paintOnce (view);
    EXPECT_LE (view.heldLevel, 0.003f);
    EXPECT_FLOAT_EQ (view.analysisLevelDb, -12.0f);
    EXPECT_NEAR (view.cachedAmplitude, 0.2512f, 1.0e-4f);

    // The stored level is measured after the drive, so the view takes the 12 dB off again: 9 - 12
    // = -3 dB, an amplitude of 10^(-3/20) = 0.708.
    r.module.bandDriveDb[0].store (-3.0f + 12.0f);
    for (int i = 0; i < 60; ++i)
        paintOnce (view);
    EXPECT_NEAR (view.heldLevel, 0.708f, 0.001f);
    EXPECT_NEAR (view.analysisLevelDb, -3.0f, 0.01f);
    // Rebuilds the curve's box inside 12 px margins: ch = 185.6, cw = 232, x0 = 34. Input -1 to 1
    // spans cw, so the dot belongs at 34 + 116 * 1.708 = 232.1.
    const float ch = 0.64f * 290.0f, cw = 1.25f * ch, x0 = 12.0f + (276.0f - cw) / 2.0f;
    EXPECT_NEAR ((view.dot.x - x0) / (cw / 2.0f) - 1.0f, 0.708f, 0.001f);
    EXPECT_GT (view.thdPercent, 1.0f);

    // Within 2 % of amplitude and 1e-4 of drive gain the figures stay; beyond, they are redone.
    {
        SatTransferView fresh (r.module, false);
        fresh.setSize (300, 314);
        r.module.bandDriveDb[0].store (-120.0f);
        paintOnce (fresh);
        const float cached = fresh.cachedAmplitude; // -12 dBFS
        // 0.1 dB is about 1.2 % of amplitude, and 0.0001 dB on a gain of 3.98 is about 0.00005, so
        // both stay within tolerance. The 0.3 dB step further down is about 3.5 % and must trigger
        // a new analysis.
        r.module.bandDriveDb[0].store (-11.9f + 12.0f);
        r.rig.set ("b1_drive", 12.0001f);
        for (int i = 0; i < 60; ++i)
            paintOnce (fresh);
        EXPECT_EQ (fresh.cachedAmplitude, cached);
        r.module.bandDriveDb[0].store (-11.7f + 12.0f);
        for (int i = 0; i < 60; ++i)
            paintOnce (fresh);
        EXPECT_NE (fresh.cachedAmplitude, cached);
        r.rig.set ("b1_drive", 12.0f);
    }

    // An odd curve has no even harmonics; the push-pull pair has both.
    r.rig.set ("b1_style", 3.0f);
    // One paint has to be enough here: a new style makes the cached harmonics stale at once, with
    // no settling.
    paintOnce (view);
    EXPECT_LT (view.harmonicDb[0], -90.0f);
    EXPECT_GT (view.harmonicDb[1], -40.0f);
    r.rig.set ("b1_style", 2.0f);
    paintOnce (view);
    EXPECT_GT (view.harmonicDb[0], -60.0f);

    // Two decimals below 1 %, one from 1 % upwards.
    EXPECT_EQ (SatTransferView::thdText (0.84f), "THD 0.84 %");
    EXPECT_EQ (SatTransferView::thdText (1.0f), "THD 1.0 %");
    EXPECT_EQ (SatTransferView::thdText (12.34f), "THD 12.3 %");

    SatTransferView small (r.module, true);
    small.setSize (106, 146);
    paintOnce (small);
    // -1 is no valid style, so it shows that the cache was never filled.
    EXPECT_EQ (small.cachedStyle, -1); // the compact form analyses nothing
}

//==================================================================================================
TEST (SatStyleGrid, CellsFollowAndSetTheStyle)
{
    SatUiRig r (4);
    SatStyleGrid grid (r.rig.state(), "sat_b1_style", juce::Colours::orange, 4);
    grid.setSize (318, 70);
    // Four columns and two rows give a pitch of 79.5 x 35, and each cell is inset by 3 on every
    // side: 73.5 x 29. Cell 5 is column 1 of row 1, at 79.5 + 3 and 35 + 3.
    EXPECT_EQ (grid.cellBounds (0), juce::Rectangle<float> (3.0f, 3.0f, 73.5f, 29.0f));
    EXPECT_EQ (grid.cellBounds (5), juce::Rectangle<float> (82.5f, 38.0f, 73.5f, 29.0f));
    grid.setSize (292, 54);
    EXPECT_EQ (grid.cellBounds (7), juce::Rectangle<float> (222.0f, 30.0f, 67.0f, 21.0f));
    grid.setSize (318, 70);

    EXPECT_EQ (grid.selected, 0);
    r.rig.set ("b1_style", 3.0f);
    // The grid follows its parameter without a tick or a paint.
    EXPECT_EQ (grid.selected, 3);

    uitest::GestureLog log (r.rig.parameter ("b1_style"));
    const auto warmClip = grid.cellBounds (7).getCentre();
    grid.mouseDown (uitest::mouseAt (grid, warmClip.x, warmClip.y));
    EXPECT_EQ (r.rig.get ("b1_style"), 7.0f);
    EXPECT_EQ (grid.selected, 7);
    // The press alone makes a whole gesture of begin, change and end, so nothing hangs on a
    // mouse-up.
    ASSERT_EQ (log.events.size(), 3u);
    EXPECT_EQ (log.events[0].kind, 'b');
    EXPECT_EQ (log.events[2].kind, 'e');

    grid.mouseDown (uitest::mouseAt (grid, 79.5f, 10.0f)); // the gap between two cells
    EXPECT_EQ (r.rig.get ("b1_style"), 7.0f);

    // The module has no ninth band, so the grid has no parameter to bind. It must still take a
    // click and a paint, with its selection staying at 0.
    SatStyleGrid unbound (r.rig.state(), "sat_b9_style", juce::Colours::orange, 4);
    unbound.setSize (318, 70);
    unbound.mouseDown (uitest::mouseAt (unbound, warmClip.x, warmClip.y));
    EXPECT_EQ (unbound.selected, 0);
    paintOnce (unbound);
}
