#pragma once

// Gain-reduction readings as horizontal bars, one row per source: an optional label on the left,
// the bar over a dark track scaled to `fullScale` dB, and the value in dB at the bar's right end.
// A rising reading shows at once; a falling one closes a fifth of the gap per tick. The owner
// starts the timer; the sources must outlive the widget. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

namespace zt::dynui
{
class GRBars : public juce::Component, public juce::Timer
{
public:
    GRBars (std::vector<std::function<float()>> sources, juce::StringArray labels, juce::Colour colour, float fullScale);
    ~GRBars() override;

    void timerCallback() override;
    void paint (juce::Graphics&) override;

    std::vector<std::function<float()>> sources; // dB >= 0; an empty callable reads 0
    juce::StringArray labels;                    // rows beyond the list have none
    juce::Colour colour;
    float fullScale;
    std::vector<float> values; // the displayed readings, one per source

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GRBars)
};
} // namespace zt::dynui
