#pragma once

// The saturator's panel: band strip, transfer view, one band's controls with the style grid, and
// the output column (band count, stereo mode, switches, saturation meter, tape transport); or,
// compact, the band count, the style grid, a small transfer view and three knobs. The band it
// edits is the module's selectedBand, so a rebuilt panel comes back to it.
#include "modules/tone/SaturatorDisplays.h"

namespace zt::toneui
{
class SatPanel : public juce::Component, private juce::Timer
{
public:
    SatPanel (Saturator& module, ModuleUIContext& context);
    ~SatPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Binds the band controls to the module's selected band (clamped to the active bands).
    void rebuildBandControls();

    // "BAND 2  -  Rectifier" for the shown band.
    juce::String headerText() const;

    Saturator* saturator;
    ModuleUIContext context;
    bool compact;
    SatTransferView transferView;
    std::unique_ptr<SatBandStrip> bandStrip;
    std::unique_ptr<ui::ChoiceBar> bandsChoice, stereoChoice;
    std::unique_ptr<ui::Toggle> autoGainToggle, hqToggle, bandBypassToggle, deltaToggle;
    std::unique_ptr<ui::Knob> bumpKnob, wowKnob;
    std::unique_ptr<ui::Knob> driveKnob, toneKnob, dynamicsKnob, mixKnob, levelKnob;
    std::unique_ptr<SatStyleGrid> styleGrid;
    std::unique_ptr<ui::NeedleMeter> saturationMeter;
    juce::Rectangle<int> headerArea, tapeCaptionArea;
    int shownBand = -1;
    int shownStyle = -1;

    void timerCallback() override;

private:
    void layoutFull();
    void layoutCompact();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SatPanel)
};
} // namespace zt::toneui
