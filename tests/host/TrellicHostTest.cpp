// TRELLIC Live Vox as a host drives it: the latency it reports in every program is the delay of an
// impulse, the compressor's alone while tuning is off and the pitch module's Live latency on top
// while it is on; and tuning switches hard, with its latency, from the first block it runs.
#include "tests/host/HostFixture.h"
#include "tests/products/common/SungTone.h"
#include <cmath>

using namespace zt;
using namespace zt::hosttest;

namespace
{
const char* const moduleSwitches[] = { "gate_on", "eq_on", "fet_on", "ds_on", "tune_on", "dly_on", "verb_on" };
const juce::StringArray tunedPrograms { "Stage - Tuned", "Stage - Hard Tune", "Reggaeton Live - Tuned & Bright",
                                        "Pop Live - Polished" };

// Where an impulse placed half a second in comes out, once the program's switches and gains have
// settled, relative to where it went in.
int impulseDelay (juce::AudioPluginInstance& plugin, const host::RenderOptions& options, int latency)
{
    const int at = (int) (options.sampleRate / 2);
    juce::AudioBuffer<float> impulse (2, at + latency + 4096);
    impulse.clear();
    impulse.setSample (0, at, 0.25f);
    impulse.setSample (1, at, 0.25f);
    return peakIndex (host::render (plugin, impulse, options)) - at;
}

// Every module off, and tuning as given: the delay each configuration has by construction.
std::vector<std::pair<juce::String, float>> modulesOff (bool tuning)
{
    std::vector<std::pair<juce::String, float>> parameters;
    for (const char* id : moduleSwitches)
        parameters.push_back ({ id, juce::String (id) == "tune_on" && tuning ? 1.0f : 0.0f });
    return parameters;
}
} // namespace

// At 44.1 and 48 kHz: with every module off an impulse comes out exactly at the reported latency,
// and switching tuning on alone adds the pitch module's; each program then reports one of those
// two figures, the tuned ones the larger, and its impulse comes out there (within one sample).
TEST (TrellicHost, EveryProgramReportsTheCompressorsLatencyPlusTuningWhenOn)
{
    const auto bundle = bundleNamed ("TRELLIC Live Vox");
    if (! bundle.exists())
        GTEST_SKIP() << "TRELLIC Live Vox is not built";

    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        host::RenderOptions options;
        options.sampleRate = rate;
        int figures[2] = {};
        {
            auto bare = load (bundle, rate, 512);
            ASSERT_NE (bare, nullptr);
            for (bool tuning : { false, true })
            {
                options.parameters = modulesOff (tuning);
                host::render (*bare, seededNoise (512, 0), options);
                handlePendingMessages();
                figures[tuning] = bare->getLatencySamples();
                EXPECT_EQ (impulseDelay (*bare, options, figures[tuning]), figures[tuning]) << "tuning " << tuning;
            }
        }
        const int untuned = figures[0], tuned = figures[1];
        EXPECT_GT (untuned, 0);
        EXPECT_GT (tuned - untuned, (int) (rate * 0.005));   // Live tuning: several milliseconds

        // A fresh instance, so that program 0 is loaded over the programs' own values.
        auto plugin = load (bundle, rate, 512);
        ASSERT_NE (plugin, nullptr);
        options.parameters.clear();
        for (int program = 0; program < plugin->getNumPrograms(); ++program)
        {
            const auto name = plugin->getProgramName (program);
            SCOPED_TRACE (name.quoted().toStdString());
            options.program = program;
            EXPECT_EQ (firstNonFinite (host::render (*plugin, seededNoise ((int) (rate / 4), program), options)), -1);
            handlePendingMessages();
            const int latency = plugin->getLatencySamples();
            EXPECT_EQ (latency, tunedPrograms.contains (name) ? tuned : untuned);
            const int delay = impulseDelay (*plugin, options, latency);
            EXPECT_GE (delay, latency);
            EXPECT_LE (delay, latency + 1);
        }
    }
}

// 220 Hz with tuning on, then tuning off under 330 Hz for a second, then on again: each switch
// reaches the host's latency after the first block, and what comes out after the last one is
// silence for the pitch module's latency and then 330 Hz with no trace of the 220 Hz it last heard.
TEST (TrellicHost, TuningSwitchesHardWithItsLatencyAndNothingStale)
{
    const auto bundle = bundleNamed ("TRELLIC Live Vox");
    if (! bundle.exists())
        GTEST_SKIP() << "TRELLIC Live Vox is not built";

    constexpr double rate = 48000.0;
    auto plugin = load (bundle, rate, 512);
    ASSERT_NE (plugin, nullptr);
    for (const char* id : { "gate_on", "dly_on", "verb_on" })
        ASSERT_TRUE (host::setParameterPlain (*plugin, host::vst3ParamId (id), 0.0f)) << id;
    const auto run = switchOffAndOnUnderTwoTones (*plugin, "tune_on", rate);
    const auto& after = run.after;
    const int tuned = run.tuned;
    const float settled = after.out.getRMSLevel (0, tuned + 4800, 4800);
    EXPECT_GT (settled, 0.05f);
    EXPECT_LT (after.out.getRMSLevel (0, 0, tuned - 64), 1.0e-3f * settled);
    // From 0.1 s on, 0.4 s holds whole periods of both tones.
    const int from = (int) rate / 10, length = (int) (rate * 0.4);
    EXPECT_LT (producttest::toneLevel (after.out, 220.0, rate, from, length),
               1.0e-2 * producttest::toneLevel (after.out, 330.0, rate, from, length));
    plugin->releaseResources();
}
