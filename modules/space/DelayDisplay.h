#pragma once

// The picture at the top of the delay panel: the echoes one input impulse would produce under the
// current settings (left channel above the centre line, right below, each bar as tall as the echo
// is loud), over the last three seconds of the wet output level, a beat grid and the echo times.
// Passive: mouse clicks pass through, nothing is written.
//
// Message thread only. The delay's audio thread fills the meter FIFOs this view drains.

#include "core/Module.h"
#include "modules/space/Delay.h"
#include "ui/PanelKit.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace zt::ui
{
class StrivenDisplay : public juce::Component, public juce::Timer
{
public:
    StrivenDisplay (Delay& delay, const ModuleUIContext& context, bool compact);
    ~StrivenDisplay() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // A tap of one echo period: position as a fraction of the echo time, level per channel.
    struct EchoTap
    {
        float position, leftDb, rightDb;
    };
    // One echo of the impulse: seconds after the input, its channel (right: below the line), level.
    struct Echo
    {
        float time;
        bool right;
        float levelDb;
    };

    // The audible echoes (above -54 dB) of up to 32 repeats, in drawing order, and the seconds the
    // plot spans (0.25 .. 8).
    struct Timeline
    {
        std::vector<Echo> echoes;
        float span = 0.25f;
    };
    static Timeline makeTimeline (const DelaySettings& settings);

    // A channel's echo time: "375 ms", "1.25 s", led by the note division and two spaces while synced.
    juce::String timeText (const DelaySettings& settings, bool right) const;

    // Style, freeze, ping-pong and feedback, as the full layout writes them at the top right.
    static juce::String statusText (const DelaySettings& settings);

    static constexpr int historyLength = 750;
    static constexpr int repeats = 32;
    static constexpr float floorDb = -54.0f;

    Delay& delay;
    juce::Colour accent;
    bool compact = false;
    std::vector<float> wetLeft, wetRight; // linear wet peaks, one per meter interval; oldest at writeIndex
    int writeIndex = 0;

private:
    // The picture below and above the live history, drawn again only when what they show changes.
    spaceui::LayerCache background, foreground;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StrivenDisplay)
};
} // namespace zt::ui
