// Every product deliverable as a host sees it: its identity and buses, and every factory program
// rendering finite audio whose impulse comes out at the latency the plug-in reports.
#include "tests/host/HostFixture.h"
#include "tests/products/ProductCatalogue.h"
#include <cmath>

namespace juce
{
// JUCE's Linux message loop step, declared by JUCE only inside its own sources.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace zt;
using namespace zt::hosttest;

namespace
{
struct ProductBundle
{
    juce::File bundle;
    producttest::IdentityRow identity;
};

// The built bundles that are products, each with its catalogue row (the test products have none).
std::vector<ProductBundle> productBundles()
{
    std::vector<ProductBundle> found;
    for (auto& bundle : allBundles())
        for (const auto& row : producttest::identityRows())
            if (bundle.getFileNameWithoutExtension() == juce::String (row.pluginName))
                found.push_back ({ bundle, row });
    return found;
}

juce::String hexOf (const std::string& code)
{
    return juce::String::toHexString (code.data(), (int) code.size(), 0).toUpperCase();
}

juce::AudioBuffer<float> seededNoise (int numSamples, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

int firstNonFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return i;
    return -1;
}

// A latency change reaches the host through its message thread, as in a running host.
void handlePendingMessages()
{
    for (int round = 0; round < 5; ++round)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
            ;
        juce::Thread::sleep (1);
    }
}

int peakIndex (const juce::AudioBuffer<float>& b, int channel)
{
    int best = 0;
    for (int i = 1; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > std::abs (b.getSample (channel, best)))
            best = i;
    return best;
}

// The first sample whose magnitude reaches a fraction of the response's peak.
int onsetIndex (const juce::AudioBuffer<float>& b, int channel, float fractionOfPeak)
{
    const float threshold = fractionOfPeak * std::abs (b.getSample (channel, peakIndex (b, channel)));
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) >= threshold)
            return i;
    return b.getNumSamples();
}

// Products whose chain shapes the impulse through minimum-phase filters (an amp's preamp and
// cabinet): their peak trails the start of the response, so where the peak is not at the latency
// the start (1 % of the peak, above the oversampler's linear-phase pre-ring) is measured instead.
bool isMinimumPhaseChain (const juce::String& pluginName) { return pluginName == "ORVELL Guitar"; }

// Products whose imager splits the band with a minimum-phase crossover when it is on: the split
// delays the peak by about 20 microseconds (one sample at 44.1 kHz, two at 96 kHz), so the peak may
// trail the latency by up to 30 microseconds, and never precede it.
double peakSlackSeconds (const juce::String& pluginName) { return pluginName == "BRELL Mix Bus" ? 3.0e-5 : 0.0; }
} // namespace

TEST (ProductBundle, IdentityBusesAndMidiAsCatalogued)
{
    for (const auto& [bundle, row] : productBundles())
    {
        SCOPED_TRACE (row.pluginName);
        host::FactoryInfo info;
        juce::String error;
        ASSERT_TRUE (host::readFactoryInfo (bundle, info, error)) << error;
        EXPECT_EQ (info.vendor, "ZILTRANE");
        ASSERT_EQ (info.classes.size(), 2u);
        const auto& component = info.classes[0];
        const auto& controller = info.classes[1];
        EXPECT_EQ (component.name, juce::String (row.pluginName));
        EXPECT_EQ (component.subCategories, juce::String (row.subcategories));
        EXPECT_EQ (component.vendor, "ZILTRANE");
        EXPECT_EQ (component.version, "1.0.0");
        EXPECT_EQ (component.classIdHex, "ABCDEF019182FAEB" + hexOf ("Zqtn") + hexOf (row.code));
        EXPECT_EQ (controller.classIdHex, "ABCDEF011234ABCD" + hexOf ("Zqtn") + hexOf (row.code));

        auto plugin = load (bundle);
        ASSERT_NE (plugin, nullptr);
        EXPECT_EQ (plugin->getName(), juce::String (row.pluginName));
        EXPECT_EQ (plugin->acceptsMidi(), row.midi);
        ASSERT_EQ (plugin->getBusCount (true), row.sidechain ? 2 : 1);
        if (row.sidechain)
        {
            EXPECT_EQ (plugin->getBus (true, 1)->getName(), "Sidechain");
            EXPECT_FALSE (plugin->getBus (true, 1)->isEnabled());
        }
    }
}

// Noise through every program at two rates stays finite, and an impulse through the same program
// peaks exactly at the latency the host was told after preparing. A minimum-phase chain is silent
// before that latency and starts within 0.1 ms of it.
TEST (ProductBundle, EveryProgramRendersFiniteAudioAtItsReportedLatency)
{
    for (const auto& [bundle, row] : productBundles())
        for (double rate : { 44100.0, 96000.0 })
        {
            auto plugin = load (bundle, rate, 512);
            ASSERT_NE (plugin, nullptr);
            for (int program = 0; program < plugin->getNumPrograms(); ++program)
            {
                SCOPED_TRACE (row.pluginName + " at " + std::to_string ((int) rate) + " Hz, program "
                              + std::to_string (program) + " \"" + plugin->getProgramName (program).toStdString() + "\"");
                host::RenderOptions options;
                options.sampleRate = rate;
                options.program = program;
                const auto out = host::render (*plugin, seededNoise ((int) (rate / 4), program), options);
                EXPECT_EQ (firstNonFinite (out), -1);

                handlePendingMessages();
                const int latency = plugin->getLatencySamples();
                juce::AudioBuffer<float> impulse (2, latency + 4096);
                impulse.clear();
                impulse.setSample (0, 0, 1.0f);
                impulse.setSample (1, 0, 1.0f);
                const auto response = host::render (*plugin, impulse, options);
                const int peak = peakIndex (response, 0);
                if (isMinimumPhaseChain (row.pluginName) && peak != latency)
                {
                    const int onset = onsetIndex (response, 0, 0.01f);
                    EXPECT_GE (onset, latency);
                    EXPECT_LE (onset, latency + (int) std::ceil (rate * 1.0e-4));   // within 0.1 ms
                }
                else
                {
                    EXPECT_GE (peak, latency);
                    EXPECT_LE (peak, latency + (int) std::ceil (rate * peakSlackSeconds (row.pluginName)));
                }
            }
        }
}
