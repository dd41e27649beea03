#pragma once

// Real-time pitch correction of a single voice.
//
// Detection: the mono input is low-passed (2 kHz), low-passed again and decimated to about
// 12 kHz; every hop (16 decimated samples) a frame runs the cumulative mean normalised difference
// over the decimated copy, refines the lag at the full rate with a parabolic vertex, gates on level
// and aperiodicity, and smooths the result with a five-frame majority vote. Each frame ends as a
// FrameRecord on the sampleCounter time axis.
//
// Decision: the frame's pitch (fractional MIDI note, 69 = 440 Hz) picks a target from the allowed
// pitch classes (key, scale and the twelve note overrides) or from the newest held MIDI note, and
// `correction` (semitones) moves toward it with the retune speed, humanize, flex and natural
// vibrato amounts.
//
// Shifting: pitch-synchronous overlap-add. Marks follow the voice period by period on the
// low-passed signal; Hann grains cut around them are laid one target period apart (optionally read
// faster or slower for a formant shift) into two accumulators read `latencySamples` behind the
// input, with a gentle brightness lift while the pitch moves, and mixed with the equally delayed
// dry input through a 30 ms ramp.
//
// Parameters (short IDs): key (C .. B), scale (scaleNames), note0 .. note11 ("Scale", "On",
// "Off"), retune 0..400 ms, humanize/flex/vibrato 0..100 %, transpose -12..12 st, input ("Soprano",
// "Alto / Tenor", "Low Male"), mode ("Studio" 19.5 ms, "Live" 10.7 ms latency), mix 0..100 %,
// formant -5..5 st, and midi ("Off", "Any Octave", "As Played") when midiInput is set before the
// parameters are declared.
//
// Threads: prepare on the host's preparing thread (or the message thread with processing
// suspended, for a mode change); reset/process/handleMidi on the audio thread. The published
// atomics and the three FIFOs are written by the audio thread only and read by the panel; the FIFOs
// are sized once in the constructor, so a panel draining them never races a prepare.
#include "core/Module.h"
#include "core/SignalContainers.h"
#include "core/dsp/StateVariableFilter.h"
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace zt
{
// One row of the scale table: flag i says whether the pitch class i semitones above the key belongs.
struct ScaleRow
{
    const char* name;
    std::array<bool, 12> flags;
};

inline constexpr std::array<ScaleRow, 14> ScaleTable { {
    { "Chromatic", { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
    { "Major", { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1 } },
    { "Minor", { 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0 } },
    { "Harmonic Minor", { 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1 } },
    { "Melodic Minor", { 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1 } },
    { "Dorian", { 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0 } },
    { "Phrygian", { 1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0 } },
    { "Phrygian Dominant", { 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0 } },
    { "Lydian", { 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1 } },
    { "Mixolydian", { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0 } },
    { "Locrian", { 1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0 } },
    { "Major Pentatonic", { 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0 } },
    { "Minor Pentatonic", { 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0 } },
    { "Blues", { 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 0 } },
} };

// The voice range of each input type, Hz.
struct VoiceRange
{
    const char* name;
    float minHz, maxHz;
};

inline constexpr std::array<VoiceRange, 3> VoiceRangeTable { {
    { "Soprano", 150.0f, 1200.0f },
    { "Alto / Tenor", 80.0f, 1000.0f },
    { "Low Male", 55.0f, 600.0f },
} };

class ZTProcessor;

class PitchCorrect : public Module,
                     private juce::AudioProcessorParameter::Listener,
                     private juce::Timer
{
public:
    PitchCorrect (juce::String moduleId, juce::String moduleName, float defaultRetuneMs);
    ~PitchCorrect() override;

    // Set before the parameters are declared: adds the "midi" parameter.
    bool midiInput = false;

    FloatParam key, scale, input, mode, midi;
    FloatParam note[12];
    FloatParam retune, humanize, flex, vibrato, transpose, mix, formant;

    //== Published for the panel (audio thread writes, panel reads) =================================
    std::atomic<float> detectedNote { -1.0f };   // pitch of the last frame, -1 unvoiced
    std::atomic<float> correctedNote { -1.0f };  // detected + correction + transpose, -1 unvoiced
    std::atomic<float> targetNote { -1.0f };     // target + transpose; kept while unvoiced
    std::atomic<int> midiHeldNote { -1 };        // top of the held stack, -1 none
    std::atomic<bool> midiActive { false };      // a MIDI note governs the current frame
    SpscFifo detectedFifo, correctedFifo, targetFifo;  // one value per 8th frame; 0 when unvoiced

    // Written by prepare, read by the panel (relaxed).
    std::atomic<double> preparedSampleRate { 48000.0 };
    std::atomic<int> preparedMode { 0 };   // 0 Studio, 1 Live
    // Set by a change of "mode" on any thread (the audio thread too, under host automation); the
    // message thread's poll takes it and re-prepares the processor.
    std::atomic<bool> modeChangePending { false };
    std::atomic<int> latencySamples { 1024 };

    //== Module =====================================================================================
    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override { return latencySamples.load (std::memory_order_relaxed); }
    void handleMidi (const juce::MidiBuffer& midiBuffer, int startSample, int numSamples) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;
    // Key, scale, phrasing style (retune, humanize, flex, vibrato) and input type from the
    // analysis, with up to four notes. Never proposes "midi". Message thread.
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;

    //== Tables and helpers =========================================================================
    static juce::StringArray scaleNames();
    static std::array<bool, 12> scaleMask (int keyIndex, int scaleIndex) noexcept;
    std::array<bool, 12> allowedPitchClasses() const noexcept;
    static juce::String noteText (float noteNumber);
    void setVoiceRange (int type) noexcept;

    //== Detector ===================================================================================
    struct FrameRecord
    {
        std::int64_t time = 0;
        float period = 0.0f, ratio = 1.0f, targetPeriod = 0.0f;
        bool voiced = false;
    };

    struct FrameState
    {
        float period, ratio, targetPeriod;
        bool voiced;
    };

    struct PitchMark
    {
        double position = 0.0;
        float period = 0.0f;
    };

    // One input sample through the analysis rings; runs a frame when one is due.
    void feedAnalysis (float left, float right) noexcept;
    // The part after the rings and low-passes: the low-passed signal decimated, and a frame when due.
    void stepAnalysis (float lower) noexcept;
    void analyseFrame (std::int64_t now) noexcept;
    FrameState frameAt (double time) const noexcept;

    //== Note decision and MIDI =====================================================================
    void decideNote (float period, bool voiced, float aperiodicity) noexcept;
    void trackVibrato (float note) noexcept;
    int nearestAllowedNote (float note) const noexcept;
    void parseMidi (const juce::MidiBuffer& midiBuffer, int start, int num, std::int64_t timeBase) noexcept;
    int midiNoteAt (std::int64_t time) const noexcept;

    // Reads the parameters for the block (voice range, scale, amounts, formant, mix ramp).
    void captureParameters() noexcept;

    //== Shifter ====================================================================================
    // The first mark at or after t whose grain is complete in the input at sample time now.
    bool findMarkAfter (double t, std::int64_t now, PitchMark& found) const noexcept;
    void searchMarks (std::int64_t now) noexcept;
    void placeGrains (std::int64_t now) noexcept;

    //== State (audio thread; tests read it) ========================================================
    // Sizes from prepare and the voice range.
    int decimation = 1, hop = 16, minGrain = 16, synthesisLead = 18;
    int maxPeriodLimit = 1, maxLagLimit = 3, voiceRange = -1;
    int minLag = 2, maxLag = 3, maxPeriod = 1;
    float minHz = 80.0f, maxHz = 1000.0f;

    std::int64_t sampleCounter = 0;
    int decimationPhase = 0, hopPhase = 0; // sampleCounter % decimation, (sampleCounter + 1) % hop

    // Analysis rings.
    std::vector<float> inputRing[2], analysisRing;
    int inputMask = 0;
    std::vector<float> decimatedRing;
    int decimatedMask = 0;
    std::int64_t decimatedCount = 0;
    std::vector<float> frameBuffer, cmnd;
    std::vector<double> runningSums;

    StateVariableFilter lowpassA, lowpassB;

    // Synthesis rings.
    std::vector<float> outputAcc[2], windowSum;
    int outputMask = 0;

    std::vector<FrameRecord> frames;
    std::int64_t frameCount = 0;
    int frameMask = 2047;

    std::vector<PitchMark> marks;
    std::int64_t markCount = 0, markCursor = 0;
    int markMask = 4095;

    // Synthesis state.
    double markSearchFrom = 0.0, lastMark = 0.0, nextGrainTime = 0.0;
    float lastHop = 16.0f;
    bool trackingMarks = false, lastGrainVoiced = false;
    double readOffset = 0.0, pendingMark = -1.0;
    // The mark search waits until B passes waitUntil, as long as frameCount and the last mark
    // stay at waitFrames and waitMark.
    std::int64_t waitFrames = -1;
    double waitMark = 0.0, waitUntil = 0.0;

    // Brightness compensation.
    float brightGain = 1.0f, brightGainTarget = 1.0f, brightCoefTarget = 0.0f, brightCoef = 0.0f;
    float smoothCoef = 0.0f;
    float brightState[2] {};

    // Detector state.
    bool detectorLocked = false;
    float lastPeriod = 0.0f;
    int historyIndex = 0;
    float periodHistory[5] {}, aperiodicityHistory[5] { 1, 1, 1, 1, 1 };
    bool voicedHistory[5] {};
    bool lastFrameVoiced = false;

    // Note state.
    float centreNote = 0.0f, correction = 0.0f, confidenceWeight = 0.0f, dwell = 0.0f, voicedTime = 0.0f;
    int currentTarget = -1, jumpCount = 0;
    float vibSmoothed = 0.0f, vibExtreme = 0.0f, vibDirection = 0.0f, vibratoPresence = 0.0f;
    float vibExtremeTime = 0.0f, vibClock = 0.0f;
    float extremePitch[5] {}, extremeTime[5] {};
    int extremeCount = 0;

    // Values captured per block.
    std::array<bool, 12> allowed {};
    float retuneMs, humanizeAmount = 0.3f, flexAmount = 0.0f, vibratoAmount = 1.0f, transposeSt = 0.0f;
    float formantRatio = 1.0f, formantGain = 1.0f;
    int uiFrameCounter = 0;

    // Mix ramp.
    float mixCurrent = 1.0f, mixTarget = 1.0f, mixStep = 0.0f;
    int mixRampLength = 1, mixRampRemaining = 0;
    bool mixReady = false;

    // MIDI: held notes oldest first, and the timed history of the top note. Fixed arrays: the
    // bypassed path hands MIDI over even before the first prepare.
    struct MidiChange
    {
        std::int64_t time = 0;
        int note = -1;
    };
    std::int8_t heldNotes[16] {};
    int heldCount = 0;
    std::array<MidiChange, 64> midiRing {};
    std::int64_t midiRingCount = 0;
    int frameMidiNote = -1;

private:
    template <int numChannels>
    void processSamples (float* const* channels, int numSamples) noexcept;
    // True when searchMarks (now) would return at once: the search's first step, without a call.
    bool marksWaiting (std::int64_t now) noexcept;
    void writeGrain (double time, double halfLength, double readStart, double stretch, int numChannels) noexcept;
    bool stateIsFinite() const noexcept;

    // A change of "mode" re-prepares the processor on the message thread (the parameter outlives
    // the chain, so the module removes itself in its destructor). The listener, which the host may
    // call on its audio thread, only raises modeChangePending; the timer, on the message thread,
    // takes it.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void timerCallback() override;
    ZTProcessor* processor = nullptr;
    juce::RangedAudioParameter* watchedMode = nullptr;

    const float defaultRetune;
    double rate = 48000.0;            // the prepared rate, for the audio thread
    std::vector<float> fineBuffer;    // the full-rate span of one fine search or mark search, unwrapped
    int numProcessChannels = 2;       // channels of the current block, at most 2
};
} // namespace zt
