// The multiband compressor's bars and panel: the bars' smoothing and drawing, both layouts at their
// design sizes and collapsed, and the compact view's band tabs.
#include "modules/mastering_bus/MultibandPanel.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/DrawRecorder.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;
using dynui::GRBars;

namespace
{
// Each callable captures a reference to its vector element, not a copy, so a test can change a
// level later and the bars see it on the next tick. The vector must therefore outlive the bars and
// must not grow, since a reallocation would leave the references dangling.
std::vector<std::function<float()>> readingsOf (std::vector<float>& levels)
{
    std::vector<std::function<float()>> sources;
    for (auto& level : levels)
        sources.push_back ([&level] { return level; });
    return sources;
}

// The gradient-filled paths (the bars) of a painted widget.
std::vector<juce::Rectangle<float>> barsDrawn (GRBars& bars)
{
    // The recording surface takes the widget's own size, so setSize has to come before this call.
    auto rec = spacetest::record (bars.getWidth(), bars.getHeight(), [&] (juce::Graphics& g) { bars.paint (g); });
    std::vector<juce::Rectangle<float>> areas;
    for (const auto& op : rec.recorder->of ('p'))
        if (op.gradient)
            areas.push_back (op.area);
    return areas;
}
} // namespace

TEST (GRBars, ReadingsRiseAtOnceAndFallByAFifthPerTick)
{
    // The first level lies above the 12 dB full scale on purpose, and the middle one is 0.
    std::vector<float> levels { 14.2f, 0.0f, 6.0f };
    GRBars bars (readingsOf (levels), { "LOW", "MID", "HIGH" }, juce::Colours::orange, 12.0f);
    bars.setSize (200, 60);
    // Ticks are driven by hand, so the smoothing steps are counted exactly and no running timer is
    // needed.
    bars.timerCallback();
    EXPECT_EQ (bars.values, (std::vector<float> { 14.2f, 0.0f, 6.0f }));

    // Over full scale: a full bar (the track is 200 - 30 wide) and the true figure.
    const auto drawn = barsDrawn (bars);
    // A reading of 0 still counts as a drawn path, which keeps index 2 on the HIGH bar.
    ASSERT_EQ (drawn.size(), 3u);
    EXPECT_NEAR (drawn[0].getX(), 30.0f, 0.5f);
    EXPECT_NEAR (drawn[0].getWidth(), 170.0f, 0.5f);
    // 6 of 12 dB fills half of the 170 pixel track: 85.
    EXPECT_NEAR (drawn[2].getWidth(), 85.0f, 0.5f);
    auto rec = spacetest::record (200, 60, [&] (juce::Graphics& g) { bars.paint (g); });
    EXPECT_TRUE (rec.recorder->text().contains ("14.2")) << rec.recorder->text();

    levels = { 10.0f, 0.0f, 0.0f };
    for (int k = 0; k < 5; ++k)
        bars.timerCallback();
    // Each tick keeps 0.8 of the distance to the new reading, not of the value itself: the gap of
    // 4.2 shrinks to 4.2 x 0.328 = 1.38 after five ticks, giving about 11.38.
    EXPECT_NEAR (bars.values[0], 10.0f + 4.2f * std::pow (0.8f, 5.0f), 1.0e-4f);
    // With a target of 0 the whole value decays: 6 x 0.328 = 1.97.
    EXPECT_NEAR (bars.values[2], 6.0f * 0.33f, 0.02f);
}

TEST (GRBars, EmptyLabelsCallablesAndSources)
{
    // No labels: the tracks start at the left edge; an empty callable reads 0.
    std::vector<std::function<float()>> sources { [] { return 6.0f; }, {} };
    GRBars bars (sources, {}, juce::Colours::orange, 12.0f);
    bars.setSize (100, 40);
    bars.timerCallback();
    EXPECT_EQ (bars.values[1], 0.0f);
    const auto drawn = barsDrawn (bars);
    ASSERT_FALSE (drawn.empty());
    EXPECT_NEAR (drawn[0].getX(), 0.0f, 0.5f);
    // With no label column the full 100 pixels are track, and 6 of 12 dB fills 50.
    EXPECT_NEAR (drawn[0].getWidth(), 50.0f, 0.5f);

    // One label but no source: the number of sources decides what is painted, so not even the
    // label appears.
    GRBars none ({}, { "LOW" }, juce::Colours::orange, 12.0f);
    none.setSize (100, 40);
    none.timerCallback();
    auto rec = spacetest::record (100, 40, [&] (juce::Graphics& g) { none.paint (g); });
    EXPECT_TRUE (rec.recorder->ops.empty());
}

namespace
{
struct PanelRig
{
    PanelRig() : module (std::make_unique<MultibandComp> ("mb", "Multiband")), kit (std::make_unique<test::ModuleRig> (*module)) {}
    // Teardown runs from user to used: the panel works on the kit's state and reads the module's
    // reductions, and the kit was built on the module.
    ~PanelRig()
    {
        panel.reset();
        kit.reset();
        module.reset();
    }

    // Builds the panel through the module's own factory, then sizes it, which runs the layout. A
    // second call replaces the panel, so a reference from an earlier call is no longer valid. The
    // reference cast throws if the factory returns another type.
    ui::MbPanel& make (bool compact, int w, int h)
    {
        ModuleUIContext context;
        context.state = &kit->state();
        context.compact = compact;
        context.accent = juce::Colour (0xff00ff00);
        panel = module->createPanel (context);
        panel->setSize (w, h);
        return dynamic_cast<ui::MbPanel&> (*panel);
    }

    // Declared in dependency order: members initialise in this order, and the kit's initialiser
    // dereferences the module.
    std::unique_ptr<MultibandComp> module;
    std::unique_ptr<test::ModuleRig> kit;
    std::unique_ptr<juce::Component> panel;
};

using R = juce::Rectangle<int>;
} // namespace

TEST (MbPanel, FullLayoutAtTheDesignSize)
{
    PanelRig rig;
    auto& p = rig.make (false, 720, 360);
    EXPECT_FALSE (p.tabs.isVisible());
    EXPECT_EQ (p.bars->getBounds(), R (170, 12, 530, 62));
    EXPECT_EQ (p.lowMidKnob->getBounds(), R (36, 52, 110, 85));
    EXPECT_EQ (p.midHighKnob->getBounds(), R (36, 190, 110, 150));
    // Columns are 163 wide with a 16 pixel gap, so each starts 179 after the last.
    const int columns[] { 174, 353, 532 };
    for (int b = 0; b < 3; ++b)
    {
        const int x = columns[b];
        EXPECT_EQ (p.titles[b], R (x, 90, 163, 18));
        EXPECT_EQ (p.bandKnobs[b][0]->getBounds(), R (x, 108, 81, 121));
        // 163 does not divide evenly, so the last knob of a row takes the spare pixel: 81 + 82
        // here, 54 + 54 + 55 in the row below.
        EXPECT_EQ (p.bandKnobs[b][1]->getBounds(), R (x + 81, 108, 82, 121));
        EXPECT_EQ (p.bandKnobs[b][2]->getBounds(), R (x, 229, 54, 121));
        EXPECT_EQ (p.bandKnobs[b][3]->getBounds(), R (x + 54, 229, 54, 121));
        EXPECT_EQ (p.bandKnobs[b][4]->getBounds(), R (x + 108, 229, 55, 121));
        for (auto& k : p.bandKnobs[b])
            EXPECT_TRUE (k->isVisible());
    }
    EXPECT_EQ (p.bandKnobs[2][4]->slider.getValue(), 0.0);
    EXPECT_EQ (p.bandKnobs[0][0]->name, "Thresh");
    EXPECT_TRUE (p.bandKnobs[1][2]->compact);

    auto rec = spacetest::record (720, 360, [&] (juce::Graphics& g) { p.paint (g); });
    // With the separators stripped, a title recorded in several pieces still matches as one word.
    const auto text = rec.recorder->text().removeCharacters ("|");
    EXPECT_TRUE (text.contains ("LOWBAND") && text.contains ("MIDBAND") && text.contains ("HIGHBAND")) << text;

    // Where the tab bar would be, a click changes nothing.
    p.tabs.mouseDown (uitest::mouseAt (p.tabs, 290.0f, 10.0f));
    // Switching bands would hide ten of the fifteen knobs, so full visibility shows the click was
    // ignored.
    for (auto& band : p.bandKnobs)
        for (auto& k : band)
            EXPECT_TRUE (k->isVisible());
}

TEST (MbPanel, CompactLayoutAndBandTabs)
{
    PanelRig rig;
    rig.module->bandReduction[1].store (5.0f);
    auto& p = rig.make (true, 300, 230);
    EXPECT_EQ (p.bars->getBounds(), R (4, 4, 169, 63));
    EXPECT_EQ (p.lowMidKnob->getBounds(), R (173, 2, 61, 67));
    EXPECT_EQ (p.midHighKnob->getBounds(), R (234, 2, 62, 67));
    EXPECT_EQ (p.tabs.getBounds(), R (4, 72, 292, 22));
    EXPECT_TRUE (p.tabs.isVisible());
    for (int k = 0; k < 5; ++k)
    {
        // Five equal columns of 58 use 290 of the 292 pixels; the remaining two stay empty at the
        // right.
        EXPECT_EQ (p.bandKnobs[0][k]->getBounds(), R (4 + 58 * k, 96, 58, 132));
        EXPECT_TRUE (p.bandKnobs[0][k]->isVisible());
        EXPECT_FALSE (p.bandKnobs[2][k]->isVisible());
    }

    // The bars read the module's band reductions.
    p.bars->timerCallback();
    // One tick is enough to reach 5 because rising readings are not smoothed.
    EXPECT_EQ (p.bars->values, (std::vector<float> { 0.0f, 5.0f, 0.0f }));
    EXPECT_EQ (p.bars->labels, (juce::StringArray { "LOW", "MID", "HIGH" }));

    // The right third of the tab bar: the high band's knobs where the low band's were.
    p.tabs.mouseDown (uitest::mouseAt (p.tabs, 250.0f, 10.0f));
    // Each tab is about 97 pixels wide, so x = 250 falls past the second boundary near 195.
    EXPECT_EQ (p.tabs.selected, 2);
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_TRUE (p.bandKnobs[2][k]->isVisible());
        EXPECT_EQ (p.bandKnobs[2][k]->getBounds(), R (4 + 58 * k, 96, 58, 132));
        EXPECT_FALSE (p.bandKnobs[0][k]->isVisible());
        EXPECT_FALSE (p.bandKnobs[1][k]->isVisible());
    }
    // Nothing is compared here; painting after the band switch only has to complete.
    uitest::render (p);
}

TEST (MbPanel, TinyPanelsCollapseToZeroSizes)
{
    for (bool compact : { true, false })
    {
        PanelRig rig;
        auto& p = rig.make (compact, 4, 4);
        // At 4 x 4 the margins use up all the room. Sizes must stop at zero instead of going
        // negative, and each child must lose at least one dimension so that nothing is left to
        // draw.
        for (auto* child : p.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0);
            EXPECT_GE (child->getHeight(), 0);
            EXPECT_TRUE (child->getWidth() == 0 || child->getHeight() == 0) << compact;
        }
        uitest::render (p);
        p.setSize (0, 0);
        uitest::render (p);
        // A click on a tab bar without any area must also be survived, although there is no width
        // to divide into thirds.
        p.tabs.mouseDown (uitest::mouseAt (p.tabs, 0.0f, 0.0f));
    }
}
