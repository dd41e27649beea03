#pragma once

// Three-band stereo width in mid/side. Mid and side are each split by two fourth-order
// Linkwitz-Riley crossovers; the side of each band is scaled by its own width (0..200 %), the side
// below Mono Below can be folded to mono, and mid is balanced against side. At equal widths the
// crossovers leave only an all-pass phase, and with Mono Bass off the band path fades out (40 ms)
// to the plain mid and the side scaled by the mid width. No latency, no tail.
//
// Parameters (short IDs): x1 Low/Mid Split 60..1000 Hz, x2 Mid/High Split 1000..12000 Hz (run at
// least 1.5 x x1), wlo/wmid/whi 0..200 %, mono (Mono Bass), monof 40..300 Hz, bal -100..100 %.
//
// Threads: process() on the audio thread writes the audio, the two meters once per block and the
// scope history (every second output sample) as relaxed atomics; the correlation meter reads them
// on the message thread without a lock. suggestFromScan() reads only the features.
#include "core/Module.h"
#include "core/SignalContainers.h"
#include "core/dsp/StateVariableFilter.h"
#include "core/dsp/Lr4Crossover.h"
#include <atomic>

namespace zt
{
class StereoImager : public Module
{
public:
    StereoImager (juce::String moduleId, juce::String moduleName);
    ~StereoImager() override;

    static constexpr int scopeSize = 2048;

    FloatParam lowMidSplit, midHighSplit, lowWidth, midWidth, highWidth, monoBelow, balance, monoBass;

    std::atomic<float> correlationMeter { 1.0f };  // left/right correlation of the output, -1..1
    std::atomic<float> widthMeter { 0.0f };        // min(1, side energy / mid energy)
    std::atomic<float> scopeLeft[scopeSize] {};
    std::atomic<float> scopeRight[scopeSize] {};
    std::atomic<int> scopeWriteIndex { 0 };

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;

    // Audio thread state; public for the tests.
    double sampleRate = 48000.0;
    float lastLowMidSplit = -1.0f, lastMidHighSplit = -1.0f, lastMonoBelow = -1.0f;
    float bandFade = -1.0f, bandFadeStep = 0.0f;

private:
    void clearSignalState() noexcept;
    void publishMeters() noexcept;

    // 0 mid at x1, 1 mid at x2, 2 side at x1, 3 side at x2, 4 widened side at Mono Below.
    Lr4Crossover crossovers[5];
    // 0 mid low band at x2, 1 side low band at x2, 2 mid sum at Mono Below.
    StateVariableFilter allpasses[3];
    SmoothedGain lowWidthGain, midWidthGain, highWidthGain, monoGain, midGain, sideGain;
    double sumLR = 0.0, sumLL = 0.0, sumRR = 0.0, sumMM = 0.0, sumSS = 0.0;
};
} // namespace zt
