// LUMISK Synth as a host drives it: the parameter order a host lists, one latency in every program
// at every rate whatever the saturator's oversampling, the impulse exactly at that latency with the
// crossfaded modules off, and a global mix that a suite leaves alone.
#include "tests/host/HostFixture.h"
#include "tests/products/common/SawChord.h"
#include <cmath>

using namespace zt;
using namespace zt::hosttest;

namespace
{
const char* const moduleSwitches[] = { "eq_on", "flt_on", "sat_on", "dbl_on", "img_on", "dly_on", "verb_on", "rise_on" };

int indexOf (juce::AudioPluginInstance& plugin, const char* id)
{
    auto* p = host::findParameter (plugin, id);
    EXPECT_NE (p, nullptr) << id;
    return p != nullptr ? p->getParameterIndex() : -1;
}
} // namespace

// A host lists the globals, then each module's switch followed by its own parameters, in chain
// order; the saturator offers one or two bands with one crossover.
TEST (LumiskHost, ParametersInChainOrder)
{
    const auto bundle = bundleNamed ("LUMISK Synth");
    if (! bundle.exists())
        GTEST_SKIP() << "LUMISK Synth is not built";
    auto plugin = load (bundle);
    ASSERT_NE (plugin, nullptr);

    const char* const order[] = { "in_gain", "out_gain", "mix", "eq_on", "eq_b1_use", "eq_b6_use", "eq_linear",
                                  "flt_on", "flt_type", "sat_on", "sat_bands", "sat_x1", "sat_b1_style", "sat_b2_style",
                                  "sat_hq", "dbl_on", "dbl_style", "img_on", "img_wmid", "dly_on", "dly_mode", "verb_on",
                                  "verb_algo", "rise_on", "rise_rise" };
    for (size_t i = 1; i < std::size (order); ++i)
        EXPECT_LT (indexOf (*plugin, order[i - 1]), indexOf (*plugin, order[i])) << order[i - 1] << " before " << order[i];

    auto* bands = host::findParameter (*plugin, "sat_bands");
    ASSERT_NE (bands, nullptr);
    EXPECT_EQ (bands->getNumSteps(), 2);
    EXPECT_EQ (bands->getText (0.0f, 32), "1 Band");
    EXPECT_EQ (bands->getText (1.0f, 32), "2 Bands");
    EXPECT_EQ (host::findParameter (*plugin, "sat_x2"), nullptr);
    EXPECT_EQ (host::findParameter (*plugin, "sat_b3_style"), nullptr);
}

// At 44.1, 48 and 96 kHz: with every crossfaded module off a 0.25 impulse comes out at exactly the
// reported latency. Every program renders the chord finite, reports that same latency with the
// saturator at 16x and at 8x, and puts the impulse there (filter off: its resonance rings past the
// dry peak; the imager's crossovers may hold the peak back by one sample, never ahead).
TEST (LumiskHost, OneLatencyInEveryProgramAtEachRateAndOversampling)
{
    const auto bundle = bundleNamed ("LUMISK Synth");
    if (! bundle.exists())
        GTEST_SKIP() << "LUMISK Synth is not built";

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
        // Half a second in, once the switches have faded from the program's values.
        const int at = (int) (rate / 2);
        const auto dry = host::render (*plugin, impulseAt (latency + 4096, at), off);
        EXPECT_EQ (peakIndex (dry) - at, latency);
        EXPECT_NEAR (dry.getSample (0, at + latency), 0.25f, 1.0e-3f);

        const auto chord = producttest::detunedSawChord ((int) (rate / 4), rate);
        for (int program = 0; program < plugin->getNumPrograms(); ++program)
            for (float hq : { 1.0f, 0.0f })
            {
                SCOPED_TRACE ("program " + std::to_string (program) + " \"" + plugin->getProgramName (program).toStdString()
                              + "\", sat_hq " + std::to_string ((int) hq));
                host::RenderOptions options;
                options.sampleRate = rate;
                options.program = program;
                options.parameters = { { "sat_hq", hq } };
                EXPECT_EQ (firstNonFinite (host::render (*plugin, chord, options)), -1);
                handlePendingMessages();
                EXPECT_EQ (plugin->getLatencySamples(), latency);

                options.parameters.push_back ({ "flt_on", 0.0f });
                const int peak = peakIndex (host::render (*plugin, impulseAt (latency + 4096), options));
                EXPECT_GE (peak, latency);
                EXPECT_LE (peak, latency + 1);
            }
    }
}

// The suite blends through its modules' own mixes: the global mix at 0 and at 100 gives the same
// samples, in "Default" and in a program with every time-based module busy.
TEST (LumiskHost, GlobalMixLeavesTheSamplesAlone)
{
    const auto bundle = bundleNamed ("LUMISK Synth");
    if (! bundle.exists())
        GTEST_SKIP() << "LUMISK Synth is not built";

    const auto chord = producttest::detunedSawChord (48000, 48000.0);
    for (int program : { 0, 1 })
    {
        SCOPED_TRACE ("program " + std::to_string (program));
        juce::AudioBuffer<float> out[2];
        for (int m = 0; m < 2; ++m)
        {
            // A fresh instance each, so that no modulator or tail carries over.
            auto plugin = load (bundle, 48000.0, 512);
            ASSERT_NE (plugin, nullptr);
            host::RenderOptions options;
            options.program = program;
            options.parameters = { { "mix", m == 0 ? 0.0f : 100.0f } };
            out[m] = host::render (*plugin, chord, options);
        }
        ASSERT_EQ (out[0].getNumSamples(), chord.getNumSamples());
        ASSERT_EQ (out[1].getNumSamples(), chord.getNumSamples());
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < chord.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (out[0].getSample (c, i) - out[1].getSample (c, i)));
        EXPECT_EQ (largest, 0.0f);
        EXPECT_GT (out[1].getRMSLevel (0, 24000, 24000), 0.01f);
    }
}
