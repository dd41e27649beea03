// The single-compressor products with a sidechain input, as a host drives them: an external key
// compresses only once the sidechain has carried signal, every program survives a long take of
// hits in mono and stereo at two rates, and a quiet impulse arrives at the reported latency.
#include "tests/host/HostFixture.h"
#include <cctype>
#include <cmath>

using namespace zt;
using namespace zt::hosttest;

namespace
{
struct Compressor
{
    const char* pluginName;
    const char* externalSwitch;
    int latency;
    std::vector<std::pair<juce::String, float>> settings;   // enough reduction to measure
};

const Compressor compressors[] = {
    { "TQ-5B Opto Comp", "opto_extsc", 32, { { "opto_peak", 70.0f } } },
    { "TQ-4B Opto Comp", "opto_extsc", 32, { { "opto_peak", 70.0f } } },
    { "BULWARD Bus Comp", "bus_extsc", 48, { { "bus_thresh", -30.0f } } },
    { "BRELL Mix Bus", "bus_extsc", 112, { { "bus_thresh", -30.0f } } },
};

// The built bundles among them, each with its row (as the product host test finds its products).
std::vector<std::pair<juce::File, const Compressor*>> builtCompressors()
{
    std::vector<std::pair<juce::File, const Compressor*>> found;
    for (auto& bundle : allBundles())
        for (const auto& c : compressors)
            if (bundle.getFileNameWithoutExtension() == c.pluginName)
                found.push_back ({ bundle, &c });
    EXPECT_FALSE (found.empty());
    return found;
}

juce::AudioBuffer<float> sine (float frequency, float dbfs, int numSamples, double rate)
{
    juce::AudioBuffer<float> b (2, numSamples);
    const float gain = juce::Decibels::decibelsToGain (dbfs);
    for (int i = 0; i < numSamples; ++i)
    {
        const float v = gain * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

// RMS of the last half, dB.
float settledDb (const juce::AudioBuffer<float>& b)
{
    const int half = b.getNumSamples() / 2;
    return juce::Decibels::gainToDecibels (b.getRMSLevel (0, half, half), -200.0f);
}

void setMainAndSidechain (juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& main, bool sidechainOn)
{
    auto layout = plugin.getBusesLayout();
    layout.inputBuses.getReference (0) = main;
    layout.outputBuses.getReference (0) = main;
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = sidechainOn ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    ASSERT_TRUE (plugin.setBusesLayout (layout)) << main.getDescription();
}

// A fresh instance each time: the sidechain-present flag lasts for an instance's life.
juce::AudioBuffer<float> renderFresh (const juce::File& bundle, const Compressor& c, const juce::AudioBuffer<float>& main,
                                      const juce::AudioBuffer<float>* sidechain, bool external)
{
    constexpr double rate = 48000.0;
    auto plugin = load (bundle, rate, 512);
    if (plugin == nullptr)
        return {};
    setMainAndSidechain (*plugin, juce::AudioChannelSet::stereo(), sidechain != nullptr);
    host::RenderOptions options;
    options.sampleRate = rate;
    options.parameters = c.settings;
    options.parameters.push_back ({ c.externalSwitch, external ? 1.0f : 0.0f });
    options.sidechain = sidechain;
    return host::render (*plugin, main, options);
}

// Seeded noise at about -24 dBFS with a decaying full-scale hit every half second.
juce::AudioBuffer<float> noiseWithHits (double rate, int seconds)
{
    const int n = (int) rate * seconds, period = (int) rate / 2;
    juce::AudioBuffer<float> b (2, n);
    juce::Random random (23);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            const float hit = (float) std::exp (-(double) (i % period) / (0.03 * rate));
            b.setSample (c, i, (0.1f + 0.9f * hit) * (random.nextFloat() * 2.0f - 1.0f));
        }
    return b;
}

} // namespace

TEST (CompressorProduct, ExternalKeyCompressesOnlyOnceTheSidechainHasCarriedSignal)
{
    constexpr double rate = 48000.0;
    const int n = (int) rate * 2;
    const auto quiet = sine (1000.0f, -30.0f, n, rate);
    const auto loud = sine (1000.0f, -6.0f, n, rate);
    const auto key = sine (150.0f, -3.0f, n, rate);
    juce::AudioBuffer<float> silence (2, n);
    silence.clear();

    for (const auto& [bundle, compressor] : builtCompressors())
    {
        const auto& c = *compressor;
        SCOPED_TRACE (c.pluginName);
        // A loud key pulls a quiet signal down that its own level leaves nearly alone.
        const float keyed = settledDb (renderFresh (bundle, c, quiet, &key, true));
        const float unkeyed = settledDb (renderFresh (bundle, c, quiet, &silence, true));
        EXPECT_LT (keyed, unkeyed - 6.0f);

        // A sidechain that has only carried silence is no key at all: the compressor listens to
        // its own signal exactly as with External SC off, and a loud signal is compressed.
        const auto silentKey = renderFresh (bundle, c, loud, &silence, true);
        const auto internal = renderFresh (bundle, c, loud, nullptr, false);
        ASSERT_EQ (silentKey.getNumSamples(), internal.getNumSamples());
        float largest = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                largest = std::max (largest, std::abs (silentKey.getSample (ch, i) - internal.getSample (ch, i)));
        EXPECT_LT (largest, 1.0e-6f);
        EXPECT_LT (settledDb (silentKey) - (-6.0f), unkeyed - (-30.0f) - 6.0f);   // 6 dB less gain than the quiet signal
    }
}

// One product per test, so that each stays well inside the test time-out on a loaded machine.
class CompressorLongTake : public testing::TestWithParam<int>
{
};

TEST_P (CompressorLongTake, EveryProgramStaysFiniteThroughTenSecondsOfHits)
{
    const Compressor* c = &compressors[GetParam()];
    juce::File bundle;
    for (const auto& [built, row] : builtCompressors())
        if (row == c)
            bundle = built;
    ASSERT_TRUE (bundle.exists()) << c->pluginName << " is not built";

    for (double rate : { 44100.0, 96000.0 })
        for (const auto& layout : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
        {
            auto plugin = load (bundle, rate, 512);
            ASSERT_NE (plugin, nullptr);
            setMainAndSidechain (*plugin, layout, false);
            const auto input = noiseWithHits (rate, 10);
            for (int program = 0; program < plugin->getNumPrograms(); ++program)
            {
                SCOPED_TRACE (std::string (c->pluginName) + " at " + std::to_string ((int) rate) + " Hz, "
                              + layout.getDescription().toStdString() + ", program " + std::to_string (program));
                host::RenderOptions options;
                options.sampleRate = rate;
                options.program = program;
                const auto out = host::render (*plugin, input, options);
                EXPECT_EQ (out.getNumChannels(), layout.size());
                EXPECT_EQ (firstNonFinite (out), -1);
                EXPECT_GT (out.getMagnitude (0, out.getNumSamples()), 0.01f);
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Products, CompressorLongTake, testing::Range (0, (int) std::size (compressors)),
                          [] (const testing::TestParamInfo<int>& info)
                          {
                              std::string name;
                              for (const char* p = compressors[info.param].pluginName; *p != 0; ++p)
                                  if (std::isalnum ((unsigned char) *p))
                                      name += *p;
                              return name;
                          });

// A quiet impulse, below every threshold, comes out whole at the latency the host was told.
TEST (CompressorProduct, QuietImpulseArrivesAtTheReportedLatency)
{
    for (const auto& [bundle, c] : builtCompressors())
        for (double rate : { 44100.0, 96000.0 })
        {
            SCOPED_TRACE (std::string (c->pluginName) + " at " + std::to_string ((int) rate) + " Hz");
            auto plugin = load (bundle, rate, 512);
            ASSERT_NE (plugin, nullptr);
            host::prepareAndSettle (*plugin, rate, 512);
            EXPECT_EQ (plugin->getLatencySamples(), c->latency);
            juce::AudioBuffer<float> impulse (2, 4096);
            impulse.clear();
            impulse.setSample (0, 0, 0.01f);
            impulse.setSample (1, 0, 0.01f);
            host::RenderOptions options;
            options.sampleRate = rate;
            const auto response = host::render (*plugin, impulse, options);
            int peak = 0;
            for (int i = 1; i < response.getNumSamples(); ++i)
                if (std::abs (response.getSample (0, i)) > std::abs (response.getSample (0, peak)))
                    peak = i;
            EXPECT_EQ (peak, c->latency);
        }
}
