/*
 * Checks that program loads return unnamed parameters to their defaults, and that finishScan
 * builds its summary from source, peak, crest and tempo without adding proposals or notes.
 */
#include "tests/products/ProductTestSupport.h"

using namespace zt;
using namespace zt::producttest;

TEST (Kindro, NoMixOfItsOwnAndPresetsStartFromTheDefaults)
{
    ZTProcessor p;
    // The lookup gives null for an unknown id; the wet amount lives in the global mix instead.
    EXPECT_EQ (p.getState().getParameter ("fet_mix"), nullptr);

    p.setCurrentProgram (programNamed (p, "Room Mics - All In"));
    EXPECT_FLOAT_EQ (plainValue (p, "mix"), 40.0f);
    EXPECT_EQ (plainValue (p, "fet_ratio"), 4.0f);

    p.setCurrentProgram (programNamed (p, "Lead Vocal - Classic"));
    EXPECT_EQ (plainValue (p, "fet_schpf"), 2.0f);
    // The two programs before moved mix to 40 and fet_schpf to 2; this load must bring back 100
    // and 0.
    p.setCurrentProgram (programNamed (p, "Bass - Tight"));
    EXPECT_FLOAT_EQ (plainValue (p, "mix"), 100.0f);
    EXPECT_EQ (plainValue (p, "fet_schpf"), 0.0f);
    EXPECT_EQ (plainValue (p, "fet_rev"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "fet_attack"), 0.3f);
}

TEST (Kindro, FinisherWritesSourcePeakCrestAndTempo)
{
    struct Case
    {
        int source;
        float peakDb, crestDb;
        double bpm;
        const char* summary;
    };
    // Tempo shows only above 40 BPM: 40.0 is dropped, 40.6 prints 41. Halves round to even, so a
    // crest of 12.5 gives 12 and 13.5 gives 14. Source 9 reads as "Audio".
    const Case cases[] = {
        { sourceVocal, -1.3f, 14.0f, 92.0, "Vocal - peaks -1.3 dBFS - crest 14 dB - 92 BPM" },
        { sourceVocal, -1.3f, 14.0f, 0.0, "Vocal - peaks -1.3 dBFS - crest 14 dB" },
        { sourceDrums, -0.5f, 12.5f, 40.0, "Drums - peaks -0.5 dBFS - crest 12 dB" },
        { sourceBass, -6.0f, 13.5f, 40.6, "Bass - peaks -6.0 dBFS - crest 14 dB - 41 BPM" },
        { 9, -20.0f, 8.0f, 120.5, "Audio - peaks -20.0 dBFS - crest 8 dB - 120 BPM" },
    };
    for (const auto& c : cases)
    {
        auto features = takeOf (c.source);
        features.peakDb = c.peakDb;
        features.crestDb = c.crestDb;
        features.hostBpm = c.bpm;
        ScanResult result;
        finishScan (features, result);
        EXPECT_EQ (result.summary, c.summary);
        EXPECT_TRUE (result.proposals.empty());
        EXPECT_TRUE (result.notes.isEmpty());
    }
}
