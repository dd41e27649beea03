#pragma once

// Cascaded 2x half-band FIR oversampling with exactly the filters and the arithmetic of JUCE's
// Oversampling<float> (filterHalfBandFIREquiripple, no integer-latency compensation): the same
// coefficients, and every output sample summed term by term in the same order, so both give the
// same bits. It keeps each stage's history in a linear buffer instead of shifting a state array
// per sample, and sums a whole block term by term, which the compiler can vectorise across
// samples without reordering any one sum.
//
// prepare() allocates; reset() and the process calls are real-time safe.
#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <cstring>
#include <vector>

namespace zt
{
class HalfBandOversampler
{
public:
    // numStages 2x stages (factor 2^numStages); maximumQuality picks JUCE's stricter filter set.
    HalfBandOversampler (int numChannels, int numStages, bool maximumQuality)
        : channels (numChannels)
    {
        for (int s = 0; s < numStages; ++s)
        {
            const float twUp = (maximumQuality ? 0.10f : 0.12f) * (s == 0 ? 0.5f : 1.0f);
            const float twDown = (maximumQuality ? 0.12f : 0.15f) * (s == 0 ? 0.5f : 1.0f);
            const float dbUp = (maximumQuality ? -90.0f : -70.0f) + (maximumQuality ? 10.0f : 8.0f) * (float) s;
            const float dbDown = (maximumQuality ? -75.0f : -60.0f) + (maximumQuality ? 10.0f : 8.0f) * (float) s;
            stages.emplace_back();
            stages.back().up.design (twUp, dbUp);
            stages.back().down.design (twDown, dbDown);
        }
    }

    int getFactor() const noexcept { return 1 << (int) stages.size(); }

    // In base-rate samples, fractional, as JUCE reports it.
    float getLatencyInSamples() const noexcept
    {
        float latency = 0.0f;
        size_t order = 1;
        for (const auto& s : stages)
        {
            order *= 2;
            latency += (float) (s.up.order() + s.down.order()) * 0.5f / (float) order;
        }
        return latency;
    }

    void prepare (int maxBlockSize)
    {
        int n = std::max (1, maxBlockSize);
        for (auto& s : stages)
        {
            s.up.prepare (channels, n);
            s.down.prepare (channels, n);
            s.output.setSize (channels, 2 * n);
            n *= 2;
        }
        reset();
    }

    void reset() noexcept
    {
        for (auto& s : stages)
        {
            s.up.reset();
            s.down.reset();
            s.output.clear();
        }
    }

    // The block at the top rate, valid until the next call.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<float>& input) noexcept
    {
        const int numChannels = (int) input.getNumChannels();
        int n = (int) input.getNumSamples();
        for (size_t s = 0; s < stages.size(); ++s)
        {
            auto& stage = stages[s];
            for (int c = 0; c < numChannels; ++c)
            {
                const float* in = s == 0 ? input.getChannelPointer ((size_t) c) : stages[s - 1].output.getReadPointer (c);
                stage.up.processUp (c, in, stage.output.getWritePointer (c), n);
            }
            n *= 2;
        }
        return juce::dsp::AudioBlock<float> (stages.back().output.getArrayOfWritePointers(), (size_t) numChannels,
                                             (size_t) n);
    }

    // Back down from the top-rate block processSamplesUp returned into output.
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
    {
        const int numChannels = (int) output.getNumChannels();
        int n = (int) output.getNumSamples() << (int) stages.size();
        for (size_t s = stages.size(); s-- > 0;)
        {
            n /= 2;
            auto& stage = stages[s];
            for (int c = 0; c < numChannels; ++c)
            {
                float* out = s == 0 ? output.getChannelPointer ((size_t) c) : stages[s - 1].output.getWritePointer (c);
                stage.down.processDown (c, stage.output.getReadPointer (c), out, n);
            }
        }
    }

private:
    // One half-band filter. JUCE's state array of N taps, shifted by two each sample, holds at
    // position k the input from (N - 1 - k) / 2 samples back when N - 1 - k is even and zero
    // otherwise; here that input is read from a linear history instead.
    struct HalfBand
    {
        std::vector<float> fir;
        int N = 0, half = 0;
        struct Term
        {
            int backA, backB;  // samples back, -1 for a position that always holds zero
            float coefficient;
        };
        std::vector<Term> terms;
        int centreBack = -1;  // the odd phase's tap (upsampling)
        int lookback = 0;     // history kept between blocks
        int oddDelay = 0;     // the odd phase's delay (downsampling)
        int maxIn = 0;
        std::vector<std::vector<float>> history, oddHistory;
        std::vector<float> accumulator, zeros;

        int order() const noexcept { return N - 1; }

        int back (int k) const noexcept { return (N - 1 - k) % 2 == 0 ? (N - 1 - k) / 2 : -1; }

        void design (float transitionWidth, float stopbandDb)
        {
            const auto c = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
            N = (int) c->getFilterOrder() + 1;
            fir.assign (c->getRawCoefficients(), c->getRawCoefficients() + N);
            half = N / 2;
            terms.clear();
            for (int k = 0; k < half; k += 2)
                terms.push_back ({ back (k), back (N - k - 1), fir[(size_t) k] });
            centreBack = back (half + 1);
            lookback = (N - 1) / 2;
            oddDelay = half / 2 + 1;
        }

        void prepare (int numChannels, int maxSamples)
        {
            maxIn = maxSamples;
            history.assign ((size_t) numChannels, std::vector<float> ((size_t) (lookback + maxSamples), 0.0f));
            oddHistory.assign ((size_t) numChannels, std::vector<float> ((size_t) (oddDelay + maxSamples), 0.0f));
            accumulator.assign ((size_t) maxSamples, 0.0f);
            zeros.assign ((size_t) maxSamples, 0.0f);
        }

        void reset() noexcept
        {
            for (auto* set : { &history, &oddHistory })
                for (auto& h : *set)
                    std::fill (h.begin(), h.end(), 0.0f);
        }

        // The input from `back` samples before sample 0 of the block on, or zeros.
        const float* from (const std::vector<float>& h, int backSamples) const noexcept
        {
            return backSamples < 0 ? zeros.data() : h.data() + lookback - backSamples;
        }

        // accumulator[i] = sum over the terms, in JUCE's order, of (a + b) * coefficient.
        void convolve (const std::vector<float>& h, int n) noexcept
        {
            float* acc = accumulator.data();
            std::fill (acc, acc + n, 0.0f);
            for (const auto& t : terms)
            {
                const float* a = from (h, t.backA);
                const float* b = from (h, t.backB);
                const float f = t.coefficient;
                for (int i = 0; i < n; ++i)
                    acc[i] += (a[i] + b[i]) * f;
            }
        }

        static void keepLast (std::vector<float>& h, int kept, int n) noexcept
        {
            std::memmove (h.data(), h.data() + n, sizeof (float) * (size_t) kept);
        }

        void processUp (int c, const float* in, float* out, int n) noexcept
        {
            auto& h = history[(size_t) c];
            float* w = h.data() + lookback;
            for (int i = 0; i < n; ++i)
                w[i] = 2 * in[i];
            convolve (h, n);
            const float* centre = from (h, centreBack);
            const float centreCoefficient = fir[(size_t) half];
            for (int i = 0; i < n; ++i)
            {
                out[2 * i] = accumulator[(size_t) i];
                out[2 * i + 1] = centre[i] * centreCoefficient;
            }
            keepLast (h, lookback, n);
        }

        void processDown (int c, const float* in, float* out, int n) noexcept
        {
            auto& h = history[(size_t) c];
            auto& odd = oddHistory[(size_t) c];
            float* w = h.data() + lookback;
            float* o = odd.data() + oddDelay;
            for (int i = 0; i < n; ++i)
            {
                w[i] = in[2 * i];
                o[i] = in[2 * i + 1];
            }
            convolve (h, n);
            const float centreCoefficient = fir[(size_t) half];
            for (int i = 0; i < n; ++i)
                out[i] = accumulator[(size_t) i] + odd[(size_t) i] * centreCoefficient;
            keepLast (h, lookback, n);
            keepLast (odd, oddDelay, n);
        }
    };

    struct Stage
    {
        HalfBand up, down;
        juce::AudioBuffer<float> output;  // this stage's upsampled signal
    };

    int channels;
    std::vector<Stage> stages;
};
} // namespace zt
