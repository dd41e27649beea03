#pragma once

// Guitar amplifier and speaker cabinet.
//
// Signal path per 32-sample chunk: a 4x/8x/16x oversampled preamp (input low-pass, one-pole
// high-pass, drive, one or two ADAA passes of the biased shaper, three-band tone stack, ADAA power
// stage, fourth-order output low-pass), then at the base rate a cabinet (three built-in cabinets
// with a microphone comb, none, or a user impulse response of up to 4096 taps), a 5 Hz DC blocker,
// Auto Level against a reference loudness and the output level.
//
// Parameters: amp (Clean/Crunch/Lead), gain/bass/mid/treble 0..10, cab (three cabinets, "No Cab",
// "User IR"), mic 0..100 %, level -24..+12 dB, autolevel.
//
// Threads: process on the audio thread; prepare/reset on the host thread while audio is stopped;
// the user IR is loaded on the message thread (property change), on whichever thread replaces the
// state tree, or in prepare, one load at a time. The audio thread reads the IR through a two-slot
// hand-over and never sees a slot that is being written. The panel reads preampPeakDb,
// activeIrLength() and irCurveDb (all atomic).
#include "core/Module.h"
#include "core/dsp/FilterDesigner.h"
#include "core/dsp/LufsMeter.h"
#include "core/dsp/PolyphaseIirOversampler.h"
#include "core/dsp/StateVariableFilter.h"
#include "core/dsp/SvfStereoRun.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zt
{
class AmpCab : public Module, public juce::ValueTree::Listener
{
public:
    AmpCab (juce::String moduleId, juce::String moduleName);
    ~AmpCab() override;

    FloatParam amp, gain, bass, mid, treble, cab, mic, level, autolevel;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override;
    // The active user IR rings on after the input stops.
    double getTailLengthSeconds() const override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;

    // The prepared sample rate (48000 until prepared), for the editor's curve.
    double getSampleRate() const noexcept { return publishedSampleRate.load (std::memory_order_relaxed); }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    //==============================================================================
    // Tone stack and cabinet
    static constexpr int chunkLength = 32;
    static constexpr int numCabinets = 3;
    static constexpr int noCab = 3, userIrCab = 4;

    // Bass shelf, mid bell, treble shelf for the 0..10 knob values. Pure.
    static void toneStackDesigns (int model, float bass, float mid, float treble, double sampleRate,
                                  FilterDesign out[3]) noexcept;
    // Low cut, low resonance, presence, notch and high cut of a built-in cabinet (0..2) at a mic
    // position of 0..100 %; false, leaving out untouched, for "No Cab" and "User IR". Pure.
    static bool cabinetDesigns (int cab, float mic, double sampleRate, FilterDesign out[5]) noexcept;
    // Redesigns what changed since the last call: ramps over 64 samples, or sets at once when snap.
    void updateFilters (bool snap) noexcept;

    // The microphone comb delay in samples for a mic position at a rate.
    static int combDelaySamples (float mic, double sampleRate) noexcept;

    // The base-rate cabinet stage of a chunk, in place: the user IR, a built-in cabinet with its
    // microphone comb, or nothing; then the DC blocker. Part of process; public for measurement.
    void processCabinet (float* const* channels, int numChannels, int numSamples) noexcept;

    //==============================================================================
    // User impulse response
    static constexpr int maxIrTaps = 4096;
    static constexpr int curvePoints = 121;
    static constexpr int minIrFrames = 16;
    static constexpr int maxIrChannels = 8;
    static constexpr double minIrRate = 8000.0, maxIrRate = 768000.0;
    static constexpr juce::int64 maxIrFrames = 384000;          // half a second at the highest rate
    static constexpr juce::int64 maxIrFileBytes = 256 << 20;

    // An IR as stored in the state: its rate and mono samples.
    struct StoredIr
    {
        double sampleRate = 0.0;
        std::vector<float> samples;
    };
    // "<rate with one decimal> <frames> <Base64 of little-endian float32>"
    static juce::String encodeUserIr (double sampleRate, const float* samples, int numFrames);
    // Nothing when the text is malformed, out of bounds or holds a non-finite sample.
    static std::optional<StoredIr> parseUserIr (const juce::String& text);

    // Turns an audio file into the state's IR properties and selects "User IR". Message thread.
    // Returns the message to show the user, or an empty string when the IR was stored or when
    // there was nothing to do (no file chosen).
    juce::String storeUserIr (const juce::File& file);

    // Installs the state's IR in the slot the audio thread is not using, then publishes it. A text
    // that does not parse keeps the active IR, or clears it when clearOnFailure is set.
    void loadUserIr (bool clearOnFailure = false);

    // Taps of the IR the audio thread convolves with (0 when none).
    int activeIrLength() const noexcept;

    juce::Identifier userIrProperty, userIrNameProperty;
    juce::AudioProcessorValueTreeState* parameterState = nullptr;

    //==============================================================================
    LoudnessTap loudnessTap;
    uint64_t lastTapSerial = 0;
    static constexpr int tapCounterLimit = 1 << 30;
    int samplesSinceTapBlock = tapCounterLimit;
    std::atomic<float> preampPeakDb { -120.0f };

    // Response of the active IR relative to 1 kHz, at 40 Hz .. min(0.49 fs, 20 kHz), log-spaced.
    std::array<std::atomic<float>, curvePoints> irCurveDb {};

    double sampleRate = 48000.0;
    std::atomic<double> publishedSampleRate { 48000.0 };
    double oversampledRate = 768000.0;
    int oversamplingFactor = 1;
    float autoGainDb = 0.0f, autoTargetDb = 0.0f;
    bool autoStarted = false;
    // Position in the 32-sample control grid, carried from block to block so that the chunks, and
    // with them the control decisions, fall on the same samples whatever the host's block size.
    int gridPhase = 0;

private:
    struct Adaa
    {
        double previousInput[2] {};
        double previousIntegral[2] {};
    };
    struct DcBlocker
    {
        float previousInput[2] {};
        float previousOutput[2] {};
        void clear() noexcept { *this = {}; }
    };
    struct ToneSettings
    {
        int model = -1;
        float bass = -1.0f, mid = -1.0f, treble = -1.0f;
    };

    void processChunk (float* const* channels, int numChannels, int numSamples) noexcept;
    void runPreamp (juce::dsp::AudioBlock<float>& block, int model, float gainStart, float gainEnd) noexcept;
    void runAutoLevel (float* const* channels, int numChannels, int numSamples) noexcept;
    // The control decisions of the next chunk, from what the meters have measured so far.
    void startChunk() noexcept;
    void updateAutoLevelTarget() noexcept;
    // The slot the audio thread may read for this chunk (marked as in use), or -1.
    int acquireIrSlot() noexcept;
    void convolve (float* const* channels, int numChannels, int numSamples, int slot) noexcept;
    void publishIr (const std::vector<float>* taps);

    std::unique_ptr<PolyphaseIirOversampler> oversampler;
    int oversamplerChannels = 0;
    bool prepared = false;

    StateVariableFilter inputFilter, outputFilterA, outputFilterB;
    SvfCascade toneCascades[3];
    SvfStereoRun toneRun;   // the settled tone stack of the current chunk
    SvfCascade cabinetCascades[5];
    StereoDelayLine micDelay;
    ToneSettings lastTone;
    int lastCab = -1;
    float lastMic = -1.0f;

    float highPassState[2] {}, toneState[2] {}, secondStageState[2] {};
    // One chunk of the oversampled preamp, channels interleaved: the values a pass hands on and
    // their antiderivatives. Sized in prepare.
    std::vector<double> preampValues, preampIntegrals, preampScratch, preampLogs;
    std::vector<float> preampHeld;
    Adaa shaperState1, shaperState2, powerState;
    float dcCoeffOversampled = 0.9995f, dcCoeffBase = 0.9995f;
    DcBlocker dcOversampled, dcBase;

    SmoothedGain gainSmoother, levelSmoother;
    float chunkGainStart = 0.0f, chunkGainEnd = 0.0f;   // the gain knob across the current chunk
    LufsMeter inputMeter, outputMeter;
    float autoGlide = 0.0f;

    std::vector<float> irSlots[2];
    std::atomic<int> irLength[2] {};
    std::atomic<uint32_t> irSerial[2] {};
    std::atomic<int> activeSlot { 0 };
    std::atomic<int> slotInUse { -1 };
    std::vector<float> irHistory[2];
    int irPosition = 0;
    uint32_t convolvedSerial = 0;
    uint32_t loadCount = 0;
    std::mutex loaderMutex;
    juce::String loadedIrText;  // the text the active slot was built from
    double loadedIrRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpCab)
};
} // namespace zt
