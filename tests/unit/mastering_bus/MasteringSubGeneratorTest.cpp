// The sub generator measured from outside: the plain crossover sum, the octave divider on steady
// tones, its lower limit and its counter in long silence, the tail after a note, mono buffers,
// parameter travel, bad samples and SCAN.
#include "modules/mastering_bus/SubGenerator.h"
#include "tests/unit/mastering_bus/MasteringTestRig.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>

using namespace zt;
using test::Settings;

namespace
{
constexpr double pi = 3.141592653589793;

// A SubGenerator prepared for playback under the fixed id "sub". Tests that watch the divider
// sample by sample pass a block size of 1, to match the blocks that flips() sends.
struct Rig : test::PreparedModule<SubGenerator>
{
    explicit Rig (test::Settings settings = {}, double rate = 48000.0, int block = 256, int channels = 2)
        : PreparedModule ("sub", "Sub", settings, rate, block, channels)
    {
    }

    // Renders sample by sample and returns the sample indices at which the divider flipped.
    std::vector<int> flips (const juce::AudioBuffer<float>& input)
    {
        std::vector<int> at;
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            // The divider's sign can only be read between process calls. One-sample blocks place
            // each flip exactly, and two flips inside a longer block would cancel and go unseen.
            // The buffer is built anew each time because process writes its output over the input.
            juce::AudioBuffer<float> one (input.getNumChannels(), 1);
            for (int c = 0; c < input.getNumChannels(); ++c)
                one.setSample (c, 0, input.getSample (c, i));
            const float before = module.divider.sign;
            module.process (one, rig.context);
            if (module.divider.sign != before)
                at.push_back (i);
        }
        return at;
    }
};

// Leaves the octave as the only addition; frequency, tone and lows keep their defaults.
const Settings soloSub { { "sub", 100.0f }, { "harm", 0.0f } };

// Correlates the first channel with a complex exponential, so the phase of the tone does not
// matter. A sine of amplitude A sums to A x length / 2, hence the factor 2. The window must hold
// whole cycles, or other frequencies leak into the result.
double amplitudeAt (const juce::AudioBuffer<float>& b, double hz, double rate, int start, int length)
{
    std::complex<double> sum;
    for (int i = 0; i < length; ++i)
        sum += (double) b.getSample (0, start + i) * std::polar (1.0, -2.0 * pi * hz * i / rate);
    return 2.0 * std::abs (sum) / length;
}
} // namespace

// With nothing added, the output is the two bands summed, which is flat in level but shifted in
// phase. It is therefore compared with a second crossover, not with the input.
TEST (SubGenerator, NothingAddedIsTheFlatCrossoverSum)
{
    Rig r ({ { "sub", 0.0f }, { "harm", 0.0f }, { "lows", 0.0f }, { "freq", 120.0f } });
    const auto input = test::noise (2, 8192, 21);
    const auto out = r.run (input);

    // Sample for sample the low and high bands of a crossover at the same frequency, added.
    Lr4Crossover x;
    x.setSampleRate (48000.0);
    x.setCutoff (120.0f);
    // The crossover keeps its filter state per channel index, so one channel can be run to its end
    // before the next begins.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8192; ++i)
        {
            float low, high;
            x.processSample (input.getSample (c, i), c, low, high);
            ASSERT_NEAR (out.getSample (c, i), low + high, 1.0e-6f) << c << " " << i;
        }
    // Exact zero is required: at 0 percent neither meter may show a remainder of what the divider
    // still does internally.
    EXPECT_EQ (r.module.subLevel.load(), 0.0f);
    EXPECT_EQ (r.module.harmLevel.load(), 0.0f);

    // And that sum is flat: the impulse response's magnitude from 20 Hz to 20 kHz.
    Rig flat ({ { "sub", 0.0f }, { "harm", 0.0f }, { "lows", 0.0f } });
    // A unit impulse at sample 0 makes the output the impulse response itself, so its transform
    // needs no scaling. One second gives the filters time to ring out.
    const auto h = flat.run (test::impulse (1, 48000, 0, 1.0f));
    // Steps of about a third of an octave, 31 frequencies in all, the last near 16.2 kHz.
    for (double f = 20.0; f <= 20000.0; f *= 1.25)
    {
        std::complex<double> H;
        for (int i = 0; i < 48000; ++i)
            H += (double) h.getSample (0, i) * std::polar (1.0, -2.0 * pi * f * i / 48000.0);
        EXPECT_NEAR (20.0 * std::log10 (std::abs (H)), 0.0, 0.01) << f << " Hz";
    }
}

TEST (SubGenerator, SteadyToneGivesTheOctaveBelow)
{
    // 80 Hz at 48 kHz: one flip per input period of 600 samples.
    Rig r (soloSub, 48000.0, 1);
    const auto tone = test::sine (2, 48000, 80.0, 48000.0, 0.5f);
    const auto at = r.flips (tone);
    // The tone has 80 periods, so at most about 80 flips are due; the margin allows for the start,
    // before the gate and filters settle.
    ASSERT_GT (at.size(), 70u);
    // Only the second half of the flips is judged, once the start has settled. A flip every 600
    // samples makes a full square period of 1200, which is 40 Hz.
    for (size_t k = at.size() / 2; k + 1 < at.size(); ++k)
        EXPECT_NEAR (at[k + 1] - at[k], 600, 1) << k;

    // What is added is a 40 Hz square wave through the Sub Tone low-pass: the octave, then odd
    // harmonics falling fast, hardly any even ones.
    Rig with (soloSub), without ({ { "sub", 0.0f }, { "harm", 0.0f } });
    auto added = with.run (tone);
    const auto plain = without.run (tone);
    // Both rigs treat the dry signal alike, so subtracting one output from the other leaves just
    // the added octave. Only the first channel is subtracted, because that is the one amplitudeAt
    // reads.
    for (int i = 0; i < added.getNumSamples(); ++i)
        added.setSample (0, i, added.getSample (0, i) - plain.getSample (0, i));
    // The last half second holds 20 cycles of 40 Hz, 40 of 80 Hz and 60 of 120 Hz, whole numbers
    // as the correlation needs.
    const double octave = amplitudeAt (added, 40.0, 48000.0, 24000, 24000);
    EXPECT_GT (octave, 0.05);
    EXPECT_LT (amplitudeAt (added, 80.0, 48000.0, 24000, 24000), 0.03 * octave);
    // A bare square wave has its third harmonic at a third of the fundamental. Staying under a
    // tenth shows that the low-pass takes it down by more than a further factor of three.
    EXPECT_LT (amplitudeAt (added, 120.0, 48000.0, 24000, 24000), 0.1 * octave);
    EXPECT_GT (with.module.subLevel.load(), 0.5f);
}

TEST (SubGenerator, GateOpensAsTheEnvelopePassesItsThreshold)
{
    // A tone rising slowly from silence: the gate starts to open on the first sample whose envelope
    // is above 0.003, and not before.
    Rig r (soloSub, 48000.0, 1);
    juce::AudioBuffer<float> one (2, 1);
    int opened = -1;
    float envelopeBefore = 0.0f;
    // The tone's amplitude grows linearly to 0.05 over one second and so reaches 0.003 at sample
    // 2880. The slow rise makes the envelope cross the threshold gradually instead of leaping past
    // it.
    for (int i = 0; i < 48000 && opened < 0; ++i)
    {
        const float x = (float) i / 48000.0f * 0.05f * (float) std::sin (2.0 * pi * 80.0 * i / 48000.0);
        one.setSample (0, 0, x);
        one.setSample (1, 0, x);
        // Taken before the sample is processed. Together with the envelope afterwards it brackets
        // the threshold within a single sample.
        envelopeBefore = r.module.divider.envelope;
        r.module.process (one, r.rig.context);
        if (r.module.divider.gate > 0.0f)
            opened = i;
    }
    // Rejects both a gate that never opened, which leaves -1, and one that was open from the first
    // sample.
    ASSERT_GT (opened, 0);
    EXPECT_GT (r.module.divider.envelope, 0.003f);
    EXPECT_LE (envelopeBefore, 0.003f);
}

TEST (SubGenerator, NoSubAboveTwoHundredHertz)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // The crossover is set to 250 Hz so that enough of the 300 Hz tone reaches the divider to
        // make it flip.
        Rig r ({ { "sub", 100.0f }, { "freq", 250.0f } }, rate, 1);
        const auto at = r.flips (test::sine (2, (int) rate / 2, 300.0, rate, 0.5f));
        // Without a minimum number of flips the spacing loop could pass by having nothing to
        // check.
        ASSERT_GT (at.size(), 20u) << rate;
        // A square wave of 200 Hz flips 400 times a second, so flips must be at least rate / 400
        // samples apart: 110 at 44.1 kHz, 120 at 48 kHz and 240 at 96 kHz.
        for (size_t k = 0; k + 1 < at.size(); ++k)
            EXPECT_GE (at[k + 1] - at[k], (int) (rate / 400.0)) << rate << " flip " << k;
    }
}

TEST (SubGenerator, LongSilenceKeepsTheDividerReady)
{
    // Ten seconds of silence: the count since the last flip stays just past its limit, and the
    // first rising crossing of a new note flips at once.
    Rig r (soloSub);
    juce::AudioBuffer<float> silence (2, 480000);
    silence.clear();
    r.run (silence, 4096);
    const int M = 48000 / 400;
    // The limit is 120 samples, and the counter stops at 121 instead of climbing to 480000. It
    // cannot overflow however long the silence, and still counts as past the limit.
    EXPECT_EQ (r.module.divider.sinceFlip, M + 1);
    Rig fresh (soloSub, 48000.0, 1);
    // Carries the state after the silence into a rig with one-sample blocks, where flips() can
    // locate the first flip.
    fresh.module.divider = r.module.divider;
    const auto at = fresh.flips (test::sine (2, 2400, 80.0, 48000.0, 0.5f));
    ASSERT_FALSE (at.empty());
    // One period of 80 Hz is 600 samples, so the flip has to come within the first cycle of the
    // note.
    EXPECT_LT (at[0], 600);
}

TEST (SubGenerator, TailEndsWithinTheReportedLength)
{
    // A full-scale 50 Hz note with Sub Octave 100, then silence: below -60 dB within the tail, but
    // still sounding 0.1 s after the note (a tail of 0 would cut it).
    Rig r ({ { "sub", 100.0f } });
    auto buffer = test::sine (2, 96000, 50.0, 48000.0, 1.0f);
    // The second half of the buffer is cleared, so the note ends at sample 48000 and a second of
    // silence follows.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (c) + 48000, 48000);
    const auto out = r.run (buffer);
    const int tail = (int) (r.module.getTailLengthSeconds() * 48000.0);
    // The window covers 0.1 to 0.15 s after the note. 0.001 is -60 dB of full scale, the same mark
    // the tail must fall below later.
    EXPECT_GT (test::peak (out, 0, 48000 + 4800, 2400), 0.001f);
    // Checks from the end of the tail to the end of the buffer, so this needs a reported tail
    // shorter than one second.
    EXPECT_LT (test::peak (out, 0, 48000 + tail, 96000 - 48000 - tail), 0.001f);
    EXPECT_LT (test::peak (out, 1, 48000 + tail, 96000 - 48000 - tail), 0.001f);
}

TEST (SubGenerator, MonoCountsItsChannelTwiceAndWideBuffersKeepTheirExtraChannels)
{
    const Settings busy { { "sub", 80.0f }, { "harm", 60.0f }, { "lows", -6.0f } };
    Rig stereo (busy), mono (busy, 48000.0, 256, 1);
    const auto tone = test::sine (2, 9600, 65.0, 48000.0, 0.4f);
    const auto both = stereo.run (tone);
    juce::AudioBuffer<float> single (1, 9600);
    // The mono input is the stereo tone's first channel. Counting it twice gives the same sum as
    // two equal channels, so the outputs must agree exactly and not merely closely.
    single.copyFrom (0, 0, tone, 0, 0, 9600);
    const auto one = mono.run (single);
    for (int i = 0; i < 9600; ++i)
        ASSERT_EQ (one.getSample (0, i), both.getSample (0, i)) << i;

    Rig wide (busy, 48000.0, 256, 4);
    const auto four = test::noise (4, 2048, 2);
    const auto out = wide.run (four);
    // Only the third and fourth channels are compared; the first two are processed and do change.
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (out.getSample (c, i), four.getSample (c, i)) << c << " " << i;
}

TEST (SubGenerator, OnlyTheTwoFrequenciesAreSkewed)
{
    SubGenerator m ("sub", "Sub");
    test::ModuleRig rig (m);
    struct Case { const char* id; float skew; };
    // A midpoint skew is log 0.5 / log of the midpoint's share of the range. For freq, 100 in 40
    // to 250 is 60 / 210, giving 0.5533; for tone, 70 in 30 to 160 is 40 / 130, giving 0.5881. A
    // skew of 1 is linear.
    for (const auto& k : { Case { "freq", 0.5533f }, Case { "tone", 0.5881f }, Case { "sub", 1.0f }, Case { "harm", 1.0f },
                           Case { "lows", 1.0f } })
        EXPECT_NEAR (rig.parameter (k.id).getNormalisableRange().skew, k.skew, 1.0e-4f) << k.id;
    // The defaults sit at mid-travel of the skewed ranges.
    EXPECT_NEAR (rig.parameter ("freq").convertTo0to1 (100.0f), 0.5f, 1.0e-5f);
    EXPECT_NEAR (rig.parameter ("tone").convertTo0to1 (70.0f), 0.5f, 1.0e-5f);
}

TEST (SubGenerator, RecoversFromABadSample)
{
    Rig r ({ { "sub", 100.0f }, { "harm", 50.0f } });
    // The lambda reads both levels again on each call, so the helper sees the current meters and
    // not a copy from before the bad sample.
    test::expectRecoveryFromABadSample (r, test::sine (2, 9600, 60.0, 48000.0, 0.5f),
                                        [&r] { return std::vector<float> { r.module.subLevel, r.module.harmLevel }; }, 0.3f);
}

TEST (SubGeneratorScan, ProposalsAndNotes)
{
    const auto scan = [] (int source, float pitch, float sub, int heldNotes = 0)
    {
        return test::scanOf<SubGenerator> ("sub", [&] (ScanFeatures& f)
        {
            f.source = source;
            f.pitchHz = pitch;
            f.subDb = sub;
        }, heldNotes);
    };

    struct Case { int source; float pitch, w; float freq, harm, sub, lows, tone; juce::StringArray notes; };
    // For bass the frequency is 1.6 and the tone 1.12 times the pitch: 55 Hz gives 88 and 61.6.
    // 120 Hz would give 192 and 134.4 but is held at 160 and 110, and 20 Hz falls back to 100 and
    // 70. Other sources keep 100 and 70 whatever their pitch. The last row shows that a weak low
    // end, -30 dB, earns a sub octave for bass but not for guitar.
    const Case cases[] = {
        { sourceBass, 55.0f, -25.0f, 88.0f, 25.0f, 35.0f, 0.0f, 61.6f, { "Sub octave 35% - the bass lacks weight below 60 Hz" } },
        { sourceBass, 55.0f, -8.26f, 88.0f, 45.0f, 0.0f, -2.0f, 61.6f,
          { "Harmonics 45% - the sub (-8.3 dB) will read on small speakers" } },
        { sourceBass, 120.0f, -15.0f, 160.0f, 25.0f, 0.0f, 0.0f, 110.0f, {} },
        { sourceBass, 20.0f, -30.0f, 100.0f, 25.0f, 35.0f, 0.0f, 70.0f, { "Sub octave 35% - the bass lacks weight below 60 Hz" } },
        { sourceFullMix, 55.0f, -5.0f, 100.0f, 25.0f, 0.0f, 0.0f, 70.0f,
          { "Harmonics 25% - the sub (-5.0 dB) will read on small speakers" } },
        { sourceGuitar, 82.0f, -30.0f, 100.0f, 25.0f, 0.0f, 0.0f, 70.0f, {} },
    };
    for (const auto& k : cases)
    {
        const auto r = scan (k.source, k.pitch, k.w);
        ASSERT_EQ (r.proposals.size(), 5u);
        // Proposals are matched by position, so their order is part of what is tested.
        const char* ids[] = { "sub_freq", "sub_harm", "sub_sub", "sub_lows", "sub_tone" };
        const float values[] = { k.freq, k.harm, k.sub, k.lows, k.tone };
        for (size_t i = 0; i < 5; ++i)
        {
            EXPECT_EQ (r.proposals[i].paramId, ids[i]);
            // Compared within a few units in the last place, since products such as 55 x 1.12 are
            // not exact in float.
            EXPECT_FLOAT_EQ (r.proposals[i].value, values[i]) << ids[i] << " source " << k.source << " w " << k.w;
        }
        EXPECT_EQ (r.notes, k.notes) << k.source << " w " << k.w;
    }

    // With 12 notes already held, the sub octave note is left out and the count stays at 12, while
    // all five proposals still arrive.
    const auto held = scan (sourceBass, 55.0f, -25.0f, 12);
    EXPECT_EQ (held.proposals.size(), 5u);
    EXPECT_EQ (held.notes.size(), 12);
    SubGenerator m ("sub", "Sub");
    ScanResult none;
    // Features left at their defaults describe no usable measurement, and then nothing may be
    // proposed.
    m.suggestFromScan (ScanFeatures(), none);
    EXPECT_TRUE (none.proposals.empty());
}

ZT_CONTRACT_ROWS (subGeneratorContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Sub generator";
        c.make = maker<SubGenerator> (juce::String ("sub"), juce::String ("Sub"));
        // The base settings add nothing, so this row starts from the plain crossover sum; the
        // extremes and jumps below switch the additions on.
        c.settings = { { "sub", 0.0f }, { "harm", 0.0f } };
        c.latencyIsImpulseDelay = false; // the crossover's all-pass sum moves the impulse's peak
        // The frequency and tone limits are paired crosswise, the highest crossover with the
        // darkest tone and the lowest with the brightest, with both additions at full.
        c.extremes = { { { "sub", 100.0f }, { "harm", 100.0f }, { "freq", 250.0f }, { "tone", 30.0f }, { "lows", -24.0f } },
                       { { "sub", 100.0f }, { "harm", 100.0f }, { "freq", 40.0f }, { "tone", 160.0f } } };
        // Each pair is a start and an end setting: one jump brings both additions from nothing to
        // full, the other drops the original lows by 24 dB.
        c.jumps = { { { { "sub", 0.0f }, { "harm", 0.0f } }, { { "sub", 100.0f }, { "harm", 100.0f } } },
                    { { { "lows", 0.0f } }, { { "lows", -24.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Sub generator, 44.1 kHz, mono";
        c.make = maker<SubGenerator> (juce::String ("sub"), juce::String ("Sub"));
        c.settings = { { "sub", 60.0f }, { "harm", 40.0f } };
        // Set again because each case starts from its own defaults and inherits nothing from the
        // row above.
        c.latencyIsImpulseDelay = false;
        c.sampleRate = 44100.0;
        c.channels = 1;
        // An odd block length, so block edges fall at changing points of the signal.
        c.blockSize = 37;
        rows.push_back (c);
    }
    return rows;
}
