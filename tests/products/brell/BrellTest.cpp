/*
 * Drives one product's processor the way a host does, then its scan finisher and its editor. The
 * processor tests read the parameter order and load factory programs, comparing plain values with
 * tables; the order of the loads matters, because a check is about what the previous program left
 * behind. One test listens while a program loads, to catch values that are gone again once it
 * ends. The finisher test passes hand-set features through moduleProposals and finishScan and
 * compares the outcome with a prepared copy.
 */
#include "tests/products/ProductTestSupport.h"
#include "tests/testproduct/TestSupport.h"

using namespace zt;
using namespace zt::producttest;

TEST (Brell, SixModulesInOrderEachOpenedByItsEnable)
{
    ZTProcessor p;
    const auto ids = parameterIds (p);
    const char* enables[] = { "eq_on", "bus_on", "tape_on", "punch_on", "img_on", "clip_on" };
    int last = -1;
    for (auto* id : enables)
    {
        // indexOf gives -1 for an absent id and last starts at -1, so a missing parameter fails
        // this strict comparison just as a misplaced one does.
        const int at = ids.indexOf (id);
        EXPECT_GT (at, last) << id;
        last = at;
    }
    EXPECT_EQ (ids.indexOf ("bus_mix"), ids.indexOf ("bus_console") + 1);
    EXPECT_EQ (p.getState().getParameter ("eq_on")->getName (64), "Tone On");
    ASSERT_EQ (p.getChain().slots.size(), 6u);
    for (auto& slot : p.getChain().slots)
        EXPECT_FALSE (slot.module->switchesHard);
}

// Every program in menu order, loaded after the clipper program, so a value the program does not
// name must come back to the declared default (or the "Default" program's value).
TEST (Brell, ProgramsInMenuOrderSetOnlyWhatTheyName)
{
    struct Row
    {
        const char* name;
        float thresh, drive, makeup, clipOn, imgOn;
    };
    const Row rows[] = {
        { "Default", -8, 3, 0, 0, 0 },
        { "Gentle Glue", -14, 3, 1.5f, 0, 0 },
        { "Punchy Pop Bus", -16, 3, 1, 0, 1 },
        { "Urban - Big Low End", -15, 3, 3, 0, 1 },
        { "Analog Warmth", -8, 9, 0, 0, 0 },
        { "Wide & Open", -8, 3, 0, 0, 1 },
        { "Loud Mix (clip)", -8, 3, -3.5f, 1, 0 },
        { "Drum Bus - Smash & Snap", -20, 6, 4, 0, 0 },
        { "Reggaeton Mix Bus", -14, 3, 1.5f, 0, 1 },
        { "Trap Mix Bus - 808 Mono", -14, 3, 1, 0, 1 },
        { "R&B Mix Bus - Warm & Wide", -18, 5, 2.5f, 0, 1 },
        { "Rock Mix Bus - Drive", -14, 7, 2, 0, 0 },
    };
    ZTProcessor fresh;
    const float monofDefault = plainValue (fresh, "img_monof");
    EXPECT_FLOAT_EQ (plainValue (fresh, "bus_thresh"), -8);
    EXPECT_FLOAT_EQ (plainValue (fresh, "tape_drive"), 3);
    EXPECT_FLOAT_EQ (plainValue (fresh, "bus_makeup"), 0);
    EXPECT_FLOAT_EQ (plainValue (fresh, "img_on"), 0);
    EXPECT_FLOAT_EQ (plainValue (fresh, "clip_on"), 0);

    ZTProcessor p;
    // Stops the test on a count mismatch, since rows is indexed by program number below.
    ASSERT_EQ (p.getNumPrograms(), (int) std::size (rows));
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto& row = rows[i];
        EXPECT_EQ (p.getProgramName (i), row.name);
        p.setCurrentProgram (programNamed (p, "Loud Mix (clip)"));
        // This is the program in force when program i loads, with threshold -15, makeup 3 and
        // img_on 1. Analog Warmth, for instance, must bring these to -8, 0 and 0.
        p.setCurrentProgram (programNamed (p, "Urban - Big Low End"));
        p.setCurrentProgram (i);
        EXPECT_FLOAT_EQ (plainValue (p, "bus_thresh"), row.thresh) << row.name;
        EXPECT_FLOAT_EQ (plainValue (p, "tape_drive"), row.drive) << row.name;
        EXPECT_FLOAT_EQ (plainValue (p, "bus_makeup"), row.makeup) << row.name;
        EXPECT_FLOAT_EQ (plainValue (p, "clip_on"), row.clipOn) << row.name;
        EXPECT_FLOAT_EQ (plainValue (p, "img_on"), row.imgOn) << row.name;
        EXPECT_FLOAT_EQ (plainValue (p, "eq_linear"), plainValue (fresh, "eq_linear")) << row.name;
    }
    p.setCurrentProgram (programNamed (p, "Wide & Open"));
    EXPECT_FLOAT_EQ (plainValue (p, "img_mono"), 1);
    EXPECT_FLOAT_EQ (plainValue (p, "img_monof"), monofDefault);
}

// Loading a program sets final values only: a listener never sees a value between the two programs.
TEST (Brell, ProgramChangeNeverPassesThroughDefaults)
{
    struct Case
    {
        const char* from;
        const char* to;
        const char* id;
        // A value the listener must not report during the change. In the third case both programs
        // rest at a threshold of -8, so -12 could come only from a step in between; likewise
        // img_on is 1 in both Urban and Trap, so 0 would be a passing state.
        float never;
    };
    const Case cases[] = {
        { "Urban - Big Low End", "Trap Mix Bus - 808 Mono", "img_on", 0 },
        { "Urban - Big Low End", "Trap Mix Bus - 808 Mono", "img_mono", 0 },
        { "Wide & Open", "Analog Warmth", "bus_thresh", -12 },
    };
    // Latches the forbidden value at the moment it is reported, because reading the parameter
    // afterwards would show just the final one. With no callback at all, seen stays false and the
    // case passes.
    struct Watch : juce::AudioProcessorValueTreeState::Listener
    {
        juce::String id;
        float never = 0;
        bool seen = false;
        void parameterChanged (const juce::String& changed, float value) override
        {
            if (changed == id && std::abs (value - never) < 1.0e-4f)
                seen = true;
        }
    };
    for (const auto& c : cases)
    {
        ZTProcessor p;
        p.setCurrentProgram (programNamed (p, c.from));
        Watch watch;
        watch.id = c.id;
        watch.never = c.never;
        // Registered after the starting program is loaded, so the changes made by that load are
        // not recorded.
        p.getState().addParameterListener (c.id, &watch);
        p.setCurrentProgram (programNamed (p, c.to));
        // watch is destroyed at the end of this pass, before p, so it must be unregistered first
        // or the state would keep a dangling pointer.
        p.getState().removeParameterListener (c.id, &watch);
        EXPECT_FALSE (watch.seen) << c.to << ": " << c.id;
    }
}

TEST (Brell, FinisherWritesSourceLoudnessCrestAndMinimumPhaseOnly)
{
    struct Case
    {
        int source;
        float lufs, crest;
        // When true, the test puts in eq_linear 1 before the finisher runs, so the finisher's 0
        // has to win over a proposal that is already there.
        bool eqProposedLinear;
        const char* summary;
    };
    // Loudness shows one decimal and crest a whole number, with ties going to the even neighbour:
    // 8.5 reads 8, while 9.5 reads 10.
    const Case cases[] = {
        { sourceFullMix, -12.34f, 9.6f, false, "Full mix - -12.3 LUFS - crest 10 dB" },
        { sourceDrums, -9.0f, 8.5f, true, "Drums - -9.0 LUFS - crest 8 dB" },
        { sourceVocal, -18.3f, 9.5f, false, "Vocal - -18.3 LUFS - crest 10 dB" },
        { sourceAudio, 0.5f, 14.2f, true, "Audio - 0.5 LUFS - crest 14 dB" },
    };
    ZTProcessor p;
    for (const auto& c : cases)
    {
        auto features = takeOf (c.source);
        features.lufs = c.lufs;
        features.crestDb = c.crest;
        features.key = 9;
        features.keyConfidence = 0.95f;   // a confident key never shows
        auto result = moduleProposals (p, features);
        if (c.eqProposedLinear)
            result.set ("eq_linear", 1.0f);
        // Copied before finishScan runs, so expected differs from the finisher's input in
        // eq_linear alone, and a change to another proposal or to a note breaks the comparison
        // below.
        auto expected = result;
        expected.set ("eq_linear", 0.0f);
        finishScan (features, result);
        EXPECT_EQ (result.summary, c.summary);
        ASSERT_NE (result.find ("eq_linear"), nullptr);
        EXPECT_EQ (result.find ("eq_linear")->value, 0.0f);
        EXPECT_TRUE (sameProposalsAndNotes (result, expected)) << c.summary;
    }
}

// The editor at scale 1 is the descriptor's 1120 x 700, opened on the first module that is on or on
// the one named; ZT_BRELL_SNAPSHOT (a path prefix) keeps the pictures.
TEST (Brell, EditorSnapshotsAreTheDescriptorSize)
{
    expectEditorSnapshots ("ZT_BRELL_SNAPSHOT", { "", "bus", "clip" }, 1120, 700);
}
