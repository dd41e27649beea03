#pragma once

// The pitch correction panel. Compact (300 x 230): note meter, key and scale drop-downs, Retune
// Speed and Humanize. Full (956 x 556): also the pitch history, the scale keyboard, input type and
// mode selectors, five more knobs, "Reset notes", the latency line and, when the module takes MIDI
// notes, a MIDI row with its status line. Message thread only; the module outlives the panel.
#include "ui/PanelKit.h"
#include "modules/vocal/PitchCorrect.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>
#include <vector>

namespace zt::ui
{
// The target note, the sung frequency and a cents gauge with the "in" needle (voice before
// correction) and the "out" needle (after it), on a 25 ms timer. Passive: no mouse.
class VrNoteMeter : public juce::Component, public juce::Timer
{
public:
    VrNoteMeter (const PitchCorrect& module, juce::Colour accent, bool compact);
    ~VrNoteMeter() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    const PitchCorrect& module;
    juce::Colour accent;
    bool compact = false;
    float inCents = 0.0f, outCents = 0.0f;
    float lastTarget = -100.0f;

private:
    spaceui::LayerCache card;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VrNoteMeter)
};

// "Pitch over time": the last 500 published values of the sung and corrected pitch, the target
// notes as bars and the allowed notes as rows, on a 33 ms timer. Drains the module's FIFOs on the
// consumer side. Passive: no mouse.
class VrHistory : public juce::Component, public juce::Timer
{
public:
    static constexpr int size = 500;

    VrHistory (PitchCorrect& module, juce::Colour accent);
    ~VrHistory() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;
    // Takes everything the FIFOs hold into the rings.
    void drain();

    PitchCorrect& module;
    juce::Colour accent;
    std::vector<float> sung, corrected, targets;
    int writeIndex = 0;
    float viewCentre = 60.0f, viewSpan = 14.0f;

private:
    spaceui::LayerCache card;
    std::array<float, 256> detectedBlock {}, correctedBlock {}, targetBlock {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VrHistory)
};

// One octave showing the pitch classes the module may tune to, dots on notes whose override departs
// from the scale and a bar on the current target. A press flips whether the note is allowed (a
// double click returns it to "Scale"), as one complete gesture.
class VrKeyboard : public juce::Component, private juce::Timer
{
public:
    VrKeyboard (PitchCorrect& module, juce::AudioProcessorValueTreeState& state, juce::Colour accent);
    ~VrKeyboard() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The pitch class of a target note (the key the keyboard marks), or -1 for no target.
    static int markedKey (float targetNote) noexcept;
    // The key the last paint marked (-1: none, or not painted yet).
    int paintedKey = -1;

    static bool isBlack (int pitchClass) noexcept;
    // The undrawn rectangle of a key, the one presses are tested against.
    juce::Rectangle<float> keyArea (int pitchClass) const;
    // The pitch class under (x, y), black keys first; -1 for none.
    int keyAt (float x, float y) const;

    PitchCorrect& module;
    juce::AudioProcessorValueTreeState& state;
    juce::Colour accent;
    std::unique_ptr<spaceui::ParamWatcher> watcher;

private:
    // Repaints when the module's target moves to another key, so the mark follows the note meter.
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VrKeyboard)
};

class VeritonPanel : public juce::Component, public juce::Timer
{
public:
    VeritonPanel (PitchCorrect& module, const ModuleUIContext& context);
    ~VeritonPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Every note override back to "Scale", one gesture each.
    void resetNotes();
    // After a change of the mode or input type: the module re-prepares itself, the panel repaints.
    void applyModeChange();

    // The latency line as painted ("latency 19.5 ms", or the restart hint while the mode waits for a
    // prepare) and the MIDI status line with its colour.
    juce::String latencyText() const;
    juce::String midiStatusText (juce::Colour* colour = nullptr) const;

    PitchCorrect& module;
    ZTProcessor* processor = nullptr;
    juce::AudioProcessorValueTreeState& state;
    const bool compact;

    std::unique_ptr<VrNoteMeter> noteMeter;
    std::unique_ptr<VrHistory> history;
    std::unique_ptr<VrKeyboard> keyboard;
    std::unique_ptr<spaceui::ParamCombo> keyCombo, scaleCombo;
    std::unique_ptr<ChoiceBar> inputBar, modeBar;
    std::unique_ptr<Knob> retuneKnob, humanizeKnob, flexKnob, vibratoKnob, transposeKnob, mixKnob, formantKnob;
    juce::TextButton resetButton;
    std::unique_ptr<spaceui::ParamCombo> midiCombo;
    juce::Rectangle<int> midiLabelArea, midiStatusArea;
    int lastHeldNote = -2, lastMidiMode = -1;
    std::unique_ptr<spaceui::ParamWatcher> modeWatcher;

private:
    int midiMode() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeritonPanel)
};
} // namespace zt::ui
