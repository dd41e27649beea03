#pragma once

// The plug-in's editor window: header, top bar, the module rack or chain view, the bottom row of
// gains, bypass and meters, and the SCAN overlay. Everything is laid out in the product's design
// units and drawn scaled to the window as one picture.
#include "core/Module.h"
#include "ui/ScanOverlay.h"
#include "ui/Widgets.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <memory>

namespace zt
{
class ZTProcessor;
}

namespace zt::ui
{
class ZTEditor : public juce::AudioProcessorEditor,
                 private juce::ChangeListener,
                 private juce::Timer
{
public:
    explicit ZTEditor (ZTProcessor& processor);
    ~ZTEditor() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    void showPresetMenu();
    void showSettingsMenu();

    // What the menus' items do, callable with an item id; files is the list the menu was built from.
    void handlePresetMenuResult (int id, const juce::Array<juce::File>& files);
    void handleSettingsMenuResult (int id);

    // The save dialog and its completion (result 1 = Save).
    void showSaveDialog();
    void saveDialogFinished (int result, const juce::String& typedName);

    // The status line under the body.
    juce::String statusText() const;

    // Services that leave the plug-in (a folder or web page, a message to the user); tests replace them.
    std::function<bool (const juce::File&)> openFolder;
    std::function<bool (const juce::String&)> openUrl;
    std::function<void (juce::MessageBoxIconType, const juce::String& title, const juce::String& message)> showMessage;

    ZTProcessor& processor;
    ZTLookAndFeel lookAndFeel;
    ModuleUIContext uiContext;
    juce::Component content;
    std::unique_ptr<juce::Component> body;
    juce::TextButton scanButton { "SCAN" }, presetButton, prevButton { "<" }, nextButton { ">" }, aButton { "A" },
        bButton { "B" }, settingsButton { "..." }, undoButton { "Undo SCAN" };
    std::unique_ptr<Knob> inGainKnob, outGainKnob, mixKnob;
    std::unique_ptr<Toggle> bypassToggle;
    std::unique_ptr<BarMeter> inMeterL, inMeterR, outMeterL, outMeterR;
    ScanOverlay overlay;
    juce::TooltipWindow tooltips;
    int designWidth = 860;
    int designHeight = 520;
    float glowPhase = 0.0f;

    // Dialogs the editor shows; owned so that closing the editor closes them too.
    std::unique_ptr<juce::AlertWindow> saveDialog, messageBox;

    // The product's artwork behind the controls, at the window's pixel size.
    juce::Image background;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void refreshFromProcessor();
    void layoutContent();
    void showOwnedMessage (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);
    void paintArtwork (juce::Graphics&);
    void paintHeritageFaceplate (juce::Graphics&, juce::Colour accent);
    void paintHeader (juce::Graphics&, juce::Colour accent);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZTEditor)
};
} // namespace zt::ui
