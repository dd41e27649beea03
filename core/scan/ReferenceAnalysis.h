#pragma once

// Key and mode of a recorded reference (a sidechain captured during SCAN).
//
// analyseReference() runs in two stages: a rhythm stage that finds the tempo and a beat grid, and a
// harmony stage that reads pitch-class content on that grid, follows the bass line, finds a chord
// root per bar and scores every candidate mode with a fixed linear model. It runs offline on the
// SCAN engine thread, allocates its working memory per call and touches no shared state.
//
// The stages are declared below as well so that each can be exercised on its own.

#include <array>
#include <functional>
#include <vector>

namespace zt
{
// Scale modes; the value is stored in ReferenceResult::mode.
enum ScaleMode : int
{
    scaleAeolian = 0,
    scaleIonian = 1,
    scaleHarmonicMinor = 2,
    scaleDorian = 3,
    scalePhrygian = 4,
    scaleMixolydian = 5
};

constexpr int numScaleModes = 6;

struct ReferenceResult
{
    bool valid = false;
    int key = -1;                 // pitch class of the tonic, C = 0; -1 when unknown
    int mode = scaleAeolian;      // a ScaleMode
    float confidence = 0.0f;      // 0..1
};

// Polled between frames of every long loop; returning true abandons the analysis, which then
// returns a result that is not valid. An empty function never cancels.
using AnalysisCancel = std::function<bool()>;

// samples: mono reference, count samples at sampleRate; hostBpm: the host's tempo, 0 when none.
ReferenceResult analyseReference (const float* samples, int count, double sampleRate, double hostBpm,
                                  const AnalysisCancel& shouldCancel = {});

//==============================================================================
// Rhythm stage

struct DecimatedSignal
{
    std::vector<float> samples;
    int factor = 1;
    double rate = 0.0;
};

// Low-passes and decimates to roughly 11 kHz.
DecimatedSignal decimateForAnalysis (const float* samples, int count, double sampleRate,
                                     const AnalysisCancel& shouldCancel = {});

// Spectral-flux onset envelopes of the decimated signal in three bands (512-point frames, hop 128).
struct OnsetEnvelopes
{
    std::vector<float> low, mid, high, total;
    double frameRate = 0.0;       // onset frames per second

    int size() const noexcept { return (int) total.size(); }
    double duration() const noexcept { return frameRate > 0.0 ? (double) size() / frameRate : 0.0; }
};

OnsetEnvelopes computeOnsetEnvelopes (const DecimatedSignal& signal, const AnalysisCancel& shouldCancel = {});

// Share of the high band in the total flux, mapped to 0..1 (0.5 when there is no flux).
float onsetBrightness (const OnsetEnvelopes& envelopes);

// Tempo (60..180 BPM in half-BPM steps) with the best weighted lag correlation of the total flux.
float detectTempo (const OnsetEnvelopes& envelopes, const AnalysisCancel& shouldCancel = {});

struct BarPattern
{
    std::array<float, 16> low {}, mid {}, high {};   // per sixteenth step, divided by the band's largest step
    std::array<float, 48> slots {};                  // high band at 12 positions per beat, likewise divided
    float swing = 0.0f;                              // lateness of the off-beat sixteenths, 0..1
    float onsetsPerBeat = 0.0f;
    double phase = 0.0;                              // onset frame of the first beat of the grid
    double period = 0.0;                             // onset frames per beat
    int downbeat = 0;                                // beat of four carrying the most low-band energy
};

BarPattern extractBarPattern (const OnsetEnvelopes& envelopes, double tempo);

constexpr int numRhythmStyles = 7;

std::array<float, numRhythmStyles> scoreRhythmStyles (const BarPattern& pattern, float tempo,
                                                      float brightness, float busy);

// The tempo octave check: tries 2 x tempo and then 0.5 x tempo (each only within 55..185 BPM);
// an alternative replaces the current choice when 0.92 x its value beats the current value.
// valueOf gives the rhythm value of a tempo. tried, when given, receives the alternatives evaluated.
float chooseTempoOctave (float tempo, const std::function<float (float)>& valueOf,
                         std::vector<float>* tried = nullptr);

struct RhythmAnalysis
{
    float detectedTempo = 60.0f;  // from the flux alone
    float baseTempo = 60.0f;      // the host tempo when usable, else the detected tempo
    float tempo = 60.0f;          // after the tempo octave check
    float brightness = 0.5f;
    BarPattern pattern;
    double period = 1.0;          // onset frames per beat
    double firstBeat = 0.0;       // onset frame of beat 0
    double rate = 0.0;            // of the decimated signal

    // Beats since the first beat at a time in seconds (negative before it).
    double beatPosition (double seconds) const noexcept
    {
        return ((seconds * rate) / 128.0 - firstBeat) / period;
    }
};

RhythmAnalysis analyseRhythm (const DecimatedSignal& signal, const OnsetEnvelopes& envelopes, double hostBpm,
                              const AnalysisCancel& shouldCancel = {});

//==============================================================================
// Harmony stage

using Chroma = std::array<float, 12>;

// Degrees (semitones above the tonic) of a mode; values outside 0..5 are clamped.
const std::array<int, 7>& scaleDegrees (int mode) noexcept;

// Chroma over the mode's seven classes minus 1.6 x the chroma over the other five.
float scaleFit (const Chroma& chroma, int tonic, int mode) noexcept;

struct SpectralPeak
{
    double frequency = 0.0;
    float weight = 0.0f;
};

// Peaks of one 8192-point frame of levels (dB) and magnitudes, 27..2100 Hz, before harmonic reduction.
std::vector<SpectralPeak> findSpectralPeaks (const float* levelsDb, const float* magnitudes, double binWidth);

// Weakens peaks lying at 3, 5 or 6 times a stronger lower peak.
void reduceHarmonics (std::vector<SpectralPeak>& peaks);

struct BassNote
{
    double time = 0.0;            // seconds
    float note = 0.0f;            // MIDI note, 0 when no pitch was found
    float weight = 0.0f;
};

std::vector<BassNote> trackBassNotes (const std::vector<float>& signal, double rate,
                                      const AnalysisCancel& shouldCancel = {});

// Everything the mode model reads, gathered from the frames and bars of a reference.
struct HarmonySummary
{
    Chroma trebleChroma {}, bassChroma {}, phraseStartChroma {}, mixedChroma {};
    Chroma downbeatChroma {}, phraseChroma {}, firstBarChroma {};
    Chroma rootHistogram {}, longestRun {};
    bool hasPhraseStart = false;
    std::array<std::array<float, 12>, 12> transitions {};  // [previous root][root]
    float changes = 0.0f;
    int chordBars = 0;
    std::vector<Chroma> barBass, barTreble;                 // normalised; zero for inactive bars
    std::vector<int> barRoots;                              // -1 for a bar without a root
};

// One analysed frame: chroma of the bass (below 160 Hz) and the treble, and where it lies.
struct HarmonyFrame
{
    double beat = -1.0;           // beat position of the frame centre, -1 before the first beat
    Chroma bass {}, treble {};
    double time = 0.0;            // frame centre in seconds
};

struct HarmonyFrames
{
    std::vector<HarmonyFrame> frames;
    Chroma trebleChroma {}, bassChroma {}, phraseStartChroma {};  // sums over all frames, not normalised
    float bassPeakTotal = 0.0f, treblePeakTotal = 0.0f;
};

// Pitch-class content of 8192-sample frames (hop 1024) placed on the beat grid; silent frames make
// no record.
HarmonyFrames collectHarmonyFrames (const DecimatedSignal& signal, const RhythmAnalysis& rhythm,
                                    const AnalysisCancel& shouldCancel = {});

// Replaces the peak-based bass of the frames by the tracked bass notes, scaled to the same total.
void applyBassNotes (HarmonyFrames& frames, const std::vector<BassNote>& notes, double rate);

// Normalised treble, bass and phrase-start chroma and their mix.
void summariseChroma (const HarmonyFrames& frames, HarmonySummary& summary);

// Groups frames into bars: bar sums, roots, runs, transitions and the beat-placed chroma vectors.
// Fills the bar and root members of the summary and the downbeat, phrase and first-bar chroma.
void summariseBars (const std::vector<HarmonyFrame>& frames, HarmonySummary& summary);

constexpr int numModeFeatures = 30;

struct ModeCandidate
{
    int tonic = 0;
    int mode = scaleAeolian;
    float score = 0.0f;
};

// Key candidates: Ionian and harmonic minor on every tonic scored by scaleFit, highest first.
std::vector<ModeCandidate> keyCandidates (const Chroma& mixedChroma);

// The (tonic, mode) pairs a key candidate is evaluated as: an Ionian candidate stands for its five
// diatonic modes on their own tonics, a harmonic minor candidate for itself.
std::vector<ModeCandidate> expandKeyCandidate (const ModeCandidate& candidate);

std::array<float, numModeFeatures> modeFeatures (const HarmonySummary& summary, int tonic, int mode,
                                                 float relativeScore);

// Scores (tonic, mode) with the model and appends it to candidates.
void evaluateMode (const HarmonySummary& summary, int tonic, int mode, float relativeScore,
                   std::vector<ModeCandidate>& candidates);

// Evaluates the leading key candidates' modes.
std::vector<ModeCandidate> evaluateModes (const HarmonySummary& summary);

// The best candidate, with a confidence from the share of its tonic among all candidates.
ReferenceResult chooseMode (std::vector<ModeCandidate> candidates);
} // namespace zt
