// The panels of the colour and low-end modules: the tape and sub stacks with their meters, the
// clipper's and the transient shaper's layouts, the clip curve and the shaper's history.
#include "modules/mastering_bus/SoftClipperPanel.h"
#include "modules/mastering_bus/SubPanel.h"
#include "modules/mastering_bus/TapePanel.h"
#include "modules/mastering_bus/TransientPanel.h"
#include "ui/MiniMeter.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/UiTestSupport.h"
#include "ui/Widgets.h"
#include <gtest/gtest.h>

using namespace zt;

namespace
{
// Owns a module, the rig that supplies its parameter state, and the recipe for building its panel.
// The kit is constructed on a reference to the module, so the module is declared first and
// released last.
template <typename ModuleType>
struct PanelRig
{
    PanelRig() : module (std::make_unique<ModuleType> ("m", "Module")), kit (std::make_unique<test::ModuleRig> (*module)) {}
    ~PanelRig()
    {
        kit.reset();
        module.reset();
    }

    // The context points into the kit's state, so a returned panel must not outlive this rig. The
    // tests declare the rig first and the panel after it, which destroys them in the right order.
    std::unique_ptr<juce::Component> panel (bool compact)
    {
        ModuleUIContext context;
        context.state = &kit->state();
        context.compact = compact;
        context.accent = juce::Colour (0xff00ff00);
        return module->createPanel (context);
    }

    std::unique_ptr<ModuleType> module;
    std::unique_ptr<test::ModuleRig> kit;
};

// Lays the panel out at a size, checks that no child gets a negative size, and paints it.
void layOutAndPaint (juce::Component& panel, int w, int h)
{
    // Setting the size runs the panel's layout synchronously, so the children's bounds can be read
    // on the next line without a message loop.
    panel.setSize (w, h);
    for (auto* child : panel.getChildren())
    {
        EXPECT_GE (child->getWidth(), 0) << w << " x " << h;
        EXPECT_GE (child->getHeight(), 0) << w << " x " << h;
    }
    uitest::render (panel);
}

// Collects knob names in row order, then item order. Meters and choice bars fail the cast and are
// skipped, so the list pins both which knobs exist and their sequence across rows.
std::vector<juce::String> knobNames (const toneui::StackPanel& panel)
{
    std::vector<juce::String> names;
    for (const auto& row : panel.rows)
        for (auto* item : row.items)
            if (auto* k = dynamic_cast<ui::Knob*> (item))
                names.push_back (k->name);
    return names;
}
} // namespace

TEST (TapePanel, RowsMetersAndSizes)
{
    PanelRig<TapeColor> rig;
    // Both modes must produce the same four rows; the expectations below make no distinction
    // between compact and full.
    for (bool compact : { false, true })
    {
        auto panel = rig.panel (compact);
        auto* stack = dynamic_cast<toneui::TapePanel*> (panel.get());
        // An ASSERT leaves the test on failure, so the pointer and the row indices used further
        // down are never reached with a null panel or too few rows.
        ASSERT_NE (stack, nullptr);
        ASSERT_EQ (stack->rows.size(), 4u);
        for (int r : { 0, 1 })
        {
            EXPECT_EQ (stack->rows[(size_t) r].kind, 0);
            EXPECT_EQ (stack->rows[(size_t) r].weight, 0.22f);
            ASSERT_EQ (stack->rows[(size_t) r].items.size(), 1u);
            EXPECT_NE (dynamic_cast<toneui::MiniMeter*> (stack->rows[(size_t) r].items[0]), nullptr);
        }
        EXPECT_EQ (stack->rows[2].kind, 1);
        EXPECT_EQ (stack->rows[2].height, 24);
        auto* bar = dynamic_cast<ui::ChoiceBar*> (stack->rows[2].items[0]);
        ASSERT_NE (bar, nullptr);
        EXPECT_TRUE (bar->label.isEmpty());
        EXPECT_EQ (bar->parameter->paramID, "m_speed");
        EXPECT_EQ (stack->rows[3].weight, 1.0f);
        EXPECT_EQ (knobNames (*stack), (std::vector<juce::String> { "Drive", "Compress", "Bump" }));

        // The meters show six decibels full scale, clamped.
        auto* compression = dynamic_cast<toneui::MiniMeter*> (stack->rows[0].items[0]);
        auto* saturation = dynamic_cast<toneui::MiniMeter*> (stack->rows[1].items[0]);
        // 3 dB of 6 is half travel, 0.5. 60 dB would be 10 times full scale and must stop at 1.0.
        rig.module->compressionDb = 3.0f;
        rig.module->saturationDb = 60.0f;
        // The timer callbacks are called by hand because no message loop runs here. Sixty ticks
        // leave room for a reading that approaches its target gradually, and the tolerance of 1e-4
        // covers what remains.
        for (int i = 0; i < 60; ++i)
        {
            compression->timerCallback();
            saturation->timerCallback();
        }
        EXPECT_NEAR (compression->getValue(), 0.5f, 1.0e-4f);
        EXPECT_NEAR (saturation->getValue(), 1.0f, 1.0e-4f);

        // Every size is tried in both modes, and 10 x 10 is smaller than the margins a layout
        // subtracts, which is where widths could go below zero.
        for (const auto& [w, h] : { std::pair { 720, 360 }, std::pair { 300, 230 }, std::pair { 10, 10 } })
            layOutAndPaint (*panel, w, h);
    }
}

TEST (ClipPanel, LayoutAtItsSizes)
{
    PanelRig<SoftClipper> rig;
    using R = juce::Rectangle<int>;
    struct Case { bool compact; int w, h; R curve, drive, thresh, shape, trim; };
    // At 720 wide the curve takes 221 pixels; at 1400 its height limits it and it becomes a 332
    // square, 360 less 14 above and below. The knobs stop growing at 150 wide and stay centred on
    // the panel: 85 + 190 / 2 = 180. Compact puts the curve and Drive on top and the other three
    // knobs in a row beneath. At 10 x 10 the exact collapsed rectangles are pinned too.
    for (const auto& k : { Case { false, 720, 360, R (20, 14, 221, 332), R (265, 85, 109, 190), R (374, 85, 109, 190),
                                  R (483, 85, 109, 190), R (592, 85, 109, 190) },
                           Case { false, 1400, 360, R (20, 14, 332, 332), R (427, 85, 150, 190), R (679, 85, 150, 190),
                                  R (931, 85, 150, 190), R (1183, 85, 150, 190) },
                           Case { true, 300, 230, R (6, 4, 139, 109), R (147, 2, 149, 113), R (4, 115, 97, 113),
                                  R (101, 115, 97, 113), R (198, 115, 98, 113) },
                           Case { false, 10, 10, R (20, 14, 0, 0), R (16, 10, 0, 0), R (16, 10, 0, 0), R (16, 10, 0, 0),
                                  R (16, 10, 0, 0) },
                           Case { true, 10, 10, R (6, 4, 0, 0), R (6, 2, 0, 3), R (4, 5, 0, 3), R (4, 5, 0, 3), R (4, 5, 2, 3) } })
    {
        auto panel = rig.panel (k.compact);
        auto* clip = dynamic_cast<ui::ClipPanel*> (panel.get());
        ASSERT_NE (clip, nullptr);
        // The layout has to run before the bounds are compared; until then the children have not
        // been placed for this size.
        layOutAndPaint (*panel, k.w, k.h);
        // Names the failing case. The text is only built when an expectation fails, since the
        // streamed message is not evaluated otherwise.
        const auto at = [&] { return juce::String (k.w) + " x " + juce::String (k.h) + (k.compact ? " compact" : ""); };
        EXPECT_EQ (clip->curve->getBounds(), k.curve) << at();
        EXPECT_EQ (clip->driveKnob->getBounds(), k.drive) << at();
        EXPECT_EQ (clip->thresholdKnob->getBounds(), k.thresh) << at();
        EXPECT_EQ (clip->shapeKnob->getBounds(), k.shape) << at();
        EXPECT_EQ (clip->trimKnob->getBounds(), k.trim) << at();

        std::vector<juce::String> names;
        for (auto* knob : { clip->driveKnob.get(), clip->thresholdKnob.get(), clip->shapeKnob.get(), clip->trimKnob.get() })
        {
            names.push_back (knob->name);
            // These knobs are compact in both panel modes, so the check does not depend on the
            // case.
            EXPECT_TRUE (knob->compact);
        }
        EXPECT_EQ (names, (std::vector<juce::String> { "Drive", "Threshold", "Shape", "Trim" }));
        // The curve and four knobs. A further child would have no expected rectangle above, so the
        // count catches it.
        EXPECT_EQ (clip->getNumChildComponents(), 5);
    }
}

TEST (ClipCurve, DrawsTheCurveAtTheThresholdAndTheDepth)
{
    PanelRig<SoftClipper> rig;
    rig.kit->set ("thresh", -6.0206f); // T = 0.5
    // With no knee the curve turns at a sharp corner and is level above the threshold, which is
    // what the pixel test below relies on.
    rig.kit->set ("knee", 0.0f);
    rig.module->meter = 3.27f;
    ui::ClipCurve curve (*rig.module, juce::Colour (0xff00ff00));
    EXPECT_EQ (curve.depthText(), "-3.3 dB");
    // 0.04 rounds to zero at one decimal and must read without a minus sign. The curve was built
    // before these changes, so the text has to come from the live meter.
    for (const float idle : { 0.0f, 0.04f })
    {
        rig.module->meter = idle;
        EXPECT_EQ (curve.depthText(), "0.0 dB") << idle;
    }
    rig.module->meter = 3.27f;
    // At 200 x 200 the plot is inset by 6 pixels on each side: 188 pixels span 0 to 1.5, with the
    // bottom at y = 194.
    curve.setSize (200, 200);
    const auto image = uitest::render (curve);
    // Input 1.2 of full scale: on the flat top at 0.5, not on the unity line.
    const int x = 6 + (int) std::lround (188.0 * 1.2 / 1.5);
    // x is 6 + 150 = 156. The flat top lies at 194 - 62.7, row 131, and the unity line at 194 -
    // 150.4, row 44, so the two samples are far apart in the same column.
    const auto flat = image.getPixelAt (x, (int) std::lround (194.0 - 188.0 * 0.5 / 1.5));
    const auto unity = image.getPixelAt (x, (int) std::lround (194.0 - 188.0 * 1.2 / 1.5));
    // The accent is pure green, so high green with low red identifies the curve and rules out a
    // white or grey line.
    EXPECT_GT (flat.getGreen(), 200);
    EXPECT_LT (flat.getRed(), 100);
    EXPECT_LT (unity.getGreen(), 120);

    // An empty component has no plot to scale into. It is painted into a separate 4 x 4 image, and
    // the test passes if painting returns normally.
    curve.setSize (0, 0);
    juce::Image tiny (juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType());
    juce::Graphics g (tiny);
    curve.paintEntireComponent (g, true);
}

TEST (SubPanel, RowsMetersAndSizes)
{
    PanelRig<SubGenerator> rig;
    for (bool compact : { false, true })
    {
        auto panel = rig.panel (compact);
        auto* stack = dynamic_cast<toneui::SubPanel*> (panel.get());
        ASSERT_NE (stack, nullptr);
        ASSERT_EQ (stack->rows.size(), 4u);
        std::vector<toneui::MiniMeter*> meters;
        for (int r : { 0, 1 })
        {
            EXPECT_EQ (stack->rows[(size_t) r].weight, 0.22f);
            // The cast result is stored first and checked next, so a row that starts with
            // something else ends the test before the null pointer is used.
            meters.push_back (dynamic_cast<toneui::MiniMeter*> (stack->rows[(size_t) r].items[0]));
            ASSERT_NE (meters.back(), nullptr);
        }
        EXPECT_TRUE (stack->rows[2].knobRow && stack->rows[3].knobRow);
        EXPECT_EQ (stack->rows[2].weight, 1.0f);
        EXPECT_EQ (stack->rows[3].weight, 1.0f);
        // The five names run through both knob rows in order, so moving a knob between other knobs
        // changes the list.
        EXPECT_EQ (knobNames (*stack), (std::vector<juce::String> { "Freq", "Sub", "Harmonics", "Sub Tone", "Orig. Lows" }));

        // These levels already run from 0 to 1 and are shown unscaled, unlike the tape meters,
        // which divide decibels by six.
        rig.module->subLevel = 0.75f;
        rig.module->harmLevel = 0.25f;
        for (int i = 0; i < 60; ++i)
            for (auto* m : meters)
                m->timerCallback();
        EXPECT_NEAR (meters[0]->getValue(), 0.75f, 1.0e-4f);
        EXPECT_NEAR (meters[1]->getValue(), 0.25f, 1.0e-4f);

        for (const auto& [w, h] : { std::pair { 720, 360 }, std::pair { 300, 230 }, std::pair { 10, 10 } })
            layOutAndPaint (*panel, w, h);
    }
}

TEST (TransientPanel, LayoutAtItsSizes)
{
    PanelRig<TransientShaper> rig;
    using R = juce::Rectangle<int>;
    struct Case { bool compact; int w, h; R history, bar, attack, sustain, output; };
    // In the full layout the focus bar sits above Output in the right-hand column, both centred on
    // x = 618, while Attack and Sustain use the whole height below the history. Compact gives the
    // bar its own full-width row and splits the 292 pixels below into 116 + 116 + 60. At 10 x 10
    // centring may push an x below zero, as with -6, but the sizes stay at zero.
    for (const auto& k : { Case { false, 720, 360, R (16, 14, 688, 162), R (536, 180, 164, 32), R (80, 180, 129, 170),
                                  R (313, 180, 180, 170), R (563, 220, 110, 130) },
                           Case { true, 300, 230, R (4, 2, 292, 63), R (4, 69, 292, 22), R (4, 93, 116, 135), R (120, 93, 116, 135),
                                  R (236, 93, 60, 135) },
                           Case { false, 10, 10, R (16, 14, 0, 0), R (-2, 0, 0, 0), R (16, 0, 0, 0), R (16, 0, 0, 0), R (-6, 0, 0, 0) },
                           Case { true, 10, 10, R (4, 2, 2, 1), R (4, 7, 2, 1), R (4, 8, 0, 0), R (4, 8, 0, 0), R (4, 8, 2, 0) } })
    {
        auto panel = rig.panel (k.compact);
        auto* p = dynamic_cast<ui::TransientPanel*> (panel.get());
        ASSERT_NE (p, nullptr);
        layOutAndPaint (*panel, k.w, k.h);
        const auto at = [&] { return juce::String (k.w) + " x " + juce::String (k.h) + (k.compact ? " compact" : ""); };
        EXPECT_EQ (p->history->getBounds(), k.history) << at();
        EXPECT_EQ (p->focusBar->getBounds(), k.bar) << at();
        EXPECT_EQ (p->attackKnob->getBounds(), k.attack) << at();
        EXPECT_EQ (p->sustainKnob->getBounds(), k.sustain) << at();
        EXPECT_EQ (p->outputKnob->getBounds(), k.output) << at();
        // Attack and Sustain follow the panel's mode; Output is compact in both.
        EXPECT_EQ (p->attackKnob->compact, k.compact);
        EXPECT_EQ (p->sustainKnob->compact, k.compact);
        EXPECT_TRUE (p->outputKnob->compact);
        EXPECT_TRUE (p->focusBar->label.isEmpty());
        EXPECT_EQ (p->getNumChildComponents(), 5);
    }

    // The history shows the magnitude of the signed shaping gain.
    auto panel = rig.panel (false);
    auto* p = dynamic_cast<ui::TransientPanel*> (panel.get());
    // The source is read again after each change, so it must follow the module live: -7.5 gives
    // 7.5 and a positive gain passes unchanged.
    rig.module->shapeGainDb = -7.5f;
    EXPECT_EQ (p->history->source(), 7.5f);
    rig.module->shapeGainDb = 4.0f;
    EXPECT_EQ (p->history->source(), 4.0f);
}
