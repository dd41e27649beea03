#pragma once

// The FET compressor's editor: input and output knobs on the sides, the needle meter and the
// ratio buttons in the middle, voicing and sidechain filter bars and the sidechain switches below.
// A compact card keeps the needles, the ratio row, the voicing bar and a row of knobs.
#include "modules/eq_dynamics/FetComp.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zt::ui
{
// Six ratio cells "2", "4", "8", "12", "20", "ALL" (choice indices 5, 0, 1, 2, 3, 4), side by
// side or stacked. In the all-buttons mode the four classic ratios light up with "ALL".
class FetRatioButtons : public juce::Component
{
public:
    static constexpr int numCells = 6;
    static constexpr int cellChoice[numCells] = { 5, 0, 1, 2, 3, 4 };
    static constexpr const char* cellLabel[numCells] = { "2", "4", "8", "12", "20", "ALL" };

    FetRatioButtons (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, juce::Colour accent,
                     bool horizontal);
    ~FetRatioButtons() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // The cell position (0..5) under a point, or -1 when it lies outside every cell.
    int cellAt (float x, float y) const noexcept;
    bool isLit (int position) const noexcept;

    std::unique_ptr<juce::ParameterAttachment> attachment;
    int current = 0;
    juce::Colour accent;
    bool horizontal = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FetRatioButtons)
};

class FetPanel : public juce::Component, private juce::Timer
{
public:
    // The module must outlive the panel; the context's state must not be null.
    FetPanel (FetComp& module, const ModuleUIContext& context);
    ~FetPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Swaps the needles to the chosen meter and shows the blue stripe with the "Blue" voicing.
    void timerCallback() override;

    FetComp& module;
    const bool compact, heritage;
    const juce::Colour accent;
    bool blueShown = false;

    std::unique_ptr<Knob> inputKnob, outputKnob, attackKnob, releaseKnob, mixKnob;
    std::unique_ptr<FetRatioButtons> ratioButtons;
    std::unique_ptr<ChoiceBar> revisionBar, hpfBar, meterBar;
    std::unique_ptr<Toggle> extScToggle, linkToggle;
    std::unique_ptr<NeedleMeter> grNeedle, vuNeedle;

private:
    void layoutFull (int w, int h);
    void layoutCompact (int w, int h);
    int choiceIndex (const std::atomic<float>* value) const noexcept;

    const std::atomic<float>* meterValue = nullptr;
    const std::atomic<float>* revValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FetPanel)
};
} // namespace zt::ui
