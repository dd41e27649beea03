#pragma once

// The reverb's panel and its display. Full form 956 x 488: display, algorithm bar, shimmer pitch,
// era, freeze, the four main knobs with the predelay's tempo sync, and twelve further knobs.
// Compact form 300 x 230: display, algorithm combo box, freeze and four knobs.
// Message thread only; the module outlives both.
#include "modules/space/Reverb.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/PanelKit.h"
#include <functional>
#include <memory>

namespace zt::ui
{
//==================================================================================================

// How the reverb answers a single hit, from the module's current settings: the decay envelope
// (early reflections, tail for the nominal, 120 Hz and 8 kHz decays, wet meter, readouts) and, in
// the full form, the decay time against frequency over the output spectrum. Passive: no mouse.
class NivaleDisplay : public juce::Component, private juce::Timer
{
public:
    NivaleDisplay (Reverb& reverb, const ModuleUIContext& context, bool compact);
    ~NivaleDisplay() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

    // The time the envelope view spans for these settings, and the step of its time grid.
    static float timeSpan (const ReverbSettings& settings, double sampleRate);
    static float timeGridStep (float span);

    juce::Rectangle<float> getEnvelopeArea() const noexcept { return envelopeArea; }
    juce::Rectangle<float> getFrequencyArea() const noexcept { return frequencyArea; }

    // The smoothed wet level (0..1 over -60..0 dB) and the held wet peak in dB.
    float getWetLevel() const noexcept { return wetLevel; }
    float getWetPeakDb() const noexcept { return wetPeakDb; }

    void timerCallback() override;

private:
    void paintEnvelope (juce::Graphics&, const ReverbSettings&);
    juce::Path envelopePath (float decaySeconds, bool closed) const;
    void paintFrozenBadge (juce::Graphics&);
    bool isFrozen() const noexcept;

    Reverb& reverb;
    juce::Colour accent;
    bool compact;
    std::unique_ptr<Spectrum> spectrum;
    juce::Rectangle<float> envelopeArea, frequencyArea;
    float wetLevel = 0.0f;
    float wetPeakDb = -120.0f;
    const double* sampleRate = nullptr;

    // What envelopePath() draws with, set by paintEnvelope() for the paint in progress.
    struct EnvelopeScale
    {
        float span = 1.0f, onset = 0.0f, buildUp = 0.01f, tailDb = 0.0f;
        bool frozen = false;
    } scale;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NivaleDisplay)
};

class NivalePanel : public juce::Component
{
public:
    NivalePanel (Reverb& reverb, const ModuleUIContext& context);
    ~NivalePanel() override;

    // Shows, hides and dims the controls that depend on the algorithm and the predelay sync.
    void update();

    void resized() override;
    void paint (juce::Graphics&) override;

    Reverb& reverb;
    const bool compact;
    std::unique_ptr<NivaleDisplay> display;
    std::unique_ptr<Knob> predelayKnob, decayKnob, sizeKnob, mixKnob, diffusionKnob, earlyLateKnob, dampingKnob,
                          bassDecayKnob, bassXoverKnob, widthKnob, modDepthKnob, modRateKnob, lowCutKnob, highCutKnob,
                          duckKnob, shimmerKnob;
    std::unique_ptr<ChoiceBar> algoBar, shimmerPitchBar;
    std::unique_ptr<spaceui::ParamCombo> algoCombo, preDivCombo, eraCombo;
    std::unique_ptr<Toggle> freezeToggle, syncToggle;
    std::unique_ptr<spaceui::ParamWatcher> watcher;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NivalePanel)
};
} // namespace zt::ui
