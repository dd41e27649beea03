#pragma once

// The riser's panel: the stage meter (rise curve with the current amount riding on it and, in the
// full form, five stage rows), a large Rise knob, the Sync selector and, in the full form, one
// knob per stage. Full 760 x 400, compact 300 x 230. Message thread only; the module outlives
// the panel.
#include "ui/PanelKit.h"
#include "modules/vocal/Riser.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>

namespace zt::ui
{
// The rise curve, the amount on it and the stage levels, following the riser's published meters
// on a 33 ms timer. Passive: no mouse.
class RiserMeter : public juce::Component, public juce::Timer
{
public:
    RiserMeter (const Riser& riser, juce::Colour accent, bool compact);
    ~RiserMeter() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    struct StageRow
    {
        juce::String label, value;
        float fraction = 0.0f;  // of the bar, not yet clamped
    };
    static constexpr int numStageRows = 5;

    // The five rows for an amount a (the displayed one), from the riser's meters and parameters.
    std::array<StageRow, numStageRows> stageRows (float a) const;

    // One row in (x, y, w, r): label, value at the right, and the bar between them.
    void drawStageRow (juce::Graphics& g, const StageRow& row, juce::Rectangle<float> area) const;

    const Riser& riser;
    juce::Colour accent;
    bool compact = false;
    float displayedAmount = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RiserMeter)
};

class RiserPanel : public juce::Component
{
public:
    RiserPanel (Riser& riser, const ModuleUIContext& context);
    ~RiserPanel() override;

    void resized() override;

    const bool compact;
    std::unique_ptr<RiserMeter> meter;
    std::unique_ptr<Knob> riseKnob;
    std::unique_ptr<Knob> curveKnob, filterKnob, spaceKnob, echoKnob, phaserKnob, driveKnob, widthKnob, noiseKnob;
    std::unique_ptr<spaceui::ParamCombo> syncBox;

    // The stage knobs in their row order (empty when compact).
    std::vector<Knob*> stageKnobs() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RiserPanel)
};
} // namespace zt::ui
