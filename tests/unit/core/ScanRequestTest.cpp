/*
 * These tests drive a scan from its finished analysis to the parameters and back. The helper
 * complete() stores a feature record in the engine and runs the processor's completion, which
 * fills scanResult and raises scanResultReady. Apply then writes the proposals to the parameters
 * and keeps the old values in undoSnapshot, and Undo reads them back from there. Host commands
 * arrive through the scan_cmd parameter, so those tests have to pump the message loop before they
 * look at the outcome. The last test compares the printed report character by character.
 */
#include "core/ZTProcessor.h"
#include "core/scan/KeyEstimation.h"
#include "tests/testproduct/TestProduct.h"
#include "tests/testproduct/TestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <map>

using namespace zt;
using zt::test::ScopedEnv;
using zt::test::pumpUntil;

namespace
{
// Keeps the product configuration of a test from leaking into the next one.
struct ScopedConfig
{
    ScopedConfig() : saved (test::config()) {}
    // Restoring in the destructor also covers a failed ASSERT, which returns from the test body
    // early.
    ~ScopedConfig() { test::config() = saved; }
    test::Config saved;
};

// Each case builds its own processor, so no waiting result, Undo copy or pending command carries
// over from the case before.
std::unique_ptr<ZTProcessor> makeProcessor()
{
    auto p = std::make_unique<ZTProcessor>();
    p->prepareToPlay (48000.0, 512);
    return p;
}

// Hands the engine a finished record and runs the completion, as the engine thread's post would.
void complete (ZTProcessor& p, const ScanFeatures& features)
{
    {
        // The inner scope gives the lock back before the completion runs, so onScanAnalysed() is
        // not entered with the test still holding it.
        const juce::ScopedLock sl (p.scanEngine.lock);
        p.scanEngine.features = features;
    }
    p.onScanAnalysed();
}

// The default confidence of 0.9 is high enough that a preferred source does not replace the
// detection. A default ScanFeatures {} stands for the opposite case, a scan that did not hear
// enough.
ScanFeatures validFeatures (int source = sourceAudio, float confidence = 0.9f)
{
    ScanFeatures f;
    f.valid = true;
    f.seconds = 4.0f;
    f.source = source;
    f.sourceConfidence = confidence;
    return f;
}

// Reads the value in the parameter's own units, such as -3 for gain_gain, where getValue() would
// give 0 to 1. The ID must exist, because the pointer is dereferenced unchecked.
float plain (ZTProcessor& p, const char* id) { return *p.getState().getRawParameterValue (id); }

// Every parameter's normalised value, by ID.
std::map<juce::String, float> snapshotOf (ZTProcessor& p)
{
    // Comparing two of these maps compares IDs and exact floats, so a single EXPECT_EQ shows that
    // no listed parameter moved.
    std::map<juce::String, float> values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->getParameterID()] = ranged->getValue();
    return values;
}

// Records change gestures so a test can see that every value arrived in its own.
struct GestureLog : juce::AudioProcessorListener
{
    // Value changes are ignored on purpose: the log holds just the begin (true) and end (false) of
    // gestures, in order of arrival.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ index, true }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ index, false }); }
    std::vector<std::pair<int, bool>> events;
};

// Listeners are told a parameter's index, not its ID, so expected gestures have to be translated
// first.
int indexOf (ZTProcessor& p, const char* id) { return p.getState().getParameter (id)->getParameterIndex(); }
} // namespace

TEST (ScanResult, SetKeepsFirstPositionAndNotesStopAtTwelve)
{
    ScanResult r;
    r.set ("a", 1.0f);
    r.set ("b", 2.0f);
    r.set ("a", 3.0f); // a later module wins, in the earlier module's place
    ASSERT_EQ (r.proposals.size(), 2u);
    EXPECT_EQ (r.proposals[0].paramId, "a");
    EXPECT_EQ (r.proposals[0].value, 3.0f);
    EXPECT_EQ (r.proposals[1].paramId, "b");

    // Thirteen notes are offered and twelve stay. Since the last one kept is "note 12", a full
    // list refuses the newcomer and does not push out the oldest.
    for (int i = 1; i <= 13; ++i)
        r.addNote ("note " + juce::String (i));
    EXPECT_EQ (r.notes.size(), 12);
    EXPECT_EQ (r.notes[11], "note 12");

    r.clear();
    EXPECT_TRUE (r.proposals.empty() && r.notes.isEmpty() && r.summary.isEmpty());
}

TEST (ScanCompletion, PreferredSourceReplacesOnlyAnUnsureDetection)
{
    struct Case { int preferred, detected; float confidence; int source; float sourceConfidence; };
    // The 0.5 and 0.75 rows bracket the limit: 0.5 is unsure enough to be replaced, 0.75 already
    // is not. A replaced source also gets a new confidence, so the first row goes in with 0.5 and
    // comes out with 0.6.
    const Case cases[] = {
        { sourceVocal, sourceGuitar, 0.5f, sourceVocal, 0.6f },       // unsure: the product's source
        { sourceVocal, sourceFullMix, 0.5f, sourceFullMix, 0.5f },    // a full mix is kept
        { sourceVocal, sourceGuitar, 0.8f, sourceGuitar, 0.8f },      // a confident detection is kept
        { sourceVocal, sourceGuitar, 0.75f, sourceGuitar, 0.75f },
        { sourceVocal, sourceVocal, 0.2f, sourceVocal, 0.2f },        // agrees: untouched
        { sourceAudio, sourceGuitar, 0.1f, sourceGuitar, 0.1f },      // no preference
    };
    for (const auto& c : cases)
    {
        // Declared inside the loop, so the preference of one row is gone before the next row
        // starts.
        ScopedConfig restore;
        test::config().preferredSource = c.preferred;
        auto p = makeProcessor();
        complete (*p, validFeatures (c.detected, c.confidence));
        EXPECT_EQ (p->scanFeatures.source, c.source) << c.preferred << " " << c.detected << " " << c.confidence;
        EXPECT_EQ (p->scanFeatures.sourceConfidence, c.sourceConfidence) << c.detected << " " << c.confidence;
        // The summary must be made after the replacement: in the first row a guitar was detected,
        // yet the text has to start with the vocal name.
        EXPECT_TRUE (p->scanResult.summary.startsWith (sourceKindName (c.source))) << p->scanResult.summary;
    }
}

TEST (ScanCompletion, ValidResultAsksEveryModuleThenTheProduct)
{
    auto p = makeProcessor();
    p->setParameterValue ("trim_on", 0.0f); // modules are asked whether on or off
    complete (*p, validFeatures());

    EXPECT_TRUE (p->scanResultReady);
    // ASSERT rather than EXPECT, because the next lines index into the vector and would read past
    // its end if it were shorter.
    ASSERT_EQ (p->scanResult.proposals.size(), 2u);
    EXPECT_EQ (p->scanResult.proposals[0].paramId, "gain_gain");
    EXPECT_EQ (p->scanResult.proposals[1].paramId, "trim_gain");
    EXPECT_EQ (p->scanResult.notes, juce::StringArray ({ "Test product finisher ran." }));
}

TEST (ScanCompletion, DefaultSummaryAddsTheKeyOnlyWhenKnownAndLikely)
{
    struct Case { int key; float confidence; bool withKey; };
    // Key 0 is a real key, so "known" cannot be tested as non-zero; -1 means unknown, however high
    // the confidence. The confidence has to exceed 0.3: 0.31 shows the key and 0.3 does not.
    const Case cases[] = { { 9, 0.9f, true }, { 0, 0.31f, true }, { 9, 0.3f, false }, { -1, 0.9f, false } };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        auto f = validFeatures (sourceVocal);
        f.key = c.key;
        f.minor = true;
        f.keyConfidence = c.confidence;
        complete (*p, f);
        // The key's wording comes from describeKey() itself, so this checks when and how the key
        // is joined to the source, not how it is spelled.
        const auto expected = c.withKey ? "Vocal - " + describeKey (p->scanFeatures) : juce::String ("Vocal");
        EXPECT_EQ (p->scanResult.summary, expected) << c.key << " " << c.confidence;
    }
}

// A scan that heard too little still counts as a ready result, so its message can be shown and
// Apply can be pressed. Apply then has no proposals to write, but it still takes an Undo copy and
// renames the preset.
TEST (ScanCompletion, NotEnoughAudioProposesNothingAndApplyOnlyNamesIt)
{
    auto p = makeProcessor();
    complete (*p, ScanFeatures {});

    EXPECT_TRUE (p->scanResultReady);
    EXPECT_EQ (p->scanResult.summary, "Not enough audio");
    EXPECT_EQ (p->scanResult.notes,
               juce::StringArray ({ "SCAN needs at least 2 seconds of playing audio. Press play and try again." }));
    EXPECT_TRUE (p->scanResult.proposals.empty());

    const auto before = snapshotOf (*p);
    p->applyScan();
    EXPECT_EQ (snapshotOf (*p), before);
    EXPECT_TRUE (p->undoSnapshot.isValid());
    EXPECT_EQ (juce::String (p->presetName), "SCAN: Not enough audio");
}

TEST (ScanApply, ApplyThenUndoRestoresEveryParameterOnce)
{
    auto p = makeProcessor();
    // These values differ from the defaults that other tests here rely on (gain 0, mix 100, input
    // gain 0), so an Undo that merely reset the parameters would not match the copy taken below.
    p->setParameterValue ("gain_gain", 7.3f);
    p->setParameterValue ("gain_mode", 1.0f);
    p->setParameterValue ("mix", 37.0f);
    p->setParameterValue ("in_gain", -5.5f);
    const auto before = snapshotOf (*p);

    p->applyScan(); // nothing waiting: nothing happens
    EXPECT_FALSE (p->undoSnapshot.isValid());

    complete (*p, validFeatures());
    GestureLog log;
    // Listening just around Apply keeps other changes out of the log. The listener must be removed
    // before the log goes out of scope, or the processor would keep a pointer to a dead object.
    p->addListener (&log);
    p->applyScan();
    p->removeListener (&log);

    // The proposal is written as a value, not added to the old one: from 7.3 the gain goes to -3,
    // not to 4.3.
    EXPECT_EQ (plain (*p, "gain_gain"), -3.0f);
    EXPECT_EQ (plain (*p, "trim_gain"), -3.0f);
    // Each gesture must close before the next one opens. Opening both and then closing both would
    // give true, true, false, false and fail here.
    const std::vector<std::pair<int, bool>> gestures { { indexOf (*p, "gain_gain"), true }, { indexOf (*p, "gain_gain"), false },
                                                       { indexOf (*p, "trim_gain"), true }, { indexOf (*p, "trim_gain"), false } };
    EXPECT_EQ (log.events, gestures);
    // Apply uses up the ready flag but leaves the result readable, and the next Apply finds
    // nothing waiting.
    EXPECT_FALSE (p->scanResultReady);
    EXPECT_EQ (p->scanResult.proposals.size(), 2u); // the proposals stay
    EXPECT_EQ (juce::String (p->presetName), "SCAN: Audio");
    EXPECT_EQ (juce::String (p->scanNotes), "Audio\nTest product finisher ran.");

    p->applyScan(); // already applied: a second Apply must not replace the Undo copy
    // Had this call taken a fresh copy, the Undo after it would bring back -3 for the gain and not
    // 7.3.
    p->undoScan();
    EXPECT_EQ (snapshotOf (*p), before);
    EXPECT_EQ (juce::String (p->presetName), "Before SCAN");
    EXPECT_FALSE (p->undoSnapshot.isValid());

    p->setParameterValue ("mix", 80.0f);
    p->presetName = "Edited";
    p->undoScan(); // only one Undo per Apply
    EXPECT_EQ (plain (*p, "mix"), 80.0f);
    EXPECT_EQ (juce::String (p->presetName), "Edited");
}

TEST (ScanApply, ProposalsThatAreNotNumbersOrCommandsAreSkipped)
{
    auto p = makeProcessor();
    complete (*p, validFeatures());
    // The odd proposals are added after the completion, because the completion fills scanResult
    // itself. They join the two regular ones.
    p->scanResult.set ("mix", std::nanf (""));
    p->scanResult.set ("in_gain", INFINITY);
    p->scanResult.set ("out_gain", -INFINITY);
    p->scanResult.set ("scan_cmd", 2.0f);
    p->scanResult.set ("no_such_param", 1.0f);
    p->applyScan();
    // A command written to scan_cmd is acted on through the message loop, so without this wait the
    // idle check below could pass before a scan had the chance to start.
    zt::test::pumpMessages (50);

    EXPECT_EQ (plain (*p, "mix"), 100.0f);
    EXPECT_EQ (plain (*p, "in_gain"), 0.0f);
    EXPECT_EQ (plain (*p, "out_gain"), 0.0f);
    EXPECT_EQ (plain (*p, "scan_cmd"), 0.0f);
    EXPECT_EQ (plain (*p, "gain_gain"), -3.0f); // the finite ones still arrive
    EXPECT_EQ (p->scanEngine.state.load(), (int) scanIdle);
}

TEST (ScanApply, UndoCopyComesBackWhole)
{
    // The Undo copy is restored as it was kept; should it have lost a parameter or a value, that
    // parameter returns to its default rather than keeping the applied value.
    auto p = makeProcessor();
    complete (*p, validFeatures());
    p->applyScan();
    // Establishes that the gain has left its default, so the 0 expected after Undo cannot be a
    // value that simply stayed put.
    ASSERT_EQ (plain (*p, "gain_gain"), -3.0f);

    // A ValueTree is a handle to shared data, so the edits below change the processor's own Undo
    // copy. One parameter is missing, one holds NaN, and scan_cmd holds a command that Undo must
    // not run.
    auto gain = p->undoSnapshot.getChildWithProperty ("id", "gain_gain");
    p->undoSnapshot.removeChild (gain, nullptr);
    p->undoSnapshot.getChildWithProperty ("id", "trim_gain").setProperty ("value", std::nan (""), nullptr);
    p->undoSnapshot.getChildWithProperty ("id", "scan_cmd").setProperty ("value", 2.0, nullptr);
    p->undoScan();
    zt::test::pumpMessages (50);

    EXPECT_EQ (plain (*p, "gain_gain"), 0.0f);
    EXPECT_EQ (plain (*p, "trim_gain"), 0.0f);
    EXPECT_EQ (plain (*p, "scan_cmd"), 0.0f);
    EXPECT_EQ (p->scanEngine.state.load(), (int) scanIdle);
}

TEST (ScanRequest, OverlayActions)
{
    auto p = makeProcessor();
    complete (*p, validFeatures());
    // Discarding lowers the ready flag and leaves the proposals in place, so the Apply that
    // follows must go by the flag and not by the list.
    p->discardScanResult();
    EXPECT_FALSE (p->scanResultReady);
    EXPECT_EQ (p->scanResult.proposals.size(), 2u); // discarded, not cleared
    p->applyScan();
    EXPECT_FALSE (p->undoSnapshot.isValid());

    p->startScan();
    EXPECT_EQ (p->scanEngine.state.load(), (int) scanListening);
    EXPECT_TRUE (p->scanResult.proposals.empty());
    // Finishing is a request left for the engine. No audio is processed in this test, so the flag
    // is still up when it is read.
    p->requestScanFinish();
    EXPECT_TRUE (p->scanEngine.finishRequested.load());
    p->cancelScan();
    EXPECT_EQ (p->scanEngine.state.load(), (int) scanIdle);
    EXPECT_FALSE (p->scanResultReady);
    EXPECT_TRUE (p->scanResult.summary.isEmpty());
}

TEST (ScanRequest, HostCommandStartsAScanAndReturnsToIdle)
{
    struct Case { int command; int pendingAfter; };
    // Command 1 scans and leaves the result for the user. Command 2 scans and applies, so it stays
    // pending until the completion takes it.
    for (const auto c : { Case { 1, 0 }, Case { 2, 2 } })
    {
        auto p = makeProcessor();
        const float gainBefore = plain (*p, "gain_gain");
        complete (*p, validFeatures());
        ASSERT_TRUE (p->scanResultReady);

        auto* cmd = p->getState().getParameter ("scan_cmd");
        // The host interface takes normalised values, so command 2 has to be converted to its
        // place between 0 and 1 first.
        cmd->setValueNotifyingHost (cmd->convertTo0to1 ((float) c.command));
        EXPECT_TRUE (pumpUntil ([&] { return cmd->getValue() == 0.0f; })) << c.command;
        EXPECT_EQ (p->scanEngine.state.load(), (int) scanListening) << c.command;
        EXPECT_FALSE (p->scanResultReady) << c.command; // the old result is gone
        EXPECT_EQ (p->pendingScanCommand.load(), c.pendingAfter) << c.command;

        // The next completion applies at once only after "Apply".
        complete (*p, validFeatures());
        // After command 1 the result is still waiting and there is no Undo copy. After command 2
        // it has been applied: flag down, copy kept, gain at -3.
        EXPECT_EQ (p->scanResultReady.load(), c.command == 1) << c.command;
        EXPECT_EQ (p->undoSnapshot.isValid(), c.command == 2) << c.command;
        EXPECT_EQ (plain (*p, "gain_gain"), c.command == 2 ? -3.0f : gainBefore) << c.command;
        EXPECT_EQ (p->pendingScanCommand.load(), 0);
        p->cancelScan();
    }
}

TEST (ScanRequest, CancelOrANewScanWithdrawsAPendingApply)
{
    enum Then { cancel, editorScan };
    for (const auto then : { cancel, editorScan })
    {
        auto p = makeProcessor();
        const float gainBefore = plain (*p, "gain_gain");
        auto* cmd = p->getState().getParameter ("scan_cmd");
        cmd->setValueNotifyingHost (cmd->convertTo0to1 (2.0f));
        // Waits until the command has been taken up, so that there is a pending Apply to withdraw.
        // Cancelling earlier would prove nothing.
        ASSERT_TRUE (pumpUntil ([&] { return cmd->getValue() == 0.0f; }));
        ASSERT_EQ (p->pendingScanCommand.load(), 2);

        if (then == cancel)
            p->cancelScan();
        else
            p->startScan();
        complete (*p, validFeatures());
        EXPECT_TRUE (p->scanResultReady) << then; // offered to the user, not applied
        EXPECT_FALSE (p->undoSnapshot.isValid()) << then;
        EXPECT_EQ (plain (*p, "gain_gain"), gainBefore) << then;
        p->cancelScan();
    }
}

TEST (ScanReport, VerboseLevelsPrintTheirLines)
{
    auto features = validFeatures (sourceVocal);
    features.seconds = 3.25f;

    {
        ScopedEnv verbose ("ZT_VERBOSE", "1");
        auto p = makeProcessor();
        // Capturing starts after the processor is built, so the text compared is what the
        // completion prints.
        testing::internal::CaptureStdout();
        complete (*p, features);
        EXPECT_EQ (testing::internal::GetCapturedStdout(),
                   "SCAN[ZTTEST] Vocal (3.25 s analysed)\n"
                   "  - Test product finisher ran.\n"
                   "    gain_gain = -3\n"
                   "    trim_gain = -3\n");
    }
    {
        // Level 2 keeps the lines of level 1 and puts the measured features and one line per
        // resonance between the notes and the proposals.
        ScopedEnv verbose ("ZT_VERBOSE", "2");
        auto f = features;
        f.voiced = 0.5f;
        f.pitchHz = 220.125f;
        f.pitchDevCents = 12.5f;
        f.onsetRate = 3.0f;
        f.lowDb = -6.02f;
        f.centroidHz = 1234.5678f; // six significant digits
        f.lufs = -14.25f;
        f.crestDb = 11.0f;
        f.tilt = -4.5f;
        f.sibilanceDb = 3.0f;
        f.sibilanceHz = 6500.0f;
        // The fields print in this order as frequency, gain and Q, so the second entry becomes
        // "2512.25 Hz +4.5 dB q12".
        f.resonances = { { 1000.0f, 10.0f, 8.0f }, { 2512.25f, 4.5f, 12.0f } };
        auto p = makeProcessor();
        testing::internal::CaptureStdout();
        complete (*p, f);
        EXPECT_EQ (testing::internal::GetCapturedStdout(),
                   "SCAN[ZTTEST] Vocal (3.25 s analysed)\n"
                   "  - Test product finisher ran.\n"
                   "    [features] source=Vocal voiced=0.5 pitch=220.125 dev=12.5 onsets=3 low=-6.02 cent=1234.57 "
                   "lufs=-14.25 crest=11 tilt=-4.5 sib=3@6500\n"
                   "    [res] 1000 Hz +10 dB q8\n"
                   "    [res] 2512.25 Hz +4.5 dB q12\n"
                   "    gain_gain = -3\n"
                   "    trim_gain = -3\n");
    }
    {
        ScopedEnv verbose ("ZT_VERBOSE", nullptr);
        auto p = makeProcessor();
        testing::internal::CaptureStdout();
        complete (*p, features);
        EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
    }
    {
        ScopedEnv verbose ("ZT_VERBOSE", "1");
        auto p = makeProcessor();
        testing::internal::CaptureStdout();
        // A scan without enough audio is reported too, with 0 s and the advice note, and no
        // parameter lines because nothing was proposed.
        complete (*p, ScanFeatures {});
        EXPECT_EQ (testing::internal::GetCapturedStdout(),
                   "SCAN[ZTTEST] Not enough audio (0 s analysed)\n"
                   "  - SCAN needs at least 2 seconds of playing audio. Press play and try again.\n");
    }
}
