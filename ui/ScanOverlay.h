#pragma once

// The panel over the editor's body while SCAN listens or analyses, and while a result waits for the
// user's decision. It keeps no state of its own: it follows the engine and the processor.
#include <juce_gui_basics/juce_gui_basics.h>

namespace zt
{
class ZTProcessor;
}

namespace zt::ui
{
class ScanOverlay : public juce::Component, private juce::Timer
{
public:
    explicit ScanOverlay (ZTProcessor& processor);
    ~ScanOverlay() override;

    // Brings visibility, buttons and texts up to date with the engine and the result.
    void refresh();

    void paint (juce::Graphics&) override;
    void resized() override;

    // True while the engine listens or analyses.
    bool isListening() const;

    // The headline under the ring while listening.
    juce::String listeningHeadline() const;

    // Where the result view puts its title, summary and notes; notes without height are left out.
    struct ResultLayout
    {
        juce::Rectangle<int> title, summary;
        juce::Array<juce::Rectangle<int>> notes;
    };
    ResultLayout resultLayout() const;

    ZTProcessor& processor;
    juce::TextButton applyButton { "Apply" }, discardButton { "Discard" }, finishButton { "Finish now" },
        cancelButton { "Cancel" };

private:
    void timerCallback() override;
    bool resultHasProposals() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScanOverlay)
};
} // namespace zt::ui
