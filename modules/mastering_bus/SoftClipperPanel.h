#pragma once

// The soft clipper's editor: its transfer curve with the clipping depth of the last block, and the
// Drive, Threshold, Shape and Trim knobs (always in their compact form).
#include "modules/mastering_bus/SoftClipper.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zt::ui
{
// The clip curve from 0 to 1.5 of full scale on both axes over the unity line, at the current
// threshold and shape, with the depth reading in its corner; repainted every 50 ms.
class ClipCurve : public juce::Component, private juce::Timer
{
public:
    // The module must outlive the curve.
    ClipCurve (SoftClipper& module, juce::Colour accent);
    ~ClipCurve() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override { repaint(); }

    // "-" and the depth of the last block in dB with one decimal.
    juce::String depthText() const;

private:
    SoftClipper& module;
    juce::Colour accent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipCurve)
};

class ClipPanel : public juce::Component
{
public:
    // The module must outlive the panel; the context's state must not be null.
    ClipPanel (SoftClipper& module, const ModuleUIContext& context);
    ~ClipPanel() override;

    void resized() override;

    const bool compact;
    std::unique_ptr<ClipCurve> curve;
    std::unique_ptr<Knob> driveKnob, thresholdKnob, shapeKnob, trimKnob;

private:
    void layOutCompact (int w, int h);
    void layOutFull (int w, int h);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipPanel)
};
} // namespace zt::ui
