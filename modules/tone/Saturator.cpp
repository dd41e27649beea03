/*
 * Saturates audio in one to four bands at 8 or 16 times the sample rate. process() cuts the buffer
 * on a fixed grid; processChunk() upsamples, splits, runs processBand() per active band, sums,
 * downsamples, adds wow, then sets the gain and fades against the delayed dry signal. A band works
 * out its gain ramps, envelope and power first, then runs the curve, with a vector path of its own
 * for stereo Tape. prepare() has to come first: it sizes the buffers and calls configure() and
 * reset(). Changes of structure wait until the output is dry.
 */
#include "modules/tone/Saturator.h"

#include "core/FrequencyText.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "core/BandParamId.h"
#include "core/dsp/StereoSvf.h"
#include "core/dsp/AdaaKernels.h"
#include "core/dsp/PreciseLogExpKernels.h"
#include "core/dsp/VectorKernels.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace zt
{
namespace
{
// Two or four lanes of the baseline's vector registers (the compiler's vector types): each
// operation rounds as the same scalar one does.
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef double Doubles2 __attribute__ ((vector_size (16)));
typedef int Ints4 __attribute__ ((vector_size (16)));

constexpr float linear = 1.0e9f; // a skew centre outside every range
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr float ln10Over20 = 0.11512925464970229f;
constexpr float sqrtHalf = 0.70710678f;
constexpr float trebleLift = 1.7782794f; // 10^0.25: 5 dB of emphasis before Tape, taken off after

// Decibels to linear gain as e^(db ln10 / 20): 6 dB gives about 1.995 and 0 dB exactly 1.
float dbToGain (float db) noexcept { return std::exp (db * ln10Over20); }

// Factor of the one-pole low-pass s := v + (s - v) k at f Hz.
float onePoleFactor (double hz, double rate) noexcept { return (float) std::exp (-twoPi * hz / rate); }

// Moves the state towards v and keeps the fraction k of the distance, so a k near 1 means a low
// corner: 90 Hz at 384 kHz gives about 0.9985. The return value is the low-passed signal; v minus
// it is the matching high-pass.
forcedinline float onePole (float& state, float v, float k) noexcept
{
    state = v + (state - v) * k;
    return state;
}

// Puts a smoother on v with no ramp left. snapBand() uses it after a reconfiguration and after a
// bad sample, where the old value must not carry over.
void snapTo (SmoothedGain& g, float v) noexcept
{
    g.current = g.target = v;
    g.step = 0.0f;
    g.remaining = 0;
    g.initialised = true;
}

// Zeroes both integrators of both channels and leaves the coefficients alone, so a cleared filter
// needs no new setup().
void clearFilter (StateVariableFilter& f) noexcept { f.ic1eq[0] = f.ic1eq[1] = f.ic2eq[0] = f.ic2eq[1] = 0.0f; }

// The two halves of a fourth-order Linkwitz-Riley split add up to a second-order all-pass with Q
// 0.7071 at the split frequency. A band that skips a split goes through this filter instead, which
// turns its phase the same way.
void setAllPass (StateVariableFilter& f, float hz) noexcept { f.setup (7, hz, sqrtHalf, 0.0f); }

// The correction filter that flattens the top octave, for four outputs: out[k] = 1.25 in[k - 1]
// - 0.125 (in[k] + in[k - 2]) for k = 0..3, every input read before any output is written.
forcedinline void flattenTopOctave4 (const float* in, float* out) noexcept
{
    // Reads in[-2] to in[3], so the caller needs two valid samples before in. As the reads are
    // done first, in and out may be the same pointer, as they are in processChunk().
    Floats4 now, before, twoBefore;
    std::memcpy (&now, in, sizeof (now));
    std::memcpy (&before, in - 1, sizeof (before));
    std::memcpy (&twoBefore, in - 2, sizeof (twoBefore));
    // The weights add up to 1 (1.25 - 0.25), so DC passes unchanged. The centre tap lies one
    // sample back, which is one of the two extra samples of delay that
    // CalibratedOversampler::prepare() counts.
    const Floats4 y = 1.25f * before - 0.125f * (now + twoBefore);
    std::memcpy (out, &y, sizeof (y));
}

// Steps a smoother through n samples as n calls of next() do, writing each sample's value to out
// (with values) and the value at the end of every group of 8 to ends (with groupEnds). A settled
// smoother holds; a ramp that goes on past a group adds its step without the countdown's checks.
template <bool values, bool groupEnds>
forcedinline void stepSmoother (SmoothedGain& g, float* out, float* ends, int n) noexcept
{
    if (g.remaining <= 0)
    {
        if constexpr (values)
            std::fill (out, out + n, g.current);
        // A short last group counts as a group: n = 20 fills 3 ends.
        if constexpr (groupEnds)
            std::fill (ends, ends + (n + 7) / 8, g.current);
        return;
    }
    for (int start = 0, k = 0; start < n; start += 8, ++k)
    {
        const int len = std::min (8, n - start);
        // The short way holds while the ramp outlasts the group. With 20 steps left and n = 24,
        // two groups go this way and leave 4 steps; the third goes through next(), which deals
        // with the end of the ramp.
        if (g.remaining > len)
        {
            float v = g.current;
            const float step = g.step;
            for (int j = 0; j < len; ++j)
            {
                v += step;
                if constexpr (values)
                    out[start + j] = v;
            }
            g.current = v;
            g.remaining -= len;
        }
        else
            for (int j = 0; j < len; ++j)
            {
                const float v = g.next();
                if constexpr (values)
                    out[start + j] = v;
            }
        if constexpr (groupEnds)
            ends[k] = g.current;
    }
}

// peaks[i] = max (|a[i]|, |b[i]|) for i < n, as std::max takes it, and the largest of them (0 for
// none): four at a time.
forcedinline float peaksOf (const float* a, const float* b, float* peaks, int n) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 most = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // The operand order matters for a NaN: _mm_max_ps then returns its second operand, here
        // the one from a, and std::max returns its first argument, also the one from a.
        const __m128 v = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (b + i), magnitude), _mm_and_ps (_mm_loadu_ps (a + i), magnitude));
        _mm_storeu_ps (peaks + i, v);
        most = _mm_max_ps (v, most);
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, most);
    float peak = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
    for (; i < n; ++i)
    {
        peaks[i] = std::max (std::abs (a[i]), std::abs (b[i]));
        peak = std::max (peak, peaks[i]);
    }
    return peak;
}

// The sum over i < n of 0.5 (a[i]^2 + b[i]^2) in double precision, even and odd samples in two
// partial sums.
forcedinline double powerSumOf (const float* a, const float* b, int n) noexcept
{
    Doubles2 sum {};
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const Doubles2 x { (double) a[i], (double) a[i + 1] }, y { (double) b[i], (double) b[i + 1] };
        // Half the sum of the two squares is the mean power of the pair. For a mono band, where a
        // and b are the same pointer, it is simply the square of the sample.
        sum += 0.5 * (x * x + y * y);
    }
    double total = sum[0] + sum[1];
    for (; i < n; ++i)
        total += 0.5 * ((double) a[i] * a[i] + (double) b[i] * b[i]);
    return total;
}

// F[i] = satcurve::tapeIntegral (p[i]) for i < n, each step rounded as the scalar form rounds it.
void tapeIntegralRun (const double* p, double* F, int n) noexcept { rationalTanhIntegralHalfRootBatch (p, F, n); }

// The band tree of 2, 3 or 4 bands for one sample of one channel; the bands stay phase-aligned
// through the all-passes of the splits they skip.
forcedinline void splitSample (float x, int c, int numBands, Lr4Crossover* xo, StateVariableFilter* ap, float* out) noexcept
{
    float low, high;
    // The splits form a chain on the high side: xo[1] cuts what xo[0] left on top, and xo[2] cuts
    // what xo[1] left on top. The bands below a later split take its all-pass, so the bands have
    // gone through the same phase turns when they are added up.
    xo[0].processSample (x, c, low, high);
    if (numBands == 2)
    {
        out[0] = low;
        out[1] = high;
        return;
    }
    float low2, high2;
    xo[1].processSample (high, c, low2, high2);
    // The lowest band skips xo[1], so ap[0] has to sit at that split's frequency;
    // updateCrossovers() keeps it there.
    const float band1 = ap[0].processSample (low, c);
    if (numBands == 3)
    {
        out[0] = band1;
        out[1] = low2;
        out[2] = high2;
        return;
    }
    // With four bands the two lower ones also skip xo[2]. ap[1] and ap[2] are tuned alike, but
    // they carry different signals and so need states of their own.
    out[0] = ap[1].processSample (band1, c);
    out[1] = ap[2].processSample (low2, c);
    xo[2].processSample (high2, c, out[2], out[3]);
}
} // namespace

//==================================================================================================
void CalibratedOversampler::prepare (int numChannels, int maxBlock, int log2Factor)
{
    // Builds the oversampler for a factor of 2^log2Factor, works out the latency of the whole path
    // in base-rate samples and measures the filters' gain at DC. maxBlock counts base-rate
    // samples.
    factor = 1 << log2Factor;
    oversampling = std::make_unique<HalfBandOversampler> (numChannels, log2Factor);
    oversampling->initProcessing (maxBlock);

    osLatency = (int) std::lround ((double) factor * (double) oversampling->getLatencyInSamples());
    // The 2 is the delay added at the high rate: one sample in the band (curve and all-pass) and
    // one in the top-octave filter. The pad rounds the sum up to whole base samples: with factor 8
    // and osLatency 37, 39 % 8 is 7, so pad is 1 and baseLatency (37 + 1 + 2) / 8 = 5. Without it,
    // a delay of whole samples could not line up the dry signal.
    pad = (factor - (osLatency + 2) % factor) % factor;
    baseLatency = (osLatency + pad + 2) / factor;

    // The FIR stages do not sum to exactly 1 at DC; measure the settled gain of a constant.
    juce::AudioBuffer<float> ones (numChannels, maxBlock);
    float settled = 1.0f;
    // The constant passes 64 times so that the filters settle, and the last sample of the last
    // pass is read. It is written anew for each pass because down-sampling puts its result back
    // into the same buffer.
    for (int pass = 0; pass < 64; ++pass)
    {
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, maxBlock);
        juce::dsp::AudioBlock<float> block (ones);
        oversampling->processSamplesUp (block);
        oversampling->processSamplesDown (block);
        settled = ones.getSample (0, maxBlock - 1);
    }
    // A settled 0.999 gives a correction of about 1.001. A reading 5 % or more away from 1 is not
    // taken as the gain and leaves the level alone. The reset after it flushes the constant out of
    // the filters.
    dcGain = std::abs (settled - 1.0f) < 0.05f ? 1.0f / settled : 1.0f;
    oversampling->reset();
}

// Clears what a band remembers of its signal: filter states, followers, alignment and power. The
// smoothers and the current drive and auto gains stay as they are; snapBand() sets those.
void SatBandState::clearState() noexcept
{
    clearFilter (tilt);
    clearFilter (bump);
    clearFilter (dcHighPass);
    envelope = 0.0f;
    dynamicsDb = 0.0f;
    // About -18 dB as a power (10 log10 (0.0158)). Starting from 0 would put the first auto gain
    // look-up on the lowest level of the table.
    power = 0.0158;
    chunkPowerSum = 0.0;
    chunkPowerCount = 0;
    for (int c = 0; c < 2; ++c)
    {
        preLow[c] = deLow[c] = transformerLow[c] = topLow[c] = fuzzLow[c] = fuzzTop[c] = 0.0f;
        dcPrevIn[c] = dcPrevOut[c] = 0.0f;
        adaa[c] = {};
        split[c] = {};
        wetPrev[c] = wetAligned[c] = 0.0;
        inPrev[c] = 0.0f;
        dryAvgPrev[c] = dryAligned[c] = 0.0;
    }
}

//==================================================================================================
Saturator::Saturator (juce::String moduleId, int maxBandsWanted, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName)), maxBands (std::clamp (maxBandsWanted, 1, maxBandCount))
{
    colourTag = "6500K";
    rectifierTables(); // built here, never first on the audio thread
    shaperTables();
    // -120 dB is the floor of this meter, the value processBandWork() also stores when the driven
    // peak is at or below 1e-6.
    for (auto& d : bandDriveDb)
        d.store (-120.0f);
    for (auto& s : bandSaturationDb)
        s.store (0.0f);
}

Saturator::~Saturator() = default;

void Saturator::addParameters (ParamDeclarer& d)
{
    // A one-band instance declares neither a band count nor crossovers; numActiveBands() and
    // updateCrossovers() return before they read those handles when maxBands is below 2.
    if (maxBands >= 2)
    {
        juce::StringArray counts;
        for (int n = 1; n <= maxBands; ++n)
            counts.add (juce::String (n) + (n == 1 ? " Band" : " Bands"));
        d.choice (bandsParam, "bands", "Bands", counts, 0);

        const float defaults[3] = { 180.0f, 1600.0f, 6500.0f };
        for (int n = 1; n < maxBands; ++n)
            d.flt (crossoverParam[n - 1], "x" + juce::String (n), "Crossover " + juce::String (n), 30.0f, 16000.0f,
                   defaults[n - 1], "Hz", 1000.0f, 0);
    }

    const int defaultStyles[maxBandCount] = { styleTape, styleTube, styleConsole, styleWarmClip };
    for (int n = 1; n <= maxBands; ++n)
    {
        auto& p = band[n - 1];
        // The IDs carry the band number even with a single band (b1_drive), while the visible name
        // then goes without its prefix.
        const juce::String key = "b" + juce::String (n) + "_";
        const juce::String prefix = maxBands >= 2 ? "Band " + juce::String (n) + " " : juce::String();
        d.choice (p.style, key + "style", prefix + "Style", saturationStyleNames(), defaultStyles[n - 1]);
        d.flt (p.drive, key + "drive", prefix + "Drive", 0.0f, 36.0f, 6.0f, "dB", linear, 1);
        d.flt (p.tone, key + "tone", prefix + "Tone", -100.0f, 100.0f, 0.0f, "%", linear, 1);
        d.flt (p.dyn, key + "dyn", prefix + "Dynamics", -100.0f, 100.0f, 0.0f, "%", linear, 1);
        d.flt (p.mix, key + "mix", prefix + "Mix", 0.0f, 100.0f, 100.0f, "%", linear, 1);
        d.flt (p.level, key + "level", prefix + "Level", -24.0f, 12.0f, 0.0f, "dB", linear, 1);
        d.toggle (p.byp, key + "byp", prefix + "Bypass", false);
    }

    d.toggle (autogainParam, "autogain", "Auto Gain", true);
    d.toggle (hqParam, "hq", "HQ 16x", false);
    d.toggle (deltaParam, "delta", "Delta Listen", false);
    d.choice (stereoParam, "stereo", "Stereo Mode", { "Stereo", "Mid/Side" }, 0);
    d.flt (bumpParam, "bump", "Head Bump", 0.0f, 100.0f, 40.0f, "%", linear, 1);
    d.flt (wowParam, "wow", "Wow", 0.0f, 100.0f, 0.0f, "%", linear, 1);
}

int Saturator::numActiveBands() const noexcept
{
    // The choice holds the count less one: index 0 is one band and index 2 is three, cut to
    // maxBands.
    if (maxBands < 2)
        return 1;
    const float v = bandsParam.get();
    const int index = v > 0.0f ? (int) std::lround (v) : 0; // a NaN reads as one band
    return std::min (maxBands, index + 1);
}

//==================================================================================================
void Saturator::prepare (double newSampleRate, int maxBlockSize, int channels)
{
    // Sizes what depends on the rate or the block size, then sets up the path with configure() and
    // clears it with reset(). The order counts: the latencies come from the oversamplers, the
    // delay lines are sized from the latencies, and configure() looks up the auto gain table,
    // which has to be built by then.
    sampleRate = newSampleRate;
    maxBlock = std::max (1, maxBlockSize);
    numChannels = channels < 2 ? 1 : 2;

    oversampler8x.prepare (numChannels, maxBlock, 3);
    oversampler16x.prepare (numChannels, maxBlock, 4);
    latency8x = oversampler8x.baseLatency;
    latency16x = oversampler16x.baseLatency;

    // 0.35 ms and at least 8 samples: 17 samples at 48 kHz. Wow swings the delay around this
    // centre, which is there as latency even with Wow at 0.
    wowCentreDelay = std::max (8, (int) std::lround (sampleRate * 0.00035));
    // Takes the longer of the two oversamplers, so the latency is the same with HQ on or off;
    // applyWow() delays the shorter one by the difference.
    latencySamples = wowCentreDelay + std::max (latency8x, latency16x);

    dryRing.prepare (chunkLength + latencySamples + 12);
    alignRing.prepare (chunkLength + std::abs (latency8x - latency16x) + 12);
    // Wow reaches at most 2 wowCentreDelay - 4 samples back and its interpolation two more, which
    // this length covers on top of a chunk.
    wowRing.prepare (chunkLength + 2 * wowCentreDelay + 20);

    inputMeter.prepare (sampleRate);
    outputMeter.prepare (sampleRate);
    loudnessTap.prepare (sampleRate, maxBlock);
    tapSerialSeen = loudnessTap.serial;
    // Stands for a feeder long gone, so the module's own input serves as the loudness reference
    // until a new block reaches the tap.
    tapSamplesSinceNew = 1 << 30;

    // These filters run at the base rate for processDryCopy(); configure() sets up their
    // counterparts on the oversampled path.
    for (int i = 0; i < 3; ++i)
    {
        baseCrossover[i].setSampleRate (sampleRate);
        baseAllPass[i].sampleRate = sampleRate;
        clearFilter (baseAllPass[i]);
    }

    // Room for a full chunk at the higher factor of 16, so switching HQ later needs no larger
    // buffers.
    const int osCapacity = chunkLength * 16 + 16;
    for (auto& b : bandBuffers)
        b.setSize (2, osCapacity);
    dryCopy.setSize (2, chunkLength);
    for (auto* v : { &driveRamp, &mixRamp, &levelRamp, &autoGainRamp, &deltaRamp, &bandPeaks })
        v->assign ((size_t) osCapacity, 1.0f);
    for (int c = 0; c < 2; ++c)
    {
        shaperIn[c].assign ((size_t) osCapacity, 0.0);
        shaperIntegral[c].assign ((size_t) osCapacity, 0.0);
        tapeShaped[c].assign ((size_t) osCapacity, 0.0f);
    }
    tapeFrames.assign ((size_t) (4 * osCapacity), 0.0f);

    buildAutoGainTable();

    int styles[maxBandCount] {};
    for (int b = 0; b < maxBands; ++b)
        styles[b] = std::clamp ((int) std::lround (band[b].style.get()), 0, numSaturationStyles - 1);
    // configure() leaves the smoothers on the current parameter values, so the reset() at the end
    // need not snap them again.
    configure (hqParam.get() > 0.5f ? 4 : 3, numActiveBands(), styles);
    midSide = stereoParam.get() > 0.5f && numChannels == 2;

    reset();
}

void Saturator::buildAutoGainTable()
{
    // For each style, drive and level, runs one period of a sine (512 points) through the curve
    // and stores how many dB bring the output's power back to the input's. autoGainTableDb() reads
    // the result.
    float sine[512];
    for (int l = 0; l < 512; ++l)
        sine[l] = (float) std::sin (twoPi * l / 512.0);

    for (int s = 0; s < numSaturationStyles; ++s)
        for (int h = 0; h < autoGainDrives; ++h)
        {
            // Rows lie 1 dB of drive apart, starting at 0 dB; columns lie 3 dB of input level
            // apart, starting at -36 dB.
            const float drive = (float) std::pow (10.0, 0.05 * h);
            for (int k = 0; k < autoGainLevels; ++k)
            {
                // The 3.0103 dB turn an RMS level into the peak of the sine: for k = 0 the RMS is
                // -36 dB and the peak about -32.99 dB, or 0.0224.
                const float peak = (float) std::pow (10.0, 0.05 * (3 * k - 36 + 3.0103));
                double sumIn = 0.0, sum = 0.0, sumSq = 0.0;
                float y[512];
                for (int l = 0; l < 512; ++l)
                {
                    const float x = peak * sine[l];
                    y[l] = styleShape (s, drive * x);
                    sumIn += (double) x * x;
                    sum += y[l];
                }
                // The mean comes off because an asymmetric curve adds DC, which the band path
                // takes out of styles such as Tube and Diode Fuzz, so it must not count as output
                // power.
                const double mean = sum / 512.0;
                for (float v : y)
                    sumSq += (v - mean) * (v - mean);
                // The 1e-12 in both sums keeps the quotient and its logarithm finite when a power
                // vanishes.
                autoGainTable[s][h][k] = (float) (10.0 * std::log10 ((sumIn + 1.0e-12) / (sumSq + 1.0e-12)));
            }
        }
}

float Saturator::autoGainTableDb (int style, float driveDb, float levelDb) const noexcept
{
    // Bilinear look-up between four neighbouring entries. A level of -34.5 dB gives e = 0.5,
    // halfway between the columns for -36 and -33 dB; a drive of 0.25 dB lies a quarter of the way
    // from row 0 to row 1.
    const auto& t = autoGainTable[std::clamp (style, 0, numSaturationStyles - 1)];
    // A NaN or an infinity reads as the first row or column. std::clamp alone would let a NaN
    // through to the cast below.
    const float d = std::isfinite (driveDb) ? std::clamp (driveDb, 0.0f, (float) (autoGainDrives - 1)) : 0.0f;
    const float e = std::isfinite (levelDb) ? std::clamp ((levelDb + 36.0f) / 3.0f, 0.0f, (float) (autoGainLevels - 1)) : 0.0f;
    // Stops at the last entry but one, so that i + 1 and k + 1 stay inside the table. At the upper
    // end the fraction is then 1 and the last entry is taken whole.
    const int i = std::min ((int) d, autoGainDrives - 2);
    const int k = std::min ((int) e, autoGainLevels - 2);
    const float r0 = t[i][k] + (t[i][k + 1] - t[i][k]) * (e - (float) k);
    const float r1 = t[i + 1][k] + (t[i + 1][k + 1] - t[i + 1][k]) * (e - (float) k);
    return r0 + (r1 - r0) * (d - (float) i);
}

void Saturator::snapBand (int b) noexcept
{
    // Sets band b straight to its parameter values without a glide. bandStyles[b] has to be
    // current by then, as the auto gain depends on it. driveGain and autoGain are set too, because
    // the next group's ramps start from them.
    auto& s = bands[b];
    const auto& p = band[b];
    const float drive = p.drive.get();
    // The measured power plays no part here: -18 dB serves as the level until processBandWork()
    // sets a new target at a chunk start.
    const float autoDb = autogainParam.get() > 0.5f ? autoGainTableDb (bandStyles[b], drive, -18.0f) : 0.0f;
    snapTo (s.driveDb, drive);
    snapTo (s.mix, p.byp.get() > 0.5f ? 0.0f : p.mix.get() / 100.0f); // the target processBand sets
    snapTo (s.level, dbToGain (p.level.get()));
    snapTo (s.autoGainDb, autoDb);
    s.driveGain = dbToGain (drive);
    s.autoGain = dbToGain (autoDb);
    s.envelope = 0.0f;
    s.dynamicsDb = 0.0f;
}

void Saturator::configure (int newLog2Factor, int newNumBands, const int styles[maxBandCount])
{
    // Switches the path to a factor, a band count and a set of styles and starts it from cleared
    // states. A newLog2Factor other than 4 means 8 times. During playback processChunk() calls it
    // once the output has faded to dry, as clearing the filters would make the processed signal
    // jump.
    log2Factor = newLog2Factor == 4 ? 4 : 3;
    numBands = std::clamp (newNumBands, 1, maxBands);
    for (int b = 0; b < maxBandCount; ++b)
        bandStyles[b] = std::clamp (styles[b], 0, numSaturationStyles - 1);
    oversampledRate = (double) (1 << log2Factor) * sampleRate;
    const double R = oversampledRate;

    if (auto& os = oversamplerInUse(); os.oversampling != nullptr)
        os.oversampling->reset();
    std::fill (&padHistory[0][0], &padHistory[0][0] + 2 * maxPad, 0.0f);
    firHistory[0][0] = firHistory[0][1] = firHistory[1][0] = firHistory[1][1] = 0.0f;

    for (int i = 0; i < 3; ++i)
    {
        crossover[i].setSampleRate (R);
        allPass[i].sampleRate = R;
        clearFilter (allPass[i]);
    }

    // Ramp lengths count oversampled samples: 25 ms are 9600 of them at 384 kHz. The auto gain
    // glides more slowly, over 60 ms.
    const int shortRamp = std::max (1, (int) (R * 0.025));
    const int longRamp = std::max (1, (int) (R * 0.060));
    for (int b = 0; b < maxBandCount; ++b)
    {
        auto& s = bands[b];
        for (auto* f : { &s.tilt, &s.bump, &s.dcHighPass })
            f->sampleRate = R;
        s.clearState();
        // Neither value can equal a real setting (Tone spans -10 to 10 dB, and a NaN equals
        // nothing), so the next processBandWork() sets up the tilt, and for Tape the bump, at the
        // new rate.
        s.lastToneDb = 1000.0f;
        s.lastBumpDb = std::numeric_limits<float>::quiet_NaN();
        s.driveDb.setRampSamples (shortRamp);
        s.mix.setRampSamples (shortRamp);
        s.level.setRampSamples (shortRamp);
        s.autoGainDb.setRampSamples (longRamp);
        snapBand (b);
        // 1 - 2 pi 5 / R puts the corner of the DC blocker at about 5 Hz for either oversampling
        // factor.
        s.dcCoef = (float) (1.0 - 10.0 * pi / R);
        s.dcHighPass.setup (1, (float) std::min (20.0, 0.49 * R), 0.6f, 0.0f);
    }

    updateCrossovers (true, 0);
}

void Saturator::updateCrossovers (bool snap, int numSamples)
{
    if (maxBands < 2)
        return;

    // Moves the split frequencies towards their parameters, at once with snap and otherwise by
    // numSamples worth of glide, then retunes the all-passes to match. Handles that a smaller
    // maxBands leaves undeclared are not read; fixed values take their place.
    float t[3] = { crossoverParam[0].get(), maxBands >= 3 ? crossoverParam[1].get() : 2000.0f,
                   maxBands == 4 ? crossoverParam[2].get() : 8000.0f };
    t[0] = t[0] > 5.0f ? t[0] : 5.0f; // an unbound or NaN value stays away from log (0)
    // Keeps the splits in order and a factor of 1.25 apart: with 1000 and 1100 Hz the second
    // becomes 1250 Hz. As the first argument of std::max is the one derived from the lower split,
    // a NaN in the second is dropped.
    t[1] = std::max (1.25f * t[0], t[1]);
    t[2] = std::max (1.25f * t[1], t[2]);

    const float ceiling = (float) (0.45 * sampleRate);
    // An exponential approach in log frequency with a time constant of 25 ms: 16 samples at 384
    // kHz cover about 0.17 % of the remaining ratio.
    const double glide = snap ? 1.0 : 1.0 - std::exp (-(double) numSamples / (0.025 * oversampledRate));
    bool changed = snap;
    for (int i = 0; i < 3; ++i)
    {
        const float target = std::min (ceiling, t[i]);
        if (snap)
        {
            crossoverHz[i] = target;
            crossover[i].setCutoff (target);
            continue;
        }
        const double r = std::log ((double) target / (double) crossoverHz[i]);
        // Within about 0.01 % of its target a split stays put, so settled crossovers need no new
        // coefficients.
        if (std::abs (r) >= 1.0e-4)
        {
            crossoverHz[i] = (float) (crossoverHz[i] * std::exp (r * glide));
            crossover[i].setCutoff (crossoverHz[i]);
            changed = true;
        }
    }
    if (! changed)
        return;
    // Each all-pass follows the split that its band skips: the lowest band skips crossover[1], and
    // with four bands the two lower ones skip crossover[2]. Tuned elsewhere, the bands would no
    // longer add up flat.
    setAllPass (allPass[0], crossoverHz[1]);
    setAllPass (allPass[1], crossoverHz[2]);
    setAllPass (allPass[2], crossoverHz[2]);
}

void Saturator::reset() { clearRunningState (false); }

// Clears the signal memory of the whole path and puts counters, fade and wow at their start, while
// the configuration stays. After a bad sample snapBands is true, because a NaN in a smoother or a
// gain would outlive the clearing of the filters.
void Saturator::clearRunningState (bool snapBands) noexcept
{
    for (auto* os : { &oversampler8x, &oversampler16x })
        if (os->oversampling != nullptr)
            os->oversampling->reset();
    std::fill (&padHistory[0][0], &padHistory[0][0] + 2 * maxPad, 0.0f);
    for (auto* ring : { &dryRing, &alignRing, &wowRing })
        if (ring->isPrepared())
            ring->clear();
    firHistory[0][0] = firHistory[0][1] = firHistory[1][0] = firHistory[1][1] = 0.0f;

    for (int i = 0; i < 3; ++i)
    {
        crossover[i].reset();
        baseCrossover[i].reset();
        clearFilter (allPass[i]);
        clearFilter (baseAllPass[i]);
    }
    for (int b = 0; b < maxBandCount; ++b)
    {
        bands[b].clearState();
        if (snapBands)
            snapBand (b);
    }

    inputMeter.reset();
    outputMeter.reset();
    loudnessTap.reset();
    // The next sample opens a new chunk, so what hangs on chunkStart is decided at once.
    gridPhase = 0;

    dynamicGainDb = dynamicGainTargetDb = 0.0f;
    deltaMix = 0.0f;
    // The output starts on the processed signal. If the parameters already ask for another
    // configuration, processChunk() finds the difference and fades out first.
    fadeGain = 1.0f;
    reconfigurePending = false;
    holdSamples = 0;

    wowPhaseSlow = wowPhaseFast = 0.0;
    wowDrift = wowDriftTarget = 0.0f;
    wowDriftCountdown = 0;
    // A fixed seed gives the same wow drift after each reset.
    randomState = 19277;
}

//==================================================================================================
void Saturator::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    // Cuts the buffer on a grid counted from the last reset, not from the start of the buffer.
    // Were chunkLength 64, blocks of 48 would be worked as 48, then 16 and 32, so decisions taken
    // per chunk fall on the same samples for other block sizes too. Channels past the second are
    // left as they are.
    const int total = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (channels < 1)
        return;
    for (int off = 0; off < total;)
    {
        const int n = std::min (chunkLength - gridPhase, total - off);
        // Refers to the caller's samples without a copy, so processChunk() works in place.
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), channels, off, n);
        processChunk (chunk);
        off += n;
    }
}

void Saturator::processChunk (juce::AudioBuffer<float>& chunk)
{
    // Works on one chunk, or on the piece of it that the host's block holds. Before prepare() has
    // built the oversamplers it returns and leaves the audio untouched.
    const int n = std::min (chunk.getNumSamples(), chunkLength);
    const int count = std::min ({ 2, chunk.getNumChannels(), numChannels });
    if (n < 1 || count < 1 || oversampler8x.oversampling == nullptr)
        return;
    const bool chunkStart = gridPhase == 0;

    // The copy has to be taken before the mid/side matrix and the oversampler overwrite the chunk;
    // the input meter and the final fade read it.
    for (int c = 0; c < count; ++c)
        dryCopy.copyFrom (c, 0, chunk, c, 0, n);

    // A new factor, band count, stereo mode or style waits until the output has faded to dry.
    {
        const int wantLog2 = hqParam.get() > 0.5f ? 4 : 3;
        const int wantBands = numActiveBands();
        const bool wantMidSide = stereoParam.get() > 0.5f && count == 2;
        int wantStyles[maxBandCount];
        // Compares what the parameters ask for with what is running. Styles of bands beyond the
        // wanted count are left out, so changing an unused band causes no fade.
        bool differs = wantLog2 != log2Factor || wantBands != numBands || wantMidSide != midSide;
        for (int b = 0; b < maxBandCount; ++b)
        {
            wantStyles[b] = b < wantBands ? std::clamp ((int) std::lround (band[b].style.get()), 0, numSaturationStyles - 1)
                                          : bandStyles[b];
            differs = differs || (b < wantBands && wantStyles[b] != bandStyles[b]);
        }
        // A difference sets reconfigurePending, the loop at the end of this method fades to dry,
        // and at the next chunk start with the fade at 0 the new path goes in. holdSamples then
        // keeps the output dry for the latency plus one chunk, while the new path fills with
        // signal.
        if (chunkStart && differs && fadeGain <= 0.0f && holdSamples < 1)
        {
            configure (wantLog2, wantBands, wantStyles);
            midSide = wantMidSide;
            holdSamples = latencySamples + chunkLength;
            differs = false;
        }
        reconfigurePending = differs;
    }

    const bool autoGainOn = autogainParam.get() > 0.5f;
    // 100 % of Head Bump is 3.5 dB, so the default of 40 % gives 1.4 dB.
    const float bumpDb = bumpParam.get() * 0.035f;
    const double R = oversampledRate;
    // These factors depend on the oversampled rate alone, so they are worked out again after a
    // change of rate or of factor and at no other time.
    if (R != coef.rate)
    {
        coef.preLow = onePoleFactor (3200.0, R);
        // Lowering the corner by the lift, to about 1800 Hz, makes the de-emphasis after the curve
        // the inverse of the emphasis ahead of it.
        coef.deLow = onePoleFactor (3200.0 / trebleLift, R);
        coef.topLow = onePoleFactor (26000.0, R);
        coef.transformerLow = onePoleFactor (90.0, R);
        coef.fuzzLow = onePoleFactor (90.0, R);
        coef.fuzzTop = onePoleFactor (7500.0, R);
        coef.attack = (float) std::exp (-1.0 / (0.003 * R));
        coef.release = (float) std::exp (-1.0 / (0.060 * R));
        coef.rate = R;
    }

    const bool ms = midSide && count == 2;
    if (ms)
    {
        auto* l = chunk.getWritePointer (0);
        auto* r = chunk.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            // Halving here lets the decoding after the oversampler be a plain sum and difference:
            // l = 1 and r = 0 give m = s = 0.5, and those give 1 and 0 again.
            const float m = 0.5f * (l[i] + r[i]), s = 0.5f * (l[i] - r[i]);
            l[i] = m;
            r[i] = s;
        }
    }

    auto& os = oversamplerInUse();
    juce::dsp::AudioBlock<float> baseBlock (chunk.getArrayOfWritePointers(), (size_t) count, (size_t) n);
    // The bands and filters below write into this block at the high rate, and processSamplesDown()
    // then takes the result from it.
    auto up = os.oversampling->processSamplesUp (baseBlock);
    const int N = (int) up.getNumSamples();

    splitBands (up, count, N);

    {
        // Delta Listen fades over 20 ms: a linear ramp u, bent by u^2 (3 - 2u) so that it starts
        // and ends flat. u = 0.25 gives 0.156.
        const float target = deltaParam.get() > 0.5f ? 1.0f : 0.0f;
        const float step = (float) (1.0 / (0.02 * R));
        float u = deltaMix;
        // Tells runTapeStereo() that deltaRamp holds zeros for the whole run.
        deltaIdle = u == target && u == 0.0f;
        if (u == target)
            std::fill (deltaRamp.begin(), deltaRamp.begin() + N, u * u * (3.0f - 2.0f * u));
        else
            for (int i = 0; i < N; ++i)
            {
                u = u < target ? std::min (target, u + step) : std::max (target, u - step);
                deltaRamp[(size_t) i] = u * u * (3.0f - 2.0f * u);
            }
        deltaMix = u;
    }

    // A chunk may arrive in several pieces. The last two arguments mark the first and the last of
    // them, where the auto gain gets its target and the power is taken in.
    for (int b = 0; b < numBands; ++b)
        processBand (b, count, N, autoGainOn, bumpDb, chunkStart, gridPhase + n == chunkLength);

    // Band sum (with solo), then the correction filter that flattens the top octave.
    const int solo = numBands < 2 ? 0 : soloMask.load (std::memory_order_relaxed) & ((1 << numBands) - 1);
    for (int c = 0; c < count; ++c)
    {
        float* y = up.getChannelPointer ((size_t) c);
        // One band was worked in place on the path; more are summed into it.
        if (numBands > 1)
        {
            // A solo value of 0 means no solo. The mask has been cut to the active bands, so a
            // solo left on a band that is now off mutes nothing.
            std::fill (y, y + N, 0.0f);
            for (int b = 0; b < numBands; ++b)
                if (solo == 0 || (solo & (1 << b)) != 0)
                    juce::FloatVectorOperations::add (y, bandBuffers[b].getReadPointer (c), N);
        }

        // From the end backwards, so that every step still reads its inputs unchanged: four
        // outputs at a time, then the first two from the history of the previous chunk.
        const float x1 = firHistory[c][0], x2 = firHistory[c][1];
        // The last two inputs are kept before the loops overwrite them, since the next run needs
        // the samples as they were ahead of this filter.
        firHistory[c][0] = N >= 1 ? y[N - 1] : x1;
        firHistory[c][1] = N >= 2 ? y[N - 2] : (N == 1 ? x1 : x2);
        int i = N - 4;
        // Each group reads two samples before i, hence the bound of 2. With N = 8 this loop does
        // outputs 4 to 7 and the scalar loop does 3 down to 0.
        for (; i >= 2; i -= 4)
            flattenTopOctave4 (y + i, y + i);
        for (int k = i + 3; k >= 0; --k)
        {
            const float before = k >= 1 ? y[k - 1] : x1, twoBefore = k >= 2 ? y[k - 2] : (k == 1 ? x1 : x2);
            y[k] = 1.25f * before - 0.125f * (y[k] + twoBefore);
        }
    }

    // The padding delay (fewer samples than the factor, so fewer than N): the held samples first,
    // then the chunk moved along, whose last samples are held for the next one.
    if (const int pad = os.pad; pad >= 1)
        for (int c = 0; c < count; ++c)
        {
            float* y = up.getChannelPointer ((size_t) c);
            float tail[maxPad];
            // With a pad of 3, the last 3 samples are set aside, the rest move up by 3 and the 3
            // held from the previous run fill the front. The two ranges overlap, which calls for
            // memmove.
            std::memcpy (tail, y + N - pad, sizeof (float) * (size_t) pad);
            std::memmove (y + pad, y, sizeof (float) * (size_t) (N - pad));
            std::memcpy (y, padHistory[c], sizeof (float) * (size_t) pad);
            std::memcpy (padHistory[c], tail, sizeof (float) * (size_t) pad);
        }

    // The result lands in the chunk, as baseBlock refers to its channels. dcGain then takes out
    // the gain that prepare() measured for the up and down filters.
    os.oversampling->processSamplesDown (baseBlock);
    if (os.dcGain != 1.0f)
        baseBlock.multiplyBy (os.dcGain);

    if (ms)
    {
        auto* l = chunk.getWritePointer (0);
        auto* r = chunk.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float m = l[i], s = r[i];
            l[i] = m + s;
            r[i] = m - s;
        }
    }

    applyWow (chunk, count, n);

    // Output stage: dynamic auto gain and the fade against the latency-aligned dry signal.
    const float dynamicTarget = dynamicGainStep (count, n, chunk, chunkStart);
    // The dynamic gain moves with a time constant of 1.2 s and a full fade takes 10 ms, both
    // counted in base-rate samples.
    const float dynamicCoef = (float) (1.0 - std::exp (-1.0 / (1.2 * sampleRate)));
    const float fadeStep = (float) (1.0 / (0.01 * sampleRate));
    // With one channel both entries point to it.
    float* out[2] = { chunk.getWritePointer (0), chunk.getWritePointer (count - 1) };
    const float* dry[2] = { dryCopy.getReadPointer (0), dryCopy.getReadPointer (count - 1) };

    // The dynamic gain of every sample: while it moves, a batch of powers of two; once it holds
    // still, the remembered exponential.
    float gains[chunkLength];
    {
        float db = dynamicGainDb;
        bool still = true;
        for (int i = 0; i < n; ++i)
        {
            db += dynamicCoef * (dynamicTarget - db);
            gains[i] = db;
            still = still && db == dynamicGain.db;
        }
        dynamicGainDb = db;
        if (still)
            std::fill (gains, gains + n, dynamicGain.value);
        else
        {
            // This is log2 (10) / 20, so 2 to the scaled value is the linear gain: 6.0206 dB
            // become 1 and thus a gain of 2.
            constexpr float log2Of10Over20 = 0.16609640474436813f;
            for (int i = 0; i < n; ++i)
                gains[i] *= log2Of10Over20;
            exp2Batch (gains, gains, n);
            // Remembers the last dB value with its gain. The next run compares against it to tell
            // whether the gain holds still.
            dynamicGain.gain (db);
        }
    }

    for (int i = 0; i < n; ++i)
    {
        const bool held = holdSamples >= 1;
        if (held)
            --holdSamples;
        // Dry is the target both while a change waits and while the new path fills after it.
        const float fadeTarget = (reconfigurePending || held) ? 0.0f : 1.0f;
        fadeGain = fadeGain < fadeTarget ? std::min (fadeTarget, fadeGain + fadeStep) : std::max (fadeTarget, fadeGain - fadeStep);
        const float s = fadeGain * fadeGain * (3.0f - 2.0f * fadeGain);

        const float G = gains[i];
        for (int c = 0; c < count; ++c)
        {
            // The dry signal comes out latencySamples late, in step with the processed one, so the
            // fade blends two aligned signals. G acts on the processed side alone; at s = 0 the
            // output is exactly the delayed input.
            const float d = dryRing.pushAndRead (c, dry[c][i], latencySamples);
            out[c][i] = d + s * (G * out[c][i] - d);
        }
        dryRing.advance();
    }
    gridPhase = (gridPhase + n) % chunkLength;

    // One bad sample resets the module and silences this chunk only.
    for (int c = 0; c < count; ++c)
    {
        const float* y = chunk.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (y[i]))
            {
                // This also sets gridPhase back to 0, after the line above has advanced it, so the
                // next piece starts a new chunk from cleared states.
                clearRunningState (true);
                for (int k = 0; k < count; ++k)
                    chunk.clear (k, 0, n);
                return;
            }
    }
}

void Saturator::splitBands (const juce::dsp::AudioBlock<float>& block, int count, int N) noexcept
{
    if (numBands == 1)
    {
        // With one band there is no copy: the band works straight on the oversampled block. With
        // one channel both pointers name it.
        for (int c = 0; c < 2; ++c)
            bandData[0][c] = block.getChannelPointer ((size_t) std::min (c, count - 1));
        return;
    }

    auto& dest = bandData;
    for (int b = 0; b < numBands; ++b)
        for (int c = 0; c < 2; ++c)
            dest[b][c] = bandBuffers[b].getWritePointer (c);

    // The crossovers glide in steps of 16 samples, so their coefficients change at most once per
    // step and the split runs with fixed ones in between.
    for (int start = 0; start < N; start += 16)
    {
        const int len = std::min (16, N - start);
        updateCrossovers (false, len);
        // Both channels per sample: two independent filter chains side by side.
        const float* x[2] = { block.getChannelPointer (0), block.getChannelPointer ((size_t) (count - 1)) };
        for (int i = start; i < start + len; ++i)
            for (int c = 0; c < count; ++c)
            {
                float split[maxBandCount];
                splitSample (x[c][i], c, numBands, crossover, allPass, split);
                for (int b = 0; b < numBands; ++b)
                    dest[b][c][i] = split[b];
            }
    }
}

// Runs one band over one piece of a chunk: sets the smoothers' targets, follows the level, writes
// the drive, auto gain, mix and level ramps, updates power and meters, then calls the loop for the
// style. The bands share the ramps, so one band has to be finished before the next starts.
forcedinline void Saturator::processBandWork (int b, int count, int N, bool autoGainOn, float bumpDb, bool chunkStart, bool chunkEnd) noexcept
{
    auto& s = bands[b];
    const auto& p = band[b];
    const int style = bandStyles[b];
    const double R = oversampledRate;

    const bool bypass = p.byp.get() > 0.5f;
    const float drive = p.drive.get();
    s.driveDb.setTarget (drive);
    // Bypass glides the mix to 0 instead of cutting the band off; the sample loops take their
    // short dry way once the ramp has arrived there.
    s.mix.setTarget (bypass ? 0.0f : p.mix.get() / 100.0f);
    s.level.setTarget (dbToGain (p.level.get()));

    const float* c0 = bandData[b][0];
    const float* c1 = count == 2 ? bandData[b][1] : c0;

    // The auto gain follows the power measured up to the start of the chunk.
    if (chunkStart)
        s.autoGainDb.setTarget (autoGainOn ? autoGainTableDb (style, drive, (float) (10.0 * std::log10 (s.power + 1.0e-12)) + 3.0f)
                                           : 0.0f);

    const float toneDb = p.tone.get() * 0.1f;
    // Tone of 100 % is 10 dB. The coefficients are worked out again when it has moved by more than
    // 0.01 dB.
    if (std::abs (toneDb - s.lastToneDb) > 0.01f)
    {
        s.tilt.setup (8, (float) std::min (1200.0, 0.49 * R), 0.5f, toneDb);
        s.lastToneDb = toneDb;
    }
    const bool tape = style == styleTape;
    // The negated equality lets the NaN left by configure() count as a change.
    if (tape && ! (bumpDb == s.lastBumpDb))
    {
        s.bump.setup (4, (float) std::min (75.0, 0.49 * R), 1.1f, bumpDb);
        s.lastBumpDb = bumpDb;
    }

    // Envelope, dynamics and gain targets per group of 8, interpolated in between. Settled
    // smoothers hold their values for the whole run.
    const float depth = p.dyn.get() / 100.0f;
    const bool smoothing = s.driveDb.isRamping() || s.autoGainDb.isRamping() || s.mix.isRamping() || s.level.isRamping();
    // Read by runTapeStereo(). It has to be taken before the smoothers step below, since a ramp
    // that ends within this run still varies over it.
    mixLevelSettled = ! s.mix.isRamping() && ! s.level.isRamping();
    if (! smoothing)
    {
        std::fill (mixRamp.begin(), mixRamp.begin() + N, s.mix.current);
        std::fill (levelRamp.begin(), levelRamp.begin() + N, s.level.current);
    }
    // The envelope in lane 0 of a vector: attack while below the input, else release, picked by a
    // mask rather than a branch (the choice follows the signal's noise). The chunk's power sum
    // runs alongside.
    // The follower's input (the larger magnitude of the two channels), the run's peak and its power
    // sum are worked out ahead, four and two samples at a time.
    float* peaks = bandPeaks.data();
    const float peak = peaksOf (c0, c1, peaks, N);
    const double sum = powerSumOf (c0, c1, N);
    const Floats4 attack = Floats4 {} + coef.attack, release = Floats4 {} + coef.release;
    Floats4 envelope { s.envelope, 0.0f, 0.0f, 0.0f };
    auto follow = [&] (int i) {
        const Floats4 in { peaks[i], 0.0f, 0.0f, 0.0f };
        const Ints4 rising = envelope < in;
        // In lane 0 rising is all ones while the input lies above the envelope, so the bitwise
        // pick yields the attack factor (3 ms), and otherwise the release factor (60 ms).
        const Floats4 k = (Floats4) (((Ints4) attack & rising) | ((Ints4) release & ~rising));
        envelope = in + (envelope - in) * k;
    };

    // A stereo Tape band's treble emphasis ahead of its curve (the curve's input, both channels in
    // vector lanes) needs the drive ramp, which each group finishes at its end: it runs one group
    // behind, in the same loop as the next group's envelope, so that the two recursions overlap.
    const bool tapeStereo = count == 2 && style == styleTape;
    double* emphasised[2] = { shaperIn[0].data(), shaperIn[1].data() };
    const Floats4 preLowCoef = Floats4 {} + coef.preLow;
    Floats4 preLow { s.preLow[0], s.preLow[1], 0.0f, 0.0f };
    auto emphasise = [&] (int i) {
        const Floats4 g = Floats4 { c0[i], c1[i], 0.0f, 0.0f } * driveRamp[(size_t) i];
        // g minus its low-pass is the treble; adding 0.778 of it lifts the top by 5 dB and leaves
        // DC alone. prepareTapeRun() has the same formula for the scalar loop, so a change belongs
        // in both.
        preLow = g + (preLow - g) * preLowCoef;
        const Floats4 v = g + (trebleLift - 1.0f) * (g - preLow);
        emphasised[0][i] = v[0];
        emphasised[1][i] = v[1];
    };
    int pendingFrom = 0, pendingTo = 0; // the group whose emphasis waits

    // The smoothers first, as locals over the run (the ramps written here cannot alias them): their
    // values at the end of every group of 8, and the auto gain of each, as a batch while it moves.
    constexpr int maxGroups = (chunkLength * 16 + 7) / 8;
    float driveDbAt[maxGroups], autoGainAt[maxGroups];
    {
        SmoothedGain driveDb = s.driveDb, autoGainDb = s.autoGainDb, mixGain = s.mix, levelGain = s.level;
        const int groups = (N + 7) / 8;
        if (smoothing)
        {
            // Each smoother on its own (mostly only the auto gain moves): a settled one holds.
            stepSmoother<false, true> (driveDb, nullptr, driveDbAt, N);
            stepSmoother<false, true> (autoGainDb, nullptr, autoGainAt, N);
            stepSmoother<true, false> (mixGain, mixRamp.data(), nullptr, N);
            stepSmoother<true, false> (levelGain, levelRamp.data(), nullptr, N);
        }
        else
        {
            std::fill (driveDbAt, driveDbAt + groups, driveDb.current);
            std::fill (autoGainAt, autoGainAt + groups, autoGainDb.current);
        }
        bool autoStill = true;
        // autoCurve holds the last dB value and its gain. If the end of each group equals that
        // value, the stored gain serves and no exponential is needed.
        for (int g = 0; g < groups; ++g)
            autoStill = autoStill && autoGainAt[g] == s.autoCurve.db;
        if (autoStill)
            std::fill (autoGainAt, autoGainAt + groups, s.autoCurve.value);
        else
        {
            // Taken before the scaling below overwrites it in place, because autoCurve stores the
            // plain dB value.
            const float lastDb = autoGainAt[groups - 1];
            constexpr float log2Of10Over20 = 0.16609640474436813f;
            for (int g = 0; g < groups; ++g)
                autoGainAt[g] *= log2Of10Over20;
            exp2Batch (autoGainAt, autoGainAt, groups);
            s.autoCurve.gain (lastDb);
        }
        s.driveDb = driveDb;
        s.autoGainDb = autoGainDb;
        s.mix = mixGain;
        s.level = levelGain;
    }

    for (int start = 0, group = 0; start < N; start += 8, ++group)
    {
        const int L = std::min (8, N - start);
        // In the first group nothing waits yet, so the envelope runs alone. After that, the
        // waiting samples of the previous group are emphasised beside the new envelope steps.
        const int both = std::min (L, pendingTo - pendingFrom);
        for (int j = 0; j < both; ++j)
        {
            follow (start + j);
            emphasise (pendingFrom + j);
        }
        for (int j = both; j < L; ++j)
            follow (start + j);
        for (int i = pendingFrom + both; i < pendingTo; ++i)
            emphasise (i);
        if (tapeStereo)
        {
            pendingFrom = start;
            pendingTo = start + L;
        }
        float target = 0.0f;
        if (! (std::abs (depth) <= 0.001f))   // the level counts only with Dynamics away from 0
        {
            // Dynamics gives 0.6 dB of drive per dB of envelope above or below -20 dB, at most 15
            // dB either way, times the depth. An envelope of -10 dB at +50 % gives 10 * 0.6 * 0.5
            // = 3 dB more drive, and at -50 % 3 dB less.
            const float envDb = envelope[0] <= 1.0e-6f ? -90.0f : 20.0f * std::log10 (envelope[0]);
            target = depth * std::clamp ((envDb + 20.0f) * 0.6f, -15.0f, 15.0f);
        }
        // Covers 35 % of the way per group, which keeps the drive from jumping with the envelope.
        s.dynamicsDb += (target - s.dynamicsDb) * 0.35f;
        const float newDrive = s.driveCurve.gain (driveDbAt[group] + s.dynamicsDb);
        const float newAuto = autoGainAt[group];
        // A whole group's fractions j / 8 are exact eighths.
        const float fromDrive = s.driveGain, fromAuto = s.autoGain;
        float* driveTo = driveRamp.data() + start;
        float* autoTo = autoGainRamp.data() + start;
        if (L == 8)
        {
            // The last fraction is 1, so a group ends on its new gain and the next one sets out
            // from there without a step.
            static constexpr float eighths[8] = { 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f };
            for (int j = 0; j < 8; ++j)
            {
                driveTo[j] = fromDrive + (newDrive - fromDrive) * eighths[j];
                autoTo[j] = fromAuto + (newAuto - fromAuto) * eighths[j];
            }
        }
        else
            for (int j = 1; j <= L; ++j)
            {
                const float t = (float) j / (float) L;
                driveTo[j - 1] = fromDrive + (newDrive - fromDrive) * t;
                autoTo[j - 1] = fromAuto + (newAuto - fromAuto) * t;
            }
        s.driveGain = newDrive;
        s.autoGain = newAuto;
    }
    s.envelope = envelope[0];
    // The last group still waits here, with its drive ramp written by now.
    for (int i = pendingFrom; i < pendingTo; ++i)
        emphasise (i);
    if (tapeStereo)
    {
        s.preLow[0] = preLow[0];
        s.preLow[1] = preLow[1];
    }

    // The power takes in the whole chunk at its end.
    s.chunkPowerSum += sum;
    s.chunkPowerCount += N;
    if (chunkEnd)
    {
        // The mean covers the whole chunk, even one that came in pieces. The power follows a rise
        // with 0.4 s and a fall with 1.2 s; count and R are both at the oversampled rate.
        const double meanPower = s.chunkPowerSum / s.chunkPowerCount;
        const double tau = meanPower > s.power ? 0.4 : 1.2;
        s.power = meanPower + (s.power - meanPower) * std::exp (-s.chunkPowerCount / (tau * R));
        s.chunkPowerSum = 0.0;
        s.chunkPowerCount = 0;
    }

    // The meters take the run's peak times its final drive as the level into the curve. Saturation
    // is how far the curve lowers that level: Transformer at e = 2 gives 2 / sqrt (2) = 1.414, so
    // 3 dB.
    const float e = s.driveGain * peak;
    bandDriveDb[b].store (e > 1.0e-6f ? 20.0f * std::log10 (e) : -120.0f, std::memory_order_relaxed);
    float saturation = 0.0f;
    if (! bypass && e >= 1.0e-5f)
    {
        const float shaped = std::abs (styleShape (style, e));
        saturation = std::max (0.0f, 20.0f * std::log10 (e) - (shaped > 1.0e-6f ? 20.0f * std::log10 (shaped) : -120.0f));
    }
    bandSaturationDb[b].store (saturation, std::memory_order_relaxed);

    // Both channels in one pass: two independent chains of recursive filters side by side.
    float* x[2] = { bandData[b][0], bandData[b][count - 1] };
    if (count == 2 && style == styleTape)
        runTapeStereo (s, x, N, bypass, bumpDb);
    else if (count == 2)
        runBandStyle<2> (style, s, x, N, bypass, tape, bumpDb);
    else
        runBandStyle<1> (style, s, x, N, bypass, tape, bumpDb);
}

// The same body compiled with AVX2 allowed, as processBandWork() is inlined into it. It has to be
// reached through processBand(), which asks useAvx2() first, since a processor without these
// instructions would fault on them.
__attribute__ ((target ("avx2"))) void Saturator::processBandAvx2 (int b, int count, int N, bool autoGainOn, float bumpDb,
                                                                  bool chunkStart, bool chunkEnd) noexcept
{
    processBandWork (b, count, N, autoGainOn, bumpDb, chunkStart, chunkEnd);
}

void Saturator::processBand (int b, int count, int N, bool autoGainOn, float bumpDb, bool chunkStart, bool chunkEnd) noexcept
{
    if (vectorKernels::useAvx2())
        processBandAvx2 (b, count, N, autoGainOn, bumpDb, chunkStart, chunkEnd);
    else
        processBandWork (b, count, N, autoGainOn, bumpDb, chunkStart, chunkEnd);
}

// Turns the style number into a template argument once per run, so the sample loop needs no branch
// on it. configure() clamps the styles to 0..7, which leaves Warm Clip for the default.
template <int channels>
void Saturator::runBandStyle (int style, SatBandState& s, float* const* x, int N, bool bypass, bool tape, float bumpDb) noexcept
{
    switch (style)
    {
        case styleTape: runBand<styleTape, channels> (s, x, N, bypass, tape, bumpDb); break;
        case styleTube: runBand<styleTube, channels> (s, x, N, bypass, tape, bumpDb); break;
        case styleTriodePush: runBand<styleTriodePush, channels> (s, x, N, bypass, tape, bumpDb); break;
        case styleTransformer: runBand<styleTransformer, channels> (s, x, N, bypass, tape, bumpDb); break;
        case styleConsole: runBand<styleConsole, channels> (s, x, N, bypass, tape, bumpDb); break;
        case styleDiodeFuzz: runBand<styleDiodeFuzz, channels> (s, x, N, bypass, tape, bumpDb); break;
        case styleRectifier: runBand<styleRectifier, channels> (s, x, N, bypass, tape, bumpDb); break;
        default: runBand<styleWarmClip, channels> (s, x, N, bypass, tape, bumpDb); break;
    }
}

// The sample loop of a band, in place in x: drive, curve, the style's own filters, alignment, auto
// gain, tone and mix. processBandWork() sends stereo Tape to runTapeStereo() instead, which
// repeats these steps in vector form, so a change to Tape belongs in both.
template <int style, int channels>
void Saturator::runBand (SatBandState& s, float* const* x, int N, bool bypass, bool tape, float bumpDb) noexcept
{
    // These curves are asymmetric and produce DC along with the signal. The split lets the DC
    // blocker work on the even part while the odd part passes without that filter.
    constexpr bool split = style == styleTube || style == styleTriodePush || style == styleRectifier;
    const bool toneOn = std::abs (s.lastToneDb) > 0.01f;
    const bool bumpOn = tape && bumpDb > 0.01f;

    // The states are worked on as locals and written back after the loop, so a state added to the
    // band needs both the load and the store.
    float preLow[channels], deLow[channels], topLow[channels], transformerLow[channels], fuzzLow[channels],
        fuzzTop[channels], dcIn[channels], dcOut[channels], inPrev[channels];
    double wetPrev[channels], wetAligned[channels], dryAvgPrev[channels], dryAligned[channels];
    for (int c = 0; c < channels; ++c)
    {
        preLow[c] = s.preLow[c];
        deLow[c] = s.deLow[c];
        topLow[c] = s.topLow[c];
        transformerLow[c] = s.transformerLow[c];
        fuzzLow[c] = s.fuzzLow[c];
        fuzzTop[c] = s.fuzzTop[c];
        dcIn[c] = s.dcPrevIn[c];
        dcOut[c] = s.dcPrevOut[c];
        wetPrev[c] = s.wetPrev[c];
        wetAligned[c] = s.wetAligned[c];
        dryAvgPrev[c] = s.dryAvgPrev[c];
        dryAligned[c] = s.dryAligned[c];
        inPrev[c] = s.inPrev[c];
    }
    const float dcCoef = s.dcCoef;
    constexpr double third = 1.0 / 3.0; // the first-order all-pass of half a sample's delay
    // y = v - v' + k y', with k just below 1. dcIn and dcOut serve the even part in the split
    // styles and the whole wet signal in Diode Fuzz; no style uses them for both.
    auto dcBlock = [&] (int c, float v) {
        const float y = (v - dcIn[c]) + dcCoef * dcOut[c];
        dcIn[c] = v;
        dcOut[c] = y;
        return y;
    };

    if constexpr (style == styleTape)
    {
        prepareTapeRun (s, x, channels, N);
        // prepareTapeRun() has moved s.preLow on since the copy above was taken. Without this
        // reload the store after the loop would put the old state back.
        for (int c = 0; c < channels; ++c)
            preLow[c] = s.preLow[c];
    }

    for (int i = 0; i < N; ++i)
    {
        const float delta = deltaRamp[(size_t) i];
        const float drive = driveRamp[(size_t) i];
        float dryValue[channels];
        for (int c = 0; c < channels; ++c)
        {
            const float in = x[c][i];

            // The dry band takes the same one-sample delay as the wet one (half a sample of ADAA,
            // half of the all-pass below).
            const double a = 0.5 * ((double) in + inPrev[c]);
            // The all-pass y[n] = x[n - 1] + (x[n] - y[n - 1]) / 3 delays low frequencies by half
            // a sample. It needs the previous average, so dryAvgPrev may change only after this
            // line.
            dryAligned[c] = dryAvgPrev[c] + (a - dryAligned[c]) * third;
            dryAvgPrev[c] = a;
            inPrev[c] = in;

            const float g = in * drive;
            float h;
            if constexpr (style == styleTape)
            {
                const float y = adaaShapeWithIntegral (style, s.adaa[c], shaperIn[c][(size_t) i], shaperIntegral[c][(size_t) i]);
                // At DC the low-pass passes everything and (1 + 0.778) / 1.778 is 1. At the top
                // just 1 / 1.778 is left, 5 dB down, which undoes the emphasis ahead of the curve.
                const float y2 = (y + (trebleLift - 1.0f) * onePole (deLow[c], y, coef.deLow)) * (1.0f / trebleLift);
                h = onePole (topLow[c], y2, coef.topLow);
            }
            else if constexpr (split)
            {
                float odd, even;
                splitAdaaShape (style, s.split[c], g, odd, even);
                h = odd + dcBlock (c, even);
            }
            else if constexpr (style == styleTransformer)
            {
                const float l = onePole (transformerLow[c], g, coef.transformerLow);
                const float y = adaaShape (style, s.adaa[c], g);
                // Extra saturation for the lows below about 90 Hz. For a small l the bracket is
                // close to 0 and nothing changes; for a large one rationalTanh falls behind l, and
                // 85 % of the shortfall is taken out of y.
                h = y + 0.85f * (rationalTanh (1.2f * l) / 1.2f - l);
            }
            else if constexpr (style == styleDiodeFuzz)
            {
                // The lows below about 90 Hz are taken out ahead of the curve, and a low-pass at
                // 7.5 kHz softens what comes out of it.
                const float q = g - onePole (fuzzLow[c], g, coef.fuzzLow);
                h = onePole (fuzzTop[c], adaaShape (style, s.adaa[c], q), coef.fuzzTop);
            }
            else
            {
                h = adaaShape (style, s.adaa[c], g);
            }

            wetAligned[c] = wetPrev[c] + ((double) h - wetAligned[c]) * third;
            wetPrev[c] = h;
            dryValue[c] = (float) dryAligned[c];
        }

        const float mix = mixRamp[(size_t) i];
        // With Bypass settled the rest of the wet chain is skipped and its filters hold their
        // states. The curve and the alignment above have run on, so they are current when the band
        // comes back.
        if (mix <= 0.0f && bypass)
        {
            for (int c = 0; c < channels; ++c)
                x[c][i] = dryValue[c] - delta * dryValue[c];
            continue;
        }
        const float autoGain = autoGainRamp[(size_t) i];
        const float level = levelRamp[(size_t) i];
        for (int c = 0; c < channels; ++c)
        {
            float w = (float) wetAligned[c];
            if constexpr (style == styleDiodeFuzz)
                w = dcBlock (c, w);
            w *= autoGain;
            if (toneOn)
                w = s.tilt.processSample (w, c);
            if (bumpOn)
                w = s.dcHighPass.processSample (s.bump.processSample (w, c), c);
            // With mix and delta both at 1 the dry part cancels and w * level - dry is left: what
            // the band adds. In bypass the same term leaves silence.
            x[c][i] = dryValue[c] + mix * (w * level - dryValue[c]) - delta * dryValue[c];
        }
    }

    for (int c = 0; c < channels; ++c)
    {
        s.preLow[c] = preLow[c];
        s.deLow[c] = deLow[c];
        s.topLow[c] = topLow[c];
        s.transformerLow[c] = transformerLow[c];
        s.fuzzLow[c] = fuzzLow[c];
        s.fuzzTop[c] = fuzzTop[c];
        s.dcPrevIn[c] = dcIn[c];
        s.dcPrevOut[c] = dcOut[c];
        s.wetPrev[c] = wetPrev[c];
        s.wetAligned[c] = wetAligned[c];
        s.dryAvgPrev[c] = dryAvgPrev[c];
        s.dryAligned[c] = dryAligned[c];
        s.inPrev[c] = inPrev[c];
    }
}

// Fills shaperIn with the driven, emphasised input and shaperIntegral with the curve's
// antiderivative at those points, and moves s.preLow on. It needs driveRamp for the whole run,
// which processBandWork() has written by then.
void Saturator::prepareTapeRun (SatBandState& s, float* const* x, int channels, int N) noexcept
{
    // The treble emphasis runs ahead over the whole run, so that the curve's antiderivative can be
    // taken for all of it at once.
    for (int c = 0; c < channels; ++c)
    {
        double* p = shaperIn[c].data();
        float low = s.preLow[c];
        for (int i = 0; i < N; ++i)
        {
            const float g = x[c][i] * driveRamp[(size_t) i];
            p[i] = g + (trebleLift - 1.0f) * (g - onePole (low, g, coef.preLow));
        }
        s.preLow[c] = low;
        tapeIntegralRun (p, shaperIntegral[c].data(), N);
    }
}

namespace
{
// A StateVariableFilter's coefficients in every lane and its two channels' states in lanes 0 and 1;
// each step rounds as processSample does.
struct SvfPair
{
    // Copies of the filters' coefficients and states. What process() changes reaches the filters
    // through store() and not before.
    Floats4 a1, a2, a3, m0, m1, m2, ic1, ic2;

    explicit SvfPair (const StateVariableFilter& f) noexcept
        : a1 (Floats4 {} + f.a1), a2 (Floats4 {} + f.a2), a3 (Floats4 {} + f.a3), m0 (Floats4 {} + f.m0),
          m1 (Floats4 {} + f.m1), m2 (Floats4 {} + f.m2), ic1 { f.ic1eq[0], f.ic1eq[1], 0.0f, 0.0f },
          ic2 { f.ic2eq[0], f.ic2eq[1], 0.0f, 0.0f }
    {
    }

    // Two filters: the first's coefficients and channels in lanes 0 and 1, the second's in 2 and 3.
    SvfPair (const StateVariableFilter& f, const StateVariableFilter& g) noexcept
        : a1 { f.a1, f.a1, g.a1, g.a1 }, a2 { f.a2, f.a2, g.a2, g.a2 }, a3 { f.a3, f.a3, g.a3, g.a3 },
          m0 { f.m0, f.m0, g.m0, g.m0 }, m1 { f.m1, f.m1, g.m1, g.m1 }, m2 { f.m2, f.m2, g.m2, g.m2 },
          ic1 { f.ic1eq[0], f.ic1eq[1], g.ic1eq[0], g.ic1eq[1] }, ic2 { f.ic2eq[0], f.ic2eq[1], g.ic2eq[0], g.ic2eq[1] }
    {
    }

    // In the form for one filter, lanes 2 and 3 step too, on whatever the caller left there; store
    // (f) drops them.
    forcedinline Floats4 process (Floats4 x) noexcept
    {
        return svfStepEachLane (x, ic1, ic2, a1, a2, a3, m0, m1, m2);
    }

    void store (StateVariableFilter& f) const noexcept
    {
        f.ic1eq[0] = ic1[0];
        f.ic1eq[1] = ic1[1];
        f.ic2eq[0] = ic2[0];
        f.ic2eq[1] = ic2[1];
    }

    void store (StateVariableFilter& f, StateVariableFilter& g) const noexcept
    {
        store (f);
        g.ic1eq[0] = ic1[2];
        g.ic1eq[1] = ic1[3];
        g.ic2eq[0] = ic2[2];
        g.ic2eq[1] = ic2[3];
    }
};

// y[i] = adaaShapeWithIntegral (styleTape, s, p[i], F[i]) for i < n, in order: the divisions two
// at a time, a step too small to divide by taking the curve at the midpoint as the scalar form does.
void tapeAdaaRun (AdaaState& s, const double* p, const double* F, float* y, int n) noexcept
{
    if (n < 1)
        return;
    // The first step needs the state from the previous run. From the second on, both ends of each
    // step lie in p and F, so no output depends on the one before it and several can be worked out
    // at once.
    y[0] = adaaShapeWithIntegral (styleTape, s, p[0], F[0]);
    // quotientGroups() returns the index at which it stopped. The loop below does four samples
    // there one by one and hands the rest back to it, until fewer than four remain.
    int i = adaaKernels::quotientGroups (p, F, y, 1, n, 1.0e-7);
    while (vectorKernels::useAvx2() && i + 4 <= n) // a group with a step too small to divide by
    {
        for (int j = i; j < i + 4; ++j)
        {
            const double dj = p[j] - p[j - 1];
            y[j] = std::abs (dj) > 1.0e-7 ? (float) ((F[j] - F[j - 1]) / dj)
                                          : styleShape (styleTape, (float) ((p[j] + p[j - 1]) * 0.5));
        }
        i = adaaKernels::quotientGroups (p, F, y, i + 4, n, 1.0e-7);
    }
    for (; i + 2 <= n; i += 2)
    {
        const Doubles2 d = Doubles2 { p[i], p[i + 1] } - Doubles2 { p[i - 1], p[i] };
        // This may divide by zero; such a lane is replaced below by the curve at the midpoint. The
        // tests are negated so that a NaN step goes that way too, as in the scalar form.
        const Doubles2 q = (Doubles2 { F[i], F[i + 1] } - Doubles2 { F[i - 1], F[i] }) / d;
        y[i] = (float) q[0];
        y[i + 1] = (float) q[1];
        if (! (std::abs (d[0]) > 1.0e-7) || ! (std::abs (d[1]) > 1.0e-7))
            for (int j = i; j < i + 2; ++j)
                if (! (std::abs (d[j - i]) > 1.0e-7))
                    y[j] = styleShape (styleTape, (float) ((p[j] + p[j - 1]) * 0.5));
    }
    for (; i < n; ++i)
    {
        const double d = p[i] - p[i - 1];
        y[i] = std::abs (d) > 1.0e-7 ? (float) ((F[i] - F[i - 1]) / d) : styleShape (styleTape, (float) ((p[i] + p[i - 1]) * 0.5));
    }
    // Leaves the state that n scalar calls would leave, ready for the first step of the next run.
    s.x = p[n - 1];
    s.F = F[n - 1];
}

forcedinline Doubles2 pairOf (const double* v) noexcept { return Doubles2 { v[0], v[1] }; }
forcedinline Doubles2 pairOf (const float* v) noexcept { return Doubles2 { (double) v[0], (double) v[1] }; }
} // namespace

// The dry band's and the wet band's alignment of a stereo Tape run, and the wet band's treble
// de-emphasis and top low-pass between them, both channels in vector lanes.
struct TapeAligner
{
    // The matching states of SatBandState with both channels in one vector. inPrev is a widened
    // float, so the cast back in store() loses nothing.
    Doubles2 inPrev, dryAvgPrev, dryAligned, wetPrev, wetAligned;
    Floats4 deLow, topLow;
    const float kDe, kTop;

    TapeAligner (const SatBandState& s, float deCoef, float topCoef) noexcept
        : inPrev { s.inPrev[0], s.inPrev[1] }, dryAvgPrev { s.dryAvgPrev[0], s.dryAvgPrev[1] },
          dryAligned { s.dryAligned[0], s.dryAligned[1] }, wetPrev { s.wetPrev[0], s.wetPrev[1] },
          wetAligned { s.wetAligned[0], s.wetAligned[1] }, deLow { s.deLow[0], s.deLow[1], 0.0f, 0.0f },
          topLow { s.topLow[0], s.topLow[1], 0.0f, 0.0f }, kDe (deCoef), kTop (topCoef)
    {
    }

    // One sample of input and curve output per channel: { wet L, wet R, dry L, dry R }.
    forcedinline Floats4 step (float in0, float in1, float y0, float y1) noexcept
    {
        constexpr double third = 1.0 / 3.0; // the first-order all-pass of half a sample's delay

        // The dry band takes the same one-sample delay as the wet one (half a sample of ADAA,
        // half of the all-pass below).
        const Doubles2 in { (double) in0, (double) in1 };
        const Doubles2 a = 0.5 * (in + inPrev);
        dryAligned = dryAvgPrev + (a - dryAligned) * third;
        dryAvgPrev = a;
        inPrev = in;

        const Floats4 y { y0, y1, 0.0f, 0.0f };
        deLow = y + (deLow - y) * kDe;
        const Floats4 y2 = (y + (trebleLift - 1.0f) * deLow) * (1.0f / trebleLift);
        topLow = y2 + (topLow - y2) * kTop;
        const Doubles2 h { (double) topLow[0], (double) topLow[1] };
        // Reads wetPrev before it takes the new h, the same rule as on the dry side; the other way
        // round the all-pass would lose its delay.
        wetAligned = wetPrev + (h - wetAligned) * third;
        wetPrev = h;
        // Each conversion leaves two floats in the lower half of its vector, and movelh sets the
        // dry pair above the wet pair.
        return (Floats4) _mm_movelh_ps (_mm_cvtpd_ps ((__m128d) wetAligned), _mm_cvtpd_ps ((__m128d) dryAligned));
    }

    void store (SatBandState& s) const noexcept
    {
        for (int c = 0; c < 2; ++c)
        {
            s.inPrev[c] = (float) inPrev[c];
            s.dryAvgPrev[c] = dryAvgPrev[c];
            s.dryAligned[c] = dryAligned[c];
            s.wetPrev[c] = wetPrev[c];
            s.wetAligned[c] = wetAligned[c];
            s.deLow[c] = deLow[c];
            s.topLow[c] = topLow[c];
        }
    }
};

void Saturator::runTapeStereo (SatBandState& s, float* const* x, int N, bool bypass, float bumpDb) noexcept
{
    // Stereo Tape in stages over the run: antiderivatives, divided differences, then alignment,
    // filters and mix. shaperIn has to hold this band's emphasised input, and the ramps have to be
    // written.
    const bool toneOn = std::abs (s.lastToneDb) > 0.01f;
    const bool bumpOn = bumpDb > 0.01f;
    // The curve's input is ready (processBand worked out the emphasis): its antiderivatives.
    for (int c = 0; c < 2; ++c)
        tapeIntegralRun (shaperIn[c].data(), shaperIntegral[c].data(), N);
    for (int c = 0; c < 2; ++c)
        tapeAdaaRun (s.adaa[c], shaperIn[c].data(), shaperIntegral[c].data(), tapeShaped[c].data(), N);

    TapeAligner aligner (s, coef.deLow, coef.topLow);
    const float* shaped[2] = { tapeShaped[0].data(), tapeShaped[1].data() };

    // Not bypassed, with the head bump: all in one pass, so that the recursions overlap.
    if (! bypass && bumpOn)
    {
        // Mix and level often hold still over a run, and Delta Listen is mostly idle.
        const auto holds = [N] (const std::vector<float>& v) {
            bool same = true;
            for (int i = 1; i < N; ++i)
                same = same & (v[(size_t) i] == v[0]);
            return same;
        };
        // holds() goes through the whole ramp, so it runs just when the smoothers were not already
        // known to be still.
        const bool steady = mixLevelSettled || (holds (mixRamp) && holds (levelRamp));
        // Picks the simplest mix that fits the run: fixed mix and level, their ramps, or the ramps
        // with the delta term. A delta still fading counts as not idle.
        const int mode = ! deltaIdle ? mixPerSampleWithDelta : (steady ? mixSteady : mixPerSample);
        if (toneOn)
            mode == mixSteady ? tapeStereoFused<true, mixSteady> (s, x, N, aligner)
                              : (mode == mixPerSample ? tapeStereoFused<true, mixPerSample> (s, x, N, aligner)
                                                      : tapeStereoFused<true, mixPerSampleWithDelta> (s, x, N, aligner));
        else
            mode == mixSteady ? tapeStereoFused<false, mixSteady> (s, x, N, aligner)
                              : (mode == mixPerSample ? tapeStereoFused<false, mixPerSample> (s, x, N, aligner)
                                                      : tapeStereoFused<false, mixPerSampleWithDelta> (s, x, N, aligner));
        return;
    }

    // Else first the aligned dry and wet signals of every sample, as frames { wet L, wet R, dry L, dry R }.
    float* frames = tapeFrames.data();
    for (int i = 0; i < N; ++i)
    {
        const Floats4 frame = aligner.step (x[0][i], x[1][i], shaped[0][i], shaped[1][i]);
        std::memcpy (frames + 4 * i, &frame, sizeof (frame));
    }
    // The aligner has run over the whole input, bypassed stretches included, so its states go back
    // here. In the pass above, tapeStereoFused() stores its own copy.
    aligner.store (s);

    // Then the filters and the mix, in runs that are either bypassed (the filters hold) or not.
    for (int start = 0; start < N;)
    {
        // While Bypass glides in, the first samples still have a mix above 0 and go the wet way.
        // From the sample where it reaches 0 the filters hold, as in runBand().
        const bool dry = bypass && mixRamp[(size_t) start] <= 0.0f;
        int end = start + 1;
        while (end < N && (bypass && mixRamp[(size_t) end] <= 0.0f) == dry)
            ++end;
        if (dry)
            tapeStereoDry (x, start, end);
        else if (toneOn)
            bumpOn ? tapeStereoWet<true, true> (s, x, start, end) : tapeStereoWet<true, false> (s, x, start, end);
        else
            bumpOn ? tapeStereoWet<false, true> (s, x, start, end) : tapeStereoWet<false, false> (s, x, start, end);
        start = end;
    }
}

namespace
{
forcedinline Floats4 loadFrame (const float* f) noexcept
{
    // memcpy makes no demand on the alignment of f, which a vector read through a cast pointer
    // would.
    Floats4 v;
    std::memcpy (&v, f, sizeof (v));
    return v;
}

// dry + mix (w level - dry) - delta dry in lanes 0 and 1, for w and dry in lanes 0 and 1.
forcedinline void mixOut (float* const* x, int i, Floats4 w, Floats4 dry, float mix, float level, float delta) noexcept
{
    const Floats4 out = dry + mix * (w * level - dry) - delta * dry;
    x[0][i] = out[0];
    x[1][i] = out[1];
}

// The same without "Delta Listen" (a delta of 0 takes nothing away).
forcedinline void mixOut (float* const* x, int i, Floats4 w, Floats4 dry, float mix, float level) noexcept
{
    const Floats4 out = dry + mix * (w * level - dry);
    x[0][i] = out[0];
    x[1][i] = out[1];
}
} // namespace

// Alignment, tilt, head bump, DC high-pass and mix in one loop. Bump and high-pass share a vector
// step in which the high-pass works on the sample before, so the output lags the loop by one. N
// has to be at least 1, as sample 0 is read without a test.
template <bool toneOn, int mixMode>
forcedinline void Saturator::tapeStereoFusedWork (SatBandState& s, float* const* x, int N, const TapeAligner& start) noexcept
{
    // A local copy: the outputs written below cannot alias it, so its state stays in registers.
    TapeAligner aligner (start);
    // As tapeStereoWet with the bump, each frame taken from the aligner as it comes.
    const float* shaped[2] = { tapeShaped[0].data(), tapeShaped[1].data() };
    SvfPair tilt (s.tilt), pair (s.bump, s.dcHighPass);
    auto wetOf = [&] (Floats4 frame, int i) {
        // The gain also scales the dry lanes of the frame, but just lanes 0 and 1 of the result
        // are used further on.
        Floats4 w = frame * autoGainRamp[(size_t) i];
        if constexpr (toneOn)
            w = tilt.process (w);
        return w;
    };
    // Takes lanes 0 and 1 from low and lanes 2 and 3 from high; indices 6 and 7 are the upper half
    // of the second vector.
    auto lanes = [] (Floats4 low, Floats4 high) { return __builtin_shufflevector (low, high, 0, 1, 6, 7); };
    const float steadyMix = mixRamp[0], steadyLevel = levelRamp[0];
    auto out = [&] (int i, Floats4 w, Floats4 dry) {
        if constexpr (mixMode == mixPerSampleWithDelta)
            mixOut (x, i, w, dry, mixRamp[(size_t) i], levelRamp[(size_t) i], deltaRamp[(size_t) i]);
        else if constexpr (mixMode == mixPerSample)
            mixOut (x, i, w, dry, mixRamp[(size_t) i], levelRamp[(size_t) i]);
        else
            mixOut (x, i, w, dry, steadyMix, steadyLevel);
    };

    Floats4 frame = aligner.step (x[0][0], x[1][0], shaped[0][0], shaped[1][0]);
    Floats4 ic1 = pair.ic1, ic2 = pair.ic2;
    // Sample 0 has no predecessor for the high-pass, so that half of the step is thrown away and
    // its states are put back.
    Floats4 bumped = pair.process (wetOf (frame, 0));
    pair.ic1 = lanes (pair.ic1, ic1);
    pair.ic2 = lanes (pair.ic2, ic2);
    Floats4 dry = __builtin_shufflevector (frame, frame, 2, 3, 2, 3);

    for (int i = 1; i < N; ++i)
    {
        frame = aligner.step (x[0][i], x[1][i], shaped[0][i], shaped[1][i]);
        // With three samples the step above bumps 0; i = 1 bumps 1 and high-passes 0; i = 2 bumps
        // 2 and high-passes 1; the step after the loop high-passes 2.
        const Floats4 o = pair.process (__builtin_shufflevector (wetOf (frame, i), bumped, 0, 1, 4, 5));
        // dry still belongs to sample i - 1 here, and it may be overwritten in x because the
        // aligner has already read sample i. Both bumped and dry move on after this line, not
        // before.
        out (i - 1, __builtin_shufflevector (o, o, 2, 3, 2, 3), dry);
        bumped = o;
        dry = __builtin_shufflevector (frame, frame, 2, 3, 2, 3);
    }

    // The last step is the mirror of the first: the bump has no new sample, so its states are kept
    // from before the step and the high-pass states are taken from after it.
    ic1 = pair.ic1;
    ic2 = pair.ic2;
    const Floats4 o = pair.process (__builtin_shufflevector (bumped, bumped, 0, 1, 0, 1));
    pair.ic1 = lanes (ic1, pair.ic1);
    pair.ic2 = lanes (ic2, pair.ic2);
    out (N - 1, __builtin_shufflevector (o, o, 2, 3, 2, 3), dry);
    aligner.store (s);
    pair.store (s.bump, s.dcHighPass);
    if constexpr (toneOn)
        tilt.store (s.tilt);
}

template <bool toneOn, int mixMode>
__attribute__ ((target ("avx2"))) void Saturator::tapeStereoFusedAvx2 (SatBandState& s, float* const* x, int N,
                                                                     const TapeAligner& start) noexcept
{
    tapeStereoFusedWork<toneOn, mixMode> (s, x, N, start);
}

template <bool toneOn, int mixMode>
void Saturator::tapeStereoFused (SatBandState& s, float* const* x, int N, const TapeAligner& start) noexcept
{
    // runTapeStereo() is itself compiled for the baseline, even when processBandAvx2() calls it,
    // so the choice has to be made again here.
    if (vectorKernels::useAvx2())
        tapeStereoFusedAvx2<toneOn, mixMode> (s, x, N, start);
    else
        tapeStereoFusedWork<toneOn, mixMode> (s, x, N, start);
}

void Saturator::tapeStereoDry (float* const* x, int start, int end) noexcept
{
    // The stretch with Bypass settled: the aligned dry signal less its delta share, so with Delta
    // Listen fully on it is silent.
    const float* frames = tapeFrames.data();
    for (int i = start; i < end; ++i)
    {
        const Floats4 f = loadFrame (frames + 4 * i);
        const Floats4 dry = __builtin_shufflevector (f, f, 2, 3, 2, 3);
        const Floats4 out = dry - deltaRamp[(size_t) i] * dry;
        x[0][i] = out[0];
        x[1][i] = out[1];
    }
}

// Filters and mix for samples start to end - 1 of the prepared frames. start has to lie below end,
// as the way with the bump takes the first sample without a test; runTapeStereo() makes each
// stretch at least one sample long.
template <bool toneOn, bool bumpOn>
void Saturator::tapeStereoWet (SatBandState& s, float* const* x, int start, int end) noexcept
{
    const float* frames = tapeFrames.data();
    SvfPair tilt (s.tilt);
    // Steps the tilt, so it has to be called once per sample and in order. dryAt() just reads the
    // frame, which is why it can be called one sample late.
    auto wetAt = [&] (int i) {
        const Floats4 f = loadFrame (frames + 4 * i);
        Floats4 w = f * autoGainRamp[(size_t) i];
        if constexpr (toneOn)
            w = tilt.process (w);
        return w;
    };
    auto dryAt = [&] (int i) {
        const Floats4 f = loadFrame (frames + 4 * i);
        return __builtin_shufflevector (f, f, 2, 3, 2, 3);
    };

    if constexpr (! bumpOn)
    {
        for (int i = start; i < end; ++i)
            mixOut (x, i, wetAt (i), dryAt (i), mixRamp[(size_t) i], levelRamp[(size_t) i], deltaRamp[(size_t) i]);
    }
    else
    {
        // The head bump in lanes 0 and 1 and the DC high-pass after it in lanes 2 and 3, one sample
        // behind: each lane steps as its own filter does, and a sample leaves the pair one step late.
        SvfPair pair (s.bump, s.dcHighPass);
        auto lanes = [] (Floats4 low, Floats4 high) { return __builtin_shufflevector (low, high, 0, 1, 6, 7); };

        // The first sample through the bump alone.
        Floats4 ic1 = pair.ic1, ic2 = pair.ic2;
        Floats4 bumped = pair.process (wetAt (start));
        pair.ic1 = lanes (pair.ic1, ic1);
        pair.ic2 = lanes (pair.ic2, ic2);

        for (int i = start + 1; i < end; ++i)
        {
            // o carries the bumped sample i in lanes 0 and 1 and the finished sample i - 1 in
            // lanes 2 and 3, so the mix takes the ramps of i - 1.
            const Floats4 o = pair.process (__builtin_shufflevector (wetAt (i), bumped, 0, 1, 4, 5));
            mixOut (x, i - 1, __builtin_shufflevector (o, o, 2, 3, 2, 3), dryAt (i - 1), mixRamp[(size_t) (i - 1)],
                    levelRamp[(size_t) (i - 1)], deltaRamp[(size_t) (i - 1)]);
            bumped = o;
        }

        // The last sample through the high-pass alone.
        ic1 = pair.ic1;
        ic2 = pair.ic2;
        const Floats4 o = pair.process (__builtin_shufflevector (bumped, bumped, 0, 1, 0, 1));
        pair.ic1 = lanes (ic1, pair.ic1);
        pair.ic2 = lanes (ic2, pair.ic2);
        mixOut (x, end - 1, __builtin_shufflevector (o, o, 2, 3, 2, 3), dryAt (end - 1), mixRamp[(size_t) (end - 1)],
                levelRamp[(size_t) (end - 1)], deltaRamp[(size_t) (end - 1)]);
        // The filters were worked on as copies; storing them lets the next stretch or run carry on
        // from here.
        pair.store (s.bump, s.dcHighPass);
    }
    if constexpr (toneOn)
        tilt.store (s.tilt);
}

void Saturator::applyWow (juce::AudioBuffer<float>& chunk, int count, int n) noexcept
{
    // Delays the summed signal in two steps: by the difference between the two oversamplers (0 for
    // the longer one), so that HQ leaves the latency alone, and by the centre delay around which
    // Wow swings.
    const int align = std::max (latency8x, latency16x) - oversamplerInUse().baseLatency;

    int tapeBands = 0;
    for (int b = 0; b < numBands; ++b)
        if (bandStyles[b] == styleTape && band[b].byp.get() <= 0.5f)
            ++tapeBands;
    // Wow scales with the share of bands that are Tape and not bypassed. At 48 kHz the centre is
    // 17, so 50 % with one such band of two gives 0.5 * 0.5 * 13 = 3.25 samples of swing. The 4
    // samples held back keep the shortest delay at 4.
    const float depth = wowParam.get() / 100.0f * (float) tapeBands / (float) numBands * (float) (wowCentreDelay - 4);
    const bool moving = depth > 0.01f;

    const double fastStep = twoPi * 1.35 / sampleRate, slowStep = twoPi * 0.55 / sampleRate;
    constexpr double wrap = 6.2831854820251465;
    const float maxDelay = (float) (wowRing.size - 4);
    const auto advancePhases = [&]
    {
        wowPhaseFast += fastStep;
        wowPhaseSlow += slowStep * (1.0 + 0.05 * wowDrift);
        // One subtraction is enough, as a step is a small fraction of a turn.
        if (wowPhaseFast > wrap)
            wowPhaseFast -= wrap;
        if (wowPhaseSlow > wrap)
            wowPhaseSlow -= wrap;
    };

    if (! moving)
    {
        // The phases run on; each channel goes through the alignment and the centre delay in one pass.
        for (int i = 0; i < n; ++i)
        {
            advancePhases();
        }
        // Both channels start from the same write index, so it moves on after the channel loop.
        // Unsigned arithmetic and the mask wrap the positions round the ring.
        const uint32_t wa = alignRing.writeIndex, ww = wowRing.writeIndex;
        const uint32_t ma = (uint32_t) alignRing.mask, mw = (uint32_t) wowRing.mask;
        for (int c = 0; c < count; ++c)
        {
            float* y = chunk.getWritePointer (c);
            float* a = alignRing.data.data() + (size_t) c * (size_t) alignRing.size;
            float* w = wowRing.data.data() + (size_t) c * (size_t) wowRing.size;
            for (int i = 0; i < n; ++i)
            {
                float x = y[i];
                if (align >= 1)
                {
                    a[(wa + (uint32_t) i) & ma] = x;
                    x = a[(wa + (uint32_t) i - (uint32_t) align) & ma];
                }
                // Writing ahead of reading lets a delay shorter than the run pick up samples
                // written in this same loop.
                w[(ww + (uint32_t) i) & mw] = x;
                y[i] = w[(ww + (uint32_t) i - (uint32_t) wowCentreDelay) & mw];
            }
        }
        if (align >= 1)
            alignRing.writeIndex += (uint32_t) n;
        wowRing.writeIndex += (uint32_t) n;
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        float w = 0.0f;
        if (moving)
        {
            // Draws a new drift target four times a second. randomState is a 48-bit linear
            // congruential generator; its bits 16 to 47 give u between 0 and 1, and the target
            // lies between -1 and 1.
            if (--wowDriftCountdown < 1)
            {
                wowDriftCountdown = (int) (sampleRate * 0.25);
                randomState = (25214903917ull * randomState + 11ull) & ((1ull << 48) - 1ull);
                const double u = (double) ((randomState >> 16) & 0xffffffffull) * (1.0 / 4294967296.0);
                wowDriftTarget = (float) std::min (u, 0.9999999) * 2.0f - 1.0f;
            }
            // Covers 0.005 % of the way per sample, a time constant of about 20000 samples, and so
            // stays within the range of the targets.
            wowDrift += (wowDriftTarget - wowDrift) * 0.00005f;
            // The weights add up to 1, so w stays within -1 to 1 and the swing within depth.
            w = 0.1f * wowDrift + 0.28f * (float) std::sin (wowPhaseFast) + 0.62f * (float) std::sin (wowPhaseSlow);
        }
        advancePhases();

        for (int c = 0; c < count; ++c)
        {
            float* y = chunk.getWritePointer (c);
            float x = y[i];
            if (align >= 1)
                x = alignRing.pushAndRead (c, x, align);
            wowRing.write (c, x);
            if (moving)
            {
                // At least 1, so that k - 1 is not negative, and at most size - 4, so that k + 2
                // stays inside the ring.
                const float d = std::min (std::max ((float) wowCentreDelay + depth * w, 1.0f), maxDelay);
                const int k = (int) d;
                const float t = d - (float) k;
                const float p0 = wowRing.read (c, k - 1), p1 = wowRing.read (c, k), p2 = wowRing.read (c, k + 1),
                            p3 = wowRing.read (c, k + 2);
                // A cubic that gives p1 at t = 0 and p2 at t = 1, with slopes from the outer
                // neighbours. A delay of 18.25 gives k = 18 and t = 0.25, a quarter of the way
                // from 18 to 19 samples back.
                y[i] = p1 + t * ((p2 - p0) * 0.5f + t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3 + t * ((p3 - p0) * 0.5f + 1.5f * (p1 - p2))));
            }
            else
            {
                y[i] = wowRing.read (c, wowCentreDelay);
            }
        }
        if (align >= 1)
            alignRing.advance();
        wowRing.advance();
    }
}

// Feeds the meters and returns the gain, in dB, that processChunk() glides towards. The chunk
// arrives before that gain is applied, so the output meter does not hear the correction and
// reference - out is the whole amount needed.
float Saturator::dynamicGainStep (int count, int n, const juce::AudioBuffer<float>& chunk, bool chunkStart) noexcept
{
    // The target for this chunk, from what the meters heard before it. A module before this one
    // may feed the tap; while its blocks keep coming (until 8192 samples after the last one), its
    // loudness is the reference.
    if (chunkStart)
    {
        const float in = inputMeter.shortTerm.load (std::memory_order_relaxed);
        const float out = outputMeter.shortTerm.load (std::memory_order_relaxed);
        const bool feederStopped = tapSamplesSinceNew - loudnessTap.length > 8192;
        const float reference = feederStopped ? in : loudnessTap.meter.getLoudness (30);
        // While Delta Listen is up, or when either side is too quiet, the target keeps its last
        // value, so a pause does not push the gain to its limit. A reference of -20 and an output
        // of -14 give -6 dB.
        if (autogainParam.get() <= 0.5f)
            dynamicGainTargetDb = 0.0f;
        else if (deltaMix <= 0.0f && reference > -45.0f && out > -60.0f)
            dynamicGainTargetDb = std::clamp (reference - out, -8.0f, 8.0f);
    }

    const float* dry[2] = { dryCopy.getReadPointer (0), dryCopy.getReadPointer (count - 1) };
    const float* wet[2] = { chunk.getReadPointer (0), chunk.getReadPointer (count - 1) };
    LufsMeter::processPair (inputMeter, dry, outputMeter, wet, count, n);
    loudnessTap.advance (n);
    // A changed serial means a new block has reached the tap: the count starts over and takes in
    // this chunk below.
    if (loudnessTap.serial != tapSerialSeen)
    {
        tapSerialSeen = loudnessTap.serial;
        tapSamplesSinceNew = 0;
    }
    // The cap keeps the count from overflowing when no feeder shows up for a long time.
    tapSamplesSinceNew = std::min (tapSamplesSinceNew + n, 1 << 30);
    return dynamicGainTargetDb;
}

//==================================================================================================
void Saturator::processDryCopy (juce::AudioBuffer<float>& dry)
{
    // Sends a dry signal through the same band tree at the base rate and adds the bands up again,
    // which turns its phase as the splits turn that of the processed signal. One band has no
    // split, so nothing is done.
    const int n = dry.getNumSamples();
    if (numBands < 2 || n < 1)
        return;

    const float ceiling = (float) (0.45 * sampleRate);
    // Follows the gliding crossoverHz and not the parameters, so the phase matches the splits as
    // they stand now.
    for (int i = 0; i < 3; ++i)
        baseCrossover[i].setCutoff (std::min (ceiling, crossoverHz[i]));
    setAllPass (baseAllPass[0], crossoverHz[1]);
    setAllPass (baseAllPass[1], crossoverHz[2]);
    setAllPass (baseAllPass[2], crossoverHz[2]);

    for (int c = 0; c < std::min (dry.getNumChannels(), 2); ++c)
    {
        float* x = dry.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            float split[maxBandCount];
            splitSample (x[i], c, numBands, baseCrossover, baseAllPass, split);
            float sum = 0.0f;
            for (int b = 0; b < numBands; ++b)
                sum += split[b];
            x[i] = sum;
        }
    }
}

//==================================================================================================
void Saturator::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    // Turns a valid scan into suggested values and notes in result; the parameters themselves are
    // not set here.
    if (! f.valid)
        return;

    struct SourceSetting
    {
        int style;
        float drive, mix, dynamics;
        const char* note;
    };
    // The rows are picked by f.source, so their order has to match the source numbers. The clamp
    // below keeps an index from outside within the table.
    static const SourceSetting settings[8] = {
        { styleTape, 4.0f, 100.0f, 0.0f, "Tape: the safest colour for unknown material" },
        { styleTube, 4.0f, 80.0f, -25.0f, "Tube: even harmonics thicken a voice without fuzz" },
        { styleTape, 6.0f, 100.0f, -20.0f, "Tape: rounds the transients and glues the kit" },
        { styleTube, 7.0f, 100.0f, 0.0f, "Tube on the upper band: harmonics make the bass audible on small speakers" },
        { styleTriodePush, 8.0f, 100.0f, 0.0f, "Triode push-pull: dense odd harmonics, amp-like grit" },
        { styleConsole, 3.5f, 100.0f, 0.0f, "Console: clean until it is pushed, then firm" },
        { styleTube, 4.0f, 85.0f, 0.0f, "Tube: warmth and a softer attack on keys" },
        { styleTape, 2.5f, 100.0f, 0.0f, "Tape: gentle glue and a softer top end for the mix" },
    };
    const int source = std::clamp (f.source, 0, 7);
    const bool bass = source == sourceBass, fullMix = source == sourceFullMix;
    const auto& set = settings[source];

    float d = set.drive;
    // Dense material with a crest below 10 dB gets 2 dB less, spiky material above 17 dB gets 1.5
    // dB more.
    if (f.crestDb < 10.0f)
        d -= 2.0f;
    else if (f.crestDb > 17.0f)
        d += 1.5f;
    const float lo = fullMix ? 2.0f : 1.0f;
    // A quieter recording needs more drive to get as far into the curve. With d = 4 and a peak of
    // -6 dB: 4 + 8 - 2 = 10 dB. The -40 limits what a near-silent scan can add, and the result is
    // rounded to half a dB.
    const float drive = std::round (2.0f * std::clamp (d - std::max (f.peakDb - 2.0f, -40.0f) - 2.0f, lo, 30.0f)) / 2.0f;
    // A dull tilt gets 15 % more treble except on bass, and a bright or harsh one 20 % less.
    const float tone = (f.tilt < -3.0f && ! bass) ? 15.0f : ((f.tilt > -0.5f || f.harshDb > 2.0f) ? -20.0f : 0.0f);

    auto bandSet = [&] (int b, const char* key, float v) { result.set (bandParamId (*this, b, key), v); };
    // This covers the bands that the suggestion leaves unused too, so an old bypass or level does
    // not linger in them.
    for (int b = 0; b < maxBands; ++b)
    {
        bandSet (b, "byp", 0.0f);
        bandSet (b, "level", 0.0f);
    }

    if (bass && maxBands > 1)
    {
        // The choice index is the count less one: 1 means two bands, and the 0 in the other branch
        // means one.
        result.set (paramId ("bands"), 1.0f);
        result.set (paramId ("x1"), 120.0f);
        bandSet (0, "style", (float) styleTransformer);
        // The low band gets 6 dB less drive than the upper one, but not less than 0.
        bandSet (0, "drive", std::max (drive - 6.0f, 0.0f));
        bandSet (0, "tone", 0.0f);
        bandSet (0, "dyn", 0.0f);
        bandSet (0, "mix", 100.0f);
        bandSet (1, "style", (float) set.style);
        bandSet (1, "drive", drive);
        bandSet (1, "tone", tone);
        bandSet (1, "dyn", set.dynamics);
        bandSet (1, "mix", 100.0f);
        result.addNote ("2 bands at 120 Hz: transformer below keeps the sub solid");
    }
    else
    {
        if (maxBands > 1)
            result.set (paramId ("bands"), 0.0f);
        bandSet (0, "style", (float) set.style);
        bandSet (0, "drive", drive);
        bandSet (0, "tone", tone);
        bandSet (0, "dyn", set.dynamics);
        bandSet (0, "mix", set.mix);
    }

    result.set (paramId ("autogain"), 1.0f);
    result.set (paramId ("bump"), (source == sourceDrums || fullMix) ? 35.0f : 20.0f);
    result.set (paramId ("wow"), 0.0f);

    result.addNote (set.note);
    result.addNote ("Drive " + formatFixed (drive, 1) + " dB - loud moments sit about " + juce::String ((int) std::nearbyint (d))
                    + " dB into the curve (crest " + formatFixed (f.crestDb, 1) + " dB)");
    if (std::abs (set.dynamics) > 1.0f)
        result.addNote ("Dynamics " + juce::String ((int) std::nearbyint (set.dynamics)) + "% - peaks stay cleaner than the body");
}
} // namespace zt
