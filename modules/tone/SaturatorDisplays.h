#pragma once

// The saturator panel's own displays: the band strip (spectrum, bands, solo badges, crossover
// handles), the transfer view (curve, live dot, harmonics) and the style grid, with the colours
// and the card they share. Message thread only; the module's meters and parameter values are
// atomics written by the audio thread.
#include "core/Module.h"
#include "modules/tone/Saturator.h"
#include "ui/Widgets.h"
#include <functional>
#include <memory>

namespace zt::toneui
{
// The saturator UI accent (0xffe040fb until a panel is created with a product's accent).
juce::Colour& satAccent();

// Band colours by index modulo 4: the accent, its variant, cyan, teal.
juce::Colour satBandColour (int band);

// The dark card behind the strip and the transfer view: shadow, gradient body, outline, highlight.
void paintSatCard (juce::Graphics& g, juce::Rectangle<float> r);

//==================================================================================================
// The eight styles as a grid of buttons bound to one band's "style" choice.
class SatStyleGrid : public juce::Component
{
public:
    SatStyleGrid (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, juce::Colour colour, int columns);
    ~SatStyleGrid() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // Inner rectangle of cell i (0..7).
    juce::Rectangle<float> cellBounds (int i) const;

    juce::Colour colour;
    int columns = 4;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    int selected = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SatStyleGrid)
};

//==================================================================================================
// The selected band's transfer curve at its drive, a dot riding it at the band's level and, in
// the full form, the harmonics of a test sine at that level (recomputed only when stale).
class SatTransferView : public juce::Component, private juce::Timer
{
public:
    SatTransferView (Saturator& module, bool compact);
    ~SatTransferView() override;

    void paint (juce::Graphics&) override;

    // "THD 0.84 %" below 1 %, "THD 12.3 %" from 1 % on.
    static juce::String thdText (float percent);

    // The band this view follows.
    int band() const noexcept;

    Saturator* saturator;
    bool compact;
    float heldLevel = 0.0f;
    float harmonicDb[8] {};
    float thdPercent = 0.0f;
    int cachedStyle = -1;
    float cachedDriveGain = -1.0f;
    float cachedAmplitude = -1.0f;
    float analysisLevelDb = -12.0f;
    juce::Point<float> dot; // where the live dot was drawn last (valid while heldLevel > 0.003)

private:
    void timerCallback() override { repaint(); }
    void analyse (int style, float gain, float amplitude);
    void paintHarmonics (juce::Graphics& g, juce::Rectangle<float> section, float m, float pw);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SatTransferView)
};

//==================================================================================================
// The frequency split over a live spectrum of the output: a click selects a band, a badge solos
// it, a handle drags its crossover.
class SatBandStrip : public juce::Component, private juce::Timer
{
public:
    SatBandStrip (Saturator& module, const ModuleUIContext& context);
    ~SatBandStrip() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    // Geometry of the log axis (20 Hz .. 20 kHz over the plot width).
    float plotWidth() const noexcept { return (float) std::max (0, getWidth() - 8); }
    float xOf (double hz) const noexcept;
    double frequencyAt (float x) const noexcept;
    // Band edge i of the active bands: 4, the crossovers, W - 4.
    float edge (int i) const noexcept;
    // The handle less than 7 px from x, or -1.
    int handleAt (float x) const noexcept;
    // The band under x.
    int bandAt (float x) const noexcept;
    // Where band b's solo badge takes clicks, and where handle i's value box is drawn.
    juce::Rectangle<float> badgeHitArea (int b) const noexcept;
    juce::Rectangle<float> valueBox (int i) const noexcept;
    juce::String valueText (int i) const;
    juce::String titleText (int b) const;
    juce::String statusText (int b) const;
    // The hint a single active band shows.
    juce::String singleBandHint() const;

    std::function<void()> onBandSelected;
    Saturator* saturator;
    ModuleUIContext context;
    std::unique_ptr<ui::Spectrum> spectrum;
    int hoverHandle = -1;
    int dragHandle = -1;
    juce::RangedAudioParameter* dragParameter = nullptr;
    float bandGlow[4] {};

private:
    void timerCallback() override { repaint(); }
    void endDrag();
    float crossoverValue (int i) const noexcept { return saturator->crossoverParam[i].get(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SatBandStrip)
};
} // namespace zt::toneui
