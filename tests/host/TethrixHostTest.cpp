// TETHRIX Vox Glue as a host drives it: its buses and parameters, every program with and without a
// sidechain at three rates, the look-ahead program's latency reaching a host that opened no editor,
// the look-ahead at rates where it exceeds 32768 samples, and two instances of the bundle in one
// process linking through their shared channel table.
#include "tests/host/HostFixture.h"
#include "tests/products/common/SungTone.h"
#include <chrono>
#include <cmath>
#include <thread>

using namespace zt;
using hosttest::bundleNamed;
using hosttest::firstNonFinite;
using hosttest::handlePendingMessages;
using hosttest::impulseAt;
using hosttest::load;
using hosttest::peakIndex;
using hosttest::seededNoise;

namespace
{
using Settings = std::vector<std::pair<juce::String, float>>;

// Program numbers in the host's list.
constexpr int deepPocket = 7, lookAheadRider = 11;
// Link channels ("A" .. "D" as 0 .. 3) of their own, so that no other test's instance is heard.
constexpr float channelC = 2.0f, channelD = 3.0f;

juce::File tethrixBundle()
{
    return bundleNamed ("TETHRIX Vox Glue");
}

void setSidechain (juce::AudioPluginInstance& plugin, bool on)
{
    auto layout = plugin.getBusesLayout();
    layout.inputBuses.getReference (1) = on ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    ASSERT_TRUE (plugin.setBusesLayout (layout));
}

// An instance prepared at 48 kHz with 512-sample blocks, driven one block at a time as a host does.
struct Instance
{
    Instance (const juce::File& bundle, int program, const Settings& settings)
    {
        plugin = load (bundle, rate, block);
        if (plugin == nullptr)
            return;
        plugin->setCurrentProgram (program);
        for (const auto& [id, value] : settings)
            host::setParameterPlain (*plugin, id, value);
        host::prepareAndSettle (*plugin, rate, block);
    }

    // Block b of the signal, processed in place in out.
    void process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int b)
    {
        juce::MidiBuffer midi;
        const int start = b * block, n = std::min (block, in.getNumSamples() - start);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, start, in, c, start, n);
        host::processBlock (*plugin, out, start, n, nullptr, midi);
    }

    static constexpr double rate = 48000.0;
    static constexpr int block = 512;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Runs the host's message loop for a while, as a host does between blocks.
void runMessagesFor (double ms)
{
    for (const auto end = juce::Time::getMillisecondCounterHiRes() + ms; juce::Time::getMillisecondCounterHiRes() < end;)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// RMS in dB of channel 0 over [start, end) after a band-pass at hz (Q 4): the level of one band.
double bandDb (const juce::AudioBuffer<float>& b, double hz, int start, int end)
{
    juce::IIRFilter filter;
    filter.setCoefficients (juce::IIRCoefficients::makeBandPass (Instance::rate, hz, 4.0));
    double sum = 0.0;
    for (int i = 0; i < end; ++i)
    {
        const float y = filter.processSingleSampleRaw (b.getSample (0, i));
        if (i >= start)
            sum += (double) y * y;
    }
    return 10.0 * std::log10 (sum / (end - start) + 1.0e-30);
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int end)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = start; i < end; ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

// Blocks until nothing has been published on the channel for more than the link's 600 ms.
void waitUntilStale()
{
    std::this_thread::sleep_for (std::chrono::milliseconds (700));
}
} // namespace

// Stereo "Input" and "Output", a stereo "Sidechain" that starts off, no MIDI; the parameters are
// the layout's, in its order, and JUCE's program parameter after them.
TEST (TethrixHost, BusesAndParametersAreTheLayouts)
{
    const auto bundle = tethrixBundle();
    if (! bundle.exists())
        GTEST_SKIP() << "TETHRIX Vox Glue is not built";
    auto plugin = load (bundle);
    ASSERT_NE (plugin, nullptr);

    ASSERT_EQ (plugin->getBusCount (true), 2);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
    auto* sidechain = plugin->getBus (true, 1);
    EXPECT_EQ (sidechain->getName(), "Sidechain");
    EXPECT_FALSE (sidechain->isEnabled());
    EXPECT_EQ (sidechain->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (plugin->acceptsMidi());

    const juce::StringArray ids { "in_gain", "out_gain", "mix", "bypass", "scan_cmd", "teth_on", "teth_role", "teth_link",
                                  "teth_teth", "teth_sit", "teth_range", "teth_tone", "teth_room", "teth_glue",
                                  "teth_space", "teth_autospace", "teth_pocket", "teth_look" };
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), ids.size() + 1);
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ (host::parameterId (*params[i]), host::vst3ParamId (ids[i])) << ids[i];
    EXPECT_EQ (params.getLast()->getName (64), "Program");
}

// Every program on noise and on a sung-like tone, with no sidechain and with a beat on it, stays
// finite at three rates; an impulse then comes out at the latency the host was told.
TEST (TethrixHost, EveryProgramRendersFiniteWithAndWithoutSidechainAtItsLatency)
{
    const auto bundle = tethrixBundle();
    if (! bundle.exists())
        GTEST_SKIP() << "TETHRIX Vox Glue is not built";

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int n = (int) (rate / 4);
        const auto beat = seededNoise (n, 7, 0.3f);
        const juce::AudioBuffer<float> signals[] = { seededNoise (n, 3), producttest::sungTone (220.0, n, rate) };
        for (bool withSidechain : { false, true })
        {
            auto plugin = load (bundle, rate, 512);
            ASSERT_NE (plugin, nullptr);
            setSidechain (*plugin, withSidechain);
            for (int program = 0; program < plugin->getNumPrograms(); ++program)
            {
                SCOPED_TRACE (std::to_string ((int) rate) + " Hz, " + (withSidechain ? "sidechain, " : "")
                              + "program \"" + plugin->getProgramName (program).toStdString() + "\"");
                host::RenderOptions options;
                options.sampleRate = rate;
                options.program = program;
                options.sidechain = withSidechain ? &beat : nullptr;
                for (const auto& signal : signals)
                    EXPECT_EQ (firstNonFinite (host::render (*plugin, signal, options)), -1);

                handlePendingMessages();
                const int latency = plugin->getLatencySamples();
                EXPECT_EQ (latency, program == lookAheadRider ? (int) std::lround (0.25 * rate) : 0);
                options.program = -1;
                EXPECT_EQ (peakIndex (host::render (*plugin, impulseAt (latency + 4096, 0, 0.5f), options)), latency);
            }
        }
    }
}

// A host that loads the look-ahead program into a running instance, with no editor open, hears of
// the new latency after two blocks and one turn of its message loop, and the audio agrees. (JUCE's
// VST3 host hands a program change to the plug-in's controller from a 60 Hz timer of its message
// thread, so its loop runs for a while first, as it does between blocks.)
TEST (TethrixHost, LookAheadProgramReportsItsLatencyWithoutAnEditor)
{
    const auto bundle = tethrixBundle();
    if (! bundle.exists())
        GTEST_SKIP() << "TETHRIX Vox Glue is not built";
    auto plugin = load (bundle, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    host::prepareAndSettle (*plugin, 48000.0, 512);
    ASSERT_EQ (plugin->getLatencySamples(), 0);
    ASSERT_EQ (plugin->getProgramName (lookAheadRider), "Mixing - Look-Ahead Rider");

    plugin->setCurrentProgram (lookAheadRider);
    // The host's message loop runs between blocks; a quarter second holds many ticks of its timer.
    runMessagesFor (250.0);
    EXPECT_EQ (plugin->getLatencySamples(), 0) << "the latency moved before any block ran";

    juce::AudioBuffer<float> silence (2, 1024);
    silence.clear();
    juce::MidiBuffer midi;
    for (int b = 0; b < 2; ++b)
        host::processBlock (*plugin, silence, b * 512, 512, nullptr, midi);
    EXPECT_TRUE (hosttest::hostSeesLatency (*plugin, 12000)) << plugin->getLatencySamples();

    // After the 20 ms fade the output is the input 12000 samples later.
    const int at = 4800;
    auto impulse = impulseAt (12000 + 2048, at, 0.5f);
    auto out = impulse;
    for (int start = 0; start < impulse.getNumSamples(); start += 512)
        host::processBlock (*plugin, out, start, std::min (512, impulse.getNumSamples() - start), nullptr, midi);
    EXPECT_EQ (peakIndex (out), at + 12000);
}

// At 176.4 and 192 kHz the look-ahead (44100 and 48000 samples) is longer than 32768 samples; half
// dry, half wet, the dry half must wait exactly as long, so the impulse comes out once. (The plate
// is turned off: its tail is not what is measured.)
TEST (TethrixHost, LookAheadBeyond32768SamplesKeepsDryAndWetTogether)
{
    const auto bundle = tethrixBundle();
    if (! bundle.exists())
        GTEST_SKIP() << "TETHRIX Vox Glue is not built";
    for (double rate : { 176400.0, 192000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        auto plugin = load (bundle, rate, 512);
        ASSERT_NE (plugin, nullptr);
        host::RenderOptions options;
        options.sampleRate = rate;
        options.parameters = { { "teth_look", 1.0f }, { "mix", 50.0f }, { "teth_space", 0.0f } };
        const int expected = (int) std::lround (0.25 * rate);
        host::render (*plugin, impulseAt (512, 0, 0.0f), options);
        handlePendingMessages();
        ASSERT_EQ (plugin->getLatencySamples(), expected);

        const auto out = host::render (*plugin, impulseAt (expected + 8192, 0, 0.5f), options);
        const int peak = peakIndex (out);
        EXPECT_EQ (peak, expected);
        EXPECT_NEAR (out.getSample (0, peak), 0.5f, 0.05f);
        float elsewhere = 0.0f;
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (i != peak)
                elsewhere = std::max (elsewhere, std::abs (out.getSample (0, i)));
        EXPECT_LT (elsewhere, 0.02f);
    }
}

// Two instances of the bundle in one process, on one link channel, blocks interleaved as a host
// runs two tracks: the beat instance cuts its pockets where the vocal sings and nowhere else, and
// the vocal instance follows the beat it hears. On another channel, or once the vocal has been
// idle past the link's 600 ms and the pockets' release, the beat passes sample for sample.
TEST (TethrixHost, TwoInstancesLinkOnOneChannelOnly)
{
    const auto bundle = tethrixBundle();
    if (! bundle.exists())
        GTEST_SKIP() << "TETHRIX Vox Glue is not built";
    constexpr double rate = Instance::rate;
    const int n = (int) (3 * rate), blocks = (n + Instance::block - 1) / Instance::block;
    const auto beatIn = seededNoise (n, 11, 0.1f);
    const auto vocalIn = producttest::sungTone (220.0, n, rate);
    const int from = n / 2;

    // The vocal alone, with no beat anywhere.
    juce::AudioBuffer<float> vocalAlone (2, n);
    {
        Instance vocal (bundle, 0, { { "teth_link", channelC } });
        ASSERT_NE (vocal.plugin, nullptr);
        for (int b = 0; b < blocks; ++b)
            vocal.process (vocalIn, vocalAlone, b);
    }
    waitUntilStale();

    {
        Instance beat (bundle, deepPocket, { { "teth_link", channelC } });
        Instance vocal (bundle, 0, { { "teth_link", channelC } });
        ASSERT_NE (beat.plugin, nullptr);
        ASSERT_NE (vocal.plugin, nullptr);
        juce::AudioBuffer<float> beatOut (2, n), vocalOut (2, n);
        for (int b = 0; b < blocks; ++b)
        {
            beat.process (beatIn, beatOut, b);
            vocal.process (vocalIn, vocalOut, b);
        }
        // The tone's third and sixth harmonics sit in the 700 and 1300 Hz pockets; 60 Hz is far below
        // every pocket bell.
        EXPECT_LT (bandDb (beatOut, 700.0, from, n), bandDb (beatIn, 700.0, from, n) - 1.5);
        EXPECT_LT (bandDb (beatOut, 1300.0, from, n), bandDb (beatIn, 1300.0, from, n) - 2.5);
        EXPECT_NEAR (bandDb (beatOut, 60.0, from, n), bandDb (beatIn, 60.0, from, n), 0.1);
        EXPECT_GT (largestDifference (vocalOut, vocalAlone, from, n), 0.05f);

        // The vocal falls silent for the host (its track stops); the beat plays on and, past the
        // link's 600 ms and the pockets' 120 ms release, comes out exactly as it went in.
        waitUntilStale();
        const int settle = blocks * 2 / 3;
        for (int b = 0; b < blocks; ++b)
            beat.process (beatIn, beatOut, b);
        EXPECT_EQ (largestDifference (beatOut, beatIn, settle * Instance::block, n), 0.0f);
    }

    // Beat on "D", vocal on "C": never linked, the beat passes from the first sample.
    {
        Instance beat (bundle, deepPocket, { { "teth_link", channelD } });
        Instance vocal (bundle, 0, { { "teth_link", channelC } });
        ASSERT_NE (beat.plugin, nullptr);
        juce::AudioBuffer<float> beatOut (2, n), vocalOut (2, n);
        for (int b = 0; b < blocks; ++b)
        {
            beat.process (beatIn, beatOut, b);
            vocal.process (vocalIn, vocalOut, b);
        }
        EXPECT_EQ (largestDifference (beatOut, beatIn, 0, n), 0.0f);
    }
}
