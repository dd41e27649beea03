/*
 * Checks how the delay panel places, shows, names and dims its controls in the full and the
 * compact form. Tests write parameters through the rig, a watcher in the panel then triggers an
 * update, and the tests read the resulting component state or painted text. The update arrives
 * through the message loop, so reading right after a write would see the old state; the fixture's
 * set pumps messages for that reason. Controls that a form does not have are null pointers.
 */
#include "modules/space/DelayPanel.h"
#include "tests/unit/space/SpaceDelayUiRig.h"
#include "tests/unit/DrawRecorder.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;
using ui::StrivenPanel;
using Box = juce::Rectangle<int>;

namespace
{
struct SpaceDelayPanelView : ::testing::Test
{
    spacetest::DelayUiRig rig;

    // Panels made in one test share its rig, so a second panel starts from the parameters set so
    // far.
    std::unique_ptr<StrivenPanel> make (bool compact)
    {
        auto context = rig.context (compact);
        return uitest::panelOf<StrivenPanel> (rig.delay, context);
    }

    // Sets parameters as a host would and lets the watcher's update through.
    void set (const std::vector<std::pair<juce::String, float>>& values)
    {
        rig.set (values);
        test::pumpMessages (20);
    }

    // Enablement and opacity have to agree: a control that is disabled but still opaque is neither
    // lit nor dimmed.
    static bool lit (const juce::Component& c) { return c.isEnabled() && c.getAlpha() == 1.0f; }
    // JUCE keeps a component's alpha in 8 bits, so 0.35 reads back as 89 / 255 = 0.349; the
    // tolerance covers that step.
    static bool dimmed (const juce::Component& c) { return ! c.isEnabled() && std::abs (c.getAlpha() - 0.35f) < 0.003f; }
};
} // namespace

TEST_F (SpaceDelayPanelView, SizesAndBoundsOfBothForms)
{
    EXPECT_EQ (rig.delay.getPanelSize (false), (PanelSize { 956, 488 }));
    EXPECT_EQ (rig.delay.getPanelSize (true), (PanelSize { 300, 230 }));

    const auto full = make (false);
    const auto& p = *full;
    // The name goes into the failure message, as a bare rectangle would not tell which control
    // moved.
    struct Row { const char* name; Box actual, expected; };
    // The display and the tap editor share one box because they replace each other. Each division
    // combo is centred in its time knob's box: 10 + 102 / 2 and 16 + 90 / 2 are both 61.
    const std::vector<Row> fullRows {
        { "modeBar", p.modeBar->getBounds(), { 6, 4, 400, 32 } },
        { "styleLabelArea", p.styleLabelArea, { 420, 4, 46, 32 } },
        { "styleCombo", p.styleCombo->getBounds(), { 466, 6, 210, 28 } },
        { "pingPongToggle", p.pingPongToggle->getBounds(), { 710, 6, 120, 28 } },
        { "freezeToggle", p.freezeToggle->getBounds(), { 840, 6, 110, 28 } },
        { "display", p.display->getBounds(), { 6, 44, 944, 196 } },
        { "tapEditor", p.tapEditor->getBounds(), { 6, 44, 944, 196 } },
        { "timeLKnob", p.timeLKnob->getBounds(), { 10, 278, 102, 144 } },
        { "divLCombo", p.divLCombo->getBounds(), { 16, 336, 90, 28 } },
        { "timeRKnob", p.timeRKnob->getBounds(), { 120, 278, 102, 144 } },
        { "divRCombo", p.divRCombo->getBounds(), { 126, 336, 90, 28 } },
        { "syncToggle", p.syncToggle->getBounds(), { 18, 428, 86, 26 } },
        { "linkToggle", p.linkToggle->getBounds(), { 128, 428, 86, 26 } },
        { "feedbackKnob", p.feedbackKnob->getBounds(), { 230, 278, 102, 144 } },
        { "mixKnob", p.mixKnob->getBounds(), { 340, 278, 102, 144 } },
        { "patternLabelArea", p.patternLabelArea, { 468, 408, 146, 74 } },
        { "patternCombo", p.patternCombo->getBounds(), { 468, 439, 146, 28 } },
        { "mainEchoKnob", p.mainEchoKnob->getBounds(), { 622, 408, 81, 74 } },
        { "styleAmountKnob", p.styleAmountKnob->getBounds(), { 703, 408, 81, 74 } },
        { "duckKeyBar", p.duckKeyBar->getBounds(), { 792, 423, 150, 44 } },
    };
    for (const auto& r : fullRows)
        EXPECT_EQ (r.actual, r.expected) << "full " << r.name;

    // Listed in screen order, because the indices give the expected place: columns are 81 px apart
    // from x = 460, so the fourth knob of a row is at 460 + 3 * 81 = 703.
    const ui::Knob* rows[2][6] = { { p.lowCutKnob.get(), p.highCutKnob.get(), p.driveKnob.get(), p.characterKnob.get(),
                                     p.lofiKnob.get(), p.widthKnob.get() },
                                   { p.modDepthKnob.get(), p.modRateKnob.get(), p.flutterKnob.get(), p.feelKnob.get(),
                                     p.duckKnob.get(), p.duckReleaseKnob.get() } };
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (rows[r][i]->getBounds(), Box (460 + 81 * i, r == 0 ? 252 : 330, 81, 74)) << "row " << r << " knob " << i;

    const auto compact = make (true);
    const auto& c = *compact;
    // Four columns of 73 px fill the 292 px between the 4 px margins. Hidden controls have bounds
    // too, so the time knob and its combo can both be checked whatever sync is set to.
    const std::vector<Row> compactRows {
        { "modeCombo", c.modeCombo->getBounds(), { 4, 2, 208, 24 } },
        { "freezeToggle", c.freezeToggle->getBounds(), { 218, 2, 78, 24 } },
        { "display", c.display->getBounds(), { 4, 30, 292, 54 } },
        { "timeLKnob", c.timeLKnob->getBounds(), { 4, 86, 73, 142 } },
        { "divLCombo", c.divLCombo->getBounds(), { 7, 145, 67, 24 } },
        { "feedbackKnob", c.feedbackKnob->getBounds(), { 77, 86, 73, 142 } },
        { "highCutKnob", c.highCutKnob->getBounds(), { 150, 86, 73, 142 } },
        { "mixKnob", c.mixKnob->getBounds(), { 223, 86, 73, 142 } },
    };
    for (const auto& r : compactRows)
        EXPECT_EQ (r.actual, r.expected) << "compact " << r.name;
}

TEST_F (SpaceDelayPanelView, EachFormMakesItsControlsAndKnobSizes)
{
    const auto full = make (false);
    EXPECT_EQ (full->modeCombo, nullptr);
    EXPECT_NE (full->tapEditor, nullptr);
    // A knob's compact flag is separate from the panel's form: the full panel sets it for its
    // small knobs but not for the time knobs.
    EXPECT_FALSE (full->timeLKnob->compact);
    EXPECT_TRUE (full->lowCutKnob->compact);
    // The sum is 30 and includes hidden children, such as the tap editor and whichever time
    // controls sync has hidden.
    EXPECT_EQ (full->getNumChildComponents(), 1 + 18 + 2 + 4 + 1 + 4); // display, knobs, bars, combos, editor, toggles

    const auto compact = make (true);
    EXPECT_TRUE (compact->timeLKnob->compact && compact->feedbackKnob->compact && compact->mixKnob->compact);
    // The members point to different component classes, so the casts give the list a single
    // element type.
    for (const auto* absent : { (const juce::Component*) compact->modeBar.get(), (const juce::Component*) compact->tapEditor.get(),
                                (const juce::Component*) compact->syncToggle.get(), (const juce::Component*) compact->divRCombo.get(),
                                (const juce::Component*) compact->lowCutKnob.get() })
        EXPECT_EQ (absent, nullptr);
    // Unlike the controls above, this one exists in the compact form and is merely hidden.
    EXPECT_FALSE (compact->timeRKnob->isVisible());
}

TEST_F (SpaceDelayPanelView, SyncSwapsKnobsForNoteCombosWithCaptions)
{
    for (const bool compact : { false, true })
    {
        const auto panel = make (compact);
        // Sets a known start for each round, since the full panel's round ends with link on.
        set ({ { "sync", 0 }, { "link", 0 } });
        EXPECT_TRUE (panel->timeLKnob->isVisible());
        EXPECT_FALSE (panel->divLCombo->isVisible());
        EXPECT_EQ (panel->timeRKnob->isVisible(), ! compact);

        set ({ { "sync", 1 } });
        EXPECT_FALSE (panel->timeLKnob->isVisible());
        EXPECT_TRUE (panel->divLCombo->isVisible());
        EXPECT_FALSE (panel->timeRKnob->isVisible()) << "compact: never shown";
        // The remaining checks use divRCombo, which the compact panel does not have.
        if (compact)
            continue;
        EXPECT_TRUE (panel->divRCombo->isVisible());
        EXPECT_TRUE (lit (*panel->divRCombo));

        const auto captions = [&]
        {
            // paint draws the panel without its children, so the knobs' own names stay out of the
            // text. The colour is that of the last text operation, which is the right caption
            // because it is drawn last; the endsWith checks confirm that.
            auto r = spacetest::record (956, 488, [&] (juce::Graphics& g) { panel->paint (g); });
            return std::make_pair (r.recorder->text(), r.recorder->of ('g').back().colour);
        };
        auto [text, lastColour] = captions();
        EXPECT_TRUE (text.contains ("TimeL") && text.endsWith ("TimeR")) << text;
        EXPECT_EQ (lastColour.getAlpha(), 255);

        set ({ { "link", 1 } });
        // Link dims the right combo and the hidden right knob together, so the state is already
        // correct when sync swaps them.
        EXPECT_TRUE (dimmed (*panel->divRCombo));
        EXPECT_TRUE (dimmed (*panel->timeRKnob));
        std::tie (text, lastColour) = captions();
        EXPECT_TRUE (text.endsWith ("TimeR=L")) << text;
        // 102 is 40 % of 255: the caption fades along with the linked control.
        EXPECT_EQ (lastColour.getAlpha(), 102);

        set ({ { "sync", 0 } });
        std::tie (text, lastColour) = captions();
        EXPECT_FALSE (text.contains ("TimeL")) << "the knobs carry their own names: " << text;
        // Link is still on here; it decides whether the knob is dimmed, not whether it is visible.
        EXPECT_TRUE (panel->timeRKnob->isVisible());
    }
}

TEST_F (SpaceDelayPanelView, ModeNamesAndLightsTheColourKnobs)
{
    const auto panel = make (false);
    struct Case { int mode; const char* character; const char* depth; const char* rate; bool characterLit, flutterLit; };
    // Mode 1 comes first, so the later cases also show that its special names and the lit flutter
    // knob are taken back when the mode changes.
    for (const auto& c : { Case { 1, "Age", "Wow", "Wow Rate", true, true }, Case { 0, "Character", "Mod Depth", "Mod Rate", false, false },
                           Case { 2, "Grit", "Mod Depth", "Mod Rate", true, false },
                           Case { 3, "Diffusion", "Mod Depth", "Mod Rate", true, false } })
    {
        set ({ { "mode", (float) c.mode } });
        EXPECT_EQ (panel->characterKnob->name, c.character) << c.mode;
        EXPECT_EQ (panel->modDepthKnob->name, c.depth) << c.mode;
        EXPECT_EQ (panel->modRateKnob->name, c.rate) << c.mode;
        EXPECT_EQ (lit (*panel->characterKnob), c.characterLit) << c.mode;
        EXPECT_EQ (dimmed (*panel->characterKnob), ! c.characterLit) << c.mode;
        EXPECT_EQ (lit (*panel->flutterKnob), c.flutterLit) << c.mode;
        EXPECT_EQ (dimmed (*panel->flutterKnob), ! c.flutterLit) << c.mode;
    }
}

TEST_F (SpaceDelayPanelView, CustomPatternSwapsDisplayForTapEditorAndCleanDimsStyleAmount)
{
    const auto panel = make (false);
    // Nothing has been set yet, so these lines check the state the panel builds from the default
    // parameters.
    EXPECT_TRUE (panel->display->isVisible());
    EXPECT_FALSE (panel->tapEditor->isVisible());
    EXPECT_TRUE (dimmed (*panel->mainEchoKnob));
    EXPECT_TRUE (dimmed (*panel->styleAmountKnob)) << "Clean";

    // Pattern 7 is the custom one: it swaps the two components and enables the main echo knob. The
    // style amount depends on the style instead, and style 0 dims it.
    set ({ { "pattern", 7 }, { "style", 2 } });
    EXPECT_FALSE (panel->display->isVisible());
    EXPECT_TRUE (panel->tapEditor->isVisible());
    EXPECT_EQ (panel->tapEditor->getBounds(), panel->display->getBounds());
    EXPECT_TRUE (lit (*panel->mainEchoKnob));
    EXPECT_TRUE (lit (*panel->styleAmountKnob));

    // Goes back again, because the update has to undo each of these changes as well as make them.
    set ({ { "pattern", 3 }, { "style", 0 } });
    EXPECT_TRUE (panel->display->isVisible());
    EXPECT_FALSE (panel->tapEditor->isVisible());
    EXPECT_TRUE (dimmed (*panel->mainEchoKnob));
    EXPECT_TRUE (dimmed (*panel->styleAmountKnob));

    // The compact panel has no tap editor: its display stays.
    const auto compact = make (true);
    set ({ { "pattern", 7 } });
    EXPECT_TRUE (compact->display->isVisible());
}

TEST_F (SpaceDelayPanelView, APresetLoadGivesOneUpdate)
{
    const auto panel = make (false);
    int updates = 0;
    // A copy of the panel's own handler. The wrapper must call it or the panel would stop
    // updating, and calling watcher->onChange from inside the wrapper would recurse without end.
    auto original = panel->watcher->onChange;
    panel->watcher->onChange = [&]
    {
        ++updates;
        original();
    };
    // All values are written before any message runs, which lets the watcher fold them into one
    // callback.
    rig.set ({ { "mode", 0 }, { "sync", 0 }, { "link", 0 }, { "pattern", 7 }, { "style", 5 }, { "feedback", 70 } });
    test::pumpMessages (30);
    EXPECT_EQ (updates, 1);
    EXPECT_EQ (panel->characterKnob->name, "Character");
    EXPECT_TRUE (panel->tapEditor->isVisible());
    EXPECT_TRUE (panel->timeRKnob->isVisible());

    // The counter is not reset, so it has to stay at 1.
    rig.set ({ { "feedback", 20 }, { "mix", 50 } });
    test::pumpMessages (30);
    EXPECT_EQ (updates, 1) << "other parameters do not reach the watcher";
}

TEST_F (SpaceDelayPanelView, SurvivesZeroSizeAndPaints)
{
    for (const bool compact : { false, true })
    {
        const auto panel = make (compact);
        for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (12, 8), juce::Point<int> (956, 488) })
        {
            panel->setSize (size.x, size.y);
            // Shows and hides the note combos and, in the full form, the tap editor at the current
            // size, so their layout also runs when there is no room for it.
            set ({ { "sync", 1 }, { "pattern", 7 } });
            set ({ { "sync", 0 }, { "pattern", 0 } });
            // Unlike paint, paintEntireComponent includes the visible children, so the coordinates
            // of the display and the knobs are checked too.
            const auto r = spacetest::record (size.x, size.y, [&] (juce::Graphics& g) { panel->paintEntireComponent (g, true); });
            for (const auto& op : r.recorder->ops)
                EXPECT_TRUE (std::isfinite (op.area.getX()) && std::isfinite (op.area.getBottom()));
        }
    }
}
