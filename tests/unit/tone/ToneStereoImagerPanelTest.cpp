// The imager's panel: its rows, and what the correlation meter draws at both sizes, for
// correlations around the colour boundaries, silence and a silent scope.
#include "modules/tone/StereoImagerPanel.h"
#include "tests/testproduct/TestSupport.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/DrawRecorder.h"
#include "ui/Widgets.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::toneui;

namespace
{
// Members are destroyed in reverse order, so the component goes before the context, the rig and
// the imager it was built from. The panel pointer owns nothing; it only views the component.
struct PanelFixture
{
    StereoImager imager { "img", "Imager" };
    test::ModuleRig rig { imager };
    ModuleUIContext context;
    std::unique_ptr<juce::Component> component;
    ImagerPanel* panel = nullptr;

    PanelFixture()
    {
        context.state = &rig.state();
        component = imager.createPanel (context);
        // The cast gives null if the imager makes another kind of component. The first test checks
        // for that before it reads any rows.
        panel = dynamic_cast<ImagerPanel*> (component.get());
        component->setSize (720, 360);
    }

    // Needs a correlation meter as the first item of the first row, which the row test checks.
    CorrMeter& meter() const { return *dynamic_cast<CorrMeter*> (panel->rows[0].items[0]); }
};

// Calls paint directly on a recording graphics context, so no window is needed. The meter keeps
// its state between calls, which the scope scale test relies on.
spacetest::Recording paintMeter (CorrMeter& meter, int width, int height)
{
    meter.setSize (width, height);
    return spacetest::record (width, height, [&] (juce::Graphics& g) { meter.paint (g); });
}

// The filled paths of one colour (alpha ignored).
std::vector<spacetest::DrawRecorder::Op> fillsOf (const spacetest::DrawRecorder& r, juce::Colour colour)
{
    std::vector<spacetest::DrawRecorder::Op> result;
    // Kind 'g' marks text; leaving it out keeps labels drawn in the same colour from counting as
    // fills.
    for (const auto& op : r.ops)
        if (op.kind != 'g' && op.colour.withAlpha (1.0f) == colour.withAlpha (1.0f))
            result.push_back (op);
    return result;
}
} // namespace

TEST (ToneStereoImagerPanel, RowsInOrderWithTheirWeights)
{
    PanelFixture f;
    ASSERT_NE (f.panel, nullptr);
    EXPECT_EQ (f.imager.getPanelSize (false), (PanelSize { 720, 360 }));
    const auto& rows = f.panel->rows;
    ASSERT_EQ (rows.size(), 4u);
    EXPECT_NE (dynamic_cast<CorrMeter*> (rows[0].items.at (0)), nullptr);
    EXPECT_FLOAT_EQ (rows[0].weight, 0.36f);

    // The cast to a reference throws when an item is not a knob, so a wrong widget fails the test
    // instead of giving a wrong name.
    const auto knobNames = [] (const StackPanel::Row& row)
    {
        juce::StringArray names;
        for (auto* item : row.items)
            names.add (dynamic_cast<ui::Knob&> (*item).name);
        return names;
    };
    EXPECT_EQ (knobNames (rows[1]), juce::StringArray ({ "Low", "Mid", "High", "M/S" }));
    EXPECT_FLOAT_EQ (rows[1].weight, 1.0f);
    // This row is checked by kind and height, the others by weight.
    EXPECT_EQ (rows[2].kind, 1);
    EXPECT_EQ (rows[2].height, 24);
    ASSERT_EQ (rows[2].items.size(), 1u);
    EXPECT_EQ (dynamic_cast<ui::Toggle&> (*rows[2].items[0]).label, "Mono Bass");
    EXPECT_EQ (knobNames (rows[3]), juce::StringArray ({ "Below", "Split 1", "Split 2" }));
    EXPECT_FLOAT_EQ (rows[3].weight, 0.85f);
    EXPECT_TRUE (f.meter().isTimerRunning());
}

TEST (ToneStereoImagerPanel, BarColourAndLengthFollowTheCorrelation)
{
    PanelFixture f;
    auto& meter = f.meter();
    struct Case
    {
        float correlation;
        juce::Colour colour;
        // Half the track is 126 px and the bar grows from its centre by |correlation|: 0.29 * 126
        // = 36.54, 0.01 * 126 = 1.26.
        float fillWidth;  // of a 300 px meter: track from 24 to 276 (T 252)
    };
    const Case cases[] = {
        { 0.0f, juce::Colour (0xff8c7bff), 0.0f },
        { -0.01f, juce::Colour (0xffff3b30), 1.26f },
        { 0.29f, juce::Colour (0xff8c7bff), 36.54f },
        { 1.0f, juce::Colour (0xff34d399), 126.0f },
        { -1.0f, juce::Colour (0xffff3b30), 126.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.correlation);
        EXPECT_EQ (CorrMeter::barColour (c.correlation), c.colour);
        // Written straight into the meter, so the bar shows exactly this value without audio or
        // timer callbacks.
        meter.displayedCorrelation = c.correlation;
        const auto r = paintMeter (meter, 300, 60);
        // Other shapes may share the colour, so the widest one counts as the bar. With no match it
        // stays 0, which is also what correlation 0 expects.
        float widest = 0.0f;
        for (const auto& op : fillsOf (*r.recorder, c.colour))
            widest = std::max (widest, op.area.getWidth());
        EXPECT_NEAR (widest, c.fillWidth, 0.6f);
    }
}

TEST (ToneStereoImagerPanel, ScopeOnlyAbove90PxAndSilenceReadsCentred)
{
    PanelFixture f;
    auto& meter = f.meter();
    // Silence: the imager publishes correlation 1 and width 0.
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    f.rig.render (silence, 512);
    // The timer callback is called by hand, often enough for the shown values to settle on the
    // published ones.
    for (int i = 0; i < 60; ++i)
        meter.timerCallback();
    EXPECT_EQ (meter.readout(), "CORRELATION 1.00    WIDTH 0%");

    const juce::Colour dots (0xff3fd0ff);
    // 100 - 10 = 90 is not above the limit and stays small; 101 - 10 = 91 is the first height with
    // a scope.
    for (const int height : { 100, 101, 160 })
    {
        SCOPED_TRACE (height);
        const auto r = paintMeter (meter, 400, height);
        const bool large = height - 10 > 90;
        EXPECT_EQ (fillsOf (*r.recorder, dots).empty(), ! large);
        const auto text = r.recorder->text();
        // The recorded text has no spaces, unlike the readout string.
        EXPECT_TRUE (text.contains ("CORRELATION1.00WIDTH0%")) << text;
        EXPECT_TRUE (text.startsWith (large ? "M" : "-1")) << text;  // the scope's labels come first
        float largestGlyph = 0.0f;
        for (const auto& op : r.recorder->of ('g'))
            largestGlyph = std::max (largestGlyph, op.font.getHeight());
        EXPECT_FLOAT_EQ (largestGlyph, large ? 11.0f : 9.5f);
        // The bar runs green from the centre to the "+1" end.
        float right = 0.0f;
        for (const auto& op : fillsOf (*r.recorder, juce::Colour (0xff34d399)))
            right = std::max (right, op.area.getRight());
        EXPECT_NEAR (right, 400.0f - 8.0f - 16.0f, 0.6f);
    }

    // A silent scope: the scale climbs to 900 and every dot sits at the centre.
    meter.scopeScale = 1.0f;
    spacetest::Recording last;
    for (int i = 0; i < 200; ++i)
        last = paintMeter (meter, 400, 160);
    EXPECT_NEAR (meter.scopeScale, 900.0f, 1.0f);
    // With 150 = 160 - 10 the scope is 142 px on a side, which puts its centre at x = 12 + 71 = 83
    // and y = 9 + 71 = 80.
    const float q = 150.0f - 8.0f, cx = 12.0f + q / 2.0f, cy = 9.0f + (150.0f - 8.0f) / 2.0f;
    const auto dotOps = fillsOf (*last.recorder, dots);
    // The count also shows that nothing else is filled in the dot colour and that silent points
    // are still drawn.
    ASSERT_EQ (dotOps.size(), (size_t) CorrMeter::scopePoints);
    for (const auto& op : dotOps)
    {
        EXPECT_NEAR (op.area.getX(), cx, 0.01f);
        EXPECT_NEAR (op.area.getY(), cy, 0.01f);
    }
}

TEST (ToneStereoImagerPanel, MeterSurvivesAnySize)
{
    PanelFixture f;
    // An empty meter, one smaller than its margins, and one tall enough for the scope but narrower
    // than the 48 px the track leaves free at its sides.
    for (const auto size : { juce::Point<int> { 0, 0 }, juce::Point<int> { 10, 5 }, juce::Point<int> { 40, 200 } })
    {
        f.component->setSize (size.x, size.y);
        const auto r = paintMeter (f.meter(), size.x, size.y);
        EXPECT_FALSE (r.recorder->ops.empty());
    }
}
