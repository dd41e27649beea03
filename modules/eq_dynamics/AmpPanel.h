#pragma once

// The amp's panel: response curve with the preamp readout, amp model, tone knobs, cabinet, the
// user-IR loader strip, mic and level, Auto Level. The compact card leaves out curve and loader.
#include "modules/eq_dynamics/AmpCab.h"
#include "ui/StackPanel.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zt::ui
{
class AmpPanel : public toneui::StackPanel
{
public:
    AmpPanel (AmpCab& module, const ModuleUIContext& context);
};

// The tone stack plus the cabinet (built-in designs or the user IR), repainted every 66 ms.
class AmpCurve : public juce::Component, public juce::Timer
{
public:
    explicit AmpCurve (AmpCab& module);
    ~AmpCurve() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override { repaint(); }

    // The caption for the current cabinet choice.
    juce::String caption() const;
    static juce::String preampText (float peakDb);

    AmpCab& module;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpCurve)
};

// "Load cabinet IR..." and the name of the stored IR.
class IrLoader : public juce::Component, public juce::Timer
{
public:
    IrLoader (AmpCab& module, juce::AudioProcessorValueTreeState& state, juce::Colour accent);
    ~IrLoader() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void timerCallback() override { repaint(); }

    // Opens the file chooser; the chosen file is stored as the user IR.
    void choose();
    // What the chooser's completion does with the chosen file.
    void store (const juce::File& file);

    // The text shown beside the button.
    juce::String nameText() const;
    // Where the name is drawn.
    juce::Rectangle<int> textArea() const;

    AmpCab& module;
    juce::AudioProcessorValueTreeState& state;
    juce::Colour accent;
    juce::TextButton button;
    std::unique_ptr<juce::FileChooser> chooser;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IrLoader)
};
} // namespace zt::ui
