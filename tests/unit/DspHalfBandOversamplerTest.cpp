// The cascaded half-band oversampler gives exactly JUCE's equiripple FIR oversampling, bit for
// bit, at the top rate and back down, over uneven blocks, one or two channels, and across a reset.
#include "core/dsp/HalfBandOversampler.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace zt;

namespace
{
// Compares representations, not values: +0 and -0 differ, which == would let pass, and equal NaN
// patterns match.
bool sameBits (const float* a, const float* b, int n) { return std::memcmp (a, b, sizeof (float) * (size_t) n) == 0; }
} // namespace

// Runs the same noise through JUCE's oversampler and ours in lockstep, so a difference in the
// filter state carried from one block to the next shows up in a later block.
TEST (DspHalfBandOversampler, MatchesJuceEquirippleOversamplingBitForBit)
{
    struct Case
    {
        int stages;
        bool maximumQuality;
        int channels;
    };
    // Four stages double the rate four times, a factor of 16, so a block of 512 becomes 8192
    // samples. The mono case still builds both objects for two channels and passes them one.
    const Case cases[] = { { 4, true, 2 }, { 4, true, 1 }, { 2, false, 2 }, { 1, true, 2 } };
    constexpr int maxBlock = 512;
    // No block exceeds maxBlock, the size both objects were prepared for; odd sizes and a single
    // sample between full blocks exercise the state carried over.
    const int blocks[] = { 512, 37, 1, 200, 512, 64, 511 };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (std::to_string (k.stages) + " stages, max quality " + std::to_string (k.maximumQuality) + ", "
                      + std::to_string (k.channels) + " channels");
        using OS = juce::dsp::Oversampling<float>;
        OS reference (2, (size_t) k.stages, OS::filterHalfBandFIREquiripple, k.maximumQuality, false);
        reference.initProcessing (maxBlock);
        HalfBandOversampler ours (2, k.stages, k.maximumQuality);
        ours.prepare (maxBlock);
        EXPECT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());
        EXPECT_EQ (ours.getFactor(), (int) reference.getOversamplingFactor());

        juce::Random random (7);
        juce::AudioBuffer<float> a (2, maxBlock), b (2, maxBlock);
        // The second pass starts from reset state, so anything one object's reset leaves behind
        // that the other clears breaks the match.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int n : blocks)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        a.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
                // Copied before processing, because going down overwrites a and b in place.
                b.makeCopyOf (a, true);
                juce::dsp::AudioBlock<float> blockA (a.getArrayOfWritePointers(), (size_t) k.channels, (size_t) n);
                juce::dsp::AudioBlock<float> blockB (b.getArrayOfWritePointers(), (size_t) k.channels, (size_t) n);
                auto upA = reference.processSamplesUp (blockA);
                auto upB = ours.processSamplesUp (blockB);
                ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples());
                for (int c = 0; c < k.channels; ++c)
                {
                    ASSERT_TRUE (sameBits (upA.getChannelPointer ((size_t) c), upB.getChannelPointer ((size_t) c),
                                           (int) upA.getNumSamples()))
                        << "up, block of " << n << ", channel " << c;
                    // Something nonlinear at the top rate, as a drive would do, before going down.
                    for (auto* up : { &upA, &upB })
                    {
                        float* x = up->getChannelPointer ((size_t) c);
                        for (size_t j = 0; j < up->getNumSamples(); ++j)
                            x[j] = std::tanh (3.0f * x[j]);
                    }
                }
                // Takes no top-rate block: it filters the internal buffers that upA and upB point
                // into, so the tanh written there is what comes down.
                reference.processSamplesDown (blockA);
                ours.processSamplesDown (blockB);
                for (int c = 0; c < k.channels; ++c)
                    ASSERT_TRUE (sameBits (a.getReadPointer (c), b.getReadPointer (c), n))
                        << "down, block of " << n << ", channel " << c;
            }
            reference.reset();
            ours.reset();
        }
    }
}
