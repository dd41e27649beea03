// The vocal suite through VST3: its buses and parameter list, the delay it reports against the
// impulse it puts out (exactly with every module off, within a sample in every program) at 44.1 and
// 48 kHz, a global mix that has nothing to blend, and tuning switched hard with nothing stale.
#include "tests/host/HostFixture.h"
#include "tests/products/common/SungTone.h"
#include <cmath>

using namespace zt;
using namespace zt::hosttest;

namespace
{
struct Cell
{
    const char* prefix;
    const char* name;
};

// The chain in processing order with the display names of its cells.
const Cell chainCells[] = { { "gate", "Expander" }, { "tune", "Tune" },     { "eq", "EQ" },       { "res", "Resonance" },
                            { "ds", "De-Esser" },   { "opto", "Opto" },     { "fet", "FET" },     { "exc", "Harmonics" },
                            { "air", "Air" },       { "dbl", "Doubler" },   { "dly", "Delay" },   { "verb", "Reverb" },
                            { "rise", "Riser" } };

const double rates[] = { 44100.0, 48000.0 };

// The host's index of a parameter, -1 when the plug-in has none with this ID.
int indexOf (juce::AudioPluginInstance& plugin, const juce::String& paramId)
{
    const auto wanted = host::vst3ParamId (paramId);
    const auto& params = plugin.getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (host::parameterId (*params[i]) == wanted)
            return i;
    return -1;
}

std::vector<std::pair<juce::String, float>> everyModuleOff()
{
    std::vector<std::pair<juce::String, float>> parameters { { "mix", 100.0f }, { "in_gain", 0.0f }, { "out_gain", 0.0f } };
    for (const auto& cell : chainCells)
        parameters.push_back ({ juce::String (cell.prefix) + "_on", 0.0f });
    return parameters;
}

// A sung-like line at 196 Hz under a little noise.
juce::AudioBuffer<float> voiceAndNoise (int numSamples, double rate, int seed)
{
    auto b = producttest::sungTone (196.0, numSamples, rate);
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.addSample (c, i, 0.05f * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}
} // namespace

// Stereo "Input" and "Output" and nothing else; the globals, then each cell's switch named after it
// and its own parameters, in chain order; a 0-3 ms de-esser lookahead, the FET's mix, no MIDI choice.
TEST (ParvaneHost, BusesAndParametersInChainOrder)
{
    const auto bundle = bundleNamed ("PARVANE Vocal");
    if (! bundle.exists())
        GTEST_SKIP() << "PARVANE Vocal is not built";
    auto plugin = load (bundle);
    ASSERT_NE (plugin, nullptr);

    expectStereoInputAndOutputOnly (*plugin);

    const char* const globals[] = { "in_gain", "out_gain", "mix", "bypass", "scan_cmd" };
    for (int i = 0; i < (int) std::size (globals); ++i)
        EXPECT_EQ (indexOf (*plugin, globals[i]), i) << globals[i];

    const auto& params = plugin->getParameters();
    int previous = (int) std::size (globals) - 1;
    for (const auto& cell : chainCells)
    {
        const auto id = juce::String (cell.prefix) + "_on";
        const int index = indexOf (*plugin, id);
        if (&cell == chainCells)
            EXPECT_EQ (index, previous + 1) << "the first switch follows the globals";
        ASSERT_GT (index, previous) << id;
        EXPECT_EQ (params[index]->getName (64), juce::String (cell.name) + " On");
        previous = index;
    }
    EXPECT_EQ (params.getLast()->getName (64), "Program");

    // Each module's own parameters sit between its switch and the next one.
    const std::pair<const char*, const char*> members[] = { { "gate_mode", "gate_on" }, { "tune_retune", "tune_on" },
                                                            { "eq_b8_gain", "eq_on" },  { "ds_look", "ds_on" },
                                                            { "fet_mix", "fet_on" },    { "exc_amount", "exc_on" },
                                                            { "air_gain", "air_on" },   { "verb_mix", "verb_on" },
                                                            { "rise_rise", "rise_on" } };
    for (const auto& [member, owner] : members)
    {
        const int at = indexOf (*plugin, member), switchAt = indexOf (*plugin, owner);
        ASSERT_GT (at, switchAt) << member;
        for (const auto& cell : chainCells)
        {
            const int other = indexOf (*plugin, juce::String (cell.prefix) + "_on");
            EXPECT_FALSE (other > switchAt && other < at) << member << " after " << cell.prefix << "_on";
        }
    }

    auto* look = params[indexOf (*plugin, "ds_look")];
    EXPECT_EQ (look->getText (0.0f, 64).getFloatValue(), 0.0f);
    EXPECT_EQ (look->getText (1.0f, 64).getFloatValue(), 3.0f);
    EXPECT_EQ (indexOf (*plugin, "tune_midi"), -1);
}

// With every module off (tuning, switched hard, is then not run; the others pass their input on
// delayed by their latency) a 0.25 impulse comes out whole exactly at the reported latency. In every
// program the seeded line stays finite, the impulse peaks at the latency or one sample after it, and
// the global mix at 0 and at 100 gives the same samples.
TEST (ParvaneHost, ReportedLatencyIsTheImpulseDelayAndMixHasNothingToBlend)
{
    const auto bundle = bundleNamed ("PARVANE Vocal");
    if (! bundle.exists())
        GTEST_SKIP() << "PARVANE Vocal is not built";

    for (double rate : rates)
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        auto plugin = load (bundle, rate, 512);
        ASSERT_NE (plugin, nullptr);

        host::RenderOptions off;
        off.sampleRate = rate;
        off.parameters = everyModuleOff();
        const int at = (int) (rate / 2);   // past the switches' 12 ms crossfades
        host::render (*plugin, impulseAt (512), off);
        handlePendingMessages();
        const int latency = plugin->getLatencySamples();
        EXPECT_GT (latency, 0);
        const auto response = host::render (*plugin, impulseAt (latency + 4096, at), off);
        EXPECT_EQ (peakIndex (response) - at, latency);
        EXPECT_FLOAT_EQ (response.getSample (0, at + latency), 0.25f);

        const auto line = voiceAndNoise ((int) (rate / 4), rate, 41);
        for (int program = 0; program < plugin->getNumPrograms(); ++program)
        {
            SCOPED_TRACE ("program " + std::to_string (program) + " \"" + plugin->getProgramName (program).toStdString() + "\"");
            host::RenderOptions options;
            options.sampleRate = rate;
            options.program = program;
            options.parameters = { { "mix", 100.0f } };
            const auto wet = host::render (*plugin, line, options);
            EXPECT_EQ (firstNonFinite (wet), -1);
            options.parameters = { { "mix", 0.0f } };
            const auto dry = host::render (*plugin, line, options);
            EXPECT_EQ (largestDifference (wet, dry), 0.0f);

            handlePendingMessages();
            const int programLatency = plugin->getLatencySamples();
            const int peak = peakIndex (host::render (*plugin, impulseAt (programLatency + 4096), options));
            EXPECT_GE (peak, programLatency);
            EXPECT_LE (peak, programLatency + 1);
        }
    }
}

// Tuning switches hard through the bundle: 220 Hz with it on, off under 330 Hz for a second, on
// again. From the switch through the pitch module's latency and on, where stale audio would come
// out, there is no 220 Hz. Delay and reverb are off so that no echo of the first tone is measured.
TEST (ParvaneHost, TuningSwitchesHardWithNothingStale)
{
    const auto bundle = bundleNamed ("PARVANE Vocal");
    if (! bundle.exists())
        GTEST_SKIP() << "PARVANE Vocal is not built";

    constexpr double rate = 48000.0;
    auto plugin = load (bundle, rate, 512);
    ASSERT_NE (plugin, nullptr);
    for (const char* id : { "dly_on", "verb_on" })
        ASSERT_TRUE (host::setParameterPlain (*plugin, host::vst3ParamId (id), 0.0f)) << id;
    const auto run = switchOffAndOnUnderTwoTones (*plugin, "tune_on", rate);
    const auto& after = run.after.out;

    // Right after the switch, through the pitch module's latency and 0.1 s on, and then to the end.
    const int settledFrom = run.tuned + 4800;
    const double fresh = producttest::toneLevel (after, 330.0, rate, 0, after.getNumSamples());
    EXPECT_GT (fresh, 0.1);
    EXPECT_LT (producttest::toneLevel (after, 220.0, rate, 0, settledFrom), 1.0e-2 * fresh);
    EXPECT_LT (producttest::toneLevel (after, 220.0, rate, settledFrom, after.getNumSamples() - settledFrom),
               1.0e-2 * fresh);
    plugin->releaseResources();
}
