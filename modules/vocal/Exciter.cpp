/*
 * Adds synthesised harmonics of the high band, and optionally of the low end, to the signal at
 * four times the sample rate. On each block process takes every ramp's start value and its change,
 * then runs one of three loops: one channel, two channels, or two channels without Body. The loops
 * share the filters' states and bandPower, so blocks may switch between them and their arithmetic
 * has to stay the same. prepare must come before process and ends in reset, which process also
 * calls when its output is not finite.
 */
#include "modules/vocal/Exciter.h"
#include "core/dsp/StereoSvf.h"
#include "core/FrequencyText.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float linearTravel = 1.0e9f;  // a control centre outside every range: no skew
constexpr float butterworthQ = 0.7071f;

// The floor meets the curve, as 20 log10 (1e-6) is -120 dB, and zero never reaches the logarithm.
float levelDb (float peak) noexcept
{
    return peak > 1.0e-6f ? 20.0f * std::log10 (peak) : -120.0f;
}
} // namespace

// Called on each block with the parameter's value: without the early return an unchanged target
// would restart the glide every time. A change during a glide starts a full new length from
// current, so the value does not jump. At 48 kHz, 0.3 to 0.6 gives steps of 0.3 / 1440.
void Exciter::Ramp::setTarget (float value) noexcept
{
    if (value == target)
        return;
    target = value;
    remaining = length;
    step = (target - current) / (float) length;
}

// Moves a whole block at once. A block longer than the rest of the glide stretches that rest: with
// 100 samples remaining, a block of 512 reaches the target at its end. Copying target there drops
// the rounding of the repeated additions.
void Exciter::Ramp::advance (int steps) noexcept
{
    if (remaining <= 0)
        return;
    if (steps >= remaining)
    {
        current = target;
        remaining = 0;
        return;
    }
    current += step * (float) steps;
    remaining -= steps;
}

Exciter::Exciter (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName))
{
    colourTag = "8000K";
}

Exciter::~Exciter() = default;

void Exciter::addParameters (ParamDeclarer& d)
{
    // The defaults 3500, 30 and 100 appear again as arguments of get() in reset and process; keep
    // them equal.
    d.flt (freq, "freq", "Freq", 1000.0f, 16000.0f, 3500.0f, "Hz", 4000.0f, 0);
    d.flt (amount, "amount", "Amount", 0.0f, 100.0f, 30.0f, "%", linearTravel, 1);
    d.flt (character, "char", "Character", -100.0f, 100.0f, 0.0f, "%", linearTravel, 1);
    d.flt (body, "body", "Body", 0.0f, 100.0f, 0.0f, "%", linearTravel, 1);
    d.flt (mix, "mix", "Mix", 0.0f, 100.0f, 100.0f, "%", linearTravel, 1);
}

void Exciter::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    sampleRate = newSampleRate;
    oversampling = std::make_unique<PolyphaseIirOversampler> (std::clamp (numChannels, 1, 2), 2);
    oversampling->initProcessing (std::max (1, maxBlockSize));
    preparedChannels = std::clamp (numChannels, 1, 2);

    oversampledRate = 4.0 * sampleRate;
    // One-pole step for a 5 ms time constant: at 48 kHz, 1 - exp (-1 / 960) is about 0.00104.
    envelopeCoef = (float) (1.0 - std::exp (-1.0 / (oversampledRate * 0.005)));

    for (auto* f : { &bandFilter, &harmonicFilter, &bodyLowpass, &bodyHighpass, &bodyTopLowpass })
        f->sampleRate = oversampledRate;
    const auto limit = [this] (float hz) { return std::min (hz, (float) (0.49 * oversampledRate)); };
    bodyLowpass.setup (0, limit (220.0f), butterworthQ, 0.0f);
    bodyHighpass.setup (1, limit (160.0f), butterworthQ, 0.0f);
    bodyTopLowpass.setup (0, limit (1400.0f), butterworthQ, 0.0f);

    // Counted in input samples, because process advances the ramps by n: 1440 at 48 kHz.
    const int length = std::max (1, (int) (sampleRate * 30.0 * 0.001));
    for (auto* r : { &amountRamp, &bodyRamp, &mixRamp, &charRamp })
    {
        r->length = length;
        r->remaining = 0;
    }
    reset();
}

void Exciter::reset()
{
    if (oversampling != nullptr)
        oversampling->reset();
    for (auto* f : { &bandFilter, &harmonicFilter, &bodyLowpass, &bodyHighpass, &bodyTopLowpass })
        f->ic1eq[0] = f->ic1eq[1] = f->ic2eq[0] = f->ic2eq[1] = 0.0f;
    bandPower[0] = bandPower[1] = 0.0f;
    amountRamp.jumpTo (amount.get (30.0f) / 100.0f);
    bodyRamp.jumpTo (body.get() / 100.0f);
    mixRamp.jumpTo (mix.get (100.0f) / 100.0f);
    charRamp.jumpTo (character.get() / 100.0f);
    // No frequency in the parameter's range is within 0.5 of -1, so the next process designs both
    // high-passes again.
    designedFreq = -1.0f;
}

int Exciter::getLatencySamples() const
{
    return oversampling != nullptr ? (int) std::lround (oversampling->getLatencyInSamples()) : 0;
}

namespace
{
inline __m128 all (float v) noexcept { return _mm_set1_ps (v); }

// The band's envelope step and the harmonic source it drives, for the lanes of h: the channel
// loop's operations in its order.
inline __m128 harmonicSource (__m128 h, __m128& power, __m128 coef, float ch) noexcept
{
    power = _mm_add_ps (power, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (h, h), power), coef));
    // The small term keeps the division below finite on silence. For a steady sine of amplitude
    // 0.2, K settles near 0.1414, so 0.7071 h / K runs from about -1 to 1, the range where the
    // polynomials turn a sine into a single harmonic. The clamp bounds attacks that outrun the
    // envelope.
    const __m128 K = _mm_add_ps (_mm_sqrt_ps (power), all (1.0e-7f));
    // std::clamp: a NaN stays NaN (max and min hand back their second operand then).
    const __m128 u = _mm_min_ps (all (1.6f), _mm_max_ps (all (-1.6f), _mm_div_ps (_mm_mul_ps (all (0.7071f), h), K)));
    // The weights 0.5 - q and 0.5 + q add up to 1: ch = 0.35 gives 0.325 odd and 0.675 even.
    const float q = ch * 0.5f;
    const __m128 u2 = _mm_mul_ps (u, u);
    // With u = cos a, odd is cos 3a and even, on the next line, is cos 2a.
    const __m128 odd = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (all (4.0f), u2), all (3.0f)), u);
    const __m128 even = _mm_sub_ps (_mm_mul_ps (all (2.0f), u2), all (1.0f));
    // Returns the normalised wave to half the band's RMS level. The last factor fades very quiet
    // bands: it is one half at K = 3e-5 and practically 1 at 0.1414.
    const __m128 scale = _mm_mul_ps (_mm_mul_ps (all (0.5f), K), _mm_div_ps (K, _mm_add_ps (K, all (3.0e-5f))));
    return _mm_mul_ps (scale, _mm_add_ps (_mm_mul_ps (all (0.5f - q), odd), _mm_mul_ps (all (0.5f + q), even)));
}

inline __m128 loadPair (const float* left, const float* right, int j) noexcept
{
    return _mm_unpacklo_ps (_mm_load_ss (left + j), _mm_load_ss (right + j));
}

// Frame j's output, x + wet added, and the running peaks of the added signal and the input.
inline void mixOut (float* left, float* right, int j, __m128 x, __m128 added, float wet, __m128& addedPeak,
                    __m128& inPeak) noexcept
{
    const __m128 sign = all (-0.0f);
    alignas (16) float out[4];
    // Mix scales only what is added; the dry signal stays at full level. The peak below takes
    // added before Mix, so turning Mix down does not lower the meter.
    _mm_store_ps (out, _mm_add_ps (x, _mm_mul_ps (all (wet), added)));
    left[j] = out[0];
    right[j] = out[1];
    // std::max keeps the running peak when a value is NaN; so does max with the peak second.
    addedPeak = _mm_max_ps (_mm_andnot_ps (sign, added), addedPeak);
    inPeak = _mm_max_ps (_mm_andnot_ps (sign, x), inPeak);
}

// The envelope and the peaks of lanes 0 and 1 back into their scalars.
inline void keepLanes (__m128 power, __m128 addedPeak, __m128 inPeak, float (&bandPower)[2], float& peakAdded,
                       float& peakIn) noexcept
{
    // Lanes 2 and 3 are dropped. Overwriting the caller's peaks loses nothing, as both stereo
    // loops start their peak vectors from them.
    alignas (16) float v[4];
    _mm_store_ps (v, power);
    bandPower[0] = v[0], bandPower[1] = v[1];
    _mm_store_ps (v, addedPeak);
    peakAdded = std::max (v[0], v[1]);
    _mm_store_ps (v, inPeak);
    peakIn = std::max (v[0], v[1]);
}
} // namespace

// The oversampled loop of process for two channels at once, lane c of an SSE vector running
// channel c: the same operations in the same order as the channel loop, so the same bits.
void Exciter::processStereo (float* left, float* right, int N, float a0, float da, float b0, float db, float m0,
                             float dm, float k0, float dk, float& peakAdded, float& peakIn) noexcept
{
    // Body stays at or below the loop's threshold for the whole block, so its branch would not run
    // on any frame and the shorter loop gives the same output. While Body glides, db is not 0 and
    // the full loop runs. Skipped body filters keep their states.
    if (db == 0.0f && ! (b0 > 0.001f))
        return processStereoWithoutBody (left, right, N, a0, da, m0, dm, k0, dk, peakAdded, peakIn);

    const auto pair = [] (float a, float b) { return _mm_setr_ps (a, b, 0.0f, 0.0f); };
    const auto filter = [&] (const StateVariableFilter& f)
    {
        StereoSvf v;
        v.load (f, f);
        return v;
    };
    // Working copies: the members stay stale until the store calls after the loop, so leaving it
    // early would lose the states.
    StereoSvf band = filter (bandFilter), harmonic = filter (harmonicFilter), low = filter (bodyLowpass),
              high = filter (bodyHighpass), top = filter (bodyTopLowpass);
    __m128 power = pair (bandPower[0], bandPower[1]);
    __m128 addedPeak = all (peakAdded), inPeak = all (peakIn);
    const __m128 coef = all (envelopeCoef);
    const float invN = 1.0f / (float) N;
    for (int j = 0; j < N; ++j)
    {
        const float p = (float) j * invN;
        const float amt = a0 + da * p, bod = b0 + db * p, wet = m0 + dm * p, ch = k0 + dk * p;
        const __m128 x = pair (left[j], right[j]);

        const __m128 gen = harmonicSource (band.process (x), power, coef, ch);
        const __m128 harm = _mm_mul_ps (_mm_mul_ps (harmonic.process (gen), all (amt)), all (1.6f));

        __m128 bodyOut = _mm_setzero_ps();
        if (bod > 0.001f)
        {
            const __m128 l = low.process (x);
            const __m128 s = _mm_mul_ps (all (3.0f), l);
            // An approximation of tanh that reaches 1 at s = 3 (3 x 36 / 108), so the limits join
            // it without a step.
            const __m128 rational = _mm_div_ps (_mm_mul_ps (s, _mm_add_ps (_mm_mul_ps (s, s), all (27.0f))),
                                                _mm_add_ps (_mm_mul_ps (_mm_mul_ps (all (9.0f), s), s), all (27.0f)));
            // Both results are computed and the masks choose per lane. For a huge s the quotient
            // can be inf / inf, which the mask replaces by 1 or -1; a NaN fails both comparisons
            // and stays NaN.
            const __m128 atTop = _mm_cmpge_ps (s, all (3.0f)), atBottom = _mm_cmple_ps (s, all (-3.0f));
            __m128 t = _mm_or_ps (_mm_and_ps (atBottom, all (-1.0f)), _mm_andnot_ps (atBottom, rational));
            t = _mm_or_ps (_mm_and_ps (atTop, all (1.0f)), _mm_andnot_ps (atTop, t));
            const __m128 rectified = _mm_sub_ps (_mm_sqrt_ps (_mm_add_ps (_mm_mul_ps (_mm_mul_ps (all (9.0f), l), l), all (1.0e-4f))),
                                                 all (0.01f));
            // For l = 0.1, rectified / 3 is 0.0967 and t / 3 - l is -0.0026, so v is 0.0988. For l
            // = -0.1 the second part changes sign and v is 0.0947.
            const __m128 v = _mm_sub_ps (_mm_div_ps (rectified, all (3.0f)),
                                         _mm_mul_ps (all (0.8f), _mm_sub_ps (_mm_div_ps (t, all (3.0f)), l)));
            bodyOut = _mm_mul_ps (_mm_mul_ps (top.process (high.process (v)), all (bod)), all (1.2f));
        }

        mixOut (left, right, j, x, _mm_add_ps (harm, bodyOut), wet, addedPeak, inPeak);
    }

    keepLanes (power, addedPeak, inPeak, bandPower, peakAdded, peakIn);
    band.store (bandFilter, bandFilter);
    harmonic.store (harmonicFilter, harmonicFilter);
    low.store (bodyLowpass, bodyLowpass);
    high.store (bodyHighpass, bodyHighpass);
    top.store (bodyTopLowpass, bodyTopLowpass);
}

// Without Body, the loop is two recursive filters with the envelope and the harmonic source in
// between. The band filter of one run of frames and the harmonic filter of the run before share one
// vector (lanes 0-1 and 2-3), so that the two recursions overlap; the band's source values wait
// one run in a small buffer. Per lane the operations and their order are those of the loop above.
void Exciter::processStereoWithoutBody (float* left, float* right, int N, float a0, float da, float m0, float dm,
                                        float k0, float dk, float& peakAdded, float& peakIn) noexcept
{
    constexpr int run = 32;
    const auto four = [] (float a, float b, float c, float d) { return _mm_setr_ps (a, b, c, d); };
    const auto& bf = bandFilter;
    const auto& hf = harmonicFilter;
    StereoSvf both;
    both.a1 = four (bf.a1, bf.a1, hf.a1, hf.a1);
    both.a2 = four (bf.a2, bf.a2, hf.a2, hf.a2);
    both.a3 = four (bf.a3, bf.a3, hf.a3, hf.a3);
    both.m0 = four (bf.m0, bf.m0, hf.m0, hf.m0);
    both.m1 = four (bf.m1, bf.m1, hf.m1, hf.m1);
    both.m2 = four (bf.m2, bf.m2, hf.m2, hf.m2);
    both.s1 = four (bf.ic1eq[0], bf.ic1eq[1], hf.ic1eq[0], hf.ic1eq[1]);
    both.s2 = four (bf.ic2eq[0], bf.ic2eq[1], hf.ic2eq[0], hf.ic2eq[1]);

    __m128 power = _mm_setr_ps (bandPower[0], bandPower[1], 0.0f, 0.0f);
    __m128 addedPeak = all (peakAdded), inPeak = all (peakIn);
    const __m128 coef = all (envelopeCoef);
    const __m128 bandLanes = _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, 0, 0));
    const __m128 harmonicLanes = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, -1, -1));
    const float invN = 1.0f / (float) N;
    alignas (16) __m128 sources[2][run];

    // One filter step in the lanes of keep only; the others keep their states.
    const auto stepOnly = [&both] (__m128 x, __m128 keep) noexcept
    {
        // process steps all four lanes, so the old states are saved here and put back where there
        // was no input. Otherwise the resting filter would take in a sample that is not in its
        // signal.
        const __m128 s1 = both.s1, s2 = both.s2;
        const __m128 y = both.process (x);
        both.s1 = _mm_or_ps (_mm_and_ps (keep, both.s1), _mm_andnot_ps (keep, s1));
        both.s2 = _mm_or_ps (_mm_and_ps (keep, both.s2), _mm_andnot_ps (keep, s2));
        return y;
    };
    const auto bandSource = [&] (int j, __m128 y) noexcept
    {
        // Lanes 2 and 3 of y hold the harmonic filter's output, so power and the source get
        // meaningless values there. Nothing uses them: keepLanes reads lanes 0 and 1, and take[i]
        // gives only its low half.
        return harmonicSource (y, power, coef, k0 + dk * ((float) j * invN));
    };
    // The output of frame j from the harmonic filter's output in lanes 2-3 of y.
    const auto output = [&] (int j, __m128 y) noexcept
    {
        const float p = (float) j * invN;
        const float amt = a0 + da * p, wet = m0 + dm * p;
        // The dry frame is still in the buffer: the band filter read it one run ago, and it is
        // overwritten only now.
        const __m128 x = loadPair (left, right, j);
        const __m128 harm = _mm_mul_ps (_mm_mul_ps (_mm_movehl_ps (y, y), all (amt)), all (1.6f));
        // Adding zero turns -0 into 0, as adding an empty bodyOut does in the full loop, so the
        // bits stay equal.
        mixOut (left, right, j, x, _mm_add_ps (harm, _mm_setzero_ps()), wet, addedPeak, inPeak);
    };

    // Rounded up, and the loop makes one pass more so that the harmonic filter can finish. N = 100
    // gives 4 runs: pass 0 has only band frames, pass 3 has 4 band frames beside 32 harmonic ones,
    // and pass 4 has the last 4 harmonic frames.
    const int runs = (N + run - 1) / run;
    for (int r = 0; r <= runs; ++r)
    {
        const int bandStart = r * run, harmonicStart = bandStart - run;
        const int bandLength = r < runs ? std::min (run, N - bandStart) : 0;
        const int harmonicLength = r > 0 ? std::min (run, N - harmonicStart) : 0;
        // The two buffers swap roles on each pass: the band filter fills one while the harmonic
        // filter reads what the previous pass left in the other.
        __m128* fill = sources[r & 1];
        const __m128* take = sources[(r + 1) & 1];
        const int together = std::min (bandLength, harmonicLength);
        int i = 0;
        for (; i < together; ++i)
        {
            const __m128 y = both.process (_mm_movelh_ps (loadPair (left, right, bandStart + i), take[i]));
            fill[i] = bandSource (bandStart + i, y);
            output (harmonicStart + i, y);
        }
        for (int k = i; k < bandLength; ++k)
            fill[k] = bandSource (bandStart + k, stepOnly (loadPair (left, right, bandStart + k), bandLanes));
        for (int k = i; k < harmonicLength; ++k)
            output (harmonicStart + k, stepOnly (_mm_movelh_ps (_mm_setzero_ps(), take[k]), harmonicLanes));
    }

    keepLanes (power, addedPeak, inPeak, bandPower, peakAdded, peakIn);
    alignas (16) float s1[4], s2[4];
    _mm_store_ps (s1, both.s1);
    _mm_store_ps (s2, both.s2);
    bandFilter.ic1eq[0] = s1[0], bandFilter.ic1eq[1] = s1[1], harmonicFilter.ic1eq[0] = s1[2], harmonicFilter.ic1eq[1] = s1[3];
    bandFilter.ic2eq[0] = s2[0], bandFilter.ic2eq[1] = s2[1], harmonicFilter.ic2eq[0] = s2[2], harmonicFilter.ic2eq[1] = s2[3];
}

void Exciter::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    const int n = buffer.getNumSamples();
    if (n < 1 || oversampling == nullptr)
        return;
    // Never more channels than the oversampler was made for.
    const int channels = std::min ({ buffer.getNumChannels(), 2, preparedChannels });
    if (channels < 1)
        return;

    const float f = freq.get (3500.0f);
    // Measured from the last designed frequency, so a slow drift adds up until it passes 0.5 Hz
    // and is not lost.
    if (std::abs (f - designedFreq) > 0.5f)
    {
        const float top = (float) (0.49 * oversampledRate);
        bandFilter.setup (1, std::clamp (f, 5.0f, top), butterworthQ, 0.0f);
        // For 3500 Hz the corner is 4025 Hz. This high-pass also removes any constant part the
        // even shape leaves.
        harmonicFilter.setup (1, std::clamp (1.15f * f, 5.0f, top), butterworthQ, 0.0f);
        designedFreq = f;
    }

    amountRamp.setTarget (amount.get (30.0f) / 100.0f);
    bodyRamp.setTarget (body.get() / 100.0f);
    mixRamp.setTarget (mix.get (100.0f) / 100.0f);
    charRamp.setTarget (character.get() / 100.0f);
    const float a0 = amountRamp.current, b0 = bodyRamp.current, m0 = mixRamp.current, k0 = charRamp.current;
    for (auto* r : { &amountRamp, &bodyRamp, &mixRamp, &charRamp })
        r->advance (n);
    // The loops spread this change over the block, from p = 0 to just below 1, and the next block
    // starts at the end value. With n = 64 at 48 kHz, a glide from 0.3 to 0.6 moves 0.0133, so the
    // middle frame gets 0.3067.
    const float da = amountRamp.current - a0, db = bodyRamp.current - b0;
    const float dm = mixRamp.current - m0, dk = charRamp.current - k0;

    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
    auto up = oversampling->processSamplesUp (block);
    const int N = (int) up.getNumSamples();
    const float invN = 1.0f / (float) N;
    const float coef = envelopeCoef;
    float peakAdded = 0.0f, peakIn = 0.0f;

    // Only a single channel reaches the scalar loop below. A change to its arithmetic or its order
    // of operations has to be made in harmonicSource and both stereo loops too, or mono and stereo
    // will differ.
    if (channels == 2)
    {
        processStereo (up.getChannelPointer (0), up.getChannelPointer (1), N, a0, da, b0, db, m0, dm, k0, dk,
                       peakAdded, peakIn);
    }
    else
    for (int c = 0; c < channels; ++c)
    {
        float* data = up.getChannelPointer ((size_t) c);
        float power = bandPower[c];
        for (int j = 0; j < N; ++j)
        {
            const float p = (float) j * invN;
            const float amt = a0 + da * p, bod = b0 + db * p, wet = m0 + dm * p, ch = k0 + dk * p;
            const float x = data[j];

            const float h = bandFilter.processSample (x, c);
            power += (h * h - power) * coef;
            const float K = std::sqrt (power) + 1.0e-7f;
            const float u = std::clamp (0.7071f * h / K, -1.6f, 1.6f);
            const float q = ch * 0.5f;
            const float u2 = u * u;
            const float odd = (4.0f * u2 - 3.0f) * u;
            const float even = 2.0f * u2 - 1.0f;
            const float gen = 0.5f * K * (K / (K + 3.0e-5f)) * ((0.5f - q) * odd + (0.5f + q) * even);
            const float harm = harmonicFilter.processSample (gen, c) * amt * 1.6f;

            float bodyOut = 0.0f;
            if (bod > 0.001f)
            {
                // Smooth full-wave rectification (even harmonics) plus the residue of a soft
                // saturation (odd ones) of the low end.
                const float l = bodyLowpass.processSample (x, c);
                const float s = 3.0f * l;
                const float t = s >= 3.0f ? 1.0f : (s <= -3.0f ? -1.0f : s * (s * s + 27.0f) / (9.0f * s * s + 27.0f));
                // The rectifier's floor (0.01 / 3 on silence) is taken off: the high-pass would remove
                // it anyway, but only after a step that silence after a reset must not make.
                const float v = (std::sqrt (9.0f * l * l + 1.0e-4f) - 0.01f) / 3.0f - 0.8f * (t / 3.0f - l);
                bodyOut = bodyTopLowpass.processSample (bodyHighpass.processSample (v, c), c) * bod * 1.2f;
            }

            const float added = harm + bodyOut;
            data[j] = x + wet * added;
            peakAdded = std::max (peakAdded, std::abs (added));
            peakIn = std::max (peakIn, std::abs (x));
        }
        bandPower[c] = power;
    }

    oversampling->processSamplesDown (block);

    // One non-finite sample would latch the envelope, the filters and the oversampler.
    for (int c = 0; c < channels; ++c)
    {
        const float* out = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (out[i]))
            {
                // This also ends the glides and forces a new filter design. The processed channels
                // are then silenced for the whole block, not only from the bad sample on.
                reset();
                for (int k = 0; k < channels; ++k)
                    buffer.clear (k, 0, n);
                harmonicsMeter.store (0.0f, std::memory_order_relaxed);
                return;
            }
    }

    // Nothing added reads as an empty meter, also on silence.
    const float reading = peakAdded > 1.0e-6f
                              ? std::clamp ((levelDb (peakAdded) - levelDb (peakIn) + 40.0f) / 40.0f, 0.0f, 1.0f)
                              : 0.0f;
    // An added peak of 0.05 against an input peak of 0.5 is -20 dB, so the reading is (-20 + 40) /
    // 40 = 0.5. Relaxed order is enough because no other data is published with this value.
    harmonicsMeter.store (reading, std::memory_order_relaxed);
}

void Exciter::suggestFromScan (const ScanFeatures& features, ScanResult& result)
{
    if (! features.valid)
        return;

    float f = 4000.0f, base = 20.0f, ch = 0.0f, bod = 0.0f;
    switch (features.source)
    {
        case sourceVocal:   f = 3500.0f; base = 22.0f; ch = 35.0f; break;
        case sourceDrums:   f = 5000.0f; base = 15.0f; ch = -10.0f; break;
        case sourceBass:    f = 1500.0f; base = 18.0f; ch = 20.0f; bod = 35.0f; break;
        case sourceGuitar:  f = 2500.0f; base = 22.0f; ch = -30.0f; break;
        case sourceSynth:
        case sourceKeys:    f = 4000.0f; base = 18.0f; break;
        case sourceFullMix: f = 6000.0f; base = 10.0f; ch = 10.0f; break;
        default: break;
    }

    // A dull top end raises the amount up to 1.5 times, a bright one lowers it to half.
    const float d = std::clamp ((-30.0f - features.airDb) * 0.125f, -1.0f, 1.0f);
    // For a vocal with airDb at -34, d is 0.5 and the amount 22 x 1.25 = 27.5, which rounds to 28.
    float amt = std::clamp (base * (1.0f + 0.5f * d), 5.0f, 45.0f);
    if (features.harshDb > 2.0f)
    {
        // The cut follows the clamp, so the amount can end below 5: 5 x 0.7 = 3.5, rounded to 4.
        amt *= 0.7f;
        ch = std::max (ch, 20.0f);
    }

    const auto rounded = (float) std::lround (amt);
    result.set (paramId ("freq"), f);
    result.set (paramId ("amount"), rounded);
    result.set (paramId ("char"), ch);
    result.set (paramId ("body"), bod);
    result.set (paramId ("mix"), 100.0f);

    // The drums' -10 and the full mix's 10 read as balanced, unless the harsh branch has raised ch
    // to 20.
    const juce::String flavour = ch > 15.0f    ? "even harmonics: sweet, not edgy"
                                 : ch < -15.0f ? "odd harmonics: bite and presence"
                                               : "balanced harmonics";
    result.addNote ("Exciter above " + formatFrequency (f) + ", " + juce::String ((int) rounded) + "% - " + flavour);
}
} // namespace zt
