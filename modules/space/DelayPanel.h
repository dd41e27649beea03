#pragma once

// The delay's panel. Full (956 x 488): the echo display, or the tap editor while the rhythm
// pattern is "Custom", and twenty-eight controls in a main block (times, feedback, mix) and a
// block of colour, modulation, ducking, pattern and style controls. Compact (300 x 230): the
// display and seven controls. A watcher on mode, sync, link, pattern and style keeps visibility,
// dimming and captions in step with the parameters, whoever changes them.
//
// Message thread only.

#include "modules/space/Delay.h"
#include "modules/space/DelayDisplay.h"
#include "modules/space/DelayTapEditor.h"
#include "ui/PanelKit.h"
#include "ui/Widgets.h"
#include <memory>

namespace zt::ui
{
class StrivenPanel : public juce::Component
{
public:
    StrivenPanel (Delay& delay, const ModuleUIContext& context);
    ~StrivenPanel() override;

    // Shows, hides, dims and names the controls for the current mode, sync, link, pattern and style.
    void update();
    void resized() override;
    void paint (juce::Graphics&) override;

    Delay& delay;
    bool compact = false;
    std::unique_ptr<StrivenDisplay> display;
    std::unique_ptr<Knob> timeLKnob, timeRKnob, feedbackKnob, mixKnob, lowCutKnob, highCutKnob, driveKnob,
        characterKnob, widthKnob, duckKnob, modDepthKnob, modRateKnob, flutterKnob, duckReleaseKnob, feelKnob,
        lofiKnob, styleAmountKnob, mainEchoKnob;
    std::unique_ptr<ChoiceBar> modeBar, duckKeyBar;
    std::unique_ptr<spaceui::ParamCombo> modeCombo, divLCombo, divRCombo, patternCombo, styleCombo;
    std::unique_ptr<TapEditor> tapEditor;
    juce::Rectangle<int> patternLabelArea, styleLabelArea;
    std::unique_ptr<Toggle> freezeToggle, syncToggle, linkToggle, pingPongToggle;
    std::unique_ptr<spaceui::ParamWatcher> watcher; // last: goes first

private:
    void layoutFull();
    void layoutCompact();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StrivenPanel)
};
} // namespace zt::ui
