#include "core/dsp/DelayEngine.h"
#include "core/Shapers.h"
#include "core/dsp/BlockPeak.h"
#include "core/dsp/CatmullRomSse.h"
#include "core/dsp/Float4Shapers.h"
#include "core/dsp/PhaseRun.h"
#include "core/dsp/SineBatch.h"
#include "core/dsp/StereoLanes.h"
#include "core/dsp/StereoSvf.h"
#include "core/dsp/VectorKernels.h"
#include <algorithm>
#include <immintrin.h>
#include <cmath>
#include <limits>

namespace zt
{
const RhythmPattern rhythmPatterns[numRhythmPatterns] = {
    { "Off", 0, { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } },
    { "Bounce", 1, { 0.5f, 0.0f, 0.0f }, { -6.0f, 0.0f, 0.0f } },
    { "Dotted", 1, { 0.75f, 0.0f, 0.0f }, { -5.0f, 0.0f, 0.0f } },
    { "Swing", 1, { 0.6667f, 0.0f, 0.0f }, { -4.0f, 0.0f, 0.0f } },
    { "Triplets", 2, { 0.3333f, 0.6667f, 0.0f }, { -9.0f, -5.0f, 0.0f } },
    { "Gallop", 2, { 0.25f, 0.5f, 0.0f }, { -8.0f, -5.0f, 0.0f } },
    { "Build", 3, { 0.25f, 0.5f, 0.75f }, { -14.0f, -10.0f, -6.0f } },
};

namespace
{
constexpr float twoPiF = 6.2831853f;
constexpr float piF = 3.14159265f;

float smoothstep (float x) noexcept { return (3.0f - 2.0f * x) * x * x; }

float wrap (float phase) noexcept { return phase >= 1.0f ? phase - 1.0f : phase; }

float moveToward (float value, float target, float step) noexcept
{
    return value < target ? std::min (value + step, target) : std::max (value - step, target);
}

float follow (float env, float x2, float attack, float release) noexcept
{
    return (env - x2) * (x2 > env ? attack : release) + x2;
}

float coefficient (double sampleRate, double seconds) noexcept
{
    return (float) std::exp (-1.0 / (sampleRate * seconds));
}

// Non-finite fields fall back to the record's defaults, so one bad value cannot poison the loop.
DelaySettings sanitised (const DelaySettings& s) noexcept
{
    constexpr DelaySettings defaults {};
    DelaySettings out = s;
    auto fix = [] (float& v, float fallback) { if (! std::isfinite (v)) v = fallback; };
    fix (out.timeLeftMs, defaults.timeLeftMs);
    fix (out.timeRightMs, defaults.timeRightMs);
    fix (out.feedback, defaults.feedback);
    fix (out.lowCutHz, defaults.lowCutHz);
    fix (out.highCutHz, defaults.highCutHz);
    fix (out.drive, defaults.drive);
    fix (out.modDepth, defaults.modDepth);
    fix (out.modRateHz, defaults.modRateHz);
    fix (out.flutter, defaults.flutter);
    fix (out.character, defaults.character);
    fix (out.width, defaults.width);
    fix (out.feelMs, defaults.feelMs);
    fix (out.lofi, defaults.lofi);
    fix (out.styleAmount, defaults.styleAmount);
    fix (out.mainEcho, defaults.mainEcho);
    for (int i = 0; i < DelaySettings::numTaps; ++i)
    {
        fix (out.tapPosition[i], defaults.tapPosition[i]);
        fix (out.tapLevel[i], defaults.tapLevel[i]);
        fix (out.tapPan[i], defaults.tapPan[i]);
    }
    return out;
}
} // namespace

DelayEngine::DelayEngine()
{
    // Nothing runs before prepare(); until then every random state holds the same constant.
    for (int c = 0; c < 2; ++c)
        wowRandom[c].state = flutterRandom[c].state = ch.randomWow[c].state = 0x9e3779b9u;
}

void DelayEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (auto& line : lines)
        line.prepare (16 + (int) (4.06 * sampleRate));
    for (auto& channel : diffusers)
        for (auto& line : channel)
            line.prepare (12 + (int) (0.05 * sampleRate));
    for (int c = 0; c < 2; ++c)
    {
        for (auto* f : { &loopLowCut[c], &loopHighCut[c], &tapeLowPass[c], &bbd1[c], &bbd2[c], &bumpLoop[c],
                         &bumpOut[c], &patternHighPass[c], &patternLowPass[c], &lofiLowPass[c] })
            f->sampleRate = sampleRate;
        wowRandom[c].sampleRate = flutterRandom[c].sampleRate = sampleRate;
        wowRandom[c].seed (1911u + 13u * (uint32_t) c);
        flutterRandom[c].seed (2457u + 17u * (uint32_t) c);
        hissState[c] = 4660u + 7u * (uint32_t) c;
    }
    prepareCharacter();
    crossfadeLength = std::max (1, (int) (0.045 * sampleRate));
    glideCoeff = 1.0f - coefficient (sampleRate, 0.025);
    lofiCorner = -1.0f;
    lineClear.forget();
    for (auto& line : lines)
        lineClear.add (line.data.data(), line.data.size());
    for (auto& channel : diffusers)
        for (auto& line : channel)
            lineClear.add (line.data.data(), line.data.size());
    samplesSinceClear = 0;  // the lines were just allocated, zeroed
    reset();
}

void DelayEngine::clearFilterStates() noexcept
{
    for (int c = 0; c < 2; ++c)
        for (auto* f : { &loopLowCut[c], &loopHighCut[c], &tapeLowPass[c], &bbd1[c], &bbd2[c], &bumpLoop[c],
                         &bumpOut[c], &patternHighPass[c], &patternLowPass[c], &lofiLowPass[c] })
            f->ic1eq[0] = f->ic1eq[1] = f->ic2eq[0] = f->ic2eq[1] = 0.0f;
}

void DelayEngine::reset() noexcept
{
    // After a clear a line is written at most once per sample, from index 1 on, so when fewer
    // samples than its size have passed only that stretch can hold anything: a cause that persists
    // (a NaN in every block) costs a short clear per block. Longer stretches go a slice per block.
    const size_t extent = std::max ((size_t) std::min<int64_t> (samplesSinceClear, 1 << 30) + 1,
                                    lineClear.extentInProgress());
    lineClear.begin (extent);
    if (lineClear.dirtyFloats (extent) <= 16 * clearFloatsPerSample)
        lineClear.step (SIZE_MAX);
    for (auto& line : lines)
        line.writeIndex = 0;
    for (auto& channel : diffusers)
        for (auto& line : channel)
            line.writeIndex = 0;
    samplesSinceClear = 0;
    clearFilterStates();
    lofiQueued = 0;
    for (int c = 0; c < 2; ++c)
    {
        drivePrevX[c] = drivePrevF[c] = 0.0;
        holdCounter[c] = 0;
        lofiPhase[c] = 1.0f;
        lofiHeld[c] = 0.0f;
        currentTime[c] = targetTime[c] = crossfadeTarget[c] = -1.0f;
        glideOffset[c] = 0.0f;
        crossfadePhase[c] = 1.0f;
        crossfading[c] = false;
        writeEnv[c] = readEnv[c] = 0.0625f;
        sinePhase[c] = trianglePhase[c] = 0.25f * (float) c;
        flutterPhase[c] = 0.37f * (float) c;
        feedbackValue[c] = rawRead[c] = outputValue[c] = modOffset[c] = 0.0f;
    }
    inputGain = 1.0f;
    freezeAmount = 0.0f;
    modeFade = 1.0f;
    currentMode = -1;
    pingPongAmount = -1.0f;
    lofiAmount = 0.0f;
    patternFade = 0.0f;
    currentPattern = 0;
    currentStyle = 0;
    styleFade = 0.0f;
    characterActive = false;

    resetCharacter();
    for (int c = 0; c < 2; ++c)
    {
        ch.randomWow[c].sampleRate = sampleRate;
        ch.randomWow[c].seed (22295u + 29u * (uint32_t) c);
        ch.noise[c] = 41244u + 31u * (uint32_t) c;
    }
    snapTaps = true;
}

void DelayEngine::applyMode (const DelaySettings& s) noexcept
{
    const int mode = currentMode < 0 ? std::clamp (s.mode, 0, 3) : currentMode;
    const double fs = sampleRate;

    pingPong = s.pingPong;
    if (pingPongAmount < 0.0f)
        pingPongAmount = pingPong ? 1.0f : 0.0f;

    const float c = std::clamp (s.character, 0.0f, 1.0f);
    const float fb = std::clamp (s.feedback, 0.0f, 1.1f);
    const float h = (float) (fs / 1000.0);

    glideRate = (mode == tape || mode == analog) ? 1.0f - coefficient (fs, mode == tape ? 0.28 : 0.16) : 0.0f;

    // Modulation
    const float rate = std::clamp (s.modRateHz, 0.02f, 12.0f);
    const float depth = std::clamp (s.modDepth, 0.0f, 1.0f);
    modIncrement = (float) (rate / fs);
    modDepth = depth * h * (mode == digital ? 1.2f : mode == analog ? 3.0f : mode == diffuse ? 1.5f : 0.0f);
    modCentre = modDepth / 2.0f;
    tapeOffset = 0.0f;
    if (mode == tape)
    {
        const float flutter = std::clamp (s.flutter, 0.0f, 1.0f);
        wowDepth = (1.6f * c + 1.8f) * depth * h;
        flutterDepth = (0.08f * c + 0.09f) * flutter * h;
        wowIncrement = (float) (std::clamp (s.modRateHz, 0.05f, 4.0f) / fs);
        flutterIncrement = (float) ((3.0f * c + 8.5f) / fs);
        wowRandom[0].increment = (float) (0.6f * rate / fs);
        wowRandom[1].increment = (float) (0.66f * rate / fs);
        flutterRandom[0].increment = (float) (16.0 / fs);
        flutterRandom[1].increment = (float) (17.5 / fs);
        tapeOffset = std::max (1.0f, wowDepth + flutterDepth);
        modCentre = (wowDepth + flutterDepth) / 2.0f + tapeOffset / 2.0f;
    }

    // Tape head bump: the loop takes what keeps its gain at 95 Hz at or below unity, the output
    // bell the rest.
    const float bump = 1.2f * c + 1.8f;
    float loopShare = 0.0f;
    if (mode == tape)
        loopShare = std::max (0.0f, std::min (bump, -20.0f * std::log10 (std::max (fb, 0.001f)) - 0.15f));

    float lowCut = std::clamp (s.lowCutHz, 10.0f, 4000.0f);
    float highCut = std::clamp (s.highCutHz, 300.0f, 20000.0f);
    if (mode == tape)
        highCut = std::min (highCut, 15000.0f * std::pow (0.22f, c));

    for (int k = 0; k < 2; ++k)
    {
        bumpLoop[k].setup (4, 95.0f, 0.9f, loopShare);
        bumpOut[k].setup (4, 95.0f, 0.9f, mode == tape ? bump - loopShare : 0.0f);
        loopLowCut[k].setup (1, lowCut, 0.6f, 0.0f);
        loopHighCut[k].setup (0, highCut, 0.6f, 0.0f);
        tapeLowPass[k].setup (0, std::min (1.6f * highCut, 18000.0f), 0.55f, 0.0f);
        patternHighPass[k].setup (1, lowCut, 0.6f, 0.0f);
        patternLowPass[k].setup (0, highCut, 0.6f, 0.0f);

        // Bucket-brigade clock: longer delays run a slower clock, hence a darker low-pass.
        const float timeMs = k == 0 ? s.timeLeftMs : s.timeRightMs;
        const float T = std::max (currentTime[k] >= 0.0f ? (float) (currentTime[k] / fs) : timeMs / 1000.0f, 0.005f);
        const float f = (1.0f - 0.35f * c) * std::clamp (1720.32f / (2.0f * T), 1800.0f, 9500.0f);
        bbd1[k].setup (0, f, 0.54f, 0.0f);
        bbd2[k].setup (0, 1.15f * f, 1.3f, 0.0f);
    }

    feedbackGain = fb;
    const float d = std::clamp (s.drive, 0.0f, 1.0f);
    const float base = mode == digital ? 0.15f : mode == tape ? 0.45f : mode == analog ? 0.55f : 0.2f;
    driveGain = d * d * 2.6f + base + 0.6f * d;
    inverseDrive = 1.0f / driveGain;
    modeHiss = mode == tape ? std::pow (10.0f, (26.0f * c - 92.0f) / 20.0f)
             : mode == analog ? std::pow (10.0f, (24.0f * c - 88.0f) / 20.0f) : 0.0f;
    analogWriteDrive = 2.0f * c + 1.0f;
    compAttack = coefficient (fs, 0.002);
    compRelease = coefficient (fs, 0.045);

    const float scale = 0.6f * c + 0.4f;
    const float diffuserMs[4] = { 11.3f, 17.9f, 26.3f, 37.1f };
    int sum = 0;
    for (int k = 0; k < 4; ++k)
        sum += diffuserDelay[k] = (int) std::lround (scale * diffuserMs[k] * h);
    diffuserGain = 0.38f * c + 0.35f;
    diffuserLatency = 0.82f * (float) sum;
}

void DelayEngine::updateTaps (const DelaySettings& s) noexcept
{
    tapCoeff = 1.0f - coefficient (sampleRate, 0.02);
    auto& t = taps;
    for (int i = 0; i < TapBank::size; ++i)
    {
        t.positionTarget[i] = std::clamp (s.tapPosition[i], 0.005f, 1.0f);
        t.levelTarget[i] = std::clamp (s.tapLevel[i], 0.0f, 1.0f);
        t.panTarget[i] = std::clamp (s.tapPan[i], -1.0f, 1.0f);
        if (snapTaps)
        {
            t.position[i] = t.positionTarget[i];
            t.level[i] = t.levelTarget[i];
            t.pan[i] = t.panTarget[i];
            setTapPanGains (i);
        }
        t.panMoving = t.panMoving || t.pan[i] != t.panTarget[i];
    }
    mainEchoTarget = std::clamp (s.mainEcho, 0.0f, 1.0f);
    if (snapTaps)
        mainEcho = mainEchoTarget;
    snapTaps = false;
}

void DelayEngine::setTapPanGains (int i) noexcept
{
    const float a = (taps.pan[i] + 1.0f) * piF / 4.0f;
    taps.gainLeft[i] = std::cos (a);
    taps.gainRight[i] = std::sin (a);
}

// Moves the pans toward their targets and recomputes the gains of those that move; a pan within
// 1e-6 of its target lands on it, so the gains are left alone once the pans settle.
void DelayEngine::updateTapPans() noexcept
{
    auto& t = taps;
    t.panMoving = false;
    for (int i = 0; i < TapBank::size; ++i)
    {
        if (t.pan[i] == t.panTarget[i])
            continue;
        t.pan[i] += (t.panTarget[i] - t.pan[i]) * tapCoeff;
        if (std::abs (t.panTarget[i] - t.pan[i]) < 1.0e-6f)
            t.pan[i] = t.panTarget[i];
        t.panMoving = t.panMoving || t.pan[i] != t.panTarget[i];
        setTapPanGains (i);
    }
}

namespace
{
// The four- and eight-value forms only run inlined into AVX2 and AVX-512 code, so no vector
// crosses a call (the note on the ABI of wide vectors does not apply; it is reported where the
// file ends).
#pragma GCC diagnostic ignored "-Wpsabi"
// DelayEngine::logCosh's series for |x| <= 0.3 on two, four or eight values (__m128d, __m256d or
// __m512d), as written there: the same operations in the same order in every lane.
template <typename V>
inline __attribute__ ((always_inline)) V logCoshSeries (V x) noexcept
{
    const V q = x * x, q2 = q * q, q4 = q2 * q2;
    const V b0 = ((0.5 + (-1.0 / 12.0) * q) + ((1.0 / 45.0) + (-17.0 / 2520.0) * q) * q2);
    const V b1 = ((31.0 / 14175.0 + (-691.0 / 935550.0) * q) + (10922.0 / 42567525.0 + (-929569.0 / 10216206000.0) * q) * q2);
    const V b2 = ((3202291.0 / 97692469875.0 + (-221930581.0 / 18561569276250.0) * q) + (9444233042.0 / 2143861251406875.0) * q2);
    return ((b0 + b1 * q4) + b2 * (q4 * q4)) * q;
}
} // namespace

// Drive with first-order antiderivative anti-aliasing of tanh, then a soft ceiling. Small
// signals pass at unity (averaged over two samples).
float DelayEngine::drive (int c, float y) noexcept
{
    const double x = (double) y * driveGain;
    const double F = logCosh (x);
    const double s = std::abs (x - drivePrevX[c]) > 1.0e-6 ? (F - drivePrevF[c]) / (x - drivePrevX[c])
                                                           : std::tanh (0.5 * (x + drivePrevX[c]));
    drivePrevX[c] = x;
    drivePrevF[c] = F;
    y = (float) s * inverseDrive * 0.8f;
    const float m = std::abs (y);
    if (m > 0.5f)
        y = std::copysign (std::min (1.0f, 0.5f + 0.5f * fastTanh (2.0f * (m - 0.5f))), y);
    return 1.25f * y;
}

// Both channels of drive() at once (lanes 0 and 1) while both take its common path: |x| within
// the series of logCosh, a difference quotient, no soft ceiling. Otherwise each channel goes
// through drive() itself. The same operations in the same order, so the same bits either way.
// The previous input and antiderivative come in prevX and prevF (lanes 0 and 1): a sample loop
// keeps them in registers, loaded from drivePrevX and drivePrevF before and stored after it.
inline __attribute__ ((always_inline)) __m128 DelayEngine::driveStereo (__m128 y, __m128d& prevX, __m128d& prevF) noexcept
{
    const __m128d x = _mm_mul_pd (_mm_cvtps_pd (y), _mm_set1_pd ((double) driveGain));
    const __m128d signBit = _mm_set1_pd (-0.0);
    const __m128d dx = _mm_sub_pd (x, prevX);
    const int small = _mm_movemask_pd (_mm_cmple_pd (_mm_andnot_pd (signBit, x), _mm_set1_pd (0.3)));
    const int apart = _mm_movemask_pd (_mm_cmpgt_pd (_mm_andnot_pd (signBit, dx), _mm_set1_pd (1.0e-6)));
    if ((small & apart & 3) == 3)
    {
        const __m128d F = logCoshSeries (x);
        const __m128d s = _mm_div_pd (_mm_sub_pd (F, prevF), dx);
        const __m128 out = _mm_mul_ps (_mm_mul_ps (_mm_cvtpd_ps (s), _mm_set1_ps (inverseDrive)), _mm_set1_ps (0.8f));
        const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), out);
        if ((_mm_movemask_ps (_mm_cmpgt_ps (magnitude, _mm_set1_ps (0.5f))) & 3) == 0)
        {
            prevX = x;
            prevF = F;
            return _mm_mul_ps (_mm_set1_ps (1.25f), out);
        }
    }
    _mm_storeu_pd (drivePrevX, prevX);
    _mm_storeu_pd (drivePrevF, prevF);
    alignas (16) float v[4];
    _mm_store_ps (v, y);
    v[0] = drive (0, v[0]);
    v[1] = drive (1, v[1]);
    prevX = _mm_loadu_pd (drivePrevX);
    prevF = _mm_loadu_pd (drivePrevF);
    return _mm_load_ps (v);
}

// drive() along a run of one channel, in place, two samples at a time while both take the
// common path driveStereo() takes; a pair that does not goes through drive() itself. The same
// operations per sample, so the same bits as drive().
void DelayEngine::driveRun (int c, float* data, int count) noexcept
{
    const __m128d gain = _mm_set1_pd ((double) driveGain);
    const __m128d signBit = _mm_set1_pd (-0.0);
    // Lane 1 holds the previous sample's input and antiderivative.
    __m128d prevX = _mm_set1_pd (drivePrevX[c]), prevF = _mm_set1_pd (drivePrevF[c]);
    int n = 0;
    for (; n + 2 <= count; n += 2)
    {
        const __m128 y = _mm_castsi128_ps (_mm_loadl_epi64 ((const __m128i*) (data + n)));
        const __m128d x = _mm_mul_pd (_mm_cvtps_pd (y), gain);
        const __m128d dx = _mm_sub_pd (x, _mm_shuffle_pd (prevX, x, 1));
        const int small = _mm_movemask_pd (_mm_cmple_pd (_mm_andnot_pd (signBit, x), _mm_set1_pd (0.3)));
        const int apart = _mm_movemask_pd (_mm_cmpgt_pd (_mm_andnot_pd (signBit, dx), _mm_set1_pd (1.0e-6)));
        if ((small & apart) == 3)
        {
            const __m128d F = logCoshSeries (x);
            const __m128d s = _mm_div_pd (_mm_sub_pd (F, _mm_shuffle_pd (prevF, F, 1)), dx);
            const __m128 out = _mm_mul_ps (_mm_mul_ps (_mm_cvtpd_ps (s), _mm_set1_ps (inverseDrive)), _mm_set1_ps (0.8f));
            const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), out);
            if ((_mm_movemask_ps (_mm_cmpgt_ps (magnitude, _mm_set1_ps (0.5f))) & 3) == 0)
            {
                _mm_storel_epi64 ((__m128i*) (data + n), _mm_castps_si128 (_mm_mul_ps (_mm_set1_ps (1.25f), out)));
                prevX = x;
                prevF = F;
                continue;
            }
        }
        _mm_storeh_pd (drivePrevX + c, prevX);
        _mm_storeh_pd (drivePrevF + c, prevF);
        data[n] = drive (c, data[n]);
        data[n + 1] = drive (c, data[n + 1]);
        prevX = _mm_set1_pd (drivePrevX[c]);
        prevF = _mm_set1_pd (drivePrevF[c]);
    }
    _mm_storeh_pd (drivePrevX + c, prevX);
    _mm_storeh_pd (drivePrevF + c, prevF);
    for (; n < count; ++n)
        data[n] = drive (c, data[n]);
}

namespace
{
// Each lane's previous sample: lane 0 takes lane 3 of `before`, lanes 1-3 lanes 0-2 of `now`.
__attribute__ ((target ("avx2"), always_inline)) inline __m256d previousSamples (__m256d before, __m256d now) noexcept
{
    return _mm256_blend_pd (_mm256_permute4x64_pd (now, _MM_SHUFFLE (2, 1, 0, 3)),
                            _mm256_permute4x64_pd (before, _MM_SHUFFLE (3, 3, 3, 3)), 1);
}
} // namespace

// driveRun four samples at a time, built for AVX2 (without fused multiply-adds: the same bits).
__attribute__ ((target ("avx2"))) void DelayEngine::driveRunAvx2 (int c, float* data, int count) noexcept
{
    const __m256d gain = _mm256_set1_pd ((double) driveGain);
    const __m256d magnitudeMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    // Lane 3 holds the previous sample's input and antiderivative.
    __m256d prevX = _mm256_set1_pd (drivePrevX[c]), prevF = _mm256_set1_pd (drivePrevF[c]);
    int n = 0;
    for (; n + 4 <= count; n += 4)
    {
        const __m256d x = _mm256_mul_pd (_mm256_cvtps_pd (_mm_loadu_ps (data + n)), gain);
        const __m256d dx = _mm256_sub_pd (x, previousSamples (prevX, x));
        const int small = _mm256_movemask_pd (_mm256_cmp_pd (_mm256_and_pd (x, magnitudeMask), _mm256_set1_pd (0.3), _CMP_LE_OQ));
        const int apart = _mm256_movemask_pd (_mm256_cmp_pd (_mm256_and_pd (dx, magnitudeMask), _mm256_set1_pd (1.0e-6), _CMP_GT_OQ));
        if ((small & apart) == 15)
        {
            const __m256d F = logCoshSeries (x);
            const __m256d q = _mm256_div_pd (_mm256_sub_pd (F, previousSamples (prevF, F)), dx);
            const __m128 out = _mm_mul_ps (_mm_mul_ps (_mm256_cvtpd_ps (q), _mm_set1_ps (inverseDrive)), _mm_set1_ps (0.8f));
            const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), out);
            if (_mm_movemask_ps (_mm_cmpgt_ps (magnitude, _mm_set1_ps (0.5f))) == 0)
            {
                _mm_storeu_ps (data + n, _mm_mul_ps (_mm_set1_ps (1.25f), out));
                prevX = x;
                prevF = F;
                continue;
            }
        }
        alignas (32) double last[4];
        _mm256_store_pd (last, prevX);
        drivePrevX[c] = last[3];
        _mm256_store_pd (last, prevF);
        drivePrevF[c] = last[3];
        for (int j = n; j < n + 4; ++j)
            data[j] = drive (c, data[j]);
        prevX = _mm256_set1_pd (drivePrevX[c]);
        prevF = _mm256_set1_pd (drivePrevF[c]);
    }
    alignas (32) double last[4];
    _mm256_store_pd (last, prevX);
    drivePrevX[c] = last[3];
    _mm256_store_pd (last, prevF);
    drivePrevF[c] = last[3];
    for (; n < count; ++n)
        data[n] = drive (c, data[n]);
}

namespace
{
// Each lane's previous sample over eight lanes: lane 0 takes lane 7 of `before`, lanes 1-7 lanes
// 0-6 of `now`.
__attribute__ ((target ("avx512f"), always_inline)) inline __m512d previousSamples (__m512d before, __m512d now) noexcept
{
    return _mm512_permutex2var_pd (now, _mm512_setr_epi64 (15, 0, 1, 2, 3, 4, 5, 6), before);
}
} // namespace

// driveRunAvx2 eight samples at a time (the same operations in every lane: the same bits). AVX-512
// brings fused multiply-adds, which the compiler would otherwise form from the series' products
// and sums; the conversions take their zero-masked forms with every lane kept, as in
// SineBatch.cpp.
__attribute__ ((target ("avx512f,avx2"), optimize ("fp-contract=off"))) void DelayEngine::driveRunAvx512 (int c, float* data, int count) noexcept
{
    const __m512d gain = _mm512_set1_pd ((double) driveGain);
    // Lane 7 holds the previous sample's input and antiderivative.
    __m512d prevX = _mm512_set1_pd (drivePrevX[c]), prevF = _mm512_set1_pd (drivePrevF[c]);
    int n = 0;
    for (; n + 8 <= count; n += 8)
    {
        const __m512d x = _mm512_mul_pd (_mm512_maskz_cvtps_pd (0xff, _mm256_loadu_ps (data + n)), gain);
        const __m512d dx = _mm512_sub_pd (x, previousSamples (prevX, x));
        const __mmask8 small = _mm512_cmp_pd_mask (_mm512_abs_pd (x), _mm512_set1_pd (0.3), _CMP_LE_OQ);
        const __mmask8 apart = _mm512_cmp_pd_mask (_mm512_abs_pd (dx), _mm512_set1_pd (1.0e-6), _CMP_GT_OQ);
        if ((small & apart) == 0xff)
        {
            const __m512d F = logCoshSeries (x);
            const __m512d q = _mm512_div_pd (_mm512_sub_pd (F, previousSamples (prevF, F)), dx);
            const __m256 out = _mm256_mul_ps (_mm256_mul_ps (_mm512_maskz_cvtpd_ps (0xff, q), _mm256_set1_ps (inverseDrive)), _mm256_set1_ps (0.8f));
            const __m256 magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), out);
            if (_mm256_movemask_ps (_mm256_cmp_ps (magnitude, _mm256_set1_ps (0.5f), _CMP_GT_OQ)) == 0)
            {
                _mm256_storeu_ps (data + n, _mm256_mul_ps (_mm256_set1_ps (1.25f), out));
                prevX = x;
                prevF = F;
                continue;
            }
        }
        alignas (64) double last[8];
        _mm512_store_pd (last, prevX);
        drivePrevX[c] = last[7];
        _mm512_store_pd (last, prevF);
        drivePrevF[c] = last[7];
        for (int j = n; j < n + 8; ++j)
            data[j] = drive (c, data[j]);
        prevX = _mm512_set1_pd (drivePrevX[c]);
        prevF = _mm512_set1_pd (drivePrevF[c]);
    }
    alignas (64) double last[8];
    _mm512_store_pd (last, prevX);
    drivePrevX[c] = last[7];
    _mm512_store_pd (last, prevF);
    drivePrevF[c] = last[7];
    // The rest four at a time, then one by one.
    driveRunAvx2 (c, data + n, count - n);
}

// The lo-fi rate, levels and corner of the present amount; true when the corner moved.
bool DelayEngine::updateLofi() noexcept
{
    const float fs = (float) sampleRate;
    const float r = std::exp2 (-3.0f * lofiAmount);
    lofiHoldIncrement = std::clamp (r, 0.01f, 1.0f);
    lofiLevels = std::exp2 (15.0f - 8.0f * lofiAmount);
    const float corner = std::min (0.45f * r * fs, 0.45f * fs);
    if (! (std::abs (corner - lofiCorner) > 1.0f))
        return false;
    flushLofiQueue();
    lofiCorner = corner;
    lofiLowPass[0].setup (0, corner, 0.707f, 0.0f);
    lofiLowPass[1].setup (0, corner, 0.707f, 0.0f);
    return true;
}

// The queued samples through the lo-fi filter, whose output nobody reads.
void DelayEngine::flushLofiQueue() noexcept
{
    if (lofiQueued == 0)
        return;
    StereoSvf svf;
    svf.load (lofiLowPass[0], lofiLowPass[1]);
    for (int n = 0; n < lofiQueued; ++n)
        svf.process (stereoLanes::load (lofiQueue[0], lofiQueue[1], (size_t) n));
    svf.store (lofiLowPass[0], lofiLowPass[1]);
    lofiQueued = 0;
}

// Whether this block can run in runs: every fade, ramp and switch at rest, no time crossfade, no
// pattern, taps or character, lo-fi off, and inputs that cannot make the loop non-finite.
bool DelayEngine::runsInRuns (const float* inLeft, const float* inRight, int numSamples, const DelaySettings& s) const noexcept
{
    if (numSamples <= 0 || characterActive || currentPattern != 0 || patternFade != 0.0f || patternFadeTarget != 0.0f
        || s.freeze || inputGain != 1.0f || freezeAmount != 0.0f || pingPongAmount != (pingPong ? 1.0f : 0.0f)
        || modeFade != 1.0f || modeFadeTarget != 1.0f || lofiAmount != lofiTarget || lofiAmount > 1.0e-4f)
        return false;
    for (int c = 0; c < 2; ++c)
    {
        if (holdCounter[c] != 0 || currentTime[c] < 0.0f || crossfading[c])
            return false;
        if ((currentMode == digital || currentMode == diffuse) && std::abs (targetTime[c] - currentTime[c]) > 0.5f)
            return false;
    }
    // Every input a number below 1e30 in magnitude.
    bool nanLeft = false, nanRight = false;
    const float peak = std::max (peakOf (inLeft, numSamples, &nanLeft), peakOf (inRight, numSamples, &nanRight));
    return peak < 1.0e30f && ! nanLeft && ! nanRight;
}

namespace
{
// The sine of the modulators; a read position's floor of one sample and an absolute value, for
// one value or four (the four-lane forms do the one-value operations in each lane). The sine is
// the C library's (sinBatch gives its bits too): the read positions round to a float whose step
// is a few thousandths of a sample at long delays, so a last-bit change in the sine can move a
// read by that much.
inline float sineOf (float angle) noexcept { return std::sin (angle); }
inline float atLeastOne (float x) noexcept { return std::max (1.0f, x); }
inline Float4 atLeastOne (Float4 x) noexcept { return (Float4) _mm_max_ps ((__m128) x, _mm_set1_ps (1.0f)); }
inline float absOf (float x) noexcept { return std::abs (x); }
inline Float4 absOf (Float4 x) noexcept { return (Float4) _mm_andnot_ps (_mm_set1_ps (-0.0f), (__m128) x); }

// sineOf (twoPiF * phase[n]) in place for n < count.
void sinesOfPhases (float* phase, int count) noexcept
{
    for (int n = 0; n < count; ++n)
        phase[n] *= twoPiF;
    sinBatch (phase, phase, count);
}
} // namespace

// Read-position modulation in samples: Tape's wow and flutter (each from the sine of its phase and
// a random draw), Analog's triangle from its phase, Digital's and Diffuse's from the sine of their
// phase. V is float or Float4 (four samples).
template <typename V>
inline V DelayEngine::tapeModulation (V wowSine, V flutterSine, V wowDraw, V flutterDraw) const noexcept
{
    return (0.3f * wowDraw + 0.7f * wowSine + 1.0f) * wowDepth * 0.5f
         + tapeOffset * 0.5f
         + (0.4f * flutterDraw + 0.6f * flutterSine + 1.0f) * flutterDepth * 0.5f;
}

template <typename V>
inline V DelayEngine::triangleModulation (V phase) const noexcept
{
    return 4.0f * absOf (phase - 0.5f) * modDepth * 0.5f;
}

template <typename V>
inline V DelayEngine::sineModulation (V sine) const noexcept
{
    return (sine + 1.0f) * modDepth * 0.5f;
}

// The modulators' phases of both channels over the next count samples: 0 and 1 the left and right
// sine or triangle phase (Tape's wow), 2 and 3 Tape's flutter; each as wrap (phase + increment)
// steps it.
void DelayEngine::advancePhases (int count, float (&phase)[4][runSamples]) noexcept
{
    if (currentMode == tape)
    {
        for (int c = 0; c < 2; ++c)
        {
            phaseRun (sinePhase[c], wowIncrement, phase[c], count);
            phaseRun (flutterPhase[c], flutterIncrement, phase[2 + c], count);
        }
    }
    else if (currentMode == analog)
    {
        for (int c = 0; c < 2; ++c)
            phaseRun (trianglePhase[c], modIncrement, phase[c], count);
    }
    else if (modDepth > 0.0f)
    {
        for (int c = 0; c < 2; ++c)
            phaseRun (sinePhase[c], modIncrement, phase[c], count);
    }
}

namespace
{
// The main reads of a run: sample n (from `from` on) would read the line at position[n] with the
// write index n further on, which is the same samples at position[n] - n now (exact: both are
// below 2^24 and the whole parts shift by n). readCubic's operations four samples at a time; the
// four neighbours of a read are adjacent in the ring unless they straddle its end, so a read is
// one load, and four reads a transpose. position holds a multiple of four values.
void cubicReads (const MonoDelayLine& line, const float* position, int from, int count, float* out) noexcept
{
    const float* data = line.data.data();
    const __m128i mask = _mm_set1_epi32 (line.mask), lastStart = _mm_set1_epi32 (line.mask - 3);
    const __m128i writeAt = _mm_set1_epi32 (line.writeIndex - 2);
    for (int n = from; n < count; n += 4)
    {
        const float f = (float) n;
        const __m128 d = _mm_sub_ps (_mm_load_ps (position + n), _mm_setr_ps (f, f + 1.0f, f + 2.0f, f + 3.0f));
        const __m128i whole = _mm_cvttps_epi32 (d);
        const __m128 t = _mm_sub_ps (d, _mm_cvtepi32_ps (whole));
        // Index of the oldest neighbour y3; y2, y1 and y0 follow it.
        const __m128i oldest = _mm_and_si128 (_mm_sub_epi32 (writeAt, whole), mask);
        alignas (16) int32_t at[4];
        _mm_store_si128 ((__m128i*) at, oldest);
        __m128 r0, r1, r2, r3;
        if (_mm_movemask_epi8 (_mm_cmpgt_epi32 (oldest, lastStart)) == 0)
        {
            r0 = _mm_loadu_ps (data + at[0]);
            r1 = _mm_loadu_ps (data + at[1]);
            r2 = _mm_loadu_ps (data + at[2]);
            r3 = _mm_loadu_ps (data + at[3]);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        }
        else
        {
            alignas (16) float y[4][4];
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k)
                    y[k][j] = data[(at[j] + k) & line.mask];
            r0 = _mm_load_ps (y[0]);
            r1 = _mm_load_ps (y[1]);
            r2 = _mm_load_ps (y[2]);
            r3 = _mm_load_ps (y[3]);
        }
        const __m128 y = catmullRomFour (r3, r2, r1, r0, t);
        if (n + 4 <= count)
            _mm_storeu_ps (out + n, y);
        else
        {
            alignas (16) float v[4];
            _mm_store_ps (v, y);
            for (int j = n; j < count; ++j)
                out[j] = v[j - n];
        }
    }
}

// cubicReads eight samples at a time, built for AVX2 alone (the same operations, so the same
// bits); the last few go four at a time.
__attribute__ ((target ("avx2"))) void cubicReadsAvx2 (const MonoDelayLine& line, const float* position, int count, float* out) noexcept
{
    const float* data = line.data.data();
    const __m256i mask = _mm256_set1_epi32 (line.mask), lastStart = _mm256_set1_epi32 (line.mask - 3);
    const __m256i writeAt = _mm256_set1_epi32 (line.writeIndex - 2);
    const __m256 lane = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    int n = 0;
    for (; n + 8 <= count; n += 8)
    {
        const __m256 d = _mm256_sub_ps (_mm256_loadu_ps (position + n), _mm256_add_ps (_mm256_set1_ps ((float) n), lane));
        const __m256i whole = _mm256_cvttps_epi32 (d);
        const __m256 t = _mm256_sub_ps (d, _mm256_cvtepi32_ps (whole));
        const __m256i oldest = _mm256_and_si256 (_mm256_sub_epi32 (writeAt, whole), mask);
        alignas (32) int32_t at[8];
        _mm256_store_si256 ((__m256i*) at, oldest);
        __m256 r0, r1, r2, r3;
        if (_mm256_movemask_epi8 (_mm256_cmpgt_epi32 (oldest, lastStart)) == 0)
        {
            // Reads j and j + 4 in the two halves; the transpose works within each half.
#define ZT_READS(j) _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (data + at[j])), _mm_loadu_ps (data + at[j + 4]), 1)
            const __m256 a = ZT_READS (0), b = ZT_READS (1), c = ZT_READS (2), e = ZT_READS (3);
#undef ZT_READS
            const __m256 ab0 = _mm256_unpacklo_ps (a, b), ce0 = _mm256_unpacklo_ps (c, e);
            const __m256 ab1 = _mm256_unpackhi_ps (a, b), ce1 = _mm256_unpackhi_ps (c, e);
            r0 = _mm256_shuffle_ps (ab0, ce0, _MM_SHUFFLE (1, 0, 1, 0));
            r1 = _mm256_shuffle_ps (ab0, ce0, _MM_SHUFFLE (3, 2, 3, 2));
            r2 = _mm256_shuffle_ps (ab1, ce1, _MM_SHUFFLE (1, 0, 1, 0));
            r3 = _mm256_shuffle_ps (ab1, ce1, _MM_SHUFFLE (3, 2, 3, 2));
        }
        else
        {
            alignas (32) float y[4][8];
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < 4; ++k)
                    y[k][j] = data[(at[j] + k) & line.mask];
            r0 = _mm256_load_ps (y[0]);
            r1 = _mm256_load_ps (y[1]);
            r2 = _mm256_load_ps (y[2]);
            r3 = _mm256_load_ps (y[3]);
        }
        _mm256_storeu_ps (out + n, catmullRomEight (r3, r2, r1, r0, t));
    }
    if (n < count)
        cubicReads (line, position, n, count, out);
}
} // namespace

// The echo time and modulation of one channel over the next count samples, and the main reads.
// The reads come before the run's writes; that gives the per-sample result only while every read
// is at least count samples old and far from the oldest end of the line, so otherwise it returns
// false (and the caller puts the modulation state back). The glide and random draws go sample
// after sample; the sines and read positions then over the whole run, from the phases that
// advancePhases() gave.
bool DelayEngine::readRun (int c, int count, float* out, float* phaseA, float* phaseB) noexcept
{
    alignas (16) float position[runSamples], drawA[runSamples], drawB[runSamples];
    // The states in locals: the loops below carry them from sample to sample.
    float time = currentTime[c], offset = glideOffset[c];
    const float target = targetTime[c];
    const auto glideStep = [&]
    {
        offset = (std::clamp ((target - time) * glideRate, -0.5f, 0.5f) - offset) * glideCoeff + offset;
        time += offset;
    };
    if (currentMode == tape)
    {
        for (int n = 0; n < count; ++n)
        {
            glideStep();
            position[n] = time;
            drawA[n] = wowRandom[c].next();
            drawB[n] = flutterRandom[c].next();
        }
    }
    else if (currentMode == analog)
    {
        for (int n = 0; n < count; ++n)
        {
            glideStep();
            position[n] = time;
        }
    }
    else
    {
        for (int n = 0; n < count; ++n)
            position[n] = time;
    }
    currentTime[c] = time;
    glideOffset[c] = offset;

    // Four samples at a time; the lanes past the end of the run compute on zeros.
    for (int n = count; n < ((count + 3) & ~3); ++n)
        position[n] = phaseA[n] = phaseB[n] = drawA[n] = drawB[n] = 0.0f;
    // The sines of the phases, in place.
    const int padded = (count + 3) & ~3;
    if (currentMode == tape)
    {
        sinesOfPhases (phaseA, padded);
        sinesOfPhases (phaseB, padded);
    }
    else if (currentMode != analog && modDepth > 0.0f)
    {
        sinesOfPhases (phaseA, padded);
    }
    for (int n = 0; n < count; n += 4)
    {
        Float4 m {};
        if (currentMode == tape)
            m = tapeModulation (loadFloat4 (phaseA + n), loadFloat4 (phaseB + n), loadFloat4 (drawA + n), loadFloat4 (drawB + n));
        else if (currentMode == analog)
            m = triangleModulation (loadFloat4 (phaseA + n));
        else if (modDepth > 0.0f)
            m = sineModulation (loadFloat4 (phaseA + n));
        storeFloat4 (position + n, atLeastOne (loadFloat4 (position + n) + m));
    }
    float m = 0.0f;
    if (currentMode == tape)
        m = tapeModulation (phaseA[count - 1], phaseB[count - 1], drawA[count - 1], drawB[count - 1]);
    else if (currentMode == analog)
        m = triangleModulation (phaseA[count - 1]);
    else if (modDepth > 0.0f)
        m = sineModulation (phaseA[count - 1]);
    modOffset[c] = m;

    // The lanes past the end repeat the last read, so they leave the range below as it is.
    for (int n = count; n < ((count + 3) & ~3); ++n)
        position[n] = position[count - 1];
    const auto& line = lines[c];
    __m128 low = _mm_load_ps (position), high = low;
    for (int n = 4; n < count; n += 4)
    {
        low = _mm_min_ps (low, _mm_load_ps (position + n));
        high = _mm_max_ps (high, _mm_load_ps (position + n));
    }
    low = _mm_min_ps (low, _mm_shuffle_ps (low, low, _MM_SHUFFLE (1, 0, 3, 2)));
    high = _mm_max_ps (high, _mm_shuffle_ps (high, high, _MM_SHUFFLE (1, 0, 3, 2)));
    const float lowest = _mm_cvtss_f32 (_mm_min_ss (low, _mm_shuffle_ps (low, low, 1)));
    const float highest = _mm_cvtss_f32 (_mm_max_ss (high, _mm_shuffle_ps (high, high, 1)));
    if (! (lowest >= (float) count && highest < (float) (line.size - count - 8)))
        return false;

    if (vectorKernels::useAvx2())
        cubicReadsAvx2 (lines[c], position, count, out);
    else
        cubicReads (lines[c], position, 0, count, out);
    return true;
}

// One sample's line inputs (input, feedback and ping-pong, the Analog compander, hiss, the soft
// ceiling, freeze) and output (mode gain, mid/side width) from feedbackValue and outputValue.
// False when the sample went non-finite or ran away: then the engine is reset and the block
// silent from sample n on.
bool DelayEngine::writeAndOutput (int n, const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                  int numSamples, float p, float modeGain, float width) noexcept
{
    const float inL = inputGain * inLeft[n];
    const float inR = inputGain * inRight[n];
    const float fbL = feedbackValue[0] * feedbackGain;
    const float fbR = feedbackValue[1] * feedbackGain;
    float w[2] = { inL + fbL + ((0.5f * (inL + inR) + fbR) - (inL + fbL)) * p,
                   inR + fbR + (fbL - (inR + fbR)) * p };

    // A NaN or an infinity is stopped here rather than left in the line for seconds.
    if (! std::isfinite (w[0] + w[1]))
    {
        silenceFrom (n, outLeft, outRight, numSamples);
        return false;
    }

    for (int c = 0; c < 2; ++c)
    {
        if (currentMode == analog)
        {
            const float g = std::min (0.25f / std::sqrt (writeEnv[c] + 1.0e-12f), 16.0f);
            const float x = g * w[c];
            writeEnv[c] = follow (writeEnv[c], x * x, compAttack, compRelease);
            w[c] = softClip (x * analogWriteDrive, 0.35f) / analogWriteDrive;
        }
        if (modeHiss > 0.0f)
        {
            hissState[c] = xorshift32 (hissState[c]);
            w[c] += bipolarDraw (hissState[c]) * modeHiss;
        }
        const float a = std::abs (w[c]);
        if (a >= 1.0f)
            w[c] = std::copysign (1.0f + 2.0f * fastTanh ((a - 1.0f) * 0.5f), w[c]);
    }

    if (freezeAmount > 0.0f)
    {
        const float f = smoothstep (freezeAmount);
        const float heldL = rawRead[0] + (rawRead[1] - rawRead[0]) * p;
        const float heldR = rawRead[1] + (rawRead[0] - rawRead[1]) * p;
        w[0] += (heldL - w[0]) * f;
        w[1] += (heldR - w[1]) * f;
    }

    lines[0].write (w[0]);
    lines[1].write (w[1]);

    // Output, mid/side width
    const float L = modeGain * outputValue[0];
    const float R = modeGain * outputValue[1];
    const float mid = 0.5f * (L + R);
    const float side = 0.5f * (L - R) * width;
    const float yl = mid + side, yr = mid - side;
    if (! (std::abs (yl) <= 1.0e6f && std::abs (yr) <= 1.0e6f))
    {
        silenceFrom (n, outLeft, outRight, numSamples);
        return false;
    }
    outLeft[n] = yl;
    outRight[n] = yr;
    return true;
}

// The loop filters of a run for the modes without a colour stage before them (Digital, Tape),
// with the lo-fi filter on the queued run: the low cut in lanes 0-1 and the lo-fi filter in
// lanes 2-3 of one vector, the high cut (and Tape's filters) on the result. Each lane does the
// filter's own operations, so every state and output keeps its bits.
template <bool tapeFilters>
void DelayEngine::plainLoopFilters (const float (&raw)[2][runSamples], float (&fed)[2][runSamples], int count,
                                    StereoSvf& lowCut, StereoSvf& highCut, StereoSvf& tapeLow, StereoSvf& bumpLoop,
                                    StereoSvf& lofi) noexcept
{
    const auto join = [] (__m128 low, __m128 high) { return _mm_movelh_ps (low, high); };
    const auto upper = [] (__m128 v) { return _mm_movehl_ps (_mm_setzero_ps(), v); };
    StereoSvf pair;
    pair.a1 = join (lowCut.a1, lofi.a1);
    pair.a2 = join (lowCut.a2, lofi.a2);
    pair.a3 = join (lowCut.a3, lofi.a3);
    pair.m0 = join (lowCut.m0, lofi.m0);
    pair.m1 = join (lowCut.m1, lofi.m1);
    pair.m2 = join (lowCut.m2, lofi.m2);
    pair.s1 = join (lowCut.s1, lofi.s1);
    pair.s2 = join (lowCut.s2, lofi.s2);
    const auto finish = [&] (__m128 y, int n)
    {
        y = highCut.process (y);
        if constexpr (tapeFilters)
            y = bumpLoop.process (tapeLow.process (y));
        stereoLanes::store (fed[0] + n, fed[1] + n, y);
    };
    const int both = std::min (count, lofiQueued);
    int n = 0;
    for (; n < both; ++n)
        finish (pair.process (join (stereoLanes::load (raw[0], raw[1], (size_t) n),
                                    stereoLanes::load (lofiQueue[0], lofiQueue[1], (size_t) n))), n);
    lowCut.s1 = join (pair.s1, _mm_setzero_ps());
    lowCut.s2 = join (pair.s2, _mm_setzero_ps());
    lofi.s1 = upper (pair.s1);
    lofi.s2 = upper (pair.s2);
    for (; n < count; ++n)
        finish (lowCut.process (stereoLanes::load (raw[0], raw[1], (size_t) n)), n);
    for (; n < lofiQueued; ++n)
        lofi.process (stereoLanes::load (lofiQueue[0], lofiQueue[1], (size_t) n));
}

// The sample loop in stages over runs of samples, for blocks runsInRuns() accepts: the reads and
// modulation of a run first, then the recursive mode colour and loop filters, drive as a run, and
// the line writes and output. The same operations per sample as the general loop. Returns the
// samples done; the general loop does the rest (a run whose reads would overlap its writes).
int DelayEngine::processRuns (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                              int numSamples, float width) noexcept
{
    updateLofi();
    StereoSvf svfLowCut, svfHighCut, svfTapeLowPass, svfBumpLoop, svfBumpOut, svfLofi, svfBbd1, svfBbd2;
    svfLowCut.load (loopLowCut[0], loopLowCut[1]);
    svfHighCut.load (loopHighCut[0], loopHighCut[1]);
    svfTapeLowPass.load (tapeLowPass[0], tapeLowPass[1]);
    svfBumpLoop.load (bumpLoop[0], bumpLoop[1]);
    svfBumpOut.load (bumpOut[0], bumpOut[1]);
    svfLofi.load (lofiLowPass[0], lofiLowPass[1]);
    svfBbd1.load (bbd1[0], bbd1[1]);
    svfBbd2.load (bbd2[0], bbd2[1]);

    const bool analogMode = currentMode == analog, tapeMode = currentMode == tape, diffuseMode = currentMode == diffuse;
    const float p = smoothstep (pingPongAmount);
    const float modeGain = smoothstep (modeFade);

    int done = 0;
    while (done < numSamples)
    {
        const int count = std::min (runSamples, numSamples - done);
        alignas (16) float raw[2][runSamples];

        // a.-c. Time, modulation and the main reads.
        float savedPhase[3][2], savedTime[2][2];
        RandomLfo savedRandom[2][2];
        for (int c = 0; c < 2; ++c)
        {
            savedPhase[0][c] = sinePhase[c];
            savedPhase[1][c] = flutterPhase[c];
            savedPhase[2][c] = trianglePhase[c];
            savedTime[0][c] = currentTime[c];
            savedTime[1][c] = glideOffset[c];
            savedRandom[0][c] = wowRandom[c];
            savedRandom[1][c] = flutterRandom[c];
        }
        alignas (16) float phases[4][runSamples];
        advancePhases (count, phases);
        if (! readRun (0, count, raw[0], phases[0], phases[2]) || ! readRun (1, count, raw[1], phases[1], phases[3]))
        {
            for (int c = 0; c < 2; ++c)
            {
                sinePhase[c] = savedPhase[0][c];
                flutterPhase[c] = savedPhase[1][c];
                trianglePhase[c] = savedPhase[2][c];
                currentTime[c] = savedTime[0][c];
                glideOffset[c] = savedTime[1][c];
                wowRandom[c] = savedRandom[0][c];
                flutterRandom[c] = savedRandom[1][c];
            }
            break;
        }
        rawRead[0] = raw[0][count - 1];
        rawRead[1] = raw[1][count - 1];

        // d.-g. Analog expander, Diffuse, the Analog and loop filters, sample after sample.
        alignas (16) float fed[2][runSamples], bumped[2][runSamples];
        // The output: Tape's after its output bump, the others' the line input itself.
        float (&shaped)[2][runSamples] = tapeMode ? bumped : fed;
        if (! analogMode && ! diffuseMode)
        {
            if (tapeMode)
                plainLoopFilters<true> (raw, fed, count, svfLowCut, svfHighCut, svfTapeLowPass, svfBumpLoop, svfLofi);
            else
                plainLoopFilters<false> (raw, fed, count, svfLowCut, svfHighCut, svfTapeLowPass, svfBumpLoop, svfLofi);
        }
        else for (int n = 0; n < count; ++n)
        {
            float value[2];
            for (int c = 0; c < 2; ++c)
            {
                float y = raw[c][n];
                if (analogMode)
                {
                    const float g = std::min (0.25f / std::sqrt (readEnv[c] + 1.0e-12f), 16.0f);
                    readEnv[c] = follow (readEnv[c], y * y, compAttack, compRelease);
                    y /= g;
                }
                if (diffuseMode)
                {
                    const float scale = c == 1 ? 1.07f : 1.0f;
                    for (int k = 0; k < 4; ++k)
                    {
                        auto& d = diffusers[c][k];
                        const float read = d.readCubic (scale * (float) diffuserDelay[k] - 1.0f);
                        const float v = y + diffuserGain * read;
                        d.write (v);
                        y = read - diffuserGain * v;
                    }
                }
                value[c] = y;
            }
            __m128 y = _mm_setr_ps (value[0], value[1], 0.0f, 0.0f);
            if (analogMode)
                y = svfBbd2.process (svfBbd1.process (y));
            y = svfHighCut.process (svfLowCut.process (y));
            if (tapeMode)
                y = svfBumpLoop.process (svfTapeLowPass.process (y));
            stereoLanes::store (fed[0] + n, fed[1] + n, y);
            // i. The lo-fi filter on the run before, beside the loop filters' recursions.
            if (n < lofiQueued)
                svfLofi.process (stereoLanes::load (lofiQueue[0], lofiQueue[1], (size_t) n));
        }
        if (analogMode || diffuseMode)
            for (int n = count; n < lofiQueued; ++n)
                svfLofi.process (stereoLanes::load (lofiQueue[0], lofiQueue[1], (size_t) n));
        lofiQueued = 0;

        // h. Drive, along each channel.
        if (vectorKernels::useAvx512())
        {
            driveRunAvx512 (0, fed[0], count);
            driveRunAvx512 (1, fed[1], count);
        }
        else if (vectorKernels::useAvx2())
        {
            driveRunAvx2 (0, fed[0], count);
            driveRunAvx2 (1, fed[1], count);
        }
        else
        {
            driveRun (0, fed[0], count);
            driveRun (1, fed[1], count);
        }
        std::copy (fed[0], fed[0] + count, lofiQueue[0]);
        std::copy (fed[1], fed[1] + count, lofiQueue[1]);
        lofiQueued = count;

        // Line writes and output, four samples at a time while nothing needs the sample step: no
        // Analog compander, line inputs below the soft ceiling, outputs in range.
        const bool hissy = modeHiss > 0.0f;
        const auto writeFour = [&] (int i) noexcept
        {
            const int n = done + i;
            const auto k = [] (float v) { return _mm_set1_ps (v); };
            const __m128 inL = _mm_mul_ps (k (inputGain), _mm_loadu_ps (inLeft + n));
            const __m128 inR = _mm_mul_ps (k (inputGain), _mm_loadu_ps (inRight + n));
            const __m128 fbL = _mm_mul_ps (_mm_load_ps (fed[0] + i), k (feedbackGain));
            const __m128 fbR = _mm_mul_ps (_mm_load_ps (fed[1] + i), k (feedbackGain));
            const __m128 sumL = _mm_add_ps (inL, fbL), sumR = _mm_add_ps (inR, fbR);
            __m128 wL = _mm_add_ps (sumL, _mm_mul_ps (_mm_sub_ps (_mm_add_ps (_mm_mul_ps (k (0.5f), _mm_add_ps (inL, inR)), fbR), sumL), k (p)));
            __m128 wR = _mm_add_ps (sumR, _mm_mul_ps (_mm_sub_ps (fbL, sumR), k (p)));
            // The hiss draws of the four samples; the states move on only if the four go.
            uint32_t hiss[2] = { hissState[0], hissState[1] };
            if (hissy)
            {
                alignas (16) float draw[2][4];
                for (int j = 0; j < 4; ++j)
                    for (int c = 0; c < 2; ++c)
                    {
                        hiss[c] = xorshift32 (hiss[c]);
                        draw[c][j] = bipolarDraw (hiss[c]);
                    }
                wL = _mm_add_ps (wL, _mm_mul_ps (_mm_load_ps (draw[0]), k (modeHiss)));
                wR = _mm_add_ps (wR, _mm_mul_ps (_mm_load_ps (draw[1]), k (modeHiss)));
            }
            const __m128 L = _mm_mul_ps (k (modeGain), _mm_load_ps (shaped[0] + i));
            const __m128 R = _mm_mul_ps (k (modeGain), _mm_load_ps (shaped[1] + i));
            const __m128 mid = _mm_mul_ps (k (0.5f), _mm_add_ps (L, R));
            const __m128 side = _mm_mul_ps (_mm_mul_ps (k (0.5f), _mm_sub_ps (L, R)), k (width));
            const __m128 yl = _mm_add_ps (mid, side), yr = _mm_sub_ps (mid, side);
            const auto magnitude = [] (__m128 v) { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); };
            const __m128 fine = _mm_and_ps (_mm_and_ps (_mm_cmplt_ps (magnitude (wL), k (1.0f)), _mm_cmplt_ps (magnitude (wR), k (1.0f))),
                                            _mm_and_ps (_mm_cmple_ps (magnitude (yl), k (1.0e6f)), _mm_cmple_ps (magnitude (yr), k (1.0e6f))));
            if (_mm_movemask_ps (fine) != 15)
                return false;
            hissState[0] = hiss[0];
            hissState[1] = hiss[1];
            const __m128 w[2] = { wL, wR };
            for (int c = 0; c < 2; ++c)
            {
                auto& line = lines[c];
                if (line.writeIndex + 4 <= line.mask)
                {
                    _mm_storeu_ps (line.data.data() + line.writeIndex + 1, w[c]);
                    line.writeIndex += 4;
                }
                else
                {
                    alignas (16) float v[4];
                    _mm_store_ps (v, w[c]);
                    for (float x : v)
                        line.write (x);
                }
            }
            _mm_storeu_ps (outLeft + n, yl);
            _mm_storeu_ps (outRight + n, yr);
            samplesSinceClear += 4;
            return true;
        };
        const bool plain = ! analogMode;
        for (int i = 0; i < count;)
        {
            const int end = std::min (count, i + 4);
            // j. Tape's output bump; its recursion overlaps with the writes of the samples before.
            if (tapeMode)
                for (int j = i; j < end; ++j)
                    stereoLanes::store (bumped[0] + j, bumped[1] + j, svfBumpOut.process (stereoLanes::load (fed[0], fed[1], (size_t) j)));
            if (plain && end - i == 4 && writeFour (i))
            {
                i = end;
                continue;
            }
            for (; i < end; ++i)
            {
                ++samplesSinceClear;
                feedbackValue[0] = fed[0][i];
                feedbackValue[1] = fed[1][i];
                outputValue[0] = shaped[0][i];
                outputValue[1] = shaped[1][i];
                if (! writeAndOutput (done + i, inLeft, inRight, outLeft, outRight, numSamples, p, modeGain, width))
                    return numSamples;
            }
        }
        feedbackValue[0] = fed[0][count - 1];
        feedbackValue[1] = fed[1][count - 1];
        outputValue[0] = shaped[0][count - 1];
        outputValue[1] = shaped[1][count - 1];
        done += count;
    }

    svfLowCut.store (loopLowCut[0], loopLowCut[1]);
    svfHighCut.store (loopHighCut[0], loopHighCut[1]);
    svfTapeLowPass.store (tapeLowPass[0], tapeLowPass[1]);
    svfBumpLoop.store (bumpLoop[0], bumpLoop[1]);
    svfBumpOut.store (bumpOut[0], bumpOut[1]);
    svfLofi.store (lofiLowPass[0], lofiLowPass[1]);
    svfBbd1.store (bbd1[0], bbd1[1]);
    svfBbd2.store (bbd2[0], bbd2[1]);
    return done;
}

void DelayEngine::processPatternTaps (int c, float m, float& out) noexcept
{
    const auto& row = rhythmPatterns[std::min (currentPattern, numRhythmPatterns - 1)];
    float sum = 0.0f;
    for (int k = 0; k < row.taps; ++k)
        sum += lines[c].readCubic (std::max (1.0f, (readOffset + currentTime[c]) * row.position[k] - readOffset + m)) * patternGain[k];
    if (currentMode == analog)
        sum *= 4.0f * std::sqrt (readEnv[c] + 1.0e-12f);
    sum = patternLowPass[c].processSample (patternHighPass[c].processSample (sum, c), c);
    out += sum * smoothstep (patternFade);
}

void DelayEngine::processCustomTaps (float f) noexcept
{
    auto& t = taps;
    constexpr int n = TapBank::size;
    for (int i = 0; i < n; ++i)
    {
        t.position[i] += (t.positionTarget[i] - t.position[i]) * tapCoeff;
        t.level[i] += (t.levelTarget[i] - t.level[i]) * tapCoeff;
    }
    if (t.panMoving)
        updateTapPans();

    // A tap at position p reads (G + time) p - G + m samples back.
    const float spanL = readOffset + currentTime[0], spanR = readOffset + currentTime[1];
    const float shiftL = modOffset[0] - readOffset, shiftR = modOffset[1] - readOffset;
    float delayL[n], delayR[n];
    for (int i = 0; i < n; ++i)
    {
        delayL[i] = std::max (1.0f, spanL * t.position[i] + shiftL);
        delayR[i] = std::max (1.0f, spanR * t.position[i] + shiftR);
    }

    float sum[2] {};
    for (int i = 0; i < n; ++i)
    {
        if (t.level[i] < 1.0e-5f)
            continue;
        const float v = (lines[0].readCubic (delayL[i]) + lines[1].readCubic (delayR[i])) * 0.5f * t.level[i] * 1.41421356f;
        sum[0] += t.gainLeft[i] * v;
        sum[1] += t.gainRight[i] * v;
    }
    mainEcho += (mainEchoTarget - mainEcho) * tapCoeff;
    const float g = (mainEcho - 1.0f) * f + 1.0f;
    for (int c = 0; c < 2; ++c)
    {
        float s = sum[c];
        if (currentMode == analog)
            s *= 4.0f * std::sqrt (readEnv[c] + 1.0e-12f);
        s = patternLowPass[c].processSample (patternHighPass[c].processSample (s, c), c);
        const float a = std::abs (s);
        if (a >= 1.0f)
            s = std::copysign (1.0f + fastTanh (a - 1.0f), s);
        outputValue[c] = g * outputValue[c] + f * s;
    }
}

// Runaway or not a number: start clean and stay silent for the rest of the block, so a cause
// that persists costs one reset per block at most.
void DelayEngine::silenceFrom (int n, float* outLeft, float* outRight, int numSamples) noexcept
{
    reset();
    std::fill (outLeft + n, outLeft + numSamples, 0.0f);
    std::fill (outRight + n, outRight + numSamples, 0.0f);
}

bool DelayEngine::envelopesFinite() const noexcept
{
    float sum = 0.0f;
    for (int c = 0; c < 2; ++c)
        sum += writeEnv[c] + readEnv[c] + ch.compEnvPre[c] + ch.compEnvPost[c] + ch.squashEnv[c]
             + (float) drivePrevX[c] + (float) ch.prevE[c];
    return std::isfinite (sum);
}

void DelayEngine::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                           int numSamples, const DelaySettings& settings) noexcept
{
    const DelaySettings s = sanitised (settings);
    const double fs = sampleRate;
    if (! envelopesFinite())
        reset();

    // Lines still being zeroed after a reset: silence until they are clean.
    if (! lineClear.isClean() && ! lineClear.step ((size_t) std::max (numSamples, 0) * clearFloatsPerSample))
    {
        std::fill (outLeft, outLeft + std::max (numSamples, 0), 0.0f);
        std::fill (outRight, outRight + std::max (numSamples, 0), 0.0f);
        return;
    }

    // Mode: the old mode fades out before the switch, the new one fades in.
    const int requestedMode = std::clamp (s.mode, 0, 3);
    if (currentMode < 0)
    {
        currentMode = requestedMode;
    }
    else if (requestedMode != currentMode && modeFade <= 0.0f)
    {
        const int oldMode = currentMode;
        currentMode = requestedMode;
        for (int c = 0; c < 2; ++c)
        {
            for (auto* f : { &bbd1[c], &bbd2[c], &bumpLoop[c], &bumpOut[c] })
                f->ic1eq[0] = f->ic1eq[1] = f->ic2eq[0] = f->ic2eq[1] = 0.0f;
            // Audio written under the old rule keeps its expansion until it has left the line.
            if ((oldMode == analog) != (currentMode == analog))
            {
                holdCounter[c] = (int) std::max (currentTime[c], 0.0f) + crossfadeLength + 64;
                oldModeWasAnalog = oldMode == analog;
            }
            if (oldMode != analog)
                writeEnv[c] = readEnv[c] = 0.0625f;
            drivePrevX[c] = drivePrevF[c] = 0.0;
        }
    }
    applyMode (s);
    modeFadeTarget = requestedMode == currentMode ? 1.0f : 0.0f;

    // Style
    const int requestedStyle = std::clamp (s.style, 0, numDelayStyles - 1);
    if (requestedStyle != currentStyle && styleFade <= 0.0f)
    {
        currentStyle = requestedStyle;
        resetCharacter();
    }
    styleFadeTarget = (requestedStyle == currentStyle && currentStyle != 0) ? 1.0f : 0.0f;
    characterActive = currentStyle != 0 && (styleFade > 0.0f || styleFadeTarget > 0.0f);
    if (characterActive)
        applyStyle (currentStyle, s.styleAmount);

    // Echo times: the read offset makes the echo land at the set time with the modulation centred.
    readOffset = modCentre + 1.0f + (currentMode == diffuse ? diffuserLatency : 0.0f)
               + (characterActive ? ch.smearLatency : 0.0f);
    const float feel = std::clamp (s.feelMs, -30.0f, 30.0f);
    const float limit = (float) (lines[0].size - 16) - tapeOffset - (characterActive ? ch.modAmp + 4.0f : 2.0f);
    for (int c = 0; c < 2; ++c)
    {
        const float t = (float) ((double) std::clamp ((c == 0 ? s.timeLeftMs : s.timeRightMs) + feel, 1.0f, 4000.0f) * fs / 1000.0);
        targetTime[c] = std::max (1.0f, std::min (t - readOffset, limit));
    }

    // Pattern
    const int requestedPattern = std::clamp (s.pattern, 0, 7);
    if (requestedPattern != currentPattern && patternFade <= 0.0f)
    {
        currentPattern = requestedPattern;
        if (currentPattern == 7)
            snapTaps = true;
    }
    patternFadeTarget = (requestedPattern == currentPattern && currentPattern != 0) ? 1.0f : 0.0f;
    const auto& row = rhythmPatterns[std::min (currentPattern, numRhythmPatterns - 1)];
    for (int k = 0; k < 3; ++k)
        patternGain[k] = std::pow (10.0f, row.levelDb[k] / 20.0f);
    if (currentPattern == 7)
        updateTaps (s);

    step30 = 1.0f / (float) std::max (1, (int) (0.03 * fs));
    step12 = 1.0f / (float) std::max (1, (int) (0.012 * fs));
    lofiTarget = std::clamp (s.lofi, 0.0f, 1.0f);
    const float width = std::clamp (s.width, 0.0f, 1.5f);
    const bool analogMode = currentMode == analog;

    int start = 0;
    if (runsInRuns (inLeft, inRight, numSamples, s))
        start = processRuns (inLeft, inRight, outLeft, outRight, numSamples, width);
    if (start >= numSamples)
        return;

    StereoSvf svfLowCut, svfHighCut, svfTapeLowPass, svfBumpLoop, svfBumpOut, svfLofi, svfBbd1, svfBbd2;
    svfLowCut.load (loopLowCut[0], loopLowCut[1]);
    svfHighCut.load (loopHighCut[0], loopHighCut[1]);
    svfTapeLowPass.load (tapeLowPass[0], tapeLowPass[1]);
    svfBumpLoop.load (bumpLoop[0], bumpLoop[1]);
    svfBumpOut.load (bumpOut[0], bumpOut[1]);
    flushLofiQueue();
    svfLofi.load (lofiLowPass[0], lofiLowPass[1]);
    svfBbd1.load (bbd1[0], bbd1[1]);
    svfBbd2.load (bbd2[0], bbd2[1]);
    float channelValue[2] {}, channelMod[2] {};
    __m128d prevX = _mm_loadu_pd (drivePrevX), prevF = _mm_loadu_pd (drivePrevF);

    for (int n = start; n < numSamples; ++n)
    {
        ++samplesSinceClear;  // counted before any line is written in this sample

        // Ramps
        inputGain = moveToward (inputGain, s.freeze ? 0.0f : 1.0f, step30);
        freezeAmount = moveToward (freezeAmount, s.freeze ? 1.0f : 0.0f, step30);
        pingPongAmount = moveToward (pingPongAmount, pingPong ? 1.0f : 0.0f, step30);
        modeFade = moveToward (modeFade, modeFadeTarget, step12);
        patternFade = moveToward (patternFade, patternFadeTarget, step12);
        const float modeGain = smoothstep (modeFade);
        lofiAmount = moveToward (lofiAmount, lofiTarget, step30);
        float styleMix = 0.0f;
        if (characterActive)
        {
            styleFade = moveToward (styleFade, styleFadeTarget, step30);
            styleMix = smoothstep (styleFade);
            ch.wowPhase = wrap (ch.wowPhase + ch.wowInc);
            ch.flutterPhase = wrap (ch.flutterPhase + ch.flutterInc);
            ch.amPhase = wrap (ch.amPhase + ch.amInc);
        }

        if ((n & 15) == 0 && updateLofi())
            svfLofi.loadCoefficients (lofiLowPass[0], lofiLowPass[1]);

        for (int c = 0; c < 2; ++c)
        {
            // a. Time
            if (currentTime[c] < 0.0f)
                currentTime[c] = crossfadeTarget[c] = targetTime[c];
            if (currentMode == tape || currentMode == analog)
            {
                glideOffset[c] = (std::clamp ((targetTime[c] - currentTime[c]) * glideRate, -0.5f, 0.5f) - glideOffset[c]) * glideCoeff + glideOffset[c];
                currentTime[c] += glideOffset[c];
            }
            else if (! crossfading[c] && std::abs (targetTime[c] - currentTime[c]) > 0.5f)
            {
                crossfading[c] = true;
                crossfadeTarget[c] = targetTime[c];
                crossfadePhase[c] = 0.0f;
            }

            // b. Modulation
            float m = 0.0f;
            if (currentMode == tape)
            {
                sinePhase[c] = wrap (sinePhase[c] + wowIncrement);
                flutterPhase[c] = wrap (flutterPhase[c] + flutterIncrement);
                const float wow = wowRandom[c].next();
                m = tapeModulation (sineOf (twoPiF * sinePhase[c]), sineOf (twoPiF * flutterPhase[c]), wow, flutterRandom[c].next());
            }
            else if (currentMode == analog)
            {
                trianglePhase[c] = wrap (trianglePhase[c] + modIncrement);
                m = triangleModulation (trianglePhase[c]);
            }
            else if (modDepth > 0.0f)
            {
                sinePhase[c] = wrap (sinePhase[c] + modIncrement);
                m = sineModulation (sineOf (twoPiF * sinePhase[c]));
            }
            if (characterActive)
                m += (1.0f - freezeAmount) * styleMix * styleModulation (c);
            modOffset[c] = m;

            // c. Main read, crossfading between two positions while the time changes
            auto& line = lines[c];
            const float position = std::max (1.0f, currentTime[c] + m);
            // The read moves one sample a sample toward newer data: ask for the next lines early.
            __builtin_prefetch (line.data.data() + ((line.writeIndex - (int) std::min (position, (float) line.size) + 48) & line.mask));
            float y = line.readCubic (position);
            if (crossfading[c])
            {
                crossfadePhase[c] += 1.0f / (float) crossfadeLength;
                if (crossfadePhase[c] >= 1.0f)
                {
                    crossfadePhase[c] = 1.0f;
                    crossfading[c] = false;
                    currentTime[c] = crossfadeTarget[c];
                }
                const float w = 0.5f - 0.5f * std::cos (piF * crossfadePhase[c]);
                y = w * line.readCubic (std::max (1.0f, crossfadeTarget[c] + m)) + (1.0f - w) * line.readCubic (std::max (1.0f, currentTime[c] + m));
            }
            rawRead[c] = y;

            // d. Analog expander (the rule the audio was written under)
            bool expand = analogMode;
            if (holdCounter[c] > 0)
            {
                --holdCounter[c];
                expand = oldModeWasAnalog;
            }
            if (expand)
            {
                const float g = std::min (0.25f / std::sqrt (readEnv[c] + 1.0e-12f), 16.0f);
                readEnv[c] = follow (readEnv[c], y * y, compAttack, compRelease);
                y /= g;
            }

            // e. Mode colour (Diffuse here; the Analog filters run on both channels below)
            if (currentMode == diffuse)
            {
                const float scale = c == 1 ? 1.07f : 1.0f;
                for (int k = 0; k < 4; ++k)
                {
                    auto& d = diffusers[c][k];
                    const float read = d.readCubic (scale * (float) diffuserDelay[k] - 1.0f);
                    const float v = y + diffuserGain * read;
                    d.write (v);
                    y = read - diffuserGain * v;
                }
            }
            channelValue[c] = y;
            channelMod[c] = m;
        }

        // From here on the channels run side by side; nothing below mixes them.
        __m128 y = _mm_setr_ps (channelValue[0], channelValue[1], 0.0f, 0.0f);
        if (analogMode)
            y = svfBbd2.process (svfBbd1.process (y));

        // f. Loop filters
        y = svfHighCut.process (svfLowCut.process (y));
        if (currentMode == tape)
            y = svfBumpLoop.process (svfTapeLowPass.process (y));

        // g. Character
        if (characterActive)
        {
            alignas (16) float v[4];
            _mm_store_ps (v, y);
            v[0] = processCharacter (0, v[0], styleMix);
            v[1] = processCharacter (1, v[1], styleMix);
            y = _mm_load_ps (v);
        }

        // h. Drive
        y = driveStereo (y, prevX, prevF);

        // i. Lo-fi
        const __m128 pre = svfLofi.process (y);
        if (lofiAmount > 1.0e-4f)
        {
            alignas (16) float v[4], p[4];
            _mm_store_ps (v, y);
            _mm_store_ps (p, pre);
            for (int c = 0; c < 2; ++c)
            {
                lofiPhase[c] += lofiHoldIncrement;
                if (lofiPhase[c] >= 1.0f)
                {
                    lofiPhase[c] -= std::floor (lofiPhase[c]);
                    lofiHeld[c] = std::round (p[c] * lofiLevels) / lofiLevels;
                }
                v[c] += (lofiHeld[c] - v[c]) * std::min (4.0f * lofiAmount, 1.0f);
            }
            y = _mm_load_ps (v);
        }

        // j. Feedback and output
        {
            alignas (16) float v[4];
            _mm_store_ps (v, y);
            feedbackValue[0] = v[0];
            feedbackValue[1] = v[1];
            if (currentMode == tape)
                _mm_store_ps (v, svfBumpOut.process (y));
            outputValue[0] = v[0];
            outputValue[1] = v[1];
        }

        // k. Rhythm patterns
        if (patternFade > 0.0f && currentPattern >= 1 && currentPattern <= 6)
            for (int c = 0; c < 2; ++c)
                processPatternTaps (c, channelMod[c], outputValue[c]);

        if (currentPattern == 7 && patternFade > 0.0f)
            processCustomTaps (smoothstep (patternFade));

        if (! writeAndOutput (n, inLeft, inRight, outLeft, outRight, numSamples, smoothstep (pingPongAmount), modeGain, width))
            return;
    }

    _mm_storeu_pd (drivePrevX, prevX);
    _mm_storeu_pd (drivePrevF, prevF);

    svfLowCut.store (loopLowCut[0], loopLowCut[1]);
    svfHighCut.store (loopHighCut[0], loopHighCut[1]);
    svfTapeLowPass.store (tapeLowPass[0], tapeLowPass[1]);
    svfBumpLoop.store (bumpLoop[0], bumpLoop[1]);
    svfBumpOut.store (bumpOut[0], bumpOut[1]);
    svfLofi.store (lofiLowPass[0], lofiLowPass[1]);
    svfBbd1.store (bbd1[0], bbd1[1]);
    svfBbd2.store (bbd2[0], bbd2[1]);
}
} // namespace zt
