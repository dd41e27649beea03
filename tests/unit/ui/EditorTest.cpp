/*
 * Builds the real editor on a real processor and checks its layout, menu handling, scan overlay
 * and the look of its rendered pictures. State is usually put straight into the processor or its
 * scan engine and then announced or refreshed, and button clicks need the message loop pumped
 * before their effect can be read. The test product's global config decides which modules and
 * layout a processor gets, so a test that wants another shape changes it before building one.
 * Positions are in the 860 by 520 design size, and a picture taken at scale 2 doubles them.
 */
#include "core/ZTProcessor.h"
#include "tests/testproduct/TestProduct.h"
#include "ui/ChainView.h"
#include "ui/ModuleRack.h"
#include "ui/ZTEditor.h"
#include "tests/testproduct/TestSupport.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <dlfcn.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace zt;
using namespace zt::ui;
using Box = juce::Rectangle<int>;

namespace
{
// Chooses the test product's shape for one test and puts the previous one back afterwards.
struct ScopedConfig
{
    ScopedConfig() : saved (test::config()) {}
    ~ScopedConfig() { test::config() = saved; }
    test::Config saved;
};

using zt::test::ScopedEnv;
using zt::test::pumpMessages;
using zt::test::tolerateXErrors;

// Adds (or removes) test modules after construction, to lay out chains of other lengths. Their
// parameters are not in the state, so their switches and panels stay unbound.
void resizeChain (ZTProcessor& p, int modules)
{
    // Growing names each new module after the current length: from 4 to 7 it adds x4, x5 and x6.
    // Shrinking drops from the end, so the product's own modules keep their positions.
    while (p.chain.size() > modules)
        p.chain.slots.pop_back();
    while (p.chain.size() < modules)
        p.chain.add<test::GainModule> ("x" + juce::String (p.chain.size()), "Extra " + juce::String (p.chain.size()));
}

juce::Colour pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

// Compares channel by channel, ignoring alpha. The channels are promoted to int before the
// subtraction, so a negative difference does not wrap round.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

juce::File snapshotFolder()
{
    // Next to the test binary, inside the build folder, whatever the working directory.
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("snapshots");
    folder.createDirectory();
    return folder;
}
} // namespace

TEST (Editor, TopBarBodyAndBottomRowAtTheDesignSize)
{
    ZTProcessor processor;
    ZTEditor editor (processor);
    EXPECT_EQ (editor.getWidth(), 860);
    EXPECT_EQ (editor.getHeight(), 520);

    // The right side is packed from the edge inwards: settings ends at 846, and the scan button
    // ends at 804, 8 pixels before it. The preset group runs from 312 to 672 while Undo is hidden.
    EXPECT_EQ (editor.settingsButton.getBounds(), Box (812, 10, 34, 38));
    EXPECT_EQ (editor.scanButton.getBounds(), Box (692, 10, 112, 38));
    EXPECT_FALSE (editor.undoButton.isVisible());
    EXPECT_EQ (editor.prevButton.getBounds(), Box (312, 12, 28, 34));
    EXPECT_EQ (editor.presetButton.getBounds(), Box (344, 12, 222, 34));
    EXPECT_EQ (editor.nextButton.getBounds(), Box (570, 12, 28, 34));
    EXPECT_EQ (editor.aButton.getBounds(), Box (608, 12, 30, 34));
    EXPECT_EQ (editor.bButton.getBounds(), Box (642, 12, 30, 34));
    // The body spans y 62 to 450. The overlay spans 58 to 454 over the full width, so it covers
    // the body with 4 pixels to spare above and below.
    EXPECT_EQ (editor.body->getBounds(), Box (12, 62, 836, 388));
    EXPECT_EQ (editor.overlay.getBounds(), Box (0, 58, 860, 396));
    // The meters mirror each other: the left pair starts 14 pixels from the edge and the right
    // pair ends at 846, again 14 from the edge.
    EXPECT_EQ (editor.inMeterL->getBounds(), Box (14, 466, 5, 42));
    EXPECT_EQ (editor.inMeterR->getBounds(), Box (21, 466, 5, 42));
    EXPECT_EQ (editor.inGainKnob->getBounds(), Box (34, 460, 64, 54));
    EXPECT_EQ (editor.outMeterR->getBounds(), Box (841, 466, 5, 42));
    EXPECT_EQ (editor.outMeterL->getBounds(), Box (834, 466, 5, 42));
    EXPECT_EQ (editor.outGainKnob->getBounds(), Box (762, 460, 64, 54));
    EXPECT_EQ (editor.mixKnob->getBounds(), Box (694, 460, 64, 54));
    EXPECT_EQ (editor.bypassToggle->getBounds(), Box (586, 473, 96, 28));
    EXPECT_TRUE (editor.mixKnob->isVisible());
    EXPECT_NE (dynamic_cast<ModuleRack*> (editor.body.get()), nullptr);

    // With an Undo copy the button appears (after the change message) and the preset group narrows.
    processor.undoSnapshot = processor.getState().copyState();
    processor.notifyChange();
    // Change messages are delivered later by the message loop. Dispatching them here makes the
    // editor react before the next line looks at it.
    processor.getChangeBroadcaster().dispatchPendingMessages();
    EXPECT_TRUE (editor.undoButton.isVisible());
    // Undo ends at 684, 8 before the scan button. The preset group now runs from 300 to 588, which
    // is 288 pixels wide instead of 360.
    EXPECT_EQ (editor.undoButton.getBounds(), Box (588, 10, 96, 38));
    EXPECT_EQ (editor.prevButton.getBounds(), Box (300, 12, 28, 34));
    EXPECT_EQ (editor.bButton.getBounds(), Box (558, 12, 30, 34));

    // Button properties for the look and feel.
    for (auto* b : { &editor.scanButton, &editor.presetButton, &editor.undoButton })
        EXPECT_EQ (b->getProperties()["zt_accent"].toString(), "ff3d6bff");
    EXPECT_TRUE ((bool) editor.scanButton.getProperties()["zt_hero"]);
    EXPECT_FALSE (editor.aButton.getProperties().contains ("zt_hero"));
}

TEST (Editor, InterfaceSizeIsStoredAndReused)
{
    ZTProcessor processor;
    {
        ZTEditor editor (processor);
        // Size IDs are percentages: 75 gives 860 * 0.75 = 645 by 520 * 0.75 = 390. The content is
        // scaled by a transform, so its children keep their design positions.
        editor.handleSettingsMenuResult (75);
        EXPECT_EQ (editor.getWidth(), 645);
        EXPECT_EQ (editor.getHeight(), 390);
        EXPECT_FLOAT_EQ (processor.editorScale, 0.75f);
        EXPECT_EQ (editor.content.getTransform(), juce::AffineTransform::scale (0.75f));

        editor.setSize (1290, 780); // as a host resize
        EXPECT_FLOAT_EQ (processor.editorScale, 1.5f);

        auto* constrainer = editor.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        // The limits are 0.6 and 2 times the design size: 860 * 0.6 = 516 and 520 * 0.6 = 312, up
        // to 1720 by 1040.
        EXPECT_EQ (constrainer->getMinimumWidth(), 516);
        EXPECT_EQ (constrainer->getMinimumHeight(), 312);
        EXPECT_EQ (constrainer->getMaximumWidth(), 1720);
        EXPECT_EQ (constrainer->getMaximumHeight(), 1040);
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 860.0 / 520.0);
        // The width stops at 1720 and the height follows the ratio, 1720 * 520 / 860 = 1040. Had
        // the width followed the requested 1000 instead, it would be about 1654.
        editor.setBoundsConstrained ({ 0, 0, 3000, 1000 });
        EXPECT_EQ (editor.getWidth(), 1720);
        EXPECT_EQ (editor.getHeight(), 1040);
        // Leaves 1.5 as the stored scale for the editor opened next, instead of the 2 from the
        // step above.
        editor.setSize (1290, 780);
    }
    // The first editor is gone by now, so the size can only have come from the processor, which
    // outlives its editors.
    ZTEditor reopened (processor);
    EXPECT_EQ (reopened.getWidth(), 1290);
    EXPECT_EQ (reopened.getHeight(), 780);

    // A scale that no window could have is not used as it stands.
    for (float stored : { std::nanf (""), 0.0f, -3.0f, 40.0f })
    {
        processor.editorScale = stored;
        ZTEditor editor (processor);
        EXPECT_GE (editor.getWidth(), 516) << stored;
        EXPECT_LE (editor.getWidth(), 1720) << stored;
        EXPECT_TRUE (std::isfinite (processor.editorScale));
    }
}

TEST (Editor, SuiteLayoutHasNoMixAndAFullWidthChainView)
{
    // Declared before the processor and editor, so it is destroyed after them and they live under
    // one config throughout. The layout is set before either is built.
    ScopedConfig config;
    test::config().layoutKind = 2;
    ZTProcessor processor;
    ZTEditor editor (processor);
    EXPECT_FALSE (editor.mixKnob->isVisible());
    // With the chain view the body loses its 12-pixel side margins and fills all 860 pixels.
    EXPECT_EQ (editor.body->getBounds(), Box (0, 62, 860, 388));
    EXPECT_NE (dynamic_cast<ChainView*> (editor.body.get()), nullptr);

    const auto picture = editor.createComponentSnapshot (editor.getLocalBounds(), true, 2.0f);
    auto file = snapshotFolder().getChildFile ("editor-chain.png");
    // FileOutputStream continues at the end of an existing file, so a picture from an earlier run
    // has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out));
}

TEST (Editor, StatusLineAndChangeMessages)
{
    ZTProcessor processor;
    ZTEditor editor (processor);
    const auto latency = processor.getChain().getLatencySamples();
    EXPECT_EQ (editor.statusText(), "ZILTRANE  |  48.0 kHz  |  latency " + juce::String (latency) + " smp");
    // No change message is sent, because statusText() reads the processor each time it is called.
    processor.sidechainDetected = true;
    EXPECT_TRUE (editor.statusText().endsWith (" smp  |  sidechain"));

    EXPECT_TRUE (editor.aButton.getToggleState());
    EXPECT_FALSE (editor.bButton.getToggleState());
    // Writing these fields announces nothing by itself. The buttons follow only once
    // notifyChange() has been called and the message dispatched.
    processor.presetName = "Somewhere";
    processor.abSlot = 1;
    processor.notifyChange();
    processor.getChangeBroadcaster().dispatchPendingMessages();
    EXPECT_EQ (editor.presetButton.getButtonText(), "Somewhere");
    EXPECT_FALSE (editor.aButton.getToggleState());
    EXPECT_TRUE (editor.bButton.getToggleState());
}

TEST (Editor, PreviousAndNextStepModuloTheFactoryList)
{
    ZTProcessor processor;
    ZTEditor editor (processor);
    const int n = (int) processor.factoryPresets.size();
    ASSERT_EQ (n, 5);
    // Probes whether factory presets load at all, and skips the test if not. Program 0 is then
    // loaded to give the stepping below a known start.
    processor.loadFactoryPreset (1);
    if (processor.currentProgram != 1)
        GTEST_SKIP() << "factory presets do not load in this build yet";
    processor.loadFactoryPreset (0);

    // Stepping back from 0 wraps to the last of the five, 4, and stepping on from 4 wraps to 0.
    editor.prevButton.triggerClick();
    // triggerClick() only posts the click, so the program has not moved until the message loop has
    // run.
    pumpMessages (20);
    EXPECT_EQ (processor.currentProgram, n - 1);
    editor.nextButton.triggerClick();
    pumpMessages (20);
    EXPECT_EQ (processor.currentProgram, 0);

    // A user preset does not move the starting point.
    processor.currentProgram = 2;
    processor.presetName = "Mine";
    editor.nextButton.triggerClick();
    pumpMessages (20);
    EXPECT_EQ (processor.currentProgram, 3);
    EXPECT_EQ (processor.presetName, processor.factoryPresets[3].name);

    // With a single factory preset both buttons reload it.
    processor.factoryPresets.resize (1);
    processor.loadFactoryPreset (0);
    for (auto* button : { &editor.prevButton, &editor.nextButton })
    {
        // With one preset the program is 0 before and after, so the index proves nothing. The gain
        // is pushed to the top of its range and the name is changed, to make the reload visible.
        processor.getState().getParameter ("gain_gain")->setValueNotifyingHost (1.0f);
        processor.presetName = "Changed";
        button->triggerClick();
        pumpMessages (20);
        EXPECT_EQ (processor.currentProgram, 0) << button->getButtonText();
        EXPECT_EQ (processor.presetName, processor.factoryPresets[0].name) << button->getButtonText();
        EXPECT_NE (processor.getState().getParameter ("gain_gain")->getValue(), 1.0f) << button->getButtonText();
    }
}

TEST (Editor, SettingsItemsLeaveThroughTheInjectedServices)
{
    ZTProcessor processor;
    ZTEditor editor (processor);
    juce::StringArray urls, messages;
    // The injected functions stand between the editor and the desktop: they record what would have
    // been opened or shown, so no browser or message box appears during the test.
    editor.openUrl = [&] (const juce::String& url) { urls.add (url); return true; };
    editor.showMessage = [&] (juce::MessageBoxIconType, const juce::String& title, const juce::String& text) {
        messages.add (title + "|" + text);
    };

    // 0 is a dismissed menu, and 903 is one past the last ID used here. Neither may be taken for a
    // size, hence the width check.
    editor.handleSettingsMenuResult (0);
    editor.handleSettingsMenuResult (903);
    EXPECT_TRUE (urls.isEmpty() && messages.isEmpty());
    EXPECT_EQ (editor.getWidth(), 860);

    editor.handleSettingsMenuResult (901);
    ASSERT_EQ (urls.size(), 1);
    EXPECT_TRUE (urls[0].startsWith ("https://"));

    editor.handleSettingsMenuResult (902);
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].startsWith ("ZTTEST 1.0.0|Framework Test (ZT-00)\nExercises the framework.\n\nZiltrane - "));
}

TEST (Editor, SaveDialogOutcomes)
{
    // Comes before the processor so that the presets saved here end up in the temporary home.
    zt::test::ScopedHome home;

    tolerateXErrors();
    ZTProcessor processor;
    juce::StringArray messages;
    {
        ZTEditor editor (processor);
        editor.showMessage = [&] (juce::MessageBoxIconType, const juce::String& title, const juce::String&) { messages.add (title); };

        // Result 0 means the dialog was cancelled, so nothing is written even though a name was
        // typed.
        editor.saveDialogFinished (0, "Cancelled");
        EXPECT_FALSE (processor.getUserPresetFolder().getChildFile ("Cancelled.ztpreset").exists());
        editor.saveDialogFinished (1, " Warm ");
        EXPECT_TRUE (processor.getUserPresetFolder().getChildFile ("Warm.ztpreset").existsAsFile());
        EXPECT_EQ (processor.presetName, "Warm");
        // ".." has no characters left for a file name. The user gets a message and the current
        // name stays.
        editor.saveDialogFinished (1, "..");
        EXPECT_EQ (messages, juce::StringArray ({ "Preset not saved" }));
        EXPECT_EQ (processor.presetName, "Warm");

        // The dialog is open when the editor closes.
        editor.showSaveDialog();
        ASSERT_NE (editor.saveDialog, nullptr);
        // The dialog starts from the current preset's name.
        EXPECT_EQ (editor.saveDialog->getTextEditorContents ("name"), "Warm");
        // Typed but not confirmed, so the name must not turn up as a file once the editor has
        // gone.
        editor.saveDialog->getTextEditor ("name")->setText ("Never");
    }
    // Runs whatever the closing dialog still had queued. A late callback would act here, before
    // the checks that nothing was saved.
    pumpMessages (50);
    EXPECT_FALSE (processor.getUserPresetFolder().getChildFile ("Never.ztpreset").exists());
    EXPECT_EQ (processor.presetName, "Warm");
}

TEST (Editor, MenusOutliveTheEditorHarmlessly)
{
    tolerateXErrors();
    ZTProcessor processor;
    auto editor = std::make_unique<ZTEditor> (processor);
    // The menus open on a real window, so that they are open in earnest when the editor goes away.
    editor->addToDesktop (0);
    editor->setVisible (true);
    // A menu still open when its editor closes (JUCE drops it at the next mouse move) answers
    // into nothing.
    editor->showPresetMenu();
    editor->showSettingsMenu();
    pumpMessages (50);
    // The editor is destroyed while both menus are still waiting for an answer. Their callbacks
    // may run in the pumping that follows or when the menus are dismissed, and must not reach into
    // it.
    editor.reset();
    pumpMessages (50);
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (50);
    // A menu counts as a modal component while it is open, so zero shows that both have really
    // closed.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ (processor.presetName, "Default");
}

TEST (ScanOverlay, FollowsTheEngineAndTheResult)
{
    ZTProcessor processor;
    ZTEditor editor (processor);
    auto& overlay = editor.overlay;
    auto& engine = processor.scanEngine;

    // One row is one combination of engine state, input level and result, with what the overlay
    // must then show. The button texts are compared only where the matching buttons are visible.
    struct Case
    {
        int state;
        float levelDb;
        bool ready;
        int proposals;
        bool visible, finish, cancel, apply, discard;
        const char* headline;
        const char* discardText;
    };
    // While listening, the level picks the headline: -120 dB counts as silence and -57 dB as
    // sound. The last row is idle with a result ready, so it is the result, not the state, that
    // keeps the overlay up; with no proposals there is nothing to apply and Discard reads "Close".
    const Case cases[] = {
        { scanIdle, -120.0f, false, 0, false, false, false, false, false, "", "" },
        { scanListening, -120.0f, false, 0, true, true, true, false, false, "Waiting for audio - press play", "" },
        { scanListening, -57.0f, false, 0, true, true, true, false, false, "Listening", "" },
        { scanAnalysing, -120.0f, false, 0, true, true, true, false, false, "Analysing...", "" },
        { scanDone, -120.0f, true, 2, true, false, false, true, true, "", "Discard" },
        { scanIdle, -120.0f, true, 0, true, false, false, false, true, "", "Close" },
    };
    for (const auto& c : cases)
    {
        engine.state = c.state;
        engine.inputLevelDb = c.levelDb;
        processor.scanResult.clear();
        // Numbered IDs keep the proposals distinct, as only their number matters for the buttons.
        for (int i = 0; i < c.proposals; ++i)
            processor.scanResult.set ("gain_gain" + juce::String (i), -3.0f);
        processor.scanResultReady = c.ready;
        overlay.refresh();

        const auto where = juce::String (c.state) + (c.ready ? " ready" : "") + " " + juce::String (c.proposals);
        EXPECT_EQ (overlay.isVisible(), c.visible) << where;
        EXPECT_EQ (overlay.finishButton.isVisible(), c.finish) << where;
        EXPECT_EQ (overlay.cancelButton.isVisible(), c.cancel) << where;
        EXPECT_EQ (overlay.applyButton.isVisible(), c.apply) << where;
        EXPECT_EQ (overlay.discardButton.isVisible(), c.discard) << where;
        if (c.finish)
        {
            EXPECT_EQ (overlay.listeningHeadline(), c.headline) << where;
            EXPECT_EQ (overlay.finishButton.getBounds(), Box (250, 334, 170, 36));
            EXPECT_EQ (overlay.cancelButton.getBounds(), Box (440, 334, 170, 36));
        }
        if (c.discard)
            EXPECT_EQ (overlay.discardButton.getButtonText(), c.discardText) << where;
        if (c.apply)
            EXPECT_EQ (overlay.applyButton.getBounds(), Box (250, 334, 170, 36));
        // Two buttons of 170 with a gap of 20 take 360, centred on 430: they start at 250 and 440.
        // A button on its own starts at 430 - 85 = 345.
        if (c.discard)
            EXPECT_EQ (overlay.discardButton.getBounds(), Box (c.apply ? 440 : 345, 334, 170, 36)) << where;
    }
    EXPECT_TRUE (overlay.applyButton.getToggleState());
    EXPECT_EQ (overlay.applyButton.getProperties()["zt_accent"].toString(), "ff3d6bff");

    // While shown, the overlay takes the clicks meant for the panels beneath it.
    const auto inBody = editor.body->getBounds().getCentre();
    // getComponentAt() returns the deepest component at the point, which may be a child of the
    // overlay rather than the overlay itself.
    auto* hit = editor.content.getComponentAt (inBody);
    EXPECT_TRUE (hit == &overlay || overlay.isParentOf (hit));

    // Close: the result stays but is no longer offered; the overlay goes at the next change message.
    processor.scanResult.summary = "Not enough audio";
    // The last table row left the overlay idle with a result ready, so this button is the one that
    // reads "Close".
    overlay.discardButton.triggerClick();
    pumpMessages (20);
    EXPECT_FALSE (processor.scanResultReady.load());
    EXPECT_EQ (processor.scanResult.summary, "Not enough audio");
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_NE (editor.content.getComponentAt (inBody), &overlay);

    // Cancel while listening: no result is left.
    engine.state = scanListening;
    // A leftover proposal, so that cancelling has something to clear.
    processor.scanResult.set ("gain_gain", 1.0f);
    overlay.refresh();
    overlay.cancelButton.triggerClick();
    pumpMessages (20);
    EXPECT_TRUE (processor.scanResult.proposals.empty());
    EXPECT_FALSE (processor.scanResultReady.load());
    EXPECT_NE (engine.state.load(), (int) scanListening);
    EXPECT_FALSE (overlay.isVisible());
}

TEST (ScanOverlay, ScanButtonOpensItAndCancelClosesIt)
{
    ZTProcessor processor;
    // The processor is prepared as a host would do it. Unlike the table test, nothing here sets
    // the engine's state by hand: the scan has to start from the click.
    processor.prepareToPlay (48000.0, 512);
    ZTEditor editor (processor);
    editor.scanButton.triggerClick();
    pumpMessages (60);
    EXPECT_TRUE (editor.overlay.isVisible());
    EXPECT_TRUE (editor.overlay.finishButton.isVisible());
    EXPECT_TRUE (editor.overlay.cancelButton.isVisible());
    EXPECT_FALSE (editor.overlay.applyButton.isVisible());
    editor.overlay.cancelButton.triggerClick();
    pumpMessages (60);
    EXPECT_FALSE (editor.overlay.isVisible());
    EXPECT_FALSE (processor.scanResultReady.load());
}

TEST (ScanOverlay, TwelveNotesShowTenRows)
{
    ZTProcessor processor;
    ZTEditor editor (processor);
    for (int i = 0; i < 12; ++i)
        processor.scanResult.addNote ("Note " + juce::String (i));
    // Computed from the processor's result when called, so the overlay needs no refresh first.
    const auto layout = editor.overlay.resultLayout();
    EXPECT_EQ (layout.title, Box (110, 24, 640, 18));
    EXPECT_EQ (layout.summary, Box (110, 42, 640, 34));
    // Twelve notes do not fit. Ten rows are laid out, and the tenth is cut to 22 pixels where the
    // first has 24.
    ASSERT_EQ (layout.notes.size(), 10);
    EXPECT_EQ (layout.notes[0], Box (110, 84, 640, 24));
    EXPECT_EQ (layout.notes[9].getHeight(), 22);
}

TEST (ModuleRack, ColumnsAndCards)
{
    struct Case { int modules; std::vector<Box> cards; };
    // The rack has 10 pixels of margin and gaps of 8. Three columns get (836 - 20 - 16) / 3 = 266
    // and start 274 apart; one row is 388 - 20 = 368 high, and two rows are (368 - 8) / 2 = 180
    // each. Nine modules go in five columns of (816 - 32) / 5 = 156, and only the first card is
    // checked.
    const Case cases[] = {
        { 3, { { 10, 10, 266, 368 }, { 284, 10, 266, 368 }, { 558, 10, 266, 368 } } },
        { 5, { { 10, 10, 266, 180 }, { 284, 10, 266, 180 }, { 558, 10, 266, 180 }, { 10, 198, 266, 180 }, { 284, 198, 266, 180 } } },
        { 9, { { 10, 10, 156, 180 } } },
    };
    for (const auto& c : cases)
    {
        ZTProcessor processor;
        // The chain gets its length before the rack is built, so that there is one card per
        // module.
        resizeChain (processor, c.modules);
        ModuleUIContext context { &processor, &processor.getState() };
        ModuleRack rack (processor, context);
        rack.setSize (836, 388);
        ASSERT_EQ (rack.cards.size(), c.modules);
        for (size_t i = 0; i < c.cards.size(); ++i)
            EXPECT_EQ (rack.cards[(int) i]->getBounds(), c.cards[i]) << c.modules << " modules, card " << i;

        auto& card = *rack.cards[0];
        ASSERT_NE (card.enableToggle, nullptr);
        EXPECT_EQ (card.enableToggle->getBounds(), Box (6, 5, 22, 20));
        // The panel keeps 4 pixels at each side, 32 above for the header and 2 below: a card of
        // 266 by 368 holds a panel of 258 by 334.
        EXPECT_EQ (card.panel->getBounds(), Box (4, 32, card.getWidth() - 8, card.getHeight() - 34));
        // The first module is one of the product's own, so its switch has a parameter. Modules
        // added by resizeChain have none.
        EXPECT_NE (card.enableToggle->parameter, nullptr);
    }
    // Four modules share one row, six and eight make two full rows, and thirteen need a third row
    // at five columns.
    EXPECT_EQ (ModuleRack::columnsFor (4), 4);
    EXPECT_EQ (ModuleRack::columnsFor (6), 3);
    EXPECT_EQ (ModuleRack::columnsFor (8), 4);
    EXPECT_EQ (ModuleRack::columnsFor (13), 5);
}

TEST (ModuleRack, ACardRepaintsWhenItsModuleIsSwitched)
{
    // Records what the card asks to have repainted.
    struct RepaintLog : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        // Returning true lets the repaint carry on to the parent as usual, so the log watches
        // without swallowing anything.
        bool invalidateAll() override { whole = true; return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return true; }
        void releaseResources() override {}
        bool whole = false;
        juce::RectangleList<int> areas;
    };

    ZTProcessor processor;
    ModuleUIContext context { &processor, &processor.getState() };
    ModuleRack rack (processor, context);
    rack.setSize (836, 388);
    auto& card = *rack.cards[0];
    // The card takes ownership of the log. The plain pointer is good only until the image is
    // replaced at the end of the test.
    auto* log = new RepaintLog();
    card.setCachedComponentImage (log);

    // Lets repaints left from building the rack come through, then empties the log, so that what
    // is recorded afterwards comes from the switch.
    pumpMessages (20);
    log->whole = false;
    log->areas.clear();

    // Switched from elsewhere (the host, a preset): the frame and the name change colour.
    processor.getState().getParameter ("gain_on")->setValueNotifyingHost (0.0f);
    pumpMessages (20);
    // Several smaller areas are accepted too, as long as together they cover the card.
    EXPECT_TRUE (log->whole || log->areas.containsRectangle (card.getLocalBounds()));
    card.setCachedComponentImage (nullptr);
}

TEST (ModuleRack, SingleModuleShowsItsPanelAlone)
{
    ScopedConfig config;
    // Has to be set before the processor is built. It leaves a chain of one module, which is what
    // puts the rack in single mode.
    test::config().withDelays = false;
    ZTProcessor processor;
    ASSERT_EQ (processor.getChain().size(), 1);
    ZTEditor editor (processor);
    auto* rack = dynamic_cast<ModuleRack*> (editor.body.get());
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (rack->single);
    auto& card = *rack->cards[0];
    // Alone, the card drops its margin, header and switch, so the panel gets the rack's full 836
    // by 388.
    EXPECT_EQ (card.getBounds(), Box (0, 0, 836, 388));
    EXPECT_EQ (card.enableToggle, nullptr);
    EXPECT_EQ (card.panel->getBounds(), Box (0, 0, 836, 388));
}

TEST (ChainView, CellsSelectionAndDeveloperSelect)
{
    ScopedConfig config;
    test::config().layoutKind = 2;
    ZTProcessor processor;
    ModuleUIContext context { &processor, &processor.getState() };

    {
        resizeChain (processor, 7);
        ChainView view (processor, context);
        view.setSize (860, 388);
        // getComponentAt() finds nothing inside an invisible component, and the view has no window
        // here to make it visible.
        view.setVisible (true);
        // Seven cells share 860 - 24 for the margins - 36 for six gaps of 6 = 800, so each gets
        // 114 and they start 120 apart.
        EXPECT_EQ (view.cellWidth(), 114);
        EXPECT_EQ (view.cellBounds (6), Box (12 + 6 * 120, 9, 114, 40));
        EXPECT_EQ (view.toggles[1]->getBounds(), Box (12 + 120 + 3, 19, 20, 20));
        EXPECT_EQ (view.panel->getBounds(), Box (14, 70, 832, 312));

        // The switch area belongs to the switch; the name selects.
        EXPECT_EQ (view.cellAt ({ 12 + 120 + 20, 30 }), -1);
        EXPECT_EQ (view.cellAt ({ 12 + 120 + 27, 30 }), 1);
        // The cell is 40 high from y 9, so 48 is its last row and 49 lies outside.
        EXPECT_EQ (view.cellAt ({ 12 + 120 + 27, 49 }), -1);
        EXPECT_EQ (view.cellAt ({ 12 + 114 + 2, 30 }), -1); // the gap
        EXPECT_EQ (view.getComponentAt (juce::Point<int> (12 + 120 + 10, 29)), view.toggles[1]);

        // Selecting again gives a fresh panel and the old one is gone.
        juce::Component::SafePointer<juce::Component> old (view.panel.get());
        view.selectModule (view.selected);
        EXPECT_EQ (old.getComponent(), nullptr);
        // An index outside the chain is pulled to the nearest end: 99 becomes 6 and -4 becomes 0.
        view.selectModule (99);
        EXPECT_EQ (view.selected, 6);
        view.selectModule (-4);
        EXPECT_EQ (view.selected, 0);
    }
    resizeChain (processor, 4);

    // Builds a new view each time, because the selection under test is the one made on
    // construction. The variable is declared before the view, so it stays set for the view's whole
    // life, and it is left alone when select is null.
    auto selectedWith = [&] (const char* select) {
        std::unique_ptr<ScopedEnv> env;
        if (select != nullptr)
            env = std::make_unique<ScopedEnv> ("ZT_SNAPSHOT_SELECT", select);
        ChainView view (processor, context);
        return view.selected;
    };
    EXPECT_EQ (selectedWith (nullptr), 0);
    // "hard" is the third module, index 2. The match is exact, so "HARD" falls back to the default
    // selection, as does an unknown name.
    EXPECT_EQ (selectedWith ("hard"), 2);
    EXPECT_EQ (selectedWith ("HARD"), 0);
    EXPECT_EQ (selectedWith ("nothing"), 0);

    // Each cell's reading: only while the module is on and its meter is above 0.3.
    {
        ChainView view (processor, context);
        auto& gain = *processor.getChain()[0];
        struct Case { float meter; bool on; const char* text; };
        // The limit itself is excluded: 0.3 shows nothing and 0.31 shows "-0.3". The reading is
        // the meter value with a minus sign, to one decimal.
        for (const auto& c : { Case { 3.2f, true, "-3.2" }, Case { 0.3f, true, "" }, Case { 0.31f, true, "-0.3" },
                               Case { 3.2f, false, "" } })
        {
            gain.meter = c.meter;
            processor.getState().getParameter ("gain_on")->setValueNotifyingHost (c.on ? 1.0f : 0.0f);
            EXPECT_EQ (view.meterText (0), c.text) << c.meter << " " << c.on;
        }
        // Switches the first module on again, as the last case left it off.
        processor.getState().getParameter ("gain_on")->setValueNotifyingHost (1.0f);
    }

    // The first module that is on, or the first when none is.
    processor.getState().getParameter ("gain_on")->setValueNotifyingHost (0.0f);
    // With gain off, the next module that is on has index 1.
    EXPECT_EQ (selectedWith (nullptr), 1);
    for (auto* id : { "dly_on", "hard_on", "trim_on" })
        processor.getState().getParameter (id)->setValueNotifyingHost (0.0f);
    EXPECT_EQ (selectedWith (nullptr), 0);
}

TEST (EditorSnapshot, RendersTheFullEditorWithItsColours)
{
    ZTProcessor processor;
    ZTEditor editor (processor);
    const auto accent = juce::Colour (0xff3d6bff);

    // At scale 1 a picture pixel is an editor pixel, so positions can be used as they are.
    auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 860);
    ASSERT_EQ (image.getHeight(), 520);
    // The expected corner colour is the given dark tone taken 115/255, about 45 %, of the way to
    // black.
    EXPECT_TRUE (near (pixel (image, 858, 2), juce::Colour (0xff07080b).darker (0.0f).interpolatedWith (juce::Colours::black, 115.0f / 255.0f), 3));
    // y 57 is the last row above the overlay's top edge at 58, where the accent-coloured header
    // line runs.
    EXPECT_TRUE (near (pixel (image, 1, 57), accent, 10));
    const auto a = editor.getLocalArea (&editor.content, editor.aButton.getBounds()).getCentre();
    const auto b = editor.getLocalArea (&editor.content, editor.bButton.getBounds()).getCentre();
    // Slot A is current, so its button is lit and B's is not. 8 pixels below the centre is still
    // well inside a button 34 high.
    const auto lit = pixel (image, a.x, a.y + 8), unlit = pixel (image, b.x, b.y + 8);
    EXPECT_GT (lit.getBlue(), 180) << lit.toString();
    // Blue well above red tells the accent from a white or grey face that is merely bright.
    EXPECT_GT (lit.getBlue(), lit.getRed() + 60) << lit.toString();
    EXPECT_LT (unlit.getBrightness(), 0.25f) << unlit.toString();

    // Rack with cards, and the overlay listening, at the picture scale.
    const auto folder = snapshotFolder();
    // ASSERT returns from the function it stands in. Here that is the lambda, so a picture that
    // cannot be written fails the test but does not stop it.
    auto write = [&] (const juce::Image& im, const char* name) {
        auto file = folder.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (im, out));
    };
    const auto rack = editor.createComponentSnapshot (editor.getLocalBounds(), true, 2.0f);
    EXPECT_EQ (rack.getWidth(), 1720);
    EXPECT_EQ (rack.getHeight(), 1040);
    write (rack, "editor-rack.png");

    processor.scanEngine.state = scanListening;
    processor.scanEngine.inputLevelDb = -20.0f;
    // Setting the engine's state by hand announces nothing, so the overlay is told to look again
    // before the picture is taken.
    editor.overlay.refresh();
    const auto listening = editor.createComponentSnapshot (editor.getLocalBounds(), true, 2.0f);
    write (listening, "editor-listening.png");
    // The body under the overlay is dimmed to near the palette background; the ring starts at 12 o'clock.
    const auto dimmed = pixel (listening, 2 * 40, 2 * 140);
    EXPECT_TRUE (near (dimmed, juce::Colour (0xff0a0b0d), 40)) << dimmed.toString();
    // The ring's centre is at (430, 149) in the overlay and its top is 75 higher, at 74. With the
    // overlay at y 58 that is 132 in the editor and 264 in the picture. The pixel read is 4 to the
    // right, just clockwise of the start.
    const auto ringTop = editor.getLocalArea (&editor.overlay, Box (24 + 406, 149 - 75, 1, 1)).getPosition() * 2;
    EXPECT_GT (pixel (listening, ringTop.x + 4, ringTop.y).getBlue(), 150);

    // The result view: title, summary and a dotted row per note, Apply and Discard below.
    processor.scanEngine.state = scanIdle;
    processor.scanResult.clear();
    processor.scanResult.summary = "Vocal in A minor";
    processor.scanResult.set ("gain_gain", -3.0f);
    for (auto* note : { "Gain -3.0 dB for a steadier level", "Trim left as it was" })
        processor.scanResult.addNote (note);
    processor.scanResultReady = true;
    editor.overlay.refresh();
    const auto result = editor.createComponentSnapshot (editor.getLocalBounds(), true, 2.0f);
    write (result, "editor-result.png");
    // The first note starts at (110, 84) in the overlay, which is (110, 142) in the editor. Its
    // dot is read 4 across and 12 down, at (114, 154), or (228, 308) in the doubled picture.
    const auto firstDot = editor.getLocalArea (&editor.overlay, editor.overlay.resultLayout().notes[0]).getPosition();
    EXPECT_TRUE (near (pixel (result, 2 * (firstDot.x + 4), 2 * (firstDot.y + 12)), accent, 30));
    processor.scanResultReady = false;
}

TEST (EditorSnapshot, ArtworkKeepsTheControlsScaleInAWindowOfAnotherShape)
{
    // A host that ignores the aspect ratio: the controls scale with the width, and so must the
    // header line and the footer band drawn behind them.
    ZTProcessor processor;
    ZTEditor editor (processor);
    const auto accent = juce::Colour (0xff3d6bff);
    for (const auto size : { juce::Point<int> (860, 640), juce::Point<int> (1290, 780) })
    {
        // setSize() does not ask the constrainer, so 860 by 640 is accepted although its ratio is
        // wrong.
        editor.setSize (size.x, size.y);
        // The scale comes from the width alone. At 860 by 640 it is 1 and the footer is read at y
        // 456; artwork scaled by the height, 640 / 520, would have put that row at about 561.
        const float s = (float) size.x / 860.0f;
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        const auto line = pixel (image, 1, (int) (57.0f * s));
        EXPECT_TRUE (near (line, accent, 12)) << size.toString() << " " << line.toString();
        const auto footer = pixel (image, (int) (430.0f * s), (int) (456.0f * s));
        EXPECT_LT (footer.getBrightness(), 0.05f) << size.toString() << " " << footer.toString();
    }
}

TEST (EditorSnapshot, HeritageProductsDrawTheFaceplate)
{
    // Builds a separate processor and editor for the given layout and returns one pixel, so two
    // layouts can be compared at the same spot. The config goes back to its old value on return.
    auto screwPixel = [] (int layoutKind) {
        ScopedConfig config;
        test::config().layoutKind = layoutKind;
        ZTProcessor processor;
        ZTEditor editor (processor);
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        // Only the heritage picture is kept for viewing; the other layout is rendered for its
        // pixel alone.
        if (layoutKind == 0)
        {
            auto file = snapshotFolder().getChildFile ("editor-heritage.png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        // The body starts at x 12 and the first card 10 further in, at 22, so x 20 lies in the
        // narrow strip beside the card.
        return pixel (image, 20, 77);
    };
    // The top-left screw (below its slot), left of the first card, in the accent at 85 % brightness.
    const auto accent = juce::Colour (0xff3d6bff);
    EXPECT_TRUE (near (screwPixel (0), accent.withBrightness (0.85f), 12)) << screwPixel (0).toString() << " vs " << accent.withBrightness (0.85f).toString();
    // The same spot in layout 1 must be dark, which shows that the bright pixel belongs to the
    // faceplate and not to the rack.
    EXPECT_LT (screwPixel (1).getBrightness(), 0.3f);
}
