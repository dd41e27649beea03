#pragma once

// The maximizer's editor. Full form: the history of input peak, output peak and gain reduction
// against the ceiling, the loudness readout with the distance to the target, and every control.
// Compact form: the history, the style bar and the Gain, Ceiling and Release knobs.
#include "modules/mastering_bus/ActionButton.h"
#include "modules/mastering_bus/Maximizer.h"
#include "ui/Widgets.h"
#include <array>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zt::ui
{
// The last 360 history entries of the module (3.6 s), copied every 33 ms from the module's ring,
// newest on the right. A new view starts empty: it copies only entries written after it opened.
class SummiraHistoryView : public juce::Component, public juce::Timer
{
public:
    static constexpr int length = 360;

    SummiraHistoryView (const Maximizer& module, juce::Colour accent, bool compact);
    ~SummiraHistoryView() override;

    // Copies the entries written since the last tick. An entry the module may have overwritten
    // while it was copied is dropped, and one more than 1023 behind is skipped.
    void timerCallback() override;
    void paint (juce::Graphics&) override;

    // "CEILING -1.0 dBTP" (true peak on) or "... dBFS".
    juce::String ceilingText() const;
    // The i-th entry of the local ring, oldest first.
    const Maximizer::HistoryEntry& entry (int i) const noexcept { return entries[(size_t) ((writeIndex + i) % length)]; }

    uint32_t copiedCount = 0;

private:
    const Maximizer& module;
    const juce::Colour accent;
    const bool compact;
    std::array<Maximizer::HistoryEntry, length> entries {};
    int writeIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SummiraHistoryView)
};

// The output meter's loudness against the target, the loudness range and the true-peak maximum,
// repainted every 83 ms.
class SummiraLoudnessView : public juce::Component, public juce::Timer
{
public:
    SummiraLoudnessView (const Maximizer& module, juce::Colour accent);
    ~SummiraLoudnessView() override;

    void timerCallback() override { repaint(); }
    void paint (juce::Graphics&) override;

    // What paint shows, from the module's readings now.
    struct Reading
    {
        bool valid = false;        // an integrated loudness exists
        float deviation = 0.0f;    // integrated - target, LU (0 when not valid)
        juce::String integrated;   // "-14.2" or "--"
        juce::String targetLine;   // "Target -14 LUFS   +0.3 LU   Auto +1.5 dB"
        juce::Colour barColour;    // of the deviation bar
        float barFraction = 0.0f;  // -1 .. 1 of half the bar, saturating at 6 LU
        juce::String momentary, shortTerm, range, truePeak;
        bool truePeakOver = false; // more than 0.05 dB over the ceiling
    };
    Reading read() const;

private:
    const Maximizer& module;
    const juce::Colour accent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SummiraLoudnessView)
};

class SummiraPanel : public juce::Component
{
public:
    // The module must outlive the panel; the context's state must not be null.
    SummiraPanel (Maximizer& module, const ModuleUIContext& context);
    ~SummiraPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    Maximizer& module;
    const bool compact;

    std::unique_ptr<SummiraHistoryView> history;
    std::unique_ptr<SummiraLoudnessView> loudness; // full form only
    std::unique_ptr<Knob> gainKnob, ceilingKnob, lookKnob, releaseKnob, linkKnob;
    std::unique_ptr<ChoiceBar> styleBar, ditherBar, targetBar, previewBar;
    std::unique_ptr<Toggle> autoReleaseToggle, truePeakToggle, unityToggle, autoTargetToggle, lockToggle;
    std::unique_ptr<dynui::ActionButton> resetButton;

private:
    void layoutCompact (int w, int h);
    void layoutFull (int w, int h);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SummiraPanel)
};
} // namespace zt::ui
