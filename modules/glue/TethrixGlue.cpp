/*
 * Splits each audio block into parts of runs on a fixed 32-sample grid and sends each part through
 * a measuring pass and then an in-place render, by role. Where a run starts, decide() turns the
 * sums of the finished run into a plan, which its later parts reuse, and commits a finite report
 * to the link and the status atomics. After each part the output and the state are tested, and a
 * non-finite value leads to reset() and silence. prepare() must come before process(), as it sizes
 * the look-ahead ring and derives the coefficients. Scan results are turned into suggested
 * settings apart from all this.
 */
#include "modules/glue/TethrixGlue.h"

#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "platform/Platform.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear

// Only the memories of both channels go to zero. The coefficients stay, so a cleared filter can
// run on without another setup().
void clearStates (StateVariableFilter& f) noexcept
{
    f.ic1eq[0] = f.ic1eq[1] = f.ic2eq[0] = f.ic2eq[1] = 0.0f;
}

// Meant for finiteness tests: a NaN or infinity in one term survives the addition (opposite
// infinities give NaN), so a single test of the sum covers all four.
float statesSum (const StateVariableFilter& f) noexcept
{
    return f.ic1eq[0] + f.ic1eq[1] + f.ic2eq[0] + f.ic2eq[1];
}

// Ends a ramp on the spot: with current equal to target and no samples remaining, there is nothing
// left to glide to.
void settle (SmoothedGain& s, float value) noexcept
{
    s.current = s.target = value;
    s.remaining = 0;
    s.initialised = true;
}
} // namespace

//==============================================================================
void TethrixGlue::OctaveBank::prepare (double rate) noexcept
{
    for (int b = 0; b < numOctaves; ++b)
    {
        auto& f = filters[(size_t) b];
        f.sampleRate = rate;
        // The cap keeps a centre below half the sample rate. At 48 kHz the limit is 20160 Hz and
        // no band moves; at 32 kHz it is 13440 Hz, so the 16 kHz band is pulled down to that.
        f.setup (2, std::min ((float) (0.42 * rate), centres[(size_t) b]), 1.4f, 0.0f);
    }
    clear();
}

void TethrixGlue::OctaveBank::clear() noexcept
{
    for (auto& f : filters)
        clearStates (f);
    energy.fill (0.0f);
}

// Adding everything up needs one test instead of one per value. It relies on NaN and infinity
// carrying through a sum.
bool TethrixGlue::OctaveBank::isFinite() const noexcept
{
    float sum = 0.0f;
    for (int b = 0; b < numOctaves; ++b)
        sum += energy[(size_t) b] + statesSum (filters[(size_t) b]);
    return std::isfinite (sum);
}

//==============================================================================
TethrixGlue::TethrixGlue (juce::String moduleId) : Module (std::move (moduleId), "Tethrix")
{
    colourTag = "LINK";
}

TethrixGlue::~TethrixGlue() = default;

// The order of the choices is a contract: the code tests role for index 1 to mean Beat, and the
// index of link picks the slot in the link table.
void TethrixGlue::addParameters (ParamDeclarer& d)
{
    d.choice (role, "role", "Role", { "Vocal", "Beat" }, 0);
    d.choice (link, "link", "Link Channel", { "A", "B", "C", "D" }, 0);
    d.flt (teth, "teth", "Teth", 0.0f, 100.0f, 60.0f, "%", noSkew, 1);
    d.flt (sit, "sit", "Sit", -6.0f, 8.0f, 1.5f, "dB", noSkew, 1);
    d.flt (range, "range", "Ride Range", 0.0f, 12.0f, 9.0f, "dB", noSkew, 1);
    d.flt (tone, "tone", "Tone Match", 0.0f, 100.0f, 60.0f, "%", noSkew, 1);
    d.flt (room, "room", "808 Room", 0.0f, 100.0f, 50.0f, "%", noSkew, 1);
    d.flt (glue, "glue", "Glue", 0.0f, 100.0f, 45.0f, "%", noSkew, 1);
    d.flt (space, "space", "Space", 0.0f, 100.0f, 35.0f, "%", noSkew, 1);
    d.toggle (autospace, "autospace", "Auto Space", true);
    d.flt (pocket, "pocket", "Pocket", 0.0f, 100.0f, 50.0f, "%", noSkew, 1);
    d.toggle (look, "look", "Look-Ahead (Mix)", false);
}

void TethrixGlue::prepare (double newSampleRate, int maxBlockSize, int)
{
    sampleRate = newSampleRate;
    const double fs = sampleRate;

    inputMeter.prepare (fs);
    sidechainMeter.prepare (fs);
    kWeighting = KWeighting::design (fs); // the input meter's own coefficients, run with our states

    inputBank.prepare (fs);
    sidechainBank.prepare (fs);

    for (auto* f : { &airShelf, &lowMidBell, &presenceBell, &highPass })
        f->sampleRate = fs;
    highPass.setup (1, (float) std::min (70.0, 0.49 * fs), 0.707f, 0.0f);

    // 50 ms is 2400 samples at 48 kHz. The lower bound of 1 rules out a ramp of no length.
    const int ramp = std::max (1, (int) (fs * 50.0 / 1000.0));
    for (auto* g : { &airGainDb, &lowMidGainDb, &presenceGainDb })
    {
        g->setRampSamples (ramp);
        g->remaining = 0;
    }

    for (int i = 0; i < numBands; ++i)
    {
        // Bands are held to 0.4 of the sample rate: at 16 kHz the 8 kHz band lands on 6400 Hz.
        // bandHz keeps the frequency really used, and the vocal, beat and pocket filters of a band
        // share it.
        const float h = (float) std::min (0.4 * fs, (double) bandCentres[(size_t) i]);
        bandHz[(size_t) i] = h;
        for (auto* group : { &vocalBandFilters, &beatBandFilters, &pocketBells })
            (*group)[(size_t) i].sampleRate = fs;
        vocalBandFilters[(size_t) i].setup (2, h, 1.0f, 0.0f);
        beatBandFilters[(size_t) i].setup (2, h, 1.0f, 0.0f);
        pocketBells[(size_t) i].setup (4, h, 1.3f, 0.0f);
    }

    reverb.prepare (fs);

    latencySamples = (int) std::lround (0.25 * fs);
    // A power-of-two length lets positions wrap with a bit mask. At 48 kHz the latency is 12000
    // samples, the loop looks for at least 12064 and stops at 16384, so the mask is 16383. Being
    // longer than the latency, the ring never reads the slot it has just written.
    int size = 1;
    while (size < latencySamples + 64)
        size <<= 1;
    for (auto& line : lines)
        line.assign ((size_t) size, 0.0f);
    mask = size - 1;
    // A full fade takes 20 ms, which is 960 steps at 48 kHz.
    crossfadeStep = (float) (1.0 / (0.02 * fs));

    reverbInput.setSize (2, std::max (1, maxBlockSize));
    reverbOutput.setSize (2, std::max (1, maxBlockSize));

    octaveCoef = (float) std::exp (-1.0 / (0.4 * fs));
    follower300 = (float) onePoleCoefficient (300.0, fs);
    bandAttack = (float) onePoleCoefficient (5.0, fs);
    bandRelease = (float) onePoleCoefficient (120.0, fs);
    beatBandCoef = (float) onePoleCoefficient (60.0, fs);
    fastPeakDecay = (float) onePoleCoefficient (50.0, fs);
    slowPeakDecay = (float) onePoleCoefficient (60000.0, fs);
    envAttack = (float) onePoleCoefficient (8.0, fs);
    envRelease = (float) onePoleCoefficient (140.0, fs);
    // Mind the two forms. A plain coefficient is the share of the old value kept per sample, while
    // 1 minus it is the share of the way moved towards the target. For 80 ms at 48 kHz these are
    // about 0.99974 and 0.00026.
    averageRate = (float) (1.0 - onePoleCoefficient (2500.0, fs));
    rideRateSlow = 1.0 - onePoleCoefficient (150.0, fs);
    rideRateLook = 1.0 - onePoleCoefficient (50.0, fs);
    rideRateFast = 1.0 - onePoleCoefficient (10.0, fs);
    limiterRelease = (float) (1.0 - onePoleCoefficient (80.0, fs));
    // The 16 in the exponent makes these steps span 16 samples at once, so they are far larger
    // than per-sample ones: about 0.022 for 15 ms at 48 kHz.
    pocketAttack = (float) (1.0 - std::exp (-16.0 / (0.015 * fs)));
    pocketRelease = (float) (1.0 - std::exp (-16.0 / (0.12 * fs)));

    // Comes last because it clears the lines just sized and sets the look-ahead flag, so the
    // reported latency is right as soon as prepare() returns.
    reset();
}

// Returns the processing to its starting state but keeps the filter coefficients and buffer sizes.
// Apart from the look-ahead flag, the status values keep their last numbers. It is also called
// from the middle of processing, so it must not allocate.
void TethrixGlue::reset()
{
    // The next part then starts a new run, so decide() makes a fresh plan before the default one
    // below is carried further.
    runPhase = 0;
    plan = {};
    measuredSquares = sidechainSquares = 0.0;
    measuredSamples = measuredSidechain = 0;
    runLargestReduction = 0.0f;
    pocketsActive = false;
    inputMeter.reset();
    sidechainMeter.reset();
    inputBank.clear();
    sidechainBank.clear();
    for (auto* f : { &airShelf, &lowMidBell, &presenceBell, &highPass })
        clearStates (*f);
    for (int i = 0; i < numBands; ++i)
    {
        clearStates (vocalBandFilters[(size_t) i]);
        clearStates (beatBandFilters[(size_t) i]);
        clearStates (pocketBells[(size_t) i]);
    }
    vocalEnergy.fill (0.0f);
    beatEnergy.fill (0.0f);
    pocketCutDb.fill (0.0f);

    for (auto* g : { &airGainDb, &lowMidGainDb, &presenceGainDb })
        settle (*g, 0.0f);

    reverb.reset();

    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    writeIndex = 0;
    limiterGain = 1.0f;
    previousGlue = -1.0f;
    // Look-ahead counts only in the vocal role. The crossfade starts at its end value, so no fade
    // follows a reset; with look-ahead on, the cleared lines first give 250 ms of silence.
    const bool active = look.get() > 0.5f && (int) std::lround (role.get()) != 1;
    lookAheadActive.store (active);
    crossfade = active ? 1.0f : 0.0f;

    rideTargetDb = rideGainDb = 0.0;
    for (auto& s : kState)
        s = {};
    fastMeanSquare = slowMeanSquare = phraseMeanSquare = 0.0;
    longTermLufs = 0.0;
    activeRunTime = deviationTime = totalActiveTime = 0.0;
    gapTime = 10.0;
    gateOpen = referenceValid = beatAverageValid = false;
    beatPowerAverage = beatTime = 0.0;
    activity = averageReductionDb = weightedReduction = powerAverage = 0.0f;
    envelope = peakFollower = meanSquareFollower = fastPeak = slowPeak = 0.0f;
    smoothedSend = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        // Zero input and zero integral belong together: logCoshIntegral (0, 1) is ln 2 + 0 - ln 2
        // = 0. That function divides by d squared, so 1 is a valid starting drive where 0 would
        // not be.
        previousInput[ch] = previousIntegral[ch] = 0.0;
        drive[ch] = 1.0;
    }
}

//==============================================================================
void TethrixGlue::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    // An empty buffer leaves the run grid where it stood.
    if (numSamples < 1 || numChannels < 1)
        return;

    const auto* sidechain = context.sidechain;
    // A sidechain shorter than the block counts as absent, since the views made below would reach
    // past its end.
    const bool hasSidechain = sidechain != nullptr && sidechain->getNumChannels() > 0
                              && sidechain->getNumSamples() >= numSamples;
    ProcessContext runContext = context;

    for (int offset = 0; offset < numSamples;)
    {
        // A part ends at the grid point or the block's end, whichever is nearer. With runPhase 20
        // and 64 samples the parts are 12, 32 and 20 long, and runPhase is 20 again afterwards.
        const int m = std::min (maxRun - runPhase, numSamples - offset);
        // partStart must be taken before runPhase moves on. runPhase in turn moves before
        // processRun(), so that a reset() in there can set it to 0 without being overwritten.
        partStart = runPhase;
        runPhase = (runPhase + m) % maxRun;
        // Views onto the block's own memory: JUCE keeps up to 32 channel pointers inside the
        // buffer object, so these allocate nothing.
        juce::AudioBuffer<float> run (buffer.getArrayOfWritePointers(), numChannels, offset, m);
        if (hasSidechain)
        {
            // The buffer constructor wants writable pointers, hence the cast; the measuring passes
            // take this view as const.
            juce::AudioBuffer<float> sidechainRun (const_cast<float* const*> (sidechain->getArrayOfReadPointers()),
                                                   sidechain->getNumChannels(), offset, m);
            // The view lives only until the end of this scope, so the pointer must not be kept
            // beyond the call.
            runContext.sidechain = &sidechainRun;
            processRun (run, runContext);
        }
        else
        {
            runContext.sidechain = nullptr;
            processRun (run, runContext);
        }
        offset += m;
    }
}

void TethrixGlue::processRun (juce::AudioBuffer<float>& run, const ProcessContext& context) noexcept
{
    const int n = run.getNumSamples();
    const int channels = std::min (2, run.getNumChannels());
    const int at = partStart;
    jassert (at + n <= maxRun); // process() never hands on more
    // Repeats the assertion as a real test, because jassert does nothing in a release build.
    if (n < 1 || channels < 1 || at + n > maxRun)
        return;

    const auto* sidechain = context.sidechain != nullptr && context.sidechain->getNumChannels() > 0
                                    && context.sidechain->getNumSamples() >= n
                                ? context.sidechain
                                : nullptr;

    // Later parts of a run keep its plan, even if a parameter moved in between.
    if (at == 0)
        decide (context);

    // Measure first: the render works in place.
    if (plan.beatRole)
    {
        measureBeat (run, sidechain);
        renderBeat (run, at);
    }
    else
    {
        measureVocal (run, sidechain);
        renderVocal (run, at);
    }

    // One bad sample (from the input, the sidechain or a value gone astray) would latch the
    // filters, followers and lines and, through the link, the partner. Clear everything, give a
    // silent part, and publish nothing of it.
    float probe = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = run.getReadPointer (ch);
        // A finite sample times zero is zero at any level, while infinity or NaN gives NaN. The
        // probe therefore cannot overflow on loud input as a plain sum could. It depends on strict
        // IEEE arithmetic; fast-math options may fold the product to 0.
        for (int i = 0; i < n; ++i)
            probe += x[i] * 0.0f;
    }
    if (probe == 0.0f && stateIsFinite())
        return;

    // This also drops the sums measured so far, so the next decide() cannot carry the bad values
    // to the link.
    reset();
    for (int ch = 0; ch < channels; ++ch)
        run.clear (ch, 0, n);
}

void TethrixGlue::decide (const ProcessContext& context) noexcept
{
    const double now = platform::highResMillis();
    auto& slot = linkTable().slot ((int) std::lround (link.get()));

    RunReport report;
    if ((int) std::lround (role.get()) == 1)
        planBeat (context, slot, now, report);
    else
        planVocal (context, slot, now, report);

    // Both plan functions have had their chance to read the sums, which now start from zero for
    // the new run. All parts of that run add to them.
    measuredSquares = sidechainSquares = 0.0;
    measuredSamples = measuredSidechain = 0;
    runLargestReduction = 0.0f;

    if (report.isFinite())
    {
        commit (report, slot, now);
        return;
    }
    // Not reached from finite measurements; start over rather than plan from them. The run goes
    // with the plan of a reset (nothing ridden, coloured or sent).
    reset();
}

// Beat and vocal values are counted only when flagged for publishing, matching what commit()
// sends.
bool TethrixGlue::RunReport::isFinite() const noexcept
{
    float sum = vocalLufs + beatLufs + rideDb + airDb + pocketDb + spaceSend + meterDb;
    if (publishBeat)
    {
        sum += beat.loudness + beat.crest + beat.density + beat.tempo;
        for (float b : beat.bands)
            sum += b;
    }
    if (publishVocal)
    {
        sum += vocal.activity;
        for (float b : vocal.bands)
            sum += b;
    }
    return std::isfinite (sum);
}

// Both roles share beatLufs, partnerPresent and linkState; the rest belongs to one role. The
// atomics are stored one by one, so a reader may catch values of two neighbouring runs together.
void TethrixGlue::commit (const RunReport& r, LinkSlot& slot, double now) noexcept
{
    if (r.publishBeat)
        slot.publishBeat (r.beat, now, this);
    if (r.publishVocal)
        slot.publishVocal (r.vocal, now, this);

    beatLufs.store (r.beatLufs);
    partnerPresent.store (r.partnerPresent);
    linkState.store (r.linkState);
    if (r.beatRole)
    {
        pocketDb.store (r.pocketDb);
    }
    else
    {
        vocalLufs.store (r.vocalLufs);
        rideDb.store (r.rideDb);
        airDb.store (r.airDb);
        spaceSend.store (r.spaceSend);
        meter.store (r.meterDb);
    }
}

bool TethrixGlue::stateIsFinite() const noexcept
{
    if (! inputBank.isFinite() || ! sidechainBank.isFinite())
        return false;
    float sum = peakFollower + meanSquareFollower + envelope + activity + averageReductionDb + weightedReduction
                + powerAverage + fastPeak + slowPeak + smoothedSend + limiterGain + runLargestReduction;
    for (int i = 0; i < numBands; ++i)
        sum += vocalEnergy[(size_t) i] + beatEnergy[(size_t) i] + pocketCutDb[(size_t) i]
               + statesSum (vocalBandFilters[(size_t) i]) + statesSum (beatBandFilters[(size_t) i])
               + statesSum (pocketBells[(size_t) i]);
    for (auto* f : { &airShelf, &lowMidBell, &presenceBell, &highPass })
        sum += statesSum (*f);
    sum += airGainDb.current + lowMidGainDb.current + presenceGainDb.current;

    // The double states get their own sum, so that a large finite value is not narrowed to float
    // and mistaken for infinity.
    double total = rideGainDb + rideTargetDb + fastMeanSquare + slowMeanSquare + phraseMeanSquare + longTermLufs
                   + beatPowerAverage + measuredSquares + sidechainSquares;
    for (int ch = 0; ch < 2; ++ch)
        total += kState[ch].shelfZ1 + kState[ch].shelfZ2 + kState[ch].highPassZ1 + kState[ch].highPassZ2
                 + previousInput[ch] + previousIntegral[ch] + drive[ch];
    return std::isfinite (sum) && std::isfinite (total);
}

//==============================================================================
void TethrixGlue::writeLookAheadLines (const juce::AudioBuffer<float>& run, int channels) noexcept
{
    const int n = run.getNumSamples();
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = run.getReadPointer (ch);
        float* line = lines[ch].data();
        // Each channel starts from the same index, which moves on once after the loop. With mask
        // 16383, 32 samples written from 16380 leave it at 28.
        int w = writeIndex;
        for (int i = 0; i < n; ++i)
        {
            line[w] = x[i];
            w = (w + 1) & mask;
        }
    }
    writeIndex = (writeIndex + n) & mask;
}

void TethrixGlue::runLookAhead (juce::AudioBuffer<float>& run, int channels, bool active) noexcept
{
    // getLatencySamples() reads this flag, so the reported latency jumps while the audio still
    // fades for 20 ms.
    if (active != lookAheadActive.load())
        lookAheadActive.store (active);

    const float target = active ? 1.0f : 0.0f;
    // Off and fully faded: the output stays as it is, but recording goes on so that switching on
    // finds real past signal. When active, the loop below must run even after the fade, since the
    // output comes from the lines.
    if (crossfade == target && ! active)
    {
        writeLookAheadLines (run, channels);
        return;
    }

    const int n = run.getNumSamples();
    // In mono both entries point at channel 0, which avoids asking for a channel that does not
    // exist.
    float* io[2] { run.getWritePointer (0), run.getWritePointer (channels - 1) };
    float x = crossfade;
    int w = writeIndex;
    for (int i = 0; i < n; ++i)
    {
        // Clamping lands the fade exactly on its target, which the equality test above needs.
        x = x < target ? std::min (target, x + crossfadeStep) : std::max (target, x - crossfadeStep);
        // Smoothstep: the slope is zero at both ends. A fade position of 0.25 gives a weight of
        // 0.15625.
        const float s = (3.0f - 2.0f * x) * x * x;
        // The mask also wraps negative differences: 100 - 12000 = -11900 becomes 4484 with mask
        // 16383.
        const int r = (w - latencySamples) & mask;
        for (int ch = 0; ch < channels; ++ch)
        {
            float* line = lines[ch].data();
            // The input is saved first because the output overwrites it in place.
            const float in = io[ch][i];
            line[w] = in;
            io[ch][i] = in + (line[r] - in) * s;
        }
        w = (w + 1) & mask;
    }
    writeIndex = w;
    crossfade = x;
}

//==============================================================================
void TethrixGlue::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    result.set (paramId ("role"), 0.0f);
    if (f.sidechainValid)
    {
        // Starts at 1 dB and adds 1 for a busy beat and 0.5 for a wide one: 4 onsets and a side
        // ratio of 0.5 give 2.5 dB.
        const float sitDb = std::clamp (1.0f + (f.sidechainOnsetRate > 3.0f ? 1.0f : 0.0f)
                                            + (f.sidechainSideRatio > 0.4f ? 0.5f : 0.0f),
                                        0.0f, 4.0f);
        result.set (paramId ("sit"), sitDb);
        result.set (paramId ("teth"), 70.0f);
        const auto& oct = f.sidechainOctaveDb; // 31.5, 63, 125, 250, 500, 1000 Hz ...
        // Mean of the 63 and 125 Hz bands against 1 kHz. Levels of -20, -22 and -30 dB give 9 dB,
        // hence a room of 3 x 9 + 40 = 67 and the note about heavy low end.
        const float low = (oct[1] + oct[2]) / 2.0f - oct[5];
        result.set (paramId ("room"), std::clamp (3.0f * low + 40.0f, 20.0f, 90.0f));
        const float ambience = std::clamp (f.sidechainDensity, 0.0f, 1.0f);
        result.set (paramId ("space"), std::clamp (50.0f * ambience + 20.0f, 15.0f, 70.0f));

        result.addNote ("Beat at " + juce::String (f.sidechainLufs, 1) + " LUFS: vocal will sit "
                        + juce::String (sitDb, 1) + " dB above it");
        if (low > 6.0f)
            result.addNote ("Heavy low end in the beat: carving vocal low-mids to make room for the 808");
        result.addNote ("Space matched to the beat's ambience (" + juce::String ((int) std::nearbyint (ambience * 100.0f))
                        + "%)");
    }
    else
    {
        // Without a beat, sit, room and space get no suggestion, as there is nothing to derive
        // them from.
        result.set (paramId ("teth"), 60.0f);
        result.addNote ("No beat heard. Put TETHRIX on your beat track, set Role to Beat (same link channel), then SCAN again");
    }
    result.set (paramId ("glue"), f.crestDb > 18.0f ? 60.0f : 40.0f);
}
} // namespace zt
