#pragma once

// The vocal glue. One instance sits on the beat in the role "Beat": it measures the beat, publishes
// the measurements through the link table and cuts up to five narrow pockets where the vocal needs
// room. A second sits on the vocal in the role "Vocal": it rides the vocal to a chosen distance
// above the beat, matches its tone to the beat, glues it with a gentle compressor and saturation,
// sends it into a tempo-timed plate that ducks under the voice, optionally looks 250 ms ahead, and
// ends in a safety limiter. Either side may take its partner from the sidechain instead of the
// link. Each block is cut into runs of at most 32 samples; the link is read and written once per
// run.
//
// Parameters (short IDs): role ("Vocal", "Beat"), link ("A".."D"), teth 0..100 %, sit -6..8 dB,
// range 0..12 dB, tone 0..100 %, room 0..100 %, glue 0..100 %, space 0..100 %, autospace (switch),
// pocket 0..100 %, look (switch).
//
// Threads: prepare/reset/process on the audio thread (or with processing stopped); the link table
// is shared with other instances' audio threads, without a lock. The status atomics, the
// look-ahead flag and `meter` (the vocal role's largest glue gain reduction of the last run, dB)
// are written once per run and read by the panel on the message thread. suggestFromScan runs on
// the message thread and touches no processing state.
#include "core/Module.h"
#include "core/dsp/LufsMeter.h"
#include "core/dsp/StateVariableFilter.h"
#include "modules/glue/LinkTable.h"
#include "core/dsp/ReverbEngine.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

namespace zt
{
// Per-sample coefficient of a one-pole smoother with time constant ms: exp (-1 / (ms x 0.001 x
// sampleRate)); 0 (follow at once) for ms <= 0.
inline double onePoleCoefficient (double ms, double sampleRate) noexcept
{
    return ms > 0.0 ? std::exp (-1.0 / (ms * 0.001 * sampleRate)) : 0.0;
}

// ln (cosh (d x)) / d^2, the antiderivative of tanh (d x) / d, written so it cannot overflow.
inline double logCoshIntegral (double x, double d) noexcept
{
    const double a = std::abs (d * x);
    return (std::log1p (std::exp (-2.0 * a)) + a - 0.69314718055994530942) / (d * d);
}

// x[0..n) through N filters on channel 0 side by side, each with an energy e that follows its
// output y: e = y^2 + (e - y^2) x c, with c = up while e < y^2, else down. The bands run as lanes
// of local arrays, so the compiler keeps them in registers and works on several at once.
template <size_t N>
void followBands (std::array<StateVariableFilter, N>& filters, std::array<float, N>& energy, const float* x, int n,
                  float up, float down) noexcept
{
    // Padded to whole vectors of four; the spare lanes hold silent filters.
    constexpr size_t L = (N + 3) / 4 * 4;
    float a1[L] {}, a2[L] {}, a3[L] {}, m0[L] {}, m1[L] {}, m2[L] {}, s1[L] {}, s2[L] {}, e[L] {};
    for (size_t b = 0; b < N; ++b)
    {
        const auto& f = filters[b];
        a1[b] = f.a1, a2[b] = f.a2, a3[b] = f.a3;
        m0[b] = f.m0, m1[b] = f.m1, m2[b] = f.m2;
        s1[b] = f.ic1eq[0], s2[b] = f.ic2eq[0];
        e[b] = energy[b];
    }
    for (int i = 0; i < n; ++i)
    {
        const float xi = x[i];
        for (size_t b = 0; b < L; ++b)
        {
            const float v3 = xi - s2[b];
            const float v1 = a1[b] * s1[b] + a2[b] * v3;
            const float v2 = s2[b] + a2[b] * s1[b] + a3[b] * v3;
            s1[b] = 2.0f * v1 - s1[b];
            s2[b] = 2.0f * v2 - s2[b];
            const float y = m0[b] * xi + m1[b] * v1 + m2[b] * v2;
            const float y2 = y * y;
            e[b] = y2 + (e[b] - y2) * (e[b] < y2 ? up : down);
        }
    }
    for (size_t b = 0; b < N; ++b)
    {
        filters[b].ic1eq[0] = s1[b];
        filters[b].ic2eq[0] = s2[b];
        energy[b] = e[b];
    }
}

class TethrixGlue : public Module
{
public:
    static constexpr int maxRun = 32;
    // Position in the grid of runs, carried from block to block: runs fall on the same samples of
    // the stream whatever the host's block size. A run that a block boundary cuts is handed on in
    // parts; what a run does is decided once, at the grid point where it starts, from what the
    // runs before it measured, so the parts sound as the whole run would.
    int runPhase = 0;
    static constexpr int numBands = 5;
    static constexpr std::array<float, numBands> bandCentres { 700.0f, 1300.0f, 2500.0f, 4500.0f, 8000.0f };
    static constexpr std::array<float, numBands> pocketDepthDb { 2.5f, 4.0f, 5.5f, 4.5f, 3.0f };

    // Ten octave band-passes (31.5 Hz .. 16 kHz) on channel 0, each with a smoothed energy.
    struct OctaveBank
    {
        static constexpr int numOctaves = 10;
        static constexpr std::array<float, numOctaves> centres { 31.5f, 63.0f, 125.0f, 250.0f, 500.0f,
                                                                1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f };
        std::array<StateVariableFilter, numOctaves> filters;
        std::array<float, numOctaves> energy {};

        void prepare (double sampleRate) noexcept;
        void clear() noexcept;
        // Runs x[0..n) through every band, moving each energy e to y^2 by coefficient c.
        void tick (const float* x, int n, float c) noexcept { followBands (filters, energy, x, n, c, c); }
        float levelDb (int band) const noexcept { return 10.0f * std::log10 (energy[(size_t) band] + 1.0e-12f); }
        bool isFinite() const noexcept;
    };

    explicit TethrixGlue (juce::String moduleId);
    ~TethrixGlue() override;

    FloatParam role, link, teth, sit, range, tone, room, glue, space, autospace, pocket, look;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    int getLatencySamples() const override { return lookAheadActive.load() ? latencySamples : 0; }
    int getMaxLatencySamples() const override { return latencySamples; }
    double getTailLengthSeconds() const override { return 3.0; }
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;
    std::unique_ptr<juce::Component> createPanel (ModuleUIContext& context) override;
    PanelSize getPanelSize (bool compact) const override;

    // Status for the panel. Each role writes its own; the other role's keep their last values.
    std::atomic<float> vocalLufs { -70.0f }, beatLufs { -70.0f };
    std::atomic<float> rideDb { 0.0f }, airDb { 0.0f }, pocketDb { 0.0f }, spaceSend { 0.0f };
    std::atomic<bool> partnerPresent { false };
    std::atomic<int> linkState { 0 };  // vocal: 0 none, 1 link, 2 sidechain; beat: 0 none, 1 vocal heard

    // True while the vocal role delays its output by the look-ahead; the latency follows it at once.
    std::atomic<bool> lookAheadActive { false };

protected:
    // One run of at most 32 samples, or the part of one that a block holds, in place. At the start
    // of a run the role the parameter names decides the run; every part is then measured and
    // rendered by that role.
    virtual void processRun (juce::AudioBuffer<float>& run, const ProcessContext& context) noexcept;

private:
    // What a run publishes and reports. It reaches the link table and the status values only
    // after the run's output and every value in it were found finite.
    struct RunReport
    {
        bool beatRole = false;
        bool publishBeat = false, publishVocal = false;
        LinkSlot::Beat beat;
        LinkSlot::Vocal vocal;
        float vocalLufs = -70.0f, beatLufs = -70.0f, rideDb = 0.0f, airDb = 0.0f, pocketDb = 0.0f, spaceSend = 0.0f;
        float meterDb = 0.0f;
        bool partnerPresent = false;
        int linkState = 0;

        bool isFinite() const noexcept;
    };

    // The beat as the vocal role hears it.
    struct BeatReference
    {
        float loudness = -70.0f, density = 0.3f;
        std::array<float, OctaveBank::numOctaves> bands {};
        double tempo = 120.0;
        bool present = false;
        int linkState = 0;
    };

    // What the grid point at the start of a run decided for it.
    struct RunPlan
    {
        bool beatRole = false;
        // Vocal role: the ride's target, ceiling and rate, the compressor threshold (dB), the glue
        // amount at the run's start and end, the reverb's return gain (fixed for the run, from
        // the send the run ends on), whether the wet is added, the loudness averaging and the plate.
        double rideTarget = 0.0, ceiling = 1.0e9, rideRate = 0.0;
        float threshold = 0.0f, glueFrom = 0.0f, glueTo = 0.0f, wet = 0.0f;
        bool addWet = false, averaging = false, lookOn = false;
        ReverbSettings plate;
        // Beat role: the target cut of each pocket (dB).
        std::array<float, numBands> cut {};
    };

    // The grid point: reads the link and the parameters, turns what the finished run measured
    // into the plan of the next one, publishes and reports.
    void decide (const ProcessContext& ctx) noexcept;
    void planVocal (const ProcessContext& ctx, LinkSlot& slot, double now, RunReport& report) noexcept;
    void planBeat (const ProcessContext& ctx, LinkSlot& slot, double now, RunReport& report) noexcept;
    // The measuring passes over a part of a run: everything they do depends on the input alone.
    void measureVocal (const juce::AudioBuffer<float>& run, const juce::AudioBuffer<float>* sidechain) noexcept;
    void measureBeat (const juce::AudioBuffer<float>& run, const juce::AudioBuffer<float>* sidechain) noexcept;
    // The part of a run from position `at` of the run, rendered in place by the plan.
    void renderVocal (juce::AudioBuffer<float>& run, int at) noexcept;
    void renderBeat (juce::AudioBuffer<float>& run, int at) noexcept;

    // The mid signal (first + last) / 2 of a run of at most maxRun samples, into mid.
    static void midOf (const float* first, const float* last, int n, float* mid) noexcept
    {
        for (int i = 0; i < n; ++i)
            mid[i] = 0.5f * (first[i] + last[i]);
    }
    // The beat measures of a mid signal: the octave bank, then the peak and mean-square followers.
    void followBeat (const float* mid, int n, OctaveBank& bank) noexcept;
    // The crest in dB that the followers hold.
    float followedCrest() const noexcept;
    // A run of the mid signal into the five vocal band filters and their 5 / 120 ms energies.
    void tickVocalBands (const float* mid, int n) noexcept
    {
        followBands (vocalBandFilters, vocalEnergy, mid, n, bandAttack, bandRelease);
    }
    // Density 0..1 of a beat from its crest: 1 at 4 dB or less, 0 at 16 dB or more.
    static float densityOf (float crestDb) noexcept { return std::clamp ((16.0f - crestDb) / 12.0f, 0.0f, 1.0f); }

    // The beat role's vocal on the sidechain at a grid point: fast mean square, gate and activity
    // from what the run measured. Returns the sidechain's short-term loudness.
    float gateSidechainVocal (double dt) noexcept;
    // The look-ahead stage over a run: the lines always take the input; the output is crossfaded
    // to the delayed input while the look-ahead is active or fading.
    void runLookAhead (juce::AudioBuffer<float>& run, int channels, bool active) noexcept;
    void writeLookAheadLines (const juce::AudioBuffer<float>& run, int channels) noexcept;
    bool stateIsFinite() const noexcept;
    void commit (const RunReport& report, LinkSlot& slot, double now) noexcept;

    double sampleRate = 48000.0;

    RunPlan plan;
    int partStart = 0;               // position in its run of the part processRun is handed
    // What the measuring pass gathered since the last grid point: the vocal's K-weighted sum of
    // squares, the beat role's sum of squares of the sidechain's mid, and how many samples of the
    // input and of the sidechain it measured.
    double measuredSquares = 0.0, sidechainSquares = 0.0;
    int measuredSamples = 0, measuredSidechain = 0;
    float runLargestReduction = 0.0f;  // the vocal's largest glue gain reduction in the run so far
    bool pocketsActive = false;        // some pocket bell is away from flat in this chunk

    LufsMeter inputMeter, sidechainMeter;
    KWeighting kWeighting;
    OctaveBank inputBank, sidechainBank;
    float peakFollower = 0.0f, meanSquareFollower = 0.0f;
    std::array<StateVariableFilter, numBands> vocalBandFilters, beatBandFilters, pocketBells;
    std::array<float, numBands> vocalEnergy {}, beatEnergy {}, pocketCutDb {};
    std::array<float, numBands> bandHz {};

    // Vocal tone
    StateVariableFilter airShelf, lowMidBell, presenceBell, highPass;
    SmoothedGain airGainDb, lowMidGainDb, presenceGainDb;

    // Ride
    double rideGainDb = 0.0, rideTargetDb = 0.0;
    KWeighting::State kState[2];
    double fastMeanSquare = 0.0, slowMeanSquare = 0.0, phraseMeanSquare = 0.0;
    double longTermLufs = -70.0;
    double activeRunTime = 0.0, deviationTime = 0.0, totalActiveTime = 0.0;
    double gapTime = 10.0;
    double beatPowerAverage = 0.0, beatTime = 0.0;
    bool beatAverageValid = false, gateOpen = false, referenceValid = false;

    // Glue
    float envelope = 0.0f, activity = 0.0f, averageReductionDb = 0.0f;
    float weightedReduction = 0.0f, powerAverage = 0.0f;
    float fastPeak = 0.0f, slowPeak = 0.0f;
    double previousInput[2] {}, previousIntegral[2] {}, drive[2] { 1.0, 1.0 };

    // Space
    ReverbEngine reverb;
    juce::AudioBuffer<float> reverbInput, reverbOutput;
    float smoothedSend = 0.0f, sendTarget = 0.0f;

    // Look-ahead
    int latencySamples = 9600;
    std::vector<float> lines[2];
    int writeIndex = 0, mask = 0;
    float crossfade = 0.0f, crossfadeStep = 0.001f;

    // Output
    float limiterGain = 1.0f;
    float previousGlue = -1.0f;

    // Per-sample coefficients fixed in prepare
    float octaveCoef = 0.0f, follower300 = 0.0f, bandAttack = 0.0f, bandRelease = 0.0f, beatBandCoef = 0.0f;
    float fastPeakDecay = 0.0f, slowPeakDecay = 0.0f, envAttack = 0.0f, envRelease = 0.0f, averageRate = 0.0f;
    double rideRateSlow = 0.0, rideRateLook = 0.0, rideRateFast = 0.0;
    float limiterRelease = 0.0f, pocketAttack = 0.0f, pocketRelease = 0.0f;
};
} // namespace zt
