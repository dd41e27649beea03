#include "core/dsp/ReverbEngine.h"

#include "core/Shapers.h"
#include "core/dsp/FloatSine.h"
#include "core/dsp/CatmullRomSse.h"
#include "core/dsp/StereoSvf.h"
#include "core/dsp/VectorKernels.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float pi = 3.14159265358979f;

// The fifth that the "+7" voice adds on top of real time: 2^(7/12) - 1.
constexpr float fifthOffset = 0.4983071f;

constexpr std::array<float, 4> diffuserBaseMs { 4.77f, 3.59f, 12.73f, 9.3f };
constexpr std::array<float, 4> rightDiffuserStretch { 1.11f, 1.07f, 1.13f, 1.05f };

float roundHalfAway (float x) noexcept { return std::round (x); }

int samplesFor (double sampleRate, double seconds) noexcept { return std::max (1, (int) (sampleRate * seconds)); }

// x within the soft knee of a limit: unchanged up to 1, then bending toward 1 + range, which it
// reaches and never passes (the saturating tanh, not the one that overshoots 1 above 3).
inline float softLimit (float x, float range) noexcept
{
    const float a = std::abs (x);
    if (a < 1.0f)
        return x;
    const float y = std::min (1.0f + range * rationalTanh ((a - 1.0f) / range), 1.0f + range);
    return x < 0.0f ? -y : y;
}

// The engine works in stretches of at most this many samples: the input side (predelay, early
// reflections, diffusers) runs a whole stretch at a time, across the samples, before the network
// takes the stretch sample by sample.
constexpr int stretchLength = 64;

// Writes n samples to a line, as n calls of write().
__attribute__ ((always_inline)) inline void writeRun (MonoDelayLine& line, const float* x, int n) noexcept
{
    float* data = line.data.data();
    const int first = (line.writeIndex + 1) & line.mask;
    if (first + n <= line.size)
        std::copy (x, x + n, data + first);
    else
        for (int k = 0; k < n; ++k)
            data[(first + k) & line.mask] = x[k];
    line.writeIndex = (line.writeIndex + n) & line.mask;
}

// A clamped linear read (x0 + t (x1 - x0)) for each sample of a stretch of n samples already
// written to the line: sample k reads as the line stood after its own write, n - 1 - k samples
// before the present write position. steady: every sample has delay[0].
__attribute__ ((always_inline)) inline void readLinearRun (const MonoDelayLine& line, const float* delay, bool steady, int n,
                                                           float* out) noexcept
{
    const float maxDelay = (float) (line.size - 4);
    const float* data = line.data.data();
    const int mask = line.mask;
    const int newest = line.writeIndex - (n - 1);  // write position of sample 0
    if (steady)
    {
        const float d = std::min (std::max (delay[0], 0.0f), maxDelay);
        const int i = (int) d;
        const float t = d - (float) i;
        const int lo = newest - i - 1;
        if ((lo & mask) + n <= mask)
        {
            const float* p = data + (lo & mask);  // p[k] is x1 of sample k, p[k + 1] its x0
            for (int k = 0; k < n; ++k)
                out[k] = p[k + 1] + t * (p[k] - p[k + 1]);
        }
        else
            for (int k = 0; k < n; ++k)
            {
                const float x0 = data[(newest + k - i) & mask];
                const float x1 = data[(newest + k - i - 1) & mask];
                out[k] = x0 + t * (x1 - x0);
            }
        return;
    }
    for (int k = 0; k < n; ++k)
    {
        const float d = std::min (std::max (delay[k], 0.0f), maxDelay);
        const int i = (int) d;
        const float t = d - (float) i;
        const float x0 = data[(newest + k - i) & mask];
        const float x1 = data[(newest + k - i - 1) & mask];
        out[k] = x0 + t * (x1 - x0);
    }
}

// One all-pass stage around a delay line over n samples (y may be x): per sample, read the line
// as readCubic does, write the fed-back sum, output. The delay stays put, so a run no longer than
// the delay reads only samples written before it: the reads of a run go first, across the run.
__attribute__ ((always_inline)) inline void allpassRun (MonoDelayLine& line, const float* x, float* y, int n, float delay,
                                                        float g) noexcept
{
    float d = delay > 1.0f ? delay : 1.0f;
    const float maxDelay = (float) (line.size - 4);
    d = d < maxDelay ? d : maxDelay;
    const int i = (int) d;
    const float t = d - (float) i;
    const bool whole = t < 1.0e-6f;
    float* data = line.data.data();
    const int mask = line.mask;
    alignas (32) float z[stretchLength], v[stretchLength];
    for (int start = 0; start < n; start += i)
    {
        const int m = std::min (i, n - start);
        const int base = line.writeIndex - i;  // y1 of the run's first sample
        if (((base - 2) & mask) + m + 2 <= mask)
        {
            const float* p = data + ((base - 2) & mask) + 2;  // p[k] is y1 of sample k
            if (whole)
                for (int k = 0; k < m; ++k)
                    z[k] = p[k];
            else
                for (int k = 0; k < m; ++k)
                {
                    const float y0 = p[k + 1], y1 = p[k], y2 = p[k - 1], y3 = p[k - 2];
                    const float c1 = 0.5f * (y2 - y0);
                    const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
                    const float c3 = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
                    z[k] = ((c3 * t + c2) * t + c1) * t + y1;
                }
        }
        else
            for (int k = 0; k < m; ++k)
            {
                const int b = base + k;
                const float y1 = data[b & mask];
                if (whole)
                {
                    z[k] = y1;
                    continue;
                }
                const float y0 = data[(b + 1) & mask], y2 = data[(b - 1) & mask], y3 = data[(b - 2) & mask];
                const float c1 = 0.5f * (y2 - y0);
                const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
                const float c3 = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
                z[k] = ((c3 * t + c2) * t + c1) * t + y1;
            }
        for (int k = 0; k < m; ++k)
        {
            v[k] = x[start + k] + g * z[k];
            y[start + k] = z[k] - g * v[k];
        }
        writeRun (line, v, m);
    }
}

// MonoDelayLine::readCubic at a base index (the newest sample's index minus the whole delay).
__attribute__ ((always_inline)) inline float readCubicAt (const float* data, int mask, int base, float t) noexcept
{
    const float y1 = data[base & mask];
    if (t < 1.0e-6f)
        return y1;
    const float y0 = data[(base + 1) & mask];
    const float y2 = data[(base - 1) & mask];
    const float y3 = data[(base - 2) & mask];
    const float c1 = 0.5f * (y2 - y0);
    const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float c3 = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
    return ((c3 * t + c2) * t + c1) * t + y1;
}

// MonoDelayLine::readCubic of each line of a bank over a run of n samples (at most longestRun),
// with the same operations: sample k of line l reads at delay[l longestRun + k] as the line
// stands after k more writes, into out[l longestRun + k]. Every read must reach only samples
// written before the run. Four samples with the same whole delay read four neighbouring windows:
// their taps load as vectors.
template <int longestRun, size_t N>
__attribute__ ((always_inline)) inline void readCubicRun (const std::array<MonoDelayLine, N>& lines, const float* delay, int n,
                                                          float* out) noexcept
{
    alignas (16) float t[longestRun];
    alignas (16) int whole[longestRun];
    const float maxDelay = (float) (lines[0].size - 4);
    for (size_t l = 0; l < N; ++l)
    {
        const float* lineDelay = delay + l * longestRun;
        for (int k = 0; k < n; ++k)
        {
            float d = lineDelay[k] > 1.0f ? lineDelay[k] : 1.0f;
            d = d < maxDelay ? d : maxDelay;
            whole[k] = (int) d;
            t[k] = d - (float) whole[k];
        }
        const auto& line = lines[l];
        const float* data = line.data.data();
        const int mask = line.mask;
        const int w = line.writeIndex;
        float* o = out + l * longestRun;
        int k = 0;
        for (; k + 4 <= n; k += 4)
        {
            const int b = (w + k - whole[k]) & mask;
            if (whole[k + 1] == whole[k] && whole[k + 2] == whole[k] && whole[k + 3] == whole[k] && b >= 2 && b + 4 <= mask)
            {
                const float* p = data + b;
                _mm_storeu_ps (o + k, catmullRomFour (_mm_loadu_ps (p + 1), _mm_loadu_ps (p), _mm_loadu_ps (p - 1),
                                                      _mm_loadu_ps (p - 2), _mm_load_ps (t + k)));
            }
            else
                for (int i = k; i < k + 4; ++i)
                    o[i] = readCubicAt (data, mask, w + i - whole[i], t[i]);
        }
        for (; k < n; ++k)
            o[k] = readCubicAt (data, mask, w + k - whole[k], t[k]);
    }
}

// One all-pass of each line of a bank over a run (the layout and the rule of readCubicRun): read
// into z, write the fed-back sum, output into y. The input may be y itself: each element is read
// before it is written.
template <int longestRun, size_t N>
__attribute__ ((always_inline)) inline void allpassBankRun (std::array<MonoDelayLine, N>& lines, const float* delay, float gain,
                                                            const float* input, int n, float* z, float* fed, float* y) noexcept
{
    readCubicRun<longestRun> (lines, delay, n, z);
    for (size_t l = 0; l < N; ++l)
    {
        const size_t at = l * longestRun;
        for (int k = 0; k < n; ++k)
        {
            fed[at + k] = input[at + k] + gain * z[at + k];
            y[at + k] = z[at + k] - gain * fed[at + k];
        }
        writeRun (lines[l], fed + at, n);
    }
}

// c of the one-pole y = (1 - c) x + c y' with its corner at hz (at most 0.49 fs).
float onePoleCoefficient (float hz, double fs) noexcept
{
    return (float) std::exp (-2.0 * 3.141592653589793 * std::min (0.49 * fs, (double) hz) / fs);
}
} // namespace

void ReverbEngine::OnePole::setCorner (float hz, double fs) noexcept
{
    c = onePoleCoefficient (hz, fs);
}

float ReverbEngine::ShimmerVoice::process (float x, float offset) noexcept
{
    line.write (x);
    phase += offset / grain;
    phase -= std::floor (phase);
    const float q = phase >= 0.5f ? phase - 0.5f : phase + 0.5f;
    // sin^2 of the two grain phases, half a cycle apart, always sum to 1.
    const float s = floatSin (pi * phase);
    const float wA = s * s;
    return line.readCubic ((1.0f - phase) * grain + 2.0f) * wA
         + line.readCubic ((1.0f - q) * grain + 2.0f) * (1.0f - wA);
}

void ReverbEngine::ModulatorBank::seed (size_t l, uint32_t seedValue) noexcept
{
    RandomLfo lfo;
    lfo.seed (seedValue);
    state[l] = lfo.state;
    from[l] = lfo.from;
    to[l] = lfo.to;
    phase[l] = lfo.phase;
}

__attribute__ ((always_inline)) inline void ReverbEngine::ModulatorBank::next (float* out) noexcept
{
    constexpr size_t n = numReverbLines;
    bool wrapped = false;
    for (size_t l = 0; l < n; ++l)
    {
        phase[l] += increment[l];
        wrapped = wrapped || phase[l] >= 1.0f;
    }
    if (wrapped)
        for (size_t l = 0; l < n; ++l)
            if (phase[l] >= 1.0f)
            {
                from[l] = to[l];
                phase[l] -= 1.0f;
                state[l] = xorshift32 (state[l]);
                to[l] = bipolarDraw (state[l]);
            }
    // cos (pi phase) as floatCos computes it, two lines per double vector: the angle rounds to
    // float, and pi/2 minus it lies within the polynomial's range without folding.
    for (size_t l = 0; l < n; l += 4)
    {
        const __m128 angle = _mm_mul_ps (_mm_set1_ps (pi), _mm_loadu_ps (phase.data() + l));
        const auto cosine = [] (__m128d a)
        {
            const auto c = [] (double v) { return _mm_set1_pd (v); };
            const __m128d x = _mm_sub_pd (c (1.5707963267948966), a);
            const __m128d y = _mm_mul_pd (x, x), y2 = _mm_mul_pd (y, y), y4 = _mm_mul_pd (y2, y2);
            const __m128d p0 = _mm_add_pd (_mm_add_pd (c (1.0), _mm_mul_pd (c (-1.0 / 6.0), y)),
                                           _mm_mul_pd (_mm_add_pd (c (1.0 / 120.0), _mm_mul_pd (c (-1.0 / 5040.0), y)), y2));
            const __m128d p1 = _mm_add_pd (_mm_add_pd (c (1.0 / 362880.0), _mm_mul_pd (c (-1.0 / 39916800.0), y)),
                                           _mm_mul_pd (_mm_add_pd (c (1.0 / 6227020800.0), _mm_mul_pd (c (-1.0 / 1307674368000.0), y)), y2));
            const __m128d sum = _mm_add_pd (_mm_add_pd (p0, _mm_mul_pd (p1, y4)),
                                            _mm_mul_pd (c (1.0 / 355687428096000.0), _mm_mul_pd (y4, y4)));
            return _mm_cvtpd_ps (_mm_mul_pd (x, sum));
        };
        const __m128 cosines = _mm_movelh_ps (cosine (_mm_cvtps_pd (angle)), cosine (_mm_cvtps_pd (_mm_movehl_ps (angle, angle))));
        const __m128 f = _mm_loadu_ps (from.data() + l), t = _mm_loadu_ps (to.data() + l);
        const __m128 shape = _mm_sub_ps (_mm_set1_ps (0.5f), _mm_mul_ps (_mm_set1_ps (0.5f), cosines));
        _mm_storeu_ps (out + l, _mm_add_ps (f, _mm_mul_ps (_mm_sub_ps (t, f), shape)));
    }
}

//==================================================================================================
ReverbEngine::ReverbEngine()
{
    modulators.state.fill (0x9e3779b9u);
}

ReverbEngine::Sizes ReverbEngine::getSizes() const noexcept
{
    return { feedbackLines[0].size, firstAllpasses[0].size, secondAllpasses[0].size, predelayLines[0].size,
             tailDiffusers[0].size, earlyDiffusers[0].size, shimmerVoices[0].line.size, shimmerVoices[0].grain };
}

void ReverbEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double fs = sampleRate;

    for (int l = 0; l < numLines; ++l)
    {
        feedbackLines[(size_t) l].prepare (64 + (int) (0.32 * fs));
        firstAllpasses[(size_t) l].prepare (20 + (int) (0.02 * fs));
        secondAllpasses[(size_t) l].prepare (20 + (int) (0.034 * fs));
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        predelayLines[(size_t) ch].prepare (64 + (int) (2.8 * fs));
        for (int k = 0; k < numDiffusers; ++k)
            tailDiffusers[(size_t) (ch * numDiffusers + k)].prepare (20 + (int) (0.06 * fs));
        for (int k = 0; k < 2; ++k)
            earlyDiffusers[(size_t) (ch * 2 + k)].prepare (20 + (int) (0.012 * fs));

        auto& voice = shimmerVoices[(size_t) ch];
        voice.sampleRate = fs;
        voice.line.prepare (64 + (int) (0.09 * fs));
        voice.phase = 0.0f;
        voice.grain = std::min ((float) (voice.line.size - 8) - 8.0f, std::max ((float) (0.08 * fs), 16.0f));
    }
    highPass.sampleRate = lowPass.sampleRate = fs;

    // Every line, freshly zeroed.
    lineClear.forget();
    for (auto* bank : { &feedbackLines, &firstAllpasses, &secondAllpasses })
        for (auto& line : *bank)
            lineClear.add (line.data.data(), line.data.size());
    for (auto* lines : { predelayLines.data(), tailDiffusers.data(), earlyDiffusers.data() })
    {
        const size_t count = lines == predelayLines.data() ? predelayLines.size()
                             : lines == tailDiffusers.data() ? tailDiffusers.size() : earlyDiffusers.size();
        for (size_t i = 0; i < count; ++i)
            lineClear.add (lines[i].data.data(), lines[i].data.size());
    }
    for (auto& voice : shimmerVoices)
        lineClear.add (voice.line.data.data(), voice.line.data.size());
    samplesSinceClear = 0;

    uint32_t s = 793173u;
    const auto draw = [&s]
    {
        s = xorshift32 (s);
        return unipolarDraw (s);
    };
    for (int l = 0; l < numLines; ++l)
    {
        delayFactor[(size_t) l] = 1.0f + 0.03f * (2.0f * draw() - 1.0f);
        allpassFactor[(size_t) l] = 0.6f + 0.8f * draw();
        rateFactor[(size_t) l] = 0.62f + 0.76f * draw();
        depthFactor[(size_t) l] = 0.65f + 0.7f * draw();
        sinePhase[(size_t) l] = draw();
    }

    for (int l = 0; l < numLines; ++l)
        modulators.seed ((size_t) l, (uint32_t) (31 * l + 43981));

    earlyLeft = makeEarlyReflections (0, 0);
    earlyRight = makeEarlyReflections (0, 1);

    lawCache = {};
    predelayRamp = {};
    predelayRamp.setRampSamples (samplesFor (fs, 0.08));

    inputGain = 1.0f;
    switchFade = 1.0f;
    currentAlgorithm = -1;
    pendingAlgorithm = 0;
    switching = false;

    reset();
}

void ReverbEngine::clear() noexcept
{
    // Every line was cleared with its write position at 0 and is written at most once a sample,
    // from index 1 on: only its first samplesSinceClear + 1 entries can hold anything. A short
    // stretch goes at once, more over the next blocks.
    const size_t extent = std::max ((size_t) std::min<int64_t> (samplesSinceClear, 1 << 30) + 1,
                                    lineClear.extentInProgress());
    lineClear.begin (extent);
    if (lineClear.dirtyFloats (extent) <= 16 * clearFloatsPerSample)
        lineClear.step (SIZE_MAX);
    samplesSinceClear = 0;
    for (auto* bank : { &feedbackLines, &firstAllpasses, &secondAllpasses })
        for (auto& line : *bank)
            line.writeIndex = 0;
    for (auto& line : predelayLines)
        line.writeIndex = 0;
    for (auto& line : tailDiffusers)
        line.writeIndex = 0;
    for (auto& line : earlyDiffusers)
        line.writeIndex = 0;
    for (auto& voice : shimmerVoices)
    {
        voice.line.writeIndex = 0;
        voice.phase = 0.0f;
    }

    for (auto& p : earlyLowPass)
        p.state = 0.0f;
    bassSplit.state.fill (0.0f);
    highSplit.state.fill (0.0f);
    for (auto* f : { &highPass, &lowPass })
        f->ic1eq[0] = f->ic1eq[1] = f->ic2eq[0] = f->ic2eq[1] = 0.0f;
    shimmerHighPass1.state = shimmerHighPass2.state = shimmerLowPass.state = 0.0f;
}

void ReverbEngine::reset() noexcept
{
    clear();
    rampsArmed = false;
    earlySpread = -1.0f;
}

void ReverbEngine::loadAlgorithm (int algorithm) noexcept
{
    earlyLeft = makeEarlyReflections (algorithm, 0);
    earlyRight = makeEarlyReflections (algorithm, 1);
    for (int l = 0; l < numLines; ++l)
    {
        leftIn[(size_t) l] = ReverbLineTables::leftInjection[(size_t) l];
        rightIn[(size_t) l] = ReverbLineTables::rightInjection[(size_t) l];
        leftOut[(size_t) l] = ReverbLineTables::leftOutput[(size_t) l];
        rightOut[(size_t) l] = ReverbLineTables::rightOutput[(size_t) l];
    }
}

void ReverbEngine::updateCoefficients (const ReverbSettings& S, const ReverbAlgorithm& R, float Z, int numSamples) noexcept
{
    const float fs = (float) sampleRate;
    const float n = (float) std::max (1, numSamples);
    const float c = std::clamp (S.size, 0.0f, 1.0f);
    const bool frozen = S.freeze;
    const bool armed = rampsArmed;

    const float U = frozen ? 0.0f : R.modDepthMs * 0.001f * fs * S.modDepth * (1.0f + 2.0f * (1.0f - c));
    secondAllpassOn = R.secondAllpass != 0;

    const float b = Z * R.shortestMs * 0.001f * fs;
    const float V = (Z * R.longestMs * 0.001f * fs) / b;
    const float slew = std::min (1.0f, n / (0.12f * fs));

    // The voicing's delay targets and the loop-gain law are recomputed only when their inputs
    // change; with settings at rest a block costs no transcendental function per line.
    if (&R != lawCache.row || Z != lawCache.sizeFactor)
    {
        for (size_t l = 0; l < (size_t) numLines; ++l)
        {
            lawCache.mainDelay[l] = std::pow (V, (float) ReverbLineTables::lineOrder[l] / 15.0f) * b * delayFactor[l];
            lawCache.allpassDelay[l] = std::max (Z * R.allpassMs * 0.001f * fs * allpassFactor[l], 4.0f);
        }
        lawCache.row = &R;
        lawCache.sizeFactor = Z;
        lawCache.loopDelay.fill (-1.0f);
    }
    if (S.decaySeconds != lawCache.decay || S.bassMultiplier != lawCache.bassMultiplier || S.damping != lawCache.damping
        || S.bassCrossoverHz != lawCache.bassCrossover)
    {
        lawCache.decay = S.decaySeconds;
        lawCache.bassMultiplier = S.bassMultiplier;
        lawCache.damping = S.damping;
        lawCache.bassCrossover = S.bassCrossoverHz;
        lawCache.loopDelay.fill (-1.0f);
    }

    for (size_t l = 0; l < (size_t) numLines; ++l)
    {
        float f = lawCache.mainDelay[l];
        float e = lawCache.allpassDelay[l];
        if (frozen)
        {
            f = roundHalfAway (f);
            e = roundHalfAway (e);
        }

        const float start = armed ? mainTarget[l] : f;
        const float startAp = armed ? allpassTarget[l] : e;
        float o = start + (f - start) * slew;
        float m = startAp + (e - startAp) * slew;
        if (frozen)
        {
            if (std::abs (f - o) < 0.02f) o = f;
            if (std::abs (e - m) < 0.02f) m = e;
        }
        mainDelay[l] = start;
        allpassDelay[l] = startAp;
        mainStep[l] = (o - start) / n;
        allpassStep[l] = (m - startAp) / n;
        mainTarget[l] = o;
        allpassTarget[l] = m;

        modDepth[l] = U * depthFactor[l];
        sineIncrement[l] = rateFactor[l] * S.modRateHz / fs;
        modulators.increment[l] = (float) (rateFactor[l] * 0.37f * S.modRateHz / sampleRate);

        const float loopDelay = (secondAllpassOn ? 2.618f : 1.0f) * m + o + modDepth[l];
        if (loopDelay != lawCache.loopDelay[l])
        {
            const LoopGains law = S.loopGains (R, loopDelay, sampleRate);
            lawCache.loopDelay[l] = loopDelay;
            lawCache.gains[l] = law;
            bassSplit.c[l] = onePoleCoefficient (law.bassHz, sampleRate);
            highSplit.c[l] = onePoleCoefficient (law.dampingHz, sampleRate);
        }
        LoopGains g = lawCache.gains[l];
        if (frozen)
            g.gain = g.bassRatio = g.trebleRatio = 1.0f;

        lineGain.moveTo (l, g.gain, armed, n);
        bassRatio.moveTo (l, g.bassRatio, armed, n);
        trebleRatio.moveTo (l, g.trebleRatio, armed, n);
    }

    rampsArmed = true;
    allpassCoefficient = (0.55f * S.diffusion + 0.45f) * R.allpassGain;
    allpassExcursion = frozen ? 0.0f : R.allpassModMs * 0.001f * fs * (0.75f * S.modDepth + 0.25f);

    const float q = 0.7f + 0.3f * Z;
    for (size_t k = 0; k < (size_t) numDiffusers; ++k)
    {
        float d = std::max (roundHalfAway (diffuserBaseMs[k] * R.diffuserScale * q * 0.001f * fs), 4.0f);
        d = std::min (d, 0.05f * fs);
        diffuserDelay[k] = d;
        rightDiffuserFactor[k] = roundHalfAway (d * rightDiffuserStretch[k]) / d;
        diffuserCoefficient[k] = (k < 2 ? 0.75f : 0.625f) * S.diffusion;
    }

    earlySpreadTarget = Z * R.earlySpreadMs * 0.001f * fs;
    if (earlySpread < 0.0f)
        earlySpread = earlySpreadTarget;
    earlySpreadCoefficient = (float) (1.0 - std::exp (-1.0 / (0.1 * sampleRate)));

    earlyDelay1 = roundHalfAway (Z * 1.3f * 0.001f * fs) + 2.0f;
    earlyDelay2 = roundHalfAway (Z * 2.9f * 0.001f * fs) + 2.0f;
    earlyCoefficient = 0.6f * S.diffusion;
    const float earlyCorner = std::min (std::max ((1.0f - 0.45f * S.damping) * R.dampingHz, 2000.0f), 18000.0f);
    for (auto& p : earlyLowPass)
        p.setCorner (earlyCorner, sampleRate);

    tailDelay = Z * R.lateDelayMs * 0.001f * fs;
    networkInputGain = 0.62f;

    const float w = std::clamp (S.earlyLate, 0.0f, 1.0f);
    const float decay = std::clamp (S.decaySeconds, 0.3f, 30.0f);
    earlyLevel.moveTo (std::min (1.0f, 2.0f * (1.0f - w)) * R.earlyLevel * 0.9f, armed, n);
    lateLevel.moveTo (std::min (1.0f, 2.0f * w), armed, n);
    outputGain.moveTo (std::pow (2.4f / decay, R.levelExponent) * 0.9f * R.lateLevel * std::sqrt (Z / 1.06f), armed, n);
    width.moveTo (std::clamp (S.width, 0.0f, 1.5f), armed, n);

    predelayRamp.setTarget (std::clamp (S.predelayMs, 0.0f, 2500.0f) * 0.001f * fs + 1.0f);

    constexpr float outputQ = 0.62f;  // k = 1.6129032
    highPass.setup (1, std::clamp (S.lowCutHz, 10.0f, 2000.0f), outputQ, 0.0f);
    lowPass.setup (0, std::clamp (S.highCutHz, 800.0f, 22000.0f), outputQ, 0.0f);

    shimmerHighPass1.setCorner (380.0f, sampleRate);
    shimmerHighPass2.setCorner (380.0f, sampleRate);
    shimmerLowPass.setCorner (6500.0f, sampleRate);
}

void ReverbEngine::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                            int numSamples, const ReverbSettings& settings) noexcept
{
    const ReverbSettings S = settings.sanitised();

    if (currentAlgorithm == -1)
    {
        currentAlgorithm = S.algorithm;
        loadAlgorithm (currentAlgorithm);
    }
    if (S.algorithm != currentAlgorithm && ! switching)
    {
        switching = true;
        pendingAlgorithm = S.algorithm;
    }

    const float Z = reverbSizeFactor (S.size);
    updateCoefficients (S, reverbAlgorithm (currentAlgorithm), Z, numSamples);
    if (numSamples <= 0)
        return;

    // Lines still being zeroed after a clear: silence until they are clean.
    if (! lineClear.isClean() && ! lineClear.step ((size_t) numSamples * clearFloatsPerSample))
    {
        std::fill (outLeft, outLeft + numSamples, 0.0f);
        std::fill (outRight, outRight + numSamples, 0.0f);
        return;
    }

    if (vectorKernels::useAvx2())
        renderAvx2 (inLeft, inRight, outLeft, outRight, numSamples, S, Z);
    else
        render (inLeft, inRight, outLeft, outRight, numSamples, S, Z);
}

__attribute__ ((always_inline)) inline void ReverbEngine::renderInput (const float* inLeft, const float* inRight, int n,
                                                                       bool freeze, float inputStep, float* earlyOutL,
                                                                       float* earlyOutR, float* tailInL, float* tailInR) noexcept
{
    alignas (32) float xl[stretchLength], xr[stretchLength], P[stretchLength], spread[stretchLength];
    alignas (32) float delay[stretchLength], tap[stretchLength];
    for (int k = 0; k < n; ++k)
    {
        inputGain = freeze ? std::max (0.0f, inputGain - inputStep) : std::min (1.0f, inputGain + inputStep);
        xl[k] = inputGain * inLeft[k];
        xr[k] = inputGain * inRight[k];
    }
    writeRun (predelayLines[0], xl, n);
    writeRun (predelayLines[1], xr, n);

    bool steady = true;
    for (int k = 0; k < n; ++k)
    {
        P[k] = predelayRamp.next();
        earlySpread += (earlySpreadTarget - earlySpread) * earlySpreadCoefficient;
        spread[k] = earlySpread;
        steady = steady && P[k] == P[0] && spread[k] == spread[0];
    }

    // Early reflections: the gain-weighted taps summed in tap order, diffused, low-passed.
    const auto early = [&] (const MonoDelayLine& line, const EarlyReflections& e, float* sum)
    {
        std::fill (sum, sum + n, 0.0f);
        for (int i = 0; i < numEarlyReflections; ++i)
        {
            const float time = e.times[i], gain = e.gains[i];
            for (int k = 0; k < (steady ? 1 : n); ++k)
                delay[k] = spread[k] * time + P[k];
            readLinearRun (line, delay, steady, n, tap);
            for (int k = 0; k < n; ++k)
                sum[k] += gain * tap[k];
        }
    };
    early (predelayLines[0], earlyLeft, earlyOutL);
    early (predelayLines[1], earlyRight, earlyOutR);
    allpassRun (earlyDiffusers[0], earlyOutL, earlyOutL, n, earlyDelay1 - 1.0f, earlyCoefficient);
    allpassRun (earlyDiffusers[1], earlyOutL, earlyOutL, n, earlyDelay2 - 1.0f, earlyCoefficient);
    allpassRun (earlyDiffusers[2], earlyOutR, earlyOutR, n, earlyDelay1 * 1.13f - 1.0f, earlyCoefficient);
    allpassRun (earlyDiffusers[3], earlyOutR, earlyOutR, n, earlyDelay2 * 1.09f - 1.0f, earlyCoefficient);
    for (int k = 0; k < n; ++k)
    {
        earlyOutL[k] = earlyLowPass[0].process (earlyOutL[k]);
        earlyOutR[k] = earlyLowPass[1].process (earlyOutR[k]);
    }

    // The tail's input, behind the predelay, through the four diffusers.
    for (int k = 0; k < (steady ? 1 : n); ++k)
        delay[k] = P[k] + tailDelay;
    readLinearRun (predelayLines[0], delay, steady, n, tailInL);
    readLinearRun (predelayLines[1], delay, steady, n, tailInR);
    for (size_t k = 0; k < (size_t) numDiffusers; ++k)
    {
        allpassRun (tailDiffusers[k], tailInL, tailInL, n, diffuserDelay[k] - 1.0f, diffuserCoefficient[k]);
        allpassRun (tailDiffusers[k + numDiffusers], tailInR, tailInR, n, diffuserDelay[k] * rightDiffuserFactor[k] - 1.0f,
                    diffuserCoefficient[k]);
    }
    for (int k = 0; k < n; ++k)
    {
        tailInL[k] += 0.25f * earlyOutL[k];
        tailInR[k] += 0.25f * earlyOutR[k];
    }
}

int ReverbEngine::networkRunLength (int limit, bool freeze) const noexcept
{
    // The smallest read delay over a run, from below: the ramps move at most |step| a sample,
    // the modulation (1 +- mod, mod within [-1, 1]) adds no less than nothing.
    const float span = (float) maxNetworkRun + 1.0f;
    float low = 1.0e30f;
    for (size_t l = 0; l < (size_t) numLines; ++l)
    {
        low = std::min (low, mainDelay[l] - std::abs (mainStep[l]) * span - 0.01f * std::abs (modDepth[l]));
        const float ap = allpassDelay[l] - std::abs (allpassStep[l]) * span;
        low = std::min (low, ap - 0.01f * std::abs (allpassExcursion) - 1.0f);
        if (secondAllpassOn)
            low = std::min (low, 1.618f * ap - (freeze ? 0.5f : 0.01f * std::abs (allpassExcursion)) - 1.0f);
    }
    if (! (low >= 3.0f))
        return 1;
    return low - 2.0f >= (float) limit ? limit : std::max (1, (int) (low - 2.0f));
}

__attribute__ ((always_inline)) inline void ReverbEngine::stageNetwork (int n, bool freeze) noexcept
{
    const float g = allpassCoefficient;
    const float excursion = allpassExcursion;
    for (int k = 0; k < n; ++k)
    {
        const size_t at = (size_t) k * numLines;
        alignas (16) std::array<float, numLines> r, mod;
        modulators.next (r.data());
        // Four lines a vector: the ramps, and a parabolic sine with its error corrected to
        // within 0.1 % (p wraps at 1; sx = 2 p - 1, sy = 4 sx (1 - |sx|), sy + 0.225 (sy |sy| - sy)).
        for (size_t l = 0; l < (size_t) numLines; l += 4)
        {
            const auto step = [l] (std::array<float, numLines>& value, const std::array<float, numLines>& by)
            {
                const __m128 x = _mm_add_ps (_mm_loadu_ps (value.data() + l), _mm_loadu_ps (by.data() + l));
                _mm_storeu_ps (value.data() + l, x);
                return x;
            };
            step (mainDelay, mainStep);
            step (allpassDelay, allpassStep);
            _mm_storeu_ps (stage.gain + at + l, step (lineGain.current, lineGain.step));
            _mm_storeu_ps (stage.bass + at + l, step (bassRatio.current, bassRatio.step));
            _mm_storeu_ps (stage.treble + at + l, step (trebleRatio.current, trebleRatio.step));

            const auto c = [] (float v) { return _mm_set1_ps (v); };
            const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            __m128 p = _mm_add_ps (_mm_loadu_ps (sinePhase.data() + l), _mm_loadu_ps (sineIncrement.data() + l));
            p = _mm_sub_ps (p, _mm_and_ps (_mm_cmpge_ps (p, c (1.0f)), c (1.0f)));
            _mm_storeu_ps (sinePhase.data() + l, p);
            const __m128 sx = _mm_sub_ps (_mm_mul_ps (c (2.0f), p), c (1.0f));
            const __m128 sy = _mm_mul_ps (_mm_mul_ps (c (4.0f), sx), _mm_sub_ps (c (1.0f), _mm_and_ps (sx, magnitude)));
            const __m128 sine = _mm_add_ps (sy, _mm_mul_ps (c (0.225f), _mm_sub_ps (_mm_mul_ps (sy, _mm_and_ps (sy, magnitude)), sy)));
            _mm_storeu_ps (mod.data() + l, _mm_sub_ps (_mm_mul_ps (c (0.3f), _mm_loadu_ps (r.data() + l)), _mm_mul_ps (c (0.7f), sine)));
        }
        for (size_t l = 0; l < (size_t) numLines; ++l)
        {
            const size_t along = l * maxNetworkRun + (size_t) k;
            stage.mainPosition[along] = mainDelay[l] + (1.0f + mod[l]) * modDepth[l];
            stage.firstPosition[along] = allpassDelay[l] + (1.0f - mod[l]) * excursion - 1.0f;
            if (secondAllpassOn)
                stage.secondPosition[along] = (freeze ? std::round (1.618f * allpassDelay[l])
                                                       : 1.618f * allpassDelay[l] + (1.0f + mod[l]) * excursion) - 1.0f;
        }
    }

    // The main reads, then each line's first all-pass and, when on, its second, line after line
    // along the run.
    readCubicRun<maxNetworkRun> (feedbackLines, stage.mainPosition, n, stage.v);
    allpassBankRun<maxNetworkRun> (firstAllpasses, stage.firstPosition, g, stage.v, n, stage.z, stage.fed, stage.y);
    if (secondAllpassOn)
        allpassBankRun<maxNetworkRun> (secondAllpasses, stage.secondPosition, -0.9f * g, stage.y, n, stage.z, stage.fed, stage.y);
    for (size_t l = 0; l < (size_t) numLines; ++l)
        for (int k = 0; k < n; ++k)
            stage.lineOut[(size_t) k * numLines + l] = stage.y[l * maxNetworkRun + (size_t) k];

    // Three-band damping, four lines a vector, sample after sample.
    for (int k = 0; k < n; ++k)
    {
        const size_t at = (size_t) k * numLines;
        for (size_t l = 0; l < (size_t) numLines; l += 4)
        {
            const auto in = [at, l] (const float* v) { return _mm_loadu_ps (v + at + l); };
            const auto on = [l] (const std::array<float, numLines>& v) { return _mm_loadu_ps (v.data() + l); };
            const __m128 one = _mm_set1_ps (1.0f), x0 = in (stage.lineOut);
            const __m128 cb = on (bassSplit.c), ch = on (highSplit.c);
            const __m128 lb = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, cb), x0), _mm_mul_ps (cb, on (bassSplit.state)));
            _mm_storeu_ps (bassSplit.state.data() + l, lb);
            const __m128 x = _mm_add_ps (x0, _mm_mul_ps (_mm_sub_ps (in (stage.bass), one), lb));
            const __m128 lh = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, ch), x), _mm_mul_ps (ch, on (highSplit.state)));
            _mm_storeu_ps (highSplit.state.data() + l, lh);
            _mm_storeu_ps (stage.out + at + l, _mm_mul_ps (_mm_add_ps (lh, _mm_mul_ps (in (stage.treble), _mm_sub_ps (x, lh))),
                                                           in (stage.gain)));
        }
    }

    // The damped outputs along the lines, their sums in line order and the Walsh-Hadamard mixing
    // (orthonormal with the 0.25 scale), across the run.
    float* mixed = stage.v;
    for (size_t l = 0; l < (size_t) numLines; ++l)
        for (int k = 0; k < n; ++k)
            mixed[l * maxNetworkRun + (size_t) k] = stage.out[(size_t) k * numLines + l];
    std::fill (stage.wetLeft, stage.wetLeft + n, 0.0f);
    std::fill (stage.wetRight, stage.wetRight + n, 0.0f);
    for (size_t l = 0; l < (size_t) numLines; ++l)
    {
        const float* x = mixed + l * maxNetworkRun;
        for (int k = 0; k < n; ++k)
        {
            stage.wetLeft[k] += leftOut[l] * x[k];
            stage.wetRight[k] += rightOut[l] * x[k];
        }
    }
    for (int k = 0; k < n; ++k)
    {
        stage.wetLeft[k] *= 0.25f;
        stage.wetRight[k] *= 0.25f;
    }
    for (size_t half = 1; half < (size_t) numLines; half <<= 1)
        for (size_t i = 0; i < (size_t) numLines; i += 2 * half)
            for (size_t l = i; l < i + half; ++l)
            {
                float* p = mixed + l * maxNetworkRun;
                float* q = mixed + (l + half) * maxNetworkRun;
                for (int k = 0; k < n; ++k)
                {
                    const float u = p[k], w = q[k];
                    p[k] = u + w;
                    q[k] = u - w;
                }
            }
}

// The sample loop. Compiled twice, for the x86-64 baseline and with AVX2 (wider vectors across
// the sixteen lines, no fused multiply-add): the same operations in the same order, the same bits.
__attribute__ ((always_inline)) inline void ReverbEngine::render (const float* inLeft, const float* inRight, float* outLeft,
                                                                  float* outRight, int numSamples, const ReverbSettings& S,
                                                                  float Z) noexcept
{
    const float fadeStep = 1.0f / (float) samplesFor (sampleRate, 0.02);
    const float inputStep = 1.0f / (float) samplesFor (sampleRate, 0.05);
    const float shimmerGain = (currentAlgorithm == 5 && ! S.freeze && S.shimmer > 0.001f) ? 0.62f * S.shimmer : 0.0f;
    const float voiceAOffset = S.shimmerPitch == 1 ? fifthOffset : 1.0f;


    // The output filters of both channels in one vector, their states in registers over the block.
    StereoSvf outHigh, outLow;
    outHigh.load (highPass, highPass);
    outLow.load (lowPass, lowPass);

    alignas (32) float earlyOutLeft[stretchLength], earlyOutRight[stretchLength];
    alignas (32) float tailInLeft[stretchLength], tailInRight[stretchLength];
    for (int start = 0; start < numSamples;)
    {
        int count = std::min (stretchLength, numSamples - start);

        // Algorithm switch: out to silence, reset, load, back in. A stretch ends where the fade
        // reaches silence; the next one starts with the switch.
        bool switchedHere = false;
        if (switching)
        {
            float fade = switchFade;
            int m = 0;
            while (m < count && (fade -= fadeStep) > 0.0f)
                ++m;
            if (m > 0)
                count = m;
            else
            {
                currentAlgorithm = pendingAlgorithm;
                switchFade = 0.0f;
                switching = false;
                switchedHere = true;
                reset();
                loadAlgorithm (currentAlgorithm);
                updateCoefficients (S, reverbAlgorithm (currentAlgorithm), Z, numSamples - start);
                outHigh.load (highPass, highPass);
                outLow.load (lowPass, lowPass);
                if (! lineClear.isClean())
                {
                    std::fill (outLeft + start, outLeft + numSamples, 0.0f);
                    std::fill (outRight + start, outRight + numSamples, 0.0f);
                    return;
                }
            }
        }

        // The stretch's input side, written ahead into its lines (a clear must cover it).
        samplesSinceClear += count;
        renderInput (inLeft + start, inRight + start, count, S.freeze, inputStep, earlyOutLeft, earlyOutRight, tailInLeft,
                     tailInRight);

        // The network in runs whose reads reach only samples written before the run: the reads,
        // all-passes and damping of a run are staged across it, the mixing goes sample by sample,
        // and the run's feedback writes follow it.
        for (int run = start; run < start + count;)
        {
            const int length = networkRunLength (std::min (maxNetworkRun, start + count - run), S.freeze);
            stageNetwork (length, S.freeze);
            for (int j = run; j < run + length; ++j)
            {
                if (switching)
                    switchFade -= fadeStep;
                else if (switchFade < 1.0f && ! (switchedHere && j == start))
                    switchFade = std::min (1.0f, switchFade + fadeStep);

                const float earlyOutL = earlyOutLeft[j - start];
                const float earlyOutR = earlyOutRight[j - start];
                const float tailInL = tailInLeft[j - start];
                const float tailInR = tailInRight[j - start];

                const float wetL = stage.wetLeft[j - run];
                const float wetR = stage.wetRight[j - run];
                float shimmer = 0.0f;
                if (shimmerGain > 0.0f)
                {
                    const float send = 0.5f * (wetL + wetR);
                    float k = shimmerVoices[0].process (send, voiceAOffset);
                    if (S.shimmerPitch == 2)
                        k = 0.5f * (shimmerVoices[1].process (send, fifthOffset) + k);
                    k -= shimmerHighPass1.process (k);
                    k -= shimmerHighPass2.process (k);
                    k = shimmerLowPass.process (k);
                    shimmer = k * shimmerGain;
                }
                stage.inLeft[j - run] = (shimmer + tailInL) * networkInputGain;
                stage.inRight[j - run] = (shimmer + tailInR) * networkInputGain;

                const float early = earlyLevel.next();
                const float late = lateLevel.next();
                const float outGain = outputGain.next();
                const float wid = width.next();
                const float mixL = early * earlyOutL + late * wetL;
                const float mixR = late * wetR + early * earlyOutR;
                const float mid = 0.5f * (mixL + mixR);
                const float side = 0.5f * (mixL - mixR) * wid;
                const float gainNow = outGain * switchFade;
                alignas (16) float filtered[4];
                _mm_store_ps (filtered, outLow.process (outHigh.process (_mm_setr_ps (mid + side, mid - side, 0.0f, 0.0f))));
                const float yl = softLimit (gainNow * filtered[0], 15.0f);
                const float yr = softLimit (gainNow * filtered[1], 15.0f);

                // A loop gone wrong clears the engine; the rest of the block is silent.
                if (! (std::abs (yl) <= 1.0e6f && std::abs (yr) <= 1.0e6f))
                {
                    clear();
                    std::fill (outLeft + j, outLeft + numSamples, 0.0f);
                    std::fill (outRight + j, outRight + numSamples, 0.0f);
                    return;
                }
                outLeft[j] = yl;
                outRight[j] = yr;
            }
            // What the run writes back into the lines: the injected input and the mixed outputs.
            // The recirculating signal passes unchanged up to 4 and is held softly below 12.
            for (size_t l = 0; l < (size_t) numLines; ++l)
            {
                const float* mixed = stage.v + l * maxNetworkRun;
                for (int k = 0; k < length; ++k)
                {
                    const float u = (stage.inLeft[k] * leftIn[l] + 0.25f * mixed[k] + stage.inRight[k] * rightIn[l]) * 0.25f;
                    stage.feed[k] = 4.0f * softLimit (u, 2.0f);
                }
                writeRun (feedbackLines[l], stage.feed, length);
            }
            run += length;
        }
        start += count;
    }
    outHigh.store (highPass, highPass);
    outLow.store (lowPass, lowPass);
}

__attribute__ ((target ("avx2"))) void ReverbEngine::renderAvx2 (const float* inLeft, const float* inRight, float* outLeft,
                                                                 float* outRight, int numSamples, const ReverbSettings& S,
                                                                 float Z) noexcept
{
    render (inLeft, inRight, outLeft, outRight, numSamples, S, Z);
}
} // namespace zt
