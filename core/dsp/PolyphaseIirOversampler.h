#pragma once

// JUCE's oversampler with polyphase allpass IIR half-band stages at maximum quality and integer
// latency (juce::dsp::Oversampling, filterHalfBandPolyphaseIIR, isMaxQuality, useIntegerLatency):
// the same filters, the same Thiran delay for the fraction of the latency, the same latency and,
// sample for sample, the same output bits and the same states.
//
// JUCE runs the allpass cascades channel by channel. Here the two channels of a stereo block go
// through them together, as the two low lanes of one SSE vector, each lane doing JUCE's operations
// in JUCE's order (no fused multiply-add), so nothing but the time it takes changes. A mono block,
// or a block with fewer channels than prepared, takes the channel-by-channel loop.
//
// Threads: construction and initProcessing allocate; reset and the processing calls run on the
// audio thread, bounded, without allocating.
#include <juce_dsp/juce_dsp.h>
#include <vector>

namespace zt
{
class PolyphaseIirOversampler
{
public:
    // 2^log2Factor times (1 to 4 stages) for 1 or 2 channels. Designs the filters.
    PolyphaseIirOversampler (int numChannels, int log2Factor);

    // Sizes every stage for blocks of up to maxBaseSamples base-rate samples, and resets.
    void initProcessing (int maxBaseSamples);

    void reset() noexcept;

    // Latency of the round trip in base-rate samples, as JUCE reports it (a whole number here).
    float getLatencyInSamples() const noexcept { return latency; }
    int getOversamplingFactor() const noexcept { return 1 << (int) stages.size(); }

    // Upsamples the block into the last stage's buffer and returns that (every prepared channel),
    // factor times as long.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;

    // Downsamples what the last processSamplesUp returned (processed in place) into output, which
    // has as many samples as that call's input.
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

private:
    static constexpr int maxAllpasses = 16;

    // One chain of first-order allpasses: the direct path's coefficients, then the delayed one's.
    struct Cascade
    {
        std::vector<float> coefficients;
        int direct = 0;
        float state[2][maxAllpasses] {};  // [channel][allpass]
    };

    struct Stage
    {
        Cascade up, down;
        float delayDown[2] {};
        juce::AudioBuffer<float> buffer;  // this stage's output, twice its input rate
    };

    void stageUp (Stage& stage, const float* const* in, int numIn, int numSamples) noexcept;
    void stageDown (Stage& stage, float* const* out, int numOut, int numSamples) noexcept;

    int channels = 1;
    std::vector<Stage> stages;
    float latency = 0.0f, fractionalDelay = 0.0f;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> delay { 8 };
};
} // namespace zt
