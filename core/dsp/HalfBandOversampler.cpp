#include "core/dsp/HalfBandOversampler.h"
#include "core/dsp/VectorKernels.h"

#include <algorithm>
#include <cstring>

namespace zt
{
namespace
{
constexpr int lanes = 32;

// out[i] = sum over m of (line[i + m] + line[reach + i - m]) * pairs[m], m upwards from
// 0, for i < n: one half-band output per sample, whose newest input is line[reach + i]. 32
// outputs at a time (enough independent sums to keep the adder busy), each lane adding in the
// same order as a lone sum would. Inlined into a baseline and an AVX2 build; neither may fuse the
// multiply and the add (the AVX2 build has no FMA to fuse with), so both give JUCE's bits.
__attribute__ ((always_inline)) inline void halfBandSumsBody (const float* line, int reach, const float* pairs, int numPairs, int n, float* out) noexcept
{
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        float acc[lanes] = {};
        for (int m = 0; m < numPairs; ++m)
        {
            const float c = pairs[m];
            const float* a = line + i + m;
            const float* b = line + reach + i - m;
            for (int l = 0; l < lanes; ++l)
                acc[l] += (a[l] + b[l]) * c;
        }
        for (int l = 0; l < lanes; ++l)
            out[i + l] = acc[l];
    }
    for (; i < n; ++i)
    {
        float acc = 0.0f;
        for (int m = 0; m < numPairs; ++m)
            acc += (line[i + m] + line[reach + i - m]) * pairs[m];
        out[i] = acc;
    }
}

void halfBandSumsBaseline (const float* line, int reach, const float* pairs, int numPairs, int n, float* out) noexcept
{
    halfBandSumsBody (line, reach, pairs, numPairs, n, out);
}

__attribute__ ((target ("avx2"))) void halfBandSumsAvx2 (const float* line, int reach, const float* pairs, int numPairs, int n, float* out) noexcept
{
    halfBandSumsBody (line, reach, pairs, numPairs, n, out);
}

void halfBandSums (const float* line, int reach, const float* pairs, int numPairs, int n, float* out) noexcept
{
    if (vectorKernels::useAvx2())
        halfBandSumsAvx2 (line, reach, pairs, numPairs, n, out);
    else
        halfBandSumsBaseline (line, reach, pairs, numPairs, n, out);
}

// Keeps the last `keep` samples of a line that has just taken n more.
void keepHistory (std::vector<float>& line, int keep, int n) noexcept
{
    if (keep > 0)
        std::memmove (line.data(), line.data() + n, sizeof (float) * (size_t) keep);
}
} // namespace

HalfBandOversampler::HalfBandOversampler (int channels, int log2Factor)
    : numChannels (std::max (1, channels))
{
    const int count = std::clamp (log2Factor, 1, 4);
    stages.resize ((size_t) count);
    size_t order = 1;
    latency = 0.0f;
    for (int n = 0; n < count; ++n)
    {
        // The transition widths and attenuations of JUCE's maximum-quality equiripple stages.
        const float twUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const float twDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        const float attUp = -90.0f + 10.0f * (float) n;
        const float attDown = -75.0f + 10.0f * (float) n;

        auto& stage = stages[(size_t) n];
        const auto design = [] (float tw, float att, HalfBand& band) {
            const auto coefficients = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (tw, att);
            const float* fir = coefficients->getRawCoefficients();
            const int N = (int) coefficients->getFilterOrder() + 1;
            jassert (N % 2 == 1);   // an even order: every tap the stages read lies on the even slots
            band.order = N - 1;
            band.history = (N - 1) / 2;
            band.pairs.clear();
            for (int k = 0; k < N / 2; k += 2)
                band.pairs.push_back (fir[k]);
            band.centre = fir[N / 2];
        };
        design (twUp, attUp, stage.up);
        design (twDown, attDown, stage.down);

        // The up filter's odd output reads one slot past the centre, which holds an input only
        // when it lies on the even slots.
        const int N = stage.up.order + 1;
        const int slot = N / 2 + 1;
        stage.oddTapBack = slot % 2 == 0 ? stage.up.history - slot / 2 : -1;
        stage.oddDelay = (stage.down.order + 1) / 2 / 2 + 1;

        order *= 2;
        latency += static_cast<float> ((size_t) stage.up.order + (size_t) stage.down.order) * 0.5f / static_cast<float> (order);
    }
}

void HalfBandOversampler::initProcessing (int maxBaseSamples)
{
    maxBase = std::max (1, maxBaseSamples);
    evenScratch.assign ((size_t) (maxBase << (stages.size() - 1)), 0.0f);
    int in = maxBase;
    for (auto& stage : stages)
    {
        stage.buffer.setSize (numChannels, 2 * in, false, false, true);
        stage.upLine.assign ((size_t) numChannels, std::vector<float> ((size_t) (stage.up.history + in), 0.0f));
        stage.evenLine.assign ((size_t) numChannels, std::vector<float> ((size_t) (stage.down.history + in), 0.0f));
        stage.oddLine.assign ((size_t) numChannels, std::vector<float> ((size_t) (stage.oddDelay + in), 0.0f));
        in *= 2;
    }
    ready = true;
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.buffer.clear();
        for (auto* lines : { &stage.upLine, &stage.evenLine, &stage.oddLine })
            for (auto& line : *lines)
                std::fill (line.begin(), line.end(), 0.0f);
    }
}

void HalfBandOversampler::upStage (Stage& stage, const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const int n = (int) input.getNumSamples();
    const int H = stage.up.history;
    const int channels = std::min ((int) input.getNumChannels(), numChannels);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getChannelPointer ((size_t) c);
        float* line = stage.upLine[(size_t) c].data();
        float* out = stage.buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            line[H + i] = 2 * x[i];

        // The even outputs side by side first, then both phases interleaved in one pass.
        float* even = evenScratch.data();
        halfBandSums (line, H, stage.up.pairs.data(), (int) stage.up.pairs.size(), n, even);
        const float centre = stage.up.centre;
        if (stage.oddTapBack >= 0)
        {
            const float* odd = line + H - stage.oddTapBack;
            for (int i = 0; i < n; ++i)
            {
                out[2 * i] = even[i];
                out[2 * i + 1] = odd[i] * centre;
            }
        }
        else
            for (int i = 0; i < n; ++i)
            {
                out[2 * i] = even[i];
                out[2 * i + 1] = 0.0f * centre;
            }

        keepHistory (stage.upLine[(size_t) c], H, n);
    }
}

void HalfBandOversampler::downStage (Stage& stage, juce::dsp::AudioBlock<float>& output) noexcept
{
    const int n = (int) output.getNumSamples();
    const int H = stage.down.history;
    const int D = stage.oddDelay;
    const int channels = std::min ((int) output.getNumChannels(), numChannels);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = stage.buffer.getReadPointer (c);
        float* even = stage.evenLine[(size_t) c].data();
        float* odd = stage.oddLine[(size_t) c].data();
        float* out = output.getChannelPointer ((size_t) c);
        for (int i = 0; i < n; ++i)
        {
            even[H + i] = x[2 * i];
            odd[D + i] = x[2 * i + 1];
        }

        halfBandSums (even, H, stage.down.pairs.data(), (int) stage.down.pairs.size(), n, out);
        for (int i = 0; i < n; ++i)
            out[i] += odd[i] * stage.down.centre;

        keepHistory (stage.evenLine[(size_t) c], H, n);
        keepHistory (stage.oddLine[(size_t) c], D, n);
    }
}

juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    if (! ready)
        return {};
    jassert ((int) input.getNumSamples() <= maxBase);

    size_t n = input.getNumSamples();
    upStage (stages.front(), input);
    for (size_t s = 1; s < stages.size(); ++s)
    {
        const juce::dsp::AudioBlock<const float> previous (juce::dsp::AudioBlock<float> (stages[s - 1].buffer).getSubBlock (0, 2 * n));
        upStage (stages[s], previous);
        n *= 2;
    }
    return juce::dsp::AudioBlock<float> (stages.back().buffer).getSubBlock (0, 2 * n);
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    if (! ready)
        return;

    size_t n = output.getNumSamples() << (stages.size() - 1);
    for (size_t s = stages.size() - 1; s > 0; --s)
    {
        auto previous = juce::dsp::AudioBlock<float> (stages[s - 1].buffer).getSubBlock (0, n);
        downStage (stages[s], previous);
        n /= 2;
    }
    downStage (stages.front(), output);
}
} // namespace zt
