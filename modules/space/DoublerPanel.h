#pragma once

// The doubler's panel. Full form 860 x 420: style bar, voice count, Mono Check, the stereo-field
// picture of the voices with width, correlation and mono readouts, in "Custom" a table of the four
// custom voices, seven knobs and Mix. Compact form 300 x 230: style bar, field and four knobs.
// Message thread only; the module outlives the panel.
#include "modules/space/Doubler.h"
#include "ui/PanelKit.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>
#include <vector>

namespace zt::ui
{
// The voices placed in a half-circle stereo field around a listener: angle from pan and pitch,
// distance from delay, size from Mix. Passive: no mouse.
class DoublerField : public juce::Component, private juce::Timer
{
public:
    DoublerField (Doubler& module, juce::Colour accent, bool compact);
    ~DoublerField() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // The plot area inside the card (below the header row in the full form).
    juce::Rectangle<float> fieldArea() const noexcept;

    Doubler& module;
    juce::Colour accent;
    bool compact;
    float shownWidth = 0.0f, shownCorrelation = 1.0f, shownMonoDb = 0.0f;
    std::array<float, Doubler::maxVoices> shownDelayMs {}, shownPitch {}, shownActivity {};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DoublerField)
};

//==============================================================================
// A small numeric field bound to one parameter: drag right or up to raise it (200 px cover the
// range, 1200 px with Shift), double-click for the default. Shows a bar of the value, from the
// middle when bipolar, and "L37" / "C" / "R80" text for pans.
// A drag is one gesture from press to release; hidden or destroyed mid-drag, the cell ends that
// gesture at once and ignores the rest of the drag.
class ValueCell : public juce::Component
{
public:
    ValueCell (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, juce::Colour accent,
               bool bipolar, bool panText);
    ~ValueCell() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void visibilityChanged() override;

    // Ends the drag's gesture, if one is open; the rest of that drag moves nothing.
    void endGesture();
    bool isDragging() const noexcept { return gestureOpen; }

    // The text the cell shows for its current value.
    juce::String valueText() const;

    juce::Colour accent;
    bool bipolar = false;
    bool panText = false;
    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    float value = 0.0f;
    float dragStartNorm = 0.0f;

private:
    bool gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueCell)
};

//==============================================================================
// The four custom voices, one row each: delay, pitch, pan and level cells.
class VoiceTable : public juce::Component
{
public:
    VoiceTable (juce::AudioProcessorValueTreeState& state, const Doubler& module, juce::Colour accent);
    ~VoiceTable() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void visibilityChanged() override;

    ValueCell& cell (int voice, int column) const { return *cells[(size_t) (voice * 4 + column)]; }

    juce::Colour accent;
    std::vector<std::unique_ptr<ValueCell>> cells;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceTable)
};

//==============================================================================
class DoublerPanel : public juce::Component
{
public:
    DoublerPanel (Doubler& module, const ModuleUIContext& context);
    ~DoublerPanel() override;

    // Dims the controls "Custom" does not use and shows its table there.
    void update();

    void resized() override;
    void paint (juce::Graphics&) override;

    Doubler& module;
    const bool compact;
    std::unique_ptr<DoublerField> field;
    std::unique_ptr<VoiceTable> table;
    std::unique_ptr<ChoiceBar> styleBar, voicesBar;
    std::unique_ptr<Knob> detuneKnob, delayKnob, widthKnob, mixKnob, humanizeKnob, lowCutKnob, toneKnob, monoSafeKnob;
    std::unique_ptr<Toggle> monoCheckToggle;
    std::unique_ptr<spaceui::ParamWatcher> watcher;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DoublerPanel)
};
} // namespace zt::ui
