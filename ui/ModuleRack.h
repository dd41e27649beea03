#pragma once

// The editor's body for most products: every module's panel at once, each in a card with its name,
// colour tag and enable switch; a single-module product shows its one panel alone.
#include "core/Module.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace zt
{
class ZTProcessor;
}

namespace zt::ui
{
class Toggle;

class ModuleRack : public juce::Component
{
public:
    class Card : public juce::Component
    {
    public:
        Card (Module& module, ModuleUIContext& context, bool showEnable);
        ~Card() override;

        void paint (juce::Graphics&) override;
        void resized() override;

        Module* module = nullptr;
        std::unique_ptr<juce::Component> panel;
        std::unique_ptr<Toggle> enableToggle;
        bool showEnable = false;
        juce::Colour accent;

        // Repaints the card's frame and name when the module is switched (by its switch, the
        // host or a preset), on the message thread.
        std::unique_ptr<juce::ParameterAttachment> enableWatch;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Card)
    };

    ModuleRack (ZTProcessor& processor, ModuleUIContext& context);
    ~ModuleRack() override;

    void resized() override;

    // Columns for n cards: all in one row up to four, then 3, 4 and 5 columns.
    static int columnsFor (int numCards) noexcept;

    ModuleUIContext context;    // the copy every panel is built with; lives as long as the panels
    juce::OwnedArray<Card> cards;
    bool single = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleRack)
};
} // namespace zt::ui
