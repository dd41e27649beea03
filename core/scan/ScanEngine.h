#pragma once

// Placeholder until the SCAN engine lands: the interface the processor and the editor use.
#include "core/scan/ScanFeatures.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>

namespace zt
{
class ScanEngine : public juce::Thread
{
public:
    ScanEngine();
    ~ScanEngine() override;

    std::function<void()> onComplete;
    std::atomic<int> state { scanIdle };
    std::atomic<float> progress { 0.0f };
    std::atomic<float> inputLevelDb { -120.0f };
    std::atomic<bool> finishRequested { false };
    double sampleRate = 48000.0;
    juce::CriticalSection lock;
    ScanFeatures features;

    void prepare (double newSampleRate);
    void start (float targetSeconds);
    void requestFinish() { finishRequested = true; }
    void cancel();
    void capture (const float* left, const float* right, const float* scLeft, const float* scRight,
                  int numSamples, double bpm) noexcept;
    void run() override;
};
} // namespace zt
