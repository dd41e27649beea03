/*
 * Raises one or two channels to 2, 4, 8 or 16 times their rate and brings them back, through a
 * chain of half-band stages made of two parallel allpass paths. The constructor designs the stages
 * and works out the latency, and initProcessing() has to size the buffers before any audio runs.
 * processSamplesUp() goes through the stages in order and returns a view of the last stage's
 * buffer; processSamplesDown() reads that same buffer and goes back through the stages in reverse.
 * Filter states carry over between calls until reset().
 */
#include "core/dsp/PolyphaseIirOversampler.h"
#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <emmintrin.h>

namespace zt
{
namespace
{
using Design = juce::dsp::FilterDesign<float>;

// The allpass coefficients as JUCE's stage takes them from the design: every direct-path section,
// then the delayed path's sections after its first (the pure delay).
void takeCoefficients (std::vector<float>& to, int& direct, float transitionWidth, float stopbandDb)
{
    auto structure = Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
    to.clear();
    for (int i = 0; i < structure.directPath.size(); ++i)
        to.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        to.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
    // JUCE splits the chain at size - size / 2.
    const int total = (int) to.size();
    // A chain of uneven length gives its extra section to the direct path: 5 sections split into 3
    // direct and 2 delayed.
    direct = total - total / 2;
}

// Each section computes y[n] = a x[n] + x[n-1] - a y[n-1] with a single state, which is the
// allpass (a + z^-1) / (1 + a z^-1), and feeds the next one. An empty range returns x unchanged,
// as happens on the delayed path of a one-section chain.
inline float allpasses (float x, const float* alpha, float* state, int from, int to) noexcept
{
    for (int n = from; n < to; ++n)
    {
        const float output = alpha[n] * x + state[n];
        state[n] = x - alpha[n] * output;
        x = output;
    }
    return x;
}

// Both channels at once: lane c runs the allpasses of channel c.
inline __m128 allpassesPair (__m128 x, const __m128* alpha, __m128* state, int from, int to) noexcept
{
#pragma GCC unroll 16
    for (int n = from; n < to; ++n)
    {
        const __m128 output = _mm_add_ps (_mm_mul_ps (alpha[n], x), state[n]);
        state[n] = _mm_sub_ps (x, _mm_mul_ps (alpha[n], output));
        x = output;
    }
    return x;
}

float lane (__m128 v, int i) noexcept
{
    alignas (16) float f[4];
    _mm_store_ps (f, v);
    return f[i];
}

// The stereo loops of one stage with the chain's length known to the compiler, so that its states
// stay in registers from sample to sample. The direct path takes the first total - total / 2.
template <int total>
void upPair (const float* in0, const float* in1, float* out0, float* out1, int numSamples, const float* alpha,
             float (&states)[2][16]) noexcept
{
    constexpr int direct = total - total / 2;
    __m128 alphas[total], state[total];
    for (int n = 0; n < total; ++n)
    {
        alphas[n] = _mm_set1_ps (alpha[n]);
        // Lanes 2 and 3 start at zero and are fed zeros, so they stay zero and never disturb the
        // two channels.
        state[n] = _mm_setr_ps (states[0][n], states[1][n], 0.0f, 0.0f);
    }
    for (int i = 0; i < numSamples; ++i)
    {
        const __m128 x = _mm_setr_ps (in0[i], in1[i], 0.0f, 0.0f);
        const __m128 even = allpassesPair (x, alphas, state, 0, direct);
        const __m128 odd = allpassesPair (x, alphas, state, direct, total);
        alignas (16) float e[4], o[4];
        _mm_store_ps (e, even);
        _mm_store_ps (o, odd);
        // Each input sample yields two outputs, the direct path's at the even position and the
        // other path's at the odd one. Both paths have unit gain, so no scaling is needed.
        out0[2 * i] = e[0], out0[2 * i + 1] = o[0];
        out1[2 * i] = e[1], out1[2 * i + 1] = o[1];
    }
    for (int n = 0; n < total; ++n)
        states[0][n] = lane (state[n], 0), states[1][n] = lane (state[n], 1);
}

template <int total>
void downPair (const float* in0, const float* in1, float* out0, float* out1, int numSamples, const float* alpha,
               float (&states)[2][16], float (&delayed)[2]) noexcept
{
    constexpr int direct = total - total / 2;
    __m128 alphas[total], state[total];
    for (int n = 0; n < total; ++n)
    {
        alphas[n] = _mm_set1_ps (alpha[n]);
        state[n] = _mm_setr_ps (states[0][n], states[1][n], 0.0f, 0.0f);
    }
    // The second path's output is used one output sample late: y[i] = (odd[i-1] + direct[i]) / 2.
    // The last value is kept in delayed, so the next call continues without a break.
    __m128 previous = _mm_setr_ps (delayed[0], delayed[1], 0.0f, 0.0f);
    const __m128 half = _mm_set1_ps (0.5f);
    for (int i = 0; i < numSamples; ++i)
    {
        const __m128 directOut = allpassesPair (_mm_setr_ps (in0[2 * i], in1[2 * i], 0.0f, 0.0f), alphas, state, 0, direct);
        const __m128 odd = allpassesPair (_mm_setr_ps (in0[2 * i + 1], in1[2 * i + 1], 0.0f, 0.0f), alphas, state, direct, total);
        alignas (16) float y[4];
        _mm_store_ps (y, _mm_mul_ps (_mm_add_ps (previous, directOut), half));
        out0[i] = y[0];
        out1[i] = y[1];
        previous = odd;
    }
    for (int n = 0; n < total; ++n)
        states[0][n] = lane (state[n], 0), states[1][n] = lane (state[n], 1);
    delayed[0] = lane (previous, 0), delayed[1] = lane (previous, 1);
}

using UpPair = void (*) (const float*, const float*, float*, float*, int, const float*, float (&)[2][16]) noexcept;
using DownPair = void (*) (const float*, const float*, float*, float*, int, const float*, float (&)[2][16], float (&)[2]) noexcept;

// Instantiates the loop for lengths 1 to 16, so that a chain length known only at run time can
// pick its version: entry 0 is length 1.
template <int... n>
constexpr std::array<UpPair, sizeof...(n)> upPairs (std::integer_sequence<int, n...>) { return { &upPair<n + 1>... }; }
template <int... n>
constexpr std::array<DownPair, sizeof...(n)> downPairs (std::integer_sequence<int, n...>) { return { &downPair<n + 1>... }; }

// Indexed by the chain's length less one.
constexpr auto upPairByLength = upPairs (std::make_integer_sequence<int, 16> {});
constexpr auto downPairByLength = downPairs (std::make_integer_sequence<int, 16> {});
} // namespace

PolyphaseIirOversampler::PolyphaseIirOversampler (int numChannels, int log2Factor)
    : channels (std::clamp (numChannels, 1, 2))
{
    const int numStages = std::clamp (log2Factor, 1, 4);
    stages.resize ((size_t) numStages);
    // JUCE's maximum-quality settings for stage n.
    for (int n = 0; n < numStages; ++n)
    {
        // The first stage gets half the transition width, 0.05 up and 0.06 down, because there the
        // signal may reach close to the band edge. In later stages it fills a smaller part of the
        // band, so wider transitions and 10 dB less stopband attenuation per stage will do.
        const float twUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const float twDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        auto& stage = stages[(size_t) n];
        takeCoefficients (stage.up.coefficients, stage.up.direct, twUp, -90.0f + 10.0f * (float) n);
        takeCoefficients (stage.down.coefficients, stage.down.direct, twDown, -75.0f + 10.0f * (float) n);
        // The state arrays and the tables of stereo loops have room for 16 sections, so a longer
        // chain would index past them. The check acts in debug builds only.
        jassert ((int) stage.up.coefficients.size() <= maxAllpasses && (int) stage.down.coefficients.size() <= maxAllpasses);
    }

    // The latency as JUCE works it out, and the fraction its Thiran delay adds to make it whole.
    using Oversampling = juce::dsp::Oversampling<float>;
    const Oversampling reference ((size_t) channels, (size_t) numStages, Oversampling::filterHalfBandPolyphaseIIR, true, false);
    const float uncompensated = reference.getLatencyInSamples();
    // Tops the latency up to a whole number of samples: 3.25 gets 0.75 and becomes 4. A delay
    // below 0.618 is made one sample longer, so 3.6 gets 1.4 and becomes 5; a latency that is
    // already whole gets none.
    fractionalDelay = 1.0f - (uncompensated - std::floor (uncompensated));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;
    latency = uncompensated + fractionalDelay;
}

void PolyphaseIirOversampler::initProcessing (int maxBaseSamples)
{
    int samples = std::max (1, maxBaseSamples);
    for (auto& stage : stages)
    {
        // Each stage holds twice the samples of the one before: 512 base samples need 1024, then
        // 2048. Blocks longer than maxBaseSamples would not fit.
        samples *= 2;
        stage.buffer.setSize (channels, samples, false, false, true);
    }
    delay.prepare ({ 0.0, (juce::uint32) std::max (1, maxBaseSamples), (juce::uint32) channels });
    delay.setDelay (fractionalDelay);
    reset();
}

void PolyphaseIirOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.buffer.clear();
        for (auto* cascade : { &stage.up, &stage.down })
            for (auto& channel : cascade->state)
                std::fill (std::begin (channel), std::end (channel), 0.0f);
        stage.delayDown[0] = stage.delayDown[1] = 0.0f;
    }
    delay.reset();
}

void PolyphaseIirOversampler::stageUp (Stage& stage, const float* const* in, int numIn, int numSamples) noexcept
{
    auto& cascade = stage.up;
    const float* alpha = cascade.coefficients.data();
    const int total = (int) cascade.coefficients.size(), direct = cascade.direct;
    // The stereo loops have the split point built in, so they serve only chains divided that way.
    // One channel, or any other split, takes the scalar loop, which does the same arithmetic.
    if (numIn == 2 && total >= 1 && direct == total - total / 2)
    {
        upPairByLength[(size_t) (total - 1)] (in[0], in[1], stage.buffer.getWritePointer (0), stage.buffer.getWritePointer (1),
                                              numSamples, alpha, cascade.state);
    }
    else
    {
        for (int c = 0; c < numIn; ++c)
        {
            float* out = stage.buffer.getWritePointer (c);
            float* state = cascade.state[c];
            for (int i = 0; i < numSamples; ++i)
            {
                out[2 * i] = allpasses (in[c][i], alpha, state, 0, direct);
                out[2 * i + 1] = allpasses (in[c][i], alpha, state, direct, total);
            }
        }
    }
    // JUCE flushes tiny states of every channel after each call.
    for (auto& channel : cascade.state)
        for (int n = 0; n < total; ++n)
            juce::dsp::util::snapToZero (channel[n]);
}

void PolyphaseIirOversampler::stageDown (Stage& stage, float* const* out, int numOut, int numSamples) noexcept
{
    auto& cascade = stage.down;
    const float* alpha = cascade.coefficients.data();
    const int total = (int) cascade.coefficients.size(), direct = cascade.direct;
    if (numOut == 2 && total >= 1 && direct == total - total / 2)
    {
        downPairByLength[(size_t) (total - 1)] (stage.buffer.getReadPointer (0), stage.buffer.getReadPointer (1), out[0], out[1],
                                                numSamples, alpha, cascade.state, stage.delayDown);
    }
    else
    {
        for (int c = 0; c < numOut; ++c)
        {
            const float* in = stage.buffer.getReadPointer (c);
            float* state = cascade.state[c];
            // Held in a local during the loop and stored afterwards, as the counterpart of delayed
            // in downPair.
            float delayed = stage.delayDown[c];
            for (int i = 0; i < numSamples; ++i)
            {
                const float directOut = allpasses (in[2 * i], alpha, state, 0, direct);
                const float odd = allpasses (in[2 * i + 1], alpha, state, direct, total);
                out[c][i] = (delayed + directOut) * 0.5f;
                delayed = odd;
            }
            stage.delayDown[c] = delayed;
        }
    }
    // Sets tiny leftovers to zero, so that states decaying after the signal stops do not linger as
    // very small, slow-to-process numbers.
    for (auto& channel : cascade.state)
        for (int n = 0; n < total; ++n)
            juce::dsp::util::snapToZero (channel[n]);
}

juce::dsp::AudioBlock<float> PolyphaseIirOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    // The first stage takes the block's channels; the later ones, as in JUCE, every channel of
    // the stage before.
    int numSamples = (int) input.getNumSamples();
    // For a mono input the second pointer is null; numIn is then 1, so stageUp() does not touch
    // it.
    const float* in[2] = { input.getChannelPointer (0), input.getNumChannels() > 1 ? input.getChannelPointer (1) : nullptr };
    int numIn = std::min ((int) input.getNumChannels(), channels);
    for (auto& stage : stages)
    {
        stageUp (stage, in, numIn, numSamples);
        numSamples *= 2;
        for (int c = 0; c < channels; ++c)
            in[c] = stage.buffer.getReadPointer (c);
        numIn = channels;
    }
    // The view points into the last stage's buffer rather than a copy. Changes made through it are
    // what processSamplesDown() picks up, and the next call overwrites it.
    return juce::dsp::AudioBlock<float> (stages.back().buffer).getSubBlock (0, (size_t) numSamples);
}

void PolyphaseIirOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    // Counts the samples a stage puts out, not those it reads: for 512 output samples and three
    // stages, the last stage writes 2048, the middle one 1024 and the first 512.
    int numSamples = (int) output.getNumSamples() << (stages.size() - 1);
    for (size_t n = stages.size() - 1; n > 0; --n)
    {
        // With one channel both pointers name channel 0, which keeps the index valid; stageDown()
        // then uses only the first.
        float* out[2] = { stages[n - 1].buffer.getWritePointer (0), stages[n - 1].buffer.getWritePointer (channels - 1) };
        stageDown (stages[n], out, channels, numSamples);
        numSamples /= 2;
    }
    const int numOut = std::min ((int) output.getNumChannels(), channels);
    float* out[2] = { output.getChannelPointer (0), output.getChannelPointer ((size_t) (numOut - 1)) };
    // The first stage stands outside the loop because it writes to the caller's block, which may
    // have fewer channels than the stages.
    stageDown (stages.front(), out, numOut, numSamples);

    // Runs at the base rate, after the last halving, so the delay counts in output samples as
    // latency does.
    if (fractionalDelay > 0.0f)
    {
        auto context = juce::dsp::ProcessContextReplacing<float> (output);
        delay.process (context);
    }
}
} // namespace zt
