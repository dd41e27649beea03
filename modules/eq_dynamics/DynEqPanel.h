#pragma once

// The dynamic equaliser's panel: the display with, at full size, the band strip below it (the
// selected band's controls or a chip per band, and the module's view switches) or, in a compact
// card, four knobs for the selected band. Message thread.

#include "modules/eq_dynamics/DynEqDisplay.h"
#include "ui/Widgets.h"
#include <functional>
#include <memory>
#include <vector>

namespace zt
{
class DynEQ;

// Nine buttons, each a miniature response of one filter type; a click sets the band's type.
class DynEqTypeRow : public juce::Component
{
public:
    static const char* const typeNames[9];

    DynEqTypeRow (DynEQ& eq, const ModuleUIContext& context, int band);

    std::function<void()> onChange;
    DynEQ& eq;
    ModuleUIContext context;
    int band;
    int hoverType = -1;

    int cellAt (juce::Point<float> p) const;
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
};

// A rounded pill with a label and the current item of a choice parameter; a click opens the items.
class DynEqChoicePill : public juce::Component
{
public:
    DynEqChoicePill (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& label,
                     juce::Colour colour);

    juce::String label;
    juce::Colour colour;
    juce::AudioParameterChoice* parameter = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    int index = 0;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
};

// The strip under the full-size display.
class DynEqStrip : public juce::Component, private juce::Timer
{
public:
    DynEqStrip (DynEQ& eq, const ModuleUIContext& context);
    ~DynEqStrip() override;

    std::function<void (int)> onRemoveBand;
    std::function<void (int)> onBandClicked;
    DynEQ& eq;
    ModuleUIContext context;
    std::unique_ptr<ui::Toggle> autoGainToggle, deltaToggle, linearToggle;
    juce::TextButton inButton { "IN" }, outButton { "OUT" }, rangeButton { "12 dB" }, resolutionButton { "HIGH" };
    struct Chip
    {
        int band;
        float x, y, width, height;
    };
    std::vector<Chip> chips;
    std::unique_ptr<DynEqTypeRow> typeRow;
    std::unique_ptr<ui::Toggle> onToggle;
    std::unique_ptr<DynEqChoicePill> slopePill;
    std::unique_ptr<ui::ChoiceBar> placeBar;
    std::vector<std::unique_ptr<ui::Knob>> mainKnobs, dynKnobs;
    std::vector<std::unique_ptr<juce::Component>> dynToggles;
    std::vector<juce::Component*> bandControls;
    juce::TextButton listenButton { "Listen" }, removeButton { "Remove" };
    int shownBand = -2;
    int shownType = -1;
    int shownSlope = -1;
    int dividerX = 0, dynSeparatorX = 0;

    void rebuild();
    void syncViewControls();
    void resized() override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void timerCallback() override;

private:
    float bandValue (int band, const char* key) const;
};

class DynEqPanel : public juce::Component
{
public:
    DynEqPanel (DynEQ& eq, const ModuleUIContext& context);
    ~DynEqPanel() override;

    DynEQ& eq;
    ModuleUIContext context;
    const bool compact;
    DynEqDisplay display;
    std::unique_ptr<DynEqStrip> strip;
    std::vector<std::unique_ptr<ui::Knob>> compactKnobs;

    void rebuildCompactKnobs();
    void resized() override;
    void paint (juce::Graphics& g) override;
};
} // namespace zt
