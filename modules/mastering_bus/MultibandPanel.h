#pragma once

// The multiband compressor's editor: gain-reduction bars for the three bands, the two crossover
// knobs and five knobs per band. The full view shows the bands side by side under their titles;
// the compact card shows one band at a time, chosen on a three-segment tab bar.
#include "modules/mastering_bus/GRBars.h"
#include "modules/mastering_bus/MultibandComp.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

namespace zt::ui
{
// "Low", "Mid", "High" segments; a click selects the segment under it and reports it.
class MbTabs : public juce::Component
{
public:
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    int selected = 0;
    juce::Colour accent;
    std::function<void (int)> onChange;
};

class MbPanel : public juce::Component
{
public:
    static constexpr int knobsPerBand = 5;

    // The module must outlive the panel; the context's state must not be null.
    MbPanel (MultibandComp& module, const ModuleUIContext& context);
    ~MbPanel() override;

    // Shows band b's knobs (in the full view every band's) and lays out again.
    void showBand (int band);

    void resized() override;
    void paint (juce::Graphics&) override;

    const bool compact;
    MbTabs tabs;
    std::unique_ptr<Knob> lowMidKnob, midHighKnob;
    std::unique_ptr<Knob> bandKnobs[MultibandComp::numBands][knobsPerBand]; // Thresh, Ratio, Attack, Release, Gain
    std::unique_ptr<dynui::GRBars> bars;
    juce::Rectangle<int> titles[MultibandComp::numBands];

private:
    void layOutCompact (int w, int h);
    void layOutFull (int w, int h);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MbPanel)
};
} // namespace zt::ui
