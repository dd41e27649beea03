/*
 * Checks a maximizer product from its scan summary and program values through to rendered audio.
 * The audio tests mostly share one path: prepare sets the stereo layout and rate, fillNoise makes
 * repeatable input, render overwrites it block by block, and the samples are then measured.
 * Preparing has to come before rendering and before the latency is read.
 */
#include "tests/products/ProductTestSupport.h"
#include "core/scan/KeyEstimation.h"
#include "modules/mastering_bus/Maximizer.h"
#include <cmath>

using namespace zt;
using namespace zt::producttest;

namespace
{
// Requires the first module in the chain to be a Maximizer. The reference points into the
// processor, so it must not outlive p.
Maximizer& maximizerOf (ZTProcessor& p)
{
    return *dynamic_cast<Maximizer*> (p.getChain()[0]);
}

// The block size given here should be at least the one passed to render; both default to 512.
void prepare (ZTProcessor& p, double rate, int block = 512)
{
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);
}

// Stereo white noise at the given peak level, independent channels, from a fixed seed.
void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random, float level)
{
    // nextFloat lies in 0 to 1 with 1 excluded, so the samples span -level up to just under level.
    // A level of 2 therefore reaches twice full scale.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, level * (2.0f * random.nextFloat() - 1.0f));
}

// Renders the whole input through the processor in blocks, in place.
void render (ZTProcessor& p, juce::AudioBuffer<float>& audio, int block = 512)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        // The last block may be short: 48000 samples make 93 blocks of 512 and one of 384.
        const int n = std::min (block, audio.getNumSamples() - start);
        // The view refers to the caller's samples without copying them, which is what makes the
        // rendering in place. It takes two channels for granted.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, n);
        p.processBlock (view, midi);
    }
}

} // namespace

TEST (Summira, FinisherWritesLoudnessPeakAndRangeWithOneDecimal)
{
    struct Case
    {
        int source;
        float sourceConfidence, lufs, truePeak, range;
        const char* summary;
    };
    // The values sit off the printed decimal to exercise rounding: -8.96 becomes -9.0, 5.04
    // becomes 5.0 and 12.96 becomes 13.0. The drums row keeps its source word even at a confidence
    // of 0.1.
    const Case cases[] = {
        { sourceFullMix, 0.9f, -8.96f, -0.21f, 5.04f, "Full mix - -9.0 LUFS - -0.2 dBTP - LRA 5.0 LU" },
        { sourceFullMix, 0.9f, -14.0f, -1.0f, 0.0f, "Full mix - -14.0 LUFS - -1.0 dBTP - LRA 0.0 LU" },
        { sourceDrums, 0.1f, -11.26f, 0.4f, 12.96f, "Drums - -11.3 LUFS - 0.4 dBTP - LRA 13.0 LU" },
        { sourceAudio, 0.0f, -70.0f, -120.0f, 0.0f, "Audio - -70.0 LUFS - -120.0 dBTP - LRA 0.0 LU" },
    };
    ZTProcessor p;
    for (const auto& c : cases)
    {
        auto features = takeOf (c.source);
        features.sourceConfidence = c.sourceConfidence;
        features.lufs = c.lufs;
        features.truePeakDb = c.truePeak;
        features.loudnessRange = c.range;
        // Kept apart from the true peak so that printing the wrong one shows: the first row would
        // read -0.7 instead of -0.2.
        features.peakDb = c.truePeak - 0.5f;

        auto result = moduleProposals (p, features);
        // A copy taken before finishing, to prove that the finisher adds a summary and leaves
        // proposals and notes alone.
        const auto modulesOnly = result;
        finishScan (features, result);
        EXPECT_EQ (result.summary, c.summary);
        EXPECT_TRUE (sameProposalsAndNotes (result, modulesOnly));
    }
}

TEST (Summira, PresetsReturnWhatTheyDoNotNameToItsDefault)
{
    ZTProcessor p;
    p.setCurrentProgram (programNamed (p, "CD Master 16-bit"));
    EXPECT_EQ (plainValue (p, "max_dither"), 4.0f);
    p.setCurrentProgram (programNamed (p, "Club Master"));
    EXPECT_EQ (plainValue (p, "max_dither"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "max_release"), 40.0f);

    for (const auto* name : { "Drum Bus - Peak Shaver", "Stem Limiter" })
    {
        // Loaded again before each name, so both programs are tested over another program's
        // settings and not over a fresh instance.
        p.setCurrentProgram (programNamed (p, "Loud & Dense"));
        p.setCurrentProgram (programNamed (p, name));
        EXPECT_EQ (plainValue (p, "max_autotgt"), 0.0f) << name;
        EXPECT_EQ (plainValue (p, "max_target"), 0.0f) << name;
    }
}

// Every program at three rates, on loud noise, silence and full-scale sine bursts: finite, and
// once the first 100 ms are past no sample above the program's ceiling.
TEST (Summira, EveryProgramHoldsItsCeiling)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // One processor runs all programs at a rate without being prepared again, so each starts
        // from the state the last one left.
        ZTProcessor p;
        prepare (p, rate);
        const int length = (int) rate;
        for (int program = 0; program < p.getNumPrograms(); ++program)
        {
            p.setCurrentProgram (program);
            const float ceiling = juce::Decibels::decibelsToGain (plainValue (p, "max_ceiling"));
            // Three sections of one second each: noise, the silence left by clear, and sine
            // bursts.
            juce::AudioBuffer<float> audio (2, 3 * length);
            audio.clear();
            juce::Random random (program + 1);
            // Shares memory with the first third of audio, so filling it writes the noise there.
            juce::AudioBuffer<float> noise (audio.getArrayOfWritePointers(), 2, 0, length);
            fillNoise (noise, random, 2.0f);
            for (int i = 2 * length; i < 3 * length; ++i)
            {
                // Stretches of 100 ms, alternately on and off. At 48000 Hz the section starts at
                // 96000 / 4800 = 20, which is even, so it opens with a burst.
                const bool on = ((i / (length / 10)) & 1) == 0;
                const float s = on ? std::sin (2.0f * juce::MathConstants<float>::pi * 997.0f * (float) i / (float) rate) : 0.0f;
                audio.setSample (0, i, s);
                audio.setSample (1, i, s);
            }
            render (p, audio);

            SCOPED_TRACE (p.getProgramName (program).toStdString() + " at " + std::to_string ((int) rate) + " Hz");
            float highest = 0.0f;
            bool finite = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                {
                    const float s = audio.getSample (ch, i);
                    // Tracked separately because std::max keeps the old peak when it meets a NaN
                    // here. It also covers the first 100 ms, which the peak skips.
                    finite = finite && std::isfinite (s);
                    if (i >= (int) (0.1 * rate))
                        highest = std::max (highest, std::abs (s));
                }
            EXPECT_TRUE (finite);
            // The factor allows for float rounding, less than 0.0001 dB.
            EXPECT_LE (highest, ceiling * 1.00001f);
        }
    }
}

// The global mix is live here: 0 is the input delayed by the latency, 50 the mean of 0 and 100.
TEST (Summira, GlobalMixBlendsTheLatencyAlignedDry)
{
    const double rate = 48000.0;
    juce::AudioBuffer<float> input (2, 48000);
    juce::Random random (3);
    fillNoise (input, random, 0.5f);

    // A new processor for each mix keeps state from one render out of the next, so the three
    // outputs differ by the mix alone.
    auto renderAtMix = [&] (float mix, int& latency)
    {
        ZTProcessor p;
        setPlain (p, "max_gain", 8.0f);
        setPlain (p, "mix", mix);
        prepare (p, rate);
        latency = p.getLatencySamples();
        // Rendering overwrites its buffer, and the untouched input is still needed for the
        // comparison below.
        auto out = input;
        render (p, out);
        return out;
    };
    int latency = 0;
    const auto dry = renderAtMix (0.0f, latency);
    const auto wet = renderAtMix (100.0f, latency);
    const auto half = renderAtMix (50.0f, latency);
    ASSERT_GT (latency, 0);

    float dryError = 0.0f, halfError = 0.0f, wetDifference = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = latency; i < input.getNumSamples(); ++i)
        {
            // Output sample i belongs to input sample i - latency, so the loop starts at the
            // latency to keep that index from going negative.
            dryError = std::max (dryError, std::abs (dry.getSample (ch, i) - input.getSample (ch, i - latency)));
            if (i > 4800)
            {
                const float mean = 0.5f * (dry.getSample (ch, i) + wet.getSample (ch, i));
                halfError = std::max (halfError, std::abs (half.getSample (ch, i) - mean));
                wetDifference = std::max (wetDifference, std::abs (wet.getSample (ch, i) - dry.getSample (ch, i)));
            }
        }
    EXPECT_LT (dryError, 1.0e-6f);
    EXPECT_LT (halfError, 1.0e-5f);
    // Without a real difference between wet and dry, the check on the mean would pass whatever the
    // mix did.
    EXPECT_GT (wetDifference, 0.05f);
}

// With noise running, going from one Auto Target program to another never switches Auto Target
// off on the way, so the drive offset carries on instead of starting again from 0 dB.
TEST (Summira, LoadingAnAutoTargetProgramKeepsTheOffset)
{
    ZTProcessor p;
    const auto handover = autoTargetHandover (p, maximizerOf (p).autoTargetOffsetDb, "Pop Master - Punchy", "Club Master");
    // An offset near 0 dB could not tell carrying on from starting again.
    ASSERT_GT (std::abs (handover.settledDb), 1.0f);
    EXPECT_TRUE (handover.carriedOn());
    EXPECT_EQ (plainValue (p, "max_autotgt"), 1.0f);
}

// One NaN sample in steady noise: within the latency and two blocks the output is finite and
// audible again, and stays so.
TEST (Summira, RecoversFromOneBadSample)
{
    ZTProcessor p;
    prepare (p, 48000.0);
    const int latency = p.getLatencySamples();
    juce::AudioBuffer<float> audio (2, 48000);
    juce::Random random (9);
    fillNoise (audio, random, 0.3f);
    audio.setSample (0, 10000, std::numeric_limits<float>::quiet_NaN());
    render (p, audio);

    // Checking starts 1536 samples after the bad sample's delayed position.
    const int back = 10000 + latency + 2 * 512 + 512;
    // Covers both channels, although only the first received the NaN.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = back; i < audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (audio.getSample (ch, i))) << ch << " " << i;
    // Steady uniform noise at 0.3 has an RMS of about 0.17 before processing, so 0.01 catches an
    // output that stays muted. A tail shorter than 512 samples is left out.
    for (int start = back; start + 512 <= audio.getNumSamples(); start += 512)
        EXPECT_GT (audio.getRMSLevel (0, start, 512), 0.01f) << start;
}
