#include "core/scan/KeyEstimation.h"
#include "modules/vocal/PitchCorrect.h"
#include "tests/products/ProductTestSupport.h"
#include "tests/products/common/SungTone.h"
#include "tests/testproduct/TestSupport.h"
#include "ui/Widgets.h"
#include "ui/ZTEditor.h"
#include <cmath>

using namespace zt;
using namespace zt::producttest;

TEST (Trellic, ParametersFollowTheChainWithoutLookaheadOrMidi)
{
    ZTProcessor p;
    const auto ids = parameterIds (p);
    EXPECT_TRUE (ids.contains ("fet_mix"));
    EXPECT_FALSE (ids.contains ("ds_look"));
    EXPECT_FALSE (ids.contains ("tune_midi"));
    int previous = -1;
    for (const auto* id : { "gate_on", "eq_on", "fet_on", "ds_on", "tune_on", "dly_on", "verb_on" })
    {
        const int index = ids.indexOf (id);
        EXPECT_GT (index, previous) << id;
        previous = index;
    }
    EXPECT_FALSE (p.acceptsMidi());
}

// Every program: tuning in Live mode, on only in the four tuned programs; the delay divisions by name.
TEST (Trellic, ProgramsKeepLiveModeAndSwitchTuningAsNamed)
{
    ZTProcessor p;
    EXPECT_EQ (plainValue (p, "tune_on"), 0.0f);
    EXPECT_EQ (plainValue (p, "tune_mode"), 1.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "tune_retune"), 30.0f);

    const juce::StringArray names { "Default", "Stage - Dry", "Stage - Tuned", "Stage - Hard Tune", "Tracking Monitor",
                                    "Loud Room (gate up)", "Rap Live", "Ballad Live", "Reggaeton Live - Tuned & Bright",
                                    "Pop Live - Polished", "Rock Live - Gritty" };
    const juce::StringArray tuned { "Stage - Tuned", "Stage - Hard Tune", "Reggaeton Live - Tuned & Bright",
                                    "Pop Live - Polished" };
    ASSERT_EQ (p.getNumPrograms(), names.size());
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        EXPECT_EQ (p.getProgramName (i), names[i]);
        p.setCurrentProgram (i);
        SCOPED_TRACE (p.getProgramName (i));
        EXPECT_EQ (plainValue (p, "tune_on"), tuned.contains (names[i]) ? 1.0f : 0.0f);
        EXPECT_EQ (plainValue (p, "tune_mode"), 1.0f);
    }
    p.setCurrentProgram (programNamed (p, "Rap Live"));
    EXPECT_EQ (plainValue (p, "dly_divl"), 7.0f);
    p.setCurrentProgram (programNamed (p, "Ballad Live"));
    EXPECT_EQ (plainValue (p, "dly_divl"), 10.0f);
}

TEST (Trellic, FinisherSoftensDriveFirmsDeEssingAndShowsOnlySureKeys)
{
    auto keyed = takeOf (sourceVocal);
    keyed.key = 2;
    keyed.keyConfidence = 0.6f;
    keyed.hostBpm = 120.0;
    auto borderline = keyed;
    borderline.keyConfidence = 0.3f;
    auto drums = takeOf (sourceDrums);

    struct Proposal { const char* id; float value; };
    struct Case
    {
        const char* name;
        ScanFeatures features;
        std::vector<Proposal> in, out;
        juce::String summary;
    };
    const Case cases[] = {
        { "drive and make-up", keyed, { { "fet_input", 6 }, { "fet_output", 2 } }, { { "fet_input", 3 }, { "fet_output", 3 } },
          "Live vocal - " + describeKey (keyed) },
        { "nothing to adjust", borderline, {}, {}, "Live vocal" },
        { "threshold lowered, range raised", drums, { { "ds_thresh", -5 }, { "ds_range", 6 } },
          { { "ds_thresh", -8 }, { "ds_range", 10 } }, "Live vocal" },
        { "firm enough already", takeOf (sourceVocal), { { "ds_thresh", -12 }, { "ds_range", 14 }, { "fet_input", -22 } },
          { { "ds_thresh", -12 }, { "ds_range", 14 }, { "fet_input", -25 } }, "Live vocal" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScanResult result;
        result.addNote ("from a module");
        for (const auto& proposal : c.in)
            result.set (proposal.id, proposal.value);
        finishScan (c.features, result);

        EXPECT_EQ (result.summary, c.summary);
        EXPECT_EQ (result.notes, juce::StringArray ("from a module"));
        ASSERT_EQ (result.proposals.size(), c.out.size() + 1);
        for (size_t i = 0; i < c.out.size(); ++i)
        {
            EXPECT_EQ (result.proposals[i].paramId, c.out[i].id);
            EXPECT_FLOAT_EQ (result.proposals[i].value, c.out[i].value);
        }
        EXPECT_EQ (result.proposals.back().paramId, "eq_linear");
        EXPECT_EQ (result.proposals.back().value, 0.0f);
    }
}

// Tuning switches hard: its latency is reported from the first block after it turns on, and the
// pitch module starts clean, holding nothing of the 220 Hz it heard before it was last turned off.
TEST (Trellic, TuningSwitchesHardWithItsLatencyAndNoStaleAudio)
{
    constexpr double rate = 48000.0;
    ZTProcessor p;
    for (const auto* id : { "gate_on", "dly_on", "verb_on" })
        setPlain (p, id, 0.0f);
    hostPrepare (p, rate);
    double phase = 0.0;
    renderSine (p, 220.0, 512, rate, phase);
    const int untuned = p.getLatencySamples();
    EXPECT_EQ (p.getChain().getLatencySamples(), untuned);

    setPlain (p, "tune_on", 1.0f);
    renderSine (p, 220.0, 512, rate, phase);
    const int tuned = p.getChain().getLatencySamples();
    EXPECT_GT (tuned, untuned);
    EXPECT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == tuned; }));
    renderSine (p, 220.0, (int) rate, rate, phase);

    setPlain (p, "tune_on", 0.0f);
    renderSine (p, 330.0, (int) rate, rate, phase);
    EXPECT_EQ (p.getChain().getLatencySamples(), untuned);
    EXPECT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == untuned; }));

    setPlain (p, "tune_on", 1.0f);
    auto after = renderSine (p, 330.0, (int) rate / 2, rate, phase);
    EXPECT_EQ (p.getChain().getLatencySamples(), tuned);
    // Until the pitch module's latency has passed it has nothing but silence to give back.
    EXPECT_LT (after.getRMSLevel (0, 0, tuned - 64), 1.0e-3f * after.getRMSLevel (0, tuned + 4800, 4800));
    // From 0.1 s on (past the latency and the onset): whole periods of both tones in 0.4 s.
    const int from = (int) rate / 10, length = (int) (rate * 0.4);
    EXPECT_LT (toneLevel (after, 220.0, rate, from, length), 1.0e-2 * toneLevel (after, 330.0, rate, from, length));
}

// The dry/wet mix at either end leaves the sound untouched by a global mix stage.
TEST (Trellic, MixAtBothEndsGivesTheSameSamples)
{
    std::vector<juce::AudioBuffer<float>> outputs;
    for (float mix : { 0.0f, 100.0f })
    {
        ZTProcessor p;
        setPlain (p, "mix", mix);
        hostPrepare (p, 48000.0);
        double phase = 0.0;
        outputs.push_back (renderSine (p, 220.0, 8192, 48000.0, phase));
    }
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ (outputs[0].getSample (0, i), outputs[1].getSample (0, i)) << i;
}

// Loading programs with no editor and audio running: "tune_mode" never leaves Live, so the pitch
// module is never prepared again; tuning stays on from one tuned program to the next, and the
// latency is the compressor's, plus the pitch module's Live latency when tuning is on.
TEST (Trellic, ProgramLoadsNeverPassThroughStudioOrTuningOff)
{
    struct Recorder : juce::AudioProcessorValueTreeState::Listener
    {
        std::vector<std::pair<juce::String, float>> changes;
        void parameterChanged (const juce::String& id, float value) override { changes.emplace_back (id, value); }
    } recorder;

    constexpr double rate = 48000.0;
    ZTProcessor p;
    p.getState().addParameterListener ("tune_mode", &recorder);
    p.getState().addParameterListener ("tune_on", &recorder);
    hostPrepare (p, rate);
    PitchCorrect* tune = nullptr;
    for (auto& slot : p.getChain().slots)
        if (auto* pitch = dynamic_cast<PitchCorrect*> (slot.module.get()))
            tune = pitch;
    ASSERT_NE (tune, nullptr);

    double phase = 0.0;
    renderSine (p, 220.0, 512, rate, phase);
    test::pumpMessages (20);
    const int untuned = p.getLatencySamples();
    ASSERT_EQ (tune->preparedMode.load(), 1);

    const juce::StringArray order { "Stage - Tuned", "Stage - Hard Tune", "Reggaeton Live - Tuned & Bright",
                                    "Pop Live - Polished", "Tracking Monitor", "Stage - Tuned", "Default",
                                    "Rock Live - Gritty", "Stage - Hard Tune" };
    int tunedLatency = -1;
    for (const auto& name : order)
    {
        SCOPED_TRACE (name);
        recorder.changes.clear();
        const bool wasOn = plainValue (p, "tune_on") > 0.5f;
        p.setCurrentProgram (programNamed (p, name));
        renderSine (p, 220.0, 512, rate, phase);
        test::pumpMessages (20);

        const bool on = plainValue (p, "tune_on") > 0.5f;
        for (const auto& [id, value] : recorder.changes)
        {
            EXPECT_FALSE (id == "tune_mode" && value != 1.0f);
            EXPECT_FALSE (id == "tune_on" && wasOn && on && value < 0.5f);
        }
        EXPECT_EQ (tune->preparedMode.load(), 1);
        if (on && tunedLatency < 0)
            tunedLatency = p.getLatencySamples();
        EXPECT_EQ (p.getLatencySamples(), on ? tunedLatency : untuned);
        EXPECT_EQ (p.getLatencySamples(), p.getChain().getLatencySamples());
    }
    EXPECT_GT (tunedLatency, untuned);
    p.getState().removeParameterListener ("tune_mode", &recorder);
    p.getState().removeParameterListener ("tune_on", &recorder);
}

// The editor at scale 1 is the descriptor's 1120 x 700, with and without the tuning cell selected;
// ZT_TRELLIC_SNAPSHOT keeps the pictures (name.png and name-tune.png).
TEST (Trellic, EditorSnapshotIsTheDescriptorSize)
{
    expectEditorSnapshots ("ZT_TRELLIC_SNAPSHOT", { "", "tune" }, 1120, 700);
}

// The tuning cell, opened in the editor, shows the pitch module's mode control whole inside the
// window (not below the panel's visible area) and on "Live".
TEST (Trellic, TuningCellShowsItsModeOnLive)
{
    test::ScopedEnv select ("ZT_SNAPSHOT_SELECT", "tune");
    ZTProcessor p;
    ui::ZTEditor editor (p);
    ui::ChoiceBar* mode = nullptr;
    std::function<void (juce::Component&)> search = [&] (juce::Component& c)
    {
        if (auto* bar = dynamic_cast<ui::ChoiceBar*> (&c); bar != nullptr && bar->parameter != nullptr
                                                            && bar->parameter->getParameterID() == "tune_mode")
            mode = bar;
        for (auto* child : c.getChildren())
            search (*child);
    };
    search (editor);
    ASSERT_NE (mode, nullptr);
    for (juce::Component* c = mode; c != &editor; c = c->getParentComponent())
    {
        EXPECT_TRUE (c->isVisible());
        EXPECT_TRUE (c->getParentComponent()->getLocalBounds().contains (c->getBounds()));
    }
    EXPECT_FALSE (mode->getLocalBounds().isEmpty());
    EXPECT_EQ (mode->parameter->getCurrentChoiceName(), "Live");
}

// A finished result applied: the lowered drive is clamped to the parameter's range, and a lookahead
// value, which this de-esser does not declare, is passed over without changing anything else.
TEST (Trellic, AppliedScanClampsTheDriveAndIgnoresLookahead)
{
    ZTProcessor p;
    const float dsRange = plainValue (p, "ds_range");
    ScanResult result;
    result.set ("fet_input", -22.0f);
    result.set ("ds_look", 3.0f);
    finishScan (takeOf (sourceVocal), result);
    ASSERT_FLOAT_EQ (result.find ("fet_input")->value, -25.0f);

    p.scanResult = result;
    p.scanResultReady = true;
    p.applyScan();
    EXPECT_FLOAT_EQ (plainValue (p, "fet_input"), -24.0f);
    EXPECT_EQ (plainValue (p, "eq_linear"), 0.0f);
    EXPECT_EQ (plainValue (p, "ds_range"), dsRange);
    EXPECT_EQ (p.getState().getParameter ("ds_look"), nullptr);
}
