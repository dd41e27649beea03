/*
 * Checks a de-esser product from the host's side: its parameter list, its programs, the latency it
 * reports and the scan summary. Program tests disturb or reload the parameters first, then load
 * each program and compare plain values. The latency test goes further: a program load reaches the
 * reported figure only after enough audio blocks and a flushed update. The summary test compares a
 * finished scan with an untouched copy of the modules' proposals.
 */
#include "tests/products/ProductTestSupport.h"
#include <cmath>

using namespace zt;
using namespace zt::producttest;

TEST (Hushen, HostSeesTheGlobalsThenTheDeEsserWithAFifteenMillisecondLookahead)
{
    ZTProcessor p;
    // The lists are compared in order, so a parameter added, dropped or moved fails here.
    const juce::StringArray expected { "in_gain", "out_gain", "mix", "bypass", "scan_cmd", "ds_on", "ds_freq", "ds_thresh",
                                       "ds_range", "ds_mode", "ds_band", "ds_look", "ds_listen", "ds_link", "ds_delta",
                                       "ds_stereo", "ds_extsc" };
    EXPECT_EQ (parameterIds (p), expected);
    EXPECT_EQ (p.getState().getParameter ("ds_on")->getName (64), "De-Esser On");

    auto* look = p.getState().getParameter ("ds_look");
    ASSERT_NE (look, nullptr);
    EXPECT_EQ (look->getName (64), "Lookahead");
    // Reads the range from its normalised ends: 0 is 0 ms and 1 is 15 ms. The default is stored
    // normalised as well, so it is converted before comparing with 1.5 ms.
    EXPECT_FLOAT_EQ (look->convertFrom0to1 (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (look->convertFrom0to1 (1.0f), 15.0f);
    EXPECT_FLOAT_EQ (look->convertFrom0to1 (look->getDefaultValue()), 1.5f);
}

// Every program in menu order with what it must hold once loaded, after a program that moved all
// of them: a program that does not name the band, mode, stereo, lookahead or output gain returns
// it to Split, Single Vocal, Stereo, 1.5 ms and 0 dB.
TEST (Hushen, ProgramsInMenuOrderKeepWhatTheyDoNotNameAtTheDefaults)
{
    struct Row
    {
        const char* name;
        // Band, mode and stereo are choice indices with 0 as the default; look is in milliseconds
        // and outGain in dB.
        float freq, band, mode, stereo, look, outGain;
    };
    const Row rows[] = {
        { "Default", 6500, 0, 0, 0, 1.5f, 0 },
        { "Female Vocal", 7500, 0, 0, 0, 1.5f, 0 },
        { "Male Vocal", 5500, 0, 0, 0, 1.5f, 0 },
        { "Rap Vocal - Tight", 6500, 0, 0, 0, 2, 0 },
        { "Soft Touch", 7000, 0, 0, 0, 1.5f, 0 },
        { "Heavy Sibilance", 6500, 0, 0, 0, 3, 0 },
        { "Podcast / Voice-over", 5800, 1, 0, 0, 1.5f, 0 },
        { "Backing Vocals - Wide", 7000, 1, 0, 0, 1.5f, 0 },
        { "Cymbal Tamer", 9000, 0, 1, 0, 1.5f, 1.5f },
        { "Mix Bus - Harshness", 5500, 0, 1, 0, 1.5f, 1 },
        { "Acoustic Guitar - Squeak", 4000, 0, 1, 0, 1.5f, 1.5f },
        { "Reggaeton Vocal", 6500, 0, 0, 0, 1.5f, 0 },
        { "Trap Vocal - Bright Lead", 7500, 0, 0, 0, 1.5f, 0 },
        { "Pop Vocal - Smooth", 7000, 0, 0, 0, 1.5f, 0 },
        { "R&B Vocal - Gentle", 6500, 0, 0, 0, 1.5f, 0 },
        { "Rock Vocal - Gritty", 5500, 1, 0, 0, 1.5f, 1 },
        { "Mix Bus - Vocal S (Mid Only)", 6500, 0, 1, 1, 1.5f, 0 },
        { "Wide Doubles - Side Only", 7000, 0, 0, 2, 1.5f, 0 },
        { "Rap Vocal - Deep Look-Ahead", 6500, 0, 0, 0, 8, 0 },
    };
    ZTProcessor p;
    ASSERT_EQ (p.getNumPrograms(), (int) std::size (rows));
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.name);
        // None of these five values is a default, and no row expects 12 ms or -6 dB, so a
        // lookahead or gain left over from here shows in every row.
        p.setParameterValue ("ds_band", 1);
        p.setParameterValue ("ds_mode", 1);
        p.setParameterValue ("ds_stereo", 2);
        p.setParameterValue ("ds_look", 12);
        p.setParameterValue ("out_gain", -6);
        EXPECT_EQ (p.getProgramName (i), row.name);
        p.setCurrentProgram (i);
        EXPECT_NEAR (plainValue (p, "ds_freq"), row.freq, 0.5f);
        EXPECT_EQ (plainValue (p, "ds_band"), row.band);
        EXPECT_EQ (plainValue (p, "ds_mode"), row.mode);
        EXPECT_EQ (plainValue (p, "ds_stereo"), row.stereo);
        EXPECT_NEAR (plainValue (p, "ds_look"), row.look, 1.0e-4f);
        EXPECT_NEAR (plainValue (p, "out_gain"), row.outGain, 1.0e-4f);
    }
    p.setCurrentProgram (programNamed (p, "Heavy Sibilance"));
    EXPECT_NEAR (plainValue (p, "ds_thresh"), -11.0f, 1.0e-4f);
    EXPECT_NEAR (plainValue (p, "ds_range"), 14.0f, 1.0e-4f);
}

// The reported latency is the lookahead: the programs that set 2, 3 or 8 ms move it, every other
// program (the one naming 1.5 ms too) brings it back to the default's.
TEST (Hushen, ProgramsThatSetTheLookaheadMoveTheReportedLatency)
{
    // At 44.1 kHz 1.5 ms is 66.15 samples, at 96 kHz exactly 144; the one-sample tolerance covers
    // the rounding.
    for (double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        ZTProcessor p;
        p.prepareToPlay (rate, 256);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        // Loads a program, renders silence until the new lookahead has taken effect, then reads
        // the latency. At 44.1 kHz that is 2205 / 256 = 8 plus 2 blocks, about 58 ms.
        auto latencyOf = [&] (int program)
        {
            p.setCurrentProgram (program);
            // A new lookahead waits for a running 20 ms crossfade to end; the processor reports it a block later.
            for (int b = 0; b < (int) (0.05 * rate) / 256 + 2; ++b)
            {
                block.clear();
                p.processBlock (block, midi);
            }
            // No message loop runs in this test, so the pending asynchronous update is carried out
            // by hand; without it the old latency could still be read.
            p.latencyUpdater.handleUpdateNowIfNeeded();
            return p.getLatencySamples();
        };
        const int base = latencyOf (0);
        EXPECT_NEAR (base, 1.5e-3 * rate, 1.0);
        for (int i = 0; i < p.getNumPrograms(); ++i)
        {
            const int latency = latencyOf (i);
            const float ms = plainValue (p, "ds_look");
            SCOPED_TRACE (p.getProgramName (i).toStdString());
            // The 1.5 ms programs must give the default's sample count exactly; the others are
            // only held to within a sample.
            if (ms == 1.5f)
                EXPECT_EQ (latency, base);
            else
                EXPECT_NEAR (latency, ms * 1.0e-3 * rate, 1.0);
        }
        // Rounded to the nearest sample: 352.8 becomes 353 at 44.1 kHz, and 96 kHz gives 768. The
        // next load must fall back from there to the default's latency.
        EXPECT_EQ (latencyOf (programNamed (p, "Rap Vocal - Deep Look-Ahead")), (int) std::lround (8.0e-3 * rate));
        EXPECT_EQ (latencyOf (programNamed (p, "Trap Vocal - Bright Lead")), base);
        p.releaseResources();
    }
}

// The finisher only writes the summary: the module's proposals and notes stand as it made them.
TEST (Hushen, FinisherWritesOnlyTheSibilanceSummary)
{
    struct Case
    {
        int source;
        float hz, db;
        const char* summary;
    };
    // A negative excess shows as +0. Halves round to even, so 2.5 gives +2 and 3.5 gives +4; 7960
    // Hz becomes 8.0 kHz.
    const Case cases[] = {
        { sourceVocal, 6540, 9.4f, "Vocal - sibilance 6.5 kHz, +9 dB over the body" },
        { sourceVocal, 6500, -3.2f, "Vocal - sibilance 6.5 kHz, +0 dB over the body" },
        { sourceFullMix, 7960, 2.5f, "Full mix - sibilance 8.0 kHz, +2 dB over the body" },
        { sourceGuitar, 4000, 3.5f, "Guitar - sibilance 4.0 kHz, +4 dB over the body" },
    };
    ZTProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.summary);
        auto features = takeOf (c.source);
        features.sibilanceHz = c.hz;
        features.sibilanceDb = c.db;
        const auto before = moduleProposals (p, features);
        auto result = before;
        finishScan (features, result);
        EXPECT_EQ (result.summary, c.summary);
        EXPECT_TRUE (sameProposalsAndNotes (result, before));
    }
}
