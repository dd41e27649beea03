#pragma once

// The background listener behind SCAN. While a SCAN listens, the audio thread appends the main
// input (and the sidechain) to four capture rings; the engine thread "Ziltrane Scan" analyses the
// rings in 2048-sample chunks until the listening time of non-silent audio is reached, the user
// finishes, or 90 s have passed; then it runs the final analysis and posts a completion to the
// message thread.
#include "core/scan/ScanAnalyser.h"
#include "core/scan/ScanFeatures.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zt
{
class ScanEngine : public juce::Thread
{
public:
    static constexpr int chunkSize = ScanAnalyser::chunkSize;

    ScanEngine();
    ~ScanEngine() override;

    std::function<void()> onComplete;                       // called on the message thread
    std::unique_ptr<ScanAnalyser> mainAnalyser, sidechainAnalyser;
    std::atomic<int> state { scanIdle };                    // a ScanState
    std::atomic<float> progress { 0.0f };                   // 0..1 of the listening time
    std::atomic<float> inputLevelDb { -120.0f };            // written by the audio thread
    std::atomic<bool> finishRequested { false };
    std::atomic<double> hostBpm { 0.0 };
    double sampleRate = 48000.0;
    int numChannels = 2;
    float targetSeconds = 10.0f;                            // seconds of non-silent audio
    std::atomic<float> timeoutSeconds { 90.0f };            // wall-clock limit of a pass
    double startMs = 0.0;
    int ringSize = 1;
    std::atomic<int> readIndex { 0 }, writeIndex { 0 };
    std::vector<float> captureLeft, captureRight, captureSidechainLeft, captureSidechainRight;
    std::atomic<bool> sidechainCaptured { false };
    std::vector<float> sidechainReference;
    std::uint64_t referenceFill = 0;
    juce::CriticalSection lock;                             // guards features
    ScanFeatures features;

    // Sizes the rings and prepares both analysers. A pass that is listening ends early and
    // still posts its completion.
    void prepare (double newSampleRate);
    // Starts a listening pass; a pass in progress ends without a completion.
    void start (float listeningSeconds);
    void requestFinish() { finishRequested = true; }
    // Ends a pass without a completion (one already posted is dropped); state and progress 0.
    void cancel();

    // Audio thread, while state is listening: appends a block to the rings. right is left for a
    // mono input; sidechain pointers are null when no sidechain is given. What does not fit the
    // free part of the rings is dropped.
    void capture (const float* left, const float* right, const float* sidechainLeft, const float* sidechainRight,
                  int numSamples, double bpm) noexcept;

    void run() override;

    // Builds the features from the analysers and hands them over under the lock; empties the
    // sidechain reference. Returns false when the thread was asked to exit meanwhile.
    bool finalAnalysis();

private:
    // The message-thread side of a completion: it reaches the engine only while the engine lives.
    struct CompletionLink
    {
        juce::CriticalSection lock;
        ScanEngine* engine = nullptr;
    };
    std::shared_ptr<CompletionLink> completionLink;
    std::atomic<std::uint32_t> passSerial { 0 };  // changes when a pass is replaced or cancelled
    std::uint32_t runningSerial = 0;              // the serial of the pass the thread runs

    // Ends the engine thread and waits until it has returned. With letAnalysisFinish a listening
    // pass goes on to its final analysis; otherwise the thread is asked to exit at once.
    void stopAndWait (bool letAnalysisFinish);
    void postCompletion();

    JUCE_DECLARE_NON_COPYABLE (ScanEngine)
};
} // namespace zt
