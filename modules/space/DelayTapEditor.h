#pragma once

// Editor of the delay's eight custom taps over one echo period (dry at the left, the main echo at
// the right). Drag a tap to move it and set its level, shift- or right-drag (or the wheel) to pan
// it, double-click to add or remove one. Every edit is a parameter change inside a gesture; the
// editor keeps no tap data and redraws from the parameters every 66 ms.
//
// Message thread only. A drag abandoned because the editor is hidden or destroyed ends its
// gestures at once and moves nothing more.

#include "core/Module.h"
#include "modules/space/Delay.h"
#include "ui/PanelKit.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace zt::ui
{
// The nearer of the sixteenth and twelfth grid points (a sixteenth wins a tie); a fraction below
// 1/32, which both grids would put at 0, is returned unchanged.
float snapPosition (float fraction);

// "C", "L60", "R30" for a pan of -100 .. 100.
juce::String formatPan (float pan);

class TapEditor : public juce::Component, public juce::Timer
{
public:
    TapEditor (Delay& delay, const ModuleUIContext& context);
    ~TapEditor() override;

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void visibilityChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    // Tap index 0..7, suffix "pos", "lvl" or "pan". Null (and 0) when the parameter is missing.
    juce::RangedAudioParameter* tapParameter (int tap, const char* suffix) const;
    float tapValue (int tap, const char* suffix) const;
    // Writes a plain value, clamped to the parameter's range, and repaints; without / with a gesture.
    void setTapValue (int tap, const char* suffix, float value);
    void setTapValueWithGesture (int tap, const char* suffix, float value);

    // The active tap nearest the point within 12 px sideways (ties to the lower tap), counting
    // 18 px above its bar and 6 px below the baseline; -1 when none.
    int tapAt (juce::Point<float> point) const;
    float xForPosition (float fraction) const;

    // The line under the plot: the selected tap's values, or the main echo level.
    juce::String statusText() const;

    Delay& delay;
    juce::AudioProcessorValueTreeState& state;
    juce::Colour accent;
    int selectedTap = -1;
    int dragTap = -1;
    bool panDrag = false;
    float dragStartPan = 0.0f;
    float dragStartX = 0.0f;

private:
    float plotWidth() const noexcept;
    float plotHeight() const noexcept;
    float bottom() const noexcept { return 24.0f + plotHeight(); }
    bool plotEmpty() const noexcept { return plotWidth() <= 0.0f || plotHeight() <= 0.0f; }
    float positionFromX (float x, bool snap) const;
    float levelFromY (float y) const;
    void gestures (int tap, bool begin);
    void abandonDrag();

    spaceui::LayerCache background; // what depends only on the size

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapEditor)
};
} // namespace zt::ui
