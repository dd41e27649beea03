#pragma once

// De-esser with a relative detector: the energy of a sibilance band is compared with the energy of
// the voice ("Single Vocal": band-pass against an 80 Hz high-pass, fast) or of the full range
// ("Allround": high-pass against a 16 kHz low-pass, slower, 0.6 ratio). The difference above the
// threshold, through a 4 dB soft knee, becomes gain reduction, applied to the top of the spectrum
// by a dynamic high shelf ("Split") or to the whole signal ("Wide"). Quiet passages (band below
// -65 dB) are never reduced. It can look ahead, work on both channels, mid or side, play the
// detector band ("Listen") or what it removes ("Delta"), and key from the external sidechain.
//
// Parameters (short IDs): freq 2000..16000 Hz, thresh -30..6 dB, range 0..24 dB, mode ("Single
// Vocal", "Allround"), band ("Split", "Wide"), look 0..maxLookaheadMs ms (only when the maximum
// is above 0), listen, link, delta, stereo ("Stereo", "Mid", "Side"), extsc.
//
// Lookahead: with a fixed latency the programme is always delayed by the maximum and the detector
// tap moves; with latencyFollowsLookahead the reported latency is the lookahead itself and the
// programme delay crossfades (20 ms) to each new value.
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped). `meter` (the
// block's largest reduction in dB), `overThreshold` (the block's largest detector level above
// threshold, dB, -60 when none) and `latency` are written once per block and read by the panel and
// the processor. suggestFromScan runs on the message thread and touches no processing state.
#include "core/Module.h"
#include "core/dsp/Fir4xOversampler.h"
#include "core/dsp/StateVariableFilter.h"
#include <atomic>
#include <vector>

namespace zt
{
class DeEsser : public Module
{
public:
    DeEsser (juce::String moduleId, juce::String moduleName, float maxLookaheadMs, bool latencyFollowsLookahead);

    FloatParam freqParam, threshParam, rangeParam, lookParam, modeParam, bandParam, stereoParam, listenParam,
        linkParam, deltaParam, extscParam;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override { return latencyFollowsLookahead ? latency.load() : maxLatency; }
    int getMaxLatencySamples() const override { return maxLatency; }
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;

    std::atomic<float> overThreshold { -60.0f };

    const float maxLookaheadMs;
    const bool latencyFollowsLookahead;

private:
    // The block's coefficients and switches, read once.
    struct BlockSettings
    {
        int numSamples = 0, numChannels = 0, stereoChoice = 0, programmeDelay = 0, detectorDelay = 0;
        bool split = true, listenOn = false, deltaOn = false, linked = false;
        float thresh = 0, range = 0, ratio = 1, stereoStep = 1;
        float bandUp = 1, bandDown = 1, refUp = 1, refDown = 1, redUp = 1, redDown = 1;
        const juce::AudioBuffer<float>* sidechain = nullptr;
    };

    void design (float freqHz);
    void clearSignalState() noexcept;
    bool signalStateIsFinite() const noexcept;
    int lookaheadSamples() const noexcept;
    void processSamples (juce::AudioBuffer<float>& buffer, const BlockSettings& b, float& maxOver,
                         float& maxReduction) noexcept;
    // The same for a block with nothing in motion (no glide, no stereo hand-over, no lookahead
    // fade, no Listen): the detector, the reduction and the output stage each run over the whole
    // block, so that the logarithms, powers and shelf coefficients go in batches.
    void processSettled (juce::AudioBuffer<float>& buffer, const BlockSettings& b, float& maxOver,
                         float& maxReduction) noexcept;

    StateVariableFilter bandFilter[2], referenceFilter[2], listenFilter[2];
    ChannelDelay audioDelay, detectorDelay;

    float bandEnergy[2] {}, referenceEnergy[2] {};
    float reduction[2] {};
    float shelfG = 0.3f;
    float shelfState1[2] {}, shelfState2[2] {};

    float freqCurrent = 6500.0f, freqTarget = 6500.0f, freqStep = 0.0f;
    int freqRampLength = 1, freqRampRemaining = 0;

    double sampleRate = 48000.0;
    int maxLatency = 0;
    int designedForSingleVocal = -1;

    std::atomic<int> latency { 0 };
    int appliedLookahead = -1, previousLookahead = 0;
    int lookaheadFadeRemaining = 0, lookaheadFadeLength = 960;

    // Per-block work arrays of processSettled, sized in prepare.
    int blockCapacity = 0;
    std::vector<float> programme[2], detected[2], reductionDb[2], coefA1, coefA2, coefA3, coefG, coefBand;
    std::vector<unsigned char> gateOpen[2];

    float stereoFade = 1.0f;
    int activeStereoMode = 0;
    float designedFreq = -1.0f;
    float tiltDb = 0.0f;
};
} // namespace zt
