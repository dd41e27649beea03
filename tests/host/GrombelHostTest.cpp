// GROMBEL Bass as a host drives it: the delay it reports holds in every program at every rate
// (the saturator and limiter keep their latency while off, so no program changes it), the wet
// path with every module off is the dry signal exactly at that delay, and the dry path of the
// mix is aligned with it sample for sample.
#include "tests/host/HostFixture.h"
#include <cmath>

using namespace zt;
using namespace zt::hosttest;

namespace
{
const char* const moduleSwitches[] = { "eq_on", "opto_on", "punch_on", "sat_on", "sub_on", "img_on", "max_on" };
const double rates[] = { 44100.0, 48000.0, 96000.0 };

std::vector<std::pair<juce::String, float>> allModulesOff (float mix = 100.0f)
{
    std::vector<std::pair<juce::String, float>> parameters { { "mix", mix }, { "in_gain", 0.0f }, { "out_gain", 0.0f } };
    for (const char* id : moduleSwitches)
        parameters.push_back ({ id, 0.0f });
    return parameters;
}

juce::AudioBuffer<float> bassNoise (int numSamples, double rate)
{
    juce::AudioBuffer<float> b (2, numSamples);
    juce::Random random (56);
    for (int i = 0; i < numSamples; ++i)
    {
        const double phase = std::fmod (55.0 * i / rate, 1.0);   // a low saw under noise
        const float v = 0.4f * (float) (2.0 * phase - 1.0) + 0.1f * (random.nextFloat() * 2.0f - 1.0f);
        b.setSample (0, i, v);
        b.setSample (1, i, 0.8f * v);
    }
    return b;
}

} // namespace

// Every program reports the latency the first one does, renders the bass line finite, and puts
// a 0.25 impulse at that latency (one sample later where Mono Bass runs the imager's
// band path, whose 4 kHz mid/high split all-pass holds the peak back).
TEST (GrombelHost, EveryProgramKeepsOneLatencyAtEachRate)
{
    const auto bundle = bundleNamed ("GROMBEL Bass");
    if (! bundle.exists())
        GTEST_SKIP() << "GROMBEL Bass is not built";

    for (double rate : rates)
    {
        auto plugin = load (bundle, rate, 512);
        ASSERT_NE (plugin, nullptr);
        host::prepareAndSettle (*plugin, rate, 512);
        const int latency = plugin->getLatencySamples();
        EXPECT_GT (latency, 0);
        const auto line = bassNoise ((int) (rate / 4), rate);
        for (int program = 0; program < plugin->getNumPrograms(); ++program)
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, \"" + plugin->getProgramName (program).toStdString() + "\"");
            host::RenderOptions options;
            options.sampleRate = rate;
            options.program = program;
            EXPECT_EQ (firstNonFinite (host::render (*plugin, line, options)), -1);
            handlePendingMessages();
            EXPECT_EQ (plugin->getLatencySamples(), latency);

            const int peak = peakIndex (host::render (*plugin, impulseAt (latency + 4096), options));
            EXPECT_GE (peak, latency);
            EXPECT_LE (peak, latency + 1);
        }
    }
}

// With all seven modules off the impulse comes out whole, exactly at the reported latency, and
// the mix knob has nothing to blend: 0 % and 100 % give the same samples.
TEST (GrombelHost, AllModulesOffIsTheDrySignalAtTheLatencyAtAnyMix)
{
    const auto bundle = bundleNamed ("GROMBEL Bass");
    if (! bundle.exists())
        GTEST_SKIP() << "GROMBEL Bass is not built";

    for (double rate : rates)
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        auto plugin = load (bundle, rate, 512);
        ASSERT_NE (plugin, nullptr);
        host::prepareAndSettle (*plugin, rate, 512);
        const int latency = plugin->getLatencySamples();

        host::RenderOptions options;
        options.sampleRate = rate;
        options.parameters = allModulesOff();
        // Half a second in, once the switches and gains have settled from the program's values.
        const int at = (int) (rate / 2);
        const auto response = host::render (*plugin, impulseAt (latency + 4096, at), options);
        EXPECT_EQ (peakIndex (response) - at, latency);
        EXPECT_NEAR (response.getSample (0, at + latency), 0.25f, 1.0e-3f);

        const auto line = bassNoise ((int) (rate / 4), rate);
        const auto wet = host::render (*plugin, line, options);
        options.parameters = allModulesOff (0.0f);
        const auto dry = host::render (*plugin, line, options);
        ASSERT_EQ (wet.getNumSamples(), dry.getNumSamples());
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < wet.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (wet.getSample (c, i) - dry.getSample (c, i)));
        EXPECT_EQ (largest, 0.0f);
    }
}
