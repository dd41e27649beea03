/*
 * Runs finishScan on made-up takes and checks the summary: source, then tempo, then onset rate to
 * one decimal. Tempo needs more than 30 BPM, so 30.0 is left out. Halves round to even: 30.5
 * prints 30, 121.5 prints 122.
 */
#include "tests/products/ProductTestSupport.h"

using namespace zt;
using namespace zt::producttest;

TEST (TempoOnsetsFinisher, WritesSourceTempoAboveThirtyAndOnsetRate)
{
    struct Case
    {
        int source;
        double bpm;
        float onsets;
        const char* summary;
    };
    const Case cases[] = {
        { sourceVocal, 0.0, 2.34f, "Vocal - 2.3 onsets/s" },
        { sourceDrums, 30.0, 4.0f, "Drums - 4.0 onsets/s" },
        { sourceGuitar, 30.5, 1.0f, "Guitar - 30 BPM - 1.0 onsets/s" },
        { sourceKeys, 120.4, 0.0f, "Keys - 120 BPM - 0.0 onsets/s" },
        { sourceSynth, 121.5, 3.26f, "Synth - 122 BPM - 3.3 onsets/s" },
    };
    for (const auto& c : cases)
    {
        auto features = takeOf (c.source);
        features.hostBpm = c.bpm;
        features.onsetRate = c.onsets;
        ScanResult result;
        // Put in before finishing, this must still be the only note afterwards.
        result.addNote ("a module's note");
        finishScan (features, result);
        EXPECT_EQ (result.summary, c.summary);
        EXPECT_TRUE (result.proposals.empty());
        EXPECT_EQ (result.notes.size(), 1);
    }
}
