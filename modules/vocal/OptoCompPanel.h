#pragma once

// The opto compressor's face: Gain and Peak Reduction knobs on the sides of a needle meter that
// shows gain reduction or output level, the Mode and Meter selectors, the Link and Ext SC
// switches, three small knobs and a gain-reduction history. The compact card keeps the needle,
// the Mode selector and the five knobs.
#include "modules/vocal/OptoComp.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zt::ui
{
class OptoPanel : public juce::Component, public juce::Timer
{
public:
    // The module must outlive the panel; the context's state must not be null.
    OptoPanel (OptoComp& module, const ModuleUIContext& context);
    ~OptoPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Shows the output needle for "+4" and "+10", the gain-reduction needle for "GR".
    void timerCallback() override;

    OptoComp& module;
    const bool compact;

    std::unique_ptr<Knob> gainKnob, peakKnob, emphasisKnob, colourKnob, memoryKnob;
    std::unique_ptr<ChoiceBar> modeBar, meterBar;
    std::unique_ptr<Toggle> linkToggle, extScToggle;
    std::unique_ptr<NeedleMeter> grNeedle, vuNeedle;
    std::unique_ptr<GRHistory> history;

    static constexpr const char* caption = "ELECTRO-OPTICAL ATTENUATOR";

private:
    void layoutFull (int w, int h);
    void layoutCompact (int w, int h);

    const std::atomic<float>* meterValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OptoPanel)
};
} // namespace zt::ui
