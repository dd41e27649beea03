#pragma once

// What the doubler, delay and reverb panels (and the vocal panels) share: the display card, glowing
// curves, filled areas and captions, the log frequency axis, a watcher that folds parameter changes
// from any thread into one message-thread callback, a combo box bound to a choice parameter and the
// knob factory of the panel constructors.
//
// Message thread only, except ParamWatcher::parameterChanged, which runs on whichever thread sets
// the parameter (the audio thread during automation).

#include "core/Module.h"
#include "ui/Widgets.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

namespace zt::spaceui
{
// The dark background card of a display: a vertical body gradient, an accent haze from the top, a
// variant glow from the bottom-right corner, a 1 px outline and a faint highlight under the top
// edge (none on a card no wider than twice the corner radius).
void paintCard (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour accent, float cornerRadius);

// The path stroked at `thickness` with the accent gradient over `area`, on a halo of the variant
// 3.2 times as thick. Curved joints, round caps.
void strokeGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, const juce::Rectangle<float>& area,
                 float thickness);

// Fills a closed path with a vertical gradient over `area`: the colour at `alpha` on top, the
// variant at 0.45 alpha by 55 % of the height, the variant almost transparent at the bottom.
void fillUnderCurve (juce::Graphics& g, const juce::Path& path, juce::Colour colour, const juce::Rectangle<float>& area,
                     float alpha);

// A caption: the text in capitals, bold sans-serif at `height`, clipped (never shortened with an
// ellipsis) when it does not fit.
void drawLabel (juce::Graphics& g, const juce::String& text, const juce::Rectangle<int>& area, juce::Colour colour,
                juce::Justification justification, float height);

// x of a frequency on a log axis from minFrequency (at left) to maxFrequency (at left + width).
// Frequencies below the axis sit at left; those above it are not limited.
float frequencyToX (float frequency, float left, float width, float minFrequency, float maxFrequency);

// The grid of a 20 Hz .. 20 kHz axis across the area: lines at 50, 100, 200, 500 Hz, 1, 2, 5 and
// 10 kHz (none when the area has no height), labelled "100", "1k" and "10k" along the bottom.
void paintFrequencyGrid (juce::Graphics& g, juce::Rectangle<float> area);

//==============================================================================
// A layer of a drawing kept as an image at the device's pixel scale and drawn again only when its
// key (values that decide what it shows), its bounds or the scale change. Vector devices get the
// drawing itself.
class LayerCache
{
public:
    // The values a layer depends on, compared byte for byte.
    struct Key
    {
        Key& operator<< (float v) { return add (&v, sizeof v); }
        Key& operator<< (int v) { return add (&v, sizeof v); }
        Key& operator<< (const juce::String& text);
        bool operator== (const Key& other) const { return bytes == other.bytes; }
        Key& add (const void* data, size_t size);

        juce::MemoryBlock bytes;
    };

    void draw (juce::Graphics& g, juce::Rectangle<int> bounds, Key key, const std::function<void (juce::Graphics&)>& paint);

private:
    juce::Image image;
    Key drawnKey;
    juce::Rectangle<int> drawnBounds;
    float drawnScale = 0.0f;
};

//==============================================================================
// Calls `onChange` once on the message thread after any number of changes of the watched
// parameters. IDs without a parameter are kept but never report. A panel declares its watcher
// after every control the callback touches, so it goes first.
class ParamWatcher : public juce::AudioProcessorValueTreeState::Listener, public juce::AsyncUpdater
{
public:
    ParamWatcher (juce::AudioProcessorValueTreeState& state, juce::StringArray ids, std::function<void()> onChange);
    ~ParamWatcher() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    juce::AudioProcessorValueTreeState& state;
    juce::StringArray ids;
    std::function<void()> onChange;

private:
    JUCE_DECLARE_NON_COPYABLE (ParamWatcher)
};

//==============================================================================
// Combo box over the items of a choice parameter (item ID = choice index + 1), kept in step with
// it both ways. On a missing or non-choice parameter: an empty, unbound box. Text centred.
class ParamCombo : public juce::ComboBox
{
public:
    ParamCombo (juce::AudioProcessorValueTreeState& state, const juce::String& paramId);
    ~ParamCombo() override;

    std::unique_ptr<juce::ComboBoxParameterAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE (ParamCombo)
};

//==============================================================================
// Makes a panel's knobs from a short parameter ID and a caption, and adds them to the panel.
// Built on the stack in the panel's constructor.
struct KnobFactory
{
    juce::AudioProcessorValueTreeState* state = nullptr;
    const Module* module = nullptr;
    const juce::Colour* accent = nullptr;
    juce::Component* parent = nullptr;
    bool parentCompact = false; // the panel's compact flag

    // A compact knob, whatever the panel.
    std::unique_ptr<ui::Knob> make (const char* shortId, const char* label) const;
    // A knob that is compact only in a compact panel.
    std::unique_ptr<ui::Knob> makeMain (const char* shortId, const char* label) const;

private:
    std::unique_ptr<ui::Knob> create (const char* shortId, const char* label, bool compact) const;
};
} // namespace zt::spaceui
