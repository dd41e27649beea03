#pragma once

// The parameter controls and the display widgets every panel is built from.
#include "core/SignalContainers.h"
#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

namespace zt::ui
{
//==============================================================================
// A slider whose drag can end before the mouse button comes up: the change gesture that a slider
// attachment holds around the drag then ends at once, and the rest of that drag moves nothing.
// The drag ends by itself when the slider is hidden, or at its next movement when a parent is.
// An owner whose attachment goes before its slider calls `endDrag` first (as `Knob` does), so
// the host never keeps a parameter touched.
class GestureSlider : public juce::Slider
{
public:
    // Ends the drag in progress, if any, as a mouse release would. Nothing otherwise.
    void endDrag();
    bool isDragging() const noexcept { return dragging; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void visibilityChanged() override;

private:
    void startedDragging() override { dragging = true; }
    void stoppedDragging() override { dragging = false; }

    bool dragging = false;
    bool cut = false; // this press's drag was ended early; its movements are ignored
};

//==============================================================================
// Rotary control bound to one parameter, with its value text and a caption row below.
// `name` may be replaced by the owning panel at any time; the next repaint shows it.
// A disabled knob ignores the mouse. Hidden or destroyed mid-drag, it ends the drag's gesture.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& name,
          bool heritage, juce::Colour accent, bool compact);
    ~Knob() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    // Rotary travel: from 1.25 pi to 2.75 pi (seven to five o'clock).
    static constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;
    static constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;

    GestureSlider slider;
    juce::String name;
    bool heritage = false;
    bool compact = false;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    juce::Label valueLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

//==============================================================================
// On/off switch with a lamp and a label; a click released inside flips the parameter as one gesture.
// Like every control here, it ignores the mouse while disabled.
class Toggle : public juce::Component
{
public:
    Toggle (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& label,
            juce::Colour accent);
    ~Toggle() override;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    juce::String label;
    juce::Colour accent;
    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    bool on = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle)
};

//==============================================================================
// Segmented selector over the items of a choice parameter; the item is chosen on press.
// Without a label there is no label row and the segments fill the height.
class ChoiceBar : public juce::Component
{
public:
    ChoiceBar (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& label,
               juce::Colour accent);
    ChoiceBar (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, juce::Colour accent);
    ~ChoiceBar() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The item under a press at (x, y), or -1 when the press misses the bar or nothing is bound.
    int itemAt (float x, float y) const;
    // The item text is 0.45 of the bar's inner height (at most 12 px); from this height on it is
    // at least 11 px.
    int readableHeight() const noexcept { return labelRowHeight() + 27; }
    // The height of the item text at the current size.
    float textHeight() const noexcept;

    juce::String label;
    juce::Colour accent;
    juce::AudioParameterChoice* parameter = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    int index = 0;

private:
    int labelRowHeight() const noexcept { return label.isEmpty() ? 0 : 16; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceBar)
};

//==============================================================================
// Level bar with peak hold (minDb .. maxDb), or a gain-reduction bar hanging from the top (0 .. 20 dB).
class BarMeter : public juce::Component, public juce::Timer
{
public:
    BarMeter (std::function<float()> source, juce::Colour colour, bool gainReduction);
    ~BarMeter() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    float minDb = -60.0f;
    float maxDb = 6.0f;
    std::function<float()> source;
    juce::Colour colour;
    bool gainReduction = false;
    float level = -120.0f;
    float peak = -120.0f;
    int holdTicks = 0;

private:
    // Where the bar and the peak line were when a repaint was last asked for, on the mode's scale.
    float shownLevel() const noexcept;
    float shownPeak() const noexcept;
    float paintedLevel = shownLevel();
    float paintedPeak = shownPeak();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarMeter)
};

//==============================================================================
// Moving-coil style meter: level on a -20 .. +3 scale, or gain reduction 0 .. 20 dB (right to left).
class NeedleMeter : public juce::Component, public juce::Timer
{
public:
    NeedleMeter (std::function<float()> source, bool gainReduction, juce::String caption);
    ~NeedleMeter() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // Needle angle in radians from straight up for the current position.
    float needleAngle() const noexcept;

    std::function<float()> source;
    bool gainReduction = false;
    juce::String caption;
    float position = 0.0f;
    float velocity = 0.0f;

private:
    float paintedPosition = 0.0f; // the position when a repaint was last asked for

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NeedleMeter)
};

//==============================================================================
// Analyser: drains a sample FIFO, shows a smoothed 4096-point spectrum tilted +3 dB per octave
// about 1 kHz on a 20 Hz .. 20 kHz log axis. Transparent to the mouse.
class Spectrum : public juce::Component, public juce::Timer
{
public:
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2 + 1;

    Spectrum (zt::SpscFifo& fifo, const double& sampleRate, juce::Colour colour, bool fill);
    ~Spectrum() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // The bins (first, last) whose largest value the curve shows at x of a width-W display.
    static std::pair<int, int> binsAt (float x, float width, double sampleRate);

    float minDb = -90.0f;
    float maxDb = 0.0f;
    zt::SpscFifo& fifo;
    const double& sampleRate;
    juce::Colour colour;
    bool fill = false;
    juce::dsp::FFT fft { fftOrder };
    std::vector<float> ring = std::vector<float> ((size_t) fftSize, 0.0f);
    std::vector<float> fftData = std::vector<float> ((size_t) (2 * fftSize), 0.0f);
    std::vector<float> smoothed = std::vector<float> ((size_t) numBins, -120.0f);
    int writeIndex = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spectrum)
};

//==============================================================================
// Scrolling graph of the last 240 gain-reduction readings; 18 dB fill the height, growing downwards.
class GRHistory : public juce::Component, public juce::Timer
{
public:
    static constexpr int length = 240;

    GRHistory (std::function<float()> source, juce::Colour colour);
    ~GRHistory() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    std::function<float()> source;
    juce::Colour colour;
    std::vector<float> history = std::vector<float> ((size_t) length, 0.0f);
    int writeIndex = 0;
    int unchangedTicks = length; // consecutive equal readings; the history starts uniform

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GRHistory)
};
} // namespace zt::ui
