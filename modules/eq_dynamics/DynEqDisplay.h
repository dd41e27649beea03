#pragma once

// The dynamic equaliser's display: the response of every band over a live spectrum of the
// plug-in's input, output and sidechain, with the sidechain collisions and other instances'
// curves; its spectrum analyser; and the parameter writes every edit goes through. Message thread.

#include "core/Module.h"
#include "core/SignalContainers.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <vector>

namespace zt
{
// Sets one parameter by full ID from a plain value, inside its own change gesture: snapped to the
// parameter's legal values and clamped to its range. Nothing when the ID does not exist or the
// value is not a finite number.
void setParameterWithGesture (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, float plainValue);

// A drag's parameter: looked up and put into a change gesture (the slot is null when the ID does
// not exist); then set as often as the drag moves, without beginning or ending the gesture.
void beginParameterGesture (juce::RangedAudioParameter*& slot, juce::AudioProcessorValueTreeState& state,
                            const juce::String& paramId);
void setGestureValue (juce::RangedAudioParameter* slot, float plainValue);

// The spectrum of the last 8192 samples of a FIFO: Hann window, levels in dB with a fast rise and
// a slow fall (0 dB is a full-scale sine centred on a bin), decaying 1.2 dB per update without new
// samples, floored at -140 dB.
class SpectrumAnalyser
{
public:
    static constexpr int order = 13;
    static constexpr int size = 1 << order;
    static constexpr int bins = size / 2 + 1;

    SpectrumAnalyser();

    // Drains the FIFO into the ring.
    void pull (SpscFifo& fifo) noexcept;
    // Recomputes the spectrum from the ring, or lets it fall when nothing arrived.
    void update() noexcept;
    // Level in dB of the band f1..f2 Hz at sample rate fs (a band narrower than a bin interpolates).
    float levelDb (double f1, double f2, double fs) const noexcept;

    const std::vector<float>& spectrum() const noexcept { return spectrumDb; }

private:
    juce::dsp::FFT fft { order };
    std::vector<float> ring = std::vector<float> ((size_t) size, 0.0f);
    std::vector<float> work = std::vector<float> ((size_t) (2 * size), 0.0f);
    std::vector<float> spectrumDb = std::vector<float> ((size_t) bins, -140.0f);
    std::vector<double> power = std::vector<double> ((size_t) bins, 1.0e-14);  // 10^(spectrumDb / 10)
    std::vector<float> window = std::vector<float> ((size_t) size, 0.0f);
    int writePos = 0;
    int newSamples = 0;
};

class DynEQ;
class ZTProcessor;

// The frequency-response view of one dynamic equaliser. Frequencies run from 10 Hz to 25 kHz on a
// log axis; gains are linear around 0 dB with the module's display range R at 44 % of the height
// and curves cut off at 1.25 R. It reads the module each 16 ms tick and glides what it draws.
class DynEqDisplay : public juce::Component, private juce::Timer
{
public:
    static constexpr int maxBands = 24;
    static const juce::Colour bandColours[8];

    DynEqDisplay (DynEQ& module, const ModuleUIContext& context);
    ~DynEqDisplay() override;

    std::function<void()> onSelectionChanged;

    DynEQ& module;
    ZTProcessor& processor;
    juce::AudioProcessorValueTreeState& state;
    juce::Colour accent;
    const bool compact;

    juce::Rectangle<float> plotArea;
    std::vector<double> gridFreqs;
    std::vector<float> gridX;
    std::vector<double> gridSinSq;
    std::array<std::vector<float>, maxBands> bandCurves;
    std::vector<float> liveTotal, staticTotal;
    bool bandInUse[maxBands] {}, bandOn[maxBands] {};
    float shownDynamicGainDb[maxBands] {};
    double smoothLogFreq[maxBands] {}, smoothGainDb[maxBands] {}, smoothLogQ[maxBands] {};
    int smoothType[maxBands] {};
    bool smoothStarted[maxBands] {};
    bool anyBandInUse = false, anyBandDynamic = false;
    double gridSampleRate = 0.0;
    SpectrumAnalyser inputAnalyser, outputAnalyser, sidechainAnalyser;
    juce::Point<float> mousePos;
    bool mouseInside = false;
    bool sketching = false;
    std::vector<juce::Point<float>> sketchPoints;
    std::vector<int> shownInstances;
    std::vector<float> otherSum;
    bool cutCandidate = false;
    juce::Point<float> cutPos;
    double cutFreq = 1000.0;
    int hoverBand = -1;
    int dragBand = -1;
    int dragPart = 0;
    float dragStartFreq = 1000.0f, dragStartGain = 0.0f, dragStartDyn = 0.0f;
    juce::Point<float> dragStartPos;
    juce::RangedAudioParameter* freqGesture = nullptr;
    juce::RangedAudioParameter* gainGesture = nullptr;
    juce::RangedAudioParameter* dynGesture = nullptr;
    juce::RangedAudioParameter* qGesture = nullptr;

    // Selects a band (-1: none) in the module, telling onSelectionChanged when it changed.
    void setSelectedBand (int band);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    void rebuildGrid();
    void updateCurves (double sampleRate);

    // The axes. The inverse mappings give 10 Hz and 0 dB on an empty plot instead of dividing by 0.
    float frequencyToX (double hz) const noexcept;
    double xToFrequency (float x) const noexcept;
    float gainToY (double db) const noexcept;
    double yToGain (float y) const noexcept;
    double rangeDb() const noexcept;  // R: 6, 12, 18 or 30 dB

    juce::Point<float> handlePosition (int band) const;
    juce::Point<float> qHandlePosition (int band, int side) const;
    juce::Path spectrumPath (const SpectrumAnalyser& analyser, bool closed) const;
    // How strongly a sidechain at tilted level B competes with a main signal at A (0..1): both
    // above -66 dB (full weight from -42) and the sidechain within 6 dB of the main (full from +3).
    static double collisionStrength (double mainDb, double sidechainDb) noexcept;
    void paintAnalyser (juce::Graphics& g);
    void paintHandle (juce::Graphics& g, int band);

    // The texts of the readout box and of the two badges ("" when not shown).
    juce::String readoutText() const;
    juce::String linearPhaseBadge() const;
    juce::String autoGainBadge() const;

    // Every listed dynamic EQ as (instance number, name), in list order.
    static std::vector<std::pair<int, juce::String>> listedInstances();

    //== Editing =====================================================================================
    // The Air band's frequencies, on its menu and where its drag snaps.
    static constexpr float airFrequencies[5] = { 2500.0f, 5000.0f, 10000.0f, 20000.0f, 30000.0f };

    struct Hit
    {
        int band = -1;
        int part = 0;  // 0 band handle, 1 dynamic handle, 2 Q handle
    };
    Hit findHandle (juce::Point<float> p) const;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void visibilityChanged() override;

    // Takes the first band not in use (q <= 0: the type's default Q); -1 when all are in use.
    int addBand (int type, float frequency, float gainDb, float q);
    void removeBand (int band);

    void showDisplayMenu (juce::Point<float> p);
    void showBandMenu (int band);

    // The bands a sketch asks for, as (type, frequency, gain, Q), to be added in order.
    struct SketchBand
    {
        int type;
        float freq, gain, q;
    };
    std::vector<SketchBand> fitSketch() const;

private:
    juce::String bandId (int band, const char* key) const;
    float bandValue (int band, const char* key) const;
    void findCutCandidate (juce::Point<float> p);
    void endGestures();
    void paintOtherInstances (juce::Graphics& g);
    juce::Path curvePath (const std::vector<float>& curve, int step) const;
};

// What the display's two menus do with the chosen item (0: dismissed); nothing once the display is gone.
void displayMenuAction (juce::Component::SafePointer<DynEqDisplay> display, double frequency, float gainDb, int id);
void bandMenuAction (juce::Component::SafePointer<DynEqDisplay> display, int band, int id);
} // namespace zt
