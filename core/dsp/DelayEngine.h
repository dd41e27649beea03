#pragma once

// Stereo echo core: two 4 s lines and everything that colours the repeats. Four modes (Digital,
// Tape, Analog, Diffuse) with their own modulation, filtering, companding and saturation; loop
// filters, drive and lo-fi; ping-pong; freeze; rhythm patterns or eight custom taps; the
// character styles; a mid/side width on the output. It renders the wet signal only.
//
// prepare() allocates; reset() and process() are real-time safe. Audio thread only.

#include "core/SignalContainers.h"
#include "core/dsp/StateVariableFilter.h"
#include "core/dsp/StereoSvf.h"
#include "core/dsp/DelayStyles.h"
#include "core/dsp/TempoHelpers.h"
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

namespace zt
{
// One block's settings. The member defaults are part of the interface: callers that own an
// engine of their own fill only the fields they use.
struct DelaySettings
{
    static constexpr int numTaps = 8;

    int mode = 1;                 // 0 Digital, 1 Tape, 2 Analog, 3 Diffuse
    float timeLeftMs = 375.0f;
    float timeRightMs = 375.0f;
    bool pingPong = false;
    float feedback = 0.35f;       // 0..1.1
    float lowCutHz = 120.0f;      // loop high-pass, 10..4000
    float highCutHz = 8000.0f;    // loop low-pass, 300..20000
    float drive = 0.2f;           // 0..1
    float modDepth = 0.25f;       // 0..1 of the mode's depth
    float modRateHz = 0.8f;
    float flutter = 0.2f;         // 0..1, Tape only
    float character = 0.3f;       // 0..1
    bool freeze = false;
    float width = 1.0f;           // side gain 0..1.5
    float feelMs = 0.0f;          // -30..30, added to both times
    float lofi = 0.0f;            // 0..1
    int pattern = 0;              // 0 off, 1..6 rhythm patterns, 7 custom taps
    int style = 0;                // row of delayStyles
    float styleAmount = 1.0f;     // 0..1
    float mainEcho = 1.0f;        // main repeat level with custom taps, 0..1
    float tapPosition[numTaps] { 0.25f, 0.5f, 0.75f, 0.125f, 0.375f, 0.625f, 0.875f, 0.6667f };  // of the echo time
    float tapLevel[numTaps] {};   // 0..1
    float tapPan[numTaps] {};     // -1 left .. 1 right
};

struct RhythmPattern
{
    const char* name;
    int taps;
    float position[3];  // fractions of the echo time
    float levelDb[3];
};

inline constexpr int numRhythmPatterns = 7;
extern const RhythmPattern rhythmPatterns[numRhythmPatterns];

class DelayEngine
{
public:
    DelayEngine();

    // Sizes every line for the rate and resets. Allocates.
    void prepare (double sampleRate);

    // Clears the signal state. The lines go at once when little has been written since they were
    // last clean, else a slice per block over the next blocks, during which the output is silent.
    void reset() noexcept;

    // False while the lines are still being zeroed after a reset.
    bool isClean() const noexcept { return lineClear.isClean(); }

    // Floats of line memory zeroed per sample of a block while a reset is under way.
    static constexpr size_t clearFloatsPerSample = 1024;

    // Samples at a time on the path for blocks whose fades and switches are at rest (its scratch
    // lives on the stack).
    static constexpr int runSamples = 256;

    // numSamples wet samples from the inputs; input n is read before output n is written, so
    // the outputs may alias the inputs. A mono caller passes the same input twice.
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                  int numSamples, const DelaySettings& settings) noexcept;

    // Block set-up of the current mode; of the custom taps.
    void applyMode (const DelaySettings& settings) noexcept;
    void updateTaps (const DelaySettings& settings) noexcept;

    // Character stage (styles): reset, cached set-up, read-position modulation of a channel,
    // one sample of one channel blended by mix, and the static saturation curve.
    void resetCharacter() noexcept;
    void applyStyle (int style, float amount) noexcept;
    float styleModulation (int channel) noexcept;
    float processCharacter (int channel, float x, float mix) noexcept;
    static double shapeCurve (int curve, double x) noexcept;

    // ln cosh x, the antiderivative of tanh, for the anti-aliased saturators. Near 0 a Taylor
    // series (within 1e-18 for |x| <= 0.3, and much cheaper); elsewhere |x| - ln 2 + log1p(e^-2|x|).
    static double logCosh (double x) noexcept
    {
        const double a = std::abs (x);
        if (a <= 0.3)
        {
            // Coefficients 2^2n (2^2n - 1) |B_2n| / (2n (2n)!) with alternating signs, n = 1..11.
            constexpr double c[] = { 0.5, -1.0 / 12.0, 1.0 / 45.0, -17.0 / 2520.0, 31.0 / 14175.0,
                                     -691.0 / 935550.0, 10922.0 / 42567525.0, -929569.0 / 10216206000.0,
                                     3202291.0 / 97692469875.0, -221930581.0 / 18561569276250.0,
                                     9444233042.0 / 2143861251406875.0 };
            // Estrin's scheme in y = x^2: short dependency chains.
            const double y = x * x, y2 = y * y, y4 = y2 * y2;
            const double b0 = (c[0] + c[1] * y) + (c[2] + c[3] * y) * y2;
            const double b1 = (c[4] + c[5] * y) + (c[6] + c[7] * y) * y2;
            const double b2 = (c[8] + c[9] * y) + c[10] * y2;
            return (b0 + b1 * y4 + b2 * (y4 * y4)) * y;
        }
        return std::log1p (std::exp (-2.0 * a)) + a - 0.6931471805599453;
    }

    enum Mode { digital = 0, tape = 1, analog = 2, diffuse = 3 };

private:
    struct Character
    {
        StateVariableFilter highPass, lowPass, bell, shelf;
        bool highPassOn = false, lowPassOn = false, bellOn = false, shelfOn = false;
        int appliedStyle = -1;
        float appliedAmount = 0.0f;
        float normalisation = 1.0f;

        int curve = 0;
        double drive = 1.0, bias = 0.0, biasOut = 0.0, normaliser = 1.0;

        float wowAmp = 0.0f, flutterAmp = 0.0f, wowInc = 0.0f, flutterInc = 0.0f;
        float wowRandomness = 0.0f, modAmp = 0.0f;
        float wowPhase = 0.0f, flutterPhase = 0.0f;
        RandomLfo randomWow[2];

        float hissLevel = 0.0f, crackleLevel = 0.0f, hissCoeff = 0.0f;
        uint32_t noise[2] { 0x9e3779b9u, 0x9e3779b9u };
        float hissState[2] {};

        float compander = 0.0f, expansion = 0.0f;
        float compEnvPre[2] {}, compEnvPost[2] {};
        float squash = 0.0f, squashEnv[2] {};
        float levels = 0.0f, rateRatio = 1.0f, holdPhase[2] {}, held[2] {};

        float smear = 0.0f;
        MonoDelayLine smearLines[2][3];
        int smearDelay[3] {};
        float smearLatency = 0.0f;

        float amDepth = 0.0f, amInc = 0.0f, amPhase = 0.0f;

        double prevE[2] {}, prevF[2] {};
        float dcIn[2] {}, dcOut[2] {};
        float attack2 = 0.0f, release45 = 0.0f, attack1 = 0.0f, release180 = 0.0f;
    };

    // The custom taps as arrays, so the per-sample smoothing and read positions vectorise.
    struct TapBank
    {
        static constexpr int size = DelaySettings::numTaps;
        float position[size] {}, positionTarget[size] {};
        float level[size] {}, levelTarget[size] {};
        float pan[size] {}, panTarget[size] {};
        float gainLeft[size] {}, gainRight[size] {};  // of the smoothed pan
        bool panMoving = false;
    };

    void prepareCharacter();
    void clearFilterStates() noexcept;
    void processPatternTaps (int ch, float g, float& out) noexcept;
    void processCustomTaps (float g) noexcept;
    void updateTapPans() noexcept;
    void setTapPanGains (int tap) noexcept;
    float drive (int ch, float y) noexcept;
    __m128 driveStereo (__m128 y, __m128d& prevX, __m128d& prevF) noexcept;
    void driveRun (int c, float* data, int count) noexcept;
    void driveRunAvx2 (int c, float* data, int count) noexcept;
    void driveRunAvx512 (int c, float* data, int count) noexcept;
    void silenceFrom (int n, float* outLeft, float* outRight, int numSamples) noexcept;
    bool updateLofi() noexcept;
    void flushLofiQueue() noexcept;
    bool runsInRuns (const float* inLeft, const float* inRight, int numSamples, const DelaySettings& s) const noexcept;
    int processRuns (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples,
                     float width) noexcept;
    void advancePhases (int count, float (&phase)[4][runSamples]) noexcept;
    bool readRun (int c, int count, float* out, float* phaseA, float* phaseB) noexcept;
    template <bool tapeFilters>
    void plainLoopFilters (const float (&raw)[2][runSamples], float (&fed)[2][runSamples], int count, StereoSvf& lowCut,
                           StereoSvf& highCut, StereoSvf& tapeLow, StereoSvf& bumpLoop, StereoSvf& lofi) noexcept;
    template <typename V> V tapeModulation (V wowSine, V flutterSine, V wowDraw, V flutterDraw) const noexcept;
    template <typename V> V triangleModulation (V phase) const noexcept;
    template <typename V> V sineModulation (V sine) const noexcept;
    bool writeAndOutput (int n, const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                         int numSamples, float p, float modeGain, float width) noexcept;
    bool envelopesFinite() const noexcept;

    double sampleRate = 48000.0;
    MonoDelayLine lines[2];
    int64_t samplesSinceClear = 0;  // samples begun since the last clear: no line has had more writes
    SlicedClear lineClear;          // the echo lines and the diffusers
    MonoDelayLine diffusers[2][4];
    int diffuserDelay[4] {};
    float diffuserGain = 0.0f, diffuserLatency = 0.0f;

    // One filter per channel: the loop and pattern filters of both channels share a design, the
    // bucket-brigade filters follow each channel's own echo time.
    StateVariableFilter loopLowCut[2], loopHighCut[2], tapeLowPass[2], bbd1[2], bbd2[2],
        bumpLoop[2], bumpOut[2], patternHighPass[2], patternLowPass[2], lofiLowPass[2];

    // Modulation
    float sinePhase[2] {}, flutterPhase[2] {}, trianglePhase[2] {};
    RandomLfo wowRandom[2], flutterRandom[2];
    float modIncrement = 0.0f, modDepth = 0.0f, modCentre = 0.0f;
    float wowDepth = 0.0f, flutterDepth = 0.0f, wowIncrement = 0.0f, flutterIncrement = 0.0f;
    float tapeOffset = 0.0f;

    // Echo time (samples)
    float currentTime[2] { -1.0f, -1.0f }, targetTime[2] { -1.0f, -1.0f };
    float crossfadeTarget[2] { -1.0f, -1.0f }, crossfadePhase[2] { 1.0f, 1.0f }, glideOffset[2] {};
    bool crossfading[2] {};
    int crossfadeLength = 1;
    float glideCoeff = 0.0f, glideRate = 0.0f;

    // Analog compander
    float writeEnv[2] { 0.0625f, 0.0625f }, readEnv[2] { 0.0625f, 0.0625f };
    int holdCounter[2] {};
    bool oldModeWasAnalog = false;
    float compAttack = 0.0f, compRelease = 0.0f;

    // Drive (first-order antiderivative anti-aliasing)
    double drivePrevX[2] {}, drivePrevF[2] {};
    float driveGain = 1.0f, inverseDrive = 1.0f;

    // Lo-fi
    float lofiAmount = 0.0f, lofiTarget = 0.0f, lofiHoldIncrement = 1.0f, lofiLevels = 32768.0f;
    float lofiCorner = -1.0f, lofiPhase[2] { 1.0f, 1.0f }, lofiHeld[2] {};
    // While lo-fi is off the run path only keeps its filter's state moving: the filter takes the
    // samples of a run during the next run's loop filters (lofiLowPass holds the state before the
    // queued samples). Anything else that touches the filter empties the queue first.
    alignas (16) float lofiQueue[2][runSamples] {};
    int lofiQueued = 0;

    // Fades and switches
    float inputGain = 1.0f, freezeAmount = 0.0f, pingPongAmount = -1.0f;
    bool pingPong = false;
    float modeFade = 1.0f, modeFadeTarget = 1.0f;
    int currentMode = -1;
    float patternFade = 0.0f, patternFadeTarget = 0.0f;
    int currentPattern = 0;
    float styleFade = 0.0f, styleFadeTarget = 0.0f;
    int currentStyle = 0;
    bool characterActive = false;
    float step30 = 1.0f, step12 = 1.0f;

    // Mode set-up
    float feedbackGain = 0.0f, modeHiss = 0.0f, analogWriteDrive = 1.0f;
    uint32_t hissState[2] { 0x9e3779b9u, 0x9e3779b9u };

    // Taps
    TapBank taps;
    float mainEcho = 1.0f, mainEchoTarget = 1.0f, tapCoeff = 0.0f;
    bool snapTaps = true;
    float patternGain[3] {};

    // Per sample
    float feedbackValue[2] {}, rawRead[2] {}, outputValue[2] {}, modOffset[2] {};
    float readOffset = 1.0f;

    Character ch;
};
} // namespace zt
