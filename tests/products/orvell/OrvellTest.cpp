/*
 * Checks a guitar chain's programs, scan finisher, automatic amp level and editor size. Programs
 * are loaded by name or index and read back as plain values. The finisher cases seed a ScanResult
 * as the modules might and compare what finishScan leaves. The level test feeds generated pink
 * noise through the prepared chain block by block, metering the buffer before and after each
 * processBlock call.
 */
#include "core/dsp/LufsMeter.h"
#include "core/scan/KeyEstimation.h"
#include "tests/products/ProductTestSupport.h"
#include "tests/testproduct/TestSupport.h"

using namespace zt;
using namespace zt::producttest;

namespace
{
const char* const moduleSwitches[] = { "gate_on", "eq_on", "fet_on", "amp_on", "dbl_on", "dly_on", "verb_on" };

// Plain-value pink noise (Voss-McCartney, seven rows) scaled by gain.
void fillPink (juce::AudioBuffer<float>& buffer, juce::Random& random, float rows[7], int& counter, float gain)
{
    // Row r is redrawn every 2^r samples: row 0 at each one, row 6 at each 64th. At count 4 the
    // masks 0, 1 and 3 let rows 0 to 2 change. The caller keeps rows and counter, so the noise
    // runs on across blocks. Dividing by seven bounds the output to plus or minus gain.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        ++counter;
        for (int r = 0; r < 7; ++r)
            if ((counter & ((1 << r) - 1)) == 0)
                rows[r] = random.nextFloat() * 2.0f - 1.0f;
        float sum = 0.0f;
        for (int r = 0; r < 7; ++r)
            sum += rows[r];
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, gain * sum / 7.0f);
    }
}
} // namespace

TEST (Orvell, ModulesSwitchAsTheProgramsSay)
{
    ZTProcessor p;
    for (const auto* id : moduleSwitches)
        EXPECT_EQ (plainValue (p, id), juce::String (id) == "dbl_on" ? 0.0f : 1.0f) << id;
    EXPECT_EQ (plainValue (p, "eq_b4_use"), 1.0f);
    EXPECT_EQ (plainValue (p, "eq_b4_type"), 4.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "eq_b4_freq"), 6500.0f);
    EXPECT_NEAR (plainValue (p, "eq_b4_q"), 0.7f, 1.0e-4f);
    EXPECT_FLOAT_EQ (plainValue (p, "fet_output"), 5.0f);

    // Without the amp, band 4 goes off with it and the compressor output drops from 5 to 2.
    p.setCurrentProgram (programNamed (p, "No Amp (mic'd guitar)"));
    EXPECT_EQ (plainValue (p, "amp_on"), 0.0f);
    EXPECT_EQ (plainValue (p, "eq_b4_use"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "fet_output"), 2.0f);

    const juce::StringArray doubled { "Clean Strum", "Crunch Rhythm (doubled)", "Reggaeton Guitar (clean, wide)",
                                      "Pop Guitar - Clean Chorus", "Rock Rhythm - Crunch Stack" };
    ASSERT_EQ (p.getNumPrograms(), 12);
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        p.setCurrentProgram (i);
        EXPECT_EQ (plainValue (p, "dbl_on"), doubled.contains (p.getProgramName (i)) ? 1.0f : 0.0f) << p.getProgramName (i);
    }
    p.setCurrentProgram (programNamed (p, "Lead Solo"));
    EXPECT_EQ (plainValue (p, "dly_divl"), 9.0f);
    p.setCurrentProgram (programNamed (p, "Ambient Swells"));
    EXPECT_EQ (plainValue (p, "dly_divl"), 12.0f);
    p.setCurrentProgram (programNamed (p, "Trap Guitar - Dark Loop"));
    EXPECT_EQ (plainValue (p, "dly_divl"), 7.0f);
}

TEST (Orvell, FinisherSummaryHighCutAndMinimumPhase)
{
    auto keyed = takeOf (4);
    keyed.key = 9;
    keyed.minor = true;
    keyed.keyConfidence = 0.6f;
    keyed.hostBpm = 92.5;
    auto weakKey = keyed;
    weakKey.keyConfidence = 0.3f;
    weakKey.hostBpm = 0.0;
    auto otherSource = takeOf (1);

    // An eqBand4Use below 0 means no module proposed band 4, 0 means proposed but unused, 1 means
    // the EQ placed it. The summary reads "Guitar" even for source 1.
    struct Case { const char* name; ScanFeatures features; float eqBand4Use; juce::String summary; };
    const Case cases[] = {
        { "no key, no tempo", takeOf (4), -1.0f, "Guitar" },
        { "key and tempo", keyed, -1.0f, "Guitar - " + describeKey (keyed) + " - 92 BPM" },
        { "weak key", weakKey, 0.0f, "Guitar" },
        { "vocal source", otherSource, 1.0f, "Guitar" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScanResult result;
        result.addNote ("from a module");
        if (c.eqBand4Use >= 0.0f)
        {
            result.set ("eq_b4_use", c.eqBand4Use);
            result.set ("eq_b4_type", 0.0f);
            result.set ("eq_b4_freq", 3000.0f);
            result.set ("eq_b4_q", 2.0f);
        }
        finishScan (c.features, result);
        EXPECT_EQ (result.summary, c.summary);
        ASSERT_NE (result.find ("eq_linear"), nullptr);
        EXPECT_EQ (result.find ("eq_linear")->value, 0.0f);
        EXPECT_EQ (result.notes, juce::StringArray ("from a module"));

        // A band the EQ placed keeps its type 0, 3000 Hz and Q 2. Otherwise the finisher writes
        // its own: type 4, 6500 Hz, Q 0.7. In all four cases the result is the four band values
        // plus eq_linear, hence five proposals.
        const bool eqPlacedBand4 = c.eqBand4Use > 0.5f;
        EXPECT_EQ (result.find ("eq_b4_use")->value, 1.0f);
        EXPECT_EQ (result.find ("eq_b4_type")->value, eqPlacedBand4 ? 0.0f : 4.0f);
        EXPECT_EQ (result.find ("eq_b4_freq")->value, eqPlacedBand4 ? 3000.0f : 6500.0f);
        EXPECT_FLOAT_EQ (result.find ("eq_b4_q")->value, eqPlacedBand4 ? 2.0f : 0.7f);
        EXPECT_EQ (result.proposals.size(), 5u);
    }
}

// The EQ hands its input to the amp's auto level: with the compressor's 5 dB of make-up between
// them and the rest off, the amp's output settles to the loudness of the signal entering the EQ,
// at about -30 and -10 LUFS of pink noise.
TEST (Orvell, AutoLevelFollowsTheEqInput)
{
    // The gains are a factor of ten apart, 20 dB, so an output level that stayed fixed would miss
    // at least one of them.
    for (float inputGain : { 0.085f, 0.85f })
    {
        ZTProcessor p;
        // The doubler is already off by default, which leaves the EQ, compressor and amp. Turning
        // band 4 off takes the high cut out of the comparison.
        for (const auto* id : { "gate_on", "dly_on", "verb_on", "eq_b4_use" })
            p.getState().getParameter (id)->setValueNotifyingHost (0.0f);
        p.getState().getParameter ("amp_autolevel")->setValueNotifyingHost (1.0f);
        p.setPlayConfigDetails (2, 2, 48000.0, 512);
        p.prepareToPlay (48000.0, 512);

        LufsMeter in, out;
        in.prepare (48000.0);
        out.prepare (48000.0);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (7);
        float rows[7] = {};
        int counter = 0;
        // 288000 / 512 gives 562 whole blocks, just under 6 s, time for the auto level to settle.
        for (int block = 0; block < 48000 * 6 / 512; ++block)
        {
            fillPink (buffer, random, rows, counter, inputGain);
            in.process (buffer.getArrayOfReadPointers(), 2, 512);
            p.processBlock (buffer, midi);
            out.process (buffer.getArrayOfReadPointers(), 2, 512);
        }
        const float inLufs = in.getLoudness (20), outLufs = out.getLoudness (20);
        SCOPED_TRACE ("input " + std::to_string (inLufs) + " LUFS");
        // The margin of 1 is far below the 5 dB of make-up, so an uncorrected 5 dB would fail.
        EXPECT_NEAR (outLufs, inLufs, 1.0f);
    }
}

// The editor at scale 1 is the descriptor's 1120 x 700; ZT_ORVELL_SNAPSHOT keeps the picture.
TEST (Orvell, EditorSnapshotIsTheDescriptorSize)
{
    const char* keep = std::getenv ("ZT_ORVELL_SNAPSHOT");
    // Holds the temporary path until the test ends, when JUCE deletes the file; used only if the
    // variable is unset.
    juce::TemporaryFile file (".png");
    const auto picture = editorSnapshot (keep != nullptr ? juce::File (keep) : file.getFile());
    EXPECT_EQ (picture.getWidth(), 1120);
    EXPECT_EQ (picture.getHeight(), 700);
}
