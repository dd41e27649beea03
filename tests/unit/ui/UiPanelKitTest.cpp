/*
 * Exercises the shared panel toolkit: drawing helpers, a cached layer, and the pieces that tie
 * controls to parameters. Drawing tests pass a paint lambda to record and then inspect the logged
 * operations, the resulting image or both. Parameter tests use a fixture that puts a small module
 * in a rig and works on the rig's parameter state. Changes made through that state reach watchers
 * and controls by way of the message loop, so these tests pump messages before they check the
 * outcome.
 */
#include "ui/PanelKit.h"
#include "tests/unit/DrawRecorder.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/UiTestSupport.h"
#include "ui/ZTLookAndFeel.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using zt::spacetest::record;

namespace
{
// The smallest module that offers both parameter kinds the tests need, one choice and three
// floats. Its audio methods do nothing because only the parameters matter here.
struct KitModule : Module
{
    KitModule() : Module ("kit", "Kit") {}
    void addParameters (ParamDeclarer& d) override
    {
        d.choice (pick, "pick", "Pick", { "One", "Two", "Three" }, 0);
        d.flt (a, "a", "A", 0.0f, 1.0f, 0.0f);
        d.flt (b, "b", "B", 0.0f, 1.0f, 0.0f);
        d.flt (c, "c", "C", 0.0f, 1.0f, 0.0f);
    }
    void prepare (double, int, int) override {}
    void reset() override {}
    void process (juce::AudioBuffer<float>&, const ProcessContext&) override {}
    FloatParam pick, a, b, c;
};

struct SpacePanelKitParams : ::testing::Test
{
    KitModule module;
    // Member order matters: the rig is built from the module, and state refers into the rig.
    // GoogleTest makes a new fixture for each test, so parameter values do not carry over.
    test::ModuleRig rig { module };
    juce::AudioProcessorValueTreeState& state = rig.state();

    // Takes the short id, such as "a", while the toolkit classes want the full id from
    // module.paramId.
    void set (const char* shortId, float value) { rig.set (shortId, value); }
};
} // namespace

TEST (SpacePanelKit, DrawLabelWritesCapitalsAndCutsWithoutEllipsis)
{
    const auto wide = record (300, 20, [] (juce::Graphics& g)
                              { spaceui::drawLabel (g, "Decay envelope", { 0, 0, 300, 14 }, juce::Colours::white,
                                                    juce::Justification::centredLeft, 10.0f); });
    // The recorded text leaves out the space, so the whole label counts 13 letters; the narrow
    // case below relies on that number.
    EXPECT_EQ (wide.recorder->text(), "DECAYENVELOPE");

    const auto narrow = record (300, 20, [] (juce::Graphics& g)
                                { spaceui::drawLabel (g, "Decay envelope", { 0, 0, 40, 14 }, juce::Colours::white,
                                                      juce::Justification::centredLeft, 10.0f); });
    const auto cut = narrow.recorder->text();
    // An empty string is a prefix of any text, so the startsWith check alone would accept a label
    // that drew nothing.
    EXPECT_FALSE (cut.isEmpty());
    EXPECT_TRUE (juce::String ("DECAYENVELOPE").startsWith (cut) && cut.length() < 13) << cut;
    EXPECT_FALSE (cut.containsAnyOf (".?")) << cut;
}

TEST (SpacePanelKit, CardHasItsHighlightOnlyWhenWiderThanTwoCorners)
{
    // With a corner of 8 the highlight spans width - 16: nothing is left at 16, and one pixel at
    // 17.
    struct Case { float width; int highlights; };
    for (const auto& c : { Case { 10.0f, 0 }, Case { 16.0f, 0 }, Case { 17.0f, 1 }, Case { 100.0f, 1 } })
    {
        const auto r = record (120, 60, [&] (juce::Graphics& g)
                               { spaceui::paintCard (g, { 0.0f, 0.0f, c.width, 40.0f }, juce::Colour (0xff3d6bffu), 8.0f); });
        int highlights = 0;
        // Only rectangles in this exact faint white count, so other rectangles would not upset the
        // tally.
        for (const auto& op : r.recorder->of ('r'))
            if (op.colour == juce::Colours::white.withAlpha ((juce::uint8) 9))
            {
                ++highlights;
                EXPECT_EQ (op.area, juce::Rectangle<float> (8.0f, 1.0f, c.width - 16.0f, 1.0f));
            }
        EXPECT_EQ (highlights, c.highlights) << "width " << c.width;
        EXPECT_EQ (r.recorder->of ('p').size(), 4u) << "three fills and the outline, width " << c.width;
    }
}

TEST (SpacePanelKit, FillUnderCurveFadesToAFaintBottom)
{
    for (const float alpha : { 0.0f, 1.0f })
    {
        juce::Path square;
        square.addRectangle (0.0f, 0.0f, 20.0f, 100.0f);
        const auto r = record (20, 100, [&] (juce::Graphics& g)
                               { spaceui::fillUnderCurve (g, square, juce::Colour (0xff3d6bffu), { 0.0f, 0.0f, 20.0f, 100.0f }, alpha); });
        EXPECT_NEAR (r.image.getPixelAt (10, 0).getAlpha(), alpha * 255.0f, 3.0f) << alpha;
        // The bottom keeps its faint alpha of about 5 whatever alpha is passed in; only the top
        // follows the argument.
        EXPECT_NEAR (r.image.getPixelAt (10, 99).getAlpha(), 5, 1) << alpha;
        // Row 55 is a little past halfway, leaving about 0.45 of the top alpha: 114.75 for alpha
        // 1. For alpha 0 the faint bottom still contributes nearly 3 levels here, which the
        // tolerance has to absorb.
        EXPECT_NEAR (r.image.getPixelAt (10, 55).getAlpha(), 0.45f * alpha * 255.0f, 3.0f) << alpha;
    }
}

TEST (SpacePanelKit, GlowIsAWideVariantHaloUnderTheGradientStroke)
{
    const juce::Colour accent (0xff3d6bffu);
    juce::Path line;
    line.startNewSubPath (20.0f, 30.0f);
    line.lineTo (180.0f, 30.0f);
    const auto r = record (200, 60, [&] (juce::Graphics& g)
                           { spaceui::strokeGlow (g, line, accent, { 0.0f, 0.0f, 200.0f, 60.0f }, 2.0f); });
    const auto strokes = r.recorder->of ('p');
    // Order counts: the halo must come first or it would cover the sharp line.
    ASSERT_EQ (strokes.size(), 2u);
    EXPECT_EQ (strokes[0].colour, ui::accentVariant (accent).withAlpha ((juce::uint8) 56));
    EXPECT_FALSE (strokes[0].gradient);
    // The line is horizontal, so the height of its area is the stroke width: 3.2 x 2 = 6.4. A
    // round cap adds half of that, 3.2, beyond the start at x = 20, where a flat cap would add
    // nothing.
    EXPECT_NEAR (strokes[0].area.getHeight(), 6.4f, 0.05f);
    EXPECT_NEAR (strokes[0].area.getX(), 20.0f - 3.2f, 0.05f) << "round caps";
    EXPECT_TRUE (strokes[1].gradient);
    EXPECT_EQ (strokes[1].colour, accent);
    EXPECT_NEAR (strokes[1].area.getHeight(), 2.0f, 0.05f);
}

TEST (SpacePanelKit, FrequencyAxisIsLogarithmicAndUnlimitedAbove)
{
    // 632.456 is the square root of 20 x 20000, the logarithmic middle. 40 kHz gives log 2000 /
    // log 1000 = 1.1003, past the right edge, while 10 Hz is held at the left edge.
    struct Case { float frequency, expected; };
    for (const auto& c : { Case { 10.0f, 0.0f }, Case { 20.0f, 0.0f }, Case { 632.456f, 0.5f }, Case { 20000.0f, 1.0f },
                           Case { 40000.0f, 1.1003433f } })
        EXPECT_NEAR (spaceui::frequencyToX (c.frequency, 50.0f, 400.0f, 20.0f, 20000.0f), 50.0f + 400.0f * c.expected, 1.0e-3f)
            << c.frequency << " Hz";
}

TEST (SpacePanelKit, FrequencyGridLinesAndLabels)
{
    const auto full = record (600, 100, [] (juce::Graphics& g) { spaceui::paintFrequencyGrid (g, { 0.0f, 0.0f, 600.0f, 100.0f }); });
    const auto lines = full.recorder->of ('r');
    ASSERT_EQ (lines.size(), 8u);
    EXPECT_EQ (lines[4].area, juce::Rectangle<float> (339.0f, 0.0f, 1.0f, 100.0f)); // 1 kHz at 339.79
    // Three labels run together: 100, 1k and 10k. Each starts 3 pixels right of its frequency's
    // unrounded position, so 1k is at 339.79 + 3 = 342.79.
    EXPECT_EQ (full.recorder->text(), "1001k10k");
    EXPECT_NEAR (full.recorder->xOf ("1k"), 342.79f, 0.01f);
    EXPECT_NEAR (full.recorder->xOf ("10k"), 542.79f, 0.01f);
    EXPECT_NEAR (full.recorder->of ('g').front().area.getY(), 87.0f, 12.0f); // along the bottom

    // A plot with no height draws no lines but keeps its labels.
    const auto flat = record (600, 10, [] (juce::Graphics& g) { spaceui::paintFrequencyGrid (g, { 0.0f, 5.0f, 600.0f, 0.0f }); });
    EXPECT_TRUE (flat.recorder->of ('r').empty());
    EXPECT_EQ (flat.recorder->text(), "1001k10k");
}

TEST (SpacePanelKit, LayerCacheDrawsWhatTheLayerDrawsAndRedrawsOnlyOnChange)
{
    int draws = 0;
    const auto layer = [&] (juce::Graphics& g)
    {
        ++draws;
        spaceui::paintCard (g, { 0.0f, 0.0f, 120.0f, 50.0f }, juce::Colour (0xff3d6bffu), 8.0f);
        g.setColour (juce::Colours::orange);
        // The half-pixel edge exposes a cache of the wrong resolution: at scale 1 column 30 is
        // half covered, while at scale 2 the edge falls exactly on column 61. The sampling step of
        // 3 does visit column 30.
        g.fillRect (juce::Rectangle<float> (30.5f, 10.0f, 7.0f, 20.0f));
    };
    const auto pixels = [] (float scale, const std::function<void (juce::Graphics&)>& paint)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (120 * scale), juce::roundToInt (50 * scale), true,
                           juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setColour (juce::Colours::white.withAlpha (0.08f)); // a translucent colour left by earlier drawing
        paint (g);
        return image;
    };

    spaceui::LayerCache cache;
    const auto cached = [&] (int keyValue)
    {
        // keyValue is captured by value because the returned lambda outlives this call; a
        // reference to the argument would dangle.
        return [&, keyValue] (juce::Graphics& g)
        {
            spaceui::LayerCache::Key key;
            key << keyValue << juce::String ("same");
            cache.draw (g, { 0, 0, 120, 50 }, std::move (key), layer);
        };
    };
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto direct = pixels (scale, layer);
        // The direct rendering above also ran the layer, so the count starts again here.
        draws = 0;
        // Both images are painted before any comparison, the second one from the cache. At scale 2
        // the key is still 1, yet the layer must be drawn again, because the scale 1 copy no
        // longer fits.
        for (const auto& image : { pixels (scale, cached (1)), pixels (scale, cached (1)) })
            for (int y = 0; y < direct.getHeight(); y += 3)
                for (int x = 0; x < direct.getWidth(); x += 3)
                    ASSERT_EQ (image.getPixelAt (x, y), direct.getPixelAt (x, y)) << scale << ": " << x << ", " << y;
        EXPECT_EQ (draws, 1) << "drawn once at scale " << scale;
    }
    // Scale and area stay as in the last pass, so only the key can cause this redraw.
    pixels (2.0f, cached (2));
    EXPECT_EQ (draws, 2) << "a new key";
}

TEST_F (SpacePanelKitParams, WatcherFoldsChangesIntoOneCallbackAndIgnoresOthers)
{
    int calls = 0;
    auto watcher = std::make_unique<spaceui::ParamWatcher> (
        state, juce::StringArray { module.paramId ("a"), "kit_missing", module.paramId ("b"), module.paramId ("a") },
        [&] { ++calls; });

    set ("a", 0.3f);
    set ("b", 0.6f);
    set ("a", 0.9f);
    test::pumpMessages (30);
    EXPECT_EQ (calls, 1);

    set ("c", 0.5f);
    test::pumpMessages (30);
    EXPECT_EQ (calls, 1) << "an unwatched parameter reports nothing";

    set ("b", 0.1f);
    test::pumpMessages (30);
    EXPECT_EQ (calls, 2);

    // Destroying the watcher before the messages are pumped must drop the queued callback as well
    // as stop later ones.
    set ("a", 0.2f); // pending when the watcher goes
    watcher.reset();
    test::pumpMessages (30);
    set ("a", 0.4f);
    test::pumpMessages (30);
    EXPECT_EQ (calls, 2) << "nothing after destruction";
}

TEST_F (SpacePanelKitParams, ComboFollowsItsChoiceBothWays)
{
    spaceui::ParamCombo combo (state, module.paramId ("pick"));
    ASSERT_EQ (combo.getNumItems(), 3);
    // Item ids are the choice index plus one, since JUCE reserves id 0 for no selection. Below, id
    // 2 therefore stores index 1, and index 2 selects id 3.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (combo.getItemId (i), i + 1);
    EXPECT_EQ (combo.getSelectedId(), 1);
    EXPECT_EQ (combo.getJustificationType().getFlags(), juce::Justification::centred);

    // The synchronous notification lets the parameter be read on the next line without pumping
    // messages.
    combo.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (module.pick.get(), 1.0f);

    set ("pick", 2.0f); // the host picks index 2
    test::pumpMessages (30);
    EXPECT_EQ (combo.getSelectedId(), 3);

    // Neither id leads to a choice parameter, so the combo must still construct, with no items and
    // no attachment.
    for (const char* unbound : { "kit_a", "kit_nothing" })
    {
        spaceui::ParamCombo empty (state, unbound);
        EXPECT_EQ (empty.getNumItems(), 0) << unbound;
        EXPECT_EQ (empty.attachment, nullptr) << unbound;
        EXPECT_EQ (empty.getJustificationType().getFlags(), juce::Justification::centred);
    }
}

TEST_F (SpacePanelKitParams, MainKnobsFollowThePanelOthersAreAlwaysCompact)
{
    const juce::Colour accent (0xff3d6bffu);
    for (const bool compactPanel : { false, true })
    {
        // Declared before the knobs so that it outlives them. The panel does not own its children:
        // the returned pointers do, and each knob leaves the panel when it is destroyed.
        juce::Component panel;
        spaceui::KnobFactory factory { &state, &module, &accent, &panel, compactPanel };
        auto main = factory.makeMain ("a", "Alpha");
        auto small = factory.make ("b", "Beta");
        EXPECT_EQ (main->compact, compactPanel);
        EXPECT_TRUE (small->compact);
        EXPECT_EQ (main->name, "Alpha");
        EXPECT_EQ (main->attachment != nullptr, true);
        // Children must appear in the order they were made, with nothing else added to the panel.
        ASSERT_EQ (panel.getNumChildComponents(), 2);
        EXPECT_EQ (panel.getChildComponent (0), main.get());
        EXPECT_EQ (panel.getChildComponent (1), small.get());
        EXPECT_TRUE (main->isVisible() && small->isVisible());
    }
}
