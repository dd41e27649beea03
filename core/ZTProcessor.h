#pragma once

#include "core/DryWetMix.h"
#include "core/Module.h"
#include "core/Product.h"
#include "core/SignalContainers.h"
#include "core/dsp/LufsMeter.h"
#include "core/scan/ScanEngine.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>

namespace zt
{
// A String that host threads read while the message thread writes it. The lock is held only for
// the copy; the audio thread never touches it.
class SharedString
{
public:
    SharedString (juce::String initial = {}) : text (std::move (initial)) {}

    juce::String get() const
    {
        const juce::SpinLock::ScopedLockType hold (lock);
        return text;
    }

    void set (juce::String newText)
    {
        {
            const juce::SpinLock::ScopedLockType hold (lock);
            std::swap (text, newText);
        }
        // the old text is released here, outside the lock
    }

    SharedString& operator= (const juce::String& newText)
    {
        set (newText);
        return *this;
    }
    operator juce::String() const { return get(); }

    friend bool operator== (const SharedString& a, const juce::String& b) { return a.get() == b; }
    friend bool operator== (const SharedString& a, const char* b) { return a.get() == b; }
    friend std::ostream& operator<< (std::ostream& out, const SharedString& s) { return out << s.get().toStdString(); }

private:
    mutable juce::SpinLock lock;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE (SharedString)
};

// The audio processor of every deliverable: the product's module chain between input and output
// gain, with global mix and bypass, presets, A/B, state and SCAN.
class ZTProcessor : public juce::AudioProcessor,
                    private juce::AsyncUpdater,
                    private juce::AudioProcessorValueTreeState::Listener
{
public:
    ZTProcessor();
    ~ZTProcessor() override;

    //== AudioProcessor ============================================================================
    const juce::String getName() const override { return productInfo.name; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return productOptions.midiInput; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return juce::jmax (1, (int) factoryPresets.size()); }
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int index) override { loadFactoryPreset (index); }
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Prepares the chain again on the message thread, at the current sample rate and block size,
    // with processing suspended (its earlier suspended state is restored afterwards), when `needed`
    // still says so. `needed` and the rate are read under the prepare lock, which also serialises
    // the host's prepareToPlay and releaseResources. Nothing happens before the host has prepared.
    // For a module setting that only a prepare can apply (a latency mode).
    void reprepare (const std::function<bool()>& needed);

    //== Parameters, presets, A/B ==================================================================
    void setParameterValue (const juce::String& paramId, float plainValue);
    void resetParametersToDefaults();
    void loadFactoryPreset (int index);
    void selectABSlot (int index);
    juce::File getUserPresetFolder() const;

    // Replaces the parameter state with a copy of a saved tree (restored state, user preset, A/B,
    // Undo SCAN). Parameters the tree lacks, or holds with a value that is not a finite number, go
    // to their defaults; scan_cmd is always restored as "Idle" and never starts a SCAN. The host
    // is told of every change without gestures. Does not notify the change broadcaster.
    void replaceParameterState (const juce::ValueTree& newState);

    // The interface scales the editor offers; a saved scale outside them restores as 1.
    static constexpr float minEditorScale = 0.6f, maxEditorScale = 2.0f;

    //== SCAN ======================================================================================
    void startScan();
    void applyScan();
    void undoScan();
    void onScanAnalysed();
    void cancelScan();          // overlay "Cancel": the pass ends without a result
    void requestScanFinish();   // overlay "Finish now": listening ends, the result still comes
    void discardScanResult();   // overlay "Discard": the result stays but is no longer offered

    //== Change notification =======================================================================
    void notifyChange();

    //== Accessors for the editor and tests ========================================================
    juce::AudioProcessorValueTreeState& getState() noexcept { return state; }
    const ProductInfo& getProductInfo() const noexcept { return productInfo; }
    const ProductOptions& getProductOptions() const noexcept { return productOptions; }
    ModuleChain& getChain() noexcept { return chain; }
    juce::ChangeBroadcaster& getChangeBroadcaster() noexcept { return changeBroadcaster; }

    //== Members, in construction order ============================================================
    SharedString trackName;   // written by the host on its thread, read by the EQ display's timer
    const ProductOptions productOptions;
    ProductInfo productInfo;
    ModuleChain chain;
    juce::AudioProcessorValueTreeState state;
    ScanEngine scanEngine;
    std::vector<FactoryPreset> factoryPresets;
    int currentProgram = 0;
    SharedString presetName { "Default" };
    ScanFeatures scanFeatures;
    int abSlot = 0;
    std::atomic<float> editorScale { 1.0f };
    std::array<std::atomic<float>, 2> inputPeakDb { -120.0f, -120.0f };
    std::array<std::atomic<float>, 2> outputPeakDb { -120.0f, -120.0f };
    LufsMeter outputLoudness, inputLoudness;
    SpscFifo inputFifo, outputFifo, sidechainFifo;
    double sampleRate = 48000.0;
    juce::ChangeBroadcaster changeBroadcaster;
    juce::AudioParameterBool* bypassParameter = nullptr;
    FloatParam inGain, outGain, mix, bypass, scanCmd;
    SmoothedGain inputGainSmoother, outputGainSmoother;
    DryWetMix mixer;
    float bypassGain = 0.0f;
    StereoDelayLine bypassDelay;
    juce::AudioBuffer<float> sidechainBuffer;
    juce::AudioBuffer<float> dryCopy;
    juce::AudioBuffer<float> meteredInput;   // the gained input of the block, for its loudness meter
    std::atomic<bool> sidechainDetected { false };
    int reportedLatency = -1;
    std::atomic<int> pendingLatency { -1 };

    // Tells the host a latency the audio thread stored in pendingLatency. The audio thread only
    // raises the flag (posting a message would take a lock); a timer on the message thread,
    // running from the first prepare, picks it up.
    struct LatencyUpdater : private juce::Timer
    {
        static constexpr int pollMs = 10;

        explicit LatencyUpdater (ZTProcessor& p) : processor (p) {}
        ~LatencyUpdater() override { stopTimer(); }
        // Any thread, the audio thread too: an atomic store, nothing more.
        void triggerAsyncUpdate() noexcept { pending.store (true, std::memory_order_release); }
        // Message thread: reports a raised change now.
        void handleUpdateNowIfNeeded();
        // Stops for good (the processor is going): nothing more is reported.
        void cancelPendingUpdate() noexcept
        {
            stopTimer();
            pending.store (false, std::memory_order_relaxed);
        }
        void startPolling();
        bool isPending() const noexcept { return pending.load (std::memory_order_acquire); }

    private:
        void timerCallback() override { handleUpdateNowIfNeeded(); }
        std::atomic<bool> pending { false };
        ZTProcessor& processor;
    };
    LatencyUpdater latencyUpdater { *this };

    ScanResult scanResult;
    std::atomic<bool> scanResultReady { false };
    juce::ValueTree undoSnapshot;
    std::array<juce::ValueTree, 2> abStates;
    std::atomic<int> pendingScanCommand { 0 };
    int maxBlockSize = 512;
    int midiBlockOffset = 0;

    struct SnapshotTimer : public juce::Timer
    {
        explicit SnapshotTimer (ZTProcessor& p) : processor (p) {}
        void timerCallback() override;
        ZTProcessor& processor;
    };
    SnapshotTimer snapshotTimer { *this };
    std::unique_ptr<juce::AudioProcessorEditor> snapshotEditor;
    std::atomic<bool> snapshotMode { false };
    bool snapshotEditorCreated = false;
    double snapshotStartMs = 0.0;
    SharedString scanNotes;

private:
    // Held by prepareToPlay, releaseResources, reprepare and the start or cancel of a SCAN;
    // recursive because a host may prepare again from inside the latency-change notice. Never taken
    // on the audio thread.
    std::recursive_mutex prepareMutex;

    // One block of at most maxBlockSize samples; midi is the host's (MIDI products) or null.
    void processPart (juce::AudioBuffer<float>& buffer, juce::MidiBuffer* midi);
    void runChain (float* const* channels, int numChannels, int numSamples, const ProcessContext& context);
    bool audioPrepared = false;

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    void applyPresetValuesAtConstruction (const FactoryPreset& preset);
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZTProcessor)
};
} // namespace zt
