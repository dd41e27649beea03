#pragma once

// JUCE's oversampler with equiripple half-band FIR stages at maximum quality and fractional
// latency (juce::dsp::Oversampling, filterHalfBandFIREquiripple, isMaxQuality, no integer-latency
// compensation): the same filters, the same latency and, sample for sample, the same output bits.
//
// Each of JUCE's stages shifts its whole filter history along by two taps for every sample it
// makes and sums one output at a time. Here every stage keeps its history and the block's inputs
// in one line, reads each output's taps where they lie, and works out 32 neighbouring outputs
// side by side. Each output still adds the same products in the same order, so nothing but the
// time it takes changes, on either kernel path (VectorKernels.h: with AVX2 eight lanes at a time,
// multiply and add still apart).
//
// Threads: construction and initProcessing allocate; reset and the processing calls run on the
// audio thread, bounded, without allocating.
#include <juce_dsp/juce_dsp.h>
#include <vector>

namespace zt
{
class HalfBandOversampler
{
public:
    // 2^log2Factor times (1 to 4 stages) for numChannels channels. Designs the filters.
    HalfBandOversampler (int numChannels, int log2Factor);

    // Sizes every stage for blocks of up to maxBaseSamples base-rate samples, and resets.
    void initProcessing (int maxBaseSamples);

    void reset() noexcept;

    // Latency of the round trip in base-rate samples, as JUCE reports it (a fraction in general).
    float getLatencyInSamples() const noexcept { return latency; }
    int getOversamplingFactor() const noexcept { return 1 << (int) stages.size(); }

    // Upsamples the block into the last stage's buffer and returns that, factor times as long.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;

    // Downsamples what the last processSamplesUp returned (processed in place) into output, which
    // has as many samples as that call's input.
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

private:
    // One half-band filter as a stage runs it: taps 0, 2, 4 ... of the first half (each pairs
    // with its mirror), the centre tap, and how far back the taps reach.
    struct HalfBand
    {
        std::vector<float> pairs;
        float centre = 0.0f;
        int order = 0;
        int history = 0;   // inputs kept from one call to the next: order / 2
    };

    struct Stage
    {
        HalfBand up, down;
        int oddTapBack = -1;   // samples back of the up filter's odd output tap; -1: it reads nothing
        int oddDelay = 0;      // samples the down filter's odd-phase input waits for the centre tap
        juce::AudioBuffer<float> buffer;                // this stage's output, twice its input rate
        std::vector<std::vector<float>> upLine, evenLine, oddLine;   // per channel: history, then the block
    };

    void upStage (Stage& stage, const juce::dsp::AudioBlock<const float>& input) noexcept;
    void downStage (Stage& stage, juce::dsp::AudioBlock<float>& output) noexcept;

    int numChannels;
    std::vector<Stage> stages;
    std::vector<float> evenScratch;   // an up stage's even outputs before they are interleaved
    float latency = 0.0f;
    int maxBase = 0;
    bool ready = false;
};
} // namespace zt
