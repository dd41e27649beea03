// The processor's construction, parameter layout, programs, factory presets, parameter setting,
// A/B slots and change notification.
#include "tests/unit/ProcessorTestSupport.h"

using namespace zt;
using namespace zt::testing;

using ProcessorLayout = ProcessorTest;
using ProcessorPrograms = ProcessorTest;
using ProcessorPresets = ProcessorTest;
using ProcessorAB = ProcessorTest;
using ProcessorNotify = ProcessorTest;

TEST_F (ProcessorLayout, GlobalsFirstThenOneGroupPerModule)
{
    ZTProcessor p;
    EXPECT_EQ (p.getName(), "ZTTEST");

    juce::StringArray ids;
    // The cast to a reference throws if a parameter has no range, so such a parameter fails the
    // test instead of being skipped.
    for (auto* parameter : p.getParameters())
        ids.add (dynamic_cast<juce::RangedAudioParameter&> (*parameter).paramID);
    // The order counts as well as the set: hosts may address parameters by index, so an insertion
    // in the middle would shift those behind it.
    EXPECT_EQ (ids, juce::StringArray ({ "in_gain", "out_gain", "mix", "bypass", "scan_cmd",
                                         "gain_on", "gain_gain", "gain_mode", "gain_invert",
                                         "dly_on", "hard_on", "trim_on", "trim_gain", "trim_mode", "trim_invert" }));

    // Not recursive, so nested groups would not be counted: the globals and four modules give
    // five.
    const auto groups = p.getParameterTree().getSubgroups (false);
    ASSERT_EQ (groups.size(), 5);
    EXPECT_EQ (groups[0]->getID(), "global");
    EXPECT_EQ (groups[0]->getName(), "Global");
    EXPECT_EQ (groups[0]->getParameters (false).size(), 5);
    EXPECT_EQ (groups[1]->getName(), "Gain");
    EXPECT_EQ (groups[4]->getName(), "Trim");

    // Ranges and defaults are in plain units. The SCAN command is the one entry here that hosts
    // may not automate.
    struct Case { const char* id; const char* name; float min, max, def; bool automatable; };
    const Case cases[] = {
        { "in_gain", "Input", -24.0f, 24.0f, 0.0f, true },
        { "out_gain", "Output", -24.0f, 24.0f, 0.0f, true },
        { "mix", "Mix", 0.0f, 100.0f, 100.0f, true },
        { "bypass", "Bypass", 0.0f, 1.0f, 0.0f, true },
        { "scan_cmd", "Scan", 0.0f, 2.0f, 0.0f, false },
        { "trim_on", "Trim On", 0.0f, 1.0f, 0.0f, true },
    };
    for (const auto& c : cases)
    {
        auto* param = p.getState().getParameter (c.id);
        ASSERT_NE (param, nullptr) << c.id;
        EXPECT_EQ (param->getName (64), c.name) << c.id;
        EXPECT_EQ (param->getNormalisableRange().start, c.min) << c.id;
        EXPECT_EQ (param->getNormalisableRange().end, c.max) << c.id;
        // The default is stored normalised, so it is converted back before being compared with the
        // plain value.
        EXPECT_EQ (param->convertFrom0to1 (param->getDefaultValue()), c.def) << c.id;
        EXPECT_EQ (param->isAutomatable(), c.automatable) << c.id;
    }

    // The gains put -1 dB at the middle of their travel; mix is linear.
    EXPECT_NEAR (p.getState().getParameter ("in_gain")->convertTo0to1 (-1.0f), 0.5f, 1.0e-6f);
    EXPECT_NEAR (p.getState().getParameter ("mix")->convertTo0to1 (25.0f), 0.25f, 1.0e-6f);
    EXPECT_EQ (p.getState().getParameter ("scan_cmd")->getCurrentValueAsText(), "Idle");

    ASSERT_NE (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getBypassParameter(), p.getState().getParameter ("bypass"));
    // Each of these handles has to be tied to its parameter by the end of construction, before
    // anything reads a value through it.
    EXPECT_TRUE (p.inGain.isBound() && p.outGain.isBound() && p.mix.isBound() && p.bypass.isBound() && p.scanCmd.isBound());
    EXPECT_FALSE (p.acceptsMidi());
}

TEST_F (ProcessorLayout, TailCountsModulesThatAreSwitchedOff)
{
    // Must be set before the processor is built, because the module chain is put together in the
    // constructor.
    test::config().withProbe = true;
    ZTProcessor p;
    for (auto& slot : p.getChain().slots)
        if (auto* probe = dynamic_cast<test::ProbeModule*> (slot.module.get()))
            probe->tailSeconds = 0.25;

    EXPECT_EQ (p.getTailLengthSeconds(), 0.25);
    p.setParameterValue ("probe_on", 0.0f);
    // Makes sure the switch really went off, or the unchanged tail below would prove nothing.
    ASSERT_EQ (plain (p, "probe_on"), 0.0f);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.25);
}

TEST_F (ProcessorPrograms, ListsDefaultFirstWhateverTheProductGives)
{
    // gainAfterConstruction shows whose first preset was used: a "Default" supplied for the
    // product leaves gain_gain at 0, while the product's own one sets it to -2.
    struct Case { bool empty, defaultFirst; juce::StringArray names; float gainAfterConstruction; };
    const Case cases[] = {
        { true, true, { "Default" }, 0.0f },
        { false, false, { "Default", "Quiet", "Half", "Inverted", "Trimmed" }, 0.0f },
        { false, true, { "Default", "Quiet", "Half", "Inverted", "Trimmed" }, -2.0f },
    };
    for (const auto& c : cases)
    {
        // Both flags have to be in place before p is built, since the program list and the values
        // of preset 0 come from construction.
        test::config().emptyPresets = c.empty;
        test::config().defaultFirst = c.defaultFirst;
        ZTProcessor p;
        ASSERT_EQ (p.getNumPrograms(), c.names.size());
        for (int i = 0; i < c.names.size(); ++i)
            EXPECT_EQ (p.getProgramName (i), c.names[i]);
        // Covers one below, one past the end and the smallest int. An index outside the list gets
        // the name of program 0, not an empty string.
        for (int outside : { -1, c.names.size(), std::numeric_limits<int>::min() })
            EXPECT_EQ (p.getProgramName (outside), "Default") << outside;

        // Preset 0's values are in place from the start, without counting as a change of program.
        EXPECT_EQ (plain (p, "gain_gain"), c.gainAfterConstruction);
        EXPECT_EQ (p.getCurrentProgram(), 0);
        EXPECT_EQ (p.presetName.get(), "Default");
    }
}

TEST_F (ProcessorPresets, EachPresetSitsOnPresetZeroAndTheDefaults)
{
    ZTProcessor fresh;
    const auto freshValues = snapshot (fresh);
    const int count = fresh.getNumPrograms();

    // What preset N gives, taken from a fresh instance.
    std::vector<Snapshot> expected;
    for (int n = 0; n < count; ++n)
    {
        // A new processor for each preset, so these references cannot depend on what was loaded
        // before.
        ZTProcessor p;
        p.loadFactoryPreset (n);
        expected.push_back (snapshot (p));
    }
    // Loading preset 0 into a new processor must change nothing, as its values are already there.
    EXPECT_EQ (expected[0], freshValues) << describe (expected[0]);
    // A preset is built in layers: defaults, then preset 0, then its own values. Preset 3 does not
    // set gain_gain, so -2 shows through from below.
    EXPECT_EQ (expected[3].at ("gain_gain"), -2.0f); // preset 0's value under preset 3
    EXPECT_EQ (expected[3].at ("gain_invert"), 1.0f);
    EXPECT_EQ (expected[3].at ("mix"), 50.0f);
    EXPECT_EQ (expected[1].at ("mix"), 100.0f);      // named by neither: its default
    EXPECT_EQ (expected[4].at ("trim_on"), 1.0f);

    // Preset N after preset M, and after every parameter was moved away, is still preset N;
    // bypass is left alone.
    for (int m = 0; m < count; ++m)
        for (int n = 0; n < count; ++n)
        {
            ZTProcessor p;
            p.loadFactoryPreset (m);
            // Moving the rest away means a parameter the new preset does not name has to be
            // actively put back, not merely left alone.
            for (auto* param : p.getParameters())
                if (param != p.getState().getParameter ("scan_cmd"))
                    param->setValueNotifyingHost (0.3f);
            // Set apart from the 0.3 above so that bypass is firmly on, and a preset load that
            // reset it would be noticed.
            p.getState().getParameter ("bypass")->setValueNotifyingHost (1.0f);

            ChangeCounter changes (p);
            p.loadFactoryPreset (n);
            auto values = snapshot (p);
            EXPECT_EQ (values.at ("bypass"), 1.0f);
            // The references were taken with bypass off, so it is set to match once its own check
            // is done.
            values["bypass"] = 0.0f;
            EXPECT_EQ (values, expected[(size_t) n]) << m << " -> " << n << ": " << describe (values);
            EXPECT_EQ (p.getCurrentProgram(), n);
            EXPECT_EQ (p.presetName.get(), p.getProgramName (n));
            // One message for the whole load, however many values moved.
            EXPECT_EQ (changes.take(), 1);
        }
}

TEST_F (ProcessorPresets, EveryValueInItsOwnGestureAndTheResetInNone)
{
    ZTProcessor p;
    // Attached after construction, so the values of preset 0 set there are not counted.
    HostSpy spy (p);
    // Preset 0's one value is already in place, so only "Half"'s own value changes (its unknown
    // ID is skipped).
    p.loadFactoryPreset (2);
    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.ends, 1);
    // Gestures follow one another and never overlap; a host sees one touched control at a time.
    EXPECT_EQ (spy.maxOpen, 1);
    EXPECT_EQ (spy.programChanges, 1); // the host's program list follows

    spy.begins = spy.ends = 0;
    // The reset goes to the bare defaults, not to preset 0, so gain_gain ends at 0 and not at -2.
    // No gesture is opened, so a host does not take it for someone moving the controls.
    p.resetParametersToDefaults();
    EXPECT_EQ (spy.begins, 0);
    EXPECT_EQ (plain (p, "gain_gain"), 0.0f);
    EXPECT_EQ (plain (p, "gain_mode"), 0.0f);
}

TEST_F (ProcessorPresets, ProgramChangeSetsOnlyWhatDiffersEachOnceInAGesture)
{
    // "Default" switches the hard-switched delay off; the programs after it switch it on again,
    // with the module that starts off, so both enables differ from their defaults in A and B.
    test::config().presets = {
        { "Default", { { "hard_on", 0.0f }, { "gain_gain", -2.0f } } },
        { "A", { { "hard_on", 1.0f }, { "trim_on", 1.0f }, { "trim_gain", 6.0f }, { "gain_mode", 1.0f } } },
        { "B", { { "hard_on", 1.0f }, { "trim_on", 1.0f }, { "trim_gain", -3.0f }, { "mix", 50.0f } } },
        { "C", { { "dly_on", 0.0f }, { "gain_gain", 0.0f } } },
    };

    // Every value any parameter reports, in plain units.
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        explicit Recorder (ZTProcessor& p) : parameters (p.getParameters())
        {
            // A listener on each parameter hears every step in between, which a snapshot taken
            // afterwards cannot show. The destructor has to detach them, because the processor
            // outlives the recorder.
            for (auto* parameter : parameters)
                parameter->addListener (this);
        }
        ~Recorder() override
        {
            for (auto* parameter : parameters)
                parameter->removeListener (this);
        }
        void parameterValueChanged (int index, float value) override
        {
            // The index is the parameter's place in the processor's list, the same order as the
            // array kept here.
            auto& p = dynamic_cast<juce::RangedAudioParameter&> (*parameters[index]);
            seen.push_back ({ p.paramID, p.convertFrom0to1 (value) });
        }
        void parameterGestureChanged (int, bool) override {}

        juce::Array<juce::AudioProcessorParameter*> parameters;
        std::vector<std::pair<juce::String, float>> seen;
    };

    const int count = (int) test::config().presets.size();
    std::vector<Snapshot> expected;
    for (int n = 0; n < count; ++n)
    {
        ZTProcessor p;
        p.loadFactoryPreset (n);
        expected.push_back (snapshot (p));
    }
    EXPECT_EQ (expected[0], snapshot (*std::make_unique<ZTProcessor>()));
    EXPECT_EQ (expected[1].at ("hard_on"), 1.0f);
    EXPECT_EQ (expected[3].at ("hard_on"), 0.0f);

    // Going from A to B, trim_gain, gain_mode and mix differ while both enables stay on, so three
    // reports are expected. Resetting first and applying afterwards would briefly send hard_on
    // through the 0 of "Default", and the value check below would catch that.
    for (int m = 0; m < count; ++m)
        for (int n = 0; n < count; ++n)
        {
            ZTProcessor p;
            p.loadFactoryPreset (m);
            Recorder recorder (p);
            HostSpy spy (p);
            p.loadFactoryPreset (n);

            EXPECT_EQ (snapshot (p), expected[(size_t) n]) << m << " -> " << n;
            std::map<juce::String, int> times;
            for (const auto& [id, value] : recorder.seen)
            {
                ++times[id];
                // Each value reported must already be the final one, so nothing may pass through a
                // default on the way.
                EXPECT_EQ (value, expected[(size_t) n].at (id)) << m << " -> " << n << ": " << id << " passed through";
            }
            // Looking up an id that was never reported creates an entry of 0, which is just what
            // an unchanged parameter should have.
            for (const auto& [id, value] : expected[(size_t) n])
                EXPECT_EQ (times[id], value != expected[(size_t) m].at (id) ? 1 : 0) << m << " -> " << n << ": " << id;
            EXPECT_EQ (spy.begins, (int) recorder.seen.size());
            EXPECT_EQ (spy.ends, spy.begins);
            // When m equals n nothing moves and no gesture opens, yet the program change is still
            // announced once.
            EXPECT_EQ (spy.maxOpen, recorder.seen.empty() ? 0 : 1);
            EXPECT_EQ (spy.programChanges, 1);
            EXPECT_EQ (p.getCurrentProgram(), n);
            EXPECT_EQ (p.presetName.get(), p.getProgramName (n));
        }
}

TEST_F (ProcessorPresets, OutOfRangeProgramsAreIgnored)
{
    ZTProcessor p;
    // Starts on a program other than 0, so an index that was clamped or treated as 0 would be
    // noticed. There are five programs, so 5 is the first one past the end.
    p.setCurrentProgram (3);
    const auto before = snapshot (p);
    ChangeCounter changes (p);
    for (int index : { -1, 5, 1000, std::numeric_limits<int>::min() })
        p.setCurrentProgram (index);
    EXPECT_EQ (snapshot (p), before);
    EXPECT_EQ (p.getCurrentProgram(), 3);
    EXPECT_EQ (p.presetName.get(), "Inverted");
    EXPECT_EQ (changes.take(), 0);
}

TEST_F (ProcessorPresets, SetParameterValueSnapsClampsAndRefusesNonsense)
{
    ZTProcessor p;
    // The cases share one processor and run in order, so a refused value expects what the case
    // before left: out_gain stays at the 24 it was clamped to. A NaN in expected marks an id that
    // does not exist.
    struct Case { const char* id; float value; float expected; int gestures; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { "out_gain", -6.5f, -6.5f, 1 },
        { "out_gain", 100.0f, 24.0f, 1 },   // clamped to the range
        { "out_gain", nan, 24.0f, 0 },      // never reaches the parameter
        { "out_gain", -inf, 24.0f, 0 },
        { "mix", -5.0f, 0.0f, 1 },
        { "gain_mode", 1.6f, 2.0f, 1 },     // a choice snaps to the nearest item
        { "gain_mode", inf, 2.0f, 0 },
        { "gain_invert", 0.7f, 1.0f, 1 },
        { "no_such_param", 1.0f, nan, 0 },
    };
    for (const auto& c : cases)
    {
        // A new spy for each case, so the gesture counts start from zero.
        HostSpy spy (p);
        p.setParameterValue (c.id, c.value);
        // NaN is not equal to itself, so the unknown id needs its own test.
        if (std::isnan (c.expected))
            EXPECT_TRUE (std::isnan (plain (p, c.id)));
        else
            EXPECT_EQ (plain (p, c.id), c.expected) << c.id << " " << c.value;
        EXPECT_EQ (spy.begins, c.gestures) << c.id << " " << c.value;
        EXPECT_EQ (spy.ends, c.gestures);
    }
}

TEST_F (ProcessorAB, FirstSwitchKeepsTheSoundThenEachSlotComesBackExactly)
{
    ZTProcessor p;
    ChangeCounter changes (p);
    p.presetName = "Mine";
    p.setParameterValue ("gain_gain", -6.0f);
    p.setParameterValue ("gain_mode", 1.0f);
    // Taken after the edits and before the switch: this is what slot A has to give back later.
    const auto a = snapshot (p);

    p.selectABSlot (1);
    EXPECT_EQ (p.abSlot, 1);
    EXPECT_EQ (snapshot (p), a); // B starts as a copy of A
    EXPECT_EQ (changes.take(), 1);

    p.setParameterValue ("gain_gain", 3.0f);
    p.setParameterValue ("mix", 40.0f);
    const auto b = snapshot (p);

    // Leaving B has to store its current values first, or the edits just made would be lost before
    // the second switch returns to them.
    p.selectABSlot (0);
    EXPECT_EQ (snapshot (p), a);
    p.selectABSlot (1);
    EXPECT_EQ (snapshot (p), b);
    EXPECT_EQ (changes.take(), 1); // both switches coalesce into one pending message
    EXPECT_EQ (p.presetName.get(), "Mine");

    // Slot 1 is already selected and the others do not exist, so all four must do nothing.
    // Reloading slot 1 would also raise a change message.
    for (int index : { 1, 2, -1, 7 })
    {
        p.selectABSlot (index);
        EXPECT_EQ (p.abSlot, 1) << index;
        EXPECT_EQ (snapshot (p), b) << index;
        EXPECT_EQ (changes.take(), 0) << index;
    }
}

TEST_F (ProcessorNotify, LatencyUpdaterReportsWhatTheAudioThreadSaw)
{
    ZTProcessor p;
    ChangeCounter changes (p);
    // Sets the value that the audio thread would leave behind, then runs the queued update at
    // once, so the test needs no message loop.
    p.pendingLatency = 77;
    p.latencyUpdater.triggerAsyncUpdate();
    p.latencyUpdater.handleUpdateNowIfNeeded();
    EXPECT_EQ (p.getLatencySamples(), 77);
    EXPECT_EQ (changes.take(), 1);

    // No listener, no message queued.
    ZTProcessor quiet;
    quiet.notifyChange();
    // Attached after the notification: a message queued while nobody listened would reach this
    // late listener and be counted.
    ChangeCounter late (quiet);
    EXPECT_EQ (late.take(), 0);
}
