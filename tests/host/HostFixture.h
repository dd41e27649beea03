#pragma once

#include "tools/zthost/HostLib.h"
#include <gtest/gtest.h>
#include <cctype>
#include <cmath>
#include <string>

namespace juce
{
// JUCE's Linux message loop step, declared by JUCE only inside its own sources.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace zt::hosttest
{
// The build names a bundle by its binary; the bundle folder is three levels up.
inline juce::File bundleFromBinary (const char* binaryPath)
{
    return juce::File (binaryPath).getParentDirectory().getParentDirectory().getParentDirectory();
}

inline juce::File testBundle() { return bundleFromBinary (ZT_TEST_BUNDLE); }
inline juce::File midiTestBundle() { return bundleFromBinary (ZT_TEST_MIDI_BUNDLE); }

inline juce::Array<juce::File> allBundles()
{
    juce::Array<juce::File> bundles;
    for (auto& path : juce::StringArray::fromTokens (ZT_ALL_BUNDLES, "|", ""))
        if (path.isNotEmpty())
            bundles.add (bundleFromBinary (path.toRawUTF8()));
    return bundles;
}

// The built bundle of the plug-in with this name; a file that does not exist when it is not built.
inline juce::File bundleNamed (const juce::String& pluginName)
{
    for (auto& bundle : allBundles())
        if (bundle.getFileNameWithoutExtension() == pluginName)
            return bundle;
    return {};
}

inline std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto plugin = host::loadBundle (bundle, rate, block, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// Stereo white noise of the given peak, the same for the same seed.
// The name of a test instantiated over plug-in rows: the plug-in name's letters and digits.
template <typename Row>
std::string pluginTestName (const testing::TestParamInfo<Row>& info)
{
    std::string name;
    for (char c : std::string (info.param.pluginName))
        if (std::isalnum ((unsigned char) c))
            name += c;
    return name;
}

inline juce::AudioBuffer<float> seededNoise (int numSamples, int seed, float peak = 0.5f)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, peak * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

// The first sample (of any channel) that is not finite, or -1.
inline int firstNonFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return i;
    return -1;
}

// The index of the largest magnitude in a channel (the first, when several are equal).
inline int peakIndex (const juce::AudioBuffer<float>& b, int channel = 0)
{
    int best = 0;
    for (int i = 1; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > std::abs (b.getSample (channel, best)))
            best = i;
    return best;
}

// A latency change reaches the host through its message thread, as in a running host.
inline void handlePendingMessages()
{
    for (int round = 0; round < 5; ++round)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
            ;
        juce::Thread::sleep (1);
    }
}

// The plug-in reports a latency change by asking the host to restart the component, which the host
// handles on its message thread, and a change the audio thread finds reaches the plug-in's message
// thread on its next timer tick: a running host turns its loop, so the test does, until the host
// holds the latency or five seconds have passed.
inline bool hostSeesLatency (juce::AudioPluginInstance& plugin, int latency)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (plugin.getLatencySamples() != latency && juce::Time::getMillisecondCounter() < deadline)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
            ;
        juce::Thread::sleep (2);
    }
    return plugin.getLatencySamples() == latency;
}

// A stereo impulse of the given height at sample at, followed by numSamples samples.
inline juce::AudioBuffer<float> impulseAt (int numSamples, int at = 0, float height = 0.25f)
{
    juce::AudioBuffer<float> b (2, at + numSamples);
    b.clear();
    b.setSample (0, at, height);
    b.setSample (1, at, height);
    return b;
}

// The largest difference between two renders over the channels and samples both have.
inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

// The plug-in has one stereo "Input" and one stereo "Output" bus, no sidechain, and takes no MIDI.
inline void expectStereoInputAndOutputOnly (juce::AudioPluginInstance& plugin)
{
    ASSERT_EQ (plugin.getBusCount (true), 1);
    ASSERT_EQ (plugin.getBusCount (false), 1);
    EXPECT_EQ (plugin.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin.getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (plugin.acceptsMidi());
}

// A suite at 44.1, 48 and 96 kHz: the latency it reports after preparing is the same in every
// program; with every module switched off a 0.25 impulse comes out at exactly that latency; as
// each program sets the chain, noise renders finite and the impulse's peak is at the latency or
// at most slack (rate) samples after it, never ahead.
template <typename Slack>
void expectOneLatencyInEveryProgram (const juce::File& bundle, const std::vector<const char*>& moduleSwitches, Slack&& slack)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        auto plugin = load (bundle, rate, 512);
        ASSERT_NE (plugin, nullptr);
        host::prepareAndSettle (*plugin, rate, 512);
        const int latency = plugin->getLatencySamples();
        EXPECT_GT (latency, 0);

        host::RenderOptions off;
        off.sampleRate = rate;
        for (const char* id : moduleSwitches)
            off.parameters.push_back ({ id, 0.0f });
        EXPECT_EQ (peakIndex (host::render (*plugin, impulseAt (latency + 4096), off)), latency);
        EXPECT_EQ (plugin->getLatencySamples(), latency);

        const int allowed = slack (rate);
        for (int program = 0; program < plugin->getNumPrograms(); ++program)
        {
            SCOPED_TRACE ("program " + std::to_string (program) + " \"" + plugin->getProgramName (program).toStdString() + "\"");
            host::RenderOptions options;
            options.sampleRate = rate;
            options.program = program;
            EXPECT_EQ (firstNonFinite (host::render (*plugin, seededNoise ((int) (rate / 4), program), options)), -1);
            EXPECT_EQ (plugin->getLatencySamples(), latency);
            const int peak = peakIndex (host::render (*plugin, impulseAt (latency + 4096), options));
            EXPECT_GE (peak, latency);
            EXPECT_LE (peak, latency + allowed);
        }
    }
}

// A 0.3 sine rendered block by block on a prepared instance, with no re-prepare in between, after
// setting a module's switch; the host's reading of the latency after the first block (and its
// message loop) comes back too. phase carries on from one passage to the next.
struct Passage
{
    juce::AudioBuffer<float> out;
    int latencyAfterFirstBlock = -1;
};

inline Passage playTone (juce::AudioPluginInstance& plugin, const juce::String& switchId, bool on, double hz,
                         int numSamples, double rate, double& phase)
{
    host::setParameterPlain (plugin, host::vst3ParamId (switchId), on ? 1.0f : 0.0f);
    Passage passage;
    passage.out.setSize (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto s = (float) (0.3 * std::sin (phase));
        phase += juce::MathConstants<double>::twoPi * hz / rate;
        passage.out.setSample (0, i, s);
        passage.out.setSample (1, i, s);
    }
    juce::MidiBuffer midi;
    const int latencyBefore = plugin.getLatencySamples();
    for (int start = 0; start < numSamples; start += 512)
    {
        host::processBlock (plugin, passage.out, start, std::min (512, numSamples - start), nullptr, midi);
        if (start == 0)
        {
            // The plug-in reports a new latency from its own message thread, which a loaded
            // machine may not run at once: the host's loop turns until the report arrives (at
            // most a second) before the next block.
            const auto until = juce::Time::getMillisecondCounter() + 1000;
            do
                handlePendingMessages();
            while (plugin.getLatencySamples() == latencyBefore && juce::Time::getMillisecondCounter() < until);
            passage.latencyAfterFirstBlock = plugin.getLatencySamples();
        }
    }
    return passage;
}

// A hard-switched module with latency through the host: 220 Hz for a second with it on, 330 Hz for
// a second with it off, then half a second of 330 Hz with it on again (in `after`). Each switch
// reaches the host's latency after its first block: the larger figure while the module runs.
struct HardSwitchRun
{
    Passage after;
    int untuned = 0, tuned = 0;   // the latency with the module off and on
};

inline HardSwitchRun switchOffAndOnUnderTwoTones (juce::AudioPluginInstance& plugin, const juce::String& switchId,
                                                  double rate)
{
    HardSwitchRun run;
    host::prepareAndSettle (plugin, rate, 512);
    run.untuned = plugin.getLatencySamples();
    double phase = 0.0;
    run.tuned = playTone (plugin, switchId, true, 220.0, (int) rate, rate, phase).latencyAfterFirstBlock;
    EXPECT_GT (run.tuned, run.untuned);
    EXPECT_EQ (playTone (plugin, switchId, false, 330.0, (int) rate, rate, phase).latencyAfterFirstBlock, run.untuned);
    run.after = playTone (plugin, switchId, true, 330.0, (int) rate / 2, rate, phase);
    EXPECT_EQ (run.after.latencyAfterFirstBlock, run.tuned);
    return run;
}
} // namespace zt::hosttest
