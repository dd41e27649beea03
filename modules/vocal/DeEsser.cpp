/*
 * Turns down a high band when its energy is large against that of a reference signal, either by a
 * gain on the whole programme or by a dynamic high shelf. process() reads the parameters into a
 * BlockSettings, updates the frequency glide and the lookahead, then hands the block to
 * processSamples(), which copes with changes in mid-block, or to processSettled(), the vector path
 * for steady settings. Both share the delays, filters, energy followers and reduction state, so
 * they can alternate from block to block, and a change to the arithmetic of one belongs in the
 * other too. prepare() must run first.
 */
#include "modules/vocal/DeEsser.h"

#include "core/dsp/StereoSvf.h"
#include "core/dsp/PreciseLogExpKernels.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
constexpr double pi = 3.14159265358979323846;
constexpr float tenLog10Of2 = 3.0102999566f; // 10 log10 (x) = tenLog10Of2 x log2 (x)
constexpr float log2Of10 = 3.3219280949f;
constexpr float sqrt2 = 1.4142135624f;
constexpr float gateEnergy = 3.16227766e-7f; // 10^(-65 / 10): the band's level gate
constexpr float energyFloor = 1.0e-12f;
constexpr int designInterval = 32;           // samples between frequency checks

enum FilterType { lowPass = 0, highPass = 1, bandPass = 2 };

// The value limited to lo .. hi; NaN gives lo.
float limited (float v, float lo, float hi) noexcept { return v >= lo ? (v <= hi ? v : hi) : lo; }

// The parameter as an index 0 .. last; NaN gives 0, so the result can index or select without a
// further check.
int choice (const FloatParam& p, int last) noexcept { return (int) limited (std::round (p.get()), 0.0f, (float) last); }

// One-pole coefficient 1 - exp(-1 / (t fs)) of a time constant in seconds.
float onePole (double seconds, double rate) noexcept { return (float) -std::expm1 (-1.0 / (seconds * rate)); }

// Expects s in 0 .. 1. The slope is zero at both ends, so fades shaped by it start and stop
// without a corner.
float smoothstep (float s) noexcept { return (3.0f - 2.0f * s) * s * s; }

// The 4 dB quadratic knee around the threshold: 0 below -2 dB over, the overshoot above +2.
float knee (float over) noexcept
{
    if (over <= -2.0f)
        return 0.0f;
    if (over >= 2.0f)
        return over;
    const float t = over + 2.0f;
    // The parabola meets both neighbours in value and slope: 0 at -2 dB, 0.5 dB of overshoot right
    // at the threshold, and 16 / 8 = 2 dB at +2.
    return t * t * 0.125f;
}

// Per detection mode: envelope times (s) and the ratio.
struct Character
{
    double bandUp, bandDown, refUp, refDown, redUp, redDown;
    float ratio;
};
constexpr Character singleVocal { 0.0004, 0.030, 0.0005, 0.020, 0.0003, 0.040, 1.0f };
// With ratio 0.6 an overshoot of 10 dB asks for 6 dB of reduction, where Single Vocal asks for the
// full 10. The slower reference lets short bursts stand out longer against it.
constexpr Character allround { 0.0004, 0.090, 0.008, 0.140, 0.0003, 0.070, 0.6f };

typedef float Floats4 __attribute__ ((vector_size (16)));
typedef int Ints4 __attribute__ ((vector_size (16)));

// Lane by lane: a where the mask is set, else b.
forcedinline Floats4 select (Ints4 mask, Floats4 a, Floats4 b) noexcept { return (Floats4) (((Ints4) a & mask) | ((Ints4) b & ~mask)); }

// Four state-variable filters side by side: channels 0 and 1 of the first pair in lanes 0 and 1,
// of the second pair in lanes 2 and 3 (each filter object steps its own channel). Each lane
// rounds as StateVariableFilter::processSample does.
struct FilterLanes
{
    Floats4 a1, a2, a3, m0, m1, m2;

    // Copies the coefficients, so the lanes have to be built after design() has run for the block.
    FilterLanes (const StateVariableFilter* f, const StateVariableFilter* g) noexcept
        : a1 { f[0].a1, f[1].a1, g[0].a1, g[1].a1 }, a2 { f[0].a2, f[1].a2, g[0].a2, g[1].a2 },
          a3 { f[0].a3, f[1].a3, g[0].a3, g[1].a3 }, m0 { f[0].m0, f[1].m0, g[0].m0, g[1].m0 },
          m1 { f[0].m1, f[1].m1, g[0].m1, g[1].m1 }, m2 { f[0].m2, f[1].m2, g[0].m2, g[1].m2 }
    {
    }

    // The filters' first (ic1eq) or second (ic2eq) states in the same lanes.
    static Floats4 state (const StateVariableFilter* f, const StateVariableFilter* g, bool first) noexcept
    {
        return first ? Floats4 { f[0].ic1eq[0], f[1].ic1eq[1], g[0].ic1eq[0], g[1].ic1eq[1] }
                     : Floats4 { f[0].ic2eq[0], f[1].ic2eq[1], g[0].ic2eq[0], g[1].ic2eq[1] };
    }

    forcedinline Floats4 process (Floats4 x, Floats4& ic1, Floats4& ic2) const noexcept
    {
        // Advances the caller's ic1 and ic2, not the filter objects; the caller must write the
        // states back when its loop ends.
        return svfStepEachLane (x, ic1, ic2, a1, a2, a3, m0, m1, m2);
    }
};

// The detector's and the programme's left/right pairs as mid/side, in place.
void toMidSide (float* detector, float* programme) noexcept
{
    // The factor 0.5 sits on the encoding side, so m + s and m - s give left and right back: 1 and
    // 0 become 0.5 and 0.5, then 1 and 0 again.
    for (float* v : { detector, programme })
    {
        const float l = v[0], r = v[1];
        v[0] = 0.5f * (l + r);
        v[1] = 0.5f * (l - r);
    }
}

// Limited before rounding, because llround has no defined result for values that do not fit the
// integer.
juce::String wholeNumber (float v) { return juce::String ((long long) std::llround (limited (v, -1.0e9f, 1.0e9f))); }
} // namespace

// A maximum of zero or less means no lookahead at all: the parameter is not declared and the
// latency cannot follow it. latencyFollowsLookahead reads maxLookaheadMs, which must therefore be
// declared before it in the class.
DeEsser::DeEsser (juce::String moduleId, juce::String moduleName, float maxMs, bool follows)
    : Module (std::move (moduleId), std::move (moduleName)),
      maxLookaheadMs (maxMs > 0.0f ? maxMs : 0.0f),
      latencyFollowsLookahead (follows && maxLookaheadMs > 0.0f)
{
    colourTag = "11000K";
    audioDelay.resize (2); // four samples until prepared
    detectorDelay.resize (2);
}

void DeEsser::addParameters (ParamDeclarer& d)
{
    d.flt (freqParam, "freq", "Frequency", 2000.0f, 16000.0f, 6500.0f, "Hz", 6000.0f, 0);
    d.flt (threshParam, "thresh", "Threshold", -30.0f, 6.0f, -6.0f, "dB", noSkew, 1);
    d.flt (rangeParam, "range", "Range", 0.0f, 24.0f, 8.0f, "dB", noSkew, 1);
    d.choice (modeParam, "mode", "Mode", { "Single Vocal", "Allround" }, 0);
    d.choice (bandParam, "band", "Band", { "Split", "Wide" }, 0);
    if (maxLookaheadMs > 0.0f)
        d.flt (lookParam, "look", "Lookahead", 0.0f, maxLookaheadMs, std::min (maxLookaheadMs, 1.5f), "ms", noSkew, 1);
    d.toggle (listenParam, "listen", "Listen", false);
    d.toggle (linkParam, "link", "Stereo Link", true);
    d.toggle (deltaParam, "delta", "Delta", false);
    d.choice (stereoParam, "stereo", "Stereo", { "Stereo", "Mid", "Side" }, 0);
    d.toggle (extscParam, "extsc", "External Trigger", false);
}

// Sizes everything that depends on the rate or the block size, and marks the filters as not
// designed. reset() comes last because it computes the lookahead in samples from sampleRate and
// maxLatency.
void DeEsser::prepare (double newSampleRate, int maxBlockSize, int)
{
    sampleRate = newSampleRate;
    blockCapacity = std::max (1, maxBlockSize);
    // The four spare samples are for processSettled(), which computes shelf coefficients in groups
    // of four and so writes past a block length that is not a multiple of four: 33 samples fill 36
    // entries.
    for (auto* v : { &programme[0], &programme[1], &detected[0], &detected[1], &reductionDb[0], &reductionDb[1], &coefA1,
                     &coefA2, &coefA3, &coefG, &coefBand })
        v->assign ((size_t) blockCapacity + 4, 0.0f);
    for (auto& g : gateOpen)
        g.assign ((size_t) blockCapacity, 0);
    // ms x fs / 1000 is exact for whole milliseconds at the usual rates, where x 0.001 can land a
    // hair above a whole number and round one sample up.
    maxLatency = maxLookaheadMs > 0.0f ? (int) std::ceil ((double) maxLookaheadMs * sampleRate / 1000.0) : 0;
    // 20 ms, and at least one sample because processSamples() divides by it.
    lookaheadFadeLength = std::max (1, (int) (sampleRate * 0.02));
    audioDelay.resize (maxLatency + 4);
    detectorDelay.resize (maxLatency + 4);
    for (auto* filters : { bandFilter, referenceFilter, listenFilter })
        for (int c = 0; c < 2; ++c)
            filters[c].sampleRate = sampleRate;
    // -1 matches neither mode, and a designed frequency of -1 is far from the 2000 Hz minimum, so
    // the first block is certain to design the filters.
    designedForSingleVocal = -1;
    designedFreq = -1.0f;
    freqRampLength = std::max (1, (int) (sampleRate * 30.0 * 0.001));
    reset();
}

// The lookahead in whole samples, 0 .. maxLatency. 1.5 ms at 44.1 kHz is 66.15, so 66. The early
// return also covers modules without the lookahead parameter, which is not declared there.
int DeEsser::lookaheadSamples() const noexcept
{
    if (maxLatency < 1)
        return 0;
    return (int) limited ((float) std::round ((double) lookParam.get() * sampleRate / 1000.0), 0.0f, (float) maxLatency);
}

// Clears what the signal has left behind but keeps the filter designs, the frequency glide and the
// lookahead. That lets process() call it after a bad block without disturbing the settings.
void DeEsser::clearSignalState() noexcept
{
    audioDelay.clear();
    detectorDelay.clear();
    for (auto* filters : { bandFilter, referenceFilter, listenFilter })
        for (int c = 0; c < 2; ++c)
            filters[c].ic1eq[0] = filters[c].ic1eq[1] = filters[c].ic2eq[0] = filters[c].ic2eq[1] = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        // Below gateEnergy, so the detector starts with its gate closed, yet above zero.
        bandEnergy[c] = referenceEnergy[c] = 1.0e-9f;
        reduction[c] = 0.0f;
        shelfState1[c] = shelfState2[c] = 0.0f;
    }
}

// Drops the signal and jumps to the current parameters without a glide or fade. The filters are
// not redesigned here; the next block does that when it finds the frequency too far from
// designedFreq.
void DeEsser::reset()
{
    clearSignalState();
    freqCurrent = freqTarget = limited (freqParam.get(), 2000.0f, 16000.0f);
    freqRampRemaining = 0;
    // Tells process() that there is no earlier delay to fade from, so that it takes over the next
    // lookahead at once.
    appliedLookahead = -1;
    lookaheadFadeRemaining = 0;
    stereoFade = 1.0f;
    activeStereoMode = choice (stereoParam, 2);
    if (latencyFollowsLookahead)
        latency.store (lookaheadSamples());
}

// Adds up the state and tests the sum once: a NaN or an infinity in any term leaves the sum
// non-finite, even where opposite infinities meet, since those give NaN. Each filter object is
// read at its own channel's slot.
bool DeEsser::signalStateIsFinite() const noexcept
{
    float sum = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        sum += bandEnergy[c] + referenceEnergy[c] + reduction[c] + shelfState1[c] + shelfState2[c];
        for (auto* filters : { bandFilter, referenceFilter, listenFilter })
            sum += filters[c].ic1eq[c] + filters[c].ic2eq[c];
    }
    return std::isfinite (sum);
}

// Redesigns both channels for frequency f. It reads designedForSingleVocal, so process() settles
// the mode before either path gets here. The filter states are not cleared, which lets a glide
// redesign them repeatedly while signal runs through.
void DeEsser::design (float f)
{
    const bool sv = designedForSingleVocal == 1;
    for (int c = 0; c < 2; ++c)
    {
        bandFilter[c].setup (sv ? bandPass : highPass, f, sv ? 0.7f : 0.707f, 0.0f);
        // Nearly the full range in either mode, with the band itself included, so the detector
        // compares the band with the signal as a whole.
        referenceFilter[c].setup (sv ? highPass : lowPass, sv ? 80.0f : 16000.0f, sv ? 0.707f : 0.5f, 0.0f);
        // Same shape as the band filter, but fed with the programme. Listen thus plays the band of
        // the signal being treated, even when an external trigger drives the detector.
        listenFilter[c].setup (sv ? bandPass : highPass, f, sv ? 0.7f : 0.707f, 0.0f);
    }
    designedFreq = f;
    // High bands usually carry less energy, so the measured ratio is raised by 3 dB per octave
    // above 6 kHz and lowered below it: +3 dB at 12 kHz, about -4.8 dB at 2 kHz.
    tiltDb = 3.0f * std::log2 (f / 6000.0f);
    // The shelf starts below the detected band so that the band lies well inside it: 6500 Hz gives
    // 3900 Hz for Single Vocal and 5200 Hz for Allround. The upper limit keeps the angle under pi
    // / 2, where the tangent would run off to infinity.
    double shelfHz = f * (sv ? 0.6 : 0.8);
    shelfHz = shelfHz < 500.0 ? 500.0 : std::min (shelfHz, 0.45 * sampleRate);
    shelfG = (float) std::tan (pi * shelfHz / sampleRate);
}

// Order matters here: mode, frequency and lookahead are brought up to date first, because the
// choice of path depends on whether any of them is still moving. The path then processes in place,
// and the result is checked before the meters are published.
void DeEsser::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int n = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    if (n <= 0 || numChannels <= 0)
    {
        meter.store (0.0f);
        overThreshold.store (-60.0f);
        return;
    }

    BlockSettings b;
    b.numSamples = n;
    b.numChannels = numChannels;
    const int mode = choice (modeParam, 1);
    b.split = choice (bandParam, 1) == 0;
    b.listenOn = listenParam.get() > 0.5f;
    // Listen wins over Delta when both are on.
    b.deltaOn = deltaParam.get() > 0.5f && ! b.listenOn;
    b.thresh = limited (threshParam.get(), -30.0f, 6.0f);
    b.range = limited (rangeParam.get(), 0.0f, 24.0f);
    // The sidechain is read with the main block's sample index, so a shorter buffer is not used.
    // The detector then falls back to the input itself.
    if (extscParam.get() > 0.5f && context.sidechain != nullptr && context.sidechain->getNumChannels() > 0
        && context.sidechain->getNumSamples() >= n)
        b.sidechain = context.sidechain;
    b.stereoChoice = numChannels == 2 ? choice (stereoParam, 2) : 0;
    b.linked = linkParam.get() > 0.5f && numChannels == 2; // and only while Stereo is in force

    const Character& ch = mode == 0 ? singleVocal : allround;
    b.bandUp = onePole (ch.bandUp, sampleRate);
    b.bandDown = onePole (ch.bandDown, sampleRate);
    b.refUp = onePole (ch.refUp, sampleRate);
    b.refDown = onePole (ch.refDown, sampleRate);
    b.redUp = onePole (ch.redUp, sampleRate);
    b.redDown = onePole (ch.redDown, sampleRate);
    b.ratio = ch.ratio;
    // The stereo fade runs its full length in 12 ms, which is 576 samples at 48 kHz.
    b.stereoStep = (float) (1.0 / std::max (1.0, sampleRate * 0.012));

    // A new frequency glides there linearly over 30 ms from wherever the glide stands.
    const float freq = limited (freqParam.get(), 2000.0f, 16000.0f);
    if (freq != freqTarget)
    {
        freqTarget = freq;
        freqRampRemaining = freqRampLength;
        // From 6500 to 8000 Hz at 48 kHz this is 1500 / 1440, about 1.04 Hz per sample. A new
        // target during a glide starts a full 30 ms again from the present value.
        freqStep = (freq - freqCurrent) / (float) freqRampLength;
    }

    if ((mode == 0 ? 1 : 0) != designedForSingleVocal)
    {
        designedForSingleVocal = mode == 0 ? 1 : 0;
        // The same frequency needs other filters in the other mode; this makes either path call
        // design() on the block's first sample.
        designedFreq = -1.0f;
    }

    // Lookahead: either a fixed programme delay and a moving detector tap, or a programme delay
    // (and latency) that follows the setting, crossfaded from the old delay to the new one.
    const int L = lookaheadSamples();
    if (! latencyFollowsLookahead)
    {
        b.programmeDelay = maxLatency;
        // The programme leaves L samples later than the detector hears it. With maxLatency 240 and
        // L = 72 the detector's delay is 168, and moving the setting shifts the detector alone, so
        // the reported latency can stay fixed.
        b.detectorDelay = maxLatency - L;
    }
    else
    {
        if (appliedLookahead < 0)
        {
            // First block after a reset: both delays are set alike and no fade is started.
            appliedLookahead = previousLookahead = L;
            latency.store (L);
        }
        else if (L != appliedLookahead && lookaheadFadeRemaining == 0)
        {
            // A further change waits until the running fade has ended, because the fade knows two
            // delays only. The next block that finds it finished picks up the setting in force by
            // then.
            previousLookahead = appliedLookahead;
            lookaheadFadeRemaining = lookaheadFadeLength;
            appliedLookahead = L;
            latency.store (L);
        }
        b.programmeDelay = appliedLookahead;
        b.detectorDelay = 0;
    }

    float maxOver = -60.0f, maxReduction = 0.0f;
    // processSettled() works out the block in separate passes, which needs a constant frequency,
    // delay and stereo mode, and room in its buffers. A block longer than prepared still works, as
    // processSamples() uses none of them. The stereo fade may still be rising, which both paths
    // handle.
    if (b.stereoChoice == activeStereoMode && freqRampRemaining == 0 && lookaheadFadeRemaining == 0 && ! b.listenOn
        && n <= blockCapacity)
        processSettled (buffer, b, maxOver, maxReduction);
    else
        processSamples (buffer, b, maxOver, maxReduction);

    // One bad sample must not latch the envelopes and filters: clear them and give one silent block.
    // x * 0 is 0 for every finite x and NaN for infinities and NaN, so one sum checks a channel.
    bool finite = signalStateIsFinite();
    for (int c = 0; c < numChannels && finite; ++c)
    {
        const float* y = buffer.getReadPointer (c);
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            sum += y[i] * 0.0f;
        finite = sum == 0.0f;
    }
    if (! finite)
    {
        // The meters return to rest as well, since the peaks of a bad block may be NaN themselves.
        clearSignalState();
        for (int c = 0; c < numChannels; ++c)
            buffer.clear (c, 0, n);
        maxOver = -60.0f;
        maxReduction = 0.0f;
    }

    meter.store (maxReduction);
    overThreshold.store (maxOver);
}

// Takes each sample through the whole chain before the next, so that frequency, delay, fade and
// stereo mode may change at any sample. It is the reference for the arithmetic of
// processSettled().
void DeEsser::processSamples (juce::AudioBuffer<float>& buffer, const BlockSettings& b, float& maxOver,
                              float& maxReduction) noexcept
{
    const int C = b.numChannels;
    float* io[2] { buffer.getWritePointer (0), C == 2 ? buffer.getWritePointer (1) : nullptr };
    const float* sc[2] {};
    if (b.sidechain != nullptr)
    {
        const int last = b.sidechain->getNumChannels() - 1;
        sc[0] = b.sidechain->getReadPointer (0);
        // A mono sidechain drives both channels.
        sc[1] = b.sidechain->getReadPointer (std::min (1, last));
    }
    const float fadeScale = 1.0f / (float) lookaheadFadeLength;

    for (int i = 0; i < b.numSamples; ++i)
    {
        if (freqRampRemaining > 0)
        {
            freqCurrent += freqStep;
            // Lands exactly on the target, whatever rounding the added steps have gathered.
            if (--freqRampRemaining == 0)
                freqCurrent = freqTarget;
        }
        // Designs need tangents and are too costly for every sample, so a glide moves the filters
        // in steps of 32 samples. Counting from the block start means that a pending redesign
        // takes effect on the first sample.
        if (i % designInterval == 0 && std::abs (freqCurrent - designedFreq) > 0.5f)
            design (freqCurrent);

        // A change of stereo mode first fades the reduction out, then hands over.
        if (b.stereoChoice == activeStereoMode)
        {
            stereoFade = std::min (1.0f, stereoFade + b.stereoStep);
        }
        else
        {
            stereoFade = std::max (0.0f, stereoFade - b.stereoStep);
            // Both conditions are needed: the fade takes the target to zero, but the reduction
            // trails behind it. Switching earlier would apply what is left of the reduction to a
            // channel that now means something else.
            if (stereoFade == 0.0f && reduction[0] < 1.0e-4f && reduction[1] < 1.0e-4f)
            {
                activeStereoMode = b.stereoChoice;
                reduction[0] = reduction[1] = 0.0f;
            }
        }
        const float w = smoothstep (stereoFade);
        const bool handingOver = b.stereoChoice != activeStereoMode;
        // A single channel is never mid/side coded and always active.
        const bool midSide = activeStereoMode != 0 && C == 2;
        // Channel 0 is left or mid, channel 1 right or side. In Mid mode the side is inactive and
        // in Side mode the mid; an inactive channel has a target of 0 and passes without
        // reduction, though its filters keep running.
        const bool active[2] { C == 1 || activeStereoMode != 2, activeStereoMode != 1 };

        float dd[2] {}, a[2] {};
        for (int c = 0; c < C; ++c)
        {
            const float x = io[c][i];
            detectorDelay.write (c, sc[0] != nullptr ? sc[c][i] : x);
            dd[c] = detectorDelay.read (c, b.detectorDelay);
            audioDelay.write (c, x);
            if (lookaheadFadeRemaining > 0)
            {
                // Starts at 1, all old delay, and falls to near 0 by the last sample of the fade.
                const float wOld = smoothstep ((float) lookaheadFadeRemaining * fadeScale);
                a[c] = wOld * audioDelay.read (c, previousLookahead) + (1.0f - wOld) * audioDelay.read (c, appliedLookahead);
            }
            else
            {
                a[c] = audioDelay.read (c, b.programmeDelay);
            }
        }
        if (midSide)
            toMidSide (dd, a);

        // Detector: the band's energy over the reference's, tilted by the frequency, over threshold.
        float over[2] { -100.0f, -100.0f };
        for (int c = 0; c < C; ++c)
        {
            const float bv = bandFilter[c].processSample (dd[c], c);
            const float rv = referenceFilter[c].processSample (dd[c], c);
            const float be = bv * bv, re = rv * rv;
            // Separate speeds for rising and falling energy: the band is caught within a fraction
            // of a millisecond and let go over tens of them.
            bandEnergy[c] += (be - bandEnergy[c]) * (be > bandEnergy[c] ? b.bandUp : b.bandDown);
            referenceEnergy[c] += (re - referenceEnergy[c]) * (re > referenceEnergy[c] ? b.refUp : b.refDown);
            const float eb = bandEnergy[c] + energyFloor;
            // A ratio of energies, so the level cancels out above the gate. If the band holds a
            // quarter of the reference's energy at 6 kHz, that is -6.02 dB; with a threshold of -6
            // dB the overshoot is -0.02 dB, and the knee already gives about 0.5 dB.
            if (! (eb < gateEnergy))
                over[c] = tenLog10Of2 * std::log2 (eb / (referenceEnergy[c] + energyFloor)) + tiltDb - b.thresh;
        }
        // Linking is checked per sample: a hand-over to Mid or Side inside the block must not carry
        // the mid's detection over to the side.
        if (b.linked && activeStereoMode == 0)
            over[0] = over[1] = std::max (over[0], over[1]);

        float y[2] {};
        for (int c = 0; c < C; ++c)
        {
            // An overshoot of 10 dB with a range of 8 gives 8 dB in Single Vocal and 6 dB in
            // Allround.
            const float target = std::min (knee (over[c]) * b.ratio, b.range) * (active[c] ? w : 0.0f);
            float& r = reduction[c];
            // During a hand-over the reduction also falls at the fast speed, as the new stereo
            // mode has to wait for it to vanish.
            r += (target - r) * (target > r || handingOver ? b.redUp : b.redDown);
            if (active[c])
            {
                maxOver = std::max (maxOver, over[c]);
                maxReduction = std::max (maxReduction, r);
            }

            // Runs even when Listen is off, so that its state is current at the moment Listen is
            // switched on.
            const float listened = listenFilter[c].processSample (a[c], c);
            if (b.listenOn)
            {
                y[c] = listened;
            }
            else if (! b.split)
            {
                // 10^(-r / 20) written as a power of two: 6 dB gives a gain of about 0.5.
                y[c] = std::exp2 (r * (-log2Of10 / 20.0f)) * a[c];
            }
            else
            {
                // Dynamic high shelf at the stored frequency, gain -r dB: A = 10^(-r / 40).
                const float A = std::exp2 (r * (-log2Of10 / 40.0f));
                const float g = A * A;
                const float gw = shelfG * std::sqrt (A);
                const float a1 = 1.0f / (1.0f + gw * (gw + sqrt2));
                const float a2 = gw * a1, a3 = gw * a2;
                float& s1 = shelfState1[c];
                float& s2 = shelfState2[c];
                const float h = a[c] - s2;
                const float bp = a1 * s1 + a2 * h;
                const float lp = s2 + a2 * s1 + a3 * h;
                s1 = 2.0f * bp - s1;
                s2 = 2.0f * lp - s2;
                // At low frequencies lp equals the input, so g and 1 - g add up to unity; far
                // above the shelf lp and bp vanish and g remains. With r = 0, A is 1 and the input
                // passes unchanged.
                y[c] = g * a[c] + sqrt2 * (1.0f - A) * A * bp + (1.0f - g) * lp;
            }
            if (b.deltaOn)
                y[c] = a[c] - y[c];
        }

        if (midSide)
        {
            if (b.listenOn)
            {
                // The channel being treated goes to both outputs as it is, since decoding would
                // mix in the other one.
                y[0] = y[1] = y[activeStereoMode == 1 ? 0 : 1];
            }
            else
            {
                const float m = y[0], s = y[1];
                y[0] = m + s;
                y[1] = m - s;
            }
        }
        for (int c = 0; c < C; ++c)
            io[c][i] = y[c];

        // Counted once per sample, after the channels, so that both fade with the same weight.
        if (lookaheadFadeRemaining > 0)
            --lookaheadFadeRemaining;
        audioDelay.advance();
        detectorDelay.advance();
    }
}

// The same result in three passes: detector and energy ratios, then the reduction in dB, then the
// output. Splitting them lets the logarithms and powers run in batches. The caller guarantees a
// settled frequency, delay and stereo mode, Listen off, and a block that fits the buffers.
void DeEsser::processSettled (juce::AudioBuffer<float>& buffer, const BlockSettings& b, float& maxOver,
                              float& maxReduction) noexcept
{
    const int C = b.numChannels, n = b.numSamples;
    float* io[2] { buffer.getWritePointer (0), C == 2 ? buffer.getWritePointer (1) : nullptr };
    const float* sc[2] {};
    if (b.sidechain != nullptr)
    {
        const int last = b.sidechain->getNumChannels() - 1;
        sc[0] = b.sidechain->getReadPointer (0);
        sc[1] = b.sidechain->getReadPointer (std::min (1, last));
    }
    // One check per block is enough because the frequency is not gliding. It has to precede the
    // lanes below, which copy the coefficients.
    if (std::abs (freqCurrent - designedFreq) > 0.5f)
        design (freqCurrent);

    const bool midSide = activeStereoMode != 0 && C == 2;
    const bool active[2] { C == 1 || activeStereoMode != 2, activeStereoMode != 1 };

    // Detector: delays, mid/side, the two filters and their energies; the ratio of the energies
    // where the band is above the gate. The band and reference filters of both channels step
    // side by side in the lanes { band L, band R, reference L, reference R }, the listen filters
    // (kept running so that Listen starts clean) in lanes 0 and 1 of another vector; every lane
    // rounds as the scalar filter and follower do.
    {
        const FilterLanes detector (bandFilter, referenceFilter), listen (listenFilter, listenFilter);
        Floats4 dIc1 = FilterLanes::state (bandFilter, referenceFilter, true), dIc2 = FilterLanes::state (bandFilter, referenceFilter, false);
        Floats4 lIc1 = FilterLanes::state (listenFilter, listenFilter, true), lIc2 = FilterLanes::state (listenFilter, listenFilter, false);
        Floats4 energy { bandEnergy[0], bandEnergy[1], referenceEnergy[0], referenceEnergy[1] };
        const Floats4 up { b.bandUp, b.bandUp, b.refUp, b.refUp }, down { b.bandDown, b.bandDown, b.refDown, b.refDown };
        const Floats4 floor = Floats4 {} + energyFloor;

        for (int i = 0; i < n; ++i)
        {
            float dd[2] {}, a[2] {};
            for (int c = 0; c < C; ++c)
            {
                const float x = io[c][i];
                detectorDelay.write (c, sc[0] != nullptr ? sc[c][i] : x);
                dd[c] = detectorDelay.read (c, b.detectorDelay);
                audioDelay.write (c, x);
                a[c] = audioDelay.read (c, b.programmeDelay);
            }
            if (midSide)
                toMidSide (dd, a);
            // Kept for the output pass, which overwrites the channel's buffer while it still needs
            // the undelayed relation between input and reduction.
            for (int c = 0; c < C; ++c)
                programme[c][(size_t) i] = a[c];

            const Floats4 out = detector.process (Floats4 { dd[0], dd[1], dd[0], dd[1] }, dIc1, dIc2);
            // The output is dropped; the call is made for the states. Lanes 2 and 3 are fillers
            // and are not written back.
            listen.process (Floats4 { a[0], a[1], 0.0f, 0.0f }, lIc1, lIc2);
            const Floats4 e = out * out;
            energy += (e - energy) * select (e > energy, up, down);
            const Floats4 eb = energy + floor;
            // The shuffle moves the reference energies beneath the band energies, so lanes 0 and 1
            // hold the two ratios. The other lanes are not used.
            const Floats4 ratio = eb / (__builtin_shufflevector (energy, energy, 2, 3, 2, 3) + floor);
            for (int c = 0; c < C; ++c)
            {
                const bool open = ! (eb[c] < gateEnergy);
                gateOpen[c][(size_t) i] = open ? 1 : 0;
                // A closed gate stores 1, a harmless input for the logarithm; gateOpen tells the
                // next pass to ignore it.
                detected[c][(size_t) i] = open ? ratio[c] : 1.0f;
            }
            audioDelay.advance();
            detectorDelay.advance();
        }

        for (int c = 0; c < C; ++c)
        {
            // Without this the next block, on either path, would resume from old states and click.
            bandFilter[c].ic1eq[c] = dIc1[c];
            bandFilter[c].ic2eq[c] = dIc2[c];
            referenceFilter[c].ic1eq[c] = dIc1[c + 2];
            referenceFilter[c].ic2eq[c] = dIc2[c + 2];
            listenFilter[c].ic1eq[c] = lIc1[c];
            listenFilter[c].ic2eq[c] = lIc2[c];
            bandEnergy[c] = energy[c];
            referenceEnergy[c] = energy[c + 2];
        }
    }
    for (int c = 0; c < C; ++c)
        log2Batch (detected[c].data(), detected[c].data(), n);

    // Reduction, sample by sample; the listen filter keeps running so that Listen starts clean.
    // The followers, the fade and the block's peaks in locals: the stores to reductionDb could
    // otherwise alias them and send them through memory on every sample.
    {
        float fade = stereoFade, r[2] { reduction[0], reduction[1] };
        float peakOver = maxOver, peakReduction = maxReduction;
        for (int i = 0; i < n; ++i)
        {
            // The fade can only rise here, as the requested stereo mode is already the active one.
            fade = std::min (1.0f, fade + b.stereoStep);
            const float w = smoothstep (fade);
            float over[2] { -100.0f, -100.0f };
            for (int c = 0; c < C; ++c)
                if (gateOpen[c][(size_t) i] != 0)
                    over[c] = tenLog10Of2 * detected[c][(size_t) i] + tiltDb - b.thresh;
            if (b.linked && activeStereoMode == 0)
                over[0] = over[1] = std::max (over[0], over[1]);
            for (int c = 0; c < C; ++c)
            {
                const float target = std::min (knee (over[c]) * b.ratio, b.range) * (active[c] ? w : 0.0f);
                r[c] += (target - r[c]) * (target > r[c] ? b.redUp : b.redDown);
                if (active[c])
                {
                    peakOver = std::max (peakOver, over[c]);
                    peakReduction = std::max (peakReduction, r[c]);
                }
                // Kept in dB for now; the output pass turns this buffer into gains in place, after
                // the peaks have been taken.
                reductionDb[c][(size_t) i] = r[c];
            }
        }
        stereoFade = fade;
        reduction[0] = r[0];
        reduction[1] = r[1];
        maxOver = peakOver;
        maxReduction = peakReduction;
    }

    // Output: the gain, or the dynamic high shelf at the stored frequency with gain -r dB
    // (A = 10^(-r / 40)), its coefficients four samples at a time.
    for (int c = 0; c < C; ++c)
    {
        const float* a = programme[c].data();
        float* p = reductionDb[c].data();
        float* y = io[c];
        if (! b.split)
        {
            for (int i = 0; i < n; ++i)
                p[i] = p[i] * (-log2Of10 / 20.0f);
            exp2Batch (p, p, n);
            for (int i = 0; i < n; ++i)
                y[i] = p[i] * a[i];
        }
        else
        {
            for (int i = 0; i < n; ++i)
                p[i] = p[i] * (-log2Of10 / 40.0f);
            exp2Batch (p, p, n);
            // Fills up the last group of four with A = 1, so that the vector below does not
            // compute on leftovers. With n = 30, entries 30 and 31 are set.
            for (int i = n; i < ((n + 3) & ~3); ++i)
                p[i] = 1.0f;
            for (int i = 0; i < n; i += 4)
            {
                const Floats4 A { p[i], p[i + 1], p[i + 2], p[i + 3] };
                const Floats4 gw = shelfG * __builtin_ia32_sqrtps (A);
                const Floats4 a1 = 1.0f / (1.0f + gw * (gw + sqrt2));
                const Floats4 a2 = gw * a1, a3 = gw * a2, g = A * A, band = sqrt2 * (1.0f - A) * A;
                for (int k = 0; k < 4; ++k)
                {
                    coefA1[(size_t) (i + k)] = a1[k];
                    coefA2[(size_t) (i + k)] = a2[k];
                    coefA3[(size_t) (i + k)] = a3[k];
                    coefG[(size_t) (i + k)] = g[k];
                    coefBand[(size_t) (i + k)] = band[k];
                }
            }
            // Each sample needs the states left by the one before, so this part stays scalar; the
            // costly coefficients are ready by now.
            float s1 = shelfState1[c], s2 = shelfState2[c];
            for (int i = 0; i < n; ++i)
            {
                const float a1 = coefA1[(size_t) i], a2 = coefA2[(size_t) i], a3 = coefA3[(size_t) i], g = coefG[(size_t) i];
                const float h = a[i] - s2;
                const float bp = a1 * s1 + a2 * h;
                const float lp = s2 + a2 * s1 + a3 * h;
                s1 = 2.0f * bp - s1;
                s2 = 2.0f * lp - s2;
                y[i] = g * a[i] + coefBand[(size_t) i] * bp + (1.0f - g) * lp;
            }
            shelfState1[c] = s1;
            shelfState2[c] = s2;
        }
        // Plays what was taken away. The untouched programme is still in a, although y has been
        // overwritten.
        if (b.deltaOn)
            for (int i = 0; i < n; ++i)
                y[i] = a[i] - y[i];
    }

    // Plain decoding is enough, as blocks with Listen on do not come this way.
    if (midSide)
        for (int i = 0; i < n; ++i)
        {
            const float m = io[0][i], s = io[1][i];
            io[0][i] = m + s;
            io[1][i] = m - s;
        }
}

// Turns a valid scan into a full set of parameters, with notes to explain them. Vocals get Single
// Vocal mode around the measured peak; other sources get Allround with a fixed lower threshold.
void DeEsser::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    const float peak = limited (f.sibilanceHz, 3000.0f, 12000.0f);
    // A negative or NaN measurement counts as no jump, which leads to the minimum range of 4 dB.
    const float jump = f.sibilanceDb > 0.0f ? f.sibilanceDb : 0.0f;
    const bool vocal = f.source == sourceVocal;

    float centre, threshold;
    if (vocal)
    {
        const float shifted = peak * 1.05f;
        // Centred 5 % above the peak, inside one of two windows that meet at 6500 Hz. A peak of
        // 8000 Hz gives 8400; one of 6000 would give 6300 and is raised to 6500.
        centre = peak < 5000.0f ? limited (shifted, 3500.0f, 6500.0f) : limited (shifted, 6500.0f, 9500.0f);
        // The further the s's stand out, the lower the threshold.
        threshold = jump > 25.0f ? -7.0f : (jump > 12.0f ? -6.0f : -5.0f);
    }
    else
    {
        centre = limited (peak, 5000.0f, 10000.0f);
        threshold = -9.0f;
    }
    // A jump of 20 dB gives 0.3 x 20 + 4 = 10 dB; from about 27 dB on the range stays at 12.
    const float range = std::round (limited (jump * 0.3f + 4.0f, 4.0f, 12.0f));

    result.set (paramId ("mode"), vocal ? 0.0f : 1.0f);
    result.set (paramId ("band"), 0.0f);
    result.set (paramId ("freq"), std::round (centre / 100.0f) * 100.0f);
    result.set (paramId ("thresh"), threshold);
    result.set (paramId ("range"), range);
    // Guarded like the declaration in addParameters(), since the parameter does not exist without
    // lookahead.
    if (maxLookaheadMs > 0.0f)
        result.set (paramId ("look"), std::min (maxLookaheadMs, 1.5f));
    result.set (paramId ("link"), 1.0f);
    result.set (paramId ("delta"), 0.0f);
    result.set (paramId ("listen"), 0.0f);
    result.set (paramId ("extsc"), 0.0f);
    result.set (paramId ("stereo"), f.source == sourceFullMix ? 1.0f : 0.0f);

    const juce::String centreText = juce::String (centre / 1000.0f, 1) + " kHz";
    if (vocal)
    {
        result.addNote ("Sibilance peaks at " + juce::String (peak / 1000.0f, 1) + " kHz - detection centred at " + centreText);
        result.addNote ("The s's jump " + wholeNumber (jump) + " dB over the voice - Range " + wholeNumber (range)
                        + " dB, split band");
        result.addNote ("Relative threshold: follows the singer, so quiet lines get the same treatment as loud ones");
    }
    else
    {
        result.addNote (sourceKindName (f.source) + ": Allround mode, high band from " + centreText);
        result.addNote ("Top-end spikes " + wholeNumber (jump) + " dB over the average - Range " + wholeNumber (range) + " dB");
        if (f.source == sourceFullMix)
            result.addNote ("Mid only: the lead vocal's s's come down, the cymbals keep their width");
    }
}
} // namespace zt
