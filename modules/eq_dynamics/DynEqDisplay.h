#pragma once

// Pieces of the dynamic equaliser's display: the spectrum analyser that reads one of the
// processor's analysis FIFOs, and the parameter writes every edit goes through. Message thread.

#include "core/SignalContainers.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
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
    std::vector<float> window = std::vector<float> ((size_t) size, 0.0f);
    int writePos = 0;
    int newSamples = 0;
};
} // namespace zt
