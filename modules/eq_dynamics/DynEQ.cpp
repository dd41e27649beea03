/*
 * Runs up to two channels through a series of equaliser bands, each with an optional
 * level-dependent gain, and can move the static stereo bands into a linear-phase convolution. For
 * each block, process reads the parameters into one snapshot, runs the bands on a 16-sample grid
 * that continues across blocks, then convolves, and then applies solo, delta, the phase-switch
 * fade, Auto Gain and a final check of the samples. Filter decisions are taken at the start of a
 * chunk by startBandChunk and carried out by runBands and bandStep, while the detectors gather the
 * level for the next chunk. prepare must come before process, since it sizes the buffers, builds
 * the first kernel and starts the kernel thread.
 */
#include "modules/eq_dynamics/DynEQ.h"

#include "core/Shapers.h"
#include "core/dsp/BlockPeak.h"
#include "core/dsp/FilterDesigner.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
// Numbers the instances from 1 in order of construction; a number is not given out again when an
// instance goes away.
std::atomic<int> instanceCounter { 1 };

// The index of an entry is used directly as the FilterType of the band, so the order must match
// those constants. The readers pass 8 as the highest index, which has to follow if an entry is
// added.
const juce::StringArray& typeChoices()
{
    static const juce::StringArray names { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut",
                                           "Notch", "Band Pass", "Tilt", "Air" };
    return names;
}

// The index goes to designFilter as its slope argument, and the default of 3 is 24 dB/oct. As with
// the types, 8 is the last index the readers ask for.
const juce::StringArray& slopeChoices()
{
    static const juce::StringArray names { "6 dB/oct",  "12 dB/oct", "18 dB/oct", "24 dB/oct", "30 dB/oct",
                                           "36 dB/oct", "48 dB/oct", "72 dB/oct", "96 dB/oct" };
    return names;
}

// The order must match the placement constants stereo, left, right, mid and side, because the
// index is compared with them.
const juce::StringArray& placementChoices()
{
    static const juce::StringArray names { "Stereo", "Left", "Right", "Mid", "Side" };
    return names;
}

} // namespace

bool DynEQ::isDynamicBand (int type, float rangeDb) noexcept
{
    // cut and pass types never have dynamics
    const bool follows = type == FilterType::bell || type == FilterType::lowShelf || type == FilterType::highShelf
                         || type == FilterType::tilt || type == FilterType::air;
    // Ranges of up to 0.05 dB either way count as static, so a knob resting near zero does not
    // keep a detector running. The smallest step shown to the user, 0.1 dB, is already dynamic.
    return follows && std::abs (rangeDb) > 0.05f;
}

//==================================================================================================
struct DynEQ::BandSnapshot
{
    // The settings of one band for one block. Every stage of process works from this copy, so a
    // parameter that moves during the block cannot make two stages disagree.
    bool active = false;
    int type = 0, slope = 3, placement = 0;
    // Frequency and Q are natural logarithms, so that gliding between two values moves by equal
    // ratios instead of equal steps in Hz.
    double logFreq = 0.0, gainDb = 0.0, logQ = 0.0;
    float range = 0.0f;
    double threshold = -30.0;
    // kernelBand marks a static stereo band, the kind the linear-phase kernel can take over.
    // dynamic is the outcome of isDynamicBand for this type and range.
    bool autoThreshold = false, sidechain = false, kernelBand = false, dynamic = false;
    // Per-sample decay factors of the envelope between 0 and 1, not times in milliseconds.
    double attack = 0.0, release = 0.0;
};

// The count is held between 1 and maxBands. Parameters exist for bandCount bands, while the arrays
// of published meter values have maxBands entries and are all given a starting value.
DynEQ::DynEQ (juce::String moduleId, int count, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName)),
      instanceNumber (instanceCounter.fetch_add (1)),
      bandCount (juce::jlimit (1, maxBands, count))
{
    colourTag = "10000K";
    bandParams.resize ((size_t) bandCount);
    for (int b = 0; b < maxBands; ++b)
    {
        bandGainDb[(size_t) b].store (0.0f);
        bandLevelDb[(size_t) b].store (-120.0f);
        bandThresholdDb[(size_t) b].store (-30.0f);
    }

    // The instance joins the shared list last, once its meter values are set, because other code
    // can find it there as soon as the lock is released.
    const juce::ScopedLock lock (instanceListLock());
    instanceList().push_back (this);
}

// Leaves the shared list first, so that nobody can look up an instance that is going away. The
// kernel thread works on this object, so it has to be stopped before the members it uses are
// destroyed.
DynEQ::~DynEQ()
{
    {
        const juce::ScopedLock lock (instanceListLock());
        auto& list = instanceList();
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
    }
    stopKernelThread();
    irThread.reset();
}

// Callers must hold instanceListLock for as long as they use the list. The function-local static
// is created on first use, so no order of static initialisation matters.
std::vector<DynEQ*>& DynEQ::instanceList()
{
    static std::vector<DynEQ*> list;
    return list;
}

juce::CriticalSection& DynEQ::instanceListLock()
{
    static juce::CriticalSection lock;
    return lock;
}

// Places the bands at the middle of equal logarithmic parts of 50 Hz to 12 kHz and rounds to two
// significant digits. With two bands the raw values are about 197 and 3049 Hz, which become 200
// and 3000. A count below 1 is treated as 1.
float DynEQ::defaultBandFrequency (int index, int count) noexcept
{
    const float f = 50.0f * std::pow (240.0f, ((float) index + 0.5f) / (float) std::max (1, count));
    const float e = std::pow (10.0f, std::floor (std::log10 (f)) - 1.0f);
    return e * std::round (f / e);
}

void DynEQ::addParameters (ParamDeclarer& d)
{
    for (int b = 0; b < bandCount; ++b)
    {
        auto& p = bandParams[(size_t) b];
        const juce::String number (b + 1);
        // Identifiers count from 1, so the frequency of the first band is "b1_freq", while arrays
        // and the solo index count from 0.
        const auto id = [&] (const char* key) { return "b" + number + "_" + key; };
        const auto name = [&] (const char* label) { return "Band " + number + " " + label; };

        d.toggle (p.use, id ("use"), name ("Active"), false);
        d.toggle (p.on, id ("on"), name ("Enabled"), true);
        d.choice (p.type, id ("type"), name ("Type"), typeChoices(), 0);
        // The default depends on the number of bands, so the same band starts at another frequency
        // in an instance with another count. The limits are repeated as clamps in takeSnapshot.
        d.flt (p.freq, id ("freq"), name ("Freq"), 10.0f, 30000.0f, defaultBandFrequency (b, bandCount), "Hz", 1000.0f, 0);
        d.flt (p.gain, id ("gain"), name ("Gain"), -30.0f, 30.0f, 0.0f, "dB", noSkew, 1);
        d.flt (p.q, id ("q"), name ("Q"), 0.025f, 40.0f, 1.0f, "", 1.0f, 2);
        d.choice (p.slope, id ("slope"), name ("Slope"), slopeChoices(), 3);
        d.flt (p.dyn, id ("dyn"), name ("Dynamic Range"), -30.0f, 30.0f, 0.0f, "dB", noSkew, 1);
        d.flt (p.thr, id ("thr"), name ("Threshold"), -80.0f, 0.0f, -30.0f, "dB", noSkew, 1);
        d.toggle (p.autoThreshold, id ("auto"), name ("Auto Threshold"), false);
        d.flt (p.att, id ("att"), name ("Attack"), 0.1f, 250.0f, 10.0f, "ms", 10.0f, 1);
        d.flt (p.rel, id ("rel"), name ("Release"), 5.0f, 2500.0f, 150.0f, "ms", 150.0f, 1);
        d.choice (p.place, id ("place"), name ("Placement"), placementChoices(), 0);
        d.toggle (p.sc, id ("sc"), name ("External Sidechain"), false);
    }

    d.toggle (autoGain, "autogain", "Auto Gain", false);
    d.toggle (deltaListen, "delta", "Delta Listen", false);
    d.toggle (linearPhase, "linear", "Linear Phase", false);
    d.choice (linearResolution, "linres", "Linear Phase Resolution", { "Low", "Medium", "High", "Max" }, 2);
}

// Minimum phase adds no delay. In linear phase the sum must equal the delay process gives the dry
// signal, or solo and delta would compare signals that are out of step.
int DynEQ::getLatencySamples() const
{
    return linearActive.load() ? blockLatency + kernelLength.load() / 2 : 0;
}

// Half of maxKernelLength, which prepare sets to eight base lengths, plus one partition. It does
// not depend on the current mode or resolution.
int DynEQ::getMaxLatencySamples() const
{
    return partitionLength + 4 * firLengthFor (-1, sampleRate);
}

double DynEQ::getTailLengthSeconds() const
{
    // The kernel's second half still rings out after the input stops.
    return linearActive.load() ? (double) (kernelLength.load() / 2) / sampleRate : 0.0;
}

//==================================================================================================
void DynEQ::prepare (double newSampleRate, int maxBlockSize, int)
{
    // A build may be writing a kernel slot: the thread stops before anything is resized.
    stopKernelThread();

    // A rate of zero or less falls back to 48 kHz, since the time constants below divide by it.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    publishedSampleRate.store (sampleRate);
    maxBlock = std::max (1, maxBlockSize);
    inputCopy.setSize (2, maxBlock);
    delayedDry.setSize (2, maxBlock);

    const double fs = sampleRate;
    for (auto& cache : snapshotCache)
        cache = {};  // the time constants depend on the rate
    // One step per chunk rather than per sample. At 48 kHz the exponent is -16 / 1056, so each
    // chunk covers about 1.5 % of the remaining distance. The Auto Threshold average below works
    // the same way with 1.5 seconds.
    smoothingCoefficient = 1.0 - std::exp (-(double) chunkLength / (0.022 * fs));
    autoLevelCoefficient = 1.0 - std::exp (-(double) chunkLength / (1.5 * fs));
    // Linear fades: 10 ms for bands, solo and delta, which is 480 samples at 48 kHz, and 12 ms for
    // the phase switch.
    bandFadeStep = (float) (1.0 / (0.01 * fs));
    switchFadeStep = (float) (1.0 / (0.012 * fs));
    autoGainSmoother.setRampSamples (std::max (1, (int) (0.08 * fs)));

    const int base = firLengthFor (-1, fs);
    // The buffers below are sized from this upper length and not from the resolution now selected,
    // so a switch to a longer kernel finds its room already there.
    maxKernelLength = 8 * base;
    activeResolution = choiceIndex (linearResolution.get (2.0f), 3);
    kernelLength.store (firLengthFor (activeResolution, fs));
    halfLength = kernelLength.load() / 2;

    // Order 9 means 512 points. The builder has a transform of its own because it can run on the
    // kernel thread while the audio thread is convolving.
    convolver.fft = std::make_unique<juce::dsp::FFT> (9);
    builderFft = std::make_unique<juce::dsp::FFT> (9);
    // Rounded up, so that a last, partly filled partition still gets its place.
    const int P = (maxKernelLength + partitionLength - 1) / partitionLength;
    convolver.partitionLimit = P;
    for (int s = 0; s < 2; ++s)
    {
        convolver.kernel[s].assign ((size_t) (P * partitionBins), {});
        convolver.fdl[s].assign ((size_t) (P * partitionBins), {});
        convolver.partitions[s] = 0;
        convolver.lengths[s] = 0;
    }
    for (auto& w : convolver.work)
        w.fill (0.0f);
    for (auto& a : convolver.accumulator)
        a.fill ({});
    convolver.activeSlot.store (0);
    convolver.kernelPending.store (0);
    convolver.reset();

    blockLatency = partitionLength;
    // The longest delay ever asked for is one partition plus half of the longest kernel, which is
    // four base lengths. The line has to hold more than that.
    dryDelay.prepare (maxBlock + 4 * base + 264);
    // The buffers were just reallocated, so the old regions are dropped before the new ones are
    // registered. A complex value counts as two floats, hence twice the size. Resizing these
    // buffers later without registering them again would leave stale pointers.
    signalClear.forget();
    for (auto& line : convolver.fdl)
        signalClear.add (reinterpret_cast<float*> (line.data()), 2 * line.size());
    signalClear.add (dryDelay.data.data(), dryDelay.data.size());
    signalWritten = false;
    signalCleaning = false;
    refillAfterClean = false;
    holdoff = 0;
    // The mode is taken over directly, without the fade a switch during playback goes through.
    linearActive.store (linearPhase.get() > 0.5f);
    switchFade = 1.0f;
    switchPending = false;

    kernelSettingsValid = false;
    try
    {
        buildKernel (true);
    }
    catch (const std::exception&)
    {
        // Without a kernel the module starts in minimum phase. The parameter still asks for linear
        // phase, so process sees the difference and requests the switch again.
        linearActive.store (false);
    }

    // The thread object is kept from one prepare to the next. It starts after the first build, so
    // that the build above has the kernel slots to itself.
    if (irThread == nullptr)
        irThread = std::make_unique<IrThread> (*this);
    irThread->startThread (juce::Thread::Priority::normal);

    reset();
}

// Also runs on the audio thread when process meets a non-finite sample, so whatever is added here
// must suit that thread.
void DynEQ::reset()
{
    for (auto& st : bands)
    {
        st.cascade.clear();
        st.smoothingStarted = false;
        // -1 matches no real setting, so the next chunk start sees a change of structure and, as
        // the fade is 0, takes the new one at once.
        st.activeType = st.activeSlope = st.activePlacement = -1;
        st.fade = 0.0f;
        st.detector.clearState();
        st.envelope[0] = st.envelope[1] = 0.0;
        st.autoLevelDb = -60.0;
        st.dynamicGainDb = 0.0f;
        // A real log frequency is at least ln(10), about 2.3, so a negative value can stand for a
        // filter not yet designed.
        st.designedLogFreq = -1.0;
        st.detectorKind = -1;
    }
    for (auto& st : bands)
    {
        // Bands begin idle and silent. startBandChunk wakes them, which is why the grid below
        // restarts at 0: the next sample then begins a chunk.
        st.fadeTarget = 0.0f;
        st.idle = true;
    }
    gridPhase = 0;
    soloCascade.clear();
    soloFade = 0.0f;
    soloActiveBand = -1;
    deltaFade = 0.0f;

    // The audio in the convolution and the dry delay goes too (silence in gives silence out); the
    // kernels and the phase mode stay.
    clearLinearPhaseSignal();

    // The correction is worked out here, so the smoother starts from the value for the present
    // settings and the first block need not compute it.
    updateAutoGainSettings();
    autoGainDbComputed = computeAutoGainDb();
    autoGainDirty = false;
    const float target = autoGain.get() > 0.5f ? (float) autoGainDbComputed : 0.0f;
    autoGainSmoother.initialised = false;
    autoGainSmoother.setTarget (target);

    for (auto& g : bandGainDb)
        g.store (0.0f, std::memory_order_relaxed);
}

//==================================================================================================
void DynEQ::takeSnapshot (BandSnapshot* snapshot, int numChannels, bool hasSidechain) noexcept
{
    const double fs = sampleRate;
    for (int b = 0; b < bandCount; ++b)
    {
        const auto& p = bandParams[(size_t) b];
        auto& s = snapshot[b];
        // The logarithms, time constants and choice indices are worked out again only when their
        // parameter moves.
        auto& cache = snapshotCache[(size_t) b];
        const float type = p.type.get(), slope = p.slope.get (3.0f), place = p.place.get();
        // Written as a negated comparison so that a NaN on either side counts as a change.
        if (! (type == cache.type && slope == cache.slope && place == cache.place))
        {
            cache.type = type;
            cache.slope = slope;
            cache.place = place;
            cache.typeIndex = choiceIndex (type, 8);
            cache.slopeIndex = choiceIndex (slope, 8);
            cache.placeIndex = choiceIndex (place, 4);
        }
        s.type = cache.typeIndex;
        s.slope = cache.slopeIndex;
        s.placement = cache.placeIndex;
        const bool used = isInUse (p);
        // A mono signal has no side part, so such a band is inactive there.
        s.active = used && ! (s.placement == side && numChannels < 2);
        // The band's share in Auto Gain, from the same reads.
        const AutoGainBand autoBand = readAutoGainBand (p, used, s.type, s.slope);
        // Done before the early exit below, so that switching a band off also marks the Auto Gain
        // value for recalculation.
        noteAutoGainBand (b, autoBand);
        // A band that is off and silent only needs its structure: nothing else of it is read
        // until it turns on again, and that takes a new snapshot.
        const auto& st = bands[(size_t) b];
        if (! s.active && st.idle && st.fade <= 0.0f)
        {
            s.dynamic = s.kernelBand = false;
            continue;
        }
        float freq = autoBand.freq, gain = autoBand.gain, q = autoBand.q;
        // A band just switched off is still fading out and needs its true filter values, which
        // readAutoGainBand does not read for a band that is not in use.
        if (! used)
        {
            freq = p.freq.get (1000.0f);
            gain = p.gain.get();
            q = p.q.get (1.0f);
        }
        const float att = p.att.get (10.0f), rel = p.rel.get (150.0f);
        if (! (freq == cache.freq))
        {
            cache.freq = freq;
            cache.logFreq = std::log (std::clamp ((double) freq, 10.0, 30000.0));
        }
        if (! (q == cache.q))
        {
            cache.q = q;
            cache.logQ = std::log (std::clamp ((double) q, 0.025, 40.0));
        }
        if (! (att == cache.attackMs))
        {
            cache.attackMs = att;
            // A one-pole factor: 10 ms at 48 kHz is 480 samples and gives exp(-1/480), about
            // 0.998. The lower limits on both times keep the divisor above zero.
            cache.attack = std::exp (-1.0 / (std::max ((double) att, 0.05) * 0.001 * fs));
        }
        if (! (rel == cache.releaseMs))
        {
            cache.releaseMs = rel;
            cache.release = std::exp (-1.0 / (std::max ((double) rel, 1.0) * 0.001 * fs));
        }
        s.logFreq = cache.logFreq;
        s.gainDb = std::clamp ((double) gain, -30.0, 30.0);
        s.logQ = cache.logQ;
        s.range = std::clamp (p.dyn.get(), -30.0f, 30.0f);
        s.threshold = std::clamp ((double) p.thr.get (-30.0f), -80.0, 0.0);
        s.autoThreshold = p.autoThreshold.get() > 0.5f;
        // Without a usable sidechain the band falls back to listening to the input.
        s.sidechain = p.sc.get() > 0.5f && hasSidechain;
        s.dynamic = isDynamicBand (s.type, s.range);
        // Dynamic bands and those on a single channel, mid or side stay in the recursive filters
        // in linear mode too, because the kernel holds just the static stereo response.
        s.kernelBand = s.active && s.placement == stereo && ! s.dynamic;
        s.attack = cache.attack;
        s.release = cache.release;
    }
}

void DynEQ::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int n = std::min (buffer.getNumSamples(), maxBlock);
    const int C = std::min (2, buffer.getNumChannels());
    if (n < 1 || C < 1)
        return;

    // Tapped before any processing, so it measures the input.
    if (loudnessTap != nullptr)
        loudnessTap->feed (buffer, n);

    // In mono both pointers refer to the same channel. Loops that touch the second one must check
    // C first, or they would process the samples twice.
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (C - 1) };

    // Minimum / linear phase switch, at the start of the block.
    const bool wantLinear = linearPhase.get() > 0.5f;
    const int wantResolution = choiceIndex (linearResolution.get (2.0f), 3);
    // A different resolution matters in linear mode alone; in minimum phase it waits until that
    // mode is chosen.
    if (wantLinear != linearActive.load (std::memory_order_relaxed) || (wantLinear && wantResolution != activeResolution))
        switchPending = true;
    // The change is made when the output has faded to silence and no hold is running, so the jump
    // in delay and filter state is not heard.
    if (switchPending && switchFade <= 0.0f && holdoff < 1)
        switchPhaseMode (wantLinear, wantResolution);
    const bool linear = linearActive.load (std::memory_order_relaxed);
    offlineRendering.store (context.nonRealtime, std::memory_order_relaxed);

    // The convolution's history being zeroed: the linear path waits, silent. After a phase switch
    // the hold then starts again, so that the output fades in once the convolution has filled.
    signalCleaning = false;
    if (! signalClear.isClean())
    {
        // Clearing is spread over blocks in proportion to their length, which keeps the cost per
        // sample bounded. step returns true once the last part is zeroed.
        if (! signalClear.step ((size_t) n * clearFloatsPerSample))
            signalCleaning = true;
        else if (refillAfterClean && linear)
            holdoff = std::max (holdoff, halfLength + partitionLength + 64);
    }
    if (! signalCleaning)
        refillAfterClean = false;
    // The convolution is skipped while its history is being cleared, so the linear path is held
    // silent until then.
    if (signalCleaning && linear)
        switchFade = 0.0f;

    // A sidechain shorter than the block is ignored as a whole, since the detectors read the same
    // sample range in it as in the input.
    const auto* sidechain = context.sidechain != nullptr && context.sidechain->getNumChannels() > 0
                                    && context.sidechain->getNumSamples() >= n
                                ? context.sidechain
                                : nullptr;

    BandSnapshot snapshot[maxBands];
    takeSnapshot (snapshot, C, sidechain != nullptr);
    // Kept from before the bands advance gridPhase, so that soloStage can step through the block
    // on the same chunk borders.
    const int blockPhase = gridPhase;

    // The sum over all bands and frequencies is costly, so it is redone when takeSnapshot has
    // noticed a changed setting.
    if (autoGainDirty)
    {
        autoGainDbComputed = computeAutoGainDb();
        autoGainDirty = false;
    }

    // Bands, 16 samples at a time on the stream's grid: a chunk that the block boundary cuts goes
    // on in the next block with the decisions taken at its start. When no band's chunk decisions
    // can change anything in this block (every band idle or static and settled), the whole block
    // runs as one part, sample for sample as the chunks would.
    const bool holdStill = bandsHoldStill (snapshot);

    // The input, for the detectors and the dry reference of solo, delta and the linear path; not
    // copied when none of them runs in this block (a block that holds still runs no detector).
    const int solo = soloBand.load (std::memory_order_relaxed);
    const bool delta = deltaListen.get() > 0.5f;
    if (! holdStill || linear || solo >= 0 || soloFade > 0.0f || delta || deltaFade > 0.0f)
        for (int c = 0; c < C; ++c)
            inputCopy.copyFrom (c, 0, buffer, c, 0, n);

    if (holdStill)
    {
        runBands (snapshot, channels, C, 0, n, sidechain);
        // The grid moves on even when no chunk was started, so later chunks fall on the same
        // samples whatever the block sizes were.
        gridPhase = (gridPhase + n) % chunkLength;
    }
    else
    {
        for (int start = 0; start < n;)
        {
            // With gridPhase 10 and 64 samples the parts are 6, 16, 16, 16 and 10 long, and the
            // phase ends at 10 again. The first part carries on with decisions taken in the
            // previous block.
            const int length = std::min (chunkLength - gridPhase, n - start);
            if (gridPhase == 0)
                for (int b = 0; b < bandCount; ++b)
                    startBandChunk (b, snapshot[b]);
            runBands (snapshot, channels, C, start, length, sidechain);
            gridPhase = (gridPhase + length) % chunkLength;
            start += length;
        }
    }

    // The dry reference of solo and delta: the input, delayed like the kernel while it runs.
    const float* dry[2] = { inputCopy.getReadPointer (0), inputCopy.getReadPointer (C - 1) };
    if (linear && ! signalCleaning)
    {
        // Notes that the convolution and dry delay are about to hold audio again.
        signalWritten = true;
        if (context.nonRealtime)
        {
            // Every change of the band settings is built before the audio it affects, by this
            // thread alone, whatever a running build of the kernel thread is doing.
            while (kernelBusy.exchange (true))
                juce::Thread::sleep (1);
            try
            {
                buildKernelLocked (false, true);
            }
            catch (const std::exception&)
            {
            }
            // Reached after a failed build as well. If the flag stayed set, the next offline block
            // would wait in the loop above for good.
            kernelBusy.store (false);
        }

        // The convolution follows the recursive bands, so dynamic and one-sided bands are already
        // in the signal that enters the kernel.
        convolve (channels, C, n);

        // The same sum as in getLatencySamples, which lines the dry signal up with the convolved
        // one.
        const int delay = blockLatency + halfLength;
        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < C; ++c)
                delayedDry.setSample (c, i, dryDelay.pushAndRead (c, inputCopy.getSample (c, i), delay));
            // Advanced once per frame, after both channels have used the same position.
            dryDelay.advance();
        }
        dry[0] = delayedDry.getReadPointer (0);
        dry[1] = delayedDry.getReadPointer (C - 1);
    }

    soloStage (snapshot, solo, channels, dry, C, n, blockPhase);

    // Delta: what the equaliser adds or removes.
    if (delta || deltaFade > 0.0f)
    {
        const float target = delta ? 1.0f : 0.0f;
        for (int i = 0; i < n; ++i)
        {
            deltaFade = moveTowards (deltaFade, target, bandFadeStep);
            // At full fade this leaves output minus input. The input is the delayed one in linear
            // mode; otherwise the delay would show up as a difference.
            for (int c = 0; c < C; ++c)
                channels[c][i] -= deltaFade * dry[c][i];
        }
    }

    // Comes after solo and delta, so that their signals are silenced by the switch too.
    switchFadeStage (channels, C, n);

    // Auto gain.
    const float autoTarget = autoGain.get() > 0.5f ? (float) autoGainDbComputed : 0.0f;
    // Publishes the target, not the smoothed value in use during the ramp.
    autoGainDb.store (autoTarget, std::memory_order_relaxed);
    autoGainSmoother.setTarget (autoTarget);
    if (autoGainSmoother.isRamping())
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = juce::Decibels::decibelsToGain (autoGainSmoother.next(), -1000.0f);
            for (int c = 0; c < C; ++c)
                channels[c][i] *= g;
        }
    }
    else if (std::abs (autoGainSmoother.current) > 1.0e-4f)
    {
        // Outside a ramp one factor serves the whole block, and a correction within 0.0001 dB of
        // zero is left out.
        const float g = juce::Decibels::decibelsToGain (autoGainSmoother.current, -1000.0f);
        for (int c = 0; c < C; ++c)
            juce::FloatVectorOperations::multiply (channels[c], g, n);
    }

    // Safety: a non-finite sample resets the module and silences the block; peaks beyond 8 bend.
    for (int c = 0; c < C; ++c)
    {
        float* x = channels[c];
        // Ordinary blocks leave here after a quick test, so the loop below runs on rare occasions.
        if (allWithin (x, n, 8.0f))
            continue;
        for (int i = 0; i < n; ++i)
        {
            const float v = x[i];
            if (! std::isfinite (v))
            {
                reset();
                buffer.clear();
                return;
            }
            // The bend starts at 8 with slope 1, so there is no corner. An input of 32 gives 8 +
            // 24 * tanh(1), about 26.
            const float a = std::abs (v);
            if (a > 8.0f)
                x[i] = std::copysign (8.0f + 24.0f * fastTanh ((a - 8.0f) / 24.0f), v);
        }
    }
}

//==================================================================================================
void DynEQ::runBands (const BandSnapshot* snapshot, float* const* channels, int C, int start, int length,
                      const juce::AudioBuffer<float>* sidechain) noexcept
{
    // Settled stereo bands next to each other run as one pass over both channels (the same
    // arithmetic, band after band within each sample frame); any other band runs on its own.
    stereoRun.clear();
    for (int b = 0; b < bandCount; ++b)
    {
        auto& st = bands[(size_t) b];
        if (st.idle)
            continue;
        // add can refuse a cascade; the band then takes the separate path below, after the run
        // gathered so far has been played out.
        if (C == 2 && isSettledStereo (st) && stereoRun.add (st.cascade))
        {
            // The detector reads the module's input or the sidechain, not the audio between bands,
            // so it may run before the gathered filters have been applied.
            if (st.detectorKind >= 0 && isDynamicBand (st.activeType, snapshot[b].range))
                runDetector (st, snapshot[b], C, start, length, sidechain);
            continue;
        }
        // The gathered bands come earlier in the series and must reach the buffer before this band
        // processes it.
        if (! stereoRun.empty())
        {
            stereoRun.process (channels[0], channels[1], start, start + length);
            stereoRun.clear();
        }
        bandStep (b, snapshot[b], channels, C, start, length, sidechain);
    }
    // The last run has no following band to trigger it.
    if (! stereoRun.empty())
        stereoRun.process (channels[0], channels[1], start, start + length);
}

// Mirrors the conditions under which startBandChunk returns without effect and no detector runs.
// Any new per-chunk decision there needs its condition here too, or it would be skipped for whole
// blocks. Exact comparison works because the glides finish on their target value.
bool DynEQ::bandsHoldStill (const BandSnapshot* snapshot) const noexcept
{
    const bool linear = linearActive.load (std::memory_order_relaxed);
    for (int b = 0; b < bandCount; ++b)
    {
        const auto& st = bands[(size_t) b];
        const auto& snap = snapshot[b];
        if (snap.type != st.activeType || snap.slope != st.activeSlope || snap.placement != st.activePlacement)
            return false;
        // A band handled by the kernel counts as off here, just as it does in startBandChunk.
        const bool on = snap.active && ! (linear && snap.kernelBand);
        if (! on)
        {
            // Silent and staying so: the chunk start would only mark it idle again.
            if (! (st.idle && st.fade <= 0.0f && st.fadeTarget == 0.0f && st.dynamicGainDb == 0.0f))
                return false;
            continue;
        }
        // Fully in, no ramp, glides arrived, no dynamics: the chunk start returns at once.
        if (st.idle || ! isSettled (st) || isDynamicBand (st.activeType, snap.range) || ! st.smoothingStarted
            || st.smoothLogFreq != snap.logFreq || st.smoothGainDb != snap.gainDb || st.smoothLogQ != snap.logQ
            || st.designedLogFreq != snap.logFreq || st.designedGainDb != snap.gainDb || st.designedLogQ != snap.logQ
            || st.dynamicGainDb != 0.0f || st.envelope[0] != 0.0 || st.envelope[1] != 0.0)
            return false;
    }
    return true;
}

//==================================================================================================
void DynEQ::startBandChunk (int band, const BandSnapshot& snap) noexcept
{
    auto& st = bands[(size_t) band];

    // A change of type, slope or placement waits until the band has faded out.
    bool structural = snap.type != st.activeType || snap.slope != st.activeSlope || snap.placement != st.activePlacement;
    // The filter states and the detector belong to the old structure, so they are dropped while
    // the band cannot be heard.
    if (structural && st.fade <= 0.0f)
    {
        st.activeType = snap.type;
        st.activeSlope = snap.slope;
        st.activePlacement = snap.placement;
        st.smoothingStarted = false;
        st.cascade.clear();
        st.designedLogFreq = -1.0;
        st.detectorKind = -1;
        st.envelope[0] = st.envelope[1] = 0.0;
        // Lets the target below become 1 at once, so the new structure starts to fade in within
        // this same chunk.
        structural = false;
    }

    const bool linear = linearActive.load (std::memory_order_relaxed);
    // A band fades out for one of three reasons: it is off, it waits to change its structure, or
    // the linear-phase kernel now does its work.
    const float target = (! snap.active || structural || (linear && snap.kernelBand)) ? 0.0f : 1.0f;
    st.fadeTarget = target;
    st.idle = false;
    if (st.fade <= 0.0f)
    {
        if (target <= 0.0f)
        {
            st.idle = true;
            // Clears the shown dynamic gain once, on the way to idle, instead of writing the
            // atomic at each chunk.
            if (st.dynamicGainDb != 0.0f)
            {
                st.dynamicGainDb = 0.0f;
                bandGainDb[(size_t) band].store (0.0f, std::memory_order_relaxed);
            }
            return;
        }
        // Coming in from silence, the band takes its settings directly and its filter afresh.
        // Otherwise it would glide from wherever it stood when it was last heard.
        st.smoothingStarted = false;
        st.cascade.clear();
        st.designedLogFreq = -1.0;
    }

    // A static band whose glides have arrived and whose filter is designed for where they
    // arrived: the steps below would change nothing.
    if (st.smoothingStarted && st.smoothLogFreq == snap.logFreq && st.smoothGainDb == snap.gainDb
        && st.smoothLogQ == snap.logQ && st.designedLogFreq == snap.logFreq && st.designedGainDb == snap.gainDb
        && st.designedLogQ == snap.logQ && st.dynamicGainDb == 0.0f && st.envelope[0] == 0.0 && st.envelope[1] == 0.0
        && ! isDynamicBand (st.activeType, snap.range))
        return;

    // Smoothing of frequency, gain and Q (22 ms), one step per chunk.
    if (! st.smoothingStarted)
    {
        st.smoothLogFreq = snap.logFreq;
        st.smoothGainDb = snap.gainDb;
        st.smoothLogQ = snap.logQ;
        st.smoothingStarted = true;
    }
    else
    {
        const double k = smoothingCoefficient;
        const auto smooth = [k] (double& value, double to, double snapDistance)
        {
            // An exponential approach does not arrive by itself, so the value jumps to its target
            // when close enough. The settled tests rely on that equality. At 48 kHz a move from 0
            // to 6 dB begins with a step of about 0.09 dB.
            value += k * (to - value);
            if (std::abs (to - value) < snapDistance)
                value = to;
        };
        smooth (st.smoothLogFreq, snap.logFreq, 1.0e-5);
        smooth (st.smoothGainDb, snap.gainDb, 1.0e-4);
        smooth (st.smoothLogQ, snap.logQ, 1.0e-5);
    }
    // F and Q in Hz, worked out only when a design needs them (most chunks of a settled band do not).
    double F = 0.0, Q = 0.0;
    const auto takeFrequencyAndQ = [&]
    {
        // Zero stands for not yet worked out, since an exponential is never zero.
        if (F == 0.0)
        {
            F = std::exp (st.smoothLogFreq);
            Q = std::exp (st.smoothLogQ);
        }
    };

    if (isDynamicBand (st.activeType, snap.range))
    {
        takeFrequencyAndQ();
        // Detector band filter, redesigned on a change of kind or a real move of F or Q.
        const int kind = st.activeType == FilterType::bell ? 0 : (st.activeType == FilterType::lowShelf ? 1 : 2);
        if (kind != st.detectorKind || std::abs (F - st.detectorFreq) > 0.001 * st.detectorFreq || std::abs (Q - st.detectorQ) > 0.001)
        {
            // The shelf detectors reach a little past the corner: a low shelf at 200 Hz listens
            // below 280 Hz, a high shelf at 7 kHz above 5 kHz. Corners stay at or below 0.45 of
            // the sample rate.
            const double fs = sampleRate;
            const FilterDesign d = kind == 0   ? designFilter (FilterType::bandPass, F, 0.0, std::max (Q, 0.4), 0, fs)
                                   : kind == 1 ? designFilter (FilterType::highCut, std::min (0.45 * fs, 1.4 * F), 0.0, 0.7071, 1, fs)
                                               : designFilter (FilterType::lowCut, std::min (0.45 * fs, F / 1.4), 0.0, 0.7071, 1, fs);
            // The detector has room for one section. Slope index 1, 12 dB/oct, is chosen to go
            // with that.
            const auto& section = d.sections[0];
            st.detector.set (SvfCascade::Section::convert (section), section.firstOrder);
            // A running detector keeps its state when its filter moves, so that the measured level
            // does not drop out.
            if (st.detectorKind == -1)
                st.detector.clearState();
            st.detectorKind = kind;
            st.detectorFreq = F;
            st.detectorQ = Q;
        }

        // The level the detector has measured up to this chunk.
        const double E = std::max (st.envelope[0], st.envelope[1]);
        double level = -140.0;
        // 1e-7 corresponds to -140 dB, the value used below it, so the level has no jump there.
        // Auto Threshold learns above -70 dB alone; pauses would otherwise pull its average down.
        if (E > 1.0e-7)
        {
            level = 20.0 * std::log10 (E);
            if (level > -70.0)
                st.autoLevelDb += autoLevelCoefficient * (level - st.autoLevelDb);
        }

        const double T = snap.autoThreshold ? st.autoLevelDb + 3.0 : snap.threshold;
        const double d = level - T;
        // A soft knee 6 dB wide: at 3 dB under the threshold the result is 0, at the threshold
        // 0.75, and at 3 dB over it 3, where it joins the straight line.
        const double knee = d <= -3.0 ? 0.0 : (d < 3.0 ? (d + 3.0) * (d + 3.0) / 12.0 : d);
        // With a level of -18, a threshold of -30 and a range of -6 dB, the knee gives 12, of
        // which 85 % is 10.2. The range limits that to 6, so the band's gain moves by -6 dB. A
        // positive range raises it instead.
        const double amount = std::min (0.85 * knee, (double) std::abs (snap.range));
        const float g = (float) (snap.range < 0.0f ? -amount : amount);

        bandLevelDb[(size_t) band].store ((float) level, std::memory_order_relaxed);
        bandThresholdDb[(size_t) band].store ((float) T, std::memory_order_relaxed);
        bandGainDb[(size_t) band].store (g, std::memory_order_relaxed);
        st.dynamicGainDb = g;
    }
    else
    {
        // When the dynamics are switched off, the leftover envelope is cleared once. Its zero
        // value is also what lets the band count as still.
        if (st.envelope[0] != 0.0 || st.envelope[1] != 0.0)
        {
            st.detector.clearState();
            st.envelope[0] = st.envelope[1] = 0.0;
            st.detectorKind = -1;
            bandLevelDb[(size_t) band].store (-120.0f, std::memory_order_relaxed);
        }
        if (st.dynamicGainDb != 0.0f)
        {
            st.dynamicGainDb = 0.0f;
            bandGainDb[(size_t) band].store (0.0f, std::memory_order_relaxed);
        }
    }

    // Design, at most once per chunk and only when something moved.
    const double G = st.smoothGainDb + (double) st.dynamicGainDb;
    const bool fresh = st.designedLogFreq < 0.0;
    if (fresh || st.smoothLogFreq != st.designedLogFreq || std::abs (G - st.designedGainDb) > 0.001
        || st.smoothLogQ != st.designedLogQ)
    {
        takeFrequencyAndQ();
        const FilterDesign d = designFilter (st.activeType, F, G, Q, st.activeSlope, sampleRate);
        if (fresh)
            st.cascade.setDesign (d);  // the band is silent: nothing to ramp from
        else
            st.cascade.rampToDesign (d, chunkLength);
        st.designedLogFreq = st.smoothLogFreq;
        st.designedGainDb = G;
        st.designedLogQ = st.smoothLogQ;
    }
}

void DynEQ::bandStep (int band, const BandSnapshot& snap, float* const* channels, int C, int start, int length,
                      const juce::AudioBuffer<float>* sidechain) noexcept
{
    auto& st = bands[(size_t) band];
    if (st.idle)
        return;
    const float target = st.fadeTarget;

    // The detector hears this part of the chunk; its level counts from the next chunk on.
    if (st.detectorKind >= 0 && isDynamicBand (st.activeType, snap.range))
        runDetector (st, snap, C, start, length, sidechain);

    // Audio.
    auto& cascade = st.cascade;
    const bool settled = isSettled (st);

    const int placement = st.activePlacement;
    const bool twoChannels = C == 2;
    const int end = start + length;

    // In mono, left, right and mid all mean the one channel, so they share the stereo path.
    if (placement == stereo || (! twoChannels && placement != side))
    {
        if (settled)
        {
            // Both channels in one loop: two independent recursions overlap in the pipeline.
            const double gain = cascade.gain;
            // With no ramp and the fade at 1 there is nothing to tick or mix, so the filter output
            // replaces the input directly.
            float* x0 = channels[0];
            float* x1 = channels[1];
            if (C == 2)
                for (int i = start; i < end; ++i)
                {
                    x0[i] = (float) (cascade.processSections (x0[i], 0) * gain);
                    x1[i] = (float) (cascade.processSections (x1[i], 1) * gain);
                }
            else
                for (int i = start; i < end; ++i)
                    x0[i] = (float) (cascade.processSections (x0[i], 0) * gain);
            return;
        }
        for (int i = start; i < end; ++i)
        {
            // One tick per sample frame, before the channels, so that both see the same
            // coefficients.
            cascade.tick();
            st.fade = moveTowards (st.fade, target, bandFadeStep);
            const double S = fadeCurve (st.fade);
            for (int c = 0; c < C; ++c)
            {
                const double x = channels[c][i];
                // A crossfade between unfiltered and filtered sound: S = 0 leaves the sample as it
                // is, S = 1 gives the band's full effect.
                channels[c][i] = (float) (x + S * (cascade.processSample (x, c) - x));
            }
        }
        return;
    }

    if (! twoChannels)  // "Side" of a mono signal: nothing to process
    {
        // The ramp and the fade still move on, so that the band can reach silence and then go idle
        // or change its placement.
        for (int i = start; i < end; ++i)
        {
            cascade.tick();
            st.fade = moveTowards (st.fade, target, bandFadeStep);
        }
        return;
    }

    for (int i = start; i < end; ++i)
    {
        cascade.tick();
        st.fade = moveTowards (st.fade, target, bandFadeStep);
        const double S = fadeCurve (st.fade);
        // A single signal is filtered here, whichever it is, so the state of channel 0 is used in
        // each case.
        const auto apply = [&] (double x) { return x + S * (cascade.processSample (x, 0) - x); };

        if (placement == left || placement == right)
        {
            float& x = channels[placement == left ? 0 : 1][i];
            x = (float) apply (x);
        }
        else
        {
            // The halves make decoding a plain sum and difference: left 1 and right 0.5 give m =
            // 0.75 and s = 0.25, which add up to 1 and subtract to 0.5.
            double m = 0.5 * ((double) channels[0][i] + (double) channels[1][i]);
            double s = 0.5 * ((double) channels[0][i] - (double) channels[1][i]);
            if (placement == mid)
                m = apply (m);
            else
                s = apply (s);
            channels[0][i] = (float) (m + s);
            channels[1][i] = (float) (m - s);
        }
    }
}

bool DynEQ::isSettled (const BandState& st) noexcept
{
    const auto& cascade = st.cascade;
    bool ramping = cascade.gainRampLeft > 0;
    for (int i = 0; i < cascade.count && ! ramping; ++i)
        ramping = cascade.sections[i].rampLeft > 0;
    // A band resting fully faded out does not count as settled, since the fast paths apply the
    // filter at full strength.
    return ! ramping && st.fade == st.fadeTarget && st.fadeTarget == 1.0f;
}

void DynEQ::runDetector (BandState& st, const BandSnapshot& snap, int C, int start, int length,
                         const juce::AudioBuffer<float>* sidechain) noexcept
{
    const float* a;
    const float* b;
    if (snap.sidechain && sidechain != nullptr)
    {
        // A mono sidechain feeds both sides.
        a = sidechain->getReadPointer (0, start);
        b = sidechain->getReadPointer (std::min (1, sidechain->getNumChannels() - 1), start);
    }
    else
    {
        // The detector listens to the untouched input, so one band's boost cannot trigger the
        // next. process makes this copy in each block that does not hold still.
        a = inputCopy.getReadPointer (0, start);
        b = inputCopy.getReadPointer (std::min (1, C - 1), start);
    }

    const double attack = snap.attack, release = snap.release;
    const auto follow = [attack, release] (double& envelope, double y)
    {
        // Keeps a fixed share of the distance between envelope and rectified sample, using the
        // attack factor while the level rises and the release factor while it falls.
        const double r = std::abs (y);
        envelope = r + (envelope - r) * (r > envelope ? attack : release);
    };

    auto& det = st.detector;
    // Uses the active placement rather than the snapshot's, because the audio stays on the old one
    // until the band has faded out.
    switch (st.activePlacement)
    {
        case left:
            for (int i = 0; i < length; ++i)
                follow (st.envelope[0], det.processSample (a[i], 0));
            break;
        case right:
            for (int i = 0; i < length; ++i)
                follow (st.envelope[0], det.processSample (b[i], 0));
            break;
        case mid:
            for (int i = 0; i < length; ++i)
                follow (st.envelope[0], det.processSample (0.5 * ((double) a[i] + (double) b[i]), 0));
            break;
        case side:
            for (int i = 0; i < length; ++i)
                follow (st.envelope[0], det.processSample (0.5 * ((double) a[i] - (double) b[i]), 0));
            break;
        default:
            for (int i = 0; i < length; ++i)
                follow (st.envelope[0], det.processSample (a[i], 0));
            if (C == 2)
                for (int i = 0; i < length; ++i)
                    follow (st.envelope[1], det.processSample (b[i], 1));
            break;
    }

    // One bad sidechain sample must not stop the band's dynamics for good.
    const double sum = st.envelope[0] + st.envelope[1] + det.state[0][0] + det.state[0][1] + det.state[1][0] + det.state[1][1];
    if (! std::isfinite (sum))
    {
        det.clearState();
        st.envelope[0] = st.envelope[1] = 0.0;
    }
}

//==================================================================================================
void DynEQ::soloStage (const BandSnapshot* snapshot, int solo, float* const* channels, const float* const* dry, int C,
                       int n, int phase) noexcept
{
    // Soloing a band that is off, or an index out of range, counts as no solo and fades back to
    // the full sound.
    if (solo < 0 || solo >= bandCount || ! snapshot[solo].active)
        solo = -1;
    if (solo < 0 && soloFade <= 0.0f)
        return;

    const float target = solo >= 0 ? 1.0f : 0.0f;
    // The first step may be cut short by the grid: with phase 10 it covers 6 samples, and the
    // following ones start at phase 0. The step is worked out before phase is cleared.
    for (int start = 0; start < n; start += std::min (chunkLength - phase, n - start), phase = 0)
    {
        const int length = std::min (chunkLength - phase, n - start);
        // The filter is designed on the band stage's grid: at the start of each chunk.
        if (solo >= 0 && (phase == 0 || solo != soloActiveBand))
        {
            const auto& st = bands[(size_t) solo];
            const auto& snap = snapshot[solo];
            // Follows the band's gliding values while it runs. A band handed to the kernel is idle
            // and may have no glide, so the snapshot values serve instead.
            const double F = std::exp (st.smoothingStarted ? st.smoothLogFreq : snap.logFreq);
            const double Q = std::exp (st.smoothingStarted ? st.smoothLogQ : snap.logQ);
            const double fs = sampleRate;
            FilterDesign d;
            // Lets through the region the band acts on: the lows for a low shelf or low cut, the
            // highs for high shelf, high cut, tilt and air, and a band around F for the rest.
            switch (snap.type)
            {
                case FilterType::lowShelf:
                case FilterType::lowCut:
                    d = designFilter (FilterType::highCut, F, 0.0, 0.7071, 1, fs);
                    break;
                case FilterType::highShelf:
                case FilterType::highCut:
                case FilterType::tilt:
                case FilterType::air:
                    d = designFilter (FilterType::lowCut, std::min (0.45 * fs, F), 0.0, 0.7071, 1, fs);
                    break;
                default:
                    d = designFilter (FilterType::bandPass, F, 0.0, std::max (Q, 0.5), 0, fs);
                    break;
            }
            // For the same band the filter ramps over what is left of the chunk. For another band
            // it is set at once, with no ramp from the old shape.
            if (solo == soloActiveBand)
                soloCascade.rampToDesign (d, chunkLength - phase);
            else
            {
                soloCascade.setDesign (d);
                soloActiveBand = solo;
            }
        }

        for (int i = start; i < start + length; ++i)
        {
            soloCascade.tick();
            soloFade = moveTowards (soloFade, target, bandFadeStep);
            for (int c = 0; c < C; ++c)
            {
                const double out = channels[c][i];
                // The filter is fed from the dry signal, so solo plays the input in that region
                // without the equalisation.
                const double z = soloCascade.processSample (dry[c][i], c);
                channels[c][i] = (float) (out + soloFade * (z - out));
            }
        }

        if (soloFade <= 0.0f)
        {
            // After the fade-out the filter is forgotten, so the next solo begins with a new
            // design and an empty state.
            soloActiveBand = -1;
            soloCascade.clear();
            if (solo < 0)
                return;
        }
    }
}

//==================================================================================================
void DynEQ::updateAutoGainSettings() noexcept
{
    // Reads the parameters itself for reset; during playback takeSnapshot notes the same values
    // from its own reads.
    for (int b = 0; b < bandCount; ++b)
    {
        const auto& p = bandParams[(size_t) b];
        const bool used = isInUse (p);
        const int type = used ? choiceIndex (p.type.get(), 8) : 0;
        const int slope = used ? choiceIndex (p.slope.get (3.0f), 8) : 0;
        noteAutoGainBand (b, readAutoGainBand (p, used, type, slope));
    }
}

DynEQ::AutoGainBand DynEQ::readAutoGainBand (const BandParams& p, bool used, int type, int slope) noexcept
{
    AutoGainBand s;
    s.active = used;
    // A band that is not in use keeps the default values, so moving its knobs does not cause a
    // recalculation. Dynamic range and placement are not part of the record: Auto Gain looks at
    // the static curves alone.
    if (used)
    {
        s.type = type;
        s.slope = slope;
        s.freq = p.freq.get (1000.0f);
        s.gain = p.gain.get();
        s.q = p.q.get (1.0f);
    }
    return s;
}

void DynEQ::noteAutoGainBand (int band, const AutoGainBand& s) noexcept
{
    // Compares with the last noted settings, and the flag stays set until the value has been
    // computed again.
    if (! (s == autoGainSettings[(size_t) band]))
    {
        autoGainSettings[(size_t) band] = s;
        autoGainDirty = true;
    }
}

// Estimates how much louder the static curves make the signal and returns the opposite gain. The
// estimate is a weighted average of power over 28 frequencies, with the bands' responses added in
// dB.
double DynEQ::computeAutoGainDb() const noexcept
{
    constexpr int points = 28;
    double D[points] {};
    double freqs[points], weights[points];
    for (int j = 0; j < points; ++j)
    {
        // Logarithmically spaced from 30 Hz at j = 0 to 16 kHz at j = 27.
        const double f = 30.0 * std::pow (16000.0 / 30.0, j / 27.0);
        freqs[j] = f;
        // Full weight from 120 Hz to 6 kHz, less outside: about 0.44 at 60 Hz and 0.5 at 12 kHz.
        weights[j] = f < 120.0 ? std::pow (f / 120.0, 1.2) : (f <= 6000.0 ? 1.0 : 6000.0 / f);
    }

    for (int b = 0; b < bandCount; ++b)
    {
        const auto& s = autoGainSettings[(size_t) b];
        if (! s.active)
            continue;
        const FilterDesign d = designFilter (s.type, s.freq, s.gain, s.q, s.slope, sampleRate);
        // At low sample rates some points lie above half the rate, so they are evaluated just
        // below it.
        for (int j = 0; j < points; ++j)
            D[j] += d.magnitudeDb (std::min (freqs[j], 0.4999 * sampleRate), sampleRate);
    }

    double sum = 0.0, weightSum = 0.0;
    for (int j = 0; j < points; ++j)
    {
        // Cuts deeper than 12 dB count as 12, which also limits the make-up gain to +12 dB. A
        // curve raised by 6 dB throughout averages to a power of about 3.98 and returns -6 dB.
        sum += weights[j] * std::pow (10.0, std::max (-12.0, D[j]) / 10.0);
        weightSum += weights[j];
    }
    const double gain = -10.0 * std::log10 (std::max (1.0e-9, sum / weightSum));
    // A non-finite result becomes no correction, so a bad design cannot reach the output through
    // the gain.
    return std::isfinite (gain) ? std::clamp (gain, -24.0, 24.0) : 0.0;
}
} // namespace zt
