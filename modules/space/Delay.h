#pragma once

// Tempo-aware stereo delay: the delay engine's wet signal, ducked under a key (the input or the
// sidechain) and mixed with the dry signal at equal power. Publishes the last block's tempo and
// three level FIFOs (input peak, ducked wet left and right peaks, one value per ~4 ms) for the
// echo display; `meter` holds the deepest ducking of the block in dB.
//
// Threads: process on the audio thread; makeSettings, channelTimeMs and the consumer side of the
// FIFOs on the message thread (they read atomics only); suggestFromScan on the message thread.

#include "core/Module.h"
#include "core/dsp/DelayEngine.h"
#include "core/dsp/TempoHelpers.h"
#include <array>
#include <atomic>
#include <vector>

namespace zt
{
class Delay : public Module
{
public:
    Delay (juce::String moduleId, juce::String moduleName, float defaultMix, int defaultMode);

    static constexpr int numTaps = DelaySettings::numTaps;

    FloatParam mode, sync, timeLeft, timeRight, divLeft, divRight, link, pingPong, feedback, lowCut,
        highCut, drive, modDepth, modRate, flutter, character, duck, duckSource, duckRelease, freeze,
        width, mix, feel, lofi, pattern, style, styleAmount, mainEcho;
    FloatParam tapPosition[numTaps], tapLevel[numTaps], tapPan[numTaps];

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    double getTailLengthSeconds() const override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;  // DelayPanel.cpp
    PanelSize getPanelSize (bool compact) const override;                                // DelayPanel.cpp

    // The engine settings of the current parameter values at a tempo.
    DelaySettings makeSettings (double bpm) const;

    // Echo time of a channel in ms: the right channel follows the left ones while linked; a
    // synced time is the note division at the tempo, at most 4000 ms.
    float channelTimeMs (bool right, double bpm) const;

    std::atomic<float> displayBpm { 120.0f };  // host tempo of the last block

    // 0 input peak, 1 wet left peak, 2 wet right peak (after ducking).
    std::array<SpscFifo, 3> meterFifos;

    // Peaks since the last meter value: the dry input, the wet left and right.
    struct MixPeaks
    {
        float input = 0.0f, left = 0.0f, right = 0.0f;
    };

private:
    double sampleRate = 48000.0;
    float defaultMix;
    int defaultMode;

    DelayEngine engine;
    DuckEnvelope ducker;
    std::vector<float> scratch;  // wet left, then wet right
    int scratchSize = 0;
    SmoothedGain mixRamp;

    MixPeaks peaks;
    int meterCount = 0, meterInterval = 192;
};
} // namespace zt
