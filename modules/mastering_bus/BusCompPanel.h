#pragma once

// The bus compressor's editor: a needle of gain reduction in the middle, the sidechain filter,
// "Ext SC", "Free" and the detect bar on the left, the console knob, a reduction history and a
// loudness and crest readout on the right, and a row of knobs below. "Free" swaps the attack and
// release choices for free-timing knobs in the same places. The compact card keeps the needle
// and one row of knobs.
#include "modules/mastering_bus/BusComp.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zt::ui
{
// The processor's short-term output loudness and the compressor's crest reading, repainted
// every 125 ms. Either pointer may be null (nothing to read: "--" and 0.0).
class BusReadout : public juce::Component, private juce::Timer
{
public:
    BusReadout (const BusComp* module, const ZTProcessor* processor);
    ~BusReadout() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override { repaint(); }

    juce::String loudnessText() const;
    juce::String crestText() const;

private:
    const BusComp* module;
    const ZTProcessor* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BusReadout)
};

class BusPanel : public juce::Component, private juce::Timer
{
public:
    // The module must outlive the panel; the context's state must not be null.
    BusPanel (BusComp& module, const ModuleUIContext& context);
    ~BusPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Shows the free-timing knobs in place of the attack and release choices while "Free" is on
    // (full view only).
    void timerCallback() override;

    BusComp& module;
    const bool compact, heritage;

    std::unique_ptr<Knob> thresholdKnob, ratioKnob, attackKnob, releaseKnob, makeupKnob, sidechainKnob, consoleKnob,
        mixKnob, freeAttackKnob, freeReleaseKnob;
    std::unique_ptr<Toggle> extScToggle, freeToggle;
    std::unique_ptr<ChoiceBar> detectBar;
    std::unique_ptr<BusReadout> readout;
    std::unique_ptr<NeedleMeter> needle;
    std::unique_ptr<GRHistory> history;

private:
    void layoutFull (int w, int h);
    void layoutCompact (int w, int h);

    const std::atomic<float>* freeValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BusPanel)
};
} // namespace zt::ui
