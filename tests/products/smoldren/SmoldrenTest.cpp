/*
 * Loads programs into a processor whose chain is a single saturator and checks the plain values
 * they leave, then runs the finisher on takes with hand-set levels. The first test keeps one
 * processor throughout, so each program loads over the settings of the one before. The second
 * needs no processor: features and a prepared result go into the finisher, and the summary, gain
 * proposal and notes are read back.
 */
#include "tests/products/ProductTestSupport.h"
#include "modules/tone/Saturator.h"

using namespace zt;
using namespace zt::producttest;

TEST (Smoldren, OneFourBandSaturatorAndMultibandPresetsReturnToOneBand)
{
    ZTProcessor p;
    ASSERT_EQ (p.getChain().size(), 1);
    auto* sat = dynamic_cast<Saturator*> (p.getChain()[0]);
    ASSERT_NE (sat, nullptr);
    EXPECT_EQ (sat->maxBands, 4);
    EXPECT_EQ (sat->name, "Saturation");
    ASSERT_NE (p.getState().getParameter ("out_gain"), nullptr); // the finisher's proposal

    // The band setting goes from 1 to 2 to 0 over the three loads, so each program has to replace
    // what the previous one left.
    p.setCurrentProgram (programNamed (p, "Bass - Clean Sub, Driven Top"));
    EXPECT_FLOAT_EQ (plainValue (p, "sat_x1"), 120.0f);
    EXPECT_EQ (plainValue (p, "sat_bands"), 1.0f);
    p.setCurrentProgram (programNamed (p, "Mix - Multiband Sheen"));
    EXPECT_FLOAT_EQ (plainValue (p, "sat_x1"), 150.0f);
    EXPECT_EQ (plainValue (p, "sat_bands"), 2.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "sat_x2"), 4000.0f);
    p.setCurrentProgram (programNamed (p, "Rectifier - Octave Grit"));
    EXPECT_EQ (plainValue (p, "sat_bands"), 0.0f);
    EXPECT_NEAR (plainValue (p, "sat_x1"), 180.0f, 0.01f);
    EXPECT_EQ (plainValue (p, "sat_b1_style"), 6.0f);
}

// The summary comes first and reads the same whether or not the headroom rule fires; the rule
// needs a true peak above -1.5 dBTP and a source other than a full mix.
TEST (Smoldren, FinisherSummaryAndHeadroom)
{
    struct Case
    {
        int source;
        float crestDb, peakDb, truePeakDb;
        // Notes already in the result before the finisher runs.
        int heldNotes;
        const char* summary;
        bool proposes;
        // Null leaves the text unchecked and requires the note count to stay at heldNotes, as in
        // the drums row, where the gain changes but the twelve notes stay twelve.
        const char* note;
    };
    // The two vocal rows bracket the limit: exactly -1.5 leaves the gain alone, -1.4 lowers it.
    const Case cases[] = {
        { sourceBass, 11.2f, -0.8f, -0.4f, 0, "Bass - crest 11.2 dB - peak -0.8 dBFS", true,
          "Output -1 dB: the track already peaks at -0.4 dBTP" },
        { sourceVocal, 14.0f, -2.0f, -1.5f, 0, "Vocal - crest 14.0 dB - peak -2.0 dBFS", false, nullptr },
        { sourceVocal, 14.0f, -2.0f, -1.4f, 0, "Vocal - crest 14.0 dB - peak -2.0 dBFS", true,
          "Output -1 dB: the track already peaks at -1.4 dBTP" },
        { sourceFullMix, 8.0f, 0.0f, 1.2f, 0, "Full mix - crest 8.0 dB - peak 0.0 dBFS", false, nullptr },
        { sourceDrums, 16.5f, -0.1f, 0.3f, 12, "Drums - crest 16.5 dB - peak -0.1 dBFS", true, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.summary);
        auto features = takeOf (c.source);
        features.crestDb = c.crestDb;
        features.peakDb = c.peakDb;
        features.truePeakDb = c.truePeakDb;
        ScanResult result;
        // Starting from 2 tells an untouched proposal from the finisher's -1, and the size check
        // below shows that it was replaced, not added a second time.
        result.set ("out_gain", 2.0f);
        for (int i = 0; i < c.heldNotes; ++i)
            result.addNote ("held");
        finishScan (features, result);

        EXPECT_EQ (result.summary, c.summary);
        ASSERT_EQ (result.proposals.size(), 1u);
        EXPECT_EQ (result.find ("out_gain")->value, c.proposes ? -1.0f : 2.0f);
        if (c.note != nullptr)
            EXPECT_EQ (result.notes, juce::StringArray (c.note));
        else
            EXPECT_EQ (result.notes.size(), c.heldNotes);
    }
}
