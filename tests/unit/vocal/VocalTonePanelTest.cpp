// The shared small meter, the exciter panel and the air band panel with its curve.
#include "modules/vocal/AirBandPanel.h"
#include "modules/vocal/ExciterPanel.h"
#include "ui/MiniMeter.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/UiTestSupport.h"
#include "ui/Widgets.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace zt;

namespace
{
// Paints a component of any size (zero included) into a small image.
void paintTiny (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
}

// Gives a letter to each item in row order and ends each row with '|', so two rows of a meter and
// three knobs read "M|KKK|". A null item or a type not listed here shows as '?', which makes the
// comparison fail visibly.
std::string rowsOf (const toneui::StackPanel& panel)
{
    std::string text;
    for (const auto& row : panel.rows)
    {
        for (auto* item : row.items)
            text += dynamic_cast<toneui::MiniMeter*> (item) ? 'M'
                  : dynamic_cast<toneui::AirCurve*> (item) ? 'C'
                  : dynamic_cast<ui::ChoiceBar*> (item) ? 'B'
                  : dynamic_cast<ui::Knob*> (item) ? 'K' : '?';
        text += '|';
    }
    return text;
}

// Collects the names row by row into one flat list. Items that are not knobs are skipped, so a
// meter or curve in between leaves no gap.
std::vector<juce::String> knobNames (const toneui::StackPanel& panel)
{
    std::vector<juce::String> names;
    for (const auto& row : panel.rows)
        for (auto* item : row.items)
            if (auto* k = dynamic_cast<ui::Knob*> (item))
                names.push_back (k->name);
    return names;
}

// Holds a module together with the kit built on it, and makes panels for the tests the way a
// host's editor would. Panels are declared after the rig in each test, so they are gone before the
// module they came from.
template <typename ModuleType>
struct PanelRig
{
    template <typename... Args>
    explicit PanelRig (Args... args) : module (std::make_unique<ModuleType> (args...))
    {
        kit = std::make_unique<test::ModuleRig> (*module);
    }
    // Members are destroyed in reverse order, which would take the kit first. Resetting the module
    // here ends it while the kit, and the state it provides, still exists.
    ~PanelRig() { module.reset(); }

    // The context lives only for this call, but the state it points to belongs to the kit and
    // lasts as long as the rig. The caller owns the returned component.
    std::unique_ptr<juce::Component> panel (bool compact)
    {
        ModuleUIContext context;
        context.state = &kit->state();
        context.compact = compact;
        return module->createPanel (context);
    }

    std::unique_ptr<ModuleType> module;
    std::unique_ptr<test::ModuleRig> kit;
};
} // namespace

TEST (MiniMeter, GeometryFollowsTheHeight)
{
    struct Case { float h, margin, vertical, font, bar, ticks; };
    // Heights 20 and 30 expect the same numbers, and so do 90 and 200: the sizes stop shrinking at
    // the low end and stop growing at the high end.
    for (const auto& k : { Case { 20.0f, 8.0f, 4.0f, 9.5f, 8.0f, 0.0f }, Case { 30.0f, 8.0f, 4.0f, 9.5f, 8.0f, 0.0f },
                           Case { 90.0f, 18.0f, 10.0f, 12.5f, 16.0f, 3.0f }, Case { 200.0f, 18.0f, 10.0f, 12.5f, 16.0f, 3.0f } })
    {
        const auto l = toneui::MiniMeter::layoutFor (400.0f, k.h);
        EXPECT_EQ (l.label.getX(), k.margin) << k.h;
        EXPECT_EQ (l.label.getY(), k.vertical) << k.h;
        EXPECT_EQ (l.fontHeight, k.font) << k.h;
        EXPECT_EQ (l.track.getHeight(), std::min (k.bar, k.h - 2.0f * k.vertical)) << k.h;
        EXPECT_EQ (l.tickHeight, k.ticks) << k.h;
    }
    // Even the smallest margin tested above, 8 on each side, leaves 10 - 16 = -6 of width. The
    // layout has to stop at 0 instead of handing out a negative width.
    const auto narrow = toneui::MiniMeter::layoutFor (10.0f, 60.0f);
    EXPECT_EQ (narrow.label.getWidth(), 0.0f);
    EXPECT_EQ (narrow.track.getWidth(), 0.0f);
}

TEST (MiniMeter, SmoothsTheSourceAndClampsTheBar)
{
    // The meter's callback captures this variable by reference, so assigning to it later changes
    // what the next tick reads.
    float source = 2.0f;
    toneui::MiniMeter meter ([&] { return source; }, "TEST", juce::Colours::red);
    meter.setSize (300, 40);
    // Calling the timer callback directly moves the smoothing on without a running message loop.
    // Twelve ticks towards 2.0 must be enough to pass 1.0.
    for (int i = 0; i < 12; ++i)
        meter.timerCallback();
    EXPECT_GT (meter.getValue(), 1.0f);  // a full bar once drawn
    const auto full = uitest::render (meter);
    source = -1.0f;
    for (int i = 0; i < 40; ++i)
        meter.timerCallback();
    EXPECT_LT (meter.getValue(), 0.0f);
    const auto none = uitest::render (meter);
    // The bar's right end: red when full, not when negative.
    const auto l = toneui::MiniMeter::layoutFor (300.0f, 40.0f);
    // The sampled pixel lies 4 px inside the right end of the track at mid height, a spot the bar
    // covers only when it is almost full.
    const int x = (int) (l.track.getRight() - 4.0f), y = (int) l.track.getCentreY();
    EXPECT_GT (full.getPixelAt (x, y).getRed(), 150);
    EXPECT_LT (none.getPixelAt (x, y).getRed(), 100);

    // A meter without a source must stay at 0 when ticked, since calling an empty std::function
    // would throw. It must also survive painting with no area.
    toneui::MiniMeter empty ({}, "EMPTY", juce::Colours::red);
    for (int i = 0; i < 5; ++i)
        empty.timerCallback();
    EXPECT_EQ (empty.getValue(), 0.0f);
    empty.setSize (0, 0);
    paintTiny (empty);
}

TEST (ExciterPanel, RowsAndLayout)
{
    PanelRig<Exciter> rig (juce::String ("exc"), juce::String ("Exciter"));
    for (bool compact : { false, true })
    {
        auto panel = rig.panel (compact);
        auto* stack = dynamic_cast<toneui::ExciterPanel*> (panel.get());
        ASSERT_NE (stack, nullptr);
        EXPECT_EQ (rowsOf (*stack), "M|KKK|KK|");
        EXPECT_EQ (knobNames (*stack), (std::vector<juce::String> { "Freq", "Amount", "Odd / Even", "Body", "Mix" }));
        EXPECT_EQ (stack->rows[0].weight, 0.28f);
        // The size comes from the module itself, so each compact setting is laid out and drawn at
        // its own real size before the panel is shrunk to nothing.
        const auto size = rig.module->getPanelSize (compact);
        panel->setSize (size.width, size.height);
        uitest::render (*panel);
        panel->setSize (0, 0);
        paintTiny (*panel);
    }
}

// A host may prepare again (a new rate) while the editor is open: the curve follows the rate the
// module was last prepared at and reads nothing the host's thread writes (ThreadSanitizer checks
// the second part).
TEST (AirPanel, CurveFollowsThePreparedRateWhileTheHostPreparesAgain)
{
    PanelRig<AirBand> rig;
    toneui::AirCurve curve (*rig.module);
    curve.setSize (240, 120);
    EXPECT_EQ (curve.currentSampleRate(), 48000.0);

    std::atomic<bool> stop { false };
    std::thread host ([&] {
        for (int i = 0; ! stop; ++i)
            rig.module->prepare (i % 2 == 0 ? 44100.0 : 96000.0, 512, 2);
        // The loop can stop after either rate, so this last prepare fixes the final one at 96000,
        // which the check after the join relies on.
        rig.module->prepare (96000.0, 512, 2);
    });
    for (int i = 0; i < 20; ++i)
        uitest::render (curve);
    // The flag has to be set before the join, or the host thread would loop for ever. After the
    // join no prepare can still be running, so the rate can be compared exactly.
    stop = true;
    host.join();
    EXPECT_EQ (curve.currentSampleRate(), 96000.0);
}

TEST (AirPanel, RowsCurveAndCaption)
{
    PanelRig<AirBand> rig;
    auto panel = rig.panel (false);
    auto* stack = dynamic_cast<toneui::AirPanel*> (panel.get());
    ASSERT_NE (stack, nullptr);
    EXPECT_EQ (rowsOf (*stack), "C|B|K|");
    EXPECT_EQ (stack->rows[1].kind, 1);
    EXPECT_EQ (stack->rows[1].height, 24);
    EXPECT_EQ (knobNames (*stack), std::vector<juce::String> { "Air" });

    auto* curve = dynamic_cast<toneui::AirCurve*> (stack->rows[0].items[0]);
    // The gain stays at 4.5 through the loop below, so only the frequency part of the caption
    // changes with the choice index.
    rig.kit->set ("gain", 4.5f);
    const std::pair<float, const char*> captions[] = { { 0.0f, "AIR  +4.5 dB  @ 2.5 kHz" }, { 1.0f, "AIR  +4.5 dB  @ 5.0 kHz" },
                                                       { 2.0f, "AIR  +4.5 dB  @ 10 kHz" }, { 4.0f, "AIR  +4.5 dB  @ 40 kHz" } };
    for (const auto& [index, text] : captions)
    {
        rig.kit->set ("freq", index);
        EXPECT_EQ (curve->caption(), text);
    }

    // The curve draws the target, not the glide.
    rig.module->prepare (48000.0, 512, 2);
    rig.kit->set ("freq", 1.0f);
    rig.kit->set ("gain", 12.0f);
    // 20 kHz lies well above the chosen 5 kHz, where the response should have come within 1.5 dB
    // of the full gain.
    EXPECT_NEAR (curve->design().magnitudeDb (20000.0, 48000.0), rig.module->gain.get(), 1.5);
    EXPECT_NE (rig.module->currentGain, 12.0f);

    // The factor rests at 0.3 for a height of 108 and has begun to grow at 112.
    EXPECT_EQ (toneui::AirCurve::sizeFactor (12.0f + 96.0f), 0.3f);
    EXPECT_GT (toneui::AirCurve::sizeFactor (12.0f + 100.0f), 0.3f);

    // The first panel is still alive here, so each new one shares the module with it.
    for (bool compact : { false, true })
    {
        auto p = rig.panel (compact);
        const auto size = rig.module->getPanelSize (compact);
        p->setSize (size.width, size.height);
        uitest::render (*p);
        p->setSize (0, 0);
        paintTiny (*p);
    }
}
