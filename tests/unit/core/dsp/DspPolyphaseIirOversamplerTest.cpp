#include "core/dsp/PolyphaseIirOversampler.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

using namespace zt;

namespace
{
using JuceOversampling = juce::dsp::Oversampling<float>;

int firstDifference (const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (std::memcmp (a + i, b + i, sizeof (float)) != 0)
            return i;
    return -1;
}
} // namespace

// Against JUCE's own polyphase IIR oversampler (maximum quality, integer latency), for 2x to 16x,
// prepared mono and stereo: blocks of changing length (one sample, odd lengths, the maximum), some
// with one channel into a stereo oversampler, a stretch so quiet that the allpass states snap to
// zero, a drive curve between up and down as a module would run one, and a reset in the middle.
// Every oversampled and every returned sample has the same bits; the latency is the same number.
TEST (DspPolyphaseIirOversampler, SameBitsAsJucesPolyphaseIirOversampler)
{
    const int lengths[] = { 64, 1, 37, 64, 5, 13, 64, 8, 9, 63 };
    for (int log2Factor = 1; log2Factor <= 4; ++log2Factor)
        for (int channels = 1; channels <= 2; ++channels)
        {
            SCOPED_TRACE (std::to_string (1 << log2Factor) + "x, " + std::to_string (channels) + " channel(s)");
            JuceOversampling reference ((size_t) channels, (size_t) log2Factor, JuceOversampling::filterHalfBandPolyphaseIIR, true, true);
            reference.initProcessing (64);
            PolyphaseIirOversampler ours (channels, log2Factor);
            ours.initProcessing (64);
            EXPECT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());
            EXPECT_EQ (ours.getOversamplingFactor(), 1 << log2Factor);

            juce::Random random (log2Factor * 10 + channels);
            juce::AudioBuffer<float> a (channels, 64), b (channels, 64);
            int mismatches = 0;
            for (int pass = 0; pass < 90; ++pass)
            {
                if (pass == 60)
                {
                    reference.reset();
                    ours.reset();
                }
                const int n = lengths[pass % std::size (lengths)];
                const int blockChannels = channels == 2 && pass % 7 == 3 ? 1 : channels;
                const float level = pass >= 30 && pass < 45 ? 1.0e-12f : 1.5f;
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        a.setSample (c, i, level * (random.nextFloat() * 2.0f - 1.0f));
                b.makeCopyOf (a);

                juce::dsp::AudioBlock<float> blockA (a.getArrayOfWritePointers(), (size_t) blockChannels, (size_t) n);
                juce::dsp::AudioBlock<float> blockB (b.getArrayOfWritePointers(), (size_t) blockChannels, (size_t) n);
                auto upA = reference.processSamplesUp (blockA);
                auto upB = ours.processSamplesUp (blockB);
                ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples());
                ASSERT_EQ (upA.getNumChannels(), upB.getNumChannels());
                for (int c = 0; c < (int) upA.getNumChannels(); ++c)
                {
                    const int N = (int) upA.getNumSamples();
                    mismatches += firstDifference (upA.getChannelPointer ((size_t) c), upB.getChannelPointer ((size_t) c), N) >= 0;
                    for (auto* up : { &upA, &upB })
                        for (int i = 0; i < N; ++i)
                            up->setSample (c, i, std::tanh (2.0f * up->getSample (c, i)));
                }
                reference.processSamplesDown (blockA);
                ours.processSamplesDown (blockB);
                for (int c = 0; c < blockChannels; ++c)
                    mismatches += firstDifference (a.getReadPointer (c), b.getReadPointer (c), n) >= 0;
            }
            EXPECT_EQ (mismatches, 0);
        }
}
