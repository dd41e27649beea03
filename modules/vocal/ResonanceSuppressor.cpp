#include "modules/vocal/ResonanceSuppressor.h"

#include "core/dsp/PreciseLogExpKernels.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>
#include <complex>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
constexpr double twoPi = 6.28318530717958647692;
constexpr float log2Of10 = 3.3219280949f;
constexpr float tenLog10Of2 = 3.0102999566f; // 10 log10 (x) = tenLog10Of2 x log2 (x)
constexpr float levelFloor = 1.0e-14f;       // added before a logarithm: silence reads -140 dB
constexpr int maxLongFrames = 1048576;

using Complex = std::complex<float>;

// The value limited to lo .. hi; NaN gives lo.
float limited (float v, float lo, float hi) noexcept { return v >= lo ? (v <= hi ? v : hi) : lo; }

int choice (const FloatParam& p, int last) noexcept { return (int) limited (std::round (p.get()), 0.0f, (float) last); }

// Finite check of a whole array: x * 0 is 0 for finite x and NaN for infinities and NaN.
bool allFinite (const std::vector<float>& v) noexcept
{
    float sum = 0.0f;
    for (float x : v)
        sum += x * 0.0f;
    return sum == 0.0f;
}

using BinWindows = ResonanceSuppressor::SpectralEngine::BinWindows;

// dst[i] := the mean of src over the window of bin i, from a prefix sum so every bin costs the same
// (only the lone DC bin of a two-bin spectrum keeps its own value).
void octaveMean (const float* src, float* dst, int bins, const BinWindows& w, double* prefix) noexcept
{
    prefix[0] = 0.0;
    for (int i = 0; i < bins; ++i)
        prefix[i + 1] = prefix[i] + (double) src[i];
    for (int i = 0; i < bins; ++i)
    {
        const int lo = w.lo[(size_t) i], hi = w.hi[(size_t) i];
        dst[i] = hi < lo ? src[i] : (float) ((prefix[hi + 1] - prefix[lo]) * (double) w.inverseCount[(size_t) i]);
    }
}

// The broad level under the peaks: three passes of a windowed mean over the bins above threshold,
// each clipping every bin to the previous pass plus the allowance, so peaks hardly lift it. A bin
// without a candidate in its window keeps its own value.
void robustBody (const float* src, float* dst, int bins, int topBin, float threshold, float allowance,
                 const BinWindows& w, double* prefixSum, double* prefixCount, double* inverseCount) noexcept
{
    prefixCount[0] = 0.0;
    for (int j = 0; j < bins; ++j)
        prefixCount[j + 1] = prefixCount[j] + ((j >= 1 && j <= topBin && src[j] > threshold) ? 1.0 : 0.0);
    // The candidates in each bin's window are the same in every pass: one division per bin (0 for
    // a window without any).
    for (int k = 0; k < bins; ++k)
    {
        const int lo = w.lo[(size_t) k], hi = w.hi[(size_t) k];
        const double count = hi < lo ? 0.0 : prefixCount[hi + 1] - prefixCount[lo];
        inverseCount[k] = count > 0.5 ? 1.0 / count : 0.0;
    }

    for (int pass = 0; pass < 3; ++pass)
    {
        prefixSum[0] = 0.0;
        for (int j = 0; j < bins; ++j)
        {
            double v = 0.0;
            if (j >= 1 && j <= topBin && src[j] > threshold)
                v = pass == 0 ? src[j] : std::min (src[j], dst[j] + allowance);
            prefixSum[j + 1] = prefixSum[j] + v;
        }
        for (int k = 0; k < bins; ++k)
        {
            const int lo = w.lo[(size_t) k], hi = w.hi[(size_t) k];
            dst[k] = inverseCount[k] > 0.0 ? (float) ((prefixSum[hi + 1] - prefixSum[lo]) * inverseCount[k]) : src[k];
        }
    }
}

// The largest power over the bins from max(1, k - q) to min(k + q, topBin), q the half width of
// bin k, for each k up to topBin: the larger of the maxima of two overlapping runs of a power of
// two bins that cover the window, from a table whose level m holds the maxima of 2^m bins from each
// bin on (levels 1 .. numLevels, bins entries each). The bins above the top hold its value.
void peakHold (const float* power, float* held, const int* halfWidth, int topBin, int bins, float* levels,
               int numLevels) noexcept
{
    const float* below = power;
    for (int m = 1; m <= numLevels; ++m)
    {
        float* level = levels + (size_t) (m - 1) * (size_t) bins;
        const int half = 1 << (m - 1);
        for (int i = 1; i + 2 * half - 1 <= topBin; ++i)
            level[i] = std::max (below[i], below[i + half]);
        below = level;
    }
    for (int k = 0; k <= topBin; ++k)
    {
        const int lo = std::max (1, k - halfWidth[k]);
        const int hi = std::min (k + halfWidth[k], topBin);
        if (hi < lo)
        {
            held[k] = 0.0f;
            continue;
        }
        const int m = std::min (31 - __builtin_clz ((unsigned) (hi - lo + 1)), numLevels);
        const float* level = m == 0 ? power : levels + (size_t) (m - 1) * (size_t) bins;
        held[k] = std::max (level[lo], level[hi - (1 << m) + 1]);
    }
    for (int k = std::max (topBin + 1, 0); k < bins; ++k)
        held[k] = topBin >= 0 ? held[topBin] : 0.0f;
}

juce::String frequencyText (float hz)
{
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 1) + " kHz";
    return juce::String (juce::roundToInt (hz)) + " Hz";
}

// Starting range and times of a SCAN proposal by source.
struct SourceRow
{
    float low, high, lowFloor, attackMs, releaseMs;
};

SourceRow sourceRow (int source) noexcept
{
    switch (source)
    {
        case sourceVocal: return { 250.0f, 10000.0f, 80.0f, 3.0f, 70.0f };
        case sourceDrums: return { 2000.0f, 14000.0f, 250.0f, 1.5f, 45.0f };
        case sourceBass: return { 150.0f, 3000.0f, 80.0f, 5.0f, 90.0f };
        case sourceGuitar: return { 700.0f, 8000.0f, 80.0f, 5.0f, 90.0f };
        case sourceSynth:
        case sourceKeys: return { 500.0f, 12000.0f, 80.0f, 5.0f, 90.0f };
        case sourceFullMix: return { 250.0f, 12000.0f, 250.0f, 10.0f, 160.0f };
        default: return { 800.0f, 12000.0f, 80.0f, 5.0f, 90.0f };
    }
}
} // namespace

//==============================================================================
void ResonanceSuppressor::SpectralEngine::BinWindows::prepare (int bins)
{
    width = -1.0f;
    lo.assign ((size_t) bins, 1);
    hi.assign ((size_t) bins, 0);
    inverseCount.assign ((size_t) bins, 0.0f);
    widthPenalty.assign ((size_t) bins, 0.0f);
}

void ResonanceSuppressor::SpectralEngine::BinWindows::update (float newWidth, int minHalf) noexcept
{
    if (newWidth == width)
        return;
    width = newWidth;
    const int bins = (int) lo.size();
    const float down = std::exp2 (-0.5f * newWidth), up = std::exp2 (0.5f * newWidth);
    for (int i = 0; i < bins; ++i)
    {
        const float below = std::floor ((float) i * down), above = std::ceil ((float) i * up);
        const int l = std::max (1, std::min (i - minHalf, (int) below));
        const int h = std::min (bins - 1, std::max (i + minHalf, (int) above));
        lo[(size_t) i] = l;
        hi[(size_t) i] = h;
        inverseCount[(size_t) i] = h < l ? 0.0f : 1.0f / (float) (h - l + 1);
        widthPenalty[(size_t) i] = 2.0f / std::sqrt (std::max (above - below + 1.0f, 3.0f));
    }
}

void ResonanceSuppressor::SpectralEngine::prepare (int newOrder, double rate)
{
    order = newOrder;
    fftSize = 1 << order;
    hop = fftSize / 4;
    fft.prepare (order);

    const int n = fftSize, bins = n / 2 + 1;
    window.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = (float) std::sqrt (0.5 - 0.5 * std::cos (twoPi * i / n));

    for (auto& r : inputRing)
        r.assign ((size_t) n, 0.0f);
    for (auto& r : outputRing)
        r.assign ((size_t) n, 0.0f);
    for (auto& w : work)
        w.assign ((size_t) (2 * n), 0.0f);
    scratch.assign ((size_t) (2 * n), 0.0f);
    pending.resize ((size_t) (n / hop));
    for (auto& frame : pending)
        frame.spectrum.assign ((size_t) (2 * n), 0.0f);
    pendingCount = 0;
    pendingNewest = -1;
    for (auto* w : { &detailWindows, &bodyWindows, &robustWindows, &smoothingWindows })
        w->prepare (bins);
    for (auto* v : { &power, &peakHold, &detail, &bodyScratch, &reduction, &smoothedReduction, &longPower,
                     &longDetail, &longBody })
        v->assign ((size_t) bins, 0.0f);
    body.assign ((size_t) bins, -120.0f);
    gain.assign ((size_t) bins, 1.0f);
    prefixSum.assign ((size_t) bins + 1, 0.0);
    prefixCount.assign ((size_t) bins + 1, 0.0);
    bodyInverseCount.assign ((size_t) bins, 0.0);

    const double bw = rate / n;
    binOctave.resize ((size_t) bins);
    holdHalfWidth.resize ((size_t) bins);
    for (int k = 0; k < bins; ++k)
    {
        binOctave[(size_t) k] = (float) std::log2 (std::max (k * bw, 1.0) / 1000.0);
        holdHalfWidth[(size_t) k] = std::max (1, (int) std::ceil (std::max (0.04 * k * bw, 120.0) / bw));
    }
    // Levels up to the longest window the peak hold can ask for.
    int longestHold = 1;
    for (int k = 0; k < bins; ++k)
        longestHold = std::max (longestHold, std::min (2 * holdHalfWidth[(size_t) k] + 1, bins));
    holdLevelCount = 31 - __builtin_clz ((unsigned) longestHold);
    holdLevels.assign ((size_t) std::max (1, holdLevelCount * bins), 0.0f);
    for (int i = 0; i < displayPoints; ++i)
    {
        const double p = 20.0 * std::pow (1000.0, i / 159.0) / bw;
        const int k = std::clamp ((int) p, 0, n / 2 - 1);
        displayBin[(size_t) i] = k;
        displayFrac[(size_t) i] = (float) (p - k);
    }
    displayLevel.fill (-120.0f);
    writePos = hopCounter = longFrames = 0;
}

void ResonanceSuppressor::SpectralEngine::clearSignal() noexcept
{
    for (auto& r : inputRing)
        std::fill (r.begin(), r.end(), 0.0f);
    for (auto& r : outputRing)
        std::fill (r.begin(), r.end(), 0.0f);
    std::fill (reduction.begin(), reduction.end(), 0.0f);
    writePos = hopCounter = 0;
    pendingCount = 0;
}

void ResonanceSuppressor::SpectralEngine::clear() noexcept
{
    clearSignal();
    std::fill (longPower.begin(), longPower.end(), 0.0f);
    std::fill (body.begin(), body.end(), -120.0f);
    longFrames = 0;
}

//==============================================================================
ResonanceSuppressor::ResonanceSuppressor (juce::String moduleId, juce::String moduleName, float defaultDepthPercent)
    : Module (std::move (moduleId), std::move (moduleName)), defaultDepth (defaultDepthPercent)
{
    colourTag = "5000K";
    for (auto& v : displaySpectrum)
        v.store (-120.0f);
    for (auto& v : displayReduction)
        v.store (0.0f);
}

ResonanceSuppressor::~ResonanceSuppressor() = default;

void ResonanceSuppressor::addParameters (ParamDeclarer& d)
{
    d.flt (depth, "depth", "Depth", 0.0f, 100.0f, defaultDepth, "%", noSkew, 1);
    d.flt (sharpness, "sharpness", "Sharpness", 0.0f, 100.0f, 55.0f, "%", noSkew, 1);
    d.flt (selectivity, "selectivity", "Selectivity", 0.0f, 100.0f, 50.0f, "%", noSkew, 1);
    d.flt (attack, "attack", "Attack", 0.5f, 50.0f, 5.0f, "ms", 5.0f, 1);
    d.flt (release, "release", "Release", 10.0f, 500.0f, 90.0f, "ms", 80.0f, 0);
    d.flt (lowfreq, "lowfreq", "Range Low", 20.0f, 20000.0f, 200.0f, "Hz", 1000.0f, 1);
    d.flt (highfreq, "highfreq", "Range High", 20.0f, 20000.0f, 16000.0f, "Hz", 1000.0f, 1);
    d.flt (tilt, "tilt", "Tilt", -6.0f, 6.0f, 0.0f, "dB/oct", noSkew, 1, 0.1f);
    d.choice (mode, "mode", "Mode", { "Soft", "Hard" }, 0);
    d.choice (latency, "latency", "Latency", { "Normal", "Low" }, 0);
    d.toggle (delta, "delta", "Delta", false);
    d.toggle (sc, "sc", "External Sidechain", false);
    d.flt (mix, "mix", "Mix", 0.0f, 100.0f, 100.0f, "%", noSkew, 1);
    d.choice (stereo, "stereo", "Stereo", { "Stereo", "Mid", "Side" }, 0);
    d.flt (protect, "protect", "Protect", 0.0f, 100.0f, 0.0f, "%", noSkew, 1);
    d.flt (protlo, "protlo", "Protect Low", 80.0f, 12000.0f, 300.0f, "Hz", 1000.0f, 1);
    d.flt (prothi, "prothi", "Protect High", 120.0f, 16000.0f, 1500.0f, "Hz", 1000.0f, 1);
}

void ResonanceSuppressor::prepare (double newSampleRate, int, int)
{
    sampleRate.store (newSampleRate);
    const int k = newSampleRate > 150000.0 ? 2 : (newSampleRate > 75000.0 ? 1 : 0);
    engineNormal.prepare (11 + k, newSampleRate);
    engineLow.prepare (9 + k, newSampleRate);
    latencyNormal.store (engineNormal.fftSize);
    latencyLow.store (engineLow.fftSize);
    lowLatencyActive.store (choice (latency, 1) == 1);
    dryDelay.prepare (engineNormal.fftSize + 8);
    mixReady = false;
    mixRampRemaining = 0;
    mixRampLength = std::max (1, (int) (newSampleRate * 30.0 * 0.001));
    fadeLength = std::max (1, (int) (newSampleRate * 0.012));
    lateAfterOff = std::max (1, (int) (newSampleRate * 0.1));
    reset();
}

void ResonanceSuppressor::reset()
{
    engineNormal.clear();
    engineLow.clear();
    dryDelay.clear();
    mixCurrent = mixTarget = limited (mix.get (100.0f), 0.0f, 100.0f) / 100.0f;
    mixRampRemaining = 0;
    mixReady = true;
    switchFade = fadeLength;
    switchHold = 0;
    samplesOff = 0;
    averageSum = 0.0;
    averageFrames = 0;
    for (auto& v : displaySpectrum)
        v.store (-120.0f, std::memory_order_relaxed);
    for (auto& v : displayReduction)
        v.store (0.0f, std::memory_order_relaxed);
}

int ResonanceSuppressor::getLatencySamples() const
{
    return lowLatencyActive.load (std::memory_order_relaxed) ? latencyLow.load (std::memory_order_relaxed)
                                                             : latencyNormal.load (std::memory_order_relaxed);
}

double ResonanceSuppressor::getTailLengthSeconds() const
{
    return getLatencySamples() / std::max (1.0, sampleRate.load (std::memory_order_relaxed));
}

void ResonanceSuppressor::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int n = buffer.getNumSamples();
    if (n < 1 || buffer.getNumChannels() < 1)
        return;

    // A new engine only once the output has faded to silence; it starts from empty rings and a
    // clear reduction, with its long-term picture from its last use.
    const bool wantLow = choice (latency, 1) == 1;
    if (wantLow != lowLatencyActive.load (std::memory_order_relaxed) && switchFade <= 0)
    {
        lowLatencyActive.store (wantLow, std::memory_order_relaxed);
        SpectralEngine& next = wantLow ? engineLow : engineNormal;
        next.clearSignal();
        switchHold = next.fftSize;
    }
    const bool lowActive = lowLatencyActive.load (std::memory_order_relaxed);
    SpectralEngine& e = lowActive ? engineLow : engineNormal;
    const int N = e.fftSize;

    const juce::AudioBuffer<float>* side = context.sidechain;
    const bool useSidechain = sc.get() > 0.5f && side != nullptr && side->getNumChannels() > 0 && side->getNumSamples() >= n;
    const float* sc0 = useSidechain ? side->getReadPointer (0) : nullptr;
    const float* sc1 = useSidechain ? side->getReadPointer (std::min (1, side->getNumChannels() - 1)) : nullptr;

    const float m = limited (mix.get (100.0f), 0.0f, 100.0f) / 100.0f;
    if (! mixReady)
    {
        mixCurrent = mixTarget = m;
        mixReady = true;
        mixRampRemaining = 0;
    }
    else if (m != mixTarget)
    {
        mixTarget = m;
        mixRampRemaining = mixRampLength;
        mixStep = (m - mixCurrent) / (float) mixRampLength;
    }

    // While the module is switched off, the chain mixes none of its output in (after its fade-out,
    // well within lateAfterOff), but the analysis and the reduction go on so that it comes back
    // exactly as it would have. The resynthesis of the frames waits until it is switched on again,
    // when the frames whose output is still to come are synthesised first.
    const bool off = on.value != nullptr && ! isOn();
    const bool unheard = off && samplesOff >= lateAfterOff;
    samplesOff = off ? std::min (samplesOff + n, lateAfterOff) : 0;
    if (! unheard)
        synthesiseDeferred (e);
    e.deferSynthesis = unheard;

    const int C = std::min (buffer.getNumChannels(), 2);
    float* io[2] { buffer.getWritePointer (0), C == 2 ? buffer.getWritePointer (1) : nullptr };
    float inputCheck = 0.0f; // x * 0 sums to NaN when any input sample is not finite
    bool stateFinite = true, outputFinite = true;

    for (int i = 0; i < n; ++i)
    {
        float wet[2] {};
        for (int c = 0; c < C; ++c)
        {
            const float x = io[c][i];
            inputCheck += x * 0.0f;
            e.inputRing[c][(size_t) e.writePos] = x;
            float& cell = e.outputRing[c][(size_t) e.writePos];
            wet[c] = cell;
            cell = 0.0f;
            dryDelay.write (c, x);
        }
        if (useSidechain)
            e.inputRing[2][(size_t) e.writePos] = 0.5f * (sc0[i] + sc1[i]);

        e.writePos = (e.writePos + 1) & (N - 1);
        if (++e.hopCounter >= e.hop)
        {
            e.hopCounter = 0;
            stateFinite = processFrame (e, C, useSidechain) && stateFinite;
        }

        if (mixRampRemaining > 0)
        {
            --mixRampRemaining;
            mixCurrent += mixStep;
            if (mixRampRemaining == 0)
                mixCurrent = mixTarget;
        }

        if (wantLow == lowActive)
        {
            if (switchHold >= 1)
                --switchHold;
            else if (switchFade < fadeLength)
                ++switchFade;
        }
        else if (switchFade > 0)
        {
            --switchFade;
        }

        const float g = (float) switchFade / (float) fadeLength;
        const float shape = (3.0f - 2.0f * g) * g * g;
        for (int c = 0; c < C; ++c)
        {
            const float dry = dryDelay.read (c, N);
            float y = shape * (dry + (wet[c] - dry) * mixCurrent);
            if (! std::isfinite (y))
            {
                outputFinite = false;
                y = 0.0f;
            }
            else if (std::abs (y) > 1000000.0f)
            {
                y = 0.0f;
            }
            io[c][i] = y;
        }
        dryDelay.advance();
    }

    // One bad sample must not latch the reduction or the long-term spectrum (the prefix sums would
    // carry it into every higher bin): start the engine and the dry path afresh and give this one
    // block as silence.
    if (inputCheck != 0.0f || ! stateFinite || ! outputFinite)
    {
        e.clear();
        dryDelay.clear();
        for (int c = 0; c < C; ++c)
            buffer.clear (c, 0, n);
        meter.store (0.0f);
    }
}

// Synthesis: the two square-rooted Hann windows make a Hann window, whose copies at a
// quarter-frame hop sum to 2. Two channels again share one transform: left + i right comes back
// as left in the real and right in the imaginary part.
void ResonanceSuppressor::synthesise (SpectralEngine& e, int channels, int framePos, int from) noexcept
{
    const int N = e.fftSize;
    const auto overlapAdd = [&e, framePos, N] (std::vector<float>& ring, int u, float v) noexcept {
        ring[(size_t) ((framePos + u) & (N - 1))] += e.window[(size_t) u] * v * 0.5f;
    };
    if (channels == 2)
    {
        auto* z = reinterpret_cast<Complex*> (e.work[0].data());
        e.fft.perform (reinterpret_cast<const Complex*> (e.scratch.data()), z, true);
        // In two straight runs, before and after the ring's end.
        float* ring0 = e.outputRing[0].data();
        float* ring1 = e.outputRing[1].data();
        const float* window = e.window.data();
        const int wrap = N - framePos;
        for (int u = from; u < std::min (wrap, N); ++u)
        {
            ring0[framePos + u] += window[u] * z[u].real() * 0.5f;
            ring1[framePos + u] += window[u] * z[u].imag() * 0.5f;
        }
        for (int u = std::max (from, wrap); u < N; ++u)
        {
            ring0[u - wrap] += window[u] * z[u].real() * 0.5f;
            ring1[u - wrap] += window[u] * z[u].imag() * 0.5f;
        }
    }
    else
    {
        float* w = e.work[0].data();
        e.fft.performRealInverse (w);
        for (int u = from; u < N; ++u)
            overlapAdd (e.outputRing[0], u, w[u]);
    }
}

void ResonanceSuppressor::SpectralEngine::deferFrame (int channels) noexcept
{
    const int slot = (pendingNewest + 1) % (int) pending.size();
    auto& frame = pending[(size_t) slot];
    const auto& spectrum = channels == 2 ? scratch : work[0];
    std::copy (spectrum.begin(), spectrum.end(), frame.spectrum.begin());
    frame.writePos = writePos;
    frame.channels = channels;
    pendingNewest = slot;
    pendingCount = std::min (pendingCount + 1, (int) pending.size());
}

void ResonanceSuppressor::synthesiseDeferred (SpectralEngine& e) noexcept
{
    // Oldest first, as they would have been added; the frame i hops before the newest has played
    // i hops and hopCounter samples of its output already.
    const int slots = (int) e.pending.size();
    for (int i = e.pendingCount - 1; i >= 0; --i)
    {
        const auto& frame = e.pending[(size_t) ((e.pendingNewest - i + slots) % slots)];
        const int played = i * e.hop + e.hopCounter;
        if (played >= e.fftSize)
            continue;
        auto& target = frame.channels == 2 ? e.scratch : e.work[0];
        std::copy (frame.spectrum.begin(), frame.spectrum.end(), target.begin());
        synthesise (e, frame.channels, frame.writePos, played);
    }
    e.pendingCount = 0;
}

bool ResonanceSuppressor::processFrame (SpectralEngine& e, int channels, bool sidechainActive) noexcept
{
    const int N = e.fftSize, half = N / 2, bins = half + 1;
    const double rate = sampleRate.load (std::memory_order_relaxed);
    const float bw = (float) (rate / N);
    const float hopMs = (float) (e.hop * 1000.0 / rate);
    const int topBin = std::min ((int) (20000.0f / bw), half);

    // Analysis, oldest sample first. Two channels share one complex transform (left real, right
    // imaginary) and are separated by the symmetry of real spectra.
    const int first = N - e.writePos;
    const auto windowed = [&e, first, N] (const std::vector<float>& ring, int u) noexcept {
        return ring[(size_t) (u < first ? e.writePos + u : u - first)] * e.window[(size_t) u];
    };
    if (channels == 2)
    {
        // In two straight runs: the oldest samples from writePos on, then the ring's start.
        auto* z = reinterpret_cast<Complex*> (e.scratch.data());
        const float* ring0 = e.inputRing[0].data();
        const float* ring1 = e.inputRing[1].data();
        const float* window = e.window.data();
        for (int u = 0; u < first; ++u)
            z[u] = { ring0[e.writePos + u] * window[u], ring1[e.writePos + u] * window[u] };
        for (int u = first; u < N; ++u)
            z[u] = { ring0[u - first] * window[u], ring1[u - first] * window[u] };
        auto* Z = reinterpret_cast<Complex*> (e.work[1].data());
        e.fft.perform (z, Z, false);
        auto* L = reinterpret_cast<Complex*> (e.work[0].data());
        for (int k = 0; k <= N / 2; ++k)
        {
            const int m = (N - k) & (N - 1);
            const Complex zk = Z[k], zm = Z[m];
            // L[k] = (Z[k] + conj Z[N-k]) / 2, R[k] = (Z[k] - conj Z[N-k]) / 2i, and their mirrors.
            const Complex lk = 0.5f * (zk + std::conj (zm)), rk = Complex (0.0f, -0.5f) * (zk - std::conj (zm));
            L[k] = lk;
            L[m] = std::conj (lk);
            Z[k] = rk;
            Z[m] = std::conj (rk);
        }
    }
    else
    {
        float* w = e.work[0].data();
        for (int u = 0; u < N; ++u)
            w[u] = windowed (e.inputRing[0], u);
        std::fill (w + N, w + 2 * N, 0.0f);
        e.fft.performRealForward (w);
    }
    if (sidechainActive)
    {
        float* w = e.work[2].data();
        for (int u = 0; u < N; ++u)
            w[u] = windowed (e.inputRing[2], u);
        std::fill (w + N, w + 2 * N, 0.0f);
        e.fft.performRealForward (w);
    }

    // Stereo, mid or side.
    int s = channels == 2 ? choice (stereo, 2) : 0;
    float* w0 = e.work[0].data();
    float* w1 = e.work[1].data();
    if (s != 0)
        for (int j = 0; j < 2 * N; ++j)
        {
            const float l = w0[j], r = w1[j];
            w0[j] = 0.5f * (l + r);
            w1[j] = 0.5f * (l - r);
        }

    // Detector power, a full-scale sine at a bin centre reading about 1.
    {
        const float scale = 2.0f / (0.6366f * (float) N);
        const float norm = scale * scale;
        const float* src = sidechainActive ? e.work[2].data() : (s == 2 ? w1 : w0);
        if (sidechainActive || s != 0 || channels == 1)
        {
            for (int k = 0; k < bins; ++k)
                e.power[(size_t) k] = (src[2 * k] * src[2 * k] + src[2 * k + 1] * src[2 * k + 1]) * norm;
        }
        else
        {
            for (int k = 0; k < bins; ++k)
                e.power[(size_t) k] = 0.5f * norm
                                      * (w0[2 * k] * w0[2 * k] + w0[2 * k + 1] * w0[2 * k + 1] + w1[2 * k] * w1[2 * k]
                                         + w1[2 * k + 1] * w1[2 * k + 1]);
        }
    }

    // Peak hold over 120 Hz or 4 % of the frequency each side.
    peakHold (e.power.data(), e.peakHold.data(), e.holdHalfWidth.data(), topBin, bins, e.holdLevels.data(), e.holdLevelCount);

    // Widths and allowance.
    const float depthPct = limited (depth.get(), 0.0f, 100.0f);
    const float sharp = limited (sharpness.get(), 0.0f, 100.0f);
    const float sel = limited (selectivity.get(), 0.0f, 100.0f) / 100.0f;
    const float sW = 1.0f / (2.5f + 0.215f * sharp);
    const float bW = 1.5f - 0.5f * sel;
    const float A = (1.0f - std::max (0.0f, 0.016f * depthPct - 1.0f)) * (4.0f * sel + 0.5f) + 1.0f;

    // Detail curve.
    e.detailWindows.update (sW, 1);
    e.bodyWindows.update (0.35f * bW, 2);
    e.robustWindows.update (bW, 3);
    e.smoothingWindows.update (std::max (0.35f * sW, 1.0f / 48.0f), 1);
    // The narrow-band level in dB; returns its largest value from bin 1 to the top bin.
    const auto narrowLevelDb = [&e, bins, topBin] (const std::vector<float>& src, std::vector<float>& dst) noexcept {
        octaveMean (src.data(), dst.data(), bins, e.detailWindows, e.prefixSum.data());
        // 10 log10 (power + floor) of every bin, the logarithms as one batch.
        for (int k = 0; k < bins; ++k)
            dst[(size_t) k] += levelFloor;
        log2Batch (dst.data(), dst.data(), bins);
        float most = -200.0f;
        for (int k = 0; k < bins; ++k)
        {
            dst[(size_t) k] = tenLog10Of2 * dst[(size_t) k];
            if (k >= 1 && k <= topBin)
                most = std::max (most, dst[(size_t) k]);
        }
        return most;
    };
    const float peakMax = narrowLevelDb (e.peakHold, e.detail);

    // Body curve.
    robustBody (e.detail.data(), e.bodyScratch.data(), bins, topBin, peakMax - 60.0f, A, e.robustWindows, e.prefixSum.data(),
                e.prefixCount.data(), e.bodyInverseCount.data());
    octaveMean (e.bodyScratch.data(), e.body.data(), bins, e.bodyWindows, e.prefixSum.data());

    // Per-frame settings.
    const float dp = depthPct / 100.0f;
    const bool hard = choice (mode, 1) == 1;
    const float K = hard ? 2.0f : 6.0f;
    const float d = (hard ? 2.08f : 1.6f) * dp;
    const float ceiling = 27.0f * d;
    const float ratio = std::min (d, 1.0f);
    const float lo = std::max (limited (lowfreq.get(), 20.0f, 20000.0f), 10.0f);
    const float hi = std::max (limited (highfreq.get(), 20.0f, 20000.0f), 1.05f * lo);
    const float a = std::exp (-hopMs / limited (attack.get(), 0.5f, 100.0f));
    const float r = std::exp (-hopMs / limited (release.get(), 5.0f, 2000.0f));
    const float pr = limited (protect.get(), 0.0f, 100.0f) / 100.0f;
    const float pLo = limited (protlo.get(), 80.0f, 12000.0f);
    const float pHi = std::max (limited (prothi.get(), 120.0f, 16000.0f), 1.05f * pLo);
    const float tiltDb = limited (tilt.get(), -6.0f, 6.0f);
    const bool deltaOn = delta.get() > 0.5f;

    // Long-term spectrum: a running mean that turns into a 2.5 s exponential average.
    if (peakMax > -100.0f)
    {
        if (e.longFrames < maxLongFrames)
            ++e.longFrames;
        const float w = 1.0f / std::min (2500.0f / hopMs, (float) e.longFrames + 1.0f);
        for (int k = 0; k < bins; ++k)
            e.longPower[(size_t) k] += (e.power[(size_t) k] - e.longPower[(size_t) k]) * w;
    }

    // Long-term curves.
    const float longMax = narrowLevelDb (e.longPower, e.longDetail);
    robustBody (e.longDetail.data(), e.longBody.data(), bins, topBin, longMax - 60.0f, A, e.robustWindows, e.prefixSum.data(),
                e.prefixCount.data(), e.bodyInverseCount.data());

    // Target per bin, smoothed in time.
    {
        const float momentary = 0.6f - 0.5f * sel;
        const float loOct = std::log2 (lo / 1000.0f), hiOct = std::log2 (hi / 1000.0f);
        const float pLoOct = std::log2 (pLo / 1000.0f), pHiOct = std::log2 (pHi / 1000.0f);
        for (int k = 0; k < bins; ++k)
        {
            const size_t b = (size_t) k;
            const float f = std::max ((float) k * bw, 1.0f);
            const float oct = e.binOctave[b];
            const float shortExcess = e.detail[b] - e.body[b] - e.detailWindows.widthPenalty[b] + tiltDb * oct;
            const float longExcess = tiltDb * oct + e.longDetail[b] - e.longBody[b];
            const float base = std::min (longExcess, shortExcess);
            float x = base + (shortExcess - base) * momentary - (A - 1.0f);
            if (x <= -0.5f * K)
                x = 0.0f;
            else if (x < 0.5f * K)
                x = (x + 0.5f * K) * (x + 0.5f * K) / (2.0f * K);

            float t = 1.0f;
            if (f < lo)
                t = limited (3.0f * (oct - loOct) + 1.0f, 0.0f, 1.0f);
            if (f > hi)
                t = std::min (t, limited (1.0f - 3.0f * (oct - hiOct), 0.0f, 1.0f));
            if (pr > 0.0f)
            {
                float o = 1.0f;
                if (f < pLo)
                    o = limited (3.0f * (oct - pLoOct) + 1.0f, 0.0f, 1.0f);
                if (f > pHi)
                    o = std::min (o, limited (1.0f - 3.0f * (oct - pHiOct), 0.0f, 1.0f));
                t *= 1.0f - pr * o;
            }
            if (f < 20.0f || k > topBin || e.detail[b] < -110.0f)
                t = 0.0f;

            const float target = std::min (ceiling, x * ratio) * t;
            float& red = e.reduction[b];
            red = red < target ? (1.0f - a) * target + a * red : (1.0f - r) * target + r * red;
        }
    }

    // Smoothing across frequency.
    octaveMean (e.reduction.data(), e.smoothedReduction.data(), bins, e.smoothingWindows, e.prefixSum.data());

    // Gains and meters.
    float peak = 0.0f, sum = 0.0f;
    int count = 0;
    for (int k = 0; k < bins; ++k)
        e.gain[(size_t) k] = e.smoothedReduction[(size_t) k] * (-log2Of10 / 20.0f);
    exp2Batch (e.gain.data(), e.gain.data(), bins);
    for (int k = 0; k < bins; ++k)
    {
        const float R = e.smoothedReduction[(size_t) k];
        const float g = e.gain[(size_t) k];
        e.gain[(size_t) k] = deltaOn ? 1.0f - g : g;
        peak = std::max (peak, R);
        const float f = (float) k * bw;
        if (lo <= f && f <= hi)
        {
            sum += R;
            ++count;
        }
    }

    // Application: the processed component gets the gains; in Mid or Side the other one passes
    // (or, with Delta, is silenced).
    for (int c = 0; c < channels; ++c)
    {
        float* w = e.work[c].data();
        if (s == 0 || c == s - 1)
        {
            for (int j = 0; j <= half; ++j)
            {
                w[2 * j] *= e.gain[(size_t) j];
                w[2 * j + 1] *= e.gain[(size_t) j];
            }
            for (int j = half + 1; j < N; ++j)
            {
                w[2 * j] *= e.gain[(size_t) (N - j)];
                w[2 * j + 1] *= e.gain[(size_t) (N - j)];
            }
        }
        else if (deltaOn)
        {
            std::fill (w, w + 2 * N, 0.0f);
        }
    }

    // Back to left and right.
    if (s != 0)
        for (int j = 0; j < 2 * N; ++j)
        {
            const float mid = w0[j], sd = w1[j];
            w0[j] = mid + sd;
            w1[j] = mid - sd;
        }

    // The spectrum to resynthesise (two channels as left + i right), synthesised now or, while
    // nobody hears the output, kept until somebody may.
    if (channels == 2)
    {
        const auto* L = reinterpret_cast<const Complex*> (w0);
        const auto* R = reinterpret_cast<const Complex*> (w1);
        auto* Z = reinterpret_cast<Complex*> (e.scratch.data());
        for (int j = 0; j < N; ++j)
            Z[j] = { L[j].real() - R[j].imag(), L[j].imag() + R[j].real() };
    }
    if (e.deferSynthesis)
        e.deferFrame (channels);
    else
        synthesise (e, channels, e.writePos, 0);

    // Meters.
    meter.store (peak);
    averageSum += count >= 1 ? sum / (float) count : 0.0f;
    if (++averageFrames >= 8)
    {
        averageReduction.store ((float) (averageSum / 8.0));
        averageSum = 0.0;
        averageFrames = 0;
    }

    // Display: the detail level rises at once and falls by a quarter per frame.
    for (int i = 0; i < displayPoints; ++i)
    {
        const int k = e.displayBin[(size_t) i];
        const float frac = e.displayFrac[(size_t) i];
        float v = e.detail[(size_t) k] + (e.detail[(size_t) k + 1] - e.detail[(size_t) k]) * frac;
        float& level = e.displayLevel[(size_t) i];
        if (! (v > level))
            v = level + (v - level) * 0.25f;
        level = v;
        displaySpectrum[(size_t) i].store (v, std::memory_order_relaxed);
        const float red = e.smoothedReduction[(size_t) k]
                          + (e.smoothedReduction[(size_t) k + 1] - e.smoothedReduction[(size_t) k]) * frac;
        displayReduction[(size_t) i].store (red, std::memory_order_relaxed);
    }

    // An overflowing detector power (a huge but finite input) reads as NaN from here on without
    // ever reaching the persistent state, so it counts as a fault too.
    return allFinite (e.power) && allFinite (e.reduction) && allFinite (e.longPower);
}

//==============================================================================
void ResonanceSuppressor::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    const SourceRow row = sourceRow (f.source);
    std::vector<const ScanResonance*> candidates;
    for (auto& res : f.resonances)
        if (res.gainDb >= 2.5f && res.hz >= 120.0f && res.hz <= 16000.0f)
            candidates.push_back (&res);

    float low = row.low, high = row.high, qSum = 0.0f, gMax = 0.0f;
    for (auto* c : candidates)
    {
        low = std::min (low, c->hz / 1.5f);
        high = std::max (high, 1.5f * c->hz);
        qSum += c->q;
        gMax = std::max (gMax, c->gainDb);
    }
    const int count = (int) candidates.size();

    const float rangeLow = row.lowFloor > low ? row.lowFloor : std::min (low, 6000.0f);
    const float rangeHigh = 2.0f * rangeLow > high ? 2.0f * rangeLow : std::min (high, 20000.0f);
    const float harsh = std::max (f.harshDb + 2.0f, 0.0f);

    const float floorDepth = std::max (defaultDepth, 40.0f);
    const float raw = defaultDepth + 2.0f * std::max (gMax - 6.0f, 0.0f) + 2.0f * harsh;
    const float depthValue = floorDepth > raw ? floorDepth : std::min (raw, 75.0f);
    const float meanQ = count > 0 ? qSum / (float) count : 4.0f;
    const float sharpValue = std::round (limited (4.0f * meanQ + 40.0f, 35.0f, 80.0f));
    const float selValue = (count >= 1 && count <= 3 && gMax > 5.0f) ? 55.0f : (harsh > 3.0f ? 40.0f : 50.0f);
    const float tiltValue = harsh > 2.0f ? 1.0f : (f.tilt < -5.0f ? -0.5f : 0.0f);

    result.set (paramId ("depth"), std::round (depthValue));
    result.set (paramId ("sharpness"), sharpValue);
    result.set (paramId ("selectivity"), selValue);
    result.set (paramId ("lowfreq"), 10.0f * std::round (rangeLow / 10.0f));
    result.set (paramId ("highfreq"), 100.0f * std::round (rangeHigh / 100.0f));
    result.set (paramId ("tilt"), tiltValue);
    result.set (paramId ("attack"), row.attackMs);
    result.set (paramId ("release"), row.releaseMs);
    result.set (paramId ("mode"), 0.0f);
    result.set (paramId ("delta"), 0.0f);
    result.set (paramId ("mix"), 100.0f);

    juce::StringArray ringing, leftAlone;
    for (auto* c : candidates)
    {
        if (c->hz < rangeLow)
            leftAlone.add (frequencyText (c->hz));
        else if (ringing.size() < 3)
            ringing.add (frequencyText (c->hz) + " (+" + juce::String (c->gainDb, 1) + " dB)");
    }

    const juce::String word = sourceKindName (f.source).toLowerCase();
    result.addNote (ringing.isEmpty() ? juce::String ("No single ringing peak - working on broad harshness instead")
                                      : "Ringing peaks at " + ringing.joinIntoString (", "));
    if (! leftAlone.isEmpty())
        result.addNote (leftAlone.joinIntoString (", ") + " left alone - in a " + word + " that is a note, not a resonance");
    juce::String range = "Range " + frequencyText (rangeLow) + " - " + frequencyText (rangeHigh) + ", depth "
                         + juce::String (juce::roundToInt (depthValue)) + " %";
    if (harsh > 0.5f)
        range << " (2.5-5 kHz sits " << juce::String (f.harshDb, 1) << " dB vs the body)";
    result.addNote (range);
    result.addNote ("Attack " + juce::String (row.attackMs, 1) + " ms / release " + juce::String (juce::roundToInt (row.releaseMs))
                    + " ms for " + word);
}
} // namespace zt
