/*
 * Tests the amp module's editor parts without a host window: which controls each card holds, what
 * the curve and IR loader say, and how they lay out and draw. Each test builds its own rig,
 * changes parameters or IR properties through it, then reads text or bounds back from the widget.
 * Widgets are built before most of these changes, so the text checks also show that captions
 * follow the current state. One test prepares the module on a second thread while the curve draws.
 */
#include "modules/eq_dynamics/AmpPanel.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/UiTestSupport.h"
#include "ui/Widgets.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace zt;

namespace
{
// Member order matters: amp binds to *module as it is initialised, so module must be declared
// first. The kit needs amp, so the constructor body creates it last.
struct PanelRig
{
    std::unique_ptr<test::ModuleRig> kit;
    std::unique_ptr<AmpCab> module = std::make_unique<AmpCab> ("amp", "Amp");
    AmpCab& amp = *module;

    PanelRig() { kit = std::make_unique<test::ModuleRig> (amp); }
    ~PanelRig() { module.reset(); }  // before the state it listens to

    juce::AudioProcessorValueTreeState& state() { return kit->state(); }
    void set (const juce::String& id, float plain) { kit->set (id, plain); }

    std::unique_ptr<juce::Component> panel (bool compact)
    {
        ModuleUIContext context;
        context.state = &state();
        context.compact = compact;
        return amp.createPanel (context);
    }

    void storeIr (const juce::String& name, int frames)
    {
        // At least one sample is allocated so that writing x[0] stays valid when frames is 0.
        std::vector<float> x ((size_t) std::max (frames, 1), 0.0f);
        x[0] = 1.0f;
        state().state.setProperty (amp.userIrNameProperty, name, nullptr);
        // With no frames the property still gets text, "1 2", which the caption test expects to
        // count as no IR.
        state().state.setProperty (amp.userIrProperty, frames > 0 ? AmpCab::encodeUserIr (48000.0, x.data(), frames) : "1 2", nullptr);
    }
};

// What each row shows, top to bottom: a letter per item.
std::string rowsOf (const toneui::StackPanel& panel)
{
    std::string text;
    for (const auto& row : panel.rows)
    {
        // A null item or an unlisted type gives '?', so an unexpected widget shows up in the
        // compared string.
        for (auto* item : row.items)
            text += dynamic_cast<ui::AmpCurve*> (item) ? 'C'
                  : dynamic_cast<ui::IrLoader*> (item) ? 'L'
                  : dynamic_cast<ui::ChoiceBar*> (item) ? 'B'
                  : dynamic_cast<ui::Knob*> (item) ? 'K'
                  : dynamic_cast<ui::Toggle*> (item) ? 'T' : '?';
        text += '|';
    }
    return text;
}

TEST (AmpPanel, FullAndCompactCardsHoldTheirRows)
{
    PanelRig rig;
    auto full = rig.panel (false);
    auto* stack = dynamic_cast<toneui::StackPanel*> (full.get());
    ASSERT_NE (stack, nullptr);
    // Counting from 0, rows[5] is the "KK" row and the last row is the toggle, which the next two
    // checks index directly.
    EXPECT_EQ (rowsOf (*stack), "C|B|KKKK|B|L|KK|T|");
    EXPECT_EQ (dynamic_cast<ui::Toggle*> (stack->rows.back().items[0])->label, "Auto Level");
    EXPECT_EQ (dynamic_cast<ui::Knob*> (stack->rows[5].items[0])->name, "Mic");

    auto compact = rig.panel (true);
    // The compact card drops the curve and the loader but keeps the other rows in the same order.
    EXPECT_EQ (rowsOf (*dynamic_cast<toneui::StackPanel*> (compact.get())), "B|KKKK|B|KK|T|");
    compact->setSize (300, 230);
    full->setSize (720, 360);
    uitest::render (*full);
}

TEST (AmpPanel, CurveCaptionFollowsTheCabinetAndTheIr)
{
    PanelRig rig;
    ui::AmpCurve curve (rig.amp);
    struct Case { int cab; int irFrames; const char* caption; };
    for (const auto& c : { Case { 1, 0, "TONE STACK + CABINET" }, Case { 3, 0, "TONE STACK" },
                           Case { 4, 0, "TONE STACK (load an IR)" }, Case { 4, 64, "TONE STACK + YOUR CABINET IR" } })
    {
        rig.set ("cab", (float) c.cab);
        // The name is "Room" even with 0 frames, so cabinet 4 must ask for an IR although a name
        // is stored.
        rig.storeIr ("Room", c.irFrames);
        EXPECT_EQ (curve.caption(), c.caption) << c.cab;
    }
    // The readout stops at -60 dB, so -80 shows as -60.0, and 2.26 rounds to one decimal as 2.3.
    EXPECT_EQ (ui::AmpCurve::preampText (-80.0f), "PREAMP -60.0 dB");
    EXPECT_EQ (ui::AmpCurve::preampText (2.26f), "PREAMP 2.3 dB");
}

// A host may prepare again (a new rate) while the editor is open: the curve reads only what the
// module publishes for it (ThreadSanitizer checks this).
TEST (AmpPanel, CurveDrawsWhileTheHostPreparesAgain)
{
    PanelRig rig;
    rig.set ("cab", 1.0f);
    ui::AmpCurve curve (rig.amp);
    curve.setSize (320, 140);
    std::atomic<bool> stop { false };
    std::thread host ([&] {
        // Alternating rates make successive calls change the sample rate. The extra call after the
        // loop fixes the final rate at 96000, whichever pass was last.
        for (int i = 0; ! stop; ++i)
            rig.amp.prepare (i % 2 == 0 ? 44100.0 : 96000.0, 512, 2);
        rig.amp.prepare (96000.0, 512, 2);
    });
    for (int i = 0; i < 20; ++i)
        uitest::render (curve);
    // This must come before the join, or the host loop would never end.
    stop = true;
    host.join();
    EXPECT_EQ (rig.amp.getSampleRate(), 96000.0);
}

TEST (AmpPanel, LoaderStripSplitsButtonAndNameAndMarksAnIrThatDidNotLoad)
{
    PanelRig rig;
    ui::IrLoader loader (rig.amp, rig.state(), juce::Colour (0xff3d6bffu));
    loader.setSize (200, 30);
    // Across 200 pixels: margin 4, button 96, gap 8, text 88, margin 4. A 2 pixel inset above and
    // below leaves 26 of the 30 in height.
    EXPECT_EQ (loader.button.getBounds(), juce::Rectangle<int> (4, 2, 96, 26));
    EXPECT_EQ (loader.textArea(), juce::Rectangle<int> (108, 2, 88, 26));
    EXPECT_EQ (loader.button.getButtonText(), "Load cabinet IR...");

    EXPECT_EQ (loader.nameText(), "No IR loaded");
    rig.storeIr ("Vintage 412", 64);
    EXPECT_EQ (loader.nameText(), "Vintage 412");

    // A restored tree whose IR text is broken keeps its name but plays nothing.
    auto tree = rig.state().copyState();
    tree.setProperty (rig.amp.userIrProperty, "48000.0 64 @@@@", nullptr);
    rig.state().replaceState (tree);
    EXPECT_EQ (loader.nameText(), "Vintage 412 (not loaded)");
}

TEST (AmpPanel, DrawsAtAnySize)
{
    PanelRig rig;
    // Set directly because this test processes no audio that could produce a peak.
    rig.amp.preampPeakDb = 3.0f;
    rig.set ("cab", 4.0f);
    rig.storeIr ("Room", 256);
    ui::AmpCurve curve (rig.amp);
    ui::IrLoader loader (rig.amp, rig.state(), juce::Colour (0xff3d6bffu));
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (1, 1), juce::Point<int> (12, 7), juce::Point<int> (640, 150) })
    {
        curve.setSize (size.x, size.y);
        loader.setSize (size.x, size.y);
        if (size.x > 0 && size.y > 0)
        {
            uitest::render (curve);
            uitest::render (loader);
        }
        // Widths narrower than the margins, such as 1, must give an empty area and not a negative
        // one.
        EXPECT_GE (loader.button.getWidth(), 0);
        EXPECT_GE (loader.textArea().getWidth(), 0);
    }
}
} // namespace
