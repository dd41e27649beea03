/*
 * Checks the product's parameter list, its programs and the rules its finisher applies after a
 * scan. Programs are loaded one after another into the same processor, so each must undo what the
 * one before it set. In the scan tests the module's proposals are taken first and kept as the
 * reference, and finishScan then edits a copy. Comparing the two shows which memory, colour and
 * note came from the finisher and which were already there. The last test calls the finisher on a
 * result that holds notes but no proposals.
 */
#include "tests/products/common/OptoProductChecks.h"

using namespace zt;
using namespace zt::producttest;

TEST (Tq5b, HostSeesTheGlobalsThenTheAmplifier)
{
    ZTProcessor p;
    expectGlobalsThenOpto (p, "Amplifier On", "Iron", "9000K");
}

// Every program in menu order, with the emphasis and mode it must hold once loaded: a program
// that does not name them keeps the fast cell's 20 % and "Compress".
TEST (Tq5b, ProgramsInMenuOrderKeepWhatTheyDoNotName)
{
    struct Row
    {
        const char* name;
        float emphasis, mode;
    };
    const Row rows[] = {
        { "Default", 20, 0 },
        { "Vocal - Upfront", 30, 0 },
        { "Vocal - Gentle Ride", 15, 0 },
        { "Snare - Snap", 20, 1 },
        { "Drum Bus - Glue", 20, 0 },
        { "Bass DI - Solid", 20, 0 },
        { "Electric Guitar", 10, 0 },
        { "Acoustic - Even", 25, 0 },
        { "Keys - Smooth", 20, 0 },
        { "Mix Bus - Lift", 20, 0 },
        { "Iron Drive", 20, 0 },
        { "Reggaeton Vocal - Bright Lead", 35, 0 },
        { "Trap Vocal - Tight Ride", 25, 0 },
        { "Pop Vocal - Even", 25, 0 },
        { "R&B Vocal - Soft Hold", 10, 0 },
        { "Rock Guitar - Sustain", 20, 0 },
    };
    ZTProcessor p;
    ASSERT_EQ (p.getNumPrograms(), (int) std::size (rows));
    p.setCurrentProgram (programNamed (p, "Snare - Snap"));   // a Limit program first: the next must undo it
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto& row = rows[i];
        EXPECT_EQ (p.getProgramName (i), row.name);
        p.setCurrentProgram (i);
        EXPECT_FLOAT_EQ (plainValue (p, "opto_emph"), row.emphasis) << row.name;
        EXPECT_EQ (plainValue (p, "opto_mode"), row.mode) << row.name;
    }
    // Colour and memory are not in the table. This program is read once for both: it raises colour
    // to 95 and must show memory at 50.
    p.setCurrentProgram (programNamed (p, "Iron Drive"));
    EXPECT_FLOAT_EQ (plainValue (p, "opto_color"), 95.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "opto_memory"), 50.0f);
}

// The finisher's memory and colour rules and its summary, applied over what the module proposed.
TEST (Tq5b, FinisherSetsMemoryAndColourBySourceAndWritesTheSummary)
{
    // A marker below the values the finisher sets here (30, 35 and 45), so it cannot be mistaken
    // for one of them.
    constexpr float none = -1.0f;
    const juce::String drumsNote = "Memory 30 % - the cell lets go between hits";
    const juce::String mixNote = "Memory 35 % - recovers with the groove instead of holding the whole mix down";
    struct Case
    {
        const char* name;
        int source;
        float onsets, lufs, range, presence;
        float memory, colour;   // what the finisher sets; none: the module's proposal stands
        const char* note;       // the finisher's note, or null
        const char* summary;
    };
    // The rows sit on both sides of each limit. A full mix gets memory 35 at 4.1 onsets per second
    // but keeps the module's value at exactly 3.0, while drums get 30 at 0.5 and at 9.0 alike.
    // "bright" needs a presence above 3.0: 3.0 leaves it out and 3.01 adds it. Halves of movement
    // round to the even number, so 4.5 reads 4, 5.5 reads 6 and 8.5 reads 8.
    const Case cases[] = {
        { "the example", sourceFullMix, 4.1f, -9.4f, 6.2f, 3.5f, 35, none, "mix", "Full mix - -9.4 LUFS - 6 LU of movement - bright" },
        { "full mix at exactly 3 onsets/s", sourceFullMix, 3.0f, -12.0f, 4.5f, 0.0f, none, none, nullptr,
          "Full mix - -12.0 LUFS - 4 LU of movement" },
        { "slow drums", sourceDrums, 0.5f, -14.26f, 5.5f, 3.0f, 30, none, "drums", "Drums - -14.3 LUFS - 6 LU of movement" },
        { "busy drums", sourceDrums, 9.0f, -8.0f, 3.0f, 3.01f, 30, none, "drums", "Drums - -8.0 LUFS - 3 LU of movement - bright" },
        { "guitar", sourceGuitar, 5.0f, -18.0f, 7.0f, -2.0f, none, 45, nullptr, "Guitar - -18.0 LUFS - 7 LU of movement" },
        { "keys", sourceKeys, 5.0f, -20.0f, 8.5f, 4.0f, none, 45, nullptr, "Keys - -20.0 LUFS - 8 LU of movement - bright" },
        { "busy vocal", sourceVocal, 5.0f, -16.0f, 9.0f, 1.0f, none, none, nullptr, "Vocal - -16.0 LUFS - 9 LU of movement" },
        { "bass", sourceBass, 4.0f, -15.0f, 2.0f, 0.0f, none, none, nullptr, "Bass - -15.0 LUFS - 2 LU of movement" },
        { "synth", sourceSynth, 4.0f, -15.0f, 2.0f, 0.0f, none, none, nullptr, "Synth - -15.0 LUFS - 2 LU of movement" },
        { "plain audio", sourceAudio, 4.0f, -30.0f, 0.4f, 0.0f, none, none, nullptr, "Audio - -30.0 LUFS - 0 LU of movement" },
    };
    ZTProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto features = takeOf (c.source);
        features.onsetRate = c.onsets;
        features.lufs = c.lufs;
        features.loudnessRange = c.range;
        features.harshDb = c.presence;
        const auto before = moduleProposals (p, features);
        auto result = before;
        finishScan (features, result);

        EXPECT_EQ (result.summary, c.summary);
        // The module must already propose a memory value, because the next line reads it as the
        // expected result for rows where the finisher leaves memory alone.
        ASSERT_NE (before.find ("opto_memory"), nullptr);
        EXPECT_EQ (result.find ("opto_memory")->value, c.memory == none ? before.find ("opto_memory")->value : c.memory);
        // Colour comes from the finisher alone: where a row expects none, the result must hold no
        // such proposal, which also shows that the module made none.
        const auto* colour = result.find ("opto_color");
        if (c.colour == none)
            EXPECT_EQ (colour, nullptr);
        else
        {
            ASSERT_NE (colour, nullptr);
            EXPECT_EQ (colour->value, c.colour);
        }
        EXPECT_EQ (result.proposals.size(), before.proposals.size() + (c.colour == none ? 0u : 1u));   // set replaces in place

        // The finisher's note must come after the module's notes, and those must keep their text
        // and order. Rows with a null note expect the list unchanged.
        auto expectedNotes = before.notes;
        if (c.note != nullptr)
            expectedNotes.add (juce::String (c.note) == "drums" ? drumsNote : mixNote);
        EXPECT_EQ (result.notes, expectedNotes);
    }
}

// Memory and its note are separate outcomes. The list is filled up to maxNotes before the finisher
// runs on a drum take, so memory must still become 30 while the notes stay as they were: the new
// one is not added and no older one makes way for it.
TEST (Tq5b, MemoryIsSetEvenWhenTwelveNotesLeaveNoRoomForItsNote)
{
    ScanResult result;
    for (int i = 0; i < ScanResult::maxNotes; ++i)
        result.addNote ("note " + juce::String (i));
    const auto notes = result.notes;
    finishScan (takeOf (sourceDrums), result);
    ASSERT_NE (result.find ("opto_memory"), nullptr);
    EXPECT_EQ (result.find ("opto_memory")->value, 30.0f);
    EXPECT_EQ (result.notes, notes);
}
