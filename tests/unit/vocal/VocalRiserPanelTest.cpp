// The riser's panel: bounds in both forms and at sizes too small for the content, the stage rows'
// text and bars, and what the meter draws in each form.
#include "modules/vocal/RiserPanel.h"
#include "tests/testproduct/TestSupport.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/DrawRecorder.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::ui;

namespace
{
// Declaration order matters here: members are destroyed in reverse, so the panel goes before the
// rig whose state it was given and the riser that made it.
struct PanelFixture
{
    Riser riser { "rsr", "Riser" };
    test::ModuleRig rig { riser };
    ModuleUIContext context;
    std::unique_ptr<juce::Component> component;
    // A non-owning view of the object held by component, for reaching the panel's own members.
    RiserPanel* panel = nullptr;

    explicit PanelFixture (bool compact)
    {
        context.state = &rig.state();
        context.compact = compact;
        component = riser.createPanel (context);
        // The cast gives null if the riser returns another component type. GoogleTest's fatal
        // assertions cannot be used in a constructor, so the check is left to the first test.
        panel = dynamic_cast<RiserPanel*> (component.get());
        const auto size = riser.getPanelSize (compact);
        component->setSize (size.width, size.height);
        component->setVisible (true);
    }
};

// Calls paint directly on a recording Graphics of the meter's own size, so the drawn text can be
// searched without a window or reading pixels.
juce::String drawnText (RiserMeter& meter)
{
    auto recording = spacetest::record (meter.getWidth(), meter.getHeight(), [&] (juce::Graphics& g) { meter.paint (g); });
    return recording.recorder->text();
}
} // namespace

TEST (VocalRiserPanel, BoundsInBothForms)
{
    PanelFixture full (false);
    ASSERT_NE (full.panel, nullptr);
    EXPECT_EQ (full.riser.getPanelSize (false), (PanelSize { 760, 400 }));
    EXPECT_EQ (full.riser.getPanelSize (true), (PanelSize { 300, 230 }));
    auto& p = *full.panel;
    EXPECT_EQ (p.syncBox->getBounds(), (juce::Rectangle<int> { 20, 191, 170, 28 }));
    EXPECT_EQ (p.riseKnob->getBounds(), (juce::Rectangle<int> { 10, 12, 190, 175 }));
    EXPECT_EQ (p.meter->getBounds(), (juce::Rectangle<int> { 210, 8, 540, 211 }));
    // Eight columns of 92 starting at x = 10 end at 746, inside the width of 760; the row ends at
    // 227 + 165 = 392 of 400.
    const auto knobs = p.stageKnobs();
    ASSERT_EQ (knobs.size(), 8u);
    const char* names[] = { "Curve", "Filter", "Space", "Echo", "Phaser", "Drive", "Width", "Noise" };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (knobs[(size_t) i]->getBounds(), (juce::Rectangle<int> { 10 + 92 * i, 227, 92, 165 })) << i;
        EXPECT_EQ (knobs[(size_t) i]->name, names[i]);
    }
    EXPECT_EQ (p.syncBox->getNumItems(), 6);

    PanelFixture compact (true);
    auto& c = *compact.panel;
    EXPECT_EQ (c.syncBox->getBounds(), (juce::Rectangle<int> { 4, 204, 116, 24 }));
    EXPECT_EQ (c.riseKnob->getBounds(), (juce::Rectangle<int> { 4, 4, 116, 198 }));
    EXPECT_EQ (c.meter->getBounds(), (juce::Rectangle<int> { 126, 2, 170, 226 }));
    // The compact form has no stage knobs, so code that walks this list must accept an empty one.
    EXPECT_TRUE (c.stageKnobs().empty());
}

TEST (VocalRiserPanel, TooSmallAPanelGetsNoNegativeSize)
{
    // The sizes cover an empty panel, one smaller than the margins, and one with some width but
    // too little height for the lower controls.
    for (const bool compact : { false, true })
        for (const auto size : { juce::Point<int> { 0, 0 }, juce::Point<int> { 12, 6 }, juce::Point<int> { 250, 30 } })
        {
            PanelFixture f (compact);
            f.component->setSize (size.x, size.y);
            for (auto* child : f.component->getChildren())
            {
                EXPECT_GE (child->getWidth(), 0) << size.toString() << (compact ? " compact" : " full");
                EXPECT_GE (child->getHeight(), 0) << size.toString() << (compact ? " compact" : " full");
            }
            // The image is kept at least 1 x 1 because a 0 x 0 panel still needs something to
            // paint into.
            auto image = juce::Image (juce::Image::ARGB, std::max (1, size.x), std::max (1, size.y), true);
            juce::Graphics g (image);
            f.component->paintEntireComponent (g, true);  // nothing to assert beyond surviving
        }
}

TEST (VocalRiserPanel, StageRowsReadTheMetersAndParameters)
{
    PanelFixture f (false);
    // These settings scale the bars: at amount 0.5, Space 80 gives 0.8 * 0.5 = 0.4. Noise goes
    // with the square, so 100 % gives 0.25.
    f.rig.set ({ { "space", 80.0f }, { "echo", 50.0f }, { "phaser", 40.0f }, { "noise", 100.0f } });
    auto& meter = *f.panel->meter;

    struct Case
    {
        const char* name;
        float highpass, space, echo, amount;
        const char* values[5];
        float fractions[5];
    };
    // The high-pass bar is logarithmic from 10 Hz to 3 kHz: ln(99.96) / ln(300) is about 0.8073.
    // 999.6 is still below 1000, so it keeps the Hz form and rounds to "1000 Hz" instead of "1.0
    // kHz".
    const Case cases[] = {
        { "idle", 10.0f, 0.0f, 0.0f, 0.0f, { "10 Hz", "0.0 s", "0 % fb", "0 %", "0 %" }, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { "full", 3000.0f, 6.8f, 0.55f, 1.0f, { "3.0 kHz", "6.8 s", "55 % fb", "40 %", "100 %" }, { 1.0f, 0.8f, 0.5f, 0.4f, 1.0f } },
        { "half", 999.6f, 3.0f, 0.4f, 0.5f, { "1000 Hz", "3.0 s", "40 % fb", "20 %", "25 %" }, { 0.80735f, 0.4f, 0.25f, 0.2f, 0.25f } },
    };
    const char* labels[] = { "Highpass", "Space", "Echo", "Phaser", "Noise" };
    for (const auto& c : cases)
    {
        f.riser.highpassMeter.store (c.highpass);
        f.riser.spaceMeter.store (c.space);
        f.riser.echoMeter.store (c.echo);
        // The amount is passed in, so the rows are tested apart from the meter's smoothing, while
        // the other readings come from the values just stored.
        const auto rows = meter.stageRows (c.amount);
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ (rows[(size_t) i].label, labels[i]) << c.name;
            EXPECT_EQ (rows[(size_t) i].value, c.values[i]) << c.name << " " << labels[i];
            EXPECT_NEAR (rows[(size_t) i].fraction, c.fractions[i], 1.0e-4f) << c.name << " " << labels[i];
        }
    }
}

TEST (VocalRiserPanel, MeterDrawsRowsOnlyInTheFullFormAndFollowsTheAmount)
{
    PanelFixture full (false), compact (true);
    for (auto* f : { &full, &compact })
    {
        f->riser.amountMeter.store (1.0f);
        // Calling the timer by hand makes the smoothing exact. Each tick covers 0.3 of the
        // remaining distance: 0 to 0.3, then 0.3 + 0.3 * 0.7 = 0.51.
        f->panel->meter->timerCallback();
        EXPECT_NEAR (f->panel->meter->displayedAmount, 0.3f, 1.0e-6f);
        f->panel->meter->timerCallback();
        EXPECT_NEAR (f->panel->meter->displayedAmount, 0.51f, 1.0e-6f);
    }
    const auto fullText = drawnText (*full.panel->meter);
    const auto compactText = drawnText (*compact.panel->meter);
    // The stored amount is 1, so "51%" shows that the drawing uses the smoothed value in both
    // forms.
    EXPECT_TRUE (fullText.contains ("51%")) << fullText;
    EXPECT_TRUE (compactText.contains ("51%")) << compactText;
    for (const char* label : { "Highpass", "Space", "Echo", "Phaser", "Noise" })
    {
        EXPECT_TRUE (fullText.contains (label)) << fullText;
        EXPECT_FALSE (compactText.contains (label)) << compactText;
    }
}
