#pragma once

#include "modules/vocal/AirBand.h"
#include "ui/StackPanel.h"

namespace zt::toneui
{
// The shelf's response as the parameters ask for it (not the gliding state), redrawn every 50 ms.
class AirCurve : public juce::Component, private juce::Timer
{
public:
    explicit AirCurve (AirBand& module);
    ~AirCurve() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override { repaint(); }

    // The caption, e.g. "AIR  +4.5 dB  @ 2.5 kHz".
    juce::String caption() const;
    // The response is drawn from this design.
    FilterDesign design() const;
    double currentSampleRate() const;
    // Size factor of text and axis labels, 0..1.
    static float sizeFactor (float height) noexcept;

private:
    AirBand& module;
};

// Curve, corner selector and the one "Air" knob.
class AirPanel : public StackPanel
{
public:
    AirPanel (AirBand& module, const ModuleUIContext& context);
};
} // namespace zt::toneui
