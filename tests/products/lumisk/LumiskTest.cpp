#include "core/scan/KeyEstimation.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/tone/Saturator.h"
#include "modules/vocal/Riser.h"
#include "tests/products/ProductTestSupport.h"
#include "tests/products/common/SawChord.h"
#include "tests/testproduct/TestSupport.h"

using namespace zt;
using namespace zt::producttest;

namespace
{
const juce::StringArray filterPrograms { "Filter Sweep - Synced 1 Bar", "Trap Bass Wobble 1/8", "Pad - Auto Filter Stereo",
                                         "Pluck - Envelope Filter" };

template <typename ModuleType>
ModuleType* moduleOf (ZTProcessor& p, int* index = nullptr)
{
    auto& slots = p.getChain().slots;
    for (size_t i = 0; i < slots.size(); ++i)
        if (auto* m = dynamic_cast<ModuleType*> (slots[i].module.get()))
        {
            if (index != nullptr)
                *index = (int) i;
            return m;
        }
    return nullptr;
}

// The chord through a low-pass motion filter with no modulation, so that everything after the EQ
// hears the synth far quieter than the EQ does; the space modules off.
void darkChain (ZTProcessor& p, bool eqOn, bool riserOn)
{
    for (auto [id, value] : { std::pair<const char*, float> { "eq_on", eqOn ? 1.0f : 0.0f }, { "flt_on", 1.0f },
                              { "flt_type", 1.0f }, { "flt_cutoff", 120.0f }, { "flt_reso", 0.0f }, { "flt_lfo", 0.0f },
                              { "flt_env", 0.0f }, { "dbl_on", 0.0f }, { "img_on", 0.0f }, { "dly_on", 0.0f },
                              { "verb_on", 0.0f }, { "rise_on", riserOn ? 1.0f : 0.0f } })
        p.setParameterValue (id, value);
}

// Renders the chord through the processor in blocks of the given size, block by block; after each
// block calls back with the block's output.
struct ChordPlayer
{
    ZTProcessor& processor;
    int block;
    juce::AudioBuffer<float> chord = detunedSawChord (48000 * 4, 48000.0);
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    int position = 0;

    template <typename Each>
    void play (int blocks, Each&& each)
    {
        for (int b = 0; b < blocks; ++b)
        {
            if (position + block > chord.getNumSamples())
                position = 0;
            buffer.setSize (2, block, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, chord, c, position, block);
            position += block;
            processor.processBlock (buffer, midi);
            each (buffer);
        }
    }
    void play (int blocks) { play (blocks, [] (const juce::AudioBuffer<float>&) {}); }
};

std::vector<float> valuesSeenWhileLoading (ZTProcessor& p, const char* id, int from, int to)
{
    p.setCurrentProgram (from);
    ValueLog log;
    auto* parameter = p.getState().getParameter (id);
    parameter->addListener (&log);
    p.setCurrentProgram (to);
    parameter->removeListener (&log);
    for (auto& v : log.values)
        v = parameter->convertFrom0to1 (v);
    return log.values;
}
} // namespace

TEST (Lumisk, EnablesInChainOrderAndFreshSwitches)
{
    ZTProcessor p;
    const auto ids = parameterIds (p);
    const juce::StringArray enables { "eq_on", "flt_on", "sat_on", "dbl_on", "img_on", "dly_on", "verb_on", "rise_on" };
    int last = -1;
    for (const auto& id : enables)
    {
        SCOPED_TRACE (id);
        const int at = ids.indexOf (id);
        EXPECT_GT (at, last);
        last = at;
        EXPECT_EQ (plainValue (p, id), id == "flt_on" ? 0.0f : 1.0f);
    }
    EXPECT_EQ (plainValue (p, "sat_hq"), 1.0f);
    EXPECT_EQ (p.getState().getParameter ("sat_bands")->getNumSteps(), 2);
    EXPECT_EQ (p.getState().getParameter ("flt_on")->getName (64), "Filter On");
    EXPECT_EQ (p.getState().getParameter ("verb_on")->getName (64), "Space On");
    EXPECT_EQ (p.getState().getParameter ("dbl_mix")->getDefaultValue(),
               p.getState().getParameter ("dbl_mix")->convertTo0to1 (30.0f));
}

// Only the four filter programs switch the filter on; the filter settings of one never leak into
// the next, and loading any program never drops the 16x mode, even for one step.
TEST (Lumisk, ProgramsSetFinalValuesOnly)
{
    ZTProcessor p;
    ASSERT_EQ (p.getNumPrograms(), 16);
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        p.setCurrentProgram (i);
        SCOPED_TRACE (p.getProgramName (i));
        EXPECT_EQ (plainValue (p, "flt_on"), filterPrograms.contains (p.getProgramName (i)) ? 1.0f : 0.0f);
        EXPECT_EQ (plainValue (p, "rise_rise"), 0.0f);
    }

    const int sweep = programNamed (p, "Filter Sweep - Synced 1 Bar");
    const int wobble = programNamed (p, "Trap Bass Wobble 1/8");
    p.setCurrentProgram (0);
    const float drive = plainValue (p, "flt_drive");
    p.setCurrentProgram (wobble);
    p.setCurrentProgram (sweep);
    EXPECT_EQ (plainValue (p, "flt_drive"), drive);
    EXPECT_EQ (plainValue (p, "dly_on"), 1.0f);
    EXPECT_EQ (plainValue (p, "verb_on"), 1.0f);

    for (int from = 0; from < p.getNumPrograms(); ++from)
        for (int to = 0; to < p.getNumPrograms(); ++to)
        {
            SCOPED_TRACE (p.getProgramName (from) + " -> " + p.getProgramName (to));
            for (float v : valuesSeenWhileLoading (p, "sat_hq", from, to))
                EXPECT_EQ (v, 1.0f);
            if (filterPrograms.contains (p.getProgramName (from)) && filterPrograms.contains (p.getProgramName (to)))
                for (float v : valuesSeenWhileLoading (p, "flt_on", from, to))
                    EXPECT_EQ (v, 1.0f);
        }
}

TEST (Lumisk, FinisherWritesTheSummaryAndMinimumPhaseOnly)
{
    auto keyed = takeOf (sourceSynth);
    keyed.key = 9;
    keyed.keyConfidence = 0.7f;
    keyed.hostBpm = 92.5;
    auto weakKey = keyed;
    weakKey.keyConfidence = 0.3f;
    auto unsure = takeOf (sourceSynth);   // what the preferred-source rule leaves of an unsure detection
    unsure.sourceConfidence = 0.6f;
    auto mix = takeOf (sourceFullMix);
    mix.hostBpm = 93.5;

    struct Case { const char* name; ScanFeatures features; juce::String summary; };
    const Case cases[] = {
        { "synth, key and tempo", keyed, "Synth - " + describeKey (keyed) + " - 92 BPM" },
        { "key confidence exactly 0.3", weakKey, "Synth - 92 BPM" },
        { "unsure detection replaced by synth", unsure, "Synth" },
        { "confident full mix", mix, "Full mix - 94 BPM" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScanResult result;
        result.set ("eq_linear", 1.0f);
        result.set ("sat_b1_drive", 7.0f);
        result.addNote ("a module's note");
        finishScan (c.features, result);
        EXPECT_EQ (result.summary, c.summary);
        ASSERT_EQ (result.proposals.size(), 2u);
        EXPECT_EQ (result.find ("eq_linear")->value, 0.0f);
        EXPECT_EQ (result.find ("sat_b1_drive")->value, 7.0f);
        EXPECT_EQ (result.notes, juce::StringArray { "a module's note" });
    }
}

// The EQ feeds the saturator's tap once per block while it is on, and the tap measures the synth
// as it enters the chain; off, the feeding stops.
TEST (Lumisk, EqFeedsTheSaturatorsTapOncePerBlock)
{
    ZTProcessor p;
    p.setPlayConfigDetails (2, 2, 48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    Saturator* sat = nullptr;
    for (auto& slot : p.getChain().slots)
        if (auto* s = dynamic_cast<Saturator*> (slot.module.get()))
            sat = s;
    ASSERT_NE (sat, nullptr);

    juce::Random random (42);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    LufsMeter input;
    input.prepare (48000.0);
    auto render = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.2f * (random.nextFloat() - 0.5f));
            input.process (buffer.getArrayOfReadPointers(), 2, 512);
            p.processBlock (buffer, midi);
        }
    };

    render (4);
    const auto before = sat->loudnessTap.serial;
    render (10);
    EXPECT_EQ (sat->loudnessTap.serial, before + 10);
    EXPECT_GT (input.getLoudness (4), -40.0f);   // a real level, not the meter's floor
    EXPECT_NEAR (sat->loudnessTap.meter.getLoudness (4), input.getLoudness (4), 0.2f);

    p.getState().getParameter ("eq_on")->setValueNotifyingHost (0.0f);
    render (40);
    const auto stopped = sat->loudnessTap.serial;
    render (10);
    EXPECT_EQ (sat->loudnessTap.serial, stopped);
    p.releaseResources();
}

// The EQ feeds the tap before either reader runs: both readers sit after it in the chain, and at
// the end of every block, whatever its length, the saturator has measured the whole block the EQ
// fed in that block (had it run first, it would have measured the block before and left this one
// unread).
TEST (Lumisk, TapReadersRunAfterTheFeedInEveryBlock)
{
    for (int block : { 512, 37 })
    {
        SCOPED_TRACE (std::to_string (block) + "-sample blocks");
        ZTProcessor p;
        p.setPlayConfigDetails (2, 2, 48000.0, 512);
        p.prepareToPlay (48000.0, 512);
        int eqIndex = -1, satIndex = -1, riserIndex = -1;
        auto* eq = moduleOf<DynEQ> (p, &eqIndex);
        auto* sat = moduleOf<Saturator> (p, &satIndex);
        auto* riser = moduleOf<Riser> (p, &riserIndex);
        ASSERT_TRUE (eq != nullptr && sat != nullptr && riser != nullptr);
        EXPECT_LT (eqIndex, satIndex);
        EXPECT_LT (satIndex, riserIndex);
        EXPECT_EQ (eq->loudnessTap, &sat->loudnessTap);
        EXPECT_EQ (riser->loudnessReference, &sat->loudnessTap);

        ChordPlayer player { p, block };
        auto serial = sat->loudnessTap.serial;
        int unread = 0;
        player.play (200, [&] (const juce::AudioBuffer<float>&) {
            EXPECT_EQ (sat->loudnessTap.serial, ++serial);
            unread += sat->loudnessTap.length != block || sat->loudnessTap.position != block;
        });
        EXPECT_EQ (unread, 0);
        p.releaseResources();
    }
}

// Once the EQ stops feeding (switched off), the riser keeps following the last reference for
// 8192 samples and drops its target to 0 dB in the first block that starts more than 8192 samples
// after the last feed: the 17th 512-sample block. The filter keeps the riser's own level far
// below the EQ's input, so until then it asks for its full +6 dB.
TEST (Lumisk, RiserTargetFallsToZeroMoreThan8192SamplesAfterTheLastFeed)
{
    ZTProcessor p;
    darkChain (p, true, true);
    p.setPlayConfigDetails (2, 2, 48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    auto* sat = moduleOf<Saturator> (p);
    auto* riser = moduleOf<Riser> (p);
    ASSERT_TRUE (sat != nullptr && riser != nullptr);

    ChordPlayer player { p, 512 };
    player.play (300);
    EXPECT_EQ (riser->followTargetDb, 6.0f);

    p.setParameterValue ("eq_on", 0.0f);
    std::vector<uint64_t> serials;
    std::vector<float> targets;
    player.play (40, [&] (const juce::AudioBuffer<float>&) {
        serials.push_back (sat->loudnessTap.serial);
        targets.push_back (riser->followTargetDb);
    });
    int lastFed = 0;
    for (int b = 1; b < (int) serials.size(); ++b)
        if (serials[(size_t) b] != serials[(size_t) b - 1])
            lastFed = b;
    ASSERT_LT (lastFed, 3);   // the EQ fades out within a block or two
    for (int k = 1; k <= 16; ++k)
        EXPECT_EQ (targets[(size_t) (lastFed + k)], 6.0f) << k << " blocks after the last feed";
    for (int k = 17; lastFed + k < (int) targets.size(); ++k)
        EXPECT_EQ (targets[(size_t) (lastFed + k)], 0.0f) << k << " blocks after the last feed";
    p.releaseResources();
}

// The saturator's dynamic auto gain lifts the dark chain towards the EQ's input loudness while the
// tap is fed, and once the feed has stopped it falls back to its own input: the output settles on
// what the same chain gives with the EQ never on.
TEST (Lumisk, SaturatorFallsBackToItsOwnInputWhenTheFeedStops)
{
    ZTProcessor fed, neverFed;
    darkChain (fed, true, false);
    darkChain (neverFed, false, false);
    for (auto* p : { &fed, &neverFed })
    {
        p->setPlayConfigDetails (2, 2, 48000.0, 512);
        p->prepareToPlay (48000.0, 512);
    }
    ChordPlayer players[2] { { fed, 512 }, { neverFed, 512 } };
    const auto levelOverLast = [] (ChordPlayer& player, int blocks, int measured) {
        double sum = 0.0;
        int counted = 0;
        player.play (blocks, [&] (const juce::AudioBuffer<float>& b) {
            if (++counted > blocks - measured)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < b.getNumSamples(); ++i)
                        sum += (double) b.getSample (c, i) * b.getSample (c, i);
        });
        return 10.0 * std::log10 (sum / (2.0 * 512.0 * measured) + 1.0e-20);
    };

    const double lifted = levelOverLast (players[0], 400, 94);
    const double own = levelOverLast (players[1], 400, 94);
    EXPECT_GT (own, -60.0);
    EXPECT_GT (lifted, own + 3.0);

    fed.setParameterValue ("eq_on", 0.0f);
    EXPECT_NEAR (levelOverLast (players[0], 1200, 94), levelOverLast (players[1], 1200, 94), 0.1);
    for (auto* p : { &fed, &neverFed })
        p->releaseResources();
}

// The editor at scale 1 is the descriptor's 1120 x 700; ZT_LUMISK_SNAPSHOT keeps the picture.
TEST (Lumisk, EditorSnapshotIsTheDescriptorSize)
{
    const char* keep = std::getenv ("ZT_LUMISK_SNAPSHOT");
    juce::TemporaryFile file (".png");
    const auto picture = editorSnapshot (keep != nullptr ? juce::File (keep) : file.getFile());
    EXPECT_EQ (picture.getWidth(), 1120);
    EXPECT_EQ (picture.getHeight(), 700);
}
