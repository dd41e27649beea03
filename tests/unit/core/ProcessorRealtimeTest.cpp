// Real-time safety of the audio path: after prepareToPlay, processBlock never touches the heap,
// whatever the modules, their switching, bypass, mix, sidechain, MIDI or a listening SCAN.
#include "tests/unit/AllocationCounter.h"
#include "tests/unit/ProcessorTestSupport.h"
#include <cstdlib>

using namespace zt;
using namespace zt::testing;
using zt::test::AllocationCounter;

namespace
{
// The counter lives just around the call, so building buffers, filling them and adding MIDI events
// by the caller do not count.
long allocationsIn (ZTProcessor& p, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    AllocationCounter counter;
    p.processBlock (block, midi);
    return counter.count();
}

// Returns 0 when the chain has no probe, so a caller that expects more than 0 also notices a
// missing module.
int probeCalls (ZTProcessor& p)
{
    for (auto& slot : p.getChain().slots)
        if (auto* probe = dynamic_cast<test::ProbeModule*> (slot.module.get()))
            return probe->numCalls;
    return 0;
}

// Called before each block, since processing overwrites the buffer. The generator carries on, so
// successive blocks differ.
void fillNoise (juce::AudioBuffer<float>& block, juce::Random& random)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, random.nextFloat() - 0.5f);
}
} // namespace

using ProcessorRealtime = ProcessorTest;

// Checks the counter itself: one that saw nothing would let the other tests pass without meaning.
// The vector object, its storage and the malloc are three requests, and two are enough to pass.
TEST_F (ProcessorRealtime, TheCounterSeesAllocations)
{
    AllocationCounter counter;
    auto* vector = new std::vector<int> (100);
    void* raw = std::malloc (16);
    std::free (raw);
    delete vector;
    EXPECT_GE (counter.count(), 2);
}

TEST_F (ProcessorRealtime, ProcessBlockNeverAllocates)
{
    juce::Random random (11);
    juce::MidiBuffer midi;

    // Every combination of the test modules with and without bypass; on the way the mix passes
    // 100, 50 and 0 %, a crossfaded module switches and bypass fades.
    for (int combo = 0; combo < 16; ++combo)
        for (float bypassed : { 0.0f, 1.0f })
        {
            // A fresh processor for each case, so the first block after preparing is checked too,
            // with no warm-up that could hide a late allocation.
            ZTProcessor p;
            p.setParameterValue ("gain_on", (float) (combo & 1));
            p.setParameterValue ("dly_on", (float) ((combo >> 1) & 1));
            p.setParameterValue ("hard_on", (float) ((combo >> 2) & 1));
            p.setParameterValue ("trim_on", (float) ((combo >> 3) & 1));
            p.setParameterValue ("bypass", bypassed);
            p.prepareToPlay (48000.0, 256);

            juce::AudioBuffer<float> block (2, 256);
            // The changes come at different blocks and overlap with what is still settling. After
            // the bypass switch at block 7 there are 768 samples left, enough for its fade of 480.
            for (int b = 0; b < 10; ++b)
            {
                if (b == 2)
                    p.setParameterValue ("mix", 50.0f);
                // Flips the module's starting state: in combination 2 it is on and fades out, in
                // combination 0 it is off and fades in.
                if (b == 4)
                    p.setParameterValue ("dly_on", (float) (1 - ((combo >> 1) & 1)));
                if (b == 6)
                    p.setParameterValue ("mix", 0.0f);
                if (b == 7)
                    p.setParameterValue ("bypass", 1.0f - bypassed);
                fillNoise (block, random);
                ASSERT_EQ (allocationsIn (p, block, midi), 0) << "combo " << combo << " bypass " << bypassed << " block " << b;
            }
        }
}

TEST_F (ProcessorRealtime, SidechainMidiSplitBlocksAndListeningNeverAllocate)
{
    juce::Random random (12);
    using Set = juce::AudioChannelSet;

    struct Case { const char* what; bool midiProduct; Set main, sidechain; int hostBlock; };
    const Case cases[] = {
        { "stereo sidechain", false, Set::stereo(), Set::stereo(), 256 },
        { "mono sidechain, mono main", false, Set::mono(), Set::mono(), 256 },
        { "split blocks", false, Set::stereo(), Set::disabled(), 1000 },
        { "MIDI, split blocks", true, Set::stereo(), Set::disabled(), 1000 },
    };
    for (const auto& c : cases)
    {
        test::config().options = { ! c.midiProduct, c.midiProduct };
        test::config().withProbe = true;
        ZTProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.main);
        // In the MIDI form the layout has no sidechain bus at all, not even a disabled one.
        if (! c.midiProduct)
            layout.inputBuses.add (c.sidechain);
        layout.outputBuses.add (c.main);
        ASSERT_TRUE (p.setBusesLayout (layout)) << c.what;
        p.prepareToPlay (44100.0, 256);
        // Started after preparing and before the first block, so the audio thread's share of the
        // scan is inside the measurement.
        p.startScan();

        // Sized by all channels, so the noise reaches the sidechain as well and sets off its
        // detection.
        juce::AudioBuffer<float> block (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), c.hostBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        for (int b = 0; b < 6; ++b)
        {
            fillNoise (block, random);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + b, 0.8f), 10);
            ASSERT_EQ (allocationsIn (p, block, midi), 0) << c.what << " block " << b;
        }
        // Shows that the modules really ran; a chain that was skipped would also allocate nothing.
        EXPECT_GT (probeCalls (p), 0);
        p.cancelScan();
    }
}
