#pragma once

// The gate and expander's panel: six knobs, mode and sidechain high-pass selectors, the external
// key switch, a gain-reduction bar, a scrolling reduction history (full layout only) and an
// open/closed indicator that follows the module every 50 ms.
#include "modules/eq_dynamics/GateExpander.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zt::ui
{
class GatePanel : public juce::Component, public juce::Timer
{
public:
    // The module must outlive the panel; the context's state must be set.
    GatePanel (GateExpander& module, ModuleUIContext& context);
    ~GatePanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    GateExpander* module;
    const bool compact;
    const juce::Colour accent;
    bool ledOpen = false;
    juce::Rectangle<int> ledArea;

    std::unique_ptr<Knob> thresholdKnob, rangeKnob, attackKnob, holdKnob, releaseKnob, hysteresisKnob;
    std::unique_ptr<ChoiceBar> modeChoice, highPassChoice;
    std::unique_ptr<Toggle> keyToggle;
    std::unique_ptr<BarMeter> reductionMeter;
    std::unique_ptr<GRHistory> reductionHistory;

private:
    void layOutFull();
    void layOutCompact();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GatePanel)
};
} // namespace zt::ui
