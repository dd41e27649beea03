// The de-esser's panel and display: the layout of both forms with and without a lookahead, the
// frequency under the mouse (limits, tiny displays, gestures that outlive a drag), the band,
// curtain and texts drawn for the module's settings, and the meters' smoothing.
#include "modules/vocal/DeEsserPanel.h"
#include "core/ZTProcessor.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/DrawRecorder.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

using namespace zt;
using ui::HushenDisplay;
using ui::HushenPanel;
using Box = juce::Rectangle<int>;

namespace
{
// The tests find shapes by this colour: the band and curtain test strips the alpha before
// comparing, while the meter test compares it exactly, so it must stay opaque and differ from the
// other colours the display draws with.
const juce::Colour accent { 0xff5fb8ffu };

// Owns a de-esser and its parameter rig, and builds panels and displays on them. The tests declare
// it before the panel or display they make, so that the component is destroyed while the module
// and its parameters still exist.
struct DeEsserUi
{
    // With 0 ms the module offers no lookahead, and the panel then has a null lookKnob and lays
    // out three knobs instead of four.
    explicit DeEsserUi (float maxLookaheadMs = 15.0f) : module ("ds", "De-Esser", maxLookaheadMs, true), rig (module)
    {
        rig.prepare (48000.0, 512, 2);
    }

    // A null processor is the default. The spectra test passes a real one, because it needs the
    // display to create its input and output spectra.
    ModuleUIContext context (bool compact, ZTProcessor* processor = nullptr)
    {
        ModuleUIContext c;
        c.processor = processor;
        c.state = &rig.state();
        c.accent = accent;
        c.compact = compact;
        return c;
    }

    std::unique_ptr<HushenPanel> makePanel (bool compact)
    {
        auto c = context (compact);
        return uitest::panelOf<HushenPanel> (module, c);
    }

    // The display stands alone without a parent, so a test that depends on visibility has to call
    // setVisible itself.
    std::unique_ptr<HushenDisplay> makeDisplay (int w, int h, bool compact)
    {
        auto d = std::make_unique<HushenDisplay> (module, context (compact), compact);
        d->setSize (w, h);
        return d;
    }

    // The frequency in Hz, unlike getValue() on the parameter, which gives the normalised value.
    float freq() const { return rig.get ("freq"); }

    // Must be declared before rig, which is constructed from it; members are initialised in this
    // order and destroyed in reverse.
    DeEsser module;
    test::ModuleRig rig;
};

// The plot's frequency axis: 20 Hz at its left edge, 20 kHz at its right.
float xOf (float hz, float margin, float width)
{
    // The divisor is the log of 20000 / 20. For 5 kHz with margin 8 and width 350: ln 250 / ln
    // 1000 = 0.799, so x = 8 + 279.8 = 287.8.
    return margin + width * std::log (hz / 20.0f) / std::log (1000.0f);
}

// Runs the paint callback against a recorder and returns the text it drew. The recorder drops
// blanks, so expected strings with spaces must have them removed before comparing.
juce::String drawnText (const std::function<void (juce::Graphics&)>& paint, int w, int h)
{
    return spacetest::record (w, h, paint).recorder->text();
}
} // namespace

TEST (VocalDeEsserPanel, FullLayoutWithAndWithoutALookaheadKnob)
{
    DeEsserUi ui;
    EXPECT_EQ (ui.module.getPanelSize (false), (PanelSize { 860, 400 }));
    EXPECT_EQ (ui.module.getPanelSize (true), (PanelSize { 300, 230 }));

    auto panel = ui.makePanel (false);
    const auto& p = *panel;
    // A named row per control, so that a failure tells which control moved. Bounds are relative to
    // the 860 x 400 panel.
    struct Row { const char* name; const juce::Component* control; Box expected; };
    const Row rows[] {
        { "meter", p.grMeter.get(), { 832, 12, 14, 162 } },
        { "history", p.grHistory.get(), { 14, 124, 810, 54 } },
        { "display", p.display.get(), { 14, 8, 810, 110 } },
        { "mode", p.modeChoice.get(), { 566, 204, 280, 30 } },
        { "band", p.bandChoice.get(), { 566, 252, 280, 30 } },
        { "stereo", p.stereoChoice.get(), { 566, 290, 280, 28 } },
        { "listen", p.listenToggle.get(), { 566, 326, 136, 28 } },
        { "delta", p.deltaToggle.get(), { 710, 326, 136, 28 } },
        { "link", p.linkToggle.get(), { 566, 360, 136, 28 } },
        { "extsc", p.extscToggle.get(), { 710, 360, 136, 28 } },
        { "freq", p.freqKnob.get(), { 21, 190, 120, 202 } },
        { "thresh", p.threshKnob.get(), { 155, 190, 120, 202 } },
        { "range", p.rangeKnob.get(), { 289, 190, 120, 202 } },
        { "look", p.lookKnob.get(), { 423, 190, 120, 202 } },
    };
    for (const auto& r : rows)
    {
        // A missing control has to stop the test here, since the next lines dereference the
        // pointer.
        ASSERT_NE (r.control, nullptr) << r.name;
        EXPECT_EQ (r.control->getBounds(), r.expected) << r.name;
        EXPECT_TRUE (r.control->isVisible()) << r.name;
    }

    // Children in creation order, the lookahead knob last.
    const std::vector<const juce::Component*> order { p.display.get(), p.freqKnob.get(), p.threshKnob.get(),
                                                      p.rangeKnob.get(), p.modeChoice.get(), p.bandChoice.get(),
                                                      p.listenToggle.get(), p.linkToggle.get(), p.grMeter.get(),
                                                      p.grHistory.get(), p.deltaToggle.get(), p.extscToggle.get(),
                                                      p.stereoChoice.get(), p.lookKnob.get() };
    // Checking the count first catches an extra child and keeps the indices below within the
    // panel's children. The order matters because JUCE paints later children over earlier ones and
    // falls back on child order when it has nothing else to sort keyboard focus by.
    ASSERT_EQ (p.getNumChildComponents(), (int) order.size());
    for (int i = 0; i < (int) order.size(); ++i)
        EXPECT_EQ (p.getChildComponent (i), order[(size_t) i]) << i;

    // Calls the panel's own paint without its children, so the captions found must come from the
    // panel itself.
    const auto captions = drawnText ([&] (juce::Graphics& g) { panel->paint (g); }, 860, 400);
    EXPECT_TRUE (captions.contains ("DETECTION")) << captions;
    EXPECT_TRUE (captions.contains ("PROCESSING")) << captions;

    DeEsserUi noLookahead (0.0f);
    auto three = noLookahead.makePanel (false);
    EXPECT_EQ (three->lookKnob, nullptr);
    // Three knobs keep their 120 px width but spread out: they step by 178 px (43 to 399 in two
    // steps), where four step by 134 px (21 to 155).
    EXPECT_EQ (three->freqKnob->getBounds(), Box (43, 190, 120, 202));
    EXPECT_EQ (three->rangeKnob->getBounds(), Box (399, 190, 120, 202));
    for (int i = 0; i < three->getNumChildComponents(); ++i)
        if (auto* knob = dynamic_cast<ui::Knob*> (three->getChildComponent (i)))
            EXPECT_NE (knob, three->lookKnob.get());
}

// Compact: the display, Mode, Listen and three knobs; everything else hidden, out of the mouse's
// reach, and no text drawn by the panel or the display.
TEST (VocalDeEsserPanel, CompactShowsOnlyTheDisplayModeListenAndThreeKnobs)
{
    DeEsserUi ui;
    auto panel = ui.makePanel (true);
    auto& p = *panel;
    // JUCE's getComponentAt finds nothing in an invisible component. Were the panel not visible,
    // the mouse scan below would pass without testing anything.
    p.setVisible (true);
    struct Row { const char* name; const juce::Component* control; Box expected; };
    // The knobs share the display's 292 px as 97 + 97 + 98, the last one taking the spare pixel,
    // so the row ends at 296 like the display.
    const Row rows[] {
        { "display", p.display.get(), { 4, 2, 292, 90 } },
        { "mode", p.modeChoice.get(), { 4, 95, 175, 22 } },
        { "listen", p.listenToggle.get(), { 183, 95, 113, 22 } },
        { "freq", p.freqKnob.get(), { 4, 117, 97, 111 } },
        { "thresh", p.threshKnob.get(), { 101, 117, 97, 111 } },
        { "range", p.rangeKnob.get(), { 198, 117, 98, 111 } },
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ (r.control->getBounds(), r.expected) << r.name;
        EXPECT_TRUE (r.control->isVisible()) << r.name;
    }

    const std::vector<juce::Component*> hidden { p.bandChoice.get(), p.linkToggle.get(), p.grMeter.get(),
                                                 p.grHistory.get(), p.lookKnob.get(), p.deltaToggle.get(),
                                                 p.extscToggle.get(), p.stereoChoice.get() };
    for (auto* c : hidden)
        EXPECT_FALSE (c->isVisible());
    // Scans the panel on a 3 px grid. getComponentAt returns the deepest component, so a hit on a
    // child inside a hidden control has to be caught too, hence isParentOf.
    for (int y = 0; y < p.getHeight(); y += 3)
        for (int x = 0; x < p.getWidth(); x += 3)
        {
            auto* hit = p.getComponentAt (x, y);
            for (auto* c : hidden)
                ASSERT_FALSE (hit != nullptr && (hit == c || c->isParentOf (hit))) << x << ", " << y;
        }

    // Puts the module in a state with plenty to show: Allround, Mid, 6 dB of reduction and a level
    // 5 dB over the threshold. An empty text recording then means that the compact form leaves it
    // out, not that there was nothing to draw.
    ui.rig.set ("mode", 1);
    ui.rig.set ("stereo", 1);
    p.display->shownReduction = 6.0f;
    p.display->shownOver = 5.0f;
    EXPECT_EQ (drawnText ([&] (juce::Graphics& g) { p.paint (g); }, 300, 230), "");
    auto& d = *p.display;
    // Records both passes, since the grid labels come from paint and the readouts from
    // paintOverChildren.
    const auto r = spacetest::record (d.getWidth(), d.getHeight(), [&] (juce::Graphics& g) {
        d.paint (g);
        d.paintOverChildren (g);
    });
    EXPECT_TRUE (r.recorder->of ('g').empty());
    for (const auto& op : r.recorder->of ('r')) // no threshold line or meter in Palette text or raised
        EXPECT_NE (op.colour, ui::Palette::text);
}

TEST (VocalDeEsserPanel, SpectraSitOnThePlotAndLetTheMouseThrough)
{
    DeEsserUi ui;
    // Declared before the display so that it outlives the spectra, which are created from a
    // context pointing to it.
    ZTProcessor processor;
    auto c = ui.context (false, &processor);
    HushenDisplay d (ui.module, c, false);
    d.setSize (400, 200);
    d.setVisible (true);
    for (auto* s : { d.inputSpectrum.get(), d.outputSpectrum.get() })
    {
        ASSERT_NE (s, nullptr);
        // Of the 400 px width, the plot gets 350: 8 px go to each side margin and 34 px to the
        // meter strip and its gap.
        EXPECT_EQ (s->getBounds(), Box (8, 8, 350, 184));
        EXPECT_TRUE (s->isVisible());
    }
    // This point lies inside both spectra, so getting the display back shows that they don't
    // intercept the mouse.
    EXPECT_EQ (d.getComponentAt (100, 100), &d);
    uitest::render (d); // draws with both spectra running
}

// x and the frequency it sets on a 400 x 200 display (plot from 8, 350 px wide), and tiny or empty
// plots that must still set legal, finite values.
TEST (VocalDeEsserPanel, PressAndDragSetTheFrequencyUnderTheMouse)
{
    DeEsserUi ui;
    auto d = ui.makeDisplay (400, 200, false);
    uitest::GestureLog log (ui.rig.parameter ("freq"));

    d->mouseDown (uitest::mouseAt (*d, xOf (5000.0f, 8.0f, 350.0f), 50));
    EXPECT_NEAR (ui.freq(), 5000.0f, 1.0f);   // a press alone sets the frequency under the mouse
    // Left of the plot, the frequency stops at the parameter's lower limit instead of following
    // the axis down.
    d->mouseDrag (uitest::mouseAt (*d, -40, 50));
    EXPECT_FLOAT_EQ (ui.freq(), 2000.0f);
    d->mouseDrag (uitest::mouseAt (*d, 8, 50));     // 20 Hz under the mouse: still 2 kHz
    EXPECT_FLOAT_EQ (ui.freq(), 2000.0f);
    d->mouseDrag (uitest::mouseAt (*d, 500, 50));
    EXPECT_FLOAT_EQ (ui.freq(), 16000.0f);
    d->mouseUp (uitest::mouseAt (*d, 500, 50));
    // At least a begin, one value change and an end. The begin must come first and the end last,
    // with a single end for the whole press, drag and release.
    ASSERT_GE (log.events.size(), 3u);
    EXPECT_EQ (log.events.front().kind, 'b');
    EXPECT_EQ (log.events.back().kind, 'e');
    EXPECT_EQ (std::count_if (log.events.begin(), log.events.end(), [] (auto& e) { return e.kind == 'e'; }), 1);

    struct Size { int w, h; bool compact; };
    // These sizes leave the plot no width, or less than none. The full form uses 50 px beside the
    // plot (400 - 350), so a 50 px display has exactly 0 left, and a 6 px compact one is used up
    // by two 3 px margins.
    for (const auto& s : { Size { 0, 0, false }, Size { 0, 0, true }, Size { 6, 40, true }, Size { 50, 40, false } })
    {
        SCOPED_TRACE (std::to_string (s.w) + " x " + std::to_string (s.h) + (s.compact ? " compact" : " full"));
        auto tiny = ui.makeDisplay (s.w, s.h, s.compact);
        uitest::render (*tiny);
        const float m = s.compact ? 3.0f : 8.0f;
        // x = m is the plot's left edge, where dividing by a zero width would give 0 / 0, a NaN;
        // the other positions would give infinities or huge values.
        for (float x : { m, 0.0f, m + 1.0f, 1000.0f, -1000.0f })
        {
            tiny->mouseDown (uitest::mouseAt (*tiny, x, 0));
            tiny->mouseDrag (uitest::mouseAt (*tiny, x + 3.0f, 0));
            tiny->mouseUp (uitest::mouseAt (*tiny, x + 3.0f, 0));
            // Checks the normalised value itself for NaN and infinity, before the limits are
            // checked in Hz.
            const float raw = ui.rig.parameter ("freq").getValue();
            EXPECT_TRUE (std::isfinite (raw)) << x;
            EXPECT_GE (ui.freq(), 2000.0f) << x;
            EXPECT_LE (ui.freq(), 16000.0f) << x;
        }
    }
}

// A drag's gesture ends exactly once: when the display is destroyed mid-drag, or hidden (and then
// destroyed).
TEST (VocalDeEsserPanel, GestureEndsWhenTheDisplayGoesAwayMidDrag)
{
    DeEsserUi ui;
    for (bool hideFirst : { false, true })
    {
        SCOPED_TRACE (hideFirst ? "hidden, then destroyed" : "destroyed");
        // Lives outside the inner scope, so it still records when the display's destructor ends
        // the gesture.
        uitest::GestureLog log (ui.rig.parameter ("freq"));
        {
            auto d = ui.makeDisplay (400, 200, false);
            d->setVisible (true);
            d->mouseDown (uitest::mouseAt (*d, 100, 50));
            d->mouseDrag (uitest::mouseAt (*d, 200, 50));
            if (hideFirst)
            {
                // Hiding must end the gesture at once. The destructor that follows must not end it
                // again, which the counts below verify.
                d->setVisible (false);
                EXPECT_EQ (log.events.back().kind, 'e');
            }
        }
        const auto count = [&] (char kind)
        { return std::count_if (log.events.begin(), log.events.end(), [=] (auto& e) { return e.kind == kind; }); };
        EXPECT_EQ (count ('b'), 1);
        EXPECT_EQ (count ('e'), 1);
        EXPECT_EQ (log.events.back().kind, 'e');
    }
}

// The band and the curtain for the mode, frequency, reduction and Range, found in what the
// display draws over the spectra on a 400 x 200 display (plot at 8, 8, 350 x 184).
TEST (VocalDeEsserPanel, BandAndCurtainFollowModeFrequencyAndReduction)
{
    // lo and hi are the band's edges in Hz. Single Vocal spans freq / 1.6 to freq x 1.6, so 6400
    // gives 4000 to 10240, and 16000 gives 10000 to 25600, cut off at the axis end of 20000.
    // Allround runs from freq to 20000.
    struct Row
    {
        const char* name;
        float mode, freq, reduction, range;
        float lo, hi, alpha, curtain;   // curtain: share of the plot height
    };
    // The band's alpha is 0.1 plus 0.25 times reduction / Range, held at 1: 3 dB of 6 gives 0.225.
    // The curtain's share is reduction / 24, also held at 1: 3 dB gives 0.125, and 40 dB still
    // gives 1. The last row has Range 0, where the alpha must be full rather than the result of a
    // division by zero.
    const Row rows[] = {
        { "single vocal, idle", 0, 6400, 0, 6, 4000, 10240, 0.1f, 0 },
        { "single vocal near the top", 0, 16000, 3, 6, 10000, 20000, 0.225f, 0.125f },
        { "allround at Range", 1, 5000, 8, 8, 5000, 20000, 0.35f, 1.0f / 3.0f },
        { "allround past Range", 1, 9000, 12, 8, 9000, 20000, 0.35f, 0.5f },
        { "a full curtain", 0, 6400, 24, 24, 4000, 10240, 0.35f, 1 },
        { "past a full curtain, Range 0", 0, 6400, 40, 0, 4000, 10240, 0.35f, 1 },
    };
    DeEsserUi ui;
    auto d = ui.makeDisplay (400, 200, false);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ui.rig.set ({ { "mode", row.mode }, { "freq", row.freq }, { "range", row.range } });
        // Set directly, which bypasses the meter smoothing and needs no timer tick.
        d->shownReduction = row.reduction;
        const auto r = spacetest::record (400, 200, [&] (juce::Graphics& g) { d->paintOverChildren (g); });

        const float x0 = xOf (row.lo, 8, 350), x1 = xOf (row.hi, 8, 350);
        const auto rects = r.recorder->of ('r');   // band and curtain point into it
        const spacetest::DrawRecorder::Op* band = nullptr;
        const spacetest::DrawRecorder::Op* curtain = nullptr;
        // Candidates are translucent accent rectangles starting at the band's left edge. An alpha
        // of 140 / 255 (0.549) marks the curtain and another alpha the band, which can't be
        // confused because the band's stays at or below 0.35. The conditional expression chooses
        // which of the two pointers is assigned.
        for (const auto& op : rects)
            if (op.colour.withAlpha (1.0f) == accent && op.colour.getFloatAlpha() < 0.99f && std::abs (op.area.getX() - x0) < 0.01f)
                (std::abs (op.colour.getFloatAlpha() - 140.0f / 255.0f) < 0.003f ? curtain : band) = &op;
        ASSERT_NE (band, nullptr);
        EXPECT_NEAR (band->area.getRight(), x1, 0.01f);
        EXPECT_EQ (band->area.getY(), 8.0f);
        EXPECT_EQ (band->area.getHeight(), 184.0f);
        EXPECT_NEAR (band->colour.getFloatAlpha(), row.alpha, 0.003f);
        // At zero reduction the display may either skip the curtain or draw it with no height.
        if (row.curtain == 0)
            EXPECT_TRUE (curtain == nullptr || curtain->area.getHeight() == 0.0f);
        else
        {
            ASSERT_NE (curtain, nullptr);
            EXPECT_EQ (curtain->area.getY(), 8.0f);
            EXPECT_NEAR (curtain->area.getHeight(), 184.0f * row.curtain, 0.01f);
            EXPECT_NEAR (curtain->area.getRight(), x1, 0.01f);
        }
    }
}

// The readout, the status line and the frequency text as drawn (blanks dropped by the recorder).
TEST (VocalDeEsserPanel, TextsFollowTheReductionAndTheSwitches)
{
    struct Row
    {
        float reduction, listen, delta, mode, stereo;
        const char* readout;
        const char* status;
    };
    // Readouts round to one decimal, and a reduction that rounds to zero has no minus sign: 0.049
    // gives "0.0 dB", 0.06 gives "-0.1 dB". In the status line Listen wins over Delta, and either
    // replaces the mode name; the last row shows that the Mid suffix stays while listening.
    const Row rows[] = {
        { 0.0f, 0, 0, 0, 0, "0.0 dB", "SINGLE VOCAL" },
        { 0.049f, 0, 0, 1, 1, "0.0 dB", "ALLROUND  |  MID ONLY" },
        { 0.06f, 0, 0, 0, 2, "-0.1 dB", "SINGLE VOCAL  |  SIDE ONLY" },
        { 12.34f, 0, 1, 1, 0, "-12.3 dB", "DELTA - HEARING WHAT IS REMOVED" },
        { 6.0f, 1, 1, 0, 1, "-6.0 dB", "LISTENING TO THE DETECTOR  |  MID ONLY" },
    };
    DeEsserUi ui;
    auto d = ui.makeDisplay (860, 200, false);
    // 7460 Hz must appear as "7.5 kHz", rounded to one decimal.
    ui.rig.set ("freq", 7460);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.status);
        ui.rig.set ({ { "listen", row.listen }, { "delta", row.delta }, { "mode", row.mode }, { "stereo", row.stereo } });
        d->shownReduction = row.reduction;
        EXPECT_EQ (d->readout(), row.readout);
        EXPECT_EQ (d->statusLine(), row.status);
        const auto text = drawnText ([&] (juce::Graphics& g) { d->paintOverChildren (g); }, 860, 200);
        for (auto expected : { juce::String (row.readout), juce::String (row.status), juce::String ("7.5 kHz"), juce::String ("THR") })
            EXPECT_TRUE (text.contains (expected.removeCharacters (" "))) << text << " lacks " << expected;
    }
    // The grid labels belong to paint, below the child components, while the texts above are drawn
    // over them.
    const auto grid = drawnText ([&] (juce::Graphics& g) { d->paint (g); }, 860, 200);
    for (auto label : { "100", "1k", "2k", "5k", "10k" })
        EXPECT_TRUE (grid.contains (label)) << grid;
}

// Each tick: the threshold meter jumps up at once and falls by 15 % of the distance; the shown
// reduction jumps up and falls by 25 %.
TEST (VocalDeEsserPanel, MetersRiseAtOnceAndFallByTheirShare)
{
    DeEsserUi ui;
    auto d = ui.makeDisplay (400, 200, false);
    EXPECT_EQ (d->shownReduction, 0.0f);
    EXPECT_EQ (d->shownOver, -60.0f);
    struct Tick { float meter, over, shownReduction, shownOver; };
    // Falling reduction: 10 - 0.25 x 10 = 7.5, then 7.5 x 0.75 = 5.625. Falling level: from 6
    // towards -60 is 66 dB, so it drops 9.9 to -3.9, then 8.415 to -12.315. The last row rises
    // again and has to arrive in a single tick.
    const Tick ticks[] = {
        { 10.0f, 6.0f, 10.0f, 6.0f },
        { 0.0f, -60.0f, 7.5f, 6.0f - 66.0f * 0.15f },
        { 0.0f, -60.0f, 5.625f, -3.9f - 56.1f * 0.15f },
        { 8.0f, 2.0f, 8.0f, 2.0f },
    };
    for (const auto& t : ticks)
    {
        // Writes the module's published readings by hand and calls the timer callback directly, so
        // a row is exactly one tick without audio or a running timer.
        ui.module.meter = t.meter;
        ui.module.overThreshold = t.over;
        d->timerCallback();
        EXPECT_NEAR (d->shownReduction, t.shownReduction, 1.0e-4f);
        EXPECT_NEAR (d->shownOver, t.shownOver, 1.0e-4f);
    }

    // Above the threshold, the accent part of the meter reaches from the threshold line up to the level.
    const auto r = spacetest::record (400, 200, [&] (juce::Graphics& g) { d->paintOverChildren (g); });
    // The meter scale is 164 px high with its bottom at y = 188, and covers 45 dB from -30 to +15.
    // The last tick left the level at 2 dB, so the bar runs from 188 - 164 x 32 / 45 = 71.4 down
    // to the threshold at 188 - 164 x 30 / 45 = 78.7.
    const float sh = 200 - 16 - 16 - 4, bottom = 24 + sh;
    const auto yOf = [&] (float db) { return bottom - sh * (db + 30.0f) / 45.0f; };
    bool found = false;
    // The bar's left edge is x = 373, which is 3 px inside a 22 px strip at the display's right
    // margin. Comparing the colour with its alpha leaves out the translucent band and curtain.
    for (const auto& op : r.recorder->of ('r'))
        if (op.colour == accent && std::abs (op.area.getX() - (8 + 384 - 22 + 3)) < 0.01f)
        {
            found = true;
            EXPECT_NEAR (op.area.getY(), yOf (2.0f), 0.01f);
            EXPECT_NEAR (op.area.getBottom(), yOf (0.0f), 0.01f);
        }
    // Without this, the test would pass if no matching bar had been drawn.
    EXPECT_TRUE (found);
}
