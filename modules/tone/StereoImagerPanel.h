#pragma once

// The imager's panel: the correlation meter (with a mid/side scope when there is room), the width
// and balance knobs, the Mono Bass switch and the frequency knobs, stacked. Message thread only;
// the module outlives the panel.
#include "modules/tone/StereoImager.h"
#include "ui/StackPanel.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace zt::toneui
{
// Correlation bar from -1 to +1 with a width read-out, and above 90 px of inner height a scope of
// the latest output samples on mid/side axes. Follows the imager on a 33 ms timer. Passive.
class CorrMeter : public juce::Component, public juce::Timer
{
public:
    explicit CorrMeter (const StereoImager& imager);
    ~CorrMeter() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    static constexpr int scopePoints = 512;

    // Fill of the bar for a correlation: red below 0, violet up to 0.3, green above.
    static juce::Colour barColour (float correlation) noexcept;
    // "CORRELATION 0.42    WIDTH 37%".
    juce::String readout() const;

    const StereoImager& imager;
    float displayedCorrelation = 1.0f;
    float displayedWidth = 0.0f;
    float scopeScale = 1.0f;

private:
    void paintScope (juce::Graphics& g, float side, float innerHeight);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorrMeter)
};

class ImagerPanel : public StackPanel
{
public:
    ImagerPanel (StereoImager& imager, const ModuleUIContext& context);
};
} // namespace zt::toneui
