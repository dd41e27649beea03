// The opto compressor's panel: both layouts, the needle swap, the colour knob's name, the caption.
#include "modules/vocal/OptoCompPanel.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::ui;

namespace
{
struct PanelRig
{
    // Builds the panel in the order it needs: stored settings first, then the context with its
    // state and form, then the panel, and last its size, which triggers the layout.
    explicit PanelRig (bool compact, int variant = 0, std::vector<std::pair<juce::String, float>> stored = {})
        : module ("opto", variant, "Opto"), rig (module)
    {
        rig.set (stored);
        context.state = &rig.state();
        context.compact = compact;
        const auto size = module.getPanelSize (compact);
        component = module.createPanel (context);
        // Null if the module returned another kind of component; the layout test asserts on this
        // before it uses the controls.
        panel = dynamic_cast<OptoPanel*> (component.get());
        component->setSize (size.width, size.height);
    }

    // The order of these members matters. rig is built from module, so module comes first, and
    // since members are destroyed in reverse, component goes before the context, rig and module it
    // was made from. panel is a plain view into component and owns nothing.
    OptoComp module;
    test::ModuleRig rig;
    ModuleUIContext context;
    std::unique_ptr<juce::Component> component;
    OptoPanel* panel = nullptr;
};

using Bounds = juce::Rectangle<int>;
} // namespace

TEST (OptoPanel, LaysOutEveryControlInBothForms)
{
    struct Case
    {
        const char* name;
        // Returning the base class lets knobs, bars and needles share one table; the lambdas
        // capture nothing, so they convert to plain function pointers.
        juce::Component* (*control) (OptoPanel&);
        Bounds full, compact; // empty compact bounds: hidden there
    };
    // Both needles have the same bounds because they take turns in one place. In full form the
    // large knobs mirror each other, 24 pixels from either edge: 558 + 178 = 736 = 760 - 24. In
    // compact form five knobs stand in a row, 58 pixels apart.
    const Case cases[] = {
        { "gain", [] (OptoPanel& p) -> juce::Component* { return p.gainKnob.get(); }, { 24, 81, 178, 218 }, { 4, 115, 58, 113 } },
        { "peak", [] (OptoPanel& p) -> juce::Component* { return p.peakKnob.get(); }, { 558, 81, 178, 218 }, { 62, 115, 58, 113 } },
        { "gr needle", [] (OptoPanel& p) -> juce::Component* { return p.grNeedle.get(); }, { 230, 18, 300, 151 }, { 75, 15, 150, 43 } },
        { "vu needle", [] (OptoPanel& p) -> juce::Component* { return p.vuNeedle.get(); }, { 230, 18, 300, 151 }, { 75, 15, 150, 43 } },
        { "mode", [] (OptoPanel& p) -> juce::Component* { return p.modeBar.get(); }, { 222, 175, 154, 26 }, { 24, 89, 252, 26 } },
        { "meter", [] (OptoPanel& p) -> juce::Component* { return p.meterBar.get(); }, { 384, 175, 154, 26 }, {} },
        { "link", [] (OptoPanel& p) -> juce::Component* { return p.linkToggle.get(); }, { 222, 205, 154, 24 }, {} },
        { "ext sc", [] (OptoPanel& p) -> juce::Component* { return p.extScToggle.get(); }, { 384, 205, 154, 24 }, {} },
        { "emphasis", [] (OptoPanel& p) -> juce::Component* { return p.emphasisKnob.get(); }, { 218, 235, 108, 96 }, { 120, 115, 58, 113 } },
        { "colour", [] (OptoPanel& p) -> juce::Component* { return p.colourKnob.get(); }, { 326, 235, 108, 96 }, { 178, 115, 58, 113 } },
        { "memory", [] (OptoPanel& p) -> juce::Component* { return p.memoryKnob.get(); }, { 434, 235, 108, 96 }, { 236, 115, 58, 113 } },
        { "history", [] (OptoPanel& p) -> juce::Component* { return p.history.get(); }, { 222, 335, 316, 23 }, {} },
    };
    PanelRig full (false), compact (true);
    ASSERT_NE (full.panel, nullptr);
    ASSERT_NE (compact.panel, nullptr);
    EXPECT_EQ (full.component->getBounds(), Bounds (0, 0, 760, 380));
    EXPECT_EQ (compact.component->getBounds(), Bounds (0, 0, 300, 230));
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.control (*full.panel)->getBounds(), c.full) << c.name;
        // With the default meter choice the VU needle is the one control hidden in full form.
        EXPECT_EQ (c.control (*full.panel)->isVisible(), juce::String (c.name) != "vu needle") << c.name;
        // For controls that the compact form does show, only the bounds are compared here; needle
        // visibility there is checked by the next test.
        if (c.compact.isEmpty())
            EXPECT_FALSE (c.control (*compact.panel)->isVisible()) << c.name << " compact";
        else
            EXPECT_EQ (c.control (*compact.panel)->getBounds(), c.compact) << c.name << " compact";
    }

    // Every size down to nothing lays out without a negative extent.
    for (bool isCompact : { false, true })
        for (auto [w, h] : { std::pair { 0, 0 }, { 10, 400 }, { 900, 20 }, { 40, 40 } })
        {
            // A new panel each time, so no size inherits the layout of the one before.
            PanelRig p (isCompact);
            p.component->setSize (w, h);
            for (auto* child : p.component->getChildren())
                EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0) << w << " x " << h;
            // Painting must cope with these sizes as well, not only the layout.
            uitest::render (*p.component);
        }
}

TEST (OptoPanel, MeterChoiceSwapsTheNeedlesOnTheNextTick)
{
    for (bool compact : { false, true })
    {
        PanelRig p (compact);
        EXPECT_EQ (p.panel->getTimerInterval(), 100);
        struct Step
        {
            float meter;
            bool output;
        };
        // Returning to 0 after each output choice makes every step a real change, so a needle that
        // failed to swap back would show.
        for (const auto& s : { Step { 1.0f, true }, Step { 0.0f, false }, Step { 2.0f, true }, Step { 0.0f, false } })
        {
            p.rig.set ("meter", s.meter);
            // The panel takes up the new choice on its timer, every 100 ms. Calling the tick
            // directly spares the test a wait and a running message loop.
            p.panel->timerCallback();
            EXPECT_EQ (p.panel->vuNeedle->isVisible(), s.output) << "meter " << s.meter << (compact ? " compact" : "");
            EXPECT_EQ (p.panel->grNeedle->isVisible(), ! s.output) << "meter " << s.meter << (compact ? " compact" : "");
        }
    }
}

TEST (OptoPanel, ColourKnobIsNamedByTheCellAndTheCaptionShowsOnlyInFullForm)
{
    // The temporary rig lives until the end of the whole statement, so its knob can still be read
    // here.
    EXPECT_EQ (PanelRig (false, 0).panel->colourKnob->name, "Tube");
    EXPECT_EQ (PanelRig (true, 1).panel->colourKnob->name, "Iron");
    EXPECT_EQ (OptoComp ("opto", 1, "Opto").colourTag, "9000K");
    EXPECT_EQ (OptoComp ("opto", 0, "Opto").colourTag, "12000K");

    // The panel's own painting (without its children): caption pixels in the bottom strip.
    auto paintedPixels = [] (PanelRig& p)
    {
        // The image starts fully transparent, so any pixel with alpha above zero was painted by
        // the panel. The software type keeps the pixels in ordinary memory.
        juce::Image image (juce::Image::ARGB, p.component->getWidth(), p.component->getHeight(), true,
                           juce::SoftwareImageType());
        juce::Graphics g (image);
        p.panel->paint (g);
        // lit counts painted pixels in the bottom 14 rows and outside counts the rest. At a height
        // of 380 the strip starts at row 366, below the history, which ends at 358.
        int lit = 0, outside = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    (y >= image.getHeight() - 14 ? lit : outside) += 1;
        return std::pair { lit, outside };
    };
    PanelRig full (false), compact (true);
    const auto [fullLit, fullOutside] = paintedPixels (full);
    EXPECT_GT (fullLit, 100);
    EXPECT_EQ (fullOutside, 0);
    // The extra parentheses are needed: braces do not shield a comma from the preprocessor, which
    // would otherwise split the pair into two macro arguments.
    EXPECT_EQ (paintedPixels (compact), (std::pair { 0, 0 }));
}
