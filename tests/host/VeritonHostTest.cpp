// The pitch-correction deliverable through VST3: its parameter list with the MIDI choice, a mode
// change by program with no editor open, and its saved state.
#include "tests/host/HostFixture.h"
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
