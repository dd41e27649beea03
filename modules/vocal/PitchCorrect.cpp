/*
 * Pitch correction by overlapping grains: the input is written to rings, low-passed and decimated,
 * and once per hop analyseFrame estimates the voice's period, decideNote turns it into a target
 * note and a correction, and the result joins a ring of time-stamped frames. searchMarks follows
 * the waveform's periods through those frames, placeGrains lays grains cut at the marks at the
 * target period's spacing, and processSamples reads their normalised sum a fixed latency behind
 * the input. All of these share one sample counter as their clock. prepare must run before process
 * because it sizes the rings, fixes the latency and ends in reset.
 */
#include "modules/vocal/PitchCorrect.h"

#include "core/ZTProcessor.h"
#include "core/dsp/GrainOverlapAdd.h"
#include "core/dsp/LagSumKernels.h"
#include "core/dsp/RingCopy.h"
#include "core/dsp/StereoLanes.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
constexpr int fifoSize = 2048;
constexpr int modePollMs = 20;  // how often the message thread looks for a change of "mode"
// This size and the next must stay powers of two, because prepare derives index masks from them as
// size - 1.
constexpr int frameRingSize = 2048;
constexpr int markRingSize = 4096;
// Negated, it is the start time of a note still held across a reset, so it precedes any frame
// time. At a quarter of the 64-bit range it can still be subtracted from a frame time without
// overflow.
constexpr std::int64_t longAgo = std::int64_t (1) << 62;

const char* const keyNames[12] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// Returns 1 for n of 1 or less. Ring sizes go through here so that index & (size - 1) wraps
// correctly, for negative sample times too; a request for 28800 samples becomes 32768.
int nextPowerOfTwo (int n) noexcept
{
    int size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

// The remainder in C++ keeps the sign of n, hence the second step: -1 gives -1, then 11, which is
// B.
int pitchClassOf (int n) noexcept
{
    return ((n % 12) + 12) % 12;
}

// Insertion sort of a few values.
void sortAscending (float* v, int count) noexcept
{
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && v[j] < v[j - 1]; --j)
            std::swap (v[j], v[j - 1]);
}

constexpr double levelGateDb = -62.0;  // a frame below this level is unvoiced

// d[tau] = tau d[tau] / running[tau] for tau = 1 .. maxLag, 1 where running[tau] is not positive;
// in double, two lags at a time.
void normaliseByRunningMean (float* d, const double* running, int maxLag) noexcept
{
    int tau = 1;
    // Lags are taken in pairs from 1, so an odd maxLag leaves one lag for the scalar loop below,
    // which has to apply the same formula and the same fallback of 1.
    for (; tau + 1 <= maxLag; tau += 2)
    {
        const __m128d lags = _mm_set_pd ((double) (tau + 1), (double) tau);
        const __m128d diffs = _mm_cvtps_pd (_mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (d + tau)));
        const __m128d sums = _mm_loadu_pd (running + tau);
        const __m128d positive = _mm_cmpgt_pd (sums, _mm_setzero_pd());
        const __m128d q = _mm_div_pd (_mm_mul_pd (lags, diffs), sums);
        // Where the sum is zero, q holds an infinity or a NaN from the division; the mask drops it
        // and puts 1 in that lane, so silence reads as no periodicity.
        const __m128d chosen = _mm_or_pd (_mm_and_pd (positive, q), _mm_andnot_pd (positive, _mm_set1_pd (1.0)));
        _mm_storel_pi (reinterpret_cast<__m64*> (d + tau), _mm_cvtpd_ps (chosen));
    }
    for (; tau <= maxLag; ++tau)
        d[tau] = running[tau] > 0.0 ? (float) (tau * (double) d[tau] / running[tau]) : 1.0f;
}

// The first place in v[from .. to] below limit, -1 if none; four values at a time.
int firstBelow (const float* v, int from, int to, float limit) noexcept
{
    // Both ends are inclusive. The lowest set bit of the comparison mask is the earliest lane,
    // which is why counting trailing zeros gives the first hit. A NaN compares false and is passed
    // over.
    int i = from;
    for (; i + 4 <= to + 1; i += 4)
        if (const int below = _mm_movemask_ps (_mm_cmplt_ps (_mm_loadu_ps (v + i), _mm_set1_ps (limit))))
            return i + __builtin_ctz ((unsigned) below);
    for (; i <= to; ++i)
        if (v[i] < limit)
            return i;
    return -1;
}

// The first of the smallest of v[from .. to]: the smallest value four lanes at a time, then its
// first place. With a NaN among the values, the plain scan that keeps the first strictly smaller.
int firstSmallest (const float* v, int from, int to) noexcept
{
    __m128 smallest = _mm_set1_ps (v[from]), unordered = _mm_setzero_ps();
    int i = from;
    for (; i + 4 <= to + 1; i += 4)
    {
        const __m128 x = _mm_loadu_ps (v + i);
        smallest = _mm_min_ps (smallest, x);
        // The vector minimum returns its second operand when either is a NaN, so its result can't
        // be relied on then. This mask records any NaN and sends the search to the plain scan at
        // the end.
        unordered = _mm_or_ps (unordered, _mm_cmpunord_ps (x, x));
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, smallest);
    float m = std::min (std::min (lanes[0], lanes[1]), std::min (lanes[2], lanes[3]));
    bool ordered = _mm_movemask_ps (unordered) == 0 && ! std::isnan (v[from]);
    for (; i <= to; ++i)
    {
        m = std::min (m, v[i]);
        ordered = ordered && ! std::isnan (v[i]);
    }
    if (ordered)
        for (int t = from; t <= to; ++t)
            if (v[t] == m)
                return t;

    int best = from;
    for (int t = from + 1; t <= to; ++t)
        if (v[t] < v[best])
            best = t;
    return best;
}

// exp (-dt / tau) turned into the step of a one-pole follower.
float followStep (float dt, float tau) noexcept
{
    // With dt = 1.333 ms and tau = 30 ms the step is about 0.043 of the remaining distance per
    // frame. tau must be above zero; decideNote tests its variable time constant before calling.
    return 1.0f - std::exp (-dt / tau);
}
} // namespace

// Until the first captureParameters, the retune time is the given default and the allowed notes
// are those of scale row 1 on C.
PitchCorrect::PitchCorrect (juce::String moduleId, juce::String moduleName, float defaultRetuneMs)
    : Module (std::move (moduleId), std::move (moduleName)), retuneMs (defaultRetuneMs), defaultRetune (defaultRetuneMs)
{
    colourTag = "7000K";
    // Sized once: prepare and reset never touch them, so a panel draining them never races either.
    for (auto* fifo : { &detectedFifo, &correctedFifo, &targetFifo })
        fifo->prepare (fifoSize);
    allowed = scaleMask (0, 1);
}

// The timer and the listener both call back into this object, so both are detached before its
// members go.
PitchCorrect::~PitchCorrect()
{
    stopTimer();
    if (watchedMode != nullptr)
        watchedMode->removeListener (this);
}

void PitchCorrect::addParameters (ParamDeclarer& d)
{
    juce::StringArray keys;
    for (auto* k : keyNames)
        keys.add (k);
    d.choice (key, "key", "Key", keys, 0);
    d.choice (scale, "scale", "Scale", scaleNames(), 1);
    for (int n = 0; n < 12; ++n)
        d.choice (note[n], "note" + juce::String (n), "Note " + juce::String (keyNames[n]), { "Scale", "On", "Off" }, 0);
    d.flt (retune, "retune", "Retune Speed", 0.0f, 400.0f, defaultRetune, "ms", 60.0f, 0);
    d.flt (humanize, "humanize", "Humanize", 0.0f, 100.0f, 30.0f, "%", noSkew, 1);
    d.flt (flex, "flex", "Flex", 0.0f, 100.0f, 0.0f, "%", noSkew, 1);
    d.flt (vibrato, "vibrato", "Natural Vibrato", 0.0f, 100.0f, 100.0f, "%", noSkew, 1);
    d.flt (transpose, "transpose", "Transpose", -12.0f, 12.0f, 0.0f, "st", noSkew, 0, 1.0f);
    d.choice (input, "input", "Input Type", { VoiceRangeTable[0].name, VoiceRangeTable[1].name, VoiceRangeTable[2].name }, 1);
    d.choice (mode, "mode", "Mode", { "Studio", "Live" }, 0);
    d.flt (mix, "mix", "Mix", 0.0f, 100.0f, 100.0f, "%", noSkew, 1);
    d.flt (formant, "formant", "Formant", -5.0f, 5.0f, 0.0f, "st", noSkew, 1);
    if (midiInput)
        d.choice (midi, "midi", "MIDI Notes", { "Off", "Any Octave", "As Played" }, 1);

    // Bound into a processor: follow "mode" from every source (panel, preset, state, automation).
    if (d.mode == ParamDeclarer::bindMode && d.state != nullptr)
    {
        // Binding a second time must not leave this object registered with the earlier parameter.
        // If the owner is not a ZTProcessor the cast gives null, nothing is watched and the timer
        // is not started here.
        if (watchedMode != nullptr)
            watchedMode->removeListener (this);
        processor = dynamic_cast<ZTProcessor*> (&d.state->processor);
        watchedMode = processor != nullptr ? mode.parameter : nullptr;
        if (watchedMode != nullptr)
        {
            watchedMode->addListener (this);
            startTimer (modePollMs);
        }
    }
}

void PitchCorrect::parameterValueChanged (int, float newValue)
{
    // Any thread, the audio thread too: compare and raise the flag, nothing more (posting a
    // message takes a lock and writes to a socket).
    const int wanted = (int) std::lround (watchedMode->convertFrom0to1 (newValue));
    if (wanted != preparedMode.load (std::memory_order_relaxed))
        modeChangePending.store (true, std::memory_order_release);
}

// Message-thread half of the mode change. The flag is cleared before the request, so a change that
// arrives meanwhile raises it again for the next poll. The test handed over compares the mode
// afresh with the prepared one, since the switch may have been flipped back since the flag went
// up.
void PitchCorrect::timerCallback()
{
    if (processor != nullptr && modeChangePending.exchange (false, std::memory_order_acquire))
        processor->reprepare ([this] { return (int) std::lround (mode.get()) != preparedMode.load (std::memory_order_relaxed); });
}

//==============================================================================
juce::StringArray PitchCorrect::scaleNames()
{
    juce::StringArray names;
    for (const auto& row : ScaleTable)
        names.add (row.name);
    return names;
}

// The table's flags count from the root, the mask from C, so each flag is rotated by the key. With
// key 9 (A), flag 3 lands on (9 + 3) mod 12 = 0, which is C. An index outside the table is clamped
// to its nearest row.
std::array<bool, 12> PitchCorrect::scaleMask (int keyIndex, int scaleIndex) noexcept
{
    const auto& flags = ScaleTable[(size_t) std::clamp (scaleIndex, 0, (int) ScaleTable.size() - 1)].flags;
    std::array<bool, 12> mask {};
    for (int i = 0; i < 12; ++i)
        mask[(size_t) pitchClassOf (keyIndex + i)] = flags[(size_t) i];
    return mask;
}

// The twelve note switches override the scale: 1 forces a pitch class in, 2 forces it out, 0
// leaves the scale's verdict. Switching all of them off gives an empty mask, which
// nearestAllowedNote answers with the nearest semitone.
std::array<bool, 12> PitchCorrect::allowedPitchClasses() const noexcept
{
    auto mask = scaleMask ((int) std::lround (key.get()), (int) std::lround (scale.get()));
    for (int n = 0; n < 12; ++n)
    {
        if (! note[n].isBound())
            continue;
        const long v = std::lround (note[n].get());
        if (v == 1)
            mask[(size_t) n] = true;
        else if (v == 2)
            mask[(size_t) n] = false;
    }
    return mask;
}

juce::String PitchCorrect::noteText (float noteNumber)
{
    // Written as a negated comparison so that a NaN, like the -1 published for "no note", gives a
    // dash. Note 69 gives 69 mod 12 = 9 and 69 / 12 - 1 = 4, so "A4".
    if (! (noteNumber >= 0.0f))
        return "-";
    const int n = (int) std::lround (noteNumber);
    return juce::String (keyNames[n % 12]) + juce::String (n / 12 - 1);
}

namespace
{
// Halves to even (the default floating-point rounding mode).
juce::String wholeNumber (double value) { return juce::String ((long long) std::nearbyint (value)); }

struct PhrasingStyle
{
    float retune, humanize, flex, vibrato;
};
} // namespace

// Fills the result with proposed values and notes and leaves the parameters themselves alone.
// Features marked invalid add nothing to it.
void PitchCorrect::suggestFromScan (const ScanFeatures& features, ScanResult& result)
{
    if (! features.valid)
        return;

    // Key and scale: a named mode wins, else the major/minor verdict; an unsure key gives chromatic.
    const bool keyProposed = features.key >= 0 && features.keyConfidence >= 0.12f;
    if (keyProposed)
    {
        result.set (paramId ("key"), (float) features.key);
        // indexOf gives -1 for an unknown name, and row 0 is the chromatic scale, so a match
        // counts from 1 up. Otherwise the minor flag chooses row 2 or row 1.
        const int modeIndex = features.modeName.isEmpty() ? -1 : scaleNames().indexOf (features.modeName);
        result.set (paramId ("scale"), (float) (modeIndex >= 1 ? modeIndex : (features.minor ? 2 : 1)));
    }
    else
    {
        result.set (paramId ("scale"), 0.0f);
    }
    // The switches go back to "Scale", because an earlier On or Off would override the scale
    // proposed above.
    for (int n = 0; n < 12; ++n)
        result.set (paramId ("note" + juce::String (n)), 0.0f);

    // Phrasing style from tempo and note density (the beat's density counts when one was heard).
    float onsets = features.onsetRate;
    if (features.sidechainValid)
        onsets = std::max (onsets, features.sidechainOnsetRate);
    const double bpm = features.hostBpm;
    const bool urban = (bpm >= 84.0 && bpm <= 106.0) || (bpm >= 128.0 && bpm <= 165.0);
    // A tempo of zero or less means none is known, and then sparse onsets together with a wide
    // level range stand in for it. At 70 BPM with 2 onsets per second this is a ballad; at 90 BPM
    // with 3 it is not, and the urban band applies.
    const bool ballad = (bpm > 0.0 && bpm < 84.0 && onsets < 3.0f)
                        || (bpm <= 0.0 && onsets < 1.6f && features.levelRangeDb > 14.0f);

    PhrasingStyle style { 35.0f, 30.0f, 15.0f, 90.0f };
    juce::String phrasing = "pop phrasing - in tune, vibrato kept, no robot";
    if (ballad)
    {
        style = { 80.0f, 50.0f, 30.0f, 100.0f };
        phrasing = "ballad phrasing - natural retune that keeps the vibrato";
    }
    else if (urban && onsets >= 2.5f)
    {
        style = { 30.0f, 35.0f, 15.0f, 70.0f };
        phrasing = "urban delivery at " + wholeNumber (bpm) + " BPM - tight but still human";
    }

    // A voice that drifts a little between semitones gets a slower retune; several voices at once
    // get a gentler, looser correction so the harmonies do not warble.
    const float centsOff = features.pitchDevCents;
    const bool backing = features.aperiodicity > 0.19f;
    // The factors for drift and for several voices multiply. A ballad's 80 ms with both becomes 80
    // x 1.3 x 1.4 = 145.6 and is proposed as 146, while humanize goes from 50 to 65 and flex from
    // 30 to 50, below their caps of 70 and 60.
    if (centsOff > 0.0f && centsOff < 12.0f)
        style.retune *= 1.3f;
    if (backing)
    {
        style.retune *= 1.4f;
        style.humanize = std::min (style.humanize + 15.0f, 70.0f);
        style.flex = std::min (style.flex + 20.0f, 60.0f);
    }
    const float retuneMsProposed = std::round (style.retune);  // halves away from zero
    result.set (paramId ("retune"), retuneMsProposed);
    result.set (paramId ("humanize"), style.humanize);
    result.set (paramId ("flex"), style.flex);
    result.set (paramId ("vibrato"), style.vibrato);
    result.set (paramId ("transpose"), 0.0f);
    result.set (paramId ("formant"), 0.0f);

    // Input type from the sung range.
    int inputType = 1;
    if (features.pitchLowHz > 0.0f)
    {
        // The lowest pitch decides first; a high low end still needs a pitch above 260 Hz for type
        // 0. A voice from 180 Hz up with a pitch of 300 Hz gets type 0, one with 240 Hz stays at
        // type 1.
        if (features.pitchLowHz < 84.0f)
            inputType = 2;
        else if (features.pitchLowHz > 158.0f)
            inputType = features.pitchHz > 260.0f ? 0 : 1;
    }
    result.set (paramId ("input"), (float) inputType);
    result.set (paramId ("mix"), 100.0f);

    // Notes.
    if (keyProposed)
    {
        juce::String keyNote = describeKey (features);
        keyNote << (features.sidechainValid && features.key == features.sidechainKey ? " - taken from the beat" : " - from the melody");
        if (features.keyConfidence < 0.3f)
            keyNote << " (probable - check it against the song)";
        else
            keyNote << " (confidence " << juce::String (features.keyConfidence, 2) << ")";
        result.addNote (keyNote);
    }
    else
    {
        result.addNote ("Key unclear (confidence " + juce::String (features.keyConfidence, 2)
                        + ") - chromatic, so no wrong notes are forced");
    }

    result.addNote ("Retune " + juce::String ((int) retuneMsProposed) + " ms: " + phrasing);

    if (backing)
        result.addNote ("Backing voices or doubles detected - gentler correction so the harmonies do not warble");

    if (features.pitchLowHz > 0.0f)
    {
        const double fs = preparedSampleRate.load (std::memory_order_relaxed);
        const bool live = std::lround (mode.get()) == 1;
        // Same formula as the latency in prepare, and the two must change together. It is worked
        // out from the current mode, so the note fits the selected mode even before prepare has
        // run for it. At 48 kHz, Studio gives 936 samples, shown as 19.5 ms.
        const double samples = (double) std::lround ((live ? 0.0107 : 0.0195) * fs);
        juce::String rangeNote = "Range " + wholeNumber (features.pitchLowHz) + "-" + wholeNumber (features.pitchHighHz)
                                 + " Hz: " + VoiceRangeTable[(size_t) inputType].name + " ("
                                 + juce::String (samples * 1000.0 / std::max (fs, 1.0), 1) + " ms latency)";
        if (centsOff > 0.0f)
            rangeNote << ", " << wholeNumber (centsOff) << " cents off on average";
        result.addNote (rangeNote);
    }
}

//==============================================================================
void PitchCorrect::prepare (double sampleRate, int, int)
{
    // Allocation happens here, so the audio thread can run without it. The order matters:
    // decimation and the size limits come first, the rings follow from them, setVoiceRange needs
    // the stored latency and minGrain, and reset needs the lead that setVoiceRange computes.
    const double fs = sampleRate;
    rate = fs;
    preparedSampleRate.store (fs, std::memory_order_relaxed);
    const int live = std::clamp ((int) std::lround (mode.get()), 0, 1);
    preparedMode.store (live, std::memory_order_relaxed);

    // Brings the analysis rate near 12 kHz. At 48 kHz the factor is 4, a frame falls due every 64
    // samples (1.33 ms), the longest lag is ceil (12000 / 52) + 2 = 233 and the longest period 924
    // samples.
    decimation = std::max (1, (int) std::lround (fs / 12000.0));
    hop = 16 * decimation;
    maxLagLimit = (int) std::ceil ((fs / decimation) / 52.0) + 2;
    maxPeriodLimit = (int) std::ceil (fs / 52.0);
    // Half-length floor and default spacing of the filler grains. At 48 kHz this is 192 samples in
    // Studio and 120 in Live, where the latency is 514 samples instead of 936.
    minGrain = std::max (16, (int) std::lround ((live != 0 ? 0.0025 : 0.004) * fs));
    const int latency = (int) std::lround ((live != 0 ? 0.0107 : 0.0195) * fs);
    latencySamples.store (latency, std::memory_order_relaxed);

    const int inputSize = nextPowerOfTwo ((int) (0.6 * fs));
    for (auto& ring : inputRing)
        ring.assign ((size_t) inputSize, 0.0f);
    analysisRing.assign ((size_t) inputSize, 0.0f);
    inputMask = inputSize - 1;

    // A frame reads the lag range plus its window, at most twice maxLagLimit, so four times that
    // keeps the wanted stretch from being overwritten. At 48 kHz, 4 x 233 + 64 = 996 becomes 1024.
    const int decimatedSize = nextPowerOfTwo (4 * maxLagLimit + 64);
    decimatedRing.assign ((size_t) decimatedSize, 0.0f);
    decimatedMask = decimatedSize - 1;
    frameBuffer.assign ((size_t) (2 * maxLagLimit + 4), 0.0f);
    cmnd.assign ((size_t) (maxLagLimit + 4), 0.0f);
    runningSums.assign ((size_t) (maxLagLimit + 4), 0.0);
    // Longest fine search: a window of maxLagLimit decimated samples plus the largest lag. Longest
    // mark search: two spans of the longest period a frame can carry, plus 2 x 31 offsets.
    const int longestPeriod = std::max ({ maxLagLimit * decimation + decimation + 2, minGrain, (int) std::ceil (1.1 * fs / 55.0) });
    fineBuffer.assign ((size_t) std::max (2 * maxLagLimit * decimation + 2 * decimation + 72, 2 * longestPeriod + 72), 0.0f);

    // The ring spans the latency plus several of the longest grains, so a grain laid ahead of the
    // read position does not wrap round onto sums still waiting to be read. At 48 kHz in Studio,
    // 5464 becomes 8192.
    const int outputSize = nextPowerOfTwo (latency + 4 * (maxPeriodLimit + minGrain) + 64);
    for (auto& acc : outputAcc)
        acc.assign ((size_t) outputSize, 0.0f);
    windowSum.assign ((size_t) outputSize, 0.0f);
    outputMask = outputSize - 1;

    frames.assign ((size_t) frameRingSize, FrameRecord {});
    frameMask = frameRingSize - 1;
    marks.assign ((size_t) markRingSize, PitchMark {});
    markMask = markRingSize - 1;

    // The first low-pass feeds the marks and the fine period search at the full rate. The second
    // runs on its output and keeps the decimated signal below its own Nyquist limit: 2400 Hz at 48
    // kHz, where the decimated rate is 12 kHz.
    lowpassA.sampleRate = fs;
    lowpassA.setup (0, (float) std::min (2000.0, 0.49 * fs), 0.7071f, 0.0f);
    lowpassB.sampleRate = fs;
    lowpassB.setup (0, (float) std::min (std::max (std::min (0.21 * fs / decimation, 2400.0), 5.0), 0.49 * fs),
                    0.7071f, 0.0f);

    mixReady = false;
    mixRampRemaining = 0;
    // 30 ms, or 1440 samples at 48 kHz. The coefficient below it gives the brightness smoothing a
    // time constant of 10 ms.
    mixRampLength = std::max (1, (int) ((fs * 30.0) * 0.001));
    smoothCoef = 1.0f - std::exp (-1.0f / (0.01f * (float) fs));

    voiceRange = -1;
    setVoiceRange ((int) std::lround (input.get()));
    reset();
}

// Also called from the audio thread when "input" changes, so it must not allocate. Lags and
// periods are therefore capped by the limits that prepare sized the buffers for.
void PitchCorrect::setVoiceRange (int type) noexcept
{
    type = std::clamp (type, 0, 2);
    voiceRange = type;
    minHz = VoiceRangeTable[(size_t) type].minHz;
    maxHz = VoiceRangeTable[(size_t) type].maxHz;
    const double decimatedRate = rate / decimation;
    maxLag = std::min ((int) std::ceil (decimatedRate / minHz) + 2, maxLagLimit);
    minLag = std::max (2, (int) std::floor (decimatedRate / maxHz));
    maxPeriod = std::min ((int) std::ceil (rate / minHz), maxPeriodLimit);

    const int latency = latencySamples.load (std::memory_order_relaxed);
    // The lead is how far ahead of the output a grain's centre is laid. It needs room for a
    // minimal grain on both sides: at 48 kHz in Studio it lies between 194 and 936 - 192 - 4 =
    // 740. Within that, a longer period asks for more lead, because its grains are longer.
    const int low = minGrain + 2;
    const int high = std::max (low, latency - minGrain - 4);
    const int lead = std::max ((int) (0.55f * (float) latency), (int) (0.64f * (float) maxPeriod));
    synthesisLead = std::clamp (lead, low, high);
}

// Empties the existing buffers without resizing them, so process can call it on the audio thread.
// The voice range, the captured parameters and the held notes survive, while the sample clock
// starts again at 0.
void PitchCorrect::reset()
{
    sampleCounter = decimatedCount = frameCount = markCount = markCursor = 0;
    for (auto* ring : { &inputRing[0], &inputRing[1], &analysisRing, &decimatedRing, &outputAcc[0], &outputAcc[1], &windowSum })
        std::fill (ring->begin(), ring->end(), 0.0f);
    std::fill (frames.begin(), frames.end(), FrameRecord {});
    std::fill (marks.begin(), marks.end(), PitchMark {});
    for (auto* filter : { &lowpassA, &lowpassB })
        for (int ch = 0; ch < 2; ++ch)
            filter->ic1eq[ch] = filter->ic2eq[ch] = 0.0f;

    trackingMarks = lastGrainVoiced = false;
    markSearchFrom = lastMark = 0.0;
    waitFrames = -1;
    // Makes the first grain due at sample 0: placeGrains compares this with (0 - latency) + lead,
    // which is the same number. A lead of 591 and a latency of 936 give -345.
    nextGrainTime = (double) (synthesisLead - latencySamples.load (std::memory_order_relaxed));
    lastHop = (float) minGrain;
    readOffset = 0.0;
    // Negative means that no filler grain is steering toward a mark.
    pendingMark = -1.0;

    brightGain = brightGainTarget = 1.0f;
    brightCoef = brightCoefTarget = 0.0f;
    brightState[0] = brightState[1] = 0.0f;

    // All five slots start unvoiced, so a voice needs three detections before a frame counts as
    // voiced.
    for (int i = 0; i < 5; ++i)
    {
        periodHistory[i] = 0.0f;
        aperiodicityHistory[i] = 1.0f;
        voicedHistory[i] = false;
    }
    lastFrameVoiced = false;
    historyIndex = 0;
    lastPeriod = 0.0f;
    detectorLocked = false;

    centreNote = correction = confidenceWeight = dwell = voicedTime = 0.0f;
    currentTarget = -1;
    jumpCount = 0;
    vibDirection = vibratoPresence = 0.0f;
    extremeCount = 0;

    // A restart takes the mix at once; the ramp is for changes while sound is running.
    mixCurrent = mixTarget = mix.get() / 100.0f;
    mixReady = true;
    mixRampRemaining = 0;

    detectedNote.store (-1.0f);
    correctedNote.store (-1.0f);
    targetNote.store (-1.0f);
    midiActive.store (false);

    // The held notes outlive a reset; the newest keeps governing from the first frame.
    midiRingCount = 0;
    frameMidiNote = -1;
    if (heldCount > 0)
    {
        midiRing[0] = { -longAgo, heldNotes[heldCount - 1] };
        midiRingCount = 1;
    }
}

// Runs once at the head of each block, so the settings hold still for all the block's frames and
// grains. Percentages become fractions here.
void PitchCorrect::captureParameters() noexcept
{
    const int type = (int) std::lround (input.get());
    if (type != voiceRange)
        setVoiceRange (type);
    allowed = allowedPitchClasses();
    retuneMs = retune.get();
    humanizeAmount = humanize.get() / 100.0f;
    flexAmount = flex.get() / 100.0f;
    vibratoAmount = vibrato.get() / 100.0f;
    transposeSt = std::round (transpose.get());

    const float f = formant.get();
    // Close to zero the ratio is made exactly 1, which lets placeGrains skip resampling. Otherwise
    // the level rises by 0.28 dB per semitone in either direction: at +5 the ratio is about 1.335
    // and the gain 1.4 dB.
    if (std::abs (f) < 0.05f)
    {
        formantRatio = formantGain = 1.0f;
    }
    else
    {
        formantRatio = std::exp2 (f / 12.0f);
        formantGain = std::pow (10.0f, 0.28f * std::abs (f) / 20.0f);
    }

    const float m = mix.get() / 100.0f;
    if (! mixReady)
    {
        mixCurrent = mixTarget = m;
        mixReady = true;
        mixRampRemaining = 0;
    }
    else if (! (m == mixTarget))
    {
        // The ramp starts from the mix reached so far, not from the old target, so a change during
        // a ramp makes no step. From 1 to 0 over 1440 samples, each sample moves by about -0.0007.
        mixTarget = m;
        mixRampRemaining = mixRampLength;
        mixStep = (m - mixCurrent) / (float) mixRampLength;
    }
}

//==============================================================================
void PitchCorrect::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numSamples <= 0 || numChannels <= 0)
        return;

    // Parameters come before the MIDI and the samples, which use them. The event times are based
    // on the counter as it stands now, at the block's first sample.
    captureParameters();
    if (context.midi != nullptr)
        parseMidi (*context.midi, context.midiStartSample, numSamples, sampleCounter);

    // With one channel both pointers name the same data. Channels beyond the second are left as
    // they came.
    float* channels[2] { buffer.getWritePointer (0), buffer.getWritePointer (std::min (1, numChannels - 1)) };
    if (numChannels >= 2)
        processSamples<2> (channels, numSamples);
    else
        processSamples<1> (channels, numSamples);

    // One bad sample must not latch: the low-passes, the brightness filter or the output went
    // non-finite, so start again from silence (the held notes stay).
    bool finite = stateIsFinite();
    for (int ch = 0; ch < std::min (2, numChannels) && finite; ++ch)
        for (int i = 0; i < numSamples && finite; ++i)
            finite = std::isfinite (channels[ch][i]);
    if (! finite)
    {
        // The reset clears the recursive states and the rings that could carry the bad value into
        // the next block, and the block itself is muted.
        reset();
        for (int ch = 0; ch < std::min (2, numChannels); ++ch)
            juce::FloatVectorOperations::clear (channels[ch], numSamples);
    }
}

bool PitchCorrect::stateIsFinite() const noexcept
{
    // One addition chain tests all the recursive states: a NaN or an infinity in any term leaves
    // the sum non-finite, since opposite infinities add up to a NaN.
    float sum = brightState[0] + brightState[1] + correction + centreNote;
    for (const auto* filter : { &lowpassA, &lowpassB })
        sum += filter->ic1eq[0] + filter->ic2eq[0] + filter->ic1eq[1] + filter->ic2eq[1];
    return std::isfinite (sum);
}

// Quick form of the early exits in searchMarks, run per sample to save the call. It has to agree
// with them: a true here while a search could advance would delay the marks, and the grains read
// those.
inline bool PitchCorrect::marksWaiting (std::int64_t now) noexcept
{
    const double B = (double) (now - 2);
    if (trackingMarks)
        return waitFrames == frameCount && waitMark == lastMark && waitUntil > B;
    const double s0 = std::max (B - 4.0 * maxPeriod, markSearchFrom);
    markSearchFrom = s0;  // as the search's first step sets it
    return s0 + hop > B;
}

template <int C>
void PitchCorrect::processSamples (float* const* io, int numSamples) noexcept
{
    numProcessChannels = C;
    const int latency = latencySamples.load (std::memory_order_relaxed);
    const float fs = (float) rate;
    decimationPhase = (int) (sampleCounter % decimation);
    // A frame falls on the last sample of each hop: with a hop of 64, at samples 63, 127 and so
    // on. Both phases are taken from the counter on entry, and stepAnalysis counts them on from
    // there.
    hopPhase = (int) ((sampleCounter + 1) % hop);

    // Two passes over each run of samples. The first feeds the analysis, follows the marks, lays
    // the grains that fall due and retargets the brightness lift; the second reads the output
    // latencySamples behind the input. A grain laid at sample c starts at or after
    // c - latencySamples, so no grain of a run touches an output sample the run has read before
    // it, and every sum comes out as in a single pass. The second pass keeps its state in registers.
    //
    // The rings and low-passes of a run are fed before its first pass (nothing there reads the
    // rings past the sample it stands at), in the loop of the previous run's second pass, so the
    // low-passes' chain and the brightness filter's overlap. Copies of the low-passes keep their
    // states in registers.
    constexpr int runLength = 256;
    struct Retarget
    {
        int at;
        float gain, coef;
    };
    // A run of 256 samples holds four multiples of 64, so four entries at most are filled and one
    // is spare.
    Retarget retargets[runLength / 64 + 1];
    float lower[runLength];
    StateVariableFilter lowA = lowpassA, lowB = lowpassB;
    float* const ringLeft = inputRing[0].data();
    float* const ringRight = inputRing[1].data();
    float* const ringLow = analysisRing.data();
    // The lambda reads the counter when it is called. The output pass calls it after the analysis
    // pass has moved the counter by count, so i = 0 is then the first sample of the next run. In
    // mono both sides are the same sample and their mean is that sample.
    const auto feed = [&] (int offset, int i) {  // io sample offset + i, ring time sampleCounter + i
        const int index = (int) ((sampleCounter + i) & inputMask);
        const float left = io[0][offset + i], right = io[C - 1][offset + i];
        ringLeft[index] = left;
        ringRight[index] = right;
        const float low = lowA.processSample (0.5f * (left + right), 0);
        ringLow[index] = low;
        lower[i] = lowB.processSample (low, 0);
    };
    for (int i = 0; i < std::min (runLength, numSamples); ++i)
        feed (0, i);

    for (int done = 0; done < numSamples; done += runLength)
    {
        const int count = std::min (runLength, numSamples - done);
        const int nextCount = std::min (runLength, numSamples - done - count);  // at most count
        // Taken before the analysis pass advances the counter, so that it names the output time of
        // the run's first sample.
        const std::int64_t firstOut = sampleCounter - latency;
        float gainTarget = brightGainTarget, coefTarget = brightCoefTarget;
        int numRetargets = 0;

        for (int i = 0; i < count; ++i)
        {
            const std::int64_t c = sampleCounter;
            stepAnalysis (lower[i]);
            if (! marksWaiting (c))
                searchMarks (c);
            if (nextGrainTime <= (double) (c - latency) + (double) synthesisLead)  // a grain is due
                placeGrains (c);

            // Brightness lift while the pitch is moved: retargeted every 64th sample, smoothed per sample.
            if ((c & 63) == 0)
            {
                // Read at the output's time rather than the input's, so the lift coincides with
                // the shifted sound that leaves now.
                const auto fr = frameAt ((double) (c - latency));
                const float moved = std::abs (fr.period - fr.targetPeriod);
                float corner = 18000.0f;
                if (fr.voiced && lastGrainVoiced && moved > 0.5f)
                {
                    brightGainTarget = 1.2247f;
                    // The corner falls as the period is moved further. A shift of 10 samples at 48
                    // kHz gives 48000 / 40 = 1200 Hz and a coefficient of about 0.855. The lower
                    // bound is 700 Hz, the upper 0.45 of the sample rate.
                    corner = std::min (std::max (fs / (4.0f * moved), 700.0f), 0.45f * fs);
                }
                else
                {
                    brightGainTarget = 1.0f;
                }
                brightCoefTarget = std::exp (-2.0f * 3.14159265f * corner / fs);
                retargets[numRetargets++] = { i, brightGainTarget, brightCoefTarget };
            }
            ++sampleCounter;
        }

        // Output.
        float mixNow = mixCurrent;
        int mixLeft = mixRampRemaining;
        const float mixTo = mixTarget, mixBy = mixStep;
        float gain = brightGain, coef = brightCoef;
        const float smooth = smoothCoef;
        float* const sum = windowSum.data();
        float* const accLeft = outputAcc[0].data();
        float* const accRight = outputAcc[C - 1].data();
        const float* const dryLeft = inputRing[0].data();
        const float* const dryRight = inputRing[C - 1].data();
        float* const outLeft = io[0] + done;
        float* const outRight = io[C - 1] + done;
        __m128 state = stereoLanes::load (brightState, brightState + 1, 0);
        int next = 0;

        for (int i = 0; i < count; ++i)
        {
            const std::int64_t O = firstOut + i;
            const int k = (int) (O & outputMask);
            const float S = sum[k];
            // The grain windows do not add up to 1, so the sum of their values divides the output.
            // Where hardly any window reaches, the division would blow up and the delayed input is
            // used instead.
            const bool covered = S > 1.0e-4f;
            const float norm = covered ? 1.0f / S : 0.0f;

            if (mixLeft > 0)
            {
                mixNow += mixBy;
                if (--mixLeft == 0)
                    mixNow = mixTo;
            }
            // Applies each target at the sample where the first pass found it, so the smoothing
            // runs as if both passes were one.
            if (next < numRetargets && retargets[next].at == i)
            {
                gainTarget = retargets[next].gain;
                coefTarget = retargets[next].coef;
                ++next;
            }
            gain += (gainTarget - gain) * smooth;
            coef += (coefTarget - coef) * smooth;

            // Dry sound comes from the ring, latency samples old, which keeps it aligned with the
            // grains; the io buffer already holds output there. Times below 0 lie before the start
            // and give silence.
            const int dryIndex = (int) (O & inputMask);
            if constexpr (C == 2)
            {
                // Both channels in two lanes, each lane doing the per-channel steps below.
                const __m128 dry = O >= 0 ? stereoLanes::load (dryLeft, dryRight, (size_t) dryIndex) : _mm_setzero_ps();
                const __m128 wet = covered ? _mm_mul_ps (_mm_set1_ps (norm), stereoLanes::load (accLeft, accRight, (size_t) k))
                                           : dry;
                // Each slot is emptied once read, as the sum below is, because later grains add to
                // whatever the ring still holds when it comes round.
                accLeft[k] = accRight[k] = 0.0f;
                // The state is a one-pole low-pass of the grain sound. Adding (gain - 1) times the
                // difference from it raises what lies above the corner; at a gain of 1 the sound
                // passes unchanged.
                state = _mm_add_ps (wet, _mm_mul_ps (_mm_sub_ps (state, wet), _mm_set1_ps (coef)));
                __m128 v = _mm_add_ps (wet, _mm_mul_ps (_mm_set1_ps (gain - 1.0f), _mm_sub_ps (wet, state)));
                // Clearing the sign bit gives the magnitude. A NaN fails the comparison as a huge
                // value does, so both fall back to the dry sample.
                const __m128 sane = _mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), v), _mm_set1_ps (1.0e6f));
                v = _mm_or_ps (_mm_and_ps (sane, v), _mm_andnot_ps (sane, dry));
                const __m128 out = _mm_add_ps (dry, _mm_mul_ps (_mm_sub_ps (v, dry), _mm_set1_ps (mixNow)));
                stereoLanes::store (outLeft + i, outRight + i, out);
            }
            else
            {
                const float dry = O >= 0 ? dryLeft[dryIndex] : 0.0f;
                const float wet = covered ? norm * accLeft[k] : dry;
                accLeft[k] = 0.0f;
                const float previous = _mm_cvtss_f32 (state);
                const float bright = wet + (previous - wet) * coef;
                state = _mm_set_ss (bright);
                float v = wet + (gain - 1.0f) * (wet - bright);
                if (! (std::abs (v) <= 1.0e6f))
                    v = dry;
                outLeft[i] = dry + (v - dry) * mixNow;
            }
            sum[k] = 0.0f;

            // Reads io beyond the current run, which the output has not overwritten yet. The
            // matching entry of lower was used up in the first pass.
            if (i < nextCount)
                feed (done + count, i);
        }

        mixCurrent = mixNow;
        mixRampRemaining = mixLeft;
        brightGain = gain;
        brightCoef = coef;
        if constexpr (C == 2)
            stereoLanes::store (brightState, brightState + 1, state);
        else
            brightState[0] = _mm_cvtss_f32 (state);
    }
    lowpassA = lowA;
    lowpassB = lowB;
}

//==============================================================================
void PitchCorrect::searchMarks (std::int64_t now) noexcept
{
    // Two samples short of the newest one. The loop limit caps the work of one call; what remains
    // is taken up by the next call from the stored state.
    const double B = (double) (now - 2);
    const auto& y = analysisRing;
    for (int step = 0; step < 64; ++step)
    {
        if (trackingMarks)
        {
            // Follow the last mark by one period, refined by normalised cross-correlation.
            const double Z0 = lastMark;
            // While neither the frames nor the last mark change, the next one waits for the same B.
            if (waitFrames == frameCount && waitMark == Z0 && waitUntil > B)
                return;
            // A sixth of a period is searched on either side of the expected place, comparing
            // windows about one period wide. For P = 200, r is 33 and half is 100, so the step
            // waits until B reaches Z0 + 335.
            const float P = frameAt (Z0).period;
            const int r = std::max (1, (int) (P / 6.0f));
            const int half = std::max (2, (int) (P / 2.0f));
            const double q0 = Z0 + P;
            if (q0 + r + half + 2 > B)
            {
                waitFrames = frameCount;
                waitMark = Z0;
                waitUntil = q0 + r + half + 2;
                return;
            }
            // The voice ends before the next mark, so the chain is dropped and a new peak search
            // starts from there.
            if (! frameAt (q0).voiced)
            {
                trackingMarks = false;
                markSearchFrom = q0;
                continue;
            }
            const std::int64_t z = std::llround (Z0), q = std::llround (q0);
            // At most 31 offsets each way, which makes the 63 entries of the arrays below. prepare
            // sizes fineBuffer for both copied stretches at the longest period.
            const int S = std::min (r, 31);
            const int width = 2 * half + 1;
            float* reference = fineBuffer.data();           // y[z - half .. z + half]
            float* candidates = reference + width;          // y[q - S - half .. q + S + half]
            copyFromRing (y.data(), inputMask, (int) ((z - half) & inputMask), width, reference);
            copyFromRing (y.data(), inputMask, (int) ((q - S - half) & inputMask), width + 2 * S, candidates);

            float corr[63], dots[63], energies[63];
            slidingDotAndEnergy (candidates, reference, width, 2 * S + 1, dots, energies);
            int best = 0;
            for (int j = 0; j <= 2 * S; ++j)
            {
                // Division by the candidate's own energy keeps a louder stretch from winning by
                // loudness alone. The reference's energy is common to all candidates and can be
                // left out; the small constant covers silence.
                corr[j] = dots[j] / std::sqrt (1.0e-12f + energies[j]);
                if (corr[j] > corr[best])
                    best = j;
            }
            float delta = 0.0f;
            // A parabola through the best value and its neighbours refines the place to a fraction
            // of a sample; at the ends a neighbour is missing. For 0.8, 1.0, 0.9 the curvature is
            // -0.3 and the shift +0.17, toward the larger neighbour.
            if (best > 0 && best < 2 * S)
            {
                const float curvature = corr[best - 1] - 2.0f * corr[best] + corr[best + 1];
                if (curvature < -1.0e-12f)
                    delta = std::clamp (0.5f * (corr[best - 1] - corr[best + 1]) / curvature, -0.5f, 0.5f);
            }
            // Puts back the fraction that rounding Z0 removed, so the rounding error does not add
            // up from mark to mark.
            const double position = (double) (q + best - S) + delta + (Z0 - (double) z);
            marks[(size_t) (markCount & markMask)] = { position, frameAt (position).period };
            ++markCount;
            lastMark = markSearchFrom = position;
        }
        else
        {
            // Search: the largest peak of one period from where the search stands.
            const double s0 = std::max (B - 4.0 * maxPeriod, markSearchFrom);
            markSearchFrom = s0;
            if (s0 + hop > B)
                return;
            const auto fr = frameAt (s0);
            if (! fr.voiced)
            {
                markSearchFrom = s0 + hop / 2;
                continue;
            }
            const float P = fr.period;
            // Waits until one whole period is in the input; a peak chosen from less could be a
            // minor one. The largest magnitude then starts the chain, which the branch above
            // follows period by period.
            if (s0 + P + 2 > B)
                return;
            const std::int64_t from = (std::int64_t) std::ceil (s0);
            std::int64_t best = from;
            float largest = -1.0f;
            for (std::int64_t t = from; t < from + (std::int64_t) P; ++t)
            {
                const float v = std::abs (y[(size_t) (t & inputMask)]);
                if (v > largest)
                {
                    largest = v;
                    best = t;
                }
            }
            marks[(size_t) (markCount & markMask)] = { (double) best, P };
            ++markCount;
            trackingMarks = true;
            lastMark = markSearchFrom = (double) best;
        }
    }
}

// Marks lie in ascending time, so the first one at or after t settles the matter: if its grain is
// incomplete, later ones would be too early to use as well. Starting just before the cursor avoids
// a scan of the whole ring.
bool PitchCorrect::findMarkAfter (double t, std::int64_t now, PitchMark& found) const noexcept
{
    const std::int64_t oldest = std::max<std::int64_t> (0, markCount - markRingSize + 1);
    for (std::int64_t k = std::max (oldest, markCursor - 1); k < markCount; ++k)
    {
        const auto& m = marks[(size_t) (k & markMask)];
        if (m.position < t)
            continue;
        if (m.position + 0.62 * m.period + 3.0 > (double) now)
            return false;  // its grain is not complete in the input yet
        found = m;
        return true;
    }
    return false;
}

void PitchCorrect::placeGrains (std::int64_t now) noexcept
{
    const double O = (double) (now - latencySamples.load (std::memory_order_relaxed));
    const double Z = (double) (now - 3);
    const double lead = (double) synthesisLead;
    const std::int64_t oldest = std::max<std::int64_t> (0, markCount - markRingSize + 1);
    const auto markAt = [this] (std::int64_t k) -> const PitchMark& { return marks[(size_t) (k & markMask)]; };

    while (nextGrainTime <= O + lead)
    {
        const double V = nextGrainTime;
        const auto fr = frameAt (V);
        // The new grain must reach back over the previous hop, or a gap would open between them.
        // 0.6 of that hop on each side gives an overlap.
        const double e = std::min (0.6 * lastHop + 1.0, lead);

        bool voicedGrain = false;
        double fillerHop = (double) minGrain;
        double h = 0.0, I = 0.0, hopLength = 0.0;

        if (fr.voiced && markCount > 0)
        {
            // The cursor moves forward with V and stops at the last mark at or before it. It is
            // first pulled up to the oldest mark that the ring still holds.
            markCursor = std::max (markCursor, oldest);
            while (markCursor + 1 < markCount && markAt (markCursor + 1).position <= V)
                ++markCursor;
            const double limit = Z - 0.62 * fr.period;

            // The mark nearest the grain among the cursor and the next, complete in the input.
            bool found = false;
            PitchMark s;
            for (std::int64_t k = markCursor; k <= std::min (markCursor + 1, markCount - 1); ++k)
            {
                const auto& m = markAt (k);
                if (m.position <= limit && (! found || std::abs (m.position - V) < std::abs (s.position - V)))
                {
                    s = m;
                    found = true;
                }
            }
            // If neither mark near V is complete yet, up to four earlier ones are tried, the
            // latest first.
            for (std::int64_t k = markCursor - 1; ! found && k >= std::max (oldest, markCursor - 4); --k)
                if (markAt (k).position <= limit)
                {
                    s = markAt (k);
                    found = true;
                }

            // A mark further away than 2.6 periods belongs to other sound, so a filler grain is
            // laid instead.
            if (found && std::abs (s.position - V) <= 2.6 * s.period)
            {
                const double sp = s.period, tp = fr.targetPeriod;
                // Grains are spaced by the target period, and that is what changes the pitch. With
                // a source period of 200, an octave up gives d = 100 and a reach of 124, an octave
                // down d = 400 and a reach of 241. The bound lead / 0.6 keeps the reach close to
                // what the lead allows.
                const double d = tp < 0.25 * sp ? 0.25 * sp : std::min ({ tp, lead / 0.6, 4.0 * sp });
                const double R0 = std::max (0.6 * d + 1.0, 0.62 * sp);
                if (R0 <= lead)
                {
                    bool aligned = true;  // false: a filler grain steers toward the next mark
                    PitchMark s2;
                    // On entry to a voiced stretch, a mark just ahead is met exactly: one more
                    // filler is laid whose hop ends on that mark. The first voiced grain is then
                    // cut where it is laid, so the switch makes no jump in the waveform.
                    if (! lastGrainVoiced && findMarkAfter (V, now, s2) && s2.position - V <= 1.5 * minGrain && Z - V >= R0)
                    {
                        if (s2.position - V < 0.5)
                        {
                            s = s2;
                        }
                        else
                        {
                            pendingMark = s2.position;
                            fillerHop = s2.position - V;
                            aligned = false;
                        }
                    }

                    if (aligned)
                    {
                        PitchMark s3;
                        // The steered filler has arrived, so the mark it aimed at is taken,
                        // provided its grain is complete in the input.
                        if (pendingMark >= 0.0 && std::abs (pendingMark - V) < 0.5 && findMarkAfter (V - 0.5, now, s3)
                            && s3.position <= Z - R0)
                            s = s3;
                        const double R = std::max (e, R0);
                        pendingMark = -1.0;
                        // The larger reach may run past the input, in which case the latest
                        // earlier mark that fits is used. If that lies too far from V, the test
                        // below fails and a filler is laid.
                        if (s.position + R > Z)
                            for (std::int64_t k = markCount - 1; k >= oldest; --k)
                            {
                                const auto& m = markAt (k);
                                if (m.position + R <= Z && m.position < s.position)
                                {
                                    s = m;
                                    break;
                                }
                            }
                        if (s.position + R <= Z && std::abs (s.position - V) <= 2.6 * s.period)
                        {
                            voicedGrain = true;
                            I = s.position;
                            // Widened toward one source period where possible, but never beyond
                            // the lead or the end of the input, and not below R.
                            h = std::max (R, std::min ({ std::max (0.6 * d + 1.0, (double) s.period), lead, Z - I }));
                            hopLength = d;
                            readOffset = I - V;
                        }
                    }
                }
            }
        }

        if (! voicedGrain)
        {
            // Filler: plain grains that reproduce the input, the read offset decaying toward 0.
            h = std::max ({ (double) minGrain, 0.6 * fillerHop + 1.0, e });
            // Leaving a voiced stretch, the offset shrinks to 0.55 of itself per grain, so 100
            // samples become 55, then 30.25, and anything below 1 becomes 0. Returning at once
            // would put the whole offset into one step.
            const double J = std::abs (readOffset) < 1.0 ? 0.0 : 0.55 * readOffset;
            readOffset = std::min (Z - V - h, J);
            I = V + readOffset;
            hopLength = fillerHop;
        }

        lastGrainVoiced = voicedGrain;
        double stretch = 1.0;
        // A stretched grain reads h times the ratio on each side of I, so a ratio above 1 is held
        // to what the input can supply. Fillers stay unstretched, since they reproduce the input.
        if (voicedGrain && std::abs (formantRatio - 1.0f) > 1.0e-6f)
            stretch = std::min ((double) formantRatio, std::max (1.0, (Z - I) / std::max (h, 1.0)));
        writeGrain (V, h, I, stretch, numProcessChannels);

        lastHop = (float) hopLength;
        nextGrainTime = V + hopLength;
    }
}

void PitchCorrect::writeGrain (double V, double h, double I, double a, int numChannels) noexcept
{
    // The formant gain goes with resampling alone. A grain whose ratio was held down to 1 is
    // written at its plain level.
    const bool scaled = std::abs (a - 1.0) > 1.0e-9;
    GrainRings rings;
    rings.input[0] = inputRing[0].data();
    rings.input[1] = inputRing[1].data();
    rings.inputMask = inputMask;
    rings.output[0] = outputAcc[0].data();
    rings.output[1] = outputAcc[1].data();
    rings.windowSum = windowSum.data();
    rings.outputMask = outputMask;
    rings.numChannels = numChannels;
    overlapAddGrain (rings, V, h, I, a, scaled ? formantGain : 1.0f);
}

//==============================================================================
void PitchCorrect::feedAnalysis (float left, float right) noexcept
{
    const int index = (int) (sampleCounter & inputMask);
    inputRing[0][(size_t) index] = left;
    inputRing[1][(size_t) index] = right;
    const float low = lowpassA.processSample (0.5f * (left + right), 0);
    analysisRing[(size_t) index] = low;
    stepAnalysis (lowpassB.processSample (low, 0));
}

void PitchCorrect::stepAnalysis (float lower) noexcept
{
    const std::int64_t c = sampleCounter;
    // c % decimation and (c + 1) % hop, counted instead of divided.
    const bool decimate = decimationPhase == 0, frameDue = hopPhase == 0;
    decimationPhase = decimationPhase + 1 == decimation ? 0 : decimationPhase + 1;
    hopPhase = hopPhase + 1 == hop ? 0 : hopPhase + 1;
    // The decimated sample is stored before a frame is analysed, so a frame due on the same sample
    // already sees it.
    if (decimate)
        decimatedRing[(size_t) (decimatedCount++ & decimatedMask)] = lower;
    if (frameDue)
        analyseFrame (c);
}

// One frame in four stages: a coarse lag on the decimated signal, a fine period at the full rate,
// a vote over the last five frames, then the note decision and the record that marks and grains
// read. A frame that finds no voice goes through the later stages too, so the records continue
// without gaps.
void PitchCorrect::analyseFrame (std::int64_t now) noexcept
{
    const int D = decimation;
    const double fs = rate;

    // Window: from the lag range while searching, at least 2.2 periods of the voice while tracking.
    int n = std::max (std::min (maxLag, 24), 3 * maxLag / 5);
    // A known period allows a shorter window, which follows a moving pitch more closely. For a
    // period of 200 samples and D = 4 the window is 110 decimated samples; with maxLag at 233,
    // searching would take 139.
    if (detectorLocked && lastPeriod > 0.0f)
        n = std::min (maxLag, std::max ({ 24, 2 * minLag, (int) std::ceil (2.2f * lastPeriod / (float) D) }));
    const int T = maxLag + n;

    bool detected = false;
    float period = 0.0f, aperiodicity = 1.0f;

    // Right after a reset the ring holds too little signal, and the frame counts as unvoiced.
    if (decimatedCount >= T + 2)
    {
        float* x = frameBuffer.data();
        copyFromRing (decimatedRing.data(), decimatedMask, (int) ((decimatedCount - T) & decimatedMask), T, x);
        const float* present = x + maxLag;

        // The level from four running sums. The sum in order, which the gate below is defined
        // on, differs from it by far less than 1e-6 dB, so it is only needed that close to the gate.
        double partial[4] {};
        int j = 0;
        for (; j + 4 <= n; j += 4)
            for (int m = 0; m < 4; ++m)
                partial[m] += (double) present[j + m] * present[j + m];
        for (; j < n; ++j)
            partial[0] += (double) present[j] * present[j];
        // The tiny constant keeps the logarithm finite: pure silence reads as -200 dB.
        double levelDb = 10.0 * std::log10 (((partial[0] + partial[1]) + (partial[2] + partial[3])) / n + 1.0e-20);
        if (std::abs (levelDb - levelGateDb) < 1.0e-6)
        {
            double energy = 0.0;
            for (j = 0; j < n; ++j)
                energy += (double) present[j] * present[j];
            levelDb = 10.0 * std::log10 (energy / n + 1.0e-20);
        }

        // Cumulative mean normalised difference; per-lag sums in single precision. The running
        // sums first (a chain from lag to lag), then the divisions, which do not wait on each other.
        float* d = cmnd.data();
        double* running = runningSums.data();
        d[0] = 1.0f;
        squaredDifferences (present, n, 1, maxLag, d + 1);
        double sum = 0.0;
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            sum += d[tau];
            running[tau] = sum;
        }
        normaliseByRunningMean (d, running, maxLag);

        // Coarse choice: the bottom of the first dip below 0.14, else the global minimum.
        int tau = firstBelow (d, minLag, maxLag, 0.14f);
        if (tau >= 0)
        {
            // The first value under the threshold lies on the slope of the dip, so the lag walks
            // down to the bottom. Taking the first dip rather than the deepest avoids multiples of
            // the true period.
            while (tau < maxLag && d[tau] > d[tau + 1])
                ++tau;
        }
        else
        {
            tau = firstSmallest (d, minLag, maxLag);
        }
        const float a = d[tau];
        float gate = a;

        // Octave guard: a tracked voice keeps its lag when the choice lands near half or twice it
        // and the difference at the tracked lag is still low.
        if (detectorLocked && lastPeriod > 0.0f)
        {
            // With a tracked period of 200 samples and D = 4, p is 50. A choice of 25 or 100 is
            // then suspect, and lags 48 to 52 are compared; their best is kept if it lies below
            // the larger of a + 0.08 and 0.2.
            const float p = lastPeriod / (float) D;
            const float r = (float) tau / p;
            if ((r > 0.45f && r < 0.55f) || (r > 1.85f && r < 2.15f))
            {
                const int k = std::clamp ((int) std::lround (p), minLag, maxLag);
                int best = k;
                for (int t = std::max (minLag, k - 2); t <= std::min (k + 2, maxLag); ++t)
                    if (d[t] < d[best])
                        best = t;
                if (d[best] < std::max (a + 0.08f, 0.2f))
                {
                    tau = best;
                    gate = d[best];
                }
            }
        }

        // The looser limit while locked is hysteresis: a voice that has been found survives a
        // rough frame that would not have started it.
        if (levelDb > levelGateDb && gate < (detectorLocked ? 0.32f : 0.2f))
        {
            // Fine search at the full rate around the coarse lag.
            const int P0 = tau * D;
            // One decimated lag covers D samples, so the neighbourhood of D + 1 on each side is
            // searched. Lag 50 at D = 4 gives 195 to 205. The cap of lo + 63 matches the 64
            // entries of e.
            const int lo = std::max (2, P0 - D - 1);
            const int hi = std::min (lo + 63, P0 + D + 1);
            const int N = n * D;
            const int span = N + hi;  // y[now - N + 1 - hi .. now]
            float* y = fineBuffer.data();
            const std::int64_t first = now - span + 1;
            copyFromRing (analysisRing.data(), inputMask, (int) (first & inputMask), span, y);
            const float* window = y + hi;  // y at now - N + 1

            float e[64];
            squaredDifferences (window, N, lo, hi - lo + 1, e);
            int w = 0;
            for (int k = 1; k <= hi - lo; ++k)
                if (e[k] < e[w])
                    w = k;
            float delta = 0.0f;
            // The same three-point parabola as for the marks, here for a minimum, so the curvature
            // has to be positive. It is skipped at the edges, where a neighbour is missing.
            if (w > 0 && w < hi - lo)
            {
                const float curvature = e[w - 1] - 2.0f * e[w] + e[w + 1];
                if (curvature > 1.0e-12f)
                    delta = std::clamp (0.5f * (e[w - 1] - e[w + 1]) / curvature, -0.5f, 0.5f);
            }
            period = (float) (lo + w) + delta;
            aperiodicity = a;
            // A tenth of tolerance beyond the voice range on either side. A period outside it
            // leaves the frame undetected.
            detected = period >= 0.9 * fs / maxHz && period <= 1.1 * fs / minHz;
        }
    }

    const int slot = historyIndex;
    if (detected)
    {
        lastPeriod = period;
        detectorLocked = true;
        periodHistory[slot] = period;
        aperiodicityHistory[slot] = aperiodicity;
    }
    else
    {
        // Unlocking makes the next frame search with the wide window and without the octave guard.
        // The slot keeps a usable period, but the vote below ignores it as unvoiced.
        detectorLocked = false;
        periodHistory[slot] = lastPeriod > 0.0f ? lastPeriod : (float) minGrain;
        aperiodicityHistory[slot] = 1.0f;
    }
    voicedHistory[slot] = detected;
    historyIndex = (historyIndex + 1) % 5;

    // Majority of five, then the medians of the voiced slots.
    float periods[5], aps[5];
    int m = 0;
    for (int i = 0; i < 5; ++i)
        if (voicedHistory[i])
        {
            periods[m] = periodHistory[i];
            aps[m] = aperiodicityHistory[i];
            ++m;
        }
    float smoothPeriod, smoothAp;
    const bool voiced = m >= 3;
    if (voiced)
    {
        sortAscending (periods, m);
        sortAscending (aps, m);
        // m is 3 to 5 here; with 4 values this takes the upper of the middle two. A single octave
        // error among the voiced slots therefore does not reach the note.
        smoothPeriod = periods[m / 2];
        smoothAp = aps[m / 2];
    }
    else
    {
        smoothPeriod = lastPeriod > 0.0f ? lastPeriod : (float) minGrain;
        smoothAp = 1.0f;
    }

    // The estimate describes sound from some time ago: half the window, half a period, and two
    // hops for the five-frame vote. A window of 440 samples, a period of 200 and a hop of 64 give
    // 220 + 100 + 128 = 448 samples.
    const float delay = 0.5f * (float) (n * D) + 0.5f * smoothPeriod + 2.0f * (float) hop;
    std::int64_t t = now - (std::int64_t) delay;

    // The note is looked up at the frame's own time, so keys and voice line up in the input.
    // decideNote reads it, and sets the correction that the ratio below uses.
    frameMidiNote = midiNoteAt (t);
    decideNote (smoothPeriod, voiced, smoothAp);

    // The delay changes with the window and could make time stand still or run backwards. frameAt
    // relies on strictly rising times, so each frame comes at least one sample after the last.
    if (frameCount > 0)
        t = std::max (t, frames[(size_t) ((frameCount - 1) & frameMask)].time + 1);

    // Twelve semitones give a ratio of 2 and half the period.
    const float ratio = std::exp2 ((transposeSt + correction) / 12.0f);
    const float targetPeriod = smoothPeriod / ratio;

    // Onset back-fill: grains not yet placed see the note start up to 8 ms (or 1.5 periods) early.
    if (voiced && ! lastFrameVoiced)
    {
        // Grains before nextGrainTime are already laid, so their frames stay as they are. For a
        // period of 200 at 48 kHz the reach is the smaller of 300 and 384 samples.
        const double limit = std::max (std::ceil (nextGrainTime),
                                       (double) (t - (std::int64_t) std::min (1.5f * smoothPeriod, 0.008f * (float) fs)));
        for (std::int64_t k = frameCount - 1; k >= std::max<std::int64_t> (0, frameCount - 64); --k)
        {
            auto& record = frames[(size_t) (k & frameMask)];
            if ((double) record.time < limit)
                break;
            record.period = smoothPeriod;
            record.ratio = ratio;
            record.targetPeriod = targetPeriod;
            record.voiced = true;
        }
        // Frames just turned voiced need marks as well, so a search that had already moved past
        // them is sent back. A running chain of marks is left alone.
        if (! trackingMarks)
            markSearchFrom = std::min (markSearchFrom, limit);
    }

    lastFrameVoiced = voiced;
    frames[(size_t) (frameCount & frameMask)] = { t, smoothPeriod, ratio, targetPeriod, voiced };
    ++frameCount;
}

// State of the voice at any time x. After the newest frame its values hold, before the oldest
// usable one that one's values do, and between two voiced frames they are interpolated. With no
// frame yet it reports an unvoiced state of minGrain.
PitchCorrect::FrameState PitchCorrect::frameAt (double x) const noexcept
{
    if (frameCount == 0)
        return { (float) minGrain, 1.0f, (float) minGrain, false };

    const auto at = [this] (std::int64_t k) -> const FrameRecord& { return frames[(size_t) (k & frameMask)]; };
    const auto stateOf = [] (const FrameRecord& r) { return FrameState { r.period, r.ratio, r.targetPeriod, r.voiced }; };

    const std::int64_t newest = frameCount - 1;
    if (x >= (double) at (newest).time)
        return stateOf (at (newest));

    const std::int64_t oldest = std::max<std::int64_t> (0, frameCount - frameRingSize + 2);
    // Frames lie about one hop apart, so the index is guessed by division and then corrected by
    // walking, since the spacing varies. This avoids a search through the ring for each query.
    std::int64_t i = newest - (std::int64_t) (((double) at (newest).time - x) / hop) - 1;
    i = std::clamp (i, oldest, newest);
    while (i < newest && (double) at (i + 1).time <= x)
        ++i;
    while (i > oldest && (double) at (i).time > x)
        --i;

    const auto& a = at (i);
    if (x <= (double) a.time || i == newest)
        return stateOf (a);
    const auto& b = at (i + 1);
    const float g = (float) ((x - (double) a.time) / (double) std::max<std::int64_t> (b.time - a.time, 1));
    if (a.voiced && b.voiced)
        return { a.period + g * (b.period - a.period), a.ratio + g * (b.ratio - a.ratio),
                 a.targetPeriod + g * (b.targetPeriod - a.targetPeriod), true };
    // Between voiced and unvoiced there is no meaningful middle value, so the nearer frame is
    // taken whole.
    return stateOf (g < 0.5f ? a : b);
}

//==============================================================================
int PitchCorrect::nearestAllowedNote (float x) const noexcept
{
    if (! std::isfinite (x) || std::abs (x) > 1.0e6f)
        return -1;  // no note to aim at
    const int r = (int) std::lround (x);
    int best = r;
    float bestDistance = std::numeric_limits<float>::infinity();
    // An octave each way covers every pitch class. The strict comparison lets the lower of two
    // equally near notes win: in C major, 61 gives 60 and not 62. With nothing allowed, the
    // rounded note itself comes back.
    for (int n = r - 12; n <= r + 12; ++n)
    {
        if (! allowed[(size_t) pitchClassOf (n)])
            continue;
        const float distance = std::abs ((float) n - x);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = n;
        }
    }
    return best;
}

// Called once per frame, in time order, because its followers advance by one hop per call. It
// leaves the correction in semitones for analyseFrame and publishes the notes for display.
void PitchCorrect::decideNote (float period, bool voiced, float a) noexcept
{
    const float fs = (float) rate;
    const float dt = (float) hop / fs;

    const auto publishToFifos = [this] (float detected, float corrected, float target)
    {
        // The display gets one frame in eight, about every 10.7 ms at 48 kHz. All three queues are
        // pushed together, so their entries stay in step.
        if (++uiFrameCounter < 8)
            return;
        uiFrameCounter = 0;
        detectedFifo.push (&detected, 1);
        correctedFifo.push (&corrected, 1);
        targetFifo.push (&target, 1);
    };

    if (! voiced)
    {
        // A zero voicedTime marks the next voiced frame as the start of a note, where centre,
        // correction and target are set anew.
        voicedTime = vibratoPresence = confidenceWeight = 0.0f;
        detectedNote.store (-1.0f, std::memory_order_relaxed);
        correctedNote.store (-1.0f, std::memory_order_relaxed);
        midiActive.store (frameMidiNote >= 0, std::memory_order_relaxed);
        publishToFifos (0.0f, 0.0f, 0.0f);
        return;
    }

    const float f = 12.0f * std::log2 (fs / period / 440.0f) + 69.0f;

    // The vibrato presence before this frame's update, so the decisions below do not depend on
    // what trackVibrato is about to change.
    float h = vibratoPresence;
    const bool firstFrame = voicedTime <= 0.0f;
    if (firstFrame)
    {
        centreNote = vibSmoothed = vibExtreme = f;
        correction = dwell = 0.0f;
        currentTarget = -1;
        jumpCount = 0;
        vibDirection = vibratoPresence = vibExtremeTime = vibClock = 0.0f;
        extremeCount = 0;
        h = 0.0f;
    }
    voicedTime += dt;

    // Confidence: 1 at an aperiodicity of 0.1 or less, 0 from 0.24; smoothed after the first frame.
    const float u = std::clamp ((a - 0.1f) / 0.14f, 0.0f, 1.0f);
    float w = 1.0f - (3.0f - 2.0f * u) * u * u;
    // The first frame of a note takes its confidence directly. After that it falls with 10 ms and
    // recovers with 20 ms, so doubt acts faster than trust.
    if (voicedTime > 1.5f * dt)
    {
        const float old = confidenceWeight;
        w = old + followStep (dt, old > w ? 0.01f : 0.02f) * (w - old);
    }
    confidenceWeight = w;
    // At a retune time below 5 ms the target may change even on a doubtful frame, so very fast
    // settings are not held back.
    const bool confident = w > 0.5f || retuneMs < 5.0f;

    // While vibrato is present, trackVibrato steers the centre from the turning points. Following
    // the pitch here too would pull the centre along with the swing.
    if (h <= 0.5f)
        centreNote += followStep (dt, 0.03f) * (f - centreNote);
    trackVibrato (f);

    // Target.
    const int m = frameMidiNote;
    const int t0 = currentTarget;
    if (m >= 0)
    {
        int t = m;
        if (midi.isBound() && std::lround (midi.get()) == 1)
        {
            // "Any Octave" moves the played note to the octave nearest the voice: key 60 with a
            // voice at 47 gives 60 - 12 = 48. The test after it keeps the present octave within
            // 6.5 semitones, so a voice halfway between two octaves does not flip.
            t = m + 12 * (int) std::lround ((centreNote - (float) m) / 12.0f);
            if (t0 >= 0 && pitchClassOf (t0) == pitchClassOf (m) && std::abs (centreNote - (float) t0) < 6.5f)
                t = t0;
        }
        currentTarget = t;
        jumpCount = 0;
    }
    else if (t0 < 0)
    {
        currentTarget = nearestAllowedNote (f);
    }
    else if (confident)
    {
        const int v = nearestAllowedNote (centreNote);
        // The margin stops a pitch on the border from switching to and fro. Between 60 and 62 the
        // centre has to pass 61.06 to go up and fall below 60.94 to come back.
        if (v != t0 && std::abs (centreNote - (float) t0) > std::abs (centreNote - (float) v) + 0.12f)
            currentTarget = v;
        const int tc = currentTarget;
        if (h > 0.5f)
        {
            jumpCount = 0;
        }
        else if (std::abs (f - (float) tc) > 0.85f)
        {
            // The centre lags behind a real leap. Three frames in a row more than 0.85 semitone
            // off the target therefore move the centre and the target at once, while one or two
            // stray frames do not. Vibrato is exempt, since its swing can be as wide.
            if (++jumpCount >= 3)
            {
                centreNote = f;
                currentTarget = nearestAllowedNote (f);
                jumpCount = 0;
            }
        }
        else
        {
            jumpCount = 0;
        }
    }
    else
    {
        jumpCount = 0;
    }

    dwell = currentTarget == t0 ? dwell + dt : 0.0f;

    // Wanted correction.
    const float T = (float) currentTarget;
    const float c = centreNote;
    // With vibrato fully kept and present, the correction is measured from the centre and the
    // swing passes through; with none kept it is measured from the pitch itself. For f = 60.5, c =
    // 60.2 and T = 60 that is -0.2 against -0.5.
    const float A = T - (f - vibratoAmount * vibratoPresence * (f - c));
    // Flex leaves notes far from the target alone: its effect starts 0.08 semitone away and is
    // complete at 0.45. At full flex a note beyond that gets no correction, while one within 0.08
    // gets all of it.
    const float C = std::clamp ((std::abs (T - c) - 0.08f) / 0.37f, 0.0f, 1.0f);
    const float flexFactor = 1.0f - flexAmount * (3.0f - 2.0f * C) * C * C;
    // Doubtful frames are corrected less, but this fades out as the retune time goes from 10 ms to
    // 0, where the correction is full.
    const float confidenceFactor = 1.0f - (1.0f - confidenceWeight) * std::clamp (retuneMs / 10.0f, 0.0f, 1.0f);
    const float F = confidenceFactor * flexFactor * A;

    // The time constant in seconds is a third of the retune time, so about 95 percent of the way
    // is done within that time. Humanize slows notes that are held: at 30 ms and 0.3, once a note
    // has lasted 0.35 s, it grows from 10 ms to 19 ms.
    const float E = (1.0f + 3.0f * humanizeAmount * std::min (dwell / 0.35f, 1.0f)) * retuneMs / 3000.0f;
    if (E > 1.0e-4f)
        correction += followStep (dt, E) * (F - correction);
    else
        correction = F;

    const float corrected = f + correction + transposeSt;
    const float target = T + transposeSt;
    detectedNote.store (f, std::memory_order_relaxed);
    correctedNote.store (corrected, std::memory_order_relaxed);
    targetNote.store (target, std::memory_order_relaxed);
    midiActive.store (m >= 0, std::memory_order_relaxed);
    // Adding 1000 marks a target that came from a MIDI key within the same queue: 60 is sent as
    // 1060.
    publishToFifos (f, corrected, target + (m >= 0 ? 1000.0f : 0.0f));
}

// Looks for regular turning points in the smoothed pitch. Presence fades in and out with 30 ms
// rather than switching, so the correction in decideNote does not jump when vibrato begins or
// ends.
void PitchCorrect::trackVibrato (float f) noexcept
{
    const float dt = (float) hop / (float) rate;
    vibClock += dt;
    vibSmoothed += followStep (dt, 0.008f) * (f - vibSmoothed);

    // Turning points with a hysteresis of 0.05 semitone.
    const auto record = [this] (float newDirection)
    {
        // The newest turning point sits at index 0. What is stored is the extreme itself, reached
        // before the turn was recognised; the search for the opposite extreme then starts from the
        // current pitch.
        for (int i = 4; i > 0; --i)
        {
            extremePitch[i] = extremePitch[i - 1];
            extremeTime[i] = extremeTime[i - 1];
        }
        extremePitch[0] = vibExtreme;
        extremeTime[0] = vibExtremeTime;
        vibDirection = newDirection;
        ++extremeCount;
        vibExtreme = vibSmoothed;
        vibExtremeTime = vibClock;
    };
    // A direction of 0, at the start of a note, counts as rising.
    if (vibDirection >= 0.0f)
    {
        if (vibSmoothed >= vibExtreme)
        {
            vibExtreme = vibSmoothed;
            vibExtremeTime = vibClock;
        }
        else if (vibSmoothed < vibExtreme - 0.05f)
        {
            record (-1.0f);
        }
    }
    else
    {
        if (vibSmoothed <= vibExtreme)
        {
            vibExtreme = vibSmoothed;
            vibExtremeTime = vibClock;
        }
        else if (vibSmoothed > vibExtreme + 0.05f)
        {
            record (1.0f);
        }
    }

    bool present = false;
    if (extremeCount >= 4)
    {
        const float* p = extremePitch;
        const float* t = extremeTime;
        // Four turning points give three half cycles. Each must last 45 to 160 ms, roughly 3 to 11
        // Hz, and swing 0.12 to 3 semitones, with similar lengths and depths. The last turn must
        // also be recent, otherwise vibrato that has stopped would still count.
        const float h0 = t[0] - t[1], h1 = t[1] - t[2], h2 = t[2] - t[3];
        const float d0 = std::abs (p[0] - p[1]), d1 = std::abs (p[1] - p[2]), d2 = std::abs (p[2] - p[3]);
        const float hMin = std::min ({ h0, h1, h2 }), hMax = std::max ({ h0, h1, h2 });
        const float dMin = std::min ({ d0, d1, d2 }), dMax = std::max ({ d0, d1, d2 });
        present = hMin >= 0.045f && hMax <= 0.16f && hMax < 1.8f * hMin && dMin >= 0.12f && dMax <= 3.0f
               && dMax < 2.5f * dMin && vibClock - t[0] < std::max (1.6f * h0, 0.09f);
    }

    const float k = followStep (dt, 0.03f);
    if (present)
    {
        // The middle extreme weighs as much as its two neighbours together, so a slow drift
        // cancels out: 60.3, 59.7, 60.3 gives 60.0. The centre jumps there when vibrato is first
        // seen and glides after that.
        const float centre = 0.5f * extremePitch[1] + 0.25f * extremePitch[0] + 0.25f * extremePitch[2];
        if (vibratoPresence < 0.05f)
            centreNote = centre;
        centreNote += k * (centre - centreNote);
        vibratoPresence += k * (1.0f - vibratoPresence);
    }
    else
    {
        vibratoPresence += k * (0.0f - vibratoPresence);
    }
}

//==============================================================================
void PitchCorrect::parseMidi (const juce::MidiBuffer& midiBuffer, int start, int num, std::int64_t timeBase) noexcept
{
    // Keeps the held keys in the order they were pressed and logs each change of the newest one
    // with its sample time. Analysis looks back in time, so midiNoteAt needs that log and not just
    // the present state.
    const int end = start + num;
    for (auto it = midiBuffer.findNextSamplePosition (start); it != midiBuffer.cend(); ++it)
    {
        const auto event = *it;
        if (event.samplePosition >= end)
            break;
        if (event.samplePosition < start || event.numBytes < 3)
            continue;
        const auto* bytes = event.data;
        const int status = bytes[0] & 0xF0;
        const int number = bytes[1] & 0x7F;
        const int velocity = bytes[2];
        const bool noteOn = status == 0x90 && velocity > 0;
        const bool noteOff = status == 0x80 || (status == 0x90 && velocity == 0);
        const bool allOff = status == 0xB0 && (number == 120 || number == 123);
        if (! (noteOn || noteOff || allOff))
            continue;

        int kept = 0;
        // The number is removed for a note-on too, so a key struck again moves to the end instead
        // of appearing twice. Controllers 120 and 123 drop every key.
        if (! allOff)
            for (int i = 0; i < heldCount; ++i)
                if (heldNotes[i] != number)
                    heldNotes[kept++] = heldNotes[i];
        heldCount = kept;
        if (noteOn)
        {
            // A seventeenth key pushes out the one held longest.
            if (heldCount == 16)
            {
                std::copy (heldNotes + 1, heldNotes + 16, heldNotes);
                --heldCount;
            }
            heldNotes[heldCount++] = (std::int8_t) number;
        }

        // The last key pressed governs, and releasing it hands back to the one before: hold 60,
        // press 64, release 64, and 60 is in force again.
        const int top = heldCount > 0 ? heldNotes[heldCount - 1] : -1;
        const std::int64_t time = timeBase + (event.samplePosition - start);
        if (midiRingCount == 0)
        {
            midiRing[0] = { time, top };
            midiRingCount = 1;
            continue;
        }
        auto& last = midiRing[(size_t) ((midiRingCount - 1) & 63)];
        if (last.note == top)
            continue;
        // Events at one sample collapse into one entry, so times in the log rise strictly and a
        // chord leaves its last key. The count grows without limit and the mask picks one of 64
        // slots.
        if (last.time < time)
            midiRing[(size_t) (midiRingCount++ & 63)] = { time, top };
        else
            last.note = top;
    }
    midiHeldNote.store (heldCount > 0 ? heldNotes[heldCount - 1] : -1, std::memory_order_relaxed);
}

void PitchCorrect::handleMidi (const juce::MidiBuffer& midiBuffer, int startSample, int numSamples)
{
    // The events are timed as lying in the numSamples just before the counter, that is, in a block
    // process has already run through. process itself passes the counter before it advances.
    parseMidi (midiBuffer, startSample, numSamples, sampleCounter - numSamples);
}

// The governing key at a given sample time, -1 for none or with MIDI switched off. The log is
// walked from the newest entry back to the first one not later than that time. The grace after a
// release bridges short gaps between keys, so the target does not drop to the scale and back.
int PitchCorrect::midiNoteAt (std::int64_t time) const noexcept
{
    if (! midi.isBound() || std::lround (midi.get()) <= 0 || midiRingCount == 0)
        return -1;
    const std::int64_t oldest = std::max<std::int64_t> (0, midiRingCount - 64);
    for (std::int64_t k = midiRingCount - 1; k >= oldest; --k)
    {
        const auto& entry = midiRing[(size_t) (k & 63)];
        if (entry.time > time)
            continue;
        // A release less than 150 ms before the frame does not count yet.
        if (entry.note < 0 && k > oldest && (double) (time - entry.time) < 0.15 * rate)
            return midiRing[(size_t) ((k - 1) & 63)].note;
        return entry.note;
    }
    return -1;
}
} // namespace zt
