/*
 * Exercises the pitch product through its processor: parameters and programs, scan completion,
 * rendered audio, reported latency, MIDI steering, saved state and the on-screen keyboard. The
 * helpers below make test signals, push them through processBlock in host-sized pieces and measure
 * what comes back in the same buffer. A program that changes the tuning mode changes the latency
 * only after messages have been pumped, so the audio tests wait for the reported figure before
 * they measure an impulse. The scan test skips audio by placing features in the scan engine and
 * calling the completion step directly.
 */
#include "core/scan/KeyEstimation.h"
#include "modules/vocal/PitchCorrect.h"
#include "tests/products/ProductTestSupport.h"
#include "tests/products/common/SungTone.h"
#include "tests/products/common/TuneKeyboard.h"
#include "tests/testproduct/TestSupport.h"
#include <cmath>

using namespace zt;
using namespace zt::producttest;

namespace
{
// White noise between -0.5 and 0.5. The seed fixes the sequence, so a failing run can be repeated,
// and both channels draw from the same generator in turn, so they carry different samples.
juce::AudioBuffer<float> noise (int numSamples, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

// Runs a signal through the processor in 512-sample blocks, with the MIDI events at their sample
// positions, in place.
void render (ZTProcessor& p, juce::AudioBuffer<float>& signal, const juce::MidiBuffer& events = {})
{
    juce::AudioBuffer<float> block (2, 512);
    for (int start = 0; start < signal.getNumSamples(); start += 512)
    {
        const int n = std::min (512, signal.getNumSamples() - start);
        // The last block may be short: 22050 samples make 43 full blocks and one of 34. The final
        // argument lets the buffer shrink without allocating again, and the old contents need not
        // be kept because the copy below overwrites them.
        block.setSize (2, n, false, false, true);
        juce::MidiBuffer midi;
        // Event positions count from the start of the signal, while processBlock expects them from
        // the start of the block. An event at sample 600 falls in the second block and is passed
        // on at 600 - 512 = 88.
        for (const auto metadata : events)
            if (metadata.samplePosition >= start && metadata.samplePosition < start + n)
                midi.addEvent (metadata.getMessage(), metadata.samplePosition - start);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, signal, c, start, n);
        p.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            signal.copyFrom (c, start, block, c, 0, n);
    }
}

// Returns -1 when every sample is finite. Channel 0 is searched to its end before channel 1, so
// the index is the first within its channel and not necessarily the earliest in time.
int firstNonFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return i;
    return -1;
}

// Where an impulse comes out: the index of the largest output sample.
int impulseDelay (ZTProcessor& p, int length)
{
    juce::AudioBuffer<float> impulse (2, length);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);
    render (p, impulse);
    // Only the left channel is measured. The comparison is strict, so equal peaks keep the earlier
    // index, and a silent output gives 0, which cannot match a latency above zero.
    int best = 0;
    for (int i = 1; i < length; ++i)
        if (std::abs (impulse.getSample (0, i)) > std::abs (impulse.getSample (0, best)))
            best = i;
    return best;
}

} // namespace

TEST (Veriton, ParametersAreTheGlobalsThenThePitchGroupWithMidiLast)
{
    ZTProcessor p;
    juce::StringArray expected { "in_gain", "out_gain", "mix", "bypass", "scan_cmd", "tune_on", "tune_key", "tune_scale" };
    // One choice per semitone, tune_note0 to tune_note11, placed between the scale and the retune
    // speed. The comparison below is on the ordered list, so a moved parameter fails as surely as
    // a missing one.
    for (int n = 0; n < 12; ++n)
        expected.add ("tune_note" + juce::String (n));
    expected.addArray ({ "tune_retune", "tune_humanize", "tune_flex", "tune_vibrato", "tune_transpose", "tune_input", "tune_mode",
                         "tune_mix", "tune_formant", "tune_midi" });
    EXPECT_EQ (parameterIds (p), expected);

    auto* midi = p.getState().getParameter ("tune_midi");
    ASSERT_NE (midi, nullptr);
    EXPECT_EQ (midi->getName (64), "MIDI Notes");
    EXPECT_EQ (midi->getCurrentValueAsText(), "Any Octave");
    EXPECT_NEAR (plainValue (p, "tune_retune"), 35.0f, 1.0e-3f);
    EXPECT_EQ (plainValue (p, "tune_on"), 1.0f);
    ASSERT_EQ (p.getChain().size(), 1);
    EXPECT_FALSE (p.getChain()[0]->switchesHard);
    EXPECT_TRUE (p.acceptsMidi());
}

TEST (Veriton, ProgramsSetTheirValuesAndLeaveKeyNotesAndMidiAtTheirDefaults)
{
    struct Row
    {
        const char* name;
        float retune, scale, mode, input, transpose, mix, formant;
    };
    // Scale, mode and input are choice indexes, which is why they are compared exactly while the
    // continuous values allow for float rounding. "Live Stage" is the one row with mode 1, and the
    // latency test below relies on that.
    const Row rows[] = {
        { "Default", 35, 1, 0, 1, 0, 100, 0 },
        { "Natural Pop", 45, 1, 0, 1, 0, 100, 0 },
        { "Hard Tune", 0, 1, 0, 1, 0, 100, 0 },
        { "Reggaeton Tight", 8, 2, 0, 1, 0, 100, 0 },
        { "Trap Glide", 15, 2, 0, 1, 0, 100, 0 },
        { "Ballad - Gentle", 60, 1, 0, 1, 0, 100, 0 },
        { "Chromatic Safety Net", 50, 0, 0, 1, 0, 100, 0 },
        { "Live Stage", 20, 1, 1, 1, 0, 100, 0 },
        { "Low Male Rap", 20, 1, 0, 2, 0, 100, 0 },
        { "Soprano Pop", 25, 1, 0, 0, 0, 100, 0 },
        { "Flamenco Phrygian", 30, 7, 0, 1, 0, 100, 0 },
        { "Octave Down Double", 20, 1, 0, 1, -12, 50, 0 },
        { "R&B - Smooth Runs", 45, 1, 0, 1, 0, 100, 0 },
        { "Rock - Light Touch", 120, 1, 0, 1, 0, 100, 0 },
        { "Natural - Deeper Throat", 35, 1, 0, 1, 0, 100, -2 },
        { "Natural - Lighter Throat", 35, 1, 0, 1, 0, 100, 2 },
    };
    ZTProcessor p;
    ASSERT_EQ (p.getNumPrograms(), (int) std::size (rows));
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.name);
        EXPECT_EQ (p.getProgramName (i), row.name);

        // What a SCAN or the user set before: the key, a note choice and the MIDI mode.
        p.setParameterValue ("tune_key", 7.0f);
        p.setParameterValue ("tune_note3", 2.0f);
        p.setParameterValue ("tune_midi", 2.0f);
        p.setCurrentProgram (i);
        // None of the three values set above is a default, so a program that left one alone would
        // be caught: the key must go from 7 to 0, the note from 2 to 0 and the MIDI mode from 2 to
        // 1.
        EXPECT_EQ (plainValue (p, "tune_key"), 0.0f);
        EXPECT_EQ (plainValue (p, "tune_note3"), 0.0f);
        EXPECT_EQ (plainValue (p, "tune_midi"), 1.0f);

        EXPECT_FLOAT_EQ (plainValue (p, "tune_retune"), row.retune);
        EXPECT_EQ (plainValue (p, "tune_scale"), row.scale);
        EXPECT_EQ (plainValue (p, "tune_mode"), row.mode);
        EXPECT_EQ (plainValue (p, "tune_input"), row.input);
        EXPECT_EQ (plainValue (p, "tune_transpose"), row.transpose);
        EXPECT_FLOAT_EQ (plainValue (p, "tune_mix"), row.mix);
        EXPECT_FLOAT_EQ (plainValue (p, "tune_formant"), row.formant);
    }

    // This program lowers the pitch by 12 semitones at half mix and adds 2.5 of output gain.
    // Loading another one straight after it must bring all three back to 0, 100 and 0, or the next
    // sound would be too loud and doubled an octave down.
    p.setCurrentProgram (programNamed (p, "Octave Down Double"));
    EXPECT_FLOAT_EQ (plainValue (p, "out_gain"), 2.5f);
    p.setCurrentProgram (programNamed (p, "Hard Tune"));
    EXPECT_FLOAT_EQ (plainValue (p, "tune_mix"), 100.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "out_gain"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "tune_transpose"), 0.0f);
}

// The whole SCAN completion through the processor: the preferred-source rule, the module's
// proposals and notes untouched, and the summary.
TEST (Veriton, ScanSummaryGivesSourceSureKeyAndTempo)
{
    struct Case
    {
        const char* name;
        int source;
        float sourceConfidence;
        int key;
        float keyConfidence;
        double bpm;
        const char* summary;
    };
    // Keys count semitones from C, so 9 is A and 2 is D. A confidence of 0.25 is enough to show
    // the key, and a tempo must be above 30. Tempo halves round to the even number: 30.5 reads 30
    // and 31.5 reads 32.
    const Case cases[] = {
        { "key at 0.25 shows", sourceVocal, 0.9f, 9, 0.25f, 0.0, "Vocal - A major" },
        { "key at 0.24 does not", sourceVocal, 0.9f, 9, 0.24f, 0.0, "Vocal" },
        { "no key never shows", sourceVocal, 0.9f, -1, 0.9f, 0.0, "Vocal" },
        { "tempo 30 is left out", sourceVocal, 0.9f, -1, 0.0f, 30.0, "Vocal" },
        { "tempo 30.5 reads 30", sourceVocal, 0.9f, -1, 0.0f, 30.5, "Vocal - 30 BPM" },
        { "tempo 31.5 reads 32", sourceVocal, 0.9f, -1, 0.0f, 31.5, "Vocal - 32 BPM" },
        { "unsure drums read as vocal", sourceDrums, 0.6f, -1, 0.0f, 0.0, "Vocal" },
        { "sure drums stay drums", sourceDrums, 0.8f, -1, 0.0f, 0.0, "Drums" },
        { "source, key, tempo in order", sourceVocal, 0.9f, 2, 0.4f, 95.0, "Vocal - D minor - 95 BPM" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new processor for each row, so no result or setting from an earlier scan can reach
        // this one.
        ZTProcessor p;
        auto features = takeOf (c.source);
        features.sourceConfidence = c.sourceConfidence;
        features.key = c.key;
        // Only the D row is minor; the A rows expect "A major".
        features.minor = c.key == 2;
        features.keyConfidence = c.keyConfidence;
        features.hostBpm = c.bpm;
        features.onsetRate = 2.0f;

        // The completion step reads its input from the scan engine, so the features must be in
        // place before it is called.
        p.scanEngine.features = features;
        p.onScanAnalysed();
        EXPECT_EQ (p.scanResult.summary, c.summary);

        // The reference proposals must be made for the source the completion settled on. Drums at
        // 0.6 confidence end up as vocal, so proposals for drums would be the wrong thing to
        // compare with.
        features.source = p.scanFeatures.source;   // after the preferred-source rule
        EXPECT_TRUE (sameProposalsAndNotes (p.scanResult, moduleProposals (p, features)));
    }
}

// Every program on noise and on a sung tone at two rates: finite output, and an impulse coming
// out at the latency the processor reports once a changed mode has been applied.
TEST (Veriton, EveryProgramRendersFiniteAudioAtItsReportedLatency)
{
    struct Rate
    {
        double rate;
        int studio, live;
    };
    // Expected latencies in samples. They stand for nearly the same time at both rates: 860 at
    // 44.1 kHz and 936 at 48 kHz are about 19.5 ms, 472 and 514 about 10.7 ms. One processor runs
    // through all programs at a rate, so the mode changes on entering "Live Stage" and again on
    // leaving it.
    for (const auto& r : { Rate { 44100.0, 860, 472 }, Rate { 48000.0, 936, 514 } })
    {
        ZTProcessor p;
        hostPrepare (p, r.rate);
        for (int program = 0; program < p.getNumPrograms(); ++program)
        {
            SCOPED_TRACE (juce::String (r.rate) + " Hz, " + p.getProgramName (program));
            p.setCurrentProgram (program);
            const int expected = p.getProgramName (program) == "Live Stage" ? r.live : r.studio;
            // The new latency arrives through the message loop, so it has to be pumped until the
            // figure matches. Going on after a timeout would only produce misleading failures
            // below, hence the assert.
            ASSERT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == expected; }));
            hostPrepare (p, r.rate);
            // The extra 2048 samples leave room for a peak that comes late, so it is reported at
            // its real position instead of being cut off.
            EXPECT_EQ (impulseDelay (p, expected + 2048), expected);

            auto n = noise ((int) r.rate / 2, program);
            render (p, n);
            EXPECT_EQ (firstNonFinite (n), -1);
            auto tone = sungTone (196.0, (int) r.rate / 2, r.rate);
            render (p, tone);
            EXPECT_EQ (firstNonFinite (tone), -1);
        }
    }
}

// Here the host prepares only once. Both mode changes happen on a processor already in use, and
// the impulse must come out at the new latency without a second hostPrepare, unlike in the test
// above.
TEST (Veriton, LiveStageWithoutAnEditorReachesTheReportedLatencyAndDefaultBringsStudioBack)
{
    ZTProcessor p;
    hostPrepare (p, 48000.0);
    ASSERT_EQ (p.getLatencySamples(), 936);
    p.setCurrentProgram (programNamed (p, "Live Stage"));
    ASSERT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == 514; }));
    // The reported figure alone could change without the module following, so the mode it was
    // really prepared for is read too; 1 is Live. The cast to a reference throws if the first slot
    // is not the pitch module.
    EXPECT_EQ (dynamic_cast<PitchCorrect&> (*p.getChain()[0]).preparedMode.load(), 1);
    EXPECT_EQ (impulseDelay (p, 4096), 514);

    p.setCurrentProgram (0);
    ASSERT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == 936; }));
    EXPECT_EQ (impulseDelay (p, 4096), 936);
}

// A steady A3 with C4 held: "As Played" moves it to C4, "Off" leaves it where the scale puts it.
TEST (Veriton, HeldMidiNoteSteersThePitchOnlyWhenMidiIsOn)
{
    struct Case
    {
        float midi;
        double expectedHz;
    };
    for (const auto& c : { Case { 2.0f, 261.63 }, Case { 0.0f, 220.0 } })
    {
        SCOPED_TRACE (c.midi);
        ZTProcessor p;
        p.setParameterValue ("tune_midi", c.midi);
        hostPrepare (p, 48000.0);
        // The note starts at sample 0 and gets no note-off, so it is held for the whole 72000
        // samples, or 1.5 s. Note 60 is C4, 261.63 Hz.
        juce::MidiBuffer events;
        events.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        auto tone = sungTone (220.0, 72000, 48000.0, 0.0);
        render (p, tone, events);
        EXPECT_EQ (firstNonFinite (tone), -1);
        // Measured over the last 24000 of the 72000 samples, after a full second for the
        // correction to settle. The tolerance of 0.75 Hz is about 5 cents at C4 and 6 at A3, far
        // less than the three semitones between the two expected pitches.
        EXPECT_NEAR (strongestBetween (tone, 180.0, 300.0, 48000.0, 48000, 24000), c.expectedHz, 0.75);
    }
}

TEST (Veriton, StateRoundTripKeepsEveryParameter)
{
    ZTProcessor source;
    // Values away from the defaults, including a negative and a fractional one, because a fresh
    // processor would pass for a restored one if the source still held its defaults.
    const std::pair<const char*, float> values[] = { { "tune_key", 5 }, { "tune_scale", 9 }, { "tune_note4", 2 }, { "tune_retune", 77 },
                                                     { "tune_mode", 1 }, { "tune_formant", -1.5f }, { "tune_midi", 2 },
                                                     { "out_gain", -3 } };
    for (const auto& [id, value] : values)
        source.setParameterValue (id, value);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    ZTProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    // The comparison covers the whole parameter list, so those not set above must come back as
    // well. The scan command is left out.
    for (const auto& id : parameterIds (source))
        if (id != "scan_cmd")
            EXPECT_EQ (plainValue (restored, id), plainValue (source, id)) << id;
    // The loop only compares the two processors with each other and would also pass if the source
    // had ignored the setting. A fixed number rules that out for the MIDI mode.
    EXPECT_EQ (plainValue (restored, "tune_midi"), 2.0f);
}

// The tuning cell on screen follows the note the module targets.
TEST (Veriton, EditorKeyboardMarksTheHeldNote)
{
    expectKeyboardMarksTheHeldA (0);
}
