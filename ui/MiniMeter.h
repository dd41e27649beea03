#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace zt::toneui
{
// The dark rounded well behind every small meter and curve of the tone panels.
void paintMeterBackground (juce::Graphics& g, juce::Rectangle<float> r);

// A labelled horizontal bar that polls a 0..1 source every 33 ms on the message thread and
// shows it smoothed (30 % of the remaining distance per tick). An empty source reads 0; values
// outside 0..1 are clamped when drawn. Tall meters grow their margins, text and bar and show ticks.
class MiniMeter : public juce::Component, private juce::Timer
{
public:
    MiniMeter (std::function<float()> source, juce::String label, juce::Colour colour);
    ~MiniMeter() override;

    void paint (juce::Graphics& g) override;

    // The drawn geometry for a size; public for the tests.
    struct Layout
    {
        float t = 0.0f;             // size factor, 0 at 30 px high or less, 1 from 90 px
        juce::Rectangle<float> label, track;
        float fontHeight = 9.5f;
        float tickHeight = 0.0f;    // 0: no ticks
    };
    static Layout layoutFor (float width, float height) noexcept;

    float getValue() const noexcept { return value; }
    void timerCallback() override;

private:
    std::function<float()> source;
    juce::String label;
    juce::Colour colour;
    float value = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniMeter)
};
} // namespace zt::toneui
