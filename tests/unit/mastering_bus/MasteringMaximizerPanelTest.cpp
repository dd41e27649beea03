// The maximizer's panel: both layouts at their design sizes, the Reset button, the history view's
// copy from the module's ring (behind, across the count's wrap), and what the loudness view reads.
#include "modules/mastering_bus/MaximizerPanel.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::ui;

namespace
{
// Members are initialised in declaration order and destroyed in reverse, so module must stay
// first: rig is built on it, and the component made from it goes before either. panel is a
// non-owning view of component.
struct PanelRig
{
    explicit PanelRig (bool compact) : module ("max", "Maximizer"), rig (module)
    {
        // 480 samples at 48 kHz last 10 ms, the span of one history entry, so each full block
        // rendered later adds one entry.
        rig.prepare (48000.0, 480);
        context.state = &rig.state();
        context.compact = compact;
        const auto size = module.getPanelSize (compact);
        component = module.createPanel (context);
        // The cast gives null for any other component type, hence the null check that opens the
        // layout tests.
        panel = dynamic_cast<SummiraPanel*> (component.get());
        // JUCE calls resized() from setSize, so the children have their bounds without a window.
        component->setSize (size.width, size.height);
    }

    Maximizer module;
    test::ModuleRig rig;
    ModuleUIContext context;
    std::unique_ptr<juce::Component> component;
    SummiraPanel* panel = nullptr;
};

using Bounds = juce::Rectangle<int>;

// Feeds a steady level through the module in blocks of 480; 0.1 s gives 4800 samples, ten blocks
// and so ten history entries.
void render (PanelRig& p, double seconds, float level)
{
    auto x = test::constant (2, (int) (48000 * seconds), level);
    p.rig.render (x, 480);
}
} // namespace

TEST (MaximizerPanel, FullLayoutAtDesignSize)
{
    PanelRig p (false);
    ASSERT_NE (p.panel, nullptr);
    auto& s = *p.panel;
    EXPECT_EQ (s.history->getBounds(), Bounds (14, 8, 640, 274));
    EXPECT_EQ (s.loudness->getBounds(), Bounds (664, 8, 262, 222));
    // Lies inside the loudness view, whose right edge is 664 + 262 = 926: this button ends at 864
    // + 54 = 918, which is why the drawing order is checked below.
    EXPECT_EQ (s.resetButton->getBounds(), Bounds (864, 14, 54, 20));
    EXPECT_EQ (s.lockToggle->getBounds(), Bounds (880, 250, 46, 30));
    EXPECT_EQ (s.autoTargetToggle->getBounds(), Bounds (831, 250, 46, 30));
    EXPECT_EQ (s.targetBar->getBounds(), Bounds (664, 250, 161, 30));
    EXPECT_EQ (s.styleBar->getBounds(), Bounds (14, 292, 565, 30));
    EXPECT_EQ (s.ditherBar->getBounds(), Bounds (589, 292, 337, 30));
    EXPECT_EQ (s.gainKnob->getBounds(), Bounds (14, 330, 130, 102));
    // The slots are 158 wide and start where the gain knob ends, 14 + 130 = 144. A 96 wide knob is
    // centred by (158 - 96) / 2 = 31, so the first sits at x = 175, and the last slot ends at 776,
    // where the toggles begin.
    const int slotXs[] = { 144, 302, 460, 618 };
    Knob* knobs[] = { s.ceilingKnob.get(), s.lookKnob.get(), s.releaseKnob.get(), s.linkKnob.get() };
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (knobs[k]->getBounds(), Bounds (slotXs[k] + 31, 330, 96, 102)) << k;
    // Four rows of 23 at a pitch of 25 run from 332 to 430, leaving 2 above and below within the
    // knobs' 330 to 432.
    EXPECT_EQ (s.autoReleaseToggle->getBounds(), Bounds (776, 332, 150, 23));
    EXPECT_EQ (s.truePeakToggle->getBounds(), Bounds (776, 357, 150, 23));
    EXPECT_EQ (s.unityToggle->getBounds(), Bounds (776, 382, 150, 23));
    EXPECT_EQ (s.previewBar->getBounds(), Bounds (776, 407, 150, 23));
    EXPECT_FALSE (s.gainKnob->compact);
    EXPECT_TRUE (s.ceilingKnob->compact);

    // Reset draws over the loudness view, carries the palette accent and asks for a meter reset.
    EXPECT_GT (s.getIndexOfChildComponent (s.resetButton.get()), s.getIndexOfChildComponent (s.loudness.get()));
    EXPECT_EQ (s.resetButton->getProperties()[accentProperty].toString(), "ff3d6bff");
    EXPECT_EQ (s.resetButton->getTooltip(), "Reset the loudness and true-peak measurements");
    // Calling the handler directly needs no message loop. It just raises a flag that the module
    // takes up at its next block; none is rendered here, so the flag is still set.
    s.resetButton->onClick();
    EXPECT_TRUE (p.module.resetMetersRequest.load());
    for (auto* c : s.getChildren())
        EXPECT_TRUE (c->isVisible());
}

TEST (MaximizerPanel, CompactKeepsHistoryStyleAndThreeKnobs)
{
    PanelRig p (true);
    ASSERT_NE (p.panel, nullptr);
    auto& s = *p.panel;
    // The compact form has no loudness view at all, so code shared by both layouts has to test
    // this pointer.
    EXPECT_EQ (s.loudness, nullptr);
    EXPECT_EQ (s.history->getBounds(), Bounds (4, 2, 292, 85));
    EXPECT_EQ (s.styleBar->getBounds(), Bounds (4, 91, 292, 24));
    EXPECT_EQ (s.gainKnob->getBounds(), Bounds (4, 117, 97, 111));
    // The 292 units do not divide by three: 97 + 97 + 98, with the last knob taking the remainder.
    EXPECT_EQ (s.releaseKnob->getBounds(), Bounds (198, 117, 98, 111));
    EXPECT_TRUE (s.gainKnob->compact);
    std::vector<juce::Component*> visible;
    for (auto* c : s.getChildren())
        if (c->isVisible())
            visible.push_back (c);
    const std::vector<juce::Component*> expected { s.history.get(), s.gainKnob.get(), s.ceilingKnob.get(), s.releaseKnob.get(),
                                                   s.styleBar.get() };
    // Equal counts plus the visibility check below pin down the set of visible children without
    // depending on their order.
    EXPECT_EQ (visible.size(), expected.size());
    for (auto* c : expected)
        EXPECT_TRUE (c->isVisible());

    // Tiny and empty sizes lay out without a negative size.
    for (auto [w, h] : { std::pair { 0, 0 }, std::pair { 8, 4 }, std::pair { 40, 30 } })
    {
        p.component->setSize (w, h);
        for (auto* c : s.getChildren())
            EXPECT_TRUE (c->getWidth() >= 0 && c->getHeight() >= 0);
    }
    PanelRig full (false);
    juce::Image canvas (juce::Image::ARGB, 4, 4, true);
    for (auto [w, h] : { std::pair { 0, 0 }, std::pair { 20, 10 }, std::pair { 300, 170 } })
    {
        full.component->setSize (w, h);
        for (auto* c : full.panel->getChildren())
        {
            EXPECT_TRUE (c->getWidth() >= 0 && c->getHeight() >= 0) << w << " x " << h;
            // A fresh Graphics per child keeps a colour, clip or font set by one paint from
            // reaching the next.
            juce::Graphics g (canvas);
            c->paint (g); // no assertion, no drawing outside the clamped areas
        }
        juce::Graphics g (canvas);
        full.panel->paint (g);
    }
}

// A new view starts empty; one tick after 20 s copies the last 1023 entries (never one the module
// may be overwriting), the newest equal to the module's; a count near 2^32 keeps copying.
TEST (MaximizerPanel, HistoryCopiesOnlySafeEntries)
{
    PanelRig p (false);
    auto& view = *p.panel->history;
    // From here the view copies when the test calls timerCallback(), so the number of ticks is
    // known.
    view.stopTimer();
    // Puts 50 entries in the module's ring; without a tick none of them may show up in the view.
    render (p, 0.5, 0.25f);
    for (int i = 0; i < SummiraHistoryView::length; ++i)
        ASSERT_EQ (view.entry (i).inputPeakDb, -120.0f);

    // Another 2000 entries leave the view further behind than the ring's 1024 slots, so one tick
    // has to skip what is already overwritten.
    render (p, 20.0, 0.25f);
    auto x = test::constant (2, 4800, 0.5f);
    p.rig.render (x, 480); // the newest ten entries at -6 dB
    view.timerCallback();
    // The count is 50 + 2000 + 10 = 2060. The next write goes to slot 2060 & 1023 = 12, which
    // still holds entry 1036, so the oldest entry to copy is 1037, 1023 back from the count.
    const uint32_t n = p.module.historyWriteCount.load();
    EXPECT_EQ (view.copiedCount, n);
    EXPECT_NEAR (view.entry (SummiraHistoryView::length - 1).inputPeakDb, -6.02f, 0.01f);
    for (int k = 1; k <= SummiraHistoryView::length; ++k)
        ASSERT_EQ (view.entry (SummiraHistoryView::length - k).inputPeakDb, p.module.historyEntry (n - (uint32_t) k).inputPeakDb) << k;

    PanelRig wrap (true);
    // This is 2^32 - 5, so ten more entries carry the count through zero to 5. It is set before
    // late is built, so that view never sees the count jump.
    wrap.module.historyWriteCount = 0xffffffffu - 4u;
    SummiraHistoryView late (wrap.module, Palette::accent, true);
    late.stopTimer();
    render (wrap, 0.1, 0.5f);
    // The new count is numerically below the old one; the unsigned difference, 5 - (2^32 - 5), is
    // still 10.
    late.timerCallback();
    EXPECT_EQ (wrap.module.historyWriteCount.load(), 5u);
    EXPECT_EQ (late.copiedCount, 5u);
    for (int k = 1; k <= 10; ++k)
        EXPECT_NEAR (late.entry (SummiraHistoryView::length - k).inputPeakDb, -6.02f, 0.01f) << k;
    // The eleventh entry from the end is still at the floor: the tick took ten entries and no
    // more.
    EXPECT_EQ (late.entry (SummiraHistoryView::length - 11).inputPeakDb, -120.0f);
    EXPECT_EQ (late.ceilingText(), "CEILING -1.0 dBTP");
    // The caption follows the parameters without another tick, and turning true peak off changes
    // its unit.
    wrap.rig.set ("tp", 0.0f);
    wrap.rig.set ("ceiling", -0.3f);
    EXPECT_EQ (late.ceilingText(), "CEILING -0.3 dBFS");
}

// The loudness view: "--" and no deviation without programme; the deviation bar is green within
// 1 LU, alert above, accent below, and full at 6 LU; Auto shows its offset.
TEST (MaximizerPanel, LoudnessViewReadsTheOutputMeter)
{
    PanelRig p (false);
    auto& view = *p.panel->loudness;
    auto r = view.read();
    EXPECT_FALSE (r.valid);
    EXPECT_EQ (r.integrated, "--");
    EXPECT_EQ (r.momentary, "--");
    EXPECT_EQ (r.shortTerm, "--");
    EXPECT_EQ (r.range, "--");
    EXPECT_EQ (r.truePeak, "--");
    EXPECT_EQ (r.targetLine, "Target -14 LUFS");
    EXPECT_EQ (r.barFraction, 0.0f);

    struct Case
    {
        float integrated, fraction;
        juce::Colour colour;
        const char* line;
    };
    // The fraction is the deviation over 6, clamped to -1..1: -13.1 against -14 gives 0.9 / 6 =
    // 0.15, while 7 LU over fills the bar and the text still says +7.0. The first two rows sit on
    // either side of the 1 LU limit.
    const Case cases[] = { { -13.1f, 0.9f / 6.0f, juce::Colour (0xff34d399u), "Target -14 LUFS   +0.9 LU" },
                           { -12.9f, 1.1f / 6.0f, Palette::alert, "Target -14 LUFS   +1.1 LU" },
                           { -15.1f, -1.1f / 6.0f, Palette::accent, "Target -14 LUFS   -1.1 LU" },
                           { -7.0f, 1.0f, Palette::alert, "Target -14 LUFS   +7.0 LU" },
                           { -20.0f, -1.0f, Palette::accent, "Target -14 LUFS   -6.0 LU" } };
    for (const auto& c : cases)
    {
        // Stored straight into the meter; no audio is rendered in this test, so no block replaces
        // the value before read().
        p.module.outputMeter.integrated.store (c.integrated);
        r = view.read();
        EXPECT_TRUE (r.valid);
        EXPECT_NEAR (r.barFraction, c.fraction, 1.0e-5f) << c.integrated;
        EXPECT_EQ (r.barColour, c.colour) << c.integrated;
        EXPECT_EQ (r.targetLine, c.line);
    }

    p.rig.set ("autotgt", 1.0f);
    // A choice index, not a level: index 2 is the -9 LUFS target.
    p.rig.set ("target", 2.0f);
    p.module.autoTargetOffsetDb.store (1.5f);
    p.module.truePeakMaxDb.store (-0.9f);
    p.module.outputMeter.integrated.store (-9.0f);
    r = view.read();
    EXPECT_EQ (r.targetLine, "Target -9 LUFS   0.0 LU   Auto +1.5 dB");  // no sign on a zero
    EXPECT_EQ (r.truePeak, "-0.9");
    EXPECT_TRUE (r.truePeakOver);
    // 0.04 dB above the default -1.0 ceiling is not flagged, though 0.1 dB was; to one decimal
    // this value reads -1.0.
    p.module.truePeakMaxDb.store (-0.96f);
    EXPECT_FALSE (view.read().truePeakOver);
}

// Pictures of both forms with programme, for a look.
TEST (MaximizerPanel, PaintsBothForms)
{
    for (bool compact : { false, true })
    {
        PanelRig p (compact);
        p.rig.set ("gain", 12.0f);
        auto x = test::sine (2, 48000 * 4, 120.0, 48000.0, 0.3f);
        // The level steps every 0.25 s through 0.4, 0.7 and 1.0. After 12 dB of gain the peaks are
        // about 0.48, 0.84 and 1.19, so just the loudest step exceeds the -1 dB ceiling (0.89) and
        // the history shows reduction coming and going.
        for (int i = 0; i < x.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                x.setSample (ch, i, x.getSample (ch, i) * (0.4f + 0.6f * (float) ((i / 12000) % 3) / 2.0f));
        p.panel->history->stopTimer();
        for (int start = 0; start < x.getNumSamples(); start += 4800)
        {
            // Refers to x's own samples without copying, so process() works in place. 192000
            // samples make exactly 40 such parts, each followed by one tick.
            juce::AudioBuffer<float> part (x.getArrayOfWritePointers(), 2, start, 4800);
            p.module.process (part, p.rig.context);
            p.panel->history->timerCallback();
        }
        const auto image = p.component->createComponentSnapshot (p.component->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getWidth(), p.component->getWidth());
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile (compact ? "maximizer-compact.png" : "maximizer-full.png");
        // juce::FileOutputStream appends to an existing file, so without this a second run would
        // write its PNG after the old one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        // A temp folder that cannot be written does not fail the test; the file is there to be
        // looked at.
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (image, out);
    }
}
