// The audio path measured on signals: block splitting, latency alignment of every module
// combination at any mix and in bypass, module switching, the safety stage, the bypass fade, the
// sidechain intake, the context handed to modules, and the absence of heap allocation.
#include "tests/unit/ProcessorTestSupport.h"
#include "tests/unit/AllocationCounter.h"
#include "core/Levels.h"
#include "tests/testproduct/TestSupport.h"
#include <random>
#include <thread>

using namespace zt;
using namespace zt::testing;

using ProcessorAudio = ProcessorTest;

namespace
{
// An amplitude ratio, so 20 dB make a factor of ten: -6 dB gives about 0.5012 and 6 dB about
// 1.9953. 0 dB gives exactly 1.
float dbToGain (float db) { return std::pow (10.0f, 0.05f * db); }

// Renders a signal through a prepared processor in blocks of the given size.
juce::AudioBuffer<float> render (ZTProcessor& p, const juce::AudioBuffer<float>& input, int block)
{
    // Takes the larger of the two channel counts, so the block also has room for an enabled
    // sidechain. Only the channels of the input are copied in and out; the rest reach the
    // processor as silence.
    const int total = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
    juce::AudioBuffer<float> work (total, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        const int n = std::min (block, input.getNumSamples() - start);
        // The last block may be short: 197 samples in blocks of 128 give 128 and then 69. As n is
        // at most the allocated block size, the storage is kept and just the visible length
        // changes.
        work.setSize (total, n, false, false, true);
        // The processor works in place, so the buffer still holds the previous output. Channels
        // that the input does not cover would otherwise feed that back in.
        work.clear();
        for (int c = 0; c < input.getNumChannels(); ++c)
            work.copyFrom (c, 0, input, c, start, n);
        p.processBlock (work, midi);
        for (int c = 0; c < input.getNumChannels(); ++c)
            output.copyFrom (c, start, work, c, 0, n);
    }
    return output;
}

// The same unit sample goes into each channel. The position must lie within the length.
juce::AudioBuffer<float> impulse (int length, int at, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, length);
    b.clear();
    for (int c = 0; c < channels; ++c)
        b.setSample (c, at, 1.0f);
    return b;
}

juce::AudioBuffer<float> silence (int length)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    return b;
}

// The channels are filled one after the other from a single generator, so they differ from each
// other, while the same seed repeats the whole signal. Values stay within half of full scale.
juce::AudioBuffer<float> noise (int length, unsigned seed, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, length);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, d (random));
    return b;
}

// The positions of all samples above a floor, in channel 0.
std::vector<int> peaks (const juce::AudioBuffer<float>& b, float floor = 1.0e-6f)
{
    // The comparison is strict and false for NaN, so a NaN sample is not listed as a peak.
    std::vector<int> at;
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > floor)
            at.push_back (i);
    return at;
}

// Parameters are set before prepareToPlay, so the first block already runs with them settled. A
// value set afterwards starts a ramp or a fade instead, and several tests depend on that
// difference. Changes to test::config() come before this call, because the processor is
// constructed here.
std::unique_ptr<ZTProcessor> prepared (double rate = 48000.0, int block = 128,
                                       std::initializer_list<std::pair<const char*, float>> values = {})
{
    auto p = std::make_unique<ZTProcessor>();
    for (auto& [id, value] : values)
        p->setParameterValue (id, value);
    p->prepareToPlay (rate, block);
    return p;
}

// Needs test::config().withProbe set before the processor is built. Without a probe it throws,
// which fails the test at once instead of handing out a null reference. The module belongs to its
// slot, so the reference must not outlive the processor.
test::ProbeModule& probeOf (ZTProcessor& p)
{
    for (auto& slot : p.getChain().slots)
        if (auto* probe = dynamic_cast<test::ProbeModule*> (slot.module.get()))
            return *probe;
    throw std::runtime_error ("no probe in the chain");
}
} // namespace

// Runs one buffer through a processor that has to split it, then the same samples through a second
// one that receives the parts as separate blocks, and requires identical output.
TEST_F (ProcessorAudio, EmptyBlocksDoNothingAndLongBlocksAreSplit)
{
    test::config().withProbe = true;
    test::config().withDelays = false;
    auto p = prepared (48000.0, 64, { { "in_gain", -6.0f } });
    auto& probe = probeOf (*p);

    // A block of no samples must leave no trace: no module call, nothing queued for analysis, and
    // the meter still at its floor of -120 dB.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);
    EXPECT_EQ (probe.numCalls, 0);
    EXPECT_EQ (p->inputFifo.getNumReady(), 0);
    EXPECT_EQ (p->inputPeakDb[0].load(), -120.0f);

    // 3 x 64 + 5 samples: four parts, the last of 5.
    const auto input = noise (197, 1);
    p->setParameterValue ("in_gain", 0.0f); // a ramp that runs across the parts
    // render passes all 197 samples in one call, so the split into parts of 64 happens inside
    // processBlock.
    const auto whole = render (*p, input, 197);
    ASSERT_EQ (probe.numCalls, 4);
    const int sizes[] = { 64, 64, 64, 5 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (probe.calls[(size_t) i].numSamples, sizes[i]);
    EXPECT_EQ (p->inputFifo.getNumReady(), 197);
    EXPECT_EQ (probe.calls[0].midiStartSample, -1); // no MIDI in the plain form

    // The same as four host blocks of those sizes.
    auto q = prepared (48000.0, 64, { { "in_gain", -6.0f } });
    // Set after preparing, as for the first processor, so both ramps start from -6 dB at their
    // first sample.
    q->setParameterValue ("in_gain", 0.0f);
    juce::AudioBuffer<float> parts (input);
    // The step adds the size of the part just done before it advances the index, so the parts
    // start at 0, 64, 128 and 192.
    for (int start = 0, i = 0; i < 4; start += sizes[i++])
    {
        // The view refers to the memory of the parts buffer, so each call writes its output back
        // where the comparison reads it.
        juce::AudioBuffer<float> view (parts.getArrayOfWritePointers(), 2, start, sizes[i]);
        q->processBlock (view, midi);
    }
    // Exact equality, not a tolerance: a ramp restarted or rounded differently at a part boundary
    // would show here.
    for (int i = 0; i < 197; ++i)
        ASSERT_EQ (whole.getSample (0, i), parts.getSample (0, i)) << i;
}

// Each part receives the host's whole MIDI buffer plus its own start position, rather than a
// trimmed copy. The note-off at 150 therefore belongs to the third part, which starts at 128, and
// falls on sample 22 of it.
TEST_F (ProcessorAudio, MidiReachesEverySplitPartWithItsOffset)
{
    test::config().withProbe = true;
    test::config().withDelays = false;
    test::config().options = { false, true };
    auto p = prepared (48000.0, 64);
    auto& probe = probeOf (*p);

    juce::AudioBuffer<float> block (2, 197);
    block.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 150);
    p->processBlock (block, midi);
    ASSERT_EQ (probe.numCalls, 4);
    for (int i = 0; i < 4; ++i)
    {
        // The parts start at 0, 64, 128 and 192, and each one sees both events, including those
        // outside its own range.
        EXPECT_EQ (probe.calls[(size_t) i].midiStartSample, 64 * i);
        EXPECT_EQ (probe.calls[(size_t) i].midiEvents, 2);
    }
    // The offset must return to zero after the last part, or the next host block would begin with
    // a stale position.
    EXPECT_EQ (p->midiBlockOffset, 0);
}

// A single impulse shows both errors at once: a wrong delay moves the peak, and dry and wet paths
// out of step split it into two.
TEST_F (ProcessorAudio, ImpulseComesOutOncePreciselyAtTheReportedLatency)
{
    const float wetGain = dbToGain (-6.0f);
    for (int combo = 0; combo < 16; ++combo)
        for (float mixValue : { 100.0f, 50.0f })
            for (bool bypassed : { false, true })
            {
                // Each bit of the combination switches one module. Combination 5, binary 0101, has
                // the gain and the hard-switched delay on, the other two off.
                const float gainOn = combo & 1, delayOn = (combo >> 1) & 1, hardOn = (combo >> 2) & 1, trimOn = (combo >> 3) & 1;
                auto p = prepared (48000.0, 128, { { "gain_gain", -6.0f }, { "gain_on", gainOn }, { "dly_on", delayOn },
                                                   { "hard_on", hardOn }, { "trim_on", trimOn }, { "mix", mixValue },
                                                   { "bypass", bypassed } });
                // The 64 samples count even with dly_on at 0, since that module keeps its delay
                // when off. The hard-switched one adds its 32 only while on, so combination 5
                // reports 96.
                const int latency = 64 + (hardOn > 0.5f ? 32 : 0);
                EXPECT_EQ (p->getLatencySamples(), latency);

                const auto out = render (*p, impulse (1024, 10), 128);
                const float wet = gainOn > 0.5f ? wetGain : 1.0f;
                // Bypass overrides both gain and mix. At 50 % with the gain on, the sum is 0.5 x
                // 0.5012 + 0.5, about 0.7506, and it is reached only if both halves land on the
                // same sample.
                const float expected = bypassed ? 1.0f : mixValue == 100.0f ? wet : 0.5f * wet + 0.5f;
                const auto at = peaks (out);
                const auto where = "combo " + std::to_string (combo) + " mix " + std::to_string (mixValue) + (bypassed ? " bypassed" : "");
                ASSERT_EQ (at.size(), 1u) << where;
                EXPECT_EQ (at[0], 10 + latency) << where;
                EXPECT_NEAR (out.getSample (0, at[0]), expected, 1.0e-6f) << where;
                EXPECT_EQ (out.getSample (1, at[0]), out.getSample (0, at[0]));
            }
}

// The same alignment check with one channel. The sidechain is entered as a disabled bus, so the
// layout still lists both input buses. Both delays are on, which puts the impulse from sample 10
// at 10 + 96 = 106.
TEST_F (ProcessorAudio, MonoBusAlignsDryAndWetToo)
{
    auto p = std::make_unique<ZTProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p->setBusesLayout (layout));
    p->setParameterValue ("gain_gain", -6.0f);
    p->setParameterValue ("mix", 50.0f);
    p->prepareToPlay (48000.0, 128);
    const auto out = render (*p, impulse (1024, 10, 1), 128);
    const auto at = peaks (out);
    ASSERT_EQ (at.size(), 1u);
    EXPECT_EQ (at[0], 106);
    EXPECT_NEAR (out.getSample (0, 106), 0.5f * dbToGain (-6.0f) + 0.5f, 1.0e-6f);
    EXPECT_NEAR (p->inputPeakDb[1].load(), p->inputPeakDb[0].load(), 1.0e-6f); // one channel meters as both
}

TEST_F (ProcessorAudio, DryPathFollowsLatenciesBeyondAnyFixedLimit)
{
    // A look-ahead or linear-phase module can report far more than 32768 samples at high rates.
    test::config().delaySamples = 48000;
    // The two delays add up to 48000 + 17000 = 65000 samples, so an impulse at 100 leaves at
    // 65100, still inside the 66000 samples rendered. A dry delay line shorter than that would
    // give a second peak or lose half the level.
    test::config().hardDelaySamples = 17000;
    auto p = prepared (192000.0, 512, { { "gain_gain", -6.0f }, { "mix", 50.0f } });
    ASSERT_EQ (p->getLatencySamples(), 65000);
    const auto out = render (*p, impulse (66000, 100), 512);
    const auto at = peaks (out);
    ASSERT_EQ (at.size(), 1u);
    EXPECT_EQ (at[0], 65100);
    EXPECT_NEAR (out.getSample (0, at[0]), 0.5f * dbToGain (-6.0f) + 0.5f, 1.0e-6f);
}

// With the gain at 0 dB the whole chain is a plain delay of 64 + 32 samples, so any deviation from
// the delayed input comes from the switching itself.
TEST_F (ProcessorAudio, LatencyModuleSwitchedOffOutputsItsDelayedInputWithoutLatencyChange)
{
    auto p = prepared (48000.0, 128, { { "gain_gain", 0.0f } });
    const int latency = p->getLatencySamples();
    ASSERT_EQ (latency, 96);
    const auto input = noise (48000, 2);

    // Off, on again, and off: at every sample, before, during and after each fade, the output is
    // the input delayed by the unchanged latency.
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::MidiBuffer midi;
    // The length is exactly 375 blocks of 128, so no short block occurs. The switches fall at
    // samples 5120, 15360 and 25600, which leaves more than 200 ms for each fade to finish and
    // settle.
    for (int start = 0, block = 0; start < input.getNumSamples(); start += 128, ++block)
    {
        if (block == 40 || block == 200)
            p->setParameterValue ("dly_on", 0.0f);
        if (block == 120)
            p->setParameterValue ("dly_on", 1.0f);
        juce::AudioBuffer<float> work (2, 128);
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, input, c, start, 128);
        p->processBlock (work, midi);
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, work, c, 0, 128);
        // Checked after each block, because a brief change in the middle of a fade would no longer
        // be visible at the end.
        ASSERT_EQ (p->pendingLatency.load(), latency);
    }
    // Starts at the latency, since there is no earlier input to compare with.
    for (int c = 0; c < 2; ++c)
        for (int i = latency; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i - latency), 1.0e-6f) << c << " " << i;
}

// A constant input of 1 makes the output show the fade weight directly: it climbs from the
// module's gain to exactly 1 as the module fades out.
TEST_F (ProcessorAudio, ModuleWithoutLatencyFadesOutIn12MsThenIsSkipped)
{
    test::config().withDelays = false;
    auto p = prepared (48000.0, 128, { { "gain_gain", -6.0f } });
    juce::AudioBuffer<float> ones (2, 128);
    juce::MidiBuffer midi;
    // Refills the buffer on each call, because processing in place leaves the previous output in
    // it.
    const auto block = [&]
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, 128);
        p->processBlock (ones, midi);
    };
    // Run before the switch, so the fade starts from a module that is fully on.
    block();
    const float g = dbToGain (-6.0f);
    EXPECT_NEAR (ones.getSample (0, 127), g, 1.0e-6f);

    p->setParameterValue ("gain_on", 0.0f);
    std::vector<float> out;
    // Six blocks are 768 samples, enough to hold the fade of 576 and a settled stretch after it.
    for (int b = 0; b < 6; ++b)
    {
        block();
        out.insert (out.end(), ones.getReadPointer (0), ones.getReadPointer (0) + 128);
    }
    const int fade = 576; // 12 ms at 48 kHz
    for (int i = 0; i < fade - 1; ++i)
    {
        // The module's share falls by 1/576 per sample, starting with the first one. At i = 287 it
        // is one half, so the output is about 0.7506.
        EXPECT_NEAR (out[(size_t) i], 1.0f + (g - 1.0f) * (1.0f - (float) (i + 1) / fade), 2.0e-5f) << i;
        ASSERT_LT (out[(size_t) i], 1.0f) << i;
    }
    // From index 575, the 576th sample, the output must equal the input exactly and not merely
    // come close.
    for (size_t i = fade - 1; i < out.size(); ++i)
        ASSERT_EQ (out[i], 1.0f) << i;

    // Settled off, the module no longer runs.
    auto& gain = *p->getChain()[0];
    // A marker value that a running module would overwrite with its own reading. If it is still
    // there after a block, the module was skipped.
    gain.meter = 123.0f;
    block();
    EXPECT_EQ (gain.meter.load(), 123.0f);
}

// Follows the change step by step: a processed block notices it and stores the pending latency,
// the updater passes it on, and only then does the host see the new value.
TEST_F (ProcessorAudio, HardSwitchedModuleChangesTheLatencyAndTellsTheHost)
{
    auto p = prepared (48000.0, 128);
    ChangeCounter changes (*p);
    ASSERT_EQ (p->getLatencySamples(), 96);
    p->setParameterValue ("hard_on", 0.0f);
    // The switch takes effect inside processBlock, so one block has to run before the pending
    // latency can change.
    render (*p, impulse (128, 0), 128);
    EXPECT_EQ (p->pendingLatency.load(), 64);
    // Delivers the waiting update right here instead of leaving it to the message loop, so the
    // next checks do not depend on timing.
    p->latencyUpdater.handleUpdateNowIfNeeded();
    EXPECT_EQ (p->getLatencySamples(), 64);
    EXPECT_EQ (changes.take(), 1);

    for (float mixValue : { 100.0f, 50.0f })
    {
        p->setParameterValue ("mix", mixValue);
        render (*p, silence (4096), 128); // let the mix settle and the delays empty
        // With the 32 samples of the hard-switched delay gone, the impulse at 10 comes out at 10 +
        // 64 = 74. At 50 % a dry path still aligned to 96 would show up as a second peak at 106.
        const auto at = peaks (render (*p, impulse (512, 10), 128));
        ASSERT_EQ (at.size(), 1u) << mixValue;
        EXPECT_EQ (at[0], 74) << mixValue;
    }
}

// Fills the delay with one tone, switches it off while a second tone plays, then switches it on
// again. Anything left over from before would be heard as the first tone.
TEST_F (ProcessorAudio, HardSwitchedModuleComesBackOnFromACleanState)
{
    // A delay of 100 ms holds 22 cycles of 220 Hz and 33 of 330 Hz: over that window the two
    // tones are orthogonal, so each one's amplitude can be read on its own.
    constexpr double rate = 48000.0;
    constexpr int window = 4800;
    test::config().hardDelaySamples = window;
    auto p = prepared (rate, 128, { { "gain_gain", 0.0f } });

    // Runs on across calls, so tones rendered one after another at the same frequency join without
    // a phase jump.
    int64_t clock = 0;
    const auto tone = [&] (double hz, int length)
    {
        juce::AudioBuffer<float> b (2, length);
        for (int i = 0; i < length; ++i, ++clock)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) clock / rate));
        return b;
    };
    // Correlates one window with a cosine and a sine of the given frequency. Taking the length of
    // that pair discards the phase, so a sine of amplitude 0.5 reads 0.5 wherever in its cycle the
    // window begins. The buffer must hold a full window from the start position.
    const auto amplitude = [&] (const juce::AudioBuffer<float>& b, int start, double hz)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < window; ++i)
        {
            const double phase = 2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate;
            re += b.getSample (0, start + i) * std::cos (phase);
            im += b.getSample (0, start + i) * std::sin (phase);
        }
        return 2.0 * std::hypot (re, im) / window;
    };

    render (*p, tone (220.0, 24000), 128);
    // Confirms that the delay is full of the 220 Hz tone and that the measurement finds it;
    // without this the near-zero readings further down would mean little.
    EXPECT_NEAR (amplitude (render (*p, tone (220.0, window), 128), 0, 220.0), 0.5, 1.0e-3);
    p->setParameterValue ("hard_on", 0.0f);
    render (*p, tone (330.0, 48000), 128);
    p->setParameterValue ("hard_on", 1.0f);
    // Two windows long: the first covers the time the emptied delay needs to fill, the second the
    // tone coming out of it.
    const auto out = render (*p, tone (330.0, 2 * window), 128);

    // Switched on, the delay plays silence for its length, then the tone that reached it.
    EXPECT_LT (amplitude (out, 0, 220.0), 1.0e-6);
    // The new tone must be missing as well, or the delay would be playing input taken in while it
    // was off.
    EXPECT_LT (amplitude (out, 0, 330.0), 1.0e-6);
    EXPECT_NEAR (amplitude (out, window, 330.0), 0.5, 1.0e-3);
}

// Loads programs on one thread while another one processes, and looks after each block for a
// moment in which a shared module was off. Applying a program by way of the defaults would let
// such a moment through, as hard_on is 0 in the first preset.
TEST_F (ProcessorAudio, ProgramChangesWhilePlayingNeverSwitchASharedModuleOff)
{
    // Both programs switch on the hard-switched delay (off in "Default") and the module that
    // starts off, and differ only in a gain.
    test::config().presets = {
        { "Default", { { "hard_on", 0.0f } } },
        { "A", { { "hard_on", 1.0f }, { "trim_on", 1.0f }, { "gain_gain", -6.0f } } },
        { "B", { { "hard_on", 1.0f }, { "trim_on", 1.0f }, { "gain_gain", 3.0f } } },
    };
    auto p = std::make_unique<ZTProcessor>();
    // Loaded before preparing, so the hard-switched delay is on from the start and the latency is
    // 64 + 32 = 96 throughout.
    p->loadFactoryPreset (1);
    p->prepareToPlay (48000.0, 32);
    const int latency = p->getChain().getLatencySamples();
    ASSERT_EQ (latency, 96);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, hardSeenOff { 0 }, trimFaded { 0 }, latencyChanged { 0 };
    // The slots are read on the thread that runs processBlock and between its calls, so the reads
    // do not race with the processing. The results leave the thread through atomics.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 32);
        juce::MidiBuffer midi;
        const auto& slots = p->getChain().slots;
        while (! stop.load())
        {
            buffer.clear();
            p->processBlock (buffer, midi);
            hardSeenOff += slots[2].active ? 0 : 1;
            // Counts a module that is inactive and also one still fading: only a crossfade gain of
            // exactly 1 means it stayed fully on.
            trimFaded += slots[3].active && slots[3].gain == 1.0f ? 0 : 1;
            latencyChanged += p->pendingLatency.load() == latency ? 0 : 1;
            ++blocks;
        }
    });
    for (int i = 0; i < 400; ++i)
    {
        // Alternates between presets 2 and 1, beginning with 2. As 1 is loaded already, each load
        // really changes the gain.
        p->loadFactoryPreset (2 - (i & 1));
        // Let a few blocks run between the loads.
        for (const int seen = blocks.load(); blocks.load() < seen + 2;)
            std::this_thread::yield();
    }
    stop = true;
    // The thread uses the processor and the local counters, so it has to end before they are
    // evaluated or destroyed.
    audio.join();

    EXPECT_GE (blocks.load(), 800);
    EXPECT_EQ (hardSeenOff.load(), 0);
    EXPECT_EQ (trimFaded.load(), 0);
    EXPECT_EQ (latencyChanged.load(), 0);
}

// Places each critical value on its own sample with zeros between, so a neighbour disturbed by it
// would show up too. Without delays, input and output positions are the same.
TEST_F (ProcessorAudio, SafetyStageSilencesNonFiniteAndBoundsTheRest)
{
    test::config().withDelays = false;
    const float inf = std::numeric_limits<float>::infinity();
    // Up to 8 the stage changes nothing; the excess above that is bent by tanh towards a limit of
    // 16. An input of 10 exceeds it by 2, and 2 / 8 = 0.25, so the result is about 9.96.
    const float bent = 8.0f + 8.0f * std::tanh (0.25f);
    struct Case { float in, out; };
    const Case cases[] = { { inf, 0.0f }, { -inf, 0.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                           { 10.0f, bent }, { -10.0f, -bent }, { 8.0f, 8.0f }, { -7.5f, -7.5f }, { 0.25f, 0.25f },
                           { 1.0e30f, 16.0f }, { -3.0e38f, -16.0f } };

    auto p = prepared (48000.0, 128, { { "gain_gain", 0.0f } });
    juce::AudioBuffer<float> input (2, 128);
    input.clear();
    for (int i = 0; i < (int) std::size (cases); ++i)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, 4 * i, cases[i].in);
    const auto out = render (*p, input, 128);
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        EXPECT_NEAR (out.getSample (0, 4 * i), cases[i].out, 1.0e-5f) << cases[i].in;
        EXPECT_NEAR (out.getSample (1, 4 * i), cases[i].out, 1.0e-5f) << cases[i].in;
    }
    // The limit itself is allowed, as very large inputs round to exactly 16. A NaN would fail this
    // comparison as well.
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_LE (std::abs (out.getSample (0, i)), 16.0f);
}

// The dry path has to recover: a NaN caught in anything with memory, such as a filter or a
// smoother, would spoil each later sample. At 50 % mix the dry half is part of what is compared.
TEST_F (ProcessorAudio, ANonFiniteInputSampleDoesNotSilenceTheDryPath)
{
    auto p = prepared (48000.0, 128, { { "mix", 50.0f }, { "gain_gain", 0.0f } });
    auto input = noise (4096, 3);
    input.setSample (0, 200, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 300, std::numeric_limits<float>::infinity());
    const auto out = render (*p, input, 128);
    // Wherever the bad samples are not involved, the output is the input delayed.
    for (int c = 0; c < 2; ++c)
        for (int i = 96 + 400; i < 4096; ++i)
            ASSERT_NEAR (out.getSample (c, i), input.getSample (c, i - 96), 1.0e-5f) << c << " " << i;
}

// Input gain stays in effect under bypass, output gain does not: with -6 dB in and 12 dB out the
// result is the input times 0.5012. The first 96 samples are silent until the delayed signal
// arrives.
TEST_F (ProcessorAudio, BypassIsTheGainedInputDelayedWhateverTheOutputGain)
{
    auto p = prepared (48000.0, 128, { { "in_gain", -6.0f }, { "out_gain", 12.0f }, { "bypass", 1.0f } });
    const auto input = noise (4096, 4);
    const auto out = render (*p, input, 128);
    const float g = dbToGain (-6.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR (out.getSample (c, i), i >= 96 ? input.getSample (c, i - 96) * g : 0.0f, 1.0e-6f) << i;
}

// A constant input turns the bypass into a visible slope from the output gain of about 1.995 down
// to 1.
TEST_F (ProcessorAudio, BypassFadesOver10MsWithoutAStep)
{
    test::config().withDelays = false;
    auto p = prepared (48000.0, 128, { { "out_gain", 6.0f }, { "gain_gain", 0.0f } });
    juce::AudioBuffer<float> ones (2, 128);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int b = 0; b < 8; ++b)
    {
        // Bypass starts with the third block, at sample 256, so two settled blocks come before it.
        if (b == 2)
            p->setParameterValue ("bypass", 1.0f);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, 128);
        p->processBlock (ones, midi);
        out.insert (out.end(), ones.getReadPointer (0), ones.getReadPointer (0) + 128);
    }
    const float wet = dbToGain (6.0f);
    EXPECT_NEAR (out[255], wet, 1.0e-5f);
    // A linear fade over 480 samples, 10 ms at 48 kHz, moves by about 0.9953 / 480 = 0.0021 per
    // sample. A larger step anywhere means a jump.
    const float maxStep = (wet - 1.0f) / 480.0f + 1.0e-5f;
    for (size_t i = 256; i < out.size(); ++i)
        ASSERT_LE (std::abs (out[i] - out[i - 1]), maxStep) << i;
    EXPECT_GT (out[256 + 478], 1.0f);    // still fading one sample before 10 ms
    EXPECT_EQ (out[256 + 479], 1.0f);    // and done at 480 samples
    EXPECT_EQ (out.back(), 1.0f);
}

// Compares two processors that differ only in mix. Layout kind 1 serves as the counter-check,
// where 0 % really does give the delayed input; in kind 2 both must give the full wet signal.
TEST_F (ProcessorAudio, MixHasNoEffectInASuite)
{
    for (int kind : { 1, 2 })
    {
        test::config().layoutKind = kind;
        const auto input = noise (2048, 5);
        auto wet = prepared (48000.0, 128, { { "gain_gain", -6.0f }, { "mix", 100.0f } });
        auto dry = prepared (48000.0, 128, { { "gain_gain", -6.0f }, { "mix", 0.0f } });
        const auto a = render (*wet, input, 128);
        const auto b = render (*dry, input, 128);
        for (int i = 96; i < 2048; ++i)
        {
            ASSERT_NEAR (a.getSample (0, i), input.getSample (0, i - 96) * dbToGain (-6.0f), 1.0e-6f);
            ASSERT_NEAR (b.getSample (0, i), kind == 2 ? a.getSample (0, i) : input.getSample (0, i - 96), 1.0e-6f) << kind << " " << i;
        }
    }
}

// The quiet blocks have to run before the loud one, because the detection stays set once it has
// fired.
TEST_F (ProcessorAudio, SidechainLatchesOnSignalAndMonoFillsBothChannels)
{
    test::config().withProbe = true;
    test::config().withDelays = false;
    using Set = juce::AudioChannelSet;
    for (auto sidechainSet : { Set::stereo(), Set::mono() })
    {
        auto p = std::make_unique<ZTProcessor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (Set::stereo());
        layout.inputBuses.add (sidechainSet);
        layout.outputBuses.add (Set::stereo());
        ASSERT_TRUE (p->setBusesLayout (layout));
        p->prepareToPlay (48000.0, 64);
        auto& probe = probeOf (*p);
        const int scChannels = sidechainSet.size();

        juce::AudioBuffer<float> block (2 + scChannels, 64);
        juce::MidiBuffer midi;
        // Clears the block first, so the main channels are silent and just the given sidechain
        // values can trigger the detection. The record is returned by value and so is not affected
        // by later calls.
        const auto run = [&] (float left, float right)
        {
            block.clear();
            // The sidechain channels follow the two main ones in the host's buffer. With a mono
            // sidechain the second value goes unused.
            for (int c = 0; c < scChannels; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (2 + c), c == 0 ? left : right, 64);
            p->processBlock (block, midi);
            return probe.last();
        };

        EXPECT_FALSE (run (0.0f, 0.0f).hasSidechain);
        EXPECT_FALSE (run (0.9e-6f, -1.0e-6f).hasSidechain); // not above the threshold
        EXPECT_FALSE (p->sidechainDetected.load());
        EXPECT_EQ (p->sidechainFifo.getNumReady(), 128); // delivered, so analysed, all the same
        const auto latched = run (0.25f, 0.5f);
        EXPECT_TRUE (latched.hasSidechain);
        EXPECT_EQ (latched.sidechainChannels, 2);
        EXPECT_EQ (latched.sidechainFirst[0], 0.25f);
        // A mono sidechain fills both channels, so the second one carries 0.25 as well; a stereo
        // one keeps its own 0.5.
        EXPECT_EQ (latched.sidechainFirst[1], scChannels == 1 ? 0.25f : 0.5f);
        EXPECT_TRUE (run (0.0f, 0.0f).hasSidechain);     // stays once latched, even when silent
    }
}

// Takes the channel count from the buffer actually handed over, not just from the bus layout, so a
// missing channel is not accessed.
TEST_F (ProcessorAudio, DisabledOrShortSidechainIsNeverRead)
{
    test::config().withProbe = true;
    test::config().withDelays = false;
    auto p = prepared (48000.0, 64);
    auto& probe = probeOf (*p);
    juce::MidiBuffer midi;

    // The bus is off: the host passes the main channels only.
    juce::AudioBuffer<float> mainOnly (2, 64);
    mainOnly.clear();
    p->processBlock (mainOnly, midi);
    EXPECT_FALSE (probe.last().hasSidechain);
    EXPECT_EQ (p->sidechainFifo.getNumReady(), 0);

    // The bus is on, but the host's buffer stops short of it.
    p->getBus (true, 1)->enable (true);
    // Enabling the bus changes the channel layout, so the processor has to be prepared again
    // before the next block.
    p->prepareToPlay (48000.0, 64);
    // Two main channels and one of the two sidechain channels. Index 3 would lie past the end of
    // this buffer.
    juce::AudioBuffer<float> shortBuffer (3, 64);
    shortBuffer.clear();
    for (int c = 0; c < 3; ++c)
        shortBuffer.setSample (c, 0, 0.5f);
    p->processBlock (shortBuffer, midi);
    EXPECT_TRUE (p->sidechainDetected.load());          // the one channel that is there counts
    EXPECT_EQ (probe.last().sidechainFirst[1], 0.5f);   // and fills both
}

// Missing values and tempos that are zero, negative or NaN fall back to 120 BPM, and a missing
// position becomes 0. Valid values must arrive unchanged, hence the exact comparisons.
TEST_F (ProcessorAudio, ContextCarriesTheHostsTempoPositionAndPlayState)
{
    test::config().withProbe = true;
    test::config().withDelays = false;

    struct Head : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        juce::Optional<PositionInfo> info;
    };
    struct Case { juce::Optional<double> bpm; double expectedBpm; juce::Optional<double> ppq; double expectedPpq; bool playing; };
    const Case cases[] = {
        { 90.0, 90.0, 16.5, 16.5, true }, { 0.0, 120.0, {}, 0.0, false },  { -10.0, 120.0, 2.0, 2.0, true },
        { {}, 120.0, {}, 0.0, false },    { std::numeric_limits<double>::quiet_NaN(), 120.0, 1.0, 1.0, false },
    };
    for (const auto& c : cases)
    {
        auto p = prepared (44100.0, 64);
        Head head;
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (c.bpm);
        info.setPpqPosition (c.ppq);
        info.setIsPlaying (c.playing);
        head.info = info;
        p->setPlayHead (&head);
        p->setNonRealtime (true);
        render (*p, silence (64), 64);
        const auto& call = probeOf (*p).last();
        EXPECT_EQ (call.bpm, c.expectedBpm);
        EXPECT_EQ (call.ppqPosition, c.expectedPpq);
        EXPECT_EQ (call.isPlaying, c.playing);
        EXPECT_TRUE (call.nonRealtime);
        EXPECT_TRUE (call.denormalsFlushed); // decaying filters must not fall into denormals
        // The play head is a local declared after the processor and so destroyed before it. The
        // pointer is cleared while it still refers to a live object.
        p->setPlayHead (nullptr);
    }

    // Without any play head the same default tempo applies, and a fresh processor reports
    // real-time operation.
    auto p = prepared (44100.0, 64);
    render (*p, silence (64), 64);
    EXPECT_EQ (probeOf (*p).last().bpm, 120.0);
    EXPECT_FALSE (probeOf (*p).last().nonRealtime);
}

// Each channel gets one sample of its own at a different position, so swapped or mixed channels
// would show in the meters and in the queues.
TEST_F (ProcessorAudio, MetersAndAnalysisFifosFollowTheSignal)
{
    test::config().withDelays = false;
    auto p = prepared (48000.0, 512, { { "in_gain", -6.0f }, { "out_gain", 6.0f }, { "gain_gain", 0.0f } });
    juce::AudioBuffer<float> input (2, 512);
    input.clear();
    input.setSample (0, 7, 0.5f);
    input.setSample (1, 9, -0.25f);
    render (*p, input, 512);
    const float in = dbToGain (-6.0f);
    // The input meter reads after the input gain: 0.5 x 0.5012 is about -12 dB. At the output the
    // 6 dB cancel that again, which leaves 0.5, about -6 dB.
    EXPECT_NEAR (p->inputPeakDb[0].load(), 20.0f * std::log10 (0.5f * in), 1.0e-4f);
    EXPECT_NEAR (p->inputPeakDb[1].load(), 20.0f * std::log10 (0.25f * in), 1.0e-4f);
    EXPECT_NEAR (p->outputPeakDb[0].load(), 20.0f * std::log10 (0.5f), 1.0e-3f);
    EXPECT_NEAR (p->scanEngine.inputLevelDb.load(), p->inputPeakDb[0].load(), 1.0e-6f);

    std::vector<float> mono (512);
    ASSERT_EQ (p->inputFifo.pop (mono.data(), 512), 512);
    // The queues carry the average of both channels. Sample 7 is present only on the left, so its
    // 0.5 arrives as 0.25 before the gain; sample 9 likewise turns -0.25 into -0.125.
    EXPECT_NEAR (mono[7], 0.25f * in, 1.0e-6f);
    EXPECT_NEAR (mono[9], -0.125f * in, 1.0e-6f);
    ASSERT_EQ (p->outputFifo.pop (mono.data(), 512), 512);
    EXPECT_NEAR (mono[7], 0.25f, 1.0e-5f);

    // One silent block takes the meters straight back to the floor: they hold the peak of the
    // latest block and do not decay slowly.
    render (*p, silence (512), 512);
    EXPECT_EQ (p->inputPeakDb[0].load(), -120.0f);
    EXPECT_EQ (p->outputPeakDb[1].load(), -120.0f);
}

// The output meters read the peak of what leaves the processor, to the bit, however the block got
// there: a settled or moving output gain, unity, samples the safety stage bent or silenced, the
// bypass fade and a settled bypass.
TEST_F (ProcessorAudio, OutputPeakIsThePeakOfTheOutputBlock)
{
    test::config().withDelays = false;
    // One processor runs through all the steps, so their order matters: each starts with the gain
    // ramp or fade left by the one before it.
    auto p = prepared (48000.0, 256, { { "out_gain", 6.0f }, { "gain_gain", 0.0f } });
    // Without an id the value is ignored and the step just runs another block in the current
    // state. A hot value of 0 leaves the noise as it is.
    struct Step { const char* what; const char* id; float value; float hot; };
    const Step steps[] = { { "settled +6 dB", nullptr, 0.0f, 0.0f },   { "gain moving", "out_gain", -3.0f, 0.0f },
                           { "gain moving", nullptr, 0.0f, 0.0f },      { "gain moving", nullptr, 0.0f, 0.0f },
                           { "gain moving", nullptr, 0.0f, 0.0f },      { "settled -3 dB", nullptr, 0.0f, 0.0f },
                           { "settled -3 dB, bent", nullptr, 0.0f, 12.0f },
                           { "settled -3 dB, silenced", nullptr, 0.0f, std::numeric_limits<float>::quiet_NaN() },
                           { "to unity", "out_gain", 0.0f, 0.0f },      { "to unity", nullptr, 0.0f, 0.0f },
                           { "to unity", nullptr, 0.0f, 0.0f },         { "to unity", nullptr, 0.0f, 0.0f },
                           { "unity", nullptr, 0.0f, 0.0f },            { "unity, bent", nullptr, 0.0f, -9.0f },
                           { "bypass fading", "bypass", 1.0f, 0.0f },   { "bypass fading", nullptr, 0.0f, 0.0f },
                           { "bypassed", nullptr, 0.0f, 0.0f } };
    unsigned seed = 40;
    for (const auto& step : steps)
    {
        if (step.id != nullptr)
            p->setParameterValue (step.id, step.value);
        auto block = noise (256, ++seed);
        // NaN compares unequal to 0, so it is written too. Just one sample of channel 1 is
        // replaced, which leaves channel 0 as an undisturbed comparison. At -3 dB the 12 becomes
        // about 8.5, still above the 8 where bending starts.
        if (step.hot != 0.0f)
            block.setSample (1, 100, step.hot);
        const auto out = render (*p, block, 256);
        for (int c = 0; c < 2; ++c)
        {
            float peak = 0.0f;
            for (int i = 0; i < 256; ++i)
                peak = std::max (peak, std::abs (out.getSample (c, i)));
            // The peak is taken from the finished output and converted with levelDb, so equality
            // holds only if the meter measures after the last change to the samples. The two
            // fading blocks hold 512 samples, which covers the bypass fade of 480.
            EXPECT_EQ (p->outputPeakDb[c].load(), levelDb (peak)) << step.what << ", channel " << c;
        }
    }
}

// The host's own bypass call must delay like the normal path, so the impulse at 5 leaves at 101
// with both delays. The buffer is also twice the prepared block size.
TEST_F (ProcessorAudio, BypassedBlocksKeepTheReportedLatency)
{
    for (bool withDelays : { true, false })
    {
        test::config().withDelays = withDelays;
        auto p = prepared (48000.0, 128);
        auto buffer = impulse (256, 5);
        juce::MidiBuffer midi;
        p->processBlockBypassed (buffer, midi);
        const auto at = peaks (buffer);
        ASSERT_EQ (at.size(), 1u);
        EXPECT_EQ (at[0], 5 + (withDelays ? 96 : 0));
    }
}

// Modules get the notes even under bypass, for instance so that a note-off is not missed, but only
// if the product takes MIDI. Unlike processBlock, this path does not split: all 200 samples come
// as one hand-over although 64 were prepared.
TEST_F (ProcessorAudio, BypassedBlocksHandTheHostsMidiToModulesOnlyInTheMidiForm)
{
    for (bool midiProduct : { true, false })
    {
        test::config().withProbe = true;
        test::config().options = { false, midiProduct };
        auto p = prepared (48000.0, 64);
        auto& probe = probeOf (*p);

        juce::AudioBuffer<float> buffer (2, 200); // longer than prepared: one hand-over all the same
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 10);
        midi.addEvent (juce::MidiMessage::noteOff (1, 64), 190);
        p->processBlockBypassed (buffer, midi);

        EXPECT_EQ (probe.midiHandovers, midiProduct ? 1 : 0);
        if (midiProduct)
        {
            EXPECT_EQ (probe.lastHandoverStart, 0);
            EXPECT_EQ (probe.lastHandoverSamples, 200);
            EXPECT_EQ (probe.lastHandoverEvents, 2);
        }
        EXPECT_EQ (probe.numCalls, 0); // bypassed: nothing is processed
    }
}

// A latency change found on the host's audio thread only raises a flag there (posting a message
// takes a lock); the host hears of it from the message thread, well within a second.
TEST_F (ProcessorAudio, ALatencyChangeOnTheAudioThreadOnlyRaisesAFlag)
{
    auto p = prepared (48000.0, 128);
    ChangeCounter changes (*p);
    ASSERT_EQ (p->getLatencySamples(), 96);
    p->setParameterValue ("hard_on", 0.0f);

    // Starts at -1, so a thread that did not get as far as counting cannot pass for one without
    // allocations.
    long allocations = -1;
    // Runs on a thread of its own, because the test's thread is the one that later pumps the
    // messages. The counter is created after the buffers, so their allocations stay out of the
    // result.
    std::thread audio ([&p, &allocations]
    {
        auto block = impulse (128, 0);
        juce::MidiBuffer midi;
        test::AllocationCounter counter;
        p->processBlock (block, midi);
        allocations = counter.count();
    });
    // Joining first makes the plain counter variable readable here and guarantees that the block
    // is finished.
    audio.join();
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (p->pendingLatency.load(), 64);
    EXPECT_TRUE (p->latencyUpdater.isPending()) << "handed over by the flag";
    EXPECT_EQ (p->getLatencySamples(), 96) << "the audio thread tells the host nothing itself";

    // Nothing but the running message loop delivers the change here; the test does not call the
    // updater itself.
    EXPECT_TRUE (test::pumpUntil ([&] { return p->getLatencySamples() == 64; }, 1000));
    EXPECT_FALSE (p->latencyUpdater.isPending());
    EXPECT_EQ (changes.take(), 1);
}
