/*
 * Pins down a product with a single bus compressor: the exact parameter list, the values left by
 * each factory program, and the text its scan finisher writes. The program test always starts from
 * one fixed program, so a value that is not reset shows up. The finisher test compares proposals
 * and notes before and after finishScan, which may add nothing but the summary.
 */
#include "tests/products/ProductTestSupport.h"

using namespace zt;
using namespace zt::producttest;

TEST (Bulward, HostSeesTheGlobalsThenTheBusCompWithoutAMixOfItsOwn)
{
    ZTProcessor p;
    // Comparing the joined list makes an added, missing or moved parameter fail alike, and shows
    // that mix appears once, among the globals, with no bus_mix.
    EXPECT_EQ (parameterIds (p).joinIntoString (" "),
               "in_gain out_gain mix bypass scan_cmd bus_on bus_thresh bus_ratio bus_attack bus_release bus_makeup bus_schpf "
               "bus_extsc bus_console bus_free bus_attms bus_relms bus_detect");
    EXPECT_EQ (p.getState().getParameter ("bus_on")->getName (64), "Bus Comp On");
    EXPECT_EQ (plainValue (p, "bus_on"), 1.0f);
    ASSERT_EQ (p.getChain().slots.size(), 1u);
    EXPECT_FALSE (p.getChain().slots[0].module->switchesHard);
}

// Every program in menu order, and what a program does not name stays at its declared default
// (threshold -12 dB, "2:1", "10 ms", "Auto", makeup 2 dB, SC HPF "Off", console 30 %, mix 100 %).
TEST (Bulward, ProgramsInMenuOrderKeepWhatTheyDoNotName)
{
    // A marker outside the values in the table, the lowest of which is 0; it is copied unchanged,
    // so the exact comparison in expect is reliable.
    constexpr float keeps = -99.0f;
    struct Row
    {
        const char* name;
        // Attack, release and hpf are positions in choice lists: the declared "10 ms", "Auto" and
        // "Off" are checked below as 4, 4 and 0. Console and mix are percentages.
        float attack, release, hpf, console, mix;   // keeps: the program does not name it
    };
    const Row rows[] = {
        { "Default", keeps, keeps, keeps, keeps, keeps },
        { "Mix Bus - Classic Glue", 4, 4, keeps, 30, keeps },
        { "Mix Bus - Gentle", 5, 4, keeps, 20, keeps },
        { "Mix Bus - Punch", 5, 0, 1, keeps, keeps },
        { "Master - Transparent", 5, 4, 1, 10, keeps },
        { "Drum Bus - Glue", 4, 1, keeps, 40, keeps },
        { "Drum Bus - Smack", 3, 0, keeps, 60, 50 },
        { "Vocal Bus - Even", 3, 4, 2, keeps, keeps },
        { "Synth Bus - Pump", 1, 1, keeps, keeps, keeps },
        { "Parallel Crush", 0, 0, keeps, 70, 30 },
        { "Console Colour Only", keeps, keeps, keeps, 80, keeps },
        { "Reggaeton Mix Bus - Dembow Glue", 4, 4, 1, 30, keeps },
        { "Trap Mix Bus - 808 Safe", 5, 4, 2, 25, keeps },
        { "Pop Mix Bus - Polish", 4, 4, keeps, 35, keeps },
        { "R&B Mix Bus - Soft Glue", 5, 3, keeps, 40, keeps },
        { "Rock Mix Bus - Punch", 5, 1, keeps, 45, keeps },
    };
    ZTProcessor p;
    ASSERT_EQ (p.getNumPrograms(), (int) std::size (rows));
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto& row = rows[i];
        EXPECT_EQ (p.getProgramName (i), row.name);
        // From a program that names all five, so a kept default must come back.
        p.setCurrentProgram (programNamed (p, "Parallel Crush"));
        p.setCurrentProgram (i);
        auto expect = [&] (const char* id, float value, float declaredDefault)
        { EXPECT_FLOAT_EQ (plainValue (p, id), value == keeps ? declaredDefault : value) << row.name << ": " << id; };
        // Synth Bus - Pump, for example, starts from attack 0, release 0, console 70 and mix 30,
        // and must end at 1, 1, 30 and 100, the last two being declared defaults.
        expect ("bus_attack", row.attack, 4);
        expect ("bus_release", row.release, 4);
        expect ("bus_schpf", row.hpf, 0);
        expect ("bus_console", row.console, 30);
        expect ("mix", row.mix, 100);
    }
}

TEST (Bulward, FinisherWritesSourceLoudnessCrestAndTempoOnly)
{
    struct Case
    {
        int source;
        float lufs, crest;
        double bpm;
        const char* summary;
    };
    // The tempo is left out at 0 and at 40.0 but shown at 40.5, so the cut-off itself counts as no
    // tempo. Ties round to the even number: 40.5 reads 40 and 127.5 reads 128, just as crest 10.5
    // reads 10 and 11.5 reads 12.
    const Case cases[] = {
        { sourceFullMix, -11.42f, 10.7f, 92.0, "Full mix - -11.4 LUFS - crest 11 dB - 92 BPM" },
        { sourceDrums, -9.0f, 10.5f, 0.0, "Drums - -9.0 LUFS - crest 10 dB" },
        { sourceVocal, -18.3f, 11.5f, 40.0, "Vocal - -18.3 LUFS - crest 12 dB" },
        { sourceBass, -14.0f, 8.0f, 40.5, "Bass - -14.0 LUFS - crest 8 dB - 40 BPM" },
        { sourceSynth, -20.06f, 16.2f, 127.5, "Synth - -20.1 LUFS - crest 16 dB - 128 BPM" },
        { sourceAudio, -30.0f, 22.0f, 60.0, "Audio - -30.0 LUFS - crest 22 dB - 60 BPM" },
    };
    ZTProcessor p;
    for (const auto& c : cases)
    {
        auto features = takeOf (c.source);
        features.lufs = c.lufs;
        features.crestDb = c.crest;
        features.hostBpm = c.bpm;
        const auto before = moduleProposals (p, features);
        auto result = before;
        finishScan (features, result);
        EXPECT_EQ (result.summary, c.summary);
        EXPECT_TRUE (sameProposalsAndNotes (result, before)) << c.summary;
    }
}
