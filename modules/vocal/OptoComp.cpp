#include "modules/vocal/OptoComp.h"

#include "core/Shapers.h"
#include "core/dsp/Fir4xKernel.h"
#include "core/dsp/Fir4xTiledRunKernels.h"
#include "core/dsp/Float4Shapers.h"
#include "core/dsp/VectorKernels.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>
#include <cstring>

// Eight-lane values pass only between inlined functions (Float4Shapers.h); the compiler's note on
// their calling convention, given where the templates are instantiated, is not needed.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
constexpr double pi = 3.14159265358979323846;

// exp (-1 / (T x rate)), T in seconds; 0 for T <= 0 (the envelope follows at once).
float poleOf (double seconds, double rate) noexcept
{
    return seconds > 0.0 ? (float) std::exp (-1.0 / (seconds * rate)) : 0.0f;
}

float detectorDrive (float peakValue, bool limit) noexcept
{
    return std::pow (10.0f, (0.45f * peakValue - 10.0f) / 20.0f) * (limit ? 1.6f : 1.0f);
}

// Colour shapers; both have slope 1 and value 0 at 0. The tube curve's bias terms are fixed when
// the library loads.
const float tubeBias = fastTanh (0.18f);
const float tubeNorm = 1.0f / (1.0f - tubeBias * tubeBias + 1.0e-6f);

// Each shaper on the four sub-samples of one or two input samples: the tube's biased tanh, the
// iron's clipped cubic.
template <typename Lanes>
[[gnu::always_inline]] inline Lanes tubeShape (Lanes k) noexcept
{
    return (fastTanhLanes (k + 0.18f) - tubeBias) * tubeNorm;
}

template <typename Lanes>
[[gnu::always_inline]] inline Lanes ironShape (Lanes k) noexcept
{
    const Lanes a = k < 0.0f ? -k : k;
    const auto bends = a >= 0.9f;
    // Most vectors stay below the knee in every lane: then the bend is not needed at all.
    constexpr int lanes = (int) (sizeof (Lanes) / sizeof (float));
    int laneBends[lanes];
    std::memcpy (laneBends, &bends, sizeof (laneBends));
    int anyBends = 0;
    for (int l = 0; l < lanes; ++l)
        anyBends |= laneBends[l];
    if (anyBends != 0)
    {
        const Lanes bent = 0.9f + 0.1f * fastTanhLanes ((a - 0.9f) * 10.0f);
        k = bends ? (k < 0.0f ? -bent : bent) : k;
    }
    return k - 0.08f * k * k * k / (1.0f + 0.3f * k * k);
}

// The colour stage's residual (shaped minus clean) of count input samples' four-times samples,
// in place, two input samples at a time; gains holds the cell's gain of each input sample. The
// lanes of one vector do the scalar operations, so every build of this loop gives the same bits.
template <int cellVariant>
[[gnu::always_inline]] inline void colourResidualLanes (float* fourTimes, const float* gains, int count, float q, float headroom,
                                                        float colour) noexcept
{
    int j = 0;
    for (; j + 2 <= count; j += 2)
    {
        const Float8 u = loadFloat8 (fourTimes + 4 * j);
        const float E0 = (1.0f - gains[j]) * q, E1 = (1.0f - gains[j + 1]) * q;
        const Float8 E { E0, E0, E0, E0, E1, E1, E1, E1 };
        const Float8 v = u * (1.0f / 0.18f);
        const Float8 sq = v * v;
        const Float8 J = u * (1.0f - E * sq / (1.0f + sq * (1.0f / 3.0f)));
        const Float8 K = J / headroom;
        const Float8 shaped = (cellVariant != 0 ? ironShape (K) : tubeShape (K)) * headroom;
        storeFloat8 (fourTimes + 4 * j, J + colour * (shaped - J) - u);
    }
    for (; j < count; ++j)
    {
        const Float4 u = loadFloat4 (fourTimes + 4 * j);
        const float E = (1.0f - gains[j]) * q;
        const Float4 v = u * (1.0f / 0.18f);
        const Float4 sq = v * v;
        const Float4 J = u * (1.0f - E * sq / (1.0f + sq * (1.0f / 3.0f)));
        const Float4 K = J / headroom;
        const Float4 shaped = (cellVariant != 0 ? ironShape (K) : tubeShape (K)) * headroom;
        storeFloat4 (fourTimes + 4 * j, J + colour * (shaped - J) - u);
    }
}

template <int cellVariant>
void colourResidualsBaseline (float* fourTimes, const float* gains, int count, float q, float headroom, float colour) noexcept
{
    colourResidualLanes<cellVariant> (fourTimes, gains, count, q, headroom, colour);
}

// The same loop with eight lanes in one register (AVX without fused multiply-add: the same bits).
template <int cellVariant>
__attribute__ ((target ("avx2"))) void colourResidualsAvx2 (float* fourTimes, const float* gains, int count, float q, float headroom,
                                                            float colour) noexcept
{
    colourResidualLanes<cellVariant> (fourTimes, gains, count, q, headroom, colour);
}

// x > y ? ifGreater : otherwise, by a mask rather than a branch: for a choice that flips with the
// waveform, where a branch would often be mispredicted.
[[gnu::always_inline]] inline float pickIfGreater (float x, float y, float ifGreater, float otherwise) noexcept
{
    const Float4 chosen = Float4 { x } > Float4 { y } ? Float4 { ifGreater } : Float4 { otherwise };
    return chosen[0];
}

void snap (SmoothedGain& s, float v) noexcept
{
    s.current = s.target = v;
    s.remaining = 0;
    s.initialised = true;
}
} // namespace

OptoComp::OptoComp (juce::String moduleId, int cellVariant, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName)), variant (cellVariant != 0 ? 1 : 0)
{
    colourTag = variant != 0 ? "9000K" : "12000K";
}

void OptoComp::addParameters (ParamDeclarer& d)
{
    const auto& cell = cells[(size_t) variant];
    d.flt (peak, "peak", "Peak Reduction", 0.0f, 100.0f, 40.0f, "", noSkew, 0);
    d.flt (gain, "gain", "Gain", -10.0f, 30.0f, 2.0f, "dB", noSkew, 1);
    d.choice (mode, "mode", "Mode", { "Compress", "Limit" }, 0);
    d.flt (emph, "emph", "Emphasis", 0.0f, 100.0f, cell.emphasisDefault, "%", noSkew, 1);
    d.flt (color, "color", cell.colourName, 0.0f, 100.0f, 35.0f, "%", noSkew, 1);
    d.flt (memory, "memory", "Memory", 0.0f, 100.0f, 50.0f, "%", noSkew, 1);
    d.toggle (link, "link", "Stereo Link", true);
    d.toggle (extsc, "extsc", "External SC", false);
    d.choice (meterChoice, "meter", "Meter", { "GR", "+4", "+10" }, 0);
}

void OptoComp::prepare (double newSampleRate, int maxBlockSize, int)
{
    sampleRate = newSampleRate;
    const auto length = (size_t) std::max (1, maxBlockSize);
    makeupTrack.assign (length, 0.0f);
    colourTrack.assign (4 * length, 0.0f);
    upsampler.prepare ((int) length);
    downsampler.prepare ((int) length);
    for (auto* tracks : { &cellGainTrack, &decimatedTrack })
        for (auto& track : *tracks)
            track.assign (length, 0.0f);
    fir4xUpPhases();
    fir4xDownKernel();
    dcCoef = (float) (1.0 - 4.0 * pi / sampleRate);
    emphasisShelf.sampleRate = sampleRate;
    emphasisShelf.setup (6, (float) std::min (2500.0, 0.49 * sampleRate), 0.7f, 12.0f);

    const int ramp = std::max (1, (int) (sampleRate * 30.0 / 1000.0));
    for (auto* s : { &makeup, &peakSmoothed })
    {
        s->setRampSamples (ramp);
        s->remaining = 0;
        s->initialised = false;
    }
    reset();
}

void OptoComp::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        rectified[ch] = fast[ch] = slow[ch] = memoryEnv[ch] = feedback[ch] = 0.0f;
        dcIn[ch] = dcOut[ch] = 0.0f;
        emphasisShelf.ic1eq[ch] = emphasisShelf.ic2eq[ch] = 0.0f;
    }
    vuPower = 0.0f;
    upsampler.reset();
    downsampler.reset();
    snap (makeup, std::pow (10.0f, gain.get() / 20.0f));
    snap (peakSmoothed, peak.get());
    drivePeak = -1.0f;
}

bool OptoComp::stateIsFinite() const noexcept
{
    float sum = vuPower;
    for (int ch = 0; ch < 2; ++ch)
        sum += rectified[ch] + fast[ch] + slow[ch] + memoryEnv[ch] + feedback[ch] + dcIn[ch] + dcOut[ch]
             + emphasisShelf.ic1eq[ch] + emphasisShelf.ic2eq[ch];
    return std::isfinite (sum);
}

namespace
{
// exp (-x) by its series to x^4. The terms are paired so that few of the operations wait on each
// other.
inline double slowPoleSeries (double x) noexcept
{
    const double x2 = x * x;
    return (1.0 - x) + x2 * ((0.5 - x * (1.0 / 6.0)) + x2 * (1.0 / 24.0));
}

// exp (-1 / (ms x 0.001 x rate)) as poleOf gives it. The slow release moves every sample, on the
// feedback loop's path; its exponent x stays below 1e-3 at audio rates, where the series to x^4
// already gives the double result (the next term is below 1e-17), so the float pole is the same
// without a call to exp.
inline float slowPoleOf (double ms, double rate) noexcept
{
    const double x = 1.0 / (ms * 0.001 * rate);
    if (! (x < 1.0e-3))
        return poleOf (ms * 0.001, rate);
    return (float) slowPoleSeries (x);
}

// The double value d of the series when its float is certainly `pole` with room to spare: d lies
// in pole's rounding cell at least 1e-14 (about 90 double steps) from either edge.
inline bool wellInside (double d, float pole) noexcept
{
    const double below = 0.5 * ((double) pole + (double) std::nextafter (pole, 0.0f));
    const double above = 0.5 * ((double) pole + (double) std::nextafter (pole, 2.0f));
    return d > below + 1.0e-14 && d < above - 1.0e-14;
}

// The series' double value at a memory level, when it takes the series path.
inline bool seriesAt (float level, double baseMs, double rangeMs, double rate, double& d) noexcept
{
    const double ms = baseMs + rangeMs * level;
    const double x = 1.0 / (ms * 0.001 * rate);
    if (! (x < 1.0e-3))
        return false;
    d = slowPoleSeries (x);
    return true;
}
} // namespace

// The slow pole of a level that left the known range, and the range of levels around it that give
// the same pole. Along the levels every step of the series' double value (ms, x, the series) is
// monotonic but for the last rounding of the sum, which can step back by a double step or two.
// So two levels whose values lie well inside one float pole's rounding cell bound a range where
// every level gives that pole. The range's far ends come from the inverse (a pole's level), 1 %
// inside the cell, and count only once the series confirms them.
float OptoComp::slowPoleAndRange (SlowPoleRange& known, float level, double baseMs, double rangeMs, double rate) noexcept
{
    known.lo = 1.0f;
    known.hi = 0.0f; // empty
    double d = 0.0;
    if (! (rangeMs > 0.0) || ! seriesAt (level, baseMs, rangeMs, rate, d))
        return slowPoleOf (baseMs + rangeMs * level, rate);
    const float pole = (float) d;
    if (! wellInside (d, pole))
        return pole;

    const double below = 0.5 * ((double) pole + (double) std::nextafter (pole, 0.0f));
    const double above = 0.5 * ((double) pole + (double) std::nextafter (pole, 2.0f));
    const auto levelOf = [&] (double value)
    {
        const double x = -std::log1p (value - 1.0);
        const double ms = 1.0 / (x * 0.001 * rate);
        return (float) std::clamp ((ms - baseMs) / rangeMs, 0.0, 1.0);
    };
    const auto confirms = [&] (float candidate)
    {
        double e = 0.0;
        return seriesAt (candidate, baseMs, rangeMs, rate, e) && (float) e == pole && wellInside (e, pole);
    };

    known.lo = known.hi = level;
    const float lowEnd = levelOf (below + 0.01 * (above - below));
    const float highEnd = levelOf (above - 0.01 * (above - below));
    if (lowEnd < level && confirms (lowEnd))
        known.lo = lowEnd;
    if (highEnd > level && confirms (highEnd))
        known.hi = highEnd;
    known.pole = pole;
    return pole;
}

float OptoComp::slowReleasePole (double ms, double rate) noexcept
{
    return slowPoleOf (ms, rate);
}

template <int cellVariant>
void OptoComp::colourResiduals (float* fourTimes, const float* gains, int count, const BlockSettings& b) noexcept
{
    if (vectorKernels::useAvx2())
        colourResidualsAvx2<cellVariant> (fourTimes, gains, count, b.q, b.headroom, b.colour);
    else
        colourResidualsBaseline<cellVariant> (fourTimes, gains, count, b.q, b.headroom, b.colour);
}

template <int C, bool emphasised, bool oneEnvelope>
void OptoComp::gainPass (LoopState& st, const BlockSettings& b, int start, int count, float* const* io,
                         const float* const* sc) noexcept
{
    static_assert (C == 2 || ! oneEnvelope);

    // One channel's state as plain locals: in arrays indexed by channel the compiler packs pairs
    // of floats into integer registers, which costs moves on the loop's path.
    struct Channel
    {
        float r, f, s, mem, fb, ic1, ic2;
        SlowPoleRange known;
    };
    const auto load = [&] (int ch) {
        return Channel { st.r[ch], st.f[ch], st.s[ch], st.mem[ch], st.fb[ch], st.shelf.ic1eq[ch], st.shelf.ic2eq[ch],
                         st.known[ch] };
    };
    const auto keep = [&] (const Channel& c, int ch) {
        st.r[ch] = c.r;
        st.f[ch] = c.f;
        st.s[ch] = c.s;
        st.mem[ch] = c.mem;
        st.fb[ch] = c.fb;
        st.shelf.ic1eq[ch] = c.ic1;
        st.shelf.ic2eq[ch] = c.ic2;
        st.known[ch] = c.known;
    };
    Channel c0 = load (0), c1 = C == 2 ? load (1) : c0;

    const float a1 = st.shelf.a1, a2 = st.shelf.a2, a3 = st.shelf.a3;
    const float m0 = st.shelf.m0, m1 = st.shelf.m1, m2 = st.shelf.m2;
    SmoothedGain gainOut = st.gainOut, peakValue = st.peakValue;
    float D = st.drive, lastPeak = st.drivePeak, largest = st.largest;
    const bool external = b.sidechain != nullptr;
    const double rangeMs = b.slowMaxMs - b.slowBaseMs;
    float* makeups = makeupTrack.data();
    float* compressed0 = upsampler.input (0);
    float* compressed1 = upsampler.input (C - 1);
    float* gains0 = cellGainTrack[0].data();
    float* gains1 = cellGainTrack[(size_t) C - 1].data();
    const float* in0 = io[0];
    const float* in1 = io[C - 1];

    // The detector of a channel: the emphasis shelf (StateVariableFilter::processSample, the same
    // operations) and the rectifier.
    const auto detect = [&] (Channel& c, float x) [[gnu::always_inline]] {
        const float v3 = x - c.ic2;
        const float v1 = a1 * c.ic1 + a2 * v3;
        const float v2 = c.ic2 + a2 * c.ic1 + a3 * v3;
        c.ic1 = 2.0f * v1 - c.ic1;
        c.ic2 = 2.0f * v2 - c.ic2;
        const float shelved = m0 * x + m1 * v1 + m2 * v2;
        // x + (shelved - x) x 0 is x, unless the shelf has gone non-finite (then the block's
        // state check resets the module either way).
        return emphasised ? std::abs (x + (shelved - x) * b.emphasis) : std::abs (x);
    };

    // The envelopes of a channel and the cell's gain.
    const auto envelope = [&] (Channel& c, float d) [[gnu::always_inline]] {
        c.r = d + (c.r - d) * pickIfGreater (d, c.r, b.rise, b.fall);
        c.mem = c.r + (c.mem - c.r) * (c.r > c.mem ? b.charge : b.discharge);
        // The slow release follows the memory level, which moves far less per sample than the
        // step between two poles: mostly the level stays within the range of its last pole.
        const float level = std::clamp (1.2f * c.mem, 0.0f, 1.0f);
        const float pole = __builtin_expect (level >= c.known.lo && level <= c.known.hi, 1)
                             ? c.known.pole
                             : slowPoleAndRange (c.known, level, b.slowBaseMs, rangeMs, sampleRate);
        c.f = c.r + (c.f - c.r) * (c.r > c.f ? b.attack : b.fastRelease);
        c.s = c.r + (c.s - c.r) * (c.r > c.s ? b.attack : pole);

        const float mix = 0.55f * c.f + 0.45f * c.s;
        const float mix2 = mix * mix;
        const float F = b.limit ? mix2 * mix2 * mix2 : mix2;
        const float onePlusF = 1.0f + F;
        largest = std::max (largest, onePlusF);
        return 1.0f / onePlusF;
    };

    for (int j = 0; j < count; ++j)
    {
        const int i = start + j;
        const float pk = peakValue.next();
        if (pk != lastPeak)
        {
            D = detectorDrive (pk, b.limit);
            lastPeak = pk;
        }

        float d0 = detect (c0, (external ? sc[0][i] : c0.fb) * D);
        if constexpr (C == 2)
        {
            float d1 = detect (c1, (external ? sc[1][i] : c1.fb) * D);
            if (b.linked)
                d0 = d1 = std::max (d0, d1);

            makeups[j] = gainOut.next();
            const float g0 = envelope (c0, d0);
            const float g1 = oneEnvelope ? g0 : envelope (c1, d1);
            c0.fb = compressed0[j] = g0 * in0[i];
            c1.fb = compressed1[j] = g1 * in1[i];
            gains0[j] = g0;
            gains1[j] = g1;
        }
        else
        {
            makeups[j] = gainOut.next();
            const float g0 = envelope (c0, d0);
            c0.fb = compressed0[j] = g0 * in0[i];
            gains0[j] = g0;
        }
    }

    if constexpr (oneEnvelope)
    {
        c1.r = c0.r;
        c1.f = c0.f;
        c1.s = c0.s;
        c1.mem = c0.mem;
    }
    keep (c0, 0);
    if constexpr (C == 2)
        keep (c1, 1);
    st.gainOut = gainOut;
    st.peakValue = peakValue;
    st.drive = D;
    st.drivePeak = lastPeak;
    st.largest = largest;
}

template <int C>
float OptoComp::processSamples (juce::AudioBuffer<float>& buffer, const BlockSettings& b) noexcept
{
    static_assert (latency == Fir4xRunInterpolator::history, "the dry path reads the interpolator's history");

    LoopState st;
    float* io[C];
    const float* sc[C] {};
    for (int ch = 0; ch < C; ++ch)
    {
        st.r[ch] = rectified[ch];
        st.f[ch] = fast[ch];
        st.s[ch] = slow[ch];
        st.mem[ch] = memoryEnv[ch];
        st.fb[ch] = feedback[ch];
        st.known[ch] = {}; // none yet: the poles depend on the block's settings
        io[ch] = buffer.getWritePointer (ch);
        if (b.sidechain != nullptr)
            sc[ch] = b.sidechain->getReadPointer (std::min (ch, b.sidechain->getNumChannels() - 1));
    }
    st.shelf = emphasisShelf;
    st.gainOut = makeup;
    st.peakValue = peakSmoothed;
    st.drive = drive;
    st.drivePeak = drivePeak;
    st.largest = 1.0f; // the block's largest 1 + F
    float dIn[C], dOut[C];
    for (int ch = 0; ch < C; ++ch)
    {
        dIn[ch] = dcIn[ch];
        dOut[ch] = dcOut[ch];
    }
    float power = vuPower;

    // Linked channels whose envelopes agree keep agreeing: their detectors read the same value.
    bool oneEnvelope = false;
    if constexpr (C == 2)
        oneEnvelope = b.linked && st.r[0] == st.r[1] && st.f[0] == st.f[1] && st.s[0] == st.s[1] && st.mem[0] == st.mem[1];
    const bool emphasised = b.emphasis != 0.0f;

    // In runs of up to the prepared block: first the feedback loop (detector, envelopes and the
    // cell's gain, sample after sample), then the colour stage in passes over the run (the
    // interpolation, the shaper, the decimation, each for the whole run), which only read what
    // the loop gave.
    const int run = (int) makeupTrack.size();
    const float* makeups = makeupTrack.data();
    float* fourTimes = colourTrack.data();
    float* wet[C];
    for (int ch = 0; ch < C; ++ch)
        wet[ch] = decimatedTrack[(size_t) ch].data();

    for (int i0 = 0; i0 < b.numSamples; i0 += run)
    {
        const int M = std::min (run, b.numSamples - i0);
        if constexpr (C == 2)
        {
            if (oneEnvelope)
                emphasised ? gainPass<C, true, true> (st, b, i0, M, io, sc) : gainPass<C, false, true> (st, b, i0, M, io, sc);
            else
                emphasised ? gainPass<C, true, false> (st, b, i0, M, io, sc) : gainPass<C, false, false> (st, b, i0, M, io, sc);
        }
        else
        {
            emphasised ? gainPass<C, true, false> (st, b, i0, M, io, sc) : gainPass<C, false, false> (st, b, i0, M, io, sc);
        }

        // Colour passes at four times the rate, on the residual only; then the dry signal, 32
        // samples back in the interpolator's window, joins its residual.
        for (int ch = 0; ch < C; ++ch)
        {
            const float* window = upsampler.line[ch].data();
            fir4xInterpolateRunTiled (window, M, *b.upPhases, fourTimes);
            if (variant != 0)
                colourResiduals<1> (fourTimes, cellGainTrack[(size_t) ch].data(), M, b);
            else
                colourResiduals<0> (fourTimes, cellGainTrack[(size_t) ch].data(), M, b);
            downsampler.decimate (ch, fourTimes, M, b.downKernel, wet[ch], fir4xDecimateRunTiled);
            for (int j = 0; j < M; ++j)
                wet[ch][j] = window[j] + wet[ch][j];
            upsampler.skip (ch, M);
        }

        for (int j = 0; j < M; ++j)
        {
            const float makeupGain = makeups[j];
            float meanSquare = 0.0f;
            for (int ch = 0; ch < C; ++ch)
            {
                const float y = wet[ch][j];
                const float out = y - dIn[ch] + dcCoef * dOut[ch];
                dIn[ch] = y;
                dOut[ch] = out;
                const float o = out * makeupGain;
                io[ch][i0 + j] = o;
                meanSquare += o * o;
            }
            power += (meanSquare * (1.0f / (float) C) - power) * (1.0f - b.vuCoef);
        }
    }

    for (int ch = 0; ch < C; ++ch)
    {
        rectified[ch] = st.r[ch];
        fast[ch] = st.f[ch];
        slow[ch] = st.s[ch];
        memoryEnv[ch] = st.mem[ch];
        feedback[ch] = st.fb[ch];
        dcIn[ch] = dIn[ch];
        dcOut[ch] = dOut[ch];
    }
    emphasisShelf = st.shelf;
    makeup = st.gainOut;
    peakSmoothed = st.peakValue;
    drive = st.drive;
    drivePeak = st.drivePeak;
    vuPower = power;
    return st.largest;
}

void OptoComp::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int n = buffer.getNumSamples();
    const int c = std::min (buffer.getNumChannels(), 2);
    const auto& cell = cells[(size_t) variant];

    BlockSettings b;
    b.numSamples = n;
    if (extsc.get() > 0.5f && context.sidechain != nullptr && context.sidechain->getNumChannels() > 0
        && context.sidechain->getNumSamples() >= n)
        b.sidechain = context.sidechain;
    b.limit = std::clamp ((int) std::lround (mode.get()), 0, 1) == 1;
    b.linked = link.get() > 0.5f;
    b.emphasis = emph.get() * 0.01f;
    b.colour = color.get() * 0.01f;
    b.q = cell.q;
    b.headroom = cell.headroom - cell.headroomPerColour * b.colour;
    b.slowBaseMs = cell.slowReleaseMs;
    b.slowMaxMs = (0.2 + 0.8 * memory.get() * 0.01) * cell.slowReleaseFullMemoryMs;
    b.rise = poleOf (0.0003, sampleRate);
    b.fall = poleOf (0.0006, sampleRate);
    b.attack = poleOf (cell.attackMs * 0.001, sampleRate);
    b.fastRelease = poleOf (cell.fastReleaseMs * 0.001, sampleRate);
    b.charge = poleOf (2.5, sampleRate);
    b.discharge = poleOf (7.0, sampleRate);
    b.vuCoef = poleOf (0.1, sampleRate);
    b.upPhases = &fir4xUpPhases();
    b.downKernel = fir4xDownKernel();

    makeup.setTarget (std::pow (10.0f, gain.get() / 20.0f));
    peakSmoothed.setTarget (peak.get());

    float largest = 1.0f;
    if (makeupTrack.empty()) // not prepared
        return;
    if (c == 2)
        largest = processSamples<2> (buffer, b);
    else if (c == 1)
        largest = processSamples<1> (buffer, b);

    // A non-finite sample (in the input or the sidechain) would latch the feedback loop: clear the
    // state and give one silent block.
    bool finite = stateIsFinite();
    for (int ch = 0; ch < c && finite; ++ch)
    {
        // x * 0 is 0 for every finite x and NaN otherwise; eight sums side by side.
        const float* x = buffer.getReadPointer (ch);
        float sums[8] {};
        int i = 0;
        for (; i + 8 <= n; i += 8)
            for (int l = 0; l < 8; ++l)
                sums[l] += x[i + l] * 0.0f;
        for (; i < n; ++i)
            sums[0] += x[i] * 0.0f;
        float sum = 0.0f;
        for (float partial : sums)
            sum += partial;
        finite = sum == 0.0f;
    }
    if (! finite)
    {
        reset();
        for (int ch = 0; ch < c; ++ch)
            buffer.clear (ch, 0, n);
        largest = 1.0f;
    }

    meter.store (20.0f * std::log10 (largest));
    const int meterIndex = std::clamp ((int) std::lround (meterChoice.get()), 0, 2);
    vuDb.store (10.0f * std::log10 (vuPower + 1.0e-12f) + (meterIndex == 2 ? 12.0f : 18.0f));
}

void OptoComp::suggestFromScan (const ScanFeatures& features, ScanResult& result)
{
    if (! features.valid)
        return;

    const bool vocal = features.source == sourceVocal;
    const bool spiky = features.crestDb > 22.0f && ! vocal;

    float c = 3.0f, b = -3.0f;
    switch (features.source)
    {
        case sourceFullMix: c = 1.0f; b = -3.0f; break;
        case sourceBass: c = 3.5f; b = -9.0f; break;
        case sourceVocal: c = features.loudnessRange > 8.0f ? 4.0f : 3.0f; b = 0.0f; break;
        default: break;
    }
    if (spiky)
        b += 1.2f;

    const int peakValue = (int) std::lround (
        std::clamp (43.0f - (features.lufs + 12.6f) * 2.41f + b + (c - 3.0f) / 0.17f, 5.0f, 95.0f));
    const float gainValue = std::clamp (std::round (2.0f * std::min (0.3f * c - 0.5f - features.truePeakDb, c)) / 2.0f,
                                        0.0f, 12.0f);
    float E = (features.harshDb + 6.0f) * 6.0f + (features.sibilanceDb > 8.0f ? 15.0f : 0.0f);
    E = std::clamp (E, 0.0f, 60.0f);
    const int emphasis = (int) std::lround (E);
    const float memoryValue = vocal ? 45.0f : (features.source == sourceBass ? 65.0f : 50.0f);

    result.set (paramId ("peak"), (float) peakValue);
    result.set (paramId ("gain"), gainValue + 0.0f); // + 0 turns -0 into 0
    result.set (paramId ("mode"), spiky ? 1.0f : 0.0f);
    result.set (paramId ("emph"), (float) emphasis);
    result.set (paramId ("memory"), memoryValue);

    const juce::String levelling (c, 1);
    result.addNote ("Peak Reduction " + juce::String (peakValue) + ": about " + levelling
                    + " dB of average levelling, matched with " + levelling + " dB of gain");
    if (spiky)
        result.addNote ("Limit mode: very spiky material (crest " + juce::String ((int) std::lround (features.crestDb))
                        + " dB) needs a firmer hand");
    if (E > 15.0f)
        result.addNote ("Emphasis " + juce::String (emphasis) + "%: the cell reacts more to harsh top end");
}
} // namespace zt
