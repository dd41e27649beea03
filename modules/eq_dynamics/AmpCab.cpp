/*
 * Runs audio through an amplifier and speaker-cabinet model. process cuts the stream into short
 * chunks; each passes the oversampled distortion and tone stages, then cabinet filters or a
 * convolution with the user's impulse response, then the level stage. Parameters are read for the
 * filters and gains at chunk starts, and the automatic level picks its next target at chunk ends.
 * The user's response lives as text in the state tree: storing it triggers the tree listener,
 * which decodes, resamples and publishes it into the spare of two slots, handed to the audio
 * thread through atomics. prepare must run before process does anything.
 */
#include "modules/eq_dynamics/AmpCab.h"
#include "core/Shapers.h"
#include "core/dsp/PreciseLogExpKernels.h"
#include "core/dsp/StereoSvf.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <thread>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
constexpr double twoPi = 6.283185307179586;

// NaN falls to the low end.
float clampParam (float v, float lo, float hi) noexcept { return v > lo ? (v < hi ? v : hi) : lo; }
// Clamping comes before rounding, so the result lies in 0..last even for NaN (which gives 0) and
// can index a table directly. A value of 1.6 selects entry 2.
int choiceIndex (const FloatParam& p, int last) noexcept
{
    return (int) std::lround (clampParam (p.get(), 0.0f, (float) last));
}

float dbToGain (float db) noexcept { return std::pow (10.0f, db * 0.05f); }

// Current and target are made equal with no steps left, so a smoother starts at the value itself
// instead of gliding up from an old one.
void snap (SmoothedGain& s, float value) noexcept
{
    s.current = s.target = value;
    s.remaining = 0;
    s.initialised = true;
}

// The factor by which a one-pole state keeps its distance to the input per sample, used as state =
// x + (state - x) * c. A lower corner gives a value nearer 1: 60 Hz at 768 kHz gives 0.99951.
float onePoleCoefficient (double freqHz, double rate) noexcept { return (float) std::exp (-twoPi * freqHz / rate); }

// First-order anti-derivative anti-aliasing of a curve f, with its antiderivative at x already
// computed.
template <typename Curve>
inline float adaaOf (double x, double integral, double& previousInput, double& previousIntegral, Curve f) noexcept
{
    const double delta = x - previousInput;
    const double y = std::abs (delta) > 1.0e-7 ? (integral - previousIntegral) / delta
                                                : (double) f ((float) (0.5 * (x + previousInput)));
    previousInput = x;
    previousIntegral = integral;
    return (float) y;
}

// The power stage: linear up to 0.65, a rational-tanh knee beyond, plus a little odd colour. Its
// antiderivative is worked out in runPreamp's batches.
inline float powerCurve (float k) noexcept
{
    // The shape is worked out on the magnitude and the sign put back, so both halves match. The
    // 0.35 inside and outside the knee cancel, so the slope just past 0.65 is rationalTanh's own
    // slope at zero. A change here needs the same change in the antiderivative at the end of
    // runPreamp, or the quotient and the midpoint fallback there would disagree.
    const float a = std::abs (k);
    const float knee = a <= 0.65f ? k : std::copysign (0.65f + 0.35f * rationalTanh ((a - 0.65f) / 0.35f), k);
    return knee + 0.08f * (rationalTanh (k) - k / (1.0f + k * k));
}

struct CabinetRow
{
    float lowCutHz, lowCutQ, resonanceHz, resonanceDb, resonanceQ, presenceHz, presenceDb, presenceQ,
        notchHz, notchDb, notchQ, highCutHz;
};

// The cabinet choice indexes these rows directly, so their order must match the first labels of
// the "cab" parameter. "No Cab" and "User IR" come after them and have no row.
constexpr CabinetRow cabinetTable[AmpCab::numCabinets] = {
    { 75.0f, 0.75f, 110.0f, 2.0f, 1.0f, 2200.0f, 3.0f, 1.2f, 4200.0f, -4.0f, 2.0f, 5800.0f },  // 1x12 Open
    { 90.0f, 1.1f, 120.0f, 3.0f, 1.4f, 1800.0f, 2.0f, 1.0f, 3500.0f, -3.0f, 2.0f, 5200.0f },   // 2x12 Closed
    { 80.0f, 1.3f, 100.0f, 4.0f, 1.6f, 2600.0f, 4.0f, 1.5f, 5000.0f, -6.0f, 2.0f, 4800.0f },   // 4x12 Vintage
};

constexpr int filterRamp = 64;

void moveTo (SvfCascade& cascade, const FilterDesign& design, bool now) noexcept
{
    // Ramping pairs old and new sections, so a design with a different section count is set at
    // once, as is one after a reset.
    if (now || design.count != cascade.count)
        cascade.setDesign (design);
    else
        cascade.rampToDesign (design, filterRamp);
}

bool isFinite (const float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (channels[c][i]))
                return false;
    return true;
}
} // namespace

//==============================================================================
AmpCab::AmpCab (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName)),
      userIrProperty (paramId ("userir")),
      userIrNameProperty (paramId ("userirname"))
{
    colourTag = "2700K";
    // Slots and histories get their full size once, here, so that publishing and convolving later
    // work in memory that is already there. A history is twice the longest response because
    // convolve writes each sample in two places.
    for (auto& slot : irSlots)
        slot.assign ((size_t) maxIrTaps, 0.0f);
    for (auto& history : irHistory)
        history.assign ((size_t) (2 * maxIrTaps), 0.0f);
    for (auto& point : irCurveDb)
        point.store (0.0f);
}

AmpCab::~AmpCab()
{
    // Undoes the registration made in addParameters; otherwise the tree would go on calling a
    // destroyed object. A null pointer means that registration did not happen.
    if (parameterState != nullptr)
        parameterState->state.removeListener (this);
}

void AmpCab::addParameters (ParamDeclarer& d)
{
    // The order of the labels is part of the processing: the amp index selects a row of the
    // voicings in runPreamp and the mid frequency in toneStackDesigns, the cabinet index a row of
    // cabinetTable. The ranges below are repeated where the values are read and clamped.
    d.choice (amp, "amp", "Amp", { "Clean", "Crunch", "Lead" }, 1);
    d.flt (gain, "gain", "Gain", 0.0f, 10.0f, 5.0f, "", noSkew, 1);
    d.flt (bass, "bass", "Bass", 0.0f, 10.0f, 5.0f, "", noSkew, 1);
    d.flt (mid, "mid", "Mid", 0.0f, 10.0f, 5.0f, "", noSkew, 1);
    d.flt (treble, "treble", "Treble", 0.0f, 10.0f, 5.0f, "", noSkew, 1);
    d.choice (cab, "cab", "Cabinet", { "1x12 Open", "2x12 Closed", "4x12 Vintage", "No Cab", "User IR" }, 1);
    d.flt (mic, "mic", "Mic Position", 0.0f, 100.0f, 30.0f, "%", noSkew, 1);
    d.flt (level, "level", "Amp Level", -24.0f, 12.0f, 0.0f, "dB", noSkew, 1);
    d.toggle (autolevel, "autolevel", "Auto Level", true);

    // Listening starts only in bind mode and once: the null check keeps a second binding pass from
    // registering again, so the single removal in the destructor is enough.
    if (d.mode == ParamDeclarer::bindMode && d.state != nullptr && parameterState == nullptr)
    {
        parameterState = d.state;
        parameterState->state.addListener (this);
    }
}

//==============================================================================
void AmpCab::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    sampleRate = newSampleRate;
    publishedSampleRate.store (sampleRate);
    // Higher host rates need fewer doublings to reach a similar internal rate: 48 kHz with 4
    // stages, 96 kHz with 3 and 192 kHz with 2 each give 768 kHz.
    const int stages = sampleRate > 160000.0 ? 2 : (sampleRate > 80000.0 ? 3 : 4);
    oversamplingFactor = 1 << stages;
    oversamplerChannels = std::clamp (numChannels, 1, 2);
    oversampler = std::make_unique<PolyphaseIirOversampler> (oversamplerChannels, stages);
    oversampler->initProcessing (std::max (1, maxBlockSize));

    oversampledRate = sampleRate * oversamplingFactor;
    for (auto* f : { &inputFilter, &outputFilterA, &outputFilterB })
        f->sampleRate = oversampledRate;
    // The corner stays below the host's Nyquist frequency: 17640 Hz at 44.1 kHz, 18000 Hz from 45
    // kHz up. The two Q values are those of a fourth-order Butterworth low-pass split into two
    // second-order sections.
    const auto outputCorner = (float) std::min (0.4 * sampleRate, 18000.0);
    inputFilter.setup (0, 5000.0f, 0.7f, 0.0f);
    outputFilterA.setup (0, outputCorner, 0.5412f, 0.0f);
    outputFilterB.setup (0, outputCorner, 1.3066f, 0.0f);

    // One DC blocker runs inside the oversampled part and one after the cabinet, each with its
    // corner near 5 Hz, so each needs a coefficient for its own rate. At 48 kHz the base one is
    // 0.99935.
    dcCoeffOversampled = (float) (1.0 - twoPi * 5.0 / oversampledRate);
    dcCoeffBase = (float) (1.0 - twoPi * 5.0 / sampleRate);
    // Per-sample step of a glide with a time constant of 0.8 s: after that time 63 % of a change
    // in the automatic gain has been made, whatever the sample rate.
    autoGlide = (float) (1.0 - std::exp (-1.0 / (0.8 * sampleRate)));

    // The longest comb delay is 0.48 ms (see combDelaySamples), so the 2 ms leave room to spare.
    micDelay.prepare (std::max (1, maxBlockSize) + (int) (0.002 * sampleRate) + 8);
    // Two interleaved lanes for the longest chunk at the oversampled rate. Mono needs the same
    // size, because runPreamp fills both lanes there too.
    const auto preampFrames = (size_t) (2 * chunkLength * oversamplingFactor);
    for (auto* v : { &preampValues, &preampIntegrals, &preampScratch, &preampLogs })
        v->assign (preampFrames, 0.0);
    preampHeld.assign (preampFrames, 0.0f);

    const int ramp = std::max (1, (int) (0.04 * sampleRate));
    gainSmoother = {};
    levelSmoother = {};
    gainSmoother.setRampSamples (ramp);
    levelSmoother.setRampSamples (ramp);

    inputMeter.prepare (sampleRate);
    outputMeter.prepare (sampleRate);
    loudnessTap.prepare (sampleRate, maxBlockSize);
    lastTapSerial = loudnessTap.serial;
    // Starting at the limit reads as a feeder that has been quiet for long; the first block from
    // the tap sets the counter back to zero.
    samplesSinceTapBlock = tapCounterLimit;

    prepared = true;
    loadedIrRate = 0.0;  // rebuild at the new rate
    // Comes after sampleRate is set, since the taps are resampled to that rate, and before reset,
    // which clears the convolution history.
    loadUserIr();
    reset();
}

// Brings the signal path back to a silent start at the current parameter values. prepare calls it
// last, and process calls it when a chunk yields a non-finite sample, so whatever state can hold a
// bad value has to be cleared here.
void AmpCab::reset()
{
    if (oversampler != nullptr)
        oversampler->reset();
    dcOversampled.clear();
    dcBase.clear();
    micDelay.clear();
    for (auto* f : { &inputFilter, &outputFilterA, &outputFilterB })
        for (int c = 0; c < 2; ++c)
            f->ic1eq[c] = f->ic2eq[c] = 0.0f;
    for (int c = 0; c < 2; ++c)
        highPassState[c] = toneState[c] = secondStageState[c] = 0.0f;
    shaperState1 = shaperState2 = powerState = {};

    snap (gainSmoother, clampParam (gain.get(), 0.0f, 10.0f));
    snap (levelSmoother, dbToGain (clampParam (level.get(), -24.0f, 12.0f)));

    inputMeter.reset();
    outputMeter.reset();
    loudnessTap.reset();
    samplesSinceTapBlock = tapCounterLimit;
    // The automatic gain starts over at 0 dB, and with autoStarted false the first usable
    // measurement is applied at once instead of being glided to.
    autoGainDb = autoTargetDb = 0.0f;
    autoStarted = false;
    gridPhase = 0;

    // Designs are set without a ramp first; the cascades' states are then cleared below.
    updateFilters (true);
    for (auto& c : toneCascades)
        c.clear();
    for (auto& c : cabinetCascades)
        c.clear();

    for (auto& history : irHistory)
        std::fill (history.begin(), history.end(), 0.0f);
    irPosition = 0;
    convolvedSerial = 0;
    preampPeakDb.store (-120.0f);
}

int AmpCab::getLatencySamples() const
{
    // The oversampler is the one source of delay reported: the convolution works sample by sample
    // with no block delay, and the comb adds an echo to an undelayed signal. Before prepare the
    // answer is 0.
    return oversampler != nullptr ? (int) std::lround (oversampler->getLatencyInSamples()) : 0;
}

double AmpCab::getTailLengthSeconds() const
{
    // Counts the published impulse response, whichever cabinet is selected: 960 taps at 48 kHz are
    // 0.02 s.
    return activeIrLength() / sampleRate;
}

//==============================================================================
void AmpCab::toneStackDesigns (int model, float bassValue, float midValue, float trebleValue, double rate,
                               FilterDesign out[3]) noexcept
{
    // The knobs run 0..10 and become -1..+1, with 5 as flat. Raising bass or treble also lowers
    // the middle, by up to 1 dB each: bass 10, mid 5, treble 10 gives shelves of +12 dB and a bell
    // of -2 dB. Turning them below 5 leaves the middle alone.
    const double bn = (bassValue - 5.0) / 5.0, mn = (midValue - 5.0) / 5.0, tn = (trebleValue - 5.0) / 5.0;
    out[0] = designFilter (FilterType::lowShelf, 110.0, 12.0 * bn, 0.6, 0, rate);
    out[1] = designFilter (FilterType::bell, model == 2 ? 750.0 : 600.0,
                           10.0 * mn - (std::max (bn, 0.0) + std::max (tn, 0.0)), 0.7, 0, rate);
    out[2] = designFilter (FilterType::highShelf, 2800.0, 12.0 * tn, 0.6, 0, rate);
}

bool AmpCab::cabinetDesigns (int cabIndex, float micValue, double rate, FilterDesign out[5]) noexcept
{
    // A choice without a table row returns false and leaves out untouched, so callers must check
    // the result before using the designs.
    if (cabIndex < 0 || cabIndex >= numCabinets)
        return false;
    const auto& r = cabinetTable[cabIndex];
    // A higher mic value makes the cabinet darker. For the first row, 0 gives a presence bell of
    // +5 dB at 2200 Hz and a high cut at 7250 Hz; 100 gives 0 dB at 1870 Hz and 4350 Hz, while the
    // resonance rises from 2 to 3.5 dB.
    const double m = micValue / 100.0;
    out[0] = designFilter (FilterType::lowCut, r.lowCutHz, 0.0, r.lowCutQ, 1, rate);
    out[1] = designFilter (FilterType::bell, r.resonanceHz, r.resonanceDb + 1.5 * m, r.resonanceQ, 0, rate);
    out[2] = designFilter (FilterType::bell, r.presenceHz * (1.0 - 0.15 * m), r.presenceDb + 2.0 - 5.0 * m,
                           r.presenceQ, 0, rate);
    out[3] = designFilter (FilterType::bell, r.notchHz, r.notchDb, r.notchQ, 0, rate);
    out[4] = designFilter (FilterType::highCut, r.highCutHz * (1.25 - 0.5 * m), 0.0, 0.75, 3, rate);
    return true;
}

void AmpCab::updateFilters (bool snapNow) noexcept
{
    // Designing filters is costly, so it happens only when a setting has moved. The comparison is
    // with the values last designed for, not those last seen, so a slow drift adds up until it
    // crosses the threshold instead of being missed.
    const ToneSettings tone { choiceIndex (amp, 2), clampParam (bass.get(), 0.0f, 10.0f),
                              clampParam (mid.get(), 0.0f, 10.0f), clampParam (treble.get(), 0.0f, 10.0f) };
    const auto moved = [] (float a, float b) { return std::abs (a - b) > 1.0e-4f; };
    if (snapNow || tone.model != lastTone.model || moved (tone.bass, lastTone.bass) || moved (tone.mid, lastTone.mid)
        || moved (tone.treble, lastTone.treble))
    {
        // The tone stack runs inside the oversampled part and is designed at that rate; the
        // cabinet filters further down run at the host rate.
        FilterDesign designs[3];
        toneStackDesigns (tone.model, tone.bass, tone.mid, tone.treble, oversampledRate, designs);
        for (int i = 0; i < 3; ++i)
            moveTo (toneCascades[i], designs[i], snapNow);
        lastTone = tone;
    }

    const int cabIndex = choiceIndex (cab, userIrCab);
    const float micValue = clampParam (mic.get(), 0.0f, 100.0f);
    if (snapNow || cabIndex != lastCab || std::abs (micValue - lastMic) > 0.05f)
    {
        FilterDesign designs[5];
        // With no built-in cabinet the old designs stay in place, but lastCab still changes, so
        // going back to a cabinet from the table designs its filters again.
        if (cabinetDesigns (cabIndex, micValue, sampleRate, designs))
            for (int i = 0; i < 5; ++i)
                moveTo (cabinetCascades[i], designs[i], snapNow);
        lastMic = micValue;
        lastCab = cabIndex;
    }
}

int AmpCab::combDelaySamples (float micValue, double rate) noexcept
{
    // The delay grows from 0.18 ms at mic 0 to 0.48 ms at 100. At 48 kHz that is 8 samples at 0,
    // 12 at 30 and 23 at 100, fractions cut off.
    return std::max (2, (int) ((micValue * 0.01 * 0.0003 + 0.00018) * rate));
}

//==============================================================================
void AmpCab::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    // Bounded by the channel count the oversampler was built for, so a wider buffer than prepare
    // announced is processed in part and its other channels are left as they are.
    const int numChannels = std::min ({ buffer.getNumChannels(), 2, oversamplerChannels });
    const int total = buffer.getNumSamples();
    if (! prepared || numChannels <= 0)
        return;

    // Chunks on the stream's 32-sample grid: a chunk that a block boundary cuts in two goes on
    // in the next block with the decisions taken at its start.
    for (int start = 0; start < total;)
    {
        // Example with 32-sample chunks: at phase 20 a block of 100 is cut into 12, 32, 32 and 24,
        // and the next block goes on at phase 24. The grid thus follows the stream, and the points
        // where settings are read do not depend on the host's block size.
        const int n = std::min (chunkLength - gridPhase, total - start);
        // In mono both pointers name channel 0, so later code can form a pair without a special
        // case.
        float* channels[2] = { buffer.getWritePointer (0, start),
                               buffer.getWritePointer (numChannels - 1, start) };
        if (gridPhase == 0)
            startChunk();
        processChunk (channels, numChannels, n);
        gridPhase = (gridPhase + n) % chunkLength;
        start += n;

        // A non-finite sample would stay in the filter, ADAA, oversampler and meter states for
        // good: start afresh and keep the rest of this block silent.
        if (! isFinite (channels, numChannels, n))
        {
            reset();
            // start has already moved past the chunk, so start - n is its first sample. The clear
            // covers the bad chunk and what follows it; earlier chunks of the block are kept.
            for (int c = 0; c < numChannels; ++c)
                buffer.clear (c, start - n, total - start + n);
            return;
        }
        if (gridPhase == 0)
            updateAutoLevelTarget();
    }
}

void AmpCab::startChunk() noexcept
{
    updateFilters (false);
    gainSmoother.setTarget (clampParam (gain.get(), 0.0f, 10.0f));
    levelSmoother.setTarget (dbToGain (clampParam (level.get(), -24.0f, 12.0f)));
    chunkGainStart = gainSmoother.current;
    // The smoother is run through a whole chunk at once to learn where it ends; processChunk then
    // interpolates between the two ends. levelSmoother only gets its target here, as runAutoLevel
    // advances it sample by sample.
    for (int i = 0; i < chunkLength; ++i)
        gainSmoother.next();
    chunkGainEnd = gainSmoother.current;
}

void AmpCab::processChunk (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int model = choiceIndex (amp, 2);
    // This part of the chunk takes its share of the chunk's gain ramp.
    const float span = chunkGainEnd - chunkGainStart;
    // With the gain going from 4 to 5, a part of 12 samples at phase 20 of 32 runs from 4.625 to
    // 5. A part starts at the value the one before it ended on, so cutting a chunk adds no step.
    const float gainStart = chunkGainStart + span * (float) gridPhase / (float) chunkLength;
    const float gainEnd = chunkGainStart + span * (float) (gridPhase + numSamples) / (float) chunkLength;

    const float* input[2] = { channels[0], channels[numChannels - 1] };
    // Measured before the preamp changes the samples in place. updateAutoLevelTarget falls back on
    // this reading when the loudness tap is quiet.
    inputMeter.process (input, numChannels, numSamples);

    juce::dsp::AudioBlock<float> block (channels, (size_t) numChannels, (size_t) numSamples);
    runPreamp (block, model, gainStart, gainEnd);
    processCabinet (channels, numChannels, numSamples);
    runAutoLevel (channels, numChannels, numSamples);
}

void AmpCab::runPreamp (juce::dsp::AudioBlock<float>& block, int model, float gainStart, float gainEnd) noexcept
{
    // Drive in dB is driveScale times the gain knob plus driveOffset: at gain 5 that is 6 dB for
    // Clean, 21 dB for Crunch and 31 dB for Lead. secondStage is both the mix of the second shaper
    // and, through secondGain, its drive.
    struct Voicing
    {
        float driveScale, driveOffset, highPassHz, lowPassHz, secondStage;
    };
    static constexpr Voicing voicings[3] = {
        { 2.4f, -6.0f, 60.0f, 8000.0f, 0.0f },   // Clean
        { 3.0f, 6.0f, 100.0f, 8000.0f, 0.6f },   // Crunch
        { 3.4f, 14.0f, 140.0f, 5500.0f, 1.0f },  // Lead
    };
    const auto& v = voicings[model];
    // Clean gives back a fifth of its drive, -3.6 dB for 18 dB at gain 10; the other two use a
    // fixed cut. It is applied after the shapers, so it sets the level into the tone and power
    // stages and not the amount of shaping before them.
    const float compensationDb = model == 0 ? -0.2f * (2.4f * gainEnd - 6.0f) : (model == 1 ? -14.0f : -20.0f);
    const float k = dbToGain (compensationDb);
    const float driveStart = dbToGain (v.driveScale * gainStart + v.driveOffset);
    const float driveEnd = dbToGain (v.driveScale * gainEnd + v.driveOffset);
    const float cHighPass = onePoleCoefficient (v.highPassHz, oversampledRate);
    const float cLowPass = onePoleCoefficient (v.lowPassHz, oversampledRate);
    const float c9k = onePoleCoefficient (9000.0, oversampledRate);
    const float m = v.secondStage;
    // Gives 4 for Crunch and 6 for Lead; Clean skips the second stage.
    const float secondGain = 5.0f * m + 1.0f;

    auto up = oversampler->processSamplesUp (block);
    // The oversampler's buffer may hold more channels than this block.
    const int numChannels = (int) block.getNumChannels();
    const int n = (int) up.getNumSamples();
    // The ramp is linear in amplitude between the two ends, which are themselves converted from
    // dB.
    const float driveStep = (driveEnd - driveStart) / (float) n;
    float peak = 0.0f;
    const auto shaper = [] (float v) { return biasedShaper (v); };
    const auto power = [] (float v) { return powerCurve (v); };

    // In passes over the chunk, each recursive state in a local, the two channels in the two low
    // lanes of an SSE vector (a mono block runs channel 0 in both and keeps the second lane's
    // result to itself). Every lane does the scalar operations in the scalar order, without fused
    // multiply-adds. Between the passes, the antiderivatives of a whole pass go through the batch
    // logarithms at once. Frames are interleaved by channel.
    const bool mono = numChannels < 2;
    const int total = 2 * n;
    double* const values = preampValues.data();
    double* const integrals = preampIntegrals.data();
    double* const scratch = preampScratch.data();
    double* const logs = preampLogs.data();
    float* const held = preampHeld.data();
    float* const left = up.getChannelPointer (0);
    float* const right = up.getChannelPointer (mono ? 0 : 1);
    const int second = mono ? 0 : 1;  // the state slot of the second lane

    const auto pairOf = [] (float a, float b) { return _mm_setr_ps (a, b, 0.0f, 0.0f); };
    const auto pairOfD = [] (double a, double b) { return _mm_setr_pd (a, b); };
    // Loads exactly eight bytes, two floats, into the low lanes, so the last frame does not read
    // beyond the buffer.
    const auto loadPair = [] (const float* p) { return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))); };
    const auto storePair = [] (float* p, __m128 v) { _mm_storel_pi (reinterpret_cast<__m64*> (p), v); };
    const auto lane = [] (__m128 v, int i) { alignas (16) float f[4]; _mm_store_ps (f, v); return f[i]; };
    const auto laneD = [] (__m128d v, int i) { alignas (16) double d[2]; _mm_store_pd (d, v); return d[i]; };
    // In mono the second lane is a copy of the first, and its result is dropped so that the stored
    // state of channel 1 stays untouched. keepD and keepFilter follow the same rule.
    const auto keepF = [&] (float (&state)[2], __m128 v) { state[0] = lane (v, 0); if (! mono) state[1] = lane (v, 1); };
    const auto keepD = [&] (double (&state)[2], __m128d v) { state[0] = laneD (v, 0); if (! mono) state[1] = laneD (v, 1); };
    const auto stereoFilter = [&] (const StateVariableFilter& f)
    {
        StereoSvf v;
        v.loadCoefficients (f, f);
        v.s1 = pairOf (f.ic1eq[0], f.ic1eq[second]);
        v.s2 = pairOf (f.ic2eq[0], f.ic2eq[second]);
        return v;
    };
    const auto keepFilter = [&] (StateVariableFilter& f, const StereoSvf& v)
    {
        f.ic1eq[0] = lane (v.s1, 0), f.ic2eq[0] = lane (v.s2, 0);
        if (! mono)
            f.ic1eq[1] = lane (v.s1, 1), f.ic2eq[1] = lane (v.s2, 1);
    };

    // rationalTanhIntegral of every value of in, into out.
    const auto tanhIntegrals = [=] (const double* in, double* out) { rationalTanhIntegralBatch (in, out, total); };

    // The biased shaper's antiderivative of every value: biasedShaperIntegral's operations.
    const auto& tables = shaperTables();
    const auto shaperIntegrals = [&]
    {
        // The shaper is a tanh shifted by a bias, less its value at zero input. Integrated, that
        // value becomes a term linear in x, and subtracting integralAtBias makes the result start
        // from the bias point. logs only serves as the shifted input here; the batch call puts its
        // result in scratch.
        for (int j = 0; j < total; ++j)
            logs[j] = values[j] + tables.bias;
        tanhIntegrals (logs, scratch);
        for (int j = 0; j < total; ++j)
            integrals[j] = (scratch[j] - tables.integralAtBias - values[j] * tables.tanhAtBias) * tables.slopeScale;
    };

    // One ADAA step of both lanes from the frame's values and antiderivatives: the quotient, or
    // where the input barely moved, the curve at the midpoint.
    const __m128d signD = _mm_set1_pd (-0.0), tiny = _mm_set1_pd (1.0e-7);
    const auto adaaPair = [&] (int i, __m128d& previousInput, __m128d& previousIntegral, auto curve)
    {
        const __m128d x = _mm_loadu_pd (values + 2 * i), integral = _mm_loadu_pd (integrals + 2 * i);
        const __m128d delta = _mm_sub_pd (x, previousInput);
        // A lane that did not move may divide by zero here; the mask below picks it out and
        // replaces it. A mask of 3 means both lanes moved, 1 that only the first did. Near-equal
        // inputs take the same route because the quotient of two tiny differences would be mostly
        // rounding error.
        __m128d y = _mm_div_pd (_mm_sub_pd (integral, previousIntegral), delta);
        const int moved = _mm_movemask_pd (_mm_cmpgt_pd (_mm_andnot_pd (signD, delta), tiny));
        if (moved != 3)
        {
            alignas (16) double out[2], xs[2], ps[2];
            _mm_store_pd (out, y), _mm_store_pd (xs, x), _mm_store_pd (ps, previousInput);
            for (int c = 0; c < 2; ++c)
                if ((moved & (1 << c)) == 0)
                    out[c] = (double) curve ((float) (0.5 * (xs[c] + ps[c])));
            y = _mm_load_pd (out);
        }
        previousInput = x;
        previousIntegral = integral;
        return _mm_cvtpd_ps (y);
    };

    // Input filter, high-pass and drive.
    {
        auto in = stereoFilter (inputFilter);
        __m128 highPass = pairOf (highPassState[0], highPassState[second]);
        const __m128 cHp = _mm_set1_ps (cHighPass), sign = _mm_set1_ps (-0.0f);
        __m128 peaks = _mm_setzero_ps();
        for (int i = 0; i < n; ++i)
        {
            const __m128 drive = _mm_set1_ps (driveStart + driveStep * (float) i);
            const __m128 y = in.process (pairOf (left[i], right[i]));
            // The state is a low-pass of the signal; subtracting it on the next line leaves the
            // high-pass, which is then driven.
            highPass = _mm_add_ps (y, _mm_mul_ps (_mm_sub_ps (highPass, y), cHp));
            const __m128 x = _mm_mul_ps (_mm_sub_ps (y, highPass), drive);
            peaks = _mm_max_ps (_mm_andnot_ps (sign, x), peaks);  // a NaN lane leaves the peak
            // Widened to double because the shaper step subtracts antiderivatives of neighbouring
            // samples, which differ very little at this rate.
            _mm_storeu_pd (values + 2 * i, _mm_cvtps_pd (x));
        }
        peak = std::max (lane (peaks, 0), lane (peaks, 1));
        keepF (highPassState, highPass);
        keepFilter (inputFilter, in);
    }
    // adaaPair reads values and integrals together, so the integrals must be recomputed whenever
    // values has been refilled, as happens again for the second stage and the power stage.
    shaperIntegrals();

    // First shaper and its low-pass.
    {
        __m128d x1 = pairOfD (shaperState1.previousInput[0], shaperState1.previousInput[second]);
        __m128d f1 = pairOfD (shaperState1.previousIntegral[0], shaperState1.previousIntegral[second]);
        __m128 lowPass = pairOf (toneState[0], toneState[second]);
        const __m128 cLp = _mm_set1_ps (cLowPass);
        for (int i = 0; i < n; ++i)
        {
            const __m128 s = adaaPair (i, x1, f1, shaper);
            lowPass = _mm_add_ps (s, _mm_mul_ps (_mm_sub_ps (lowPass, s), cLp));
            storePair (held + 2 * i, lowPass);
        }
        keepF (toneState, lowPass);
        keepD (shaperState1.previousInput, x1);
        keepD (shaperState1.previousIntegral, f1);
    }

    // The second stage, driven by the first's inverted output. Its sample loop is the tone stack's
    // below, where each frame's step feeds the DC blocker at once.
    const bool secondStage = m > 0.0f;
    if (secondStage)
    {
        // The sign is flipped on the way in and back on the way out, so the biased, lopsided curve
        // of the second shaper bends the opposite half of the wave from the first.
        for (int j = 0; j < total; ++j)
            values[j] = (double) (-held[j] * secondGain);
        shaperIntegrals();
    }
    __m128d x2 = pairOfD (shaperState2.previousInput[0], shaperState2.previousInput[second]);
    __m128d f2 = pairOfD (shaperState2.previousIntegral[0], shaperState2.previousIntegral[second]);
    __m128 stage = pairOf (secondStageState[0], secondStageState[second]);
    const __m128 mix = _mm_set1_ps (m), c9 = _mm_set1_ps (c9k), signF = _mm_set1_ps (-0.0f);
    // The tone stack's input of a frame: the first stage's output, or the second stage's step
    // (which reads the frame's values before the tone stack overwrites them).
    const auto stageOutput = [&] (int i)
    {
        // Advances the second stage's state, so it has to be called once per frame and in
        // ascending order. Both tone-stack paths below do this through blockDcScaled.
        const __m128 h = loadPair (held + 2 * i);
        if (! secondStage)
            return h;
        const __m128 w = adaaPair (i, x2, f2, shaper);
        // Blends from the first stage's output towards the re-inverted second one: 60 % for
        // Crunch, while a mix of 1 for Lead keeps the second stage alone.
        const __m128 o = _mm_add_ps (h, _mm_mul_ps (mix, _mm_sub_ps (_mm_xor_ps (w, signF), h)));
        stage = _mm_add_ps (o, _mm_mul_ps (_mm_sub_ps (stage, o), c9));
        return stage;
    };

    // DC blocker and tone stack, to the power stage's input. Settled stereo cascades run together
    // over the chunk; otherwise frame by frame, their coefficients read once, or each frame while
    // one of them ramps.
    {
        struct Section
        {
            // A local copy of one filter section: coefficients repeated in both lanes, and the two
            // states with a channel in each lane.
            __m128d d0, d1, d2, c11, e1, c21, e2, s1, s2;
        };
        Section sections[3][SvfCascade::maxSections];
        __m128d gains[3];
        bool ramping = false;
        for (int t = 0; t < 3; ++t)
        {
            ramping = ramping || toneCascades[t].gainRampLeft > 0;
            for (int q = 0; q < toneCascades[t].count; ++q)
                ramping = ramping || toneCascades[t].sections[q].rampLeft > 0;
        }
        const auto loadCoefficients = [&]
        {
            // Copies coefficients and gains but not s1 and s2, so it can be repeated on each frame
            // of a ramp without disturbing the running states, which are loaded once below.
            for (int t = 0; t < 3; ++t)
            {
                gains[t] = _mm_set1_pd (toneCascades[t].gain);
                for (int q = 0; q < toneCascades[t].count; ++q)
                {
                    const auto& from = toneCascades[t].sections[q];
                    auto& to = sections[t][q];
                    to.d0 = _mm_set1_pd (from.d0), to.d1 = _mm_set1_pd (from.d1), to.d2 = _mm_set1_pd (from.d2);
                    to.c11 = _mm_set1_pd (from.c11), to.e1 = _mm_set1_pd (from.e1);
                    to.c21 = _mm_set1_pd (from.c21), to.e2 = _mm_set1_pd (from.e2);
                }
            }
        };
        loadCoefficients();
        for (int t = 0; t < 3; ++t)
            for (int q = 0; q < toneCascades[t].count; ++q)
            {
                const auto& from = toneCascades[t].sections[q];
                sections[t][q].s1 = pairOfD (from.state[0][0], from.state[0][second]);
                sections[t][q].s2 = pairOfD (from.state[1][0], from.state[1][second]);
            }

        __m128 dcIn = pairOf (dcOversampled.previousInput[0], dcOversampled.previousInput[second]);
        __m128 dcOut = pairOf (dcOversampled.previousOutput[0], dcOversampled.previousOutput[second]);
        const __m128 dcCoeff = _mm_set1_ps (dcCoeffOversampled), compensation = _mm_set1_ps (k);
        const __m128d powerScale = _mm_set1_pd (0.8);
        // The DC blocker's step, scaled to the tone stack's input.
        const auto blockDcScaled = [&] (int i)
        {
            const __m128 h = stageOutput (i);
            // The difference from the previous input removes a constant offset; the fed-back share
            // of the previous output keeps low notes from being lost with it.
            const __m128 dc = _mm_add_ps (_mm_sub_ps (h, dcIn), _mm_mul_ps (dcCoeff, dcOut));
            dcIn = h;
            dcOut = dc;
            return _mm_mul_ps (dc, compensation);
        };
        // SvfCascade::Section::processSample in both lanes.
        const auto sectionStep = [] (const Section& sec, __m128d x, __m128d& s1, __m128d& s2)
        {
            const __m128d y = _mm_add_pd (_mm_mul_pd (sec.d0, x), _mm_add_pd (_mm_mul_pd (sec.d1, s1), _mm_mul_pd (sec.d2, s2)));
            const __m128d v = _mm_sub_pd (x, s2);
            // The update of s2 still needs the old s1, so the new value waits in next1.
            const __m128d next1 = _mm_add_pd (_mm_mul_pd (sec.c11, s1), _mm_mul_pd (sec.e1, v));
            s2 = _mm_add_pd (s2, _mm_add_pd (_mm_mul_pd (sec.c21, s1), _mm_mul_pd (sec.e2, v)));
            s1 = next1;
            return y;
        };
        const auto toPowerStage = [&] (int i, __m128d x)
        {
            // The trip through float gives the same rounding as the other path, which passes
            // through the float channels. The factor 0.8 is divided out again after the power
            // stage.
            _mm_storeu_pd (values + 2 * i, _mm_mul_pd (powerScale, _mm_cvtps_pd (_mm_cvtpd_ps (x))));
        };

        toneRun.clear();
        // Mono is excluded because left and right are then the same channel and the second lane
        // would write over the first. If a cascade cannot be added, the frame-by-frame path below
        // does the work, and the run is cleared before the next attempt.
        if (! ramping && ! mono && toneRun.add (toneCascades[0]) && toneRun.add (toneCascades[1])
            && toneRun.add (toneCascades[2]))
        {
            // The usual case, settled cascades: the DC blocker's output goes into the oversampled
            // channels (free until the output pass writes them), the cascades run over the chunk
            // together, and the power stage's input is read back from there.
            for (int i = 0; i < n; ++i)
            {
                const __m128 y = blockDcScaled (i);
                _mm_store_ss (left + i, y);
                _mm_store_ss (right + i, _mm_shuffle_ps (y, y, 1));
            }
            toneRun.process (left, right, 0, n);
            for (int i = 0; i < n; ++i)
                _mm_storeu_pd (values + 2 * i, _mm_mul_pd (powerScale, _mm_cvtps_pd (pairOf (left[i], right[i]))));
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                if (ramping)
                {
                    // Ramps move one step per frame, before the frame is filtered, and the local
                    // coefficients are then read again.
                    for (auto& t : toneCascades)
                        t.tick();
                    loadCoefficients();
                }
                __m128d x = _mm_cvtps_pd (blockDcScaled (i));
                for (int t = 0; t < 3; ++t)
                {
                    for (int q = 0; q < toneCascades[t].count; ++q)
                        x = sectionStep (sections[t][q], x, sections[t][q].s1, sections[t][q].s2);
                    x = _mm_mul_pd (x, gains[t]);
                }
                toPowerStage (i, x);
            }

            for (int t = 0; t < 3; ++t)
                for (int q = 0; q < toneCascades[t].count; ++q)
                {
                    auto& to = toneCascades[t].sections[q];
                    to.state[0][0] = laneD (sections[t][q].s1, 0), to.state[1][0] = laneD (sections[t][q].s2, 0);
                    if (! mono)
                        to.state[0][1] = laneD (sections[t][q].s1, 1), to.state[1][1] = laneD (sections[t][q].s2, 1);
                }
        }
        keepF (dcOversampled.previousInput, dcIn);
        keepF (dcOversampled.previousOutput, dcOut);
        // Clean leaves the second stage's stored state alone, as that stage did not run.
        if (secondStage)
        {
            keepF (secondStageState, stage);
            keepD (shaperState2.previousInput, x2);
            keepD (shaperState2.previousIntegral, f2);
        }
    }

    // The power stage's antiderivative: the knee's rational-tanh term (used beyond 0.65 only), then
    // the odd colour's.
    bool beyondKnee = false;  // or NaN
    for (int j = 0; j < total; ++j)
        beyondKnee |= ! (std::abs (values[j]) <= 0.65);
    if (beyondKnee)
    {
        for (int j = 0; j < total; ++j)
        {
            const double a = std::abs (values[j]);
            logs[j] = a <= 0.65 ? 3.0 : (a - 0.65) / 0.35;  // 3: not used
        }
        tanhIntegrals (logs, scratch);
        for (int j = 0; j < total; ++j)
        {
            const double x = values[j];
            const double a = std::abs (x);
            // The antiderivative of powerCurve's knee. Up to 0.65 it is x * x / 2; beyond, it goes
            // on from 0.21125 = 0.65 * 0.65 / 2 with the linear part and 0.35 * 0.35 = 0.1225
            // times the tanh term, one 0.35 from the curve's scale and one from the inner
            // division. The function is even, so the magnitude is enough.
            integrals[j] = a <= 0.65 ? 0.5 * x * x : (a - 0.65) * 0.65 + 0.21125 + 0.1225 * scratch[j];
        }
    }
    else
        for (int j = 0; j < total; ++j)
            integrals[j] = 0.5 * values[j] * values[j];
    oddShaperIntegralBatch (values, scratch, total);
    // The 0.08 must equal the factor in powerCurve.
    for (int j = 0; j < total; ++j)
        integrals[j] = integrals[j] + 0.08 * scratch[j];

    // Power stage and output low-pass. The two output sections share one vector: the first one's
    // frame i in lanes 0-1 beside the second one's frame i - 1 in lanes 2-3, so that their
    // recursions overlap. Each lane does the section's own operations.
    {
        auto outA = stereoFilter (outputFilterA), outB = stereoFilter (outputFilterB);
        __m128d xp = pairOfD (powerState.previousInput[0], powerState.previousInput[second]);
        __m128d fp = pairOfD (powerState.previousIntegral[0], powerState.previousIntegral[second]);
        const __m128 unscale = _mm_set1_ps (0.8f);
        const auto powerStep = [&] (int i) { return _mm_div_ps (adaaPair (i, xp, fp, power), unscale); };
        const auto write = [&] (int i, __m128 y)
        {
            alignas (16) float out[4];
            _mm_store_ps (out, y);
            left[i] = out[0];
            if (! mono)
                right[i] = out[1];
        };

        // Frame 0 goes through the first section alone to get the overlap going, so at least one
        // frame is required; process hands over no empty chunks.
        __m128 first = outA.process (powerStep (0));
        StereoSvf both;
        both.a1 = _mm_movelh_ps (outA.a1, outB.a1), both.a2 = _mm_movelh_ps (outA.a2, outB.a2);
        both.a3 = _mm_movelh_ps (outA.a3, outB.a3), both.m0 = _mm_movelh_ps (outA.m0, outB.m0);
        both.m1 = _mm_movelh_ps (outA.m1, outB.m1), both.m2 = _mm_movelh_ps (outA.m2, outB.m2);
        both.s1 = _mm_movelh_ps (outA.s1, outB.s1), both.s2 = _mm_movelh_ps (outA.s2, outB.s2);
        for (int i = 1; i < n; ++i)
        {
            const __m128 y = both.process (_mm_movelh_ps (powerStep (i), first));
            // The low lanes of y are the first section's new output, which the next turn feeds to
            // the second section. The high lanes are the finished frame i - 1.
            first = y;
            write (i - 1, _mm_movehl_ps (y, y));
        }
        outA.s1 = both.s1, outA.s2 = both.s2;
        outB.s1 = _mm_movehl_ps (both.s1, both.s1), outB.s2 = _mm_movehl_ps (both.s2, both.s2);
        // The last frame still lacks its pass through the second section, so that section's states
        // are first moved back to the low lanes.
        write (n - 1, outB.process (first));

        keepD (powerState.previousInput, xp);
        keepD (powerState.previousIntegral, fp);
        keepFilter (outputFilterA, outA);
        keepFilter (outputFilterB, outB);
    }

    oversampler->processSamplesDown (block);
    // The peak is taken after the input drive and before the first shaper, so it shows how hard
    // the preamp is pushed. Values up to 1e-6 read as -120 dB, which also avoids the logarithm of
    // zero.
    preampPeakDb.store (peak > 1.0e-6f ? 20.0f * std::log10 (peak) : -120.0f, std::memory_order_relaxed);
}

void AmpCab::processCabinet (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int cabIndex = choiceIndex (cab, userIrCab);
    const float micValue = clampParam (mic.get(), 0.0f, 100.0f);
    int slot = -1;
    if (cabIndex == userIrCab)
    {
        slot = acquireIrSlot();
        // An empty response, or a slot that could not be claimed, falls through to the loop below,
        // where the signal only passes the DC blocker. Each way out stores -1 in slotInUse,
        // because publishIr waits as long as its target slot is marked as in use.
        if (slot >= 0 && irLength[slot].load (std::memory_order_relaxed) > 0)
        {
            convolve (channels, numChannels, numSamples, slot);
            slotInUse.store (-1);
            return;
        }
        slotInUse.store (-1);
    }
    convolvedSerial = 0;  // the next IR starts from a clear history

    const int delay = combDelaySamples (micValue, sampleRate);
    const bool builtIn = cabIndex < numCabinets;
    for (int i = 0; i < numSamples; ++i)
    {
        if (builtIn)
        {
            // Once per frame, outside the channel loop, so both channels are filtered with the
            // same step of a ramp.
            for (auto& cascade : cabinetCascades)
                cascade.tick();
            for (int c = 0; c < numChannels; ++c)
            {
                double y = channels[c][i];
                for (auto& cascade : cabinetCascades)
                    y = cascade.processSample (y, c);
                micDelay.write (c, (float) y);
                // A single quiet echo stands for the microphone's comb effect. The scale keeps
                // peaks near unity: 1.22 * 0.82 = 1.0004 where the echo adds up, 0.78 * 0.82 =
                // 0.64 where it cancels.
                channels[c][i] = ((float) y + 0.22f * micDelay.read (c, delay)) * 0.82f;
            }
        }
        micDelay.advance();

        for (int c = 0; c < numChannels; ++c)
        {
            const float x = channels[c][i];
            // dcBase is shared with convolve, so the blocker carries on from its last values when
            // the cabinet choice changes between filters and an impulse response.
            const float y = x - dcBase.previousInput[c] + dcCoeffBase * dcBase.previousOutput[c];
            dcBase.previousInput[c] = x;
            dcBase.previousOutput[c] = y;
            channels[c][i] = y;
        }
    }
}

void AmpCab::runAutoLevel (float* const* channels, int numChannels, int numSamples) noexcept
{
    const float* output[2] = { channels[0], channels[numChannels - 1] };
    // Measures before the automatic and manual gains below are applied. Metering after them would
    // make the control chase its own correction and cancel the user's level setting.
    outputMeter.process (output, numChannels, numSamples);
    loudnessTap.advance (numSamples);
    if (loudnessTap.serial != lastTapSerial)
    {
        lastTapSerial = loudnessTap.serial;
        samplesSinceTapBlock = 0;
    }
    // Capped so that the count cannot overflow while the feeder stays quiet.
    samplesSinceTapBlock = std::min (samplesSinceTapBlock + numSamples, tapCounterLimit);

    for (int i = 0; i < numSamples; ++i)
    {
        // The glide runs in dB. A 6 dB change of target has moved the gain by about 3.8 dB after
        // 0.8 s.
        autoGainDb += (autoTargetDb - autoGainDb) * autoGlide;
        const float g = dbToGain (autoGainDb) * levelSmoother.next();
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= g;
    }
}

// At the end of each whole chunk: the auto level's target for the next one. The reference is the
// tap's loudness while its feeder keeps sending blocks, else (more than 8192 samples after the
// last block it sent) this module's own input.
void AmpCab::updateAutoLevelTarget() noexcept
{
    // The block's own length is subtracted, since with large blocks a long gap between two of them
    // is normal. With a length of 512 the switch comes once the count exceeds 8704.
    const bool feederStopped = samplesSinceTapBlock - loudnessTap.length > 8192;
    const float reference = feederStopped ? inputMeter.getLoudness (10) : loudnessTap.meter.getLoudness (10);
    const float outputLoudness = outputMeter.getLoudness (10);

    if (autolevel.get() > 0.5f)
    {
        // When either side is too quiet to measure usefully, the last target is held, so pauses do
        // not push the gain up.
        if (reference > -50.0f && outputLoudness > -70.0f)
        {
            // A reference of -18 against an output of -12 asks for -6 dB. The first target is
            // applied in one step once two meter blocks are filled; later ones are glided to by
            // runAutoLevel.
            autoTargetDb = std::clamp (reference - outputLoudness, -30.0f, 30.0f);
            if (! autoStarted && outputMeter.filledBlocks() >= 2)
            {
                autoGainDb = autoTargetDb;
                autoStarted = true;
            }
        }
    }
    else
    {
        // Switching off glides back to 0 dB, and clearing autoStarted lets the next switch-on jump
        // to its target again.
        autoTargetDb = 0.0f;
        autoStarted = false;
    }
}

//==============================================================================
int AmpCab::acquireIrSlot() noexcept
{
    // Announce the slot, then check it is still the active one: a loader that saw no announcement
    // has already published, so the check fails and the newer slot is taken instead.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        // These stores and loads need the default sequentially consistent order: the loader
        // publishes and then looks at slotInUse, while this side announces and then looks at
        // activeSlot. With weaker ordering both could miss the other's write. Four attempts bound
        // the time spent here; -1 means this part of the chunk goes without the response.
        const int slot = activeSlot.load();
        slotInUse.store (slot);
        if (activeSlot.load() == slot)
            return slot;
    }
    return -1;
}

void AmpCab::convolve (float* const* channels, int numChannels, int numSamples, int slot) noexcept
{
    const int n = irLength[slot].load (std::memory_order_relaxed);
    const uint32_t serial = irSerial[slot].load (std::memory_order_relaxed);
    // A new response must not ring with input gathered for the old one, so a changed serial
    // empties the histories. The same happens after processCabinet has taken its other path, which
    // sets convolvedSerial to 0.
    if (serial != convolvedSerial)
    {
        for (auto& history : irHistory)
            std::fill (history.begin(), history.end(), 0.0f);
        irPosition = 0;
        convolvedSerial = serial;
    }

    // publishIr stores the response backwards against the end of the slot, so its last n entries
    // line up with the window below, oldest sample first.
    const float* taps = irSlots[slot].data() + (maxIrTaps - n);
    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            float* history = irHistory[c].data();
            const float x = channels[c][i];
            // Writing the sample twice, maxIrTaps apart, means the latest n samples can be read in
            // one run without wrapping. For n = 4 the window covers irPosition + maxIrTaps - 3 up
            // to irPosition + maxIrTaps, the sample just written.
            history[irPosition] = x;
            history[irPosition + maxIrTaps] = x;
            const float* window = history + irPosition + maxIrTaps + 1 - n;

            // Sixteen partial sums: four independent vector additions keep the adder busy.
            float acc[16] {};
            int k = 0;
            for (; k + 16 <= n; k += 16)
                for (int j = 0; j < 16; ++j)
                    acc[j] += taps[k + j] * window[k + j];
            for (int j = 0; j < 8; ++j)
                acc[j] += acc[j + 8];
            float y = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
            // The up to 15 taps that do not fill a group of sixteen.
            for (; k < n; ++k)
                y += taps[k] * window[k];

            const float out = y - dcBase.previousInput[c] + dcCoeffBase * dcBase.previousOutput[c];
            dcBase.previousInput[c] = y;
            dcBase.previousOutput[c] = out;
            channels[c][i] = out;
        }
        // Moves on after both channels have used the position. The mask only wraps correctly while
        // maxIrTaps is a power of two.
        irPosition = (irPosition + 1) & (maxIrTaps - 1);
    }
}

int AmpCab::activeIrLength() const noexcept
{
    return irLength[activeSlot.load()].load (std::memory_order_relaxed);
}

//==============================================================================
juce::String AmpCab::encodeUserIr (double rate, const float* samples, int numFrames)
{
    juce::MemoryBlock bytes ((size_t) numFrames * 4);
    auto* out = static_cast<uint8_t*> (bytes.getData());
    for (int i = 0; i < numFrames; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, samples + i, 4);
        // Samples are stored as little-endian 32-bit floats, so text saved on one kind of machine
        // loads on another.
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (out + 4 * i, &bits, 4);
    }
    // The result has three fields, for example "48000.0 2400 " followed by the Base64 data.
    // parseUserIr reads this layout, so the two have to change together. The rate keeps one
    // decimal.
    return juce::String (rate, 1) + " " + juce::String (numFrames) + " "
           + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

std::optional<AmpCab::StoredIr> AmpCab::parseUserIr (const juce::String& text)
{
    // The longest text a valid IR can have, checked before anything is decoded.
    constexpr juce::int64 maxBase64Chars = 4 * ((4 * maxIrFrames + 2) / 3);
    // The extra 64 characters cover the rate and frame fields and the spaces.
    if ((juce::int64) text.length() > maxBase64Chars + 64)
        return std::nullopt;

    const int firstSpace = text.indexOfChar (' ');
    const int secondSpace = firstSpace < 0 ? -1 : text.indexOfChar (firstSpace + 1, ' ');
    if (secondSpace < 0)
        return std::nullopt;
    const auto rateField = text.substring (0, firstSpace);
    const auto framesField = text.substring (firstSpace + 1, secondSpace);
    auto dataField = text.substring (secondSpace + 1);
    if (const int end = dataField.indexOfChar (' '); end >= 0)
        dataField = dataField.substring (0, end);

    // Text that is not a number reads as 0 and is refused by the lower limit.
    const double rate = rateField.getDoubleValue();
    if (! std::isfinite (rate) || rate < minIrRate || rate > maxIrRate)
        return std::nullopt;
    // Digits alone rule out a sign or an exponent, and seven of them cannot overflow the
    // conversion that follows.
    if (framesField.isEmpty() || framesField.length() > 7 || ! framesField.containsOnly ("0123456789"))
        return std::nullopt;
    const juce::int64 frames = framesField.getLargeIntValue();
    if (frames < minIrFrames || frames > maxIrFrames)
        return std::nullopt;

    juce::MemoryOutputStream decoded;
    // Surplus bytes are ignored, but too few are refused, because the loop below reads four bytes
    // per announced frame.
    if (! juce::Base64::convertFromBase64 (decoded, dataField) || (juce::int64) decoded.getDataSize() < 4 * frames)
        return std::nullopt;

    StoredIr ir;
    ir.sampleRate = rate;
    ir.samples.resize ((size_t) frames);
    const auto* bytes = static_cast<const uint8_t*> (decoded.getData());
    for (size_t i = 0; i < ir.samples.size(); ++i)
    {
        const uint32_t bits = juce::ByteOrder::littleEndianInt (bytes + 4 * i);
        std::memcpy (&ir.samples[i], &bits, 4);
        // One NaN or infinity among the taps would spoil the convolution's whole output, so a
        // single one rejects the text.
        if (! std::isfinite (ir.samples[i]))
            return std::nullopt;
    }
    return ir;
}

// Returns an empty string on success and also when there is no such file; otherwise a message for
// the user. The tree is not changed until the file has passed the checks, so a refused file leaves
// the current response as it was.
juce::String AmpCab::storeUserIr (const juce::File& file)
{
    static const juce::String notAudio ("Not an audio file this plugin can read (use .wav or .aiff)");
    if (file == juce::File() || ! file.exists() || file.isDirectory())
        return {};

    // Regular files only: a pipe or a device would block the reader or never end.
    std::error_code error;
    // The overload with an error code reports failure through its result instead of throwing.
    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return notAudio;
    if (file.getSize() > maxIrFileBytes)
        return "That file is too large to be an impulse response";

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->numChannels < 1)
        return notAudio;

    const double rate = reader->sampleRate;
    if (! std::isfinite (rate) || rate < minIrRate || rate > maxIrRate)
        return "That file's sample rate is not supported (8 kHz to 768 kHz)";
    if (reader->numChannels > (unsigned int) maxIrChannels)
        return "That file has more than 8 channels";

    // At most half a second is read, 24000 frames at 48 kHz, which also bounds the buffer below
    // for a long recording. A negative length counts as 0 and is refused as too short.
    const juce::int64 frames = std::min<juce::int64> (std::max<juce::int64> (reader->lengthInSamples, 0),
                                                      (juce::int64) (0.5 * rate));
    if (frames < minIrFrames)
        return "That file is too short to be an impulse response";

    const int numChannels = (int) reader->numChannels;
    juce::AudioBuffer<float> samples (numChannels, (int) frames);
    if (! reader->read (&samples, 0, (int) frames, 0, true, true))
        return notAudio;

    std::vector<float> mono ((size_t) frames, 0.0f);
    for (int c = 0; c < numChannels; ++c)
    {
        const float* src = samples.getReadPointer (c);
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] += src[i];
    }
    for (auto& s : mono)
    {
        // Checking the average is enough: a NaN or an infinity in one channel carries through the
        // sum.
        s /= (float) numChannels;
        if (! std::isfinite (s))
            return "That file holds samples that are not numbers";
    }
    reader.reset();

    if (parameterState == nullptr)
        return "Not ready";

    auto& tree = parameterState->state;
    // The name goes first, because setting the response notifies the tree's listeners straight
    // away and this module then loads it. The cabinet choice comes last, so the new response is in
    // place when "User IR" is selected.
    tree.setProperty (userIrNameProperty, file.getFileNameWithoutExtension(), nullptr);
    tree.setProperty (userIrProperty, encodeUserIr (rate, mono.data(), (int) frames), nullptr);
    if (cab.parameter != nullptr)
        cab.parameter->setValueNotifyingHost (cab.parameter->convertTo0to1 ((float) userIrCab));
    return {};
}

void AmpCab::loadUserIr (bool clearOnFailure)
{
    if (parameterState == nullptr)
        return;
    // publishIr fills the one spare slot and counts loads in plain variables, so two loads at
    // once, say from prepare and from a tree change, must take turns.
    const std::lock_guard<std::mutex> oneLoaderAtATime (loaderMutex);

    // A/B, presets and undo bring back the same IR text: it is already playing, and reloading it
    // would cut the cabinet's ring-out.
    const auto text = parameterState->state.getProperty (userIrProperty).toString();
    if (text == loadedIrText && sampleRate == loadedIrRate)
        return;
    const auto remember = [&] (const juce::String& loaded)
    {
        loadedIrText = loaded;
        loadedIrRate = sampleRate;
    };

    if (text.isEmpty())
    {
        remember ({});
        return publishIr (nullptr);
    }

    const auto ir = parseUserIr (text);
    if (! ir)
    {
        // Without clearOnFailure the previous response keeps playing and the remembered text stays
        // as it was, so the next call tries the new text again.
        if (clearOnFailure)
        {
            remember ({});
            publishIr (nullptr);
        }
        return;
    }
    remember (text);

    // Linear resampling to the module rate, capped at the longest IR the convolution runs.
    const auto& x = ir->samples;
    const int frames = (int) x.size();
    const double step = ir->sampleRate / sampleRate;
    // For a 96 kHz response in a 48 kHz session step is 2, and 4801 frames become 2400 taps. Using
    // frames - 1 keeps the read positions inside the source.
    const int n = (int) std::min<double> (std::floor ((frames - 1) / step), (double) maxIrTaps);
    std::vector<float> taps ((size_t) std::max (n, 0));
    for (int i = 0; i < n; ++i)
    {
        const double pos = i * step;
        const int k = (int) pos;
        const float a = x[(size_t) k], b = x[(size_t) std::min (k + 1, frames - 1)];
        taps[(size_t) i] = a + (b - a) * (float) (pos - k);
    }

    // A short fade keeps a truncated IR from ending on a step.
    const int fade = std::min ((int) (0.003 * sampleRate), n / 8);
    for (int j = 0; j < fade; ++j)
        taps[(size_t) (n - 1 - j)] *= (float) j / (float) fade;

    publishIr (&taps);
}

void AmpCab::publishIr (const std::vector<float>* taps)
{
    // Called with the loader lock held, it writes the slot that is not active, so the audio thread
    // can go on reading the other one meanwhile.
    const int target = 1 - activeSlot.load();
    // The audio thread may still be finishing a chunk with the slot from two loads ago.
    while (slotInUse.load() == target)
        std::this_thread::yield();

    const int n = taps != nullptr ? (int) taps->size() : 0;
    auto& slot = irSlots[target];
    std::fill (slot.begin(), slot.end(), 0.0f);
    if (n > 0)
    {
        double energy = 0.0;
        for (float t : *taps)
            energy += (double) t * t;
        // Scales the response to unit energy, so quiet and loud files play at a similar level:
        // taps 3 and 4 become 0.6 and 0.8. A silent response gets 0 instead of a division by zero.
        const double scale = energy > 1.0e-12 ? 1.0 / std::sqrt (energy) : 0.0;
        for (int i = 0; i < n; ++i)
            slot[(size_t) (maxIrTaps - 1 - i)] = (float) (scale * (*taps)[(size_t) i]);
    }
    // Relaxed order is enough for length and serial, because the store to activeSlot at the end
    // makes them visible together with the taps.
    irLength[target].store (n, std::memory_order_relaxed);
    irSerial[target].store (++loadCount, std::memory_order_relaxed);

    // The response of the faded taps relative to 1 kHz, for the panel.
    const auto responseDb = [&] (double f)
    {
        // Without taps each point equals the reference, so the panel's curve is a flat 0 dB.
        if (n < 1)
            return -200.0;
        std::complex<double> sum;
        const double w = -twoPi * f / sampleRate;
        // Evaluates the transform directly at a single frequency. The unscaled taps will do, since
        // the overall level cancels against the 1 kHz reference.
        for (int k = 0; k < n; ++k)
            sum += (double) (*taps)[(size_t) k] * std::polar (1.0, w * k);
        return 10.0 * std::log10 (std::norm (sum) + 1.0e-20);
    };
    const double reference = responseDb (1000.0);
    const double top = std::min (0.49 * sampleRate, 20000.0);
    // The points are spaced evenly in pitch from 40 Hz, with p = 120 landing on top: 20 kHz at 48
    // kHz, 15.7 kHz at 32 kHz.
    for (int p = 0; p < curvePoints; ++p)
        irCurveDb[(size_t) p].store ((float) (responseDb (40.0 * std::pow (top / 40.0, p / 120.0)) - reference),
                                     std::memory_order_relaxed);

    // This store hands the slot over and must stay last: whatever was written to the slot after it
    // could be read half finished by the audio thread.
    activeSlot.store (target);
}

void AmpCab::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // Text that cannot be read leaves the current response playing, unlike a change of the whole
    // tree below.
    if (property == userIrProperty)
        loadUserIr (false);
}

void AmpCab::valueTreeRedirected (juce::ValueTree&)
{
    // A new tree whose IR does not load must not leave the old IR playing under the new name.
    loadUserIr (true);
}

//==============================================================================
void AmpCab::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;
    // Strong peaks over a low average with few onsets point to a clean sound; this one decision
    // picks both the amp and the cabinet.
    const bool clean = f.crestDb > 18.0f && f.onsetRate < 2.0f;
    // Quieter material gets more gain: an RMS of -14 dB gives 5, -24 dB gives 6.2, which is
    // proposed as 6.0 after rounding to half steps. The limits of 2 and 8 avoid the ends of the
    // knob.
    const float g = std::clamp ((-14.0f - f.rmsDb) * 0.12f + 5.0f, 2.0f, 8.0f);

    result.set (paramId ("amp"), clean ? 0.0f : 1.0f);
    result.set (paramId ("gain"), std::round (2.0f * g) / 2.0f);
    // The tone settings lean against the recording: less bass when the share below 120 Hz is
    // large, less mid when 200-500 Hz dominates, more treble when the spectrum falls steeply.
    result.set (paramId ("bass"), f.lowDb > -10.0f ? 4.0f : 5.5f);
    result.set (paramId ("mid"), f.mudDb > 5.0f ? 4.0f : 6.0f);
    result.set (paramId ("treble"), f.tilt < -3.5f ? 6.5f : 5.0f);
    result.set (paramId ("cab"), clean ? 0.0f : 1.0f);
    result.set (paramId ("mic"), 30.0f);
    result.set (paramId ("level"), 0.0f);
    result.addNote (juce::String (clean ? "Clean amp, open-back 1x12" : "Crunch amp, closed 2x12") + " - gain "
                    + juce::String (g, 1));
}
} // namespace zt
