#pragma once

// The resonance suppressor's panel. Full (956 x 470): mode, latency and stereo bars, the Delta and
// sidechain switches, the display, the Depth knob and two rows of knobs. Compact (300 x 230): the
// display and Depth, Sharpness, Selectivity and Mix.
//
// The display draws the detail spectrum before and after the reduction, the reduction itself
// (hanging from the top, 20 dB at 62 % of the height) and the two range handles, which the mouse
// drags. It reads the module's published values on its 33 ms timer and writes only through the
// Range Low / Range High parameters.
//
// Message thread only.

#include "ui/PanelKit.h"
#include "modules/vocal/ResonanceSuppressor.h"
#include "ui/Widgets.h"
#include <array>
#include <memory>

namespace zt::ui
{
class CalmisDisplay : public juce::Component, public juce::Timer
{
public:
    CalmisDisplay (ResonanceSuppressor& module, juce::AudioProcessorValueTreeState& state, juce::Colour accent, bool compact);
    ~CalmisDisplay() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    juce::MouseCursor getMouseCursor() override;
    void paint (juce::Graphics&) override;
    void visibilityChanged() override;
    void timerCallback() override;

    // The plot inside a display of the given size, for either form.
    static juce::Rectangle<float> plotArea (int width, int height, bool compact) noexcept;

    ResonanceSuppressor* module = nullptr;
    juce::AudioProcessorValueTreeState* state = nullptr;
    juce::Colour accent;
    bool compact = false;
    juce::Rectangle<float> plot; // set by every paint, read by the mouse
    juce::String lowId, highId, dragId;
    std::array<float, ResonanceSuppressor::displayPoints> shownReduction {};

private:
    float xOf (float hz) const noexcept;
    // Ends the drag's change gesture if one is open; at most once per press.
    void endGesture();

    juce::RangedAudioParameter* gestureParameter = nullptr;
    spaceui::LayerCache background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CalmisDisplay)
};

class CalmisPanel : public juce::Component
{
public:
    CalmisPanel (ResonanceSuppressor& module, const ModuleUIContext& context);
    ~CalmisPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    bool compact = false;
    std::unique_ptr<CalmisDisplay> display;
    std::unique_ptr<Knob> depth, sharpness, selectivity, mix, attack, release, tilt, rangeLow, rangeHigh, protect,
        protectLow, protectHigh;
    std::unique_ptr<ChoiceBar> modeBar, latencyBar, stereoBar;
    std::unique_ptr<Toggle> deltaToggle, sidechainToggle;
    std::unique_ptr<spaceui::ParamWatcher> latencyWatcher; // last: goes first

private:
    void layoutFull();
    void layoutCompact();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CalmisPanel)
};
} // namespace zt::ui
