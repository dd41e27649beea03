#pragma once

// The de-esser's panel. Full (860 x 400): the display, the gain-reduction history with a bar meter
// at its right, the Frequency, Threshold, Range (and Lookahead) knobs, and a column with the mode,
// band and stereo choices and the Listen, Delta, Link and Ext. Trigger switches. Compact
// (300 x 230): the display, the mode, Listen and the first three knobs.
//
// The display draws the input and output spectra (two children that let the mouse through), the
// detection band with the reduction hanging from its top as a curtain, the frequency handle, the
// detector's level against the threshold, and the status texts. A press or drag sets the frequency.
//
// Message thread only; the module's meters are read on the display's 33 ms timer.
#include "modules/vocal/DeEsser.h"
#include "ui/Widgets.h"
#include <memory>
#include <utility>

namespace zt::ui
{
class HushenDisplay : public juce::Component, public juce::Timer
{
public:
    HushenDisplay (DeEsser& module, const ModuleUIContext& context, bool compact);
    ~HushenDisplay() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void timerCallback() override;

    // The plot: its margin on the left and top, its width and height, for a display of W x H.
    struct Plot
    {
        float margin, width, height;
    };
    static Plot plotOf (int width, int height, bool compact) noexcept;

    // What the display shows for the module's current settings and the smoothed meters.
    std::pair<float, float> bandHz() const noexcept;
    float bandAlpha() const noexcept;
    float curtainHeight() const noexcept;
    juce::String readout() const;
    juce::String statusLine() const;

    DeEsser* module = nullptr;
    juce::Colour accent;
    bool compact = false;
    std::unique_ptr<Spectrum> inputSpectrum, outputSpectrum;
    juce::RangedAudioParameter* freqParameter = nullptr;
    float shownReduction = 0.0f;
    float shownOver = -60.0f;

private:
    float xOf (float hz) const noexcept;
    void paintThresholdMeter (juce::Graphics&) const;
    // Ends the drag's change gesture if one is open: exactly once per press.
    void endGesture();

    bool gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HushenDisplay)
};

class HushenPanel : public juce::Component
{
public:
    HushenPanel (DeEsser& module, ModuleUIContext& context);
    ~HushenPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    bool compact = false;
    std::unique_ptr<HushenDisplay> display;
    std::unique_ptr<Knob> freqKnob, threshKnob, rangeKnob, lookKnob;
    std::unique_ptr<ChoiceBar> modeChoice, bandChoice;
    std::unique_ptr<Toggle> listenToggle, linkToggle, deltaToggle, extscToggle;
    std::unique_ptr<ChoiceBar> stereoChoice;
    std::unique_ptr<BarMeter> grMeter;
    std::unique_ptr<GRHistory> grHistory;

private:
    void layoutFull();
    void layoutCompact();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HushenPanel)
};
} // namespace zt::ui
