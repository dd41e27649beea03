// The pitch-correction deliverable through VST3: its parameter list with the MIDI choice, a mode
// change by program with no editor open, MIDI notes steering the pitch, and its saved state.
#include "tests/host/HostFixture.h"
#include "tests/products/common/SungTone.h"
#include <cmath>

using namespace zt;
using namespace zt::hosttest;

namespace
{
// Runs the message loop until the condition holds, as a running host would between blocks.
template <typename Condition>
bool runMessagesUntil (Condition condition, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// One block of silence, then the message loop until the host reads the expected latency.
bool settlesAt (juce::AudioPluginInstance& plugin, int latency)
{
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    host::RenderOptions options;
    host::render (plugin, silence, options);
    return runMessagesUntil ([&] { return plugin.getLatencySamples() == latency; });
}

int impulseDelay (juce::AudioPluginInstance& plugin, double rate, int length)
{
    juce::AudioBuffer<float> impulse (2, length);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);
    host::RenderOptions options;
    options.sampleRate = rate;
    return peakIndex (host::render (plugin, impulse, options));
}

// Runs the built zthost with these arguments: its exit code and everything it printed.
std::pair<int, juce::String> runZthost (const juce::StringArray& arguments)
{
    juce::StringArray command { ZT_ZTHOST };
    command.addArray (arguments);
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, {} };
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (60000))
        return { -1, output };
    return { (int) process.getExitCode(), output };
}

} // namespace

TEST (VeritonBundle, ParametersAreTheLayoutPlusProgramAndOnlyVeritonHasTheMidiChoice)
{
    const auto bundle = bundleNamed ("VERITON Tune");
    ASSERT_TRUE (bundle.exists());
    auto plugin = load (bundle);
    ASSERT_NE (plugin, nullptr);

    juce::StringArray ids { "in_gain", "out_gain", "mix", "bypass", "scan_cmd", "tune_on", "tune_key", "tune_scale" };
    for (int n = 0; n < 12; ++n)
        ids.add ("tune_note" + juce::String (n));
    ids.addArray ({ "tune_retune", "tune_humanize", "tune_flex", "tune_vibrato", "tune_transpose", "tune_input", "tune_mode",
                    "tune_mix", "tune_formant", "tune_midi" });
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), ids.size() + 1);
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ (host::parameterId (*params[i]), host::vst3ParamId (ids[i])) << ids[i];
    EXPECT_EQ (params.getLast()->getName (64), "Program");

    auto* midi = params[ids.size() - 1];
    EXPECT_EQ (midi->getName (64), "MIDI Notes");
    EXPECT_EQ (midi->getText (midi->getDefaultValue(), 64), "Any Octave");
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);

    for (auto& other : allBundles())
        if (other != bundle)
            if (auto instance = load (other))
                EXPECT_EQ (host::findParameter (*instance, host::vst3ParamId ("tune_midi")), nullptr) << other.getFileName();
}

TEST (VeritonBundle, LiveStageProgramWithoutEditorTakesEffectAndDefaultBringsStudioBack)
{
    auto plugin = load (bundleNamed ("VERITON Tune"), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (settlesAt (*plugin, 936));

    plugin->setCurrentProgram (3);   // the host's program list; "Live Stage" is program 7
    plugin->setCurrentProgram (7);
    ASSERT_EQ (plugin->getProgramName (7), "Live Stage");
    ASSERT_TRUE (settlesAt (*plugin, 514));
    EXPECT_EQ (impulseDelay (*plugin, 48000.0, 4096), 514);

    plugin->setCurrentProgram (0);
    ASSERT_TRUE (settlesAt (*plugin, 936));
    EXPECT_EQ (impulseDelay (*plugin, 48000.0, 4096), 936);
}

TEST (VeritonBundle, StateRoundTripKeepsEveryParameter)
{
    auto source = load (bundleNamed ("VERITON Tune"));
    ASSERT_NE (source, nullptr);
    const std::pair<const char*, float> values[] = { { "tune_key", 5 }, { "tune_scale", 9 }, { "tune_note4", 2 },
                                                     { "tune_retune", 77 }, { "tune_formant", -1.5f }, { "tune_midi", 2 } };
    for (const auto& [id, value] : values)
        ASSERT_TRUE (host::setParameterPlain (*source, host::vst3ParamId (id), value)) << id;
    juce::MemoryBlock saved;
    source->getStateInformation (saved);

    auto target = load (bundleNamed ("VERITON Tune"));
    ASSERT_NE (target, nullptr);
    target->setStateInformation (saved.getData(), (int) saved.getSize());
    const auto& a = source->getParameters();
    const auto& b = target->getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ (b[i]->getValue(), a[i]->getValue()) << a[i]->getName (64);
    EXPECT_EQ (host::findParameter (*target, host::vst3ParamId ("tune_midi"))->getCurrentValueAsText(), "As Played");
}


// A steady A3 with C4 pressed part-way through a block and held: "As Played" keeps A3 until the note
// and then moves the voice to C4; "Off" gives, sample for sample, what the tone gives with no MIDI.
TEST (VeritonBundle, HeldMidiNoteSteersThePitchOnlyWhenMidiIsOn)
{
    constexpr double rate = 48000.0;
    const auto tone = producttest::sungTone (220.0, 72000, rate, 0.0);
    juce::MidiBuffer held;
    held.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 30000);

    auto renderWith = [&] (float midiMode, const juce::MidiBuffer* midi)
    {
        auto plugin = load (bundleNamed ("VERITON Tune"), rate, 512);
        if (plugin == nullptr || ! host::setParameterPlain (*plugin, host::vst3ParamId ("tune_midi"), midiMode))
            return juce::AudioBuffer<float>();
        host::RenderOptions options;
        options.sampleRate = rate;
        options.midi = midi;
        return host::render (*plugin, tone, options);
    };

    const auto asPlayed = renderWith (2.0f, &held);
    ASSERT_EQ (asPlayed.getNumSamples(), tone.getNumSamples());
    EXPECT_NEAR (producttest::strongestBetween (asPlayed, 180.0, 300.0, rate, 6000, 18000), 220.0, 0.75);
    EXPECT_NEAR (producttest::strongestBetween (asPlayed, 180.0, 300.0, rate, 48000, 24000), 261.63, 0.75);

    const auto off = renderWith (0.0f, &held);
    const auto noMidi = renderWith (0.0f, nullptr);
    ASSERT_EQ (off.getNumSamples(), tone.getNumSamples());
    ASSERT_EQ (noMidi.getNumSamples(), tone.getNumSamples());
    EXPECT_NEAR (producttest::strongestBetween (off, 180.0, 300.0, rate, 48000, 24000), 220.0, 0.75);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            ASSERT_EQ (off.getSample (c, i), noMidi.getSample (c, i)) << "channel " << c << " sample " << i;
}

// The command a user runs to check a bundle's state: every setting, the MIDI choice included, comes
// back in a new instance; a setting the bundle does not have fails the command instead of passing.
TEST (VeritonBundle, StateCommandRoundTripKeepsEveryParameter)
{
    const juce::StringArray settings { "--set", "tune_key=5", "--set", "tune_scale=9", "--set", "tune_note4=2",
                                       "--set", "tune_retune=77", "--set", "tune_formant=-1.5", "--set", "tune_mode=1",
                                       "--set", "out_gain=-3", "--set", "tune_midi=2" };
    struct Case
    {
        juce::File bundle;
        int exitCode;
        juce::StringArray expected;
    };
    for (const auto& c : { Case { bundleNamed ("VERITON Tune"), 0, { "0 parameters differ", "restored: tune_midi = As Played" } },
                           Case { testBundle(), 1, { "no parameter tune_midi" } } })
    {
        SCOPED_TRACE (c.bundle.getFileName());
        juce::StringArray arguments { "state", c.bundle.getFullPathName() };
        arguments.addArray (settings);
        const auto [exitCode, output] = runZthost (arguments);
        EXPECT_EQ (exitCode, c.exitCode) << output;
        for (const auto& text : c.expected)
            EXPECT_TRUE (output.contains (text)) << text << " not in:\n" << output;
    }
}
