#include "tests/products/ProductTestSupport.h"
#include "tests/products/common/SungTone.h"
#include "tests/products/common/TuneKeyboard.h"
#include "tests/testproduct/TestSupport.h"
#include <cmath>
#include <map>

using namespace zt;
using namespace zt::producttest;

namespace
{
// A parameter's expected plain value, and the text the host shows for it where that says more.
struct Expected
{
    const char* id;
    float value;
    const char* text = nullptr;
};

// What a fresh vocal suite holds where it differs from, or is worth stating beside, the declared
// defaults: four modules off, nine on, a gentle expander, a low cut at 90 Hz and light space.
const Expected freshValues[] = {
    { "gate_on", 0 }, { "tune_on", 0 }, { "eq_on", 1 }, { "res_on", 1 }, { "ds_on", 1 }, { "opto_on", 1 },
    { "fet_on", 1 }, { "exc_on", 1 }, { "air_on", 1 }, { "dbl_on", 0 }, { "dly_on", 1 }, { "verb_on", 1 },
    { "rise_on", 0 },
    { "eq_b1_use", 1 }, { "eq_b1_on", 1 }, { "eq_b1_type", 3, "Low Cut" }, { "eq_b1_freq", 90 },
    { "eq_b1_slope", 2, "18 dB/oct" },
    { "gate_mode", 1, "Expand" }, { "gate_range", 10 }, { "gate_thresh", -50 }, { "gate_attack", 2 },
    { "gate_hold", 60 }, { "gate_release", 200 },
    { "res_latency", 1, "Low" }, { "res_depth", 25 }, { "res_lowfreq", 500 },
    { "opto_gain", 3 }, { "fet_output", 1.5f }, { "air_gain", 2 }, { "dly_mix", 11 }, { "dly_duck", 40 }, { "verb_mix", 14 },
};

// Every parameter of the layout against the table: a listed one at its value (and text), any other
// at its declared default.
void expectFreshValues (ZTProcessor& p)
{
    std::map<juce::String, const Expected*> listed;
    for (const auto& e : freshValues)
        listed[e.id] = &e;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || ranged->getParameterID() == "scan_cmd")
            continue;
        const auto id = ranged->getParameterID();
        if (auto it = listed.find (id); it != listed.end())
        {
            EXPECT_NEAR (plainValue (p, id), it->second->value, 1.0e-4f) << id;
            if (it->second->text != nullptr)
                EXPECT_EQ (ranged->getCurrentValueAsText(), it->second->text) << id;
            listed.erase (it);
        }
        else
        {
            EXPECT_NEAR (ranged->getValue(), ranged->getDefaultValue(), 1.0e-6f) << id;   // a skewed round trip
        }
    }
    for (const auto& [id, e] : listed)
        ADD_FAILURE() << "the layout has no " << id;
}
} // namespace

TEST (Parvane, FreshInstanceAndProgramZeroHoldTheVocalDefaults)
{
    ZTProcessor p;
    {
        SCOPED_TRACE ("fresh");
        expectFreshValues (p);
    }
    p.setCurrentProgram (programNamed (p, "R&B - Lush"));
    p.setCurrentProgram (0);
    SCOPED_TRACE ("program 0 after \"R&B - Lush\"");
    expectFreshValues (p);
}

// Every program loaded after every other holds exactly what it holds loaded into a fresh instance.
TEST (Parvane, EveryProgramIsTheSameAfterEveryOther)
{
    ZTProcessor walker;
    const int count = walker.getNumPrograms();
    for (int n = 0; n < count; ++n)
    {
        ZTProcessor fresh;
        fresh.setCurrentProgram (n);
        const auto expected = normalisedValues (fresh);
        for (int m = 0; m < count; ++m)
        {
            walker.setCurrentProgram (m);
            walker.setCurrentProgram (n);
            EXPECT_EQ (differences (expected, normalisedValues (walker)), "") << "program " << n << " after " << m;
        }
    }
}

// The programs by name, with what each switches and the delay note it picks (by its text).
TEST (Parvane, ProgramsSwitchModulesAndPickNotesAsNamed)
{
    const struct
    {
        const char* name;
        bool tune, gate, dbl, dly, verb, exc;
        const char* note;   // dly_divl's text
    } programs[] = {
        { "Default", false, false, false, true, true, true, "1/4" },
        { "Reggaeton Lead", true, false, false, true, true, true, "1/8D" },
        { "Trap - Tuned & Dry", true, false, false, true, true, true, "1/4" },
        { "R&B - Lush", true, false, true, true, true, true, "1/4D" },
        { "Podcast / Spoken", false, true, false, false, false, false, "1/4" },
        { "Dry & Upfront", false, false, false, false, false, true, "1/4" },
        { "Ballad - Natural", false, false, false, true, true, true, "1/4" },
        { "Rap - Punchy", false, false, false, true, true, true, "1/8" },
        { "Pop - Bright & Polished", true, false, false, true, true, true, "1/4" },
        { "Rock - Gritty & Present", false, false, false, true, true, true, "1/4" },
        { "Reggaeton - Hook Doubled", true, false, true, true, true, true, "1/8D" },
    };
    ZTProcessor p;
    ASSERT_EQ (p.getNumPrograms(), (int) std::size (programs));
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto& row = programs[i];
        ASSERT_EQ (p.getProgramName (i), row.name);
        SCOPED_TRACE (row.name);
        p.setCurrentProgram (i);
        EXPECT_EQ (plainValue (p, "tune_on"), row.tune ? 1.0f : 0.0f);
        EXPECT_EQ (plainValue (p, "gate_on"), row.gate ? 1.0f : 0.0f);
        EXPECT_EQ (plainValue (p, "dbl_on"), row.dbl ? 1.0f : 0.0f);
        EXPECT_EQ (plainValue (p, "dly_on"), row.dly ? 1.0f : 0.0f);
        EXPECT_EQ (plainValue (p, "verb_on"), row.verb ? 1.0f : 0.0f);
        EXPECT_EQ (plainValue (p, "exc_on"), row.exc ? 1.0f : 0.0f);
        EXPECT_EQ (p.getState().getParameter ("dly_divl")->getCurrentValueAsText(), row.note);
    }

    // The spoken-word program opens the expander on the settings of "Default".
    p.setCurrentProgram (programNamed (p, "Podcast / Spoken"));
    for (const auto& e : freshValues)
        if (juce::String (e.id).startsWith ("gate_") && juce::String (e.id) != "gate_on")
            EXPECT_NEAR (plainValue (p, e.id), e.value, 1.0e-4f) << e.id;
}

// From one tuned program to the next, with audio running, the tuning switch never passes through off.
TEST (Parvane, TunedProgramAfterTunedProgramKeepsTuningOn)
{
    struct Recorder : juce::AudioProcessorValueTreeState::Listener
    {
        std::vector<float> values;
        void parameterChanged (const juce::String&, float value) override { values.push_back (value); }
    } recorder;

    constexpr double rate = 48000.0;
    ZTProcessor p;
    hostPrepare (p, rate);
    double phase = 0.0;
    p.setCurrentProgram (programNamed (p, "Reggaeton Lead"));
    renderSine (p, 220.0, 2048, rate, phase);
    ASSERT_EQ (plainValue (p, "tune_on"), 1.0f);

    p.getState().addParameterListener ("tune_on", &recorder);
    p.setCurrentProgram (programNamed (p, "Pop - Bright & Polished"));
    renderSine (p, 220.0, 2048, rate, phase);
    test::pumpMessages (20);
    p.getState().removeParameterListener ("tune_on", &recorder);

    for (float value : recorder.values)
        EXPECT_EQ (value, 1.0f);
    EXPECT_EQ (plainValue (p, "tune_on"), 1.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "tune_retune"), 60.0f);
}

namespace
{
struct Proposal
{
    const char* id;
    float value;
};

ScanFeatures vocalTake (float pitchDevCents = 0.0f, float floorDb = -95.0f, float rmsDb = -35.0f, float sibilanceDb = 0.0f)
{
    auto f = takeOf (sourceVocal);
    f.pitchDevCents = pitchDevCents;
    f.floorDb = floorDb;
    f.rmsDb = rmsDb;
    f.sibilanceDb = sibilanceDb;
    return f;
}

const juce::String sibilantNote ("Very sibilant take: exciter off, de-esser 12 dB - the compressors after it would bring "
                                 "the s's back");
} // namespace

// One table of takes and module proposals through the finisher: the summary, every proposal in
// order and every note.
TEST (Parvane, FinisherSwitchesModulesLimitsProposalsAndWritesTheSummary)
{
    auto keyed = vocalTake();
    keyed.key = 9;
    keyed.minor = true;
    keyed.keyConfidence = 0.5f;
    keyed.hostBpm = 122.5;
    auto unsure = keyed;
    unsure.keyConfidence = 0.3f;
    unsure.hostBpm = 123.5;
    auto guitar = takeOf (sourceGuitar);
    guitar.key = 2;
    guitar.keyConfidence = 0.8f;
    auto drums = takeOf (sourceDrums);
    drums.pitchDevCents = 30.0f;
    drums.floorDb = -60.0f;
    drums.rmsDb = -35.0f;
    drums.sibilanceDb = 30.0f;
    drums.harshDb = 4.0f;
    auto harsh = vocalTake();
    harsh.harshDb = 3.5f;
    auto justHarsh = vocalTake();
    justHarsh.harshDb = 3.0f;

    juce::StringArray twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.add ("module note " + juce::String (i));

    struct Case
    {
        const char* name;
        ScanFeatures features;
        std::vector<Proposal> in;
        juce::StringArray notesIn;
        std::vector<Proposal> out;   // after the module proposals: fet_on, tune_on, gate_on, res_on, then the rest
        juce::StringArray notesOut;
        juce::String summary = "Lead vocal";
    };
    const auto tail = [] (float tune, float gate, float res, std::vector<Proposal> more = {})
    {
        std::vector<Proposal> all { { "fet_on", 1 }, { "tune_on", tune }, { "gate_on", gate }, { "res_on", res } };
        all.insert (all.end(), more.begin(), more.end());
        return all;
    };
    const auto with = [] (std::vector<Proposal> a, const std::vector<Proposal>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Proposal> sibilantTail { { "exc_on", 0 }, { "ds_on", 1 }, { "ds_range", 12 }, { "ds_thresh", -8 } };

    const Case cases[] = {
        { "22 cents: tuning stays off", vocalTake (22.0f), {}, {}, tail (0, 0, 0), {} },
        { "22.5 cents: tuning on, rounded to even", vocalTake (22.5f), {}, {}, tail (1, 0, 0),
          { "Tuning on: the performance drifts about 22 cents from the notes" } },
        { "floor -60, voice -35: expander on", vocalTake (0.0f, -60.0f, -35.0f), {},
          { "Expander between phrases: -12 dB of room" }, tail (0, 1, 0),
          { "Expander between phrases: -12 dB of room", "Expander on: the floor between phrases is only 25 dB under the voice" } },
        { "gap of 30 dB: expander off", vocalTake (0.0f, -65.0f, -35.0f), {}, {}, tail (0, 0, 0), {} },
        { "floor -95: expander notes removed in any case", vocalTake (0.0f, -95.0f, -35.0f), {},
          { "Expander 15 dB below the playing", "a gentle expander just tidies the gaps", "De-esser at 6.5 kHz", "EXPANDER" },
          tail (0, 0, 0), { "De-esser at 6.5 kHz" } },
        { "drums: no expander, no sibilant rule", drums, { { "exc_amount", 15 }, { "ds_range", 8 } },
          { "Expander under the notes" }, with ({ { "exc_amount", 15 }, { "ds_range", 8 } }, tail (1, 0, 1)),
          { "Tuning on: the performance drifts about 30 cents from the notes" }, "Drums" },
        { "product limits, IDs exact",
          vocalTake(),
          { { "eq_b3_gain", -5 }, { "eq_b1_gain", 4.5f }, { "eq_b2_gain", 2 }, { "eq_b3_q", 8 }, { "EQ_B4_GAIN", -5 },
            { "dly_duck", 20 }, { "verb_mix", 25 }, { "Verb_mix", 25 }, { "dly_mix", 20 }, { "exc_amount", 30 },
            { "res_depth", 50 }, { "ds_range", 14 } },
          {},
          with ({ { "eq_b3_gain", -3 }, { "eq_b1_gain", 3 }, { "eq_b2_gain", 2 }, { "eq_b3_q", 8 }, { "EQ_B4_GAIN", -5 },
                  { "dly_duck", 35 }, { "verb_mix", 18 }, { "Verb_mix", 25 }, { "dly_mix", 13 }, { "exc_amount", 20 },
                  { "res_depth", 35 }, { "ds_range", 10 } },
                tail (0, 0, 0)),
          {} },
        { "inside the limits: untouched", vocalTake(),
          { { "dly_duck", 60 }, { "verb_mix", 12 }, { "dly_mix", 9 }, { "exc_amount", 10 }, { "res_depth", 20 }, { "ds_range", 6 } },
          {},
          with ({ { "dly_duck", 60 }, { "verb_mix", 12 }, { "dly_mix", 9 }, { "exc_amount", 10 }, { "res_depth", 20 },
                  { "ds_range", 6 } },
                tail (0, 0, 0)),
          {} },
        { "sibilant vocal: de-esser on at 12 dB past the limit", vocalTake (0.0f, -95.0f, -35.0f, 30.0f),
          { { "fet_input", 4 }, { "fet_output", 2 }, { "exc_on", 1 }, { "ds_range", 6 }, { "exc_amount", 25 } }, {},
          with ({ { "fet_input", 2 }, { "fet_output", 3 }, { "exc_on", 0 }, { "ds_range", 12 }, { "exc_amount", 20 } },
                tail (0, 0, 0, { { "ds_on", 1 }, { "ds_thresh", -8 } })),
          { sibilantNote } },
        { "sibilance 25 dB: not yet", vocalTake (0.0f, -95.0f, -35.0f, 25.0f), { { "fet_input", 4 } }, {},
          with ({ { "fet_input", 4 } }, tail (0, 0, 0)), {} },
        { "no FET proposals: none added", vocalTake (0.0f, -95.0f, -35.0f, 30.0f), {}, {}, tail (0, 0, 0, sibilantTail),
          { sibilantNote } },
        { "FET input -23 ends at -25", vocalTake (0.0f, -95.0f, -35.0f, 30.0f), { { "fet_input", -23 } }, {},
          with ({ { "fet_input", -25 } }, tail (0, 0, 0, sibilantTail)), { sibilantNote } },
        { "harsh 3.5 dB: resonance on", harsh, {}, {}, tail (0, 0, 1), {} },
        { "harsh 3 dB: resonance off", justHarsh, {}, {}, tail (0, 0, 0), {} },
        { "sure key and a tempo that halves to even", keyed, {}, {}, tail (0, 0, 0), {}, "Lead vocal - A minor - 122 BPM" },
        { "key confidence 0.3 shows no key", unsure, {}, {}, tail (0, 0, 0), {}, "Lead vocal - 124 BPM" },
        { "a guitar keeps its own word", guitar, {}, {}, tail (0, 0, 0), {}, "Guitar - D major" },
        { "twelve module notes: the finisher's drop, its proposals stand", vocalTake (30.0f, -60.0f, -35.0f, 30.0f),
          { { "fet_output", 1 } }, twelve, with ({ { "fet_output", 2 } }, tail (1, 1, 0, sibilantTail)), twelve },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScanResult result, expected;
        for (const auto& note : c.notesIn)
            result.addNote (note);
        for (const auto& proposal : c.in)
            result.set (proposal.id, proposal.value);
        finishScan (c.features, result);

        for (const auto& proposal : c.out)
            expected.proposals.push_back ({ proposal.id, proposal.value });
        expected.notes = c.notesOut;
        EXPECT_EQ (result.summary, c.summary);
        EXPECT_TRUE (sameProposalsAndNotes (result, expected));
    }
}

// The chain's own proposals for a sibilant take, finished and applied over a user's settings: the
// compressor drive 2 dB under and its make-up 1 dB over what the module proposed, the de-esser
// switched back on at 12 dB, and a drive below the range clamped to it.
TEST (Parvane, SibilantTakeAppliedSwitchesTheDeEsserOnAndClampsTheDrive)
{
    ZTProcessor p;
    auto take = vocalTake (10.0f, -95.0f, -20.0f, 30.0f);
    take.peakDb = -6.0f;
    take.crestDb = 14.0f;
    take.lufs = -21.0f;
    take.pitchHz = 220.0f;
    take.voiced = 0.7f;

    const auto modules = moduleProposals (p, take);
    auto finished = modules;
    finishScan (take, finished);
    for (const auto& [id, shift] : { std::pair { "fet_input", -2.0f }, std::pair { "fet_output", 1.0f } })
    {
        SCOPED_TRACE (id);
        ASSERT_NE (modules.find (id), nullptr);
        EXPECT_FLOAT_EQ (finished.find (id)->value, modules.find (id)->value + shift);
    }

    setPlain (p, "ds_on", 0.0f);
    setPlain (p, "exc_on", 1.0f);
    finished.set ("fet_input", -25.0f);
    p.scanResult = finished;
    p.scanResultReady = true;
    p.applyScan();
    const Expected applied[] = { { "fet_input", -24 }, { "ds_on", 1 }, { "ds_range", 12 }, { "ds_thresh", -8 },
                                 { "exc_on", 0 }, { "fet_on", 1 } };
    for (const auto& e : applied)
        EXPECT_NEAR (plainValue (p, e.id), e.value, 1.0e-4f) << e.id;
}

// Tuning switches hard: its latency is reported only while it runs, and when it comes back on it
// holds nothing of the 220 Hz it heard before it went off. Delay and reverb are off so that no echo
// of the first tone reaches the measurement.
TEST (Parvane, TuningSwitchesHardWithItsLatencyAndNoStaleAudio)
{
    constexpr double rate = 48000.0;
    ZTProcessor p;
    for (const auto* id : { "dly_on", "verb_on" })
        setPlain (p, id, 0.0f);
    hostPrepare (p, rate);
    double phase = 0.0;
    renderSine (p, 220.0, 512, rate, phase);
    const int untuned = p.getChain().getLatencySamples();
    EXPECT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == untuned; }));

    setPlain (p, "tune_on", 1.0f);
    renderSine (p, 220.0, (int) rate, rate, phase);
    const int tuned = p.getChain().getLatencySamples();
    EXPECT_GT (tuned, untuned);
    EXPECT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == tuned; }));

    setPlain (p, "tune_on", 0.0f);
    renderSine (p, 330.0, (int) rate, rate, phase);
    EXPECT_EQ (p.getChain().getLatencySamples(), untuned);
    EXPECT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == untuned; }));

    setPlain (p, "tune_on", 1.0f);
    const auto after = renderSine (p, 330.0, (int) rate / 2, rate, phase);
    EXPECT_EQ (p.getChain().getLatencySamples(), tuned);
    // From the switch on, through the pitch module's latency, where stale audio would come out.
    const int length = tuned + 4800;
    EXPECT_LT (toneLevel (after, 220.0, rate, 0, length), 2.0e-2 * toneLevel (after, 330.0, rate, 0, after.getNumSamples()));
}

// The editor at scale 1 is the descriptor's 1160 x 720, opened on the first cell that is on, on the
// tuning and on the riser; ZT_PARVANE_SNAPSHOT (a path prefix) keeps the pictures.
TEST (Parvane, EditorSnapshotsAreTheDescriptorSize)
{
    expectEditorSnapshots ("ZT_PARVANE_SNAPSHOT", { "", "tune", "rise" }, 1160, 720);
}

// The tuning cell on screen follows the note the module targets.
TEST (Parvane, EditorKeyboardMarksTheHeldNote)
{
    expectKeyboardMarksTheHeldA (1);
}
