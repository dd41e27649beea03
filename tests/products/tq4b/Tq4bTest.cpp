/*
 * Checks what a host and a user get from this product: the parameter list, the values each program
 * leaves behind and the summary line written after a scan. The program test drives one processor
 * through the whole menu without resetting it, so a value left over from the previous program
 * shows up as a wrong reading. The scan test fills in the features by hand, takes the module's
 * proposals first, then runs finishScan on a copy and compares the two results.
 */
#include "tests/products/common/OptoProductChecks.h"

using namespace zt;
using namespace zt::producttest;

TEST (Tq4b, HostSeesTheGlobalsThenTheLeveler)
{
    ZTProcessor p;
    expectGlobalsThenOpto (p, "Leveler On", "Tube", "12000K");
}

// Every program in menu order, with the emphasis, mode and memory it must hold once loaded: a
// program that does not name them keeps the slow cell's 0 %, "Compress" and 50 %.
TEST (Tq4b, ProgramsInMenuOrderKeepWhatTheyDoNotName)
{
    struct Row
    {
        const char* name;
        float emphasis, mode, memory;
    };
    const Row rows[] = {
        { "Default", 0, 0, 50 },
        { "Lead Vocal - Smooth", 10, 0, 50 },
        { "Lead Vocal - Forward", 25, 0, 50 },
        { "Rap Vocal - Tight", 0, 1, 30 },
        { "Bass - Even", 0, 0, 70 },
        { "Acoustic Guitar", 15, 0, 50 },
        { "Mix Bus - Breathe", 0, 0, 80 },
        { "Hot Tube", 0, 0, 50 },
        { "Reggaeton Vocal - Smooth Ride", 20, 0, 40 },
        { "Trap Vocal - Steady", 15, 0, 30 },
        { "Pop Vocal - Silky", 30, 0, 50 },
        { "R&B Vocal - Warm & Close", 5, 0, 65 },
        { "Rock Vocal - Grab", 20, 1, 35 },
    };
    ZTProcessor p;
    ASSERT_EQ (p.getNumPrograms(), (int) std::size (rows));
    p.setCurrentProgram (programNamed (p, "Rock Vocal - Grab"));   // names all three: the next must undo them
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto& row = rows[i];
        EXPECT_EQ (p.getProgramName (i), row.name);
        p.setCurrentProgram (i);
        EXPECT_FLOAT_EQ (plainValue (p, "opto_emph"), row.emphasis) << row.name;
        EXPECT_EQ (plainValue (p, "opto_mode"), row.mode) << row.name;
        EXPECT_FLOAT_EQ (plainValue (p, "opto_memory"), row.memory) << row.name;
    }
    // The table has no colour column, so the colour of this one program is checked on its own.
    p.setCurrentProgram (programNamed (p, "Hot Tube"));
    EXPECT_FLOAT_EQ (plainValue (p, "opto_color"), 90.0f);
}

// Only the summary: whatever the take, the proposals and notes are the module's.
TEST (Tq4b, FinisherWritesTheSummaryAndLeavesTheModulesProposals)
{
    struct Case
    {
        int source;
        float onsets, lufs, range, presence;
        const char* summary;
    };
    // The movement figure rounds halves to the even neighbour: 4.5 reads 4, 5.5 reads 6 and 0.5
    // reads 0. Loudness keeps one decimal, so -21.06 reads -21.1. Onsets and presence vary from
    // row to row without showing in the text: drums with a presence of 5.0 get no extra word.
    const Case cases[] = {
        { sourceVocal, 2.0f, -17.2f, 7.6f, 0.0f, "Vocal - -17.2 LUFS - 8 LU of movement" },
        { sourceDrums, 9.0f, -10.0f, 4.5f, 5.0f, "Drums - -10.0 LUFS - 4 LU of movement" },
        { sourceFullMix, 4.1f, -9.4f, 5.5f, 3.5f, "Full mix - -9.4 LUFS - 6 LU of movement" },
        { sourceGuitar, 3.0f, -21.06f, 12.0f, 6.0f, "Guitar - -21.1 LUFS - 12 LU of movement" },
        { sourceKeys, 1.0f, -25.0f, 0.5f, -3.0f, "Keys - -25.0 LUFS - 0 LU of movement" },
        { sourceBass, 1.0f, -14.0f, 3.0f, 0.0f, "Bass - -14.0 LUFS - 3 LU of movement" },
    };
    ZTProcessor p;
    for (const auto& c : cases)
    {
        auto features = takeOf (c.source);
        features.onsetRate = c.onsets;
        features.lufs = c.lufs;
        features.loudnessRange = c.range;
        features.harshDb = c.presence;
        const auto before = moduleProposals (p, features);
        auto result = before;
        finishScan (features, result);
        EXPECT_EQ (result.summary, c.summary);
        EXPECT_TRUE (sameProposalsAndNotes (result, before)) << c.summary;
    }
}
