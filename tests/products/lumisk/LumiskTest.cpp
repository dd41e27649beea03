/*
 * Checks a synth chain's programs, scan finisher, EQ-to-saturator wiring and editor size. Program
 * tests load presets and read plain values, and a listener records intermediate values for each
 * pair of programs. The wiring test renders noise through the whole chain and compares the
 * loudness measured in the saturator's tap with a meter fed the same input, so it needs a prepared
 * processor and one shared noise stream.
 */
#include "core/scan/KeyEstimation.h"
#include "modules/tone/Saturator.h"
#include "tests/products/ProductTestSupport.h"
#include "tests/testproduct/TestSupport.h"

using namespace zt;
using namespace zt::producttest;

namespace
{
const juce::StringArray filterPrograms { "Filter Sweep - Synced 1 Bar", "Trap Bass Wobble 1/8", "Pad - Auto Filter Stereo",
                                         "Pluck - Envelope Filter" };

// The first load happens unobserved; the listener then sees each value the second load sends, even
// one replaced at once. The values arrive normalised and are returned in plain units, and the
// listener comes off before the log is destroyed.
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
    // Each enable must sit further along than the one before. A missing id gives index -1, which
    // is never above last, so it fails too.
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
    // Program 0 supplies the reference drive. Going through the wobble to the sweep must end on
    // that same drive, so nothing the wobble set may remain.
    p.setCurrentProgram (0);
    const float drive = plainValue (p, "flt_drive");
    p.setCurrentProgram (wobble);
    p.setCurrentProgram (sweep);
    EXPECT_EQ (plainValue (p, "flt_drive"), drive);
    EXPECT_EQ (plainValue (p, "dly_on"), 1.0f);
    EXPECT_EQ (plainValue (p, "verb_on"), 1.0f);

    // All 256 ordered pairs of the 16 programs, each one reloaded onto itself as well.
    for (int from = 0; from < p.getNumPrograms(); ++from)
        for (int to = 0; to < p.getNumPrograms(); ++to)
        {
            SCOPED_TRACE (p.getProgramName (from) + " -> " + p.getProgramName (to));
            for (float v : valuesSeenWhileLoading (p, "sat_hq", from, to))
                EXPECT_EQ (v, 1.0f);
            // Only between two filter programs must flt_on hold at 1 throughout; in other pairs it
            // may change.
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
    // Copied with the tempo already set, so the summary loses only the key. Confidence has to be
    // above 0.3, and 92.5 BPM rounds to the even 92 while 93.5 gives 94.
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
        // The finisher must turn eq_linear from 1 to 0 and leave the drive at 7; two proposals
        // afterwards mean it added none.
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
    // Feeds both channels independent noise within plus or minus 0.1. The reference meter has to
    // read the buffer first, because processBlock overwrites it with the output. The random
    // generator carries on between calls.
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
    // Forty blocks, about 0.43 s, give the switch time to settle before the counter is taken; ten
    // more must leave it unchanged.
    render (40);
    const auto stopped = sat->loudnessTap.serial;
    render (10);
    EXPECT_EQ (sat->loudnessTap.serial, stopped);
    p.releaseResources();
}

// The editor at scale 1 is the descriptor's 1120 x 700; ZT_LUMISK_SNAPSHOT keeps the picture.
TEST (Lumisk, EditorSnapshotIsTheDescriptorSize)
{
    // Without the variable the picture goes to a temporary file, which JUCE deletes when file goes
    // out of scope.
    const char* keep = std::getenv ("ZT_LUMISK_SNAPSHOT");
    juce::TemporaryFile file (".png");
    const auto picture = editorSnapshot (keep != nullptr ? juce::File (keep) : file.getFile());
    EXPECT_EQ (picture.getWidth(), 1120);
    EXPECT_EQ (picture.getHeight(), 700);
}
