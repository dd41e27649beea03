// Every product deliverable as a host sees it: its identity and buses, and every factory program
// rendering finite audio whose impulse comes out at the latency the plug-in reports.
#include "tests/host/HostFixture.h"
#include "tests/products/ProductCatalogue.h"
#include <cmath>

namespace zt::producttest
{
// A test's parameter shows as its product's name, not as bytes.
void PrintTo (const IdentityRow& row, std::ostream* os) { *os << row.pluginName; }
} // namespace zt::producttest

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

// One test per catalogued product, so the products run side by side and each stays well inside
// the time-out; a product whose bundle is not built is skipped.
class ProductBundleTest : public testing::TestWithParam<producttest::IdentityRow>
{
protected:
    juce::File bundle;

    void SetUp() override
    {
        for (const auto& [file, row] : productBundles())
            if (row.pluginName == GetParam().pluginName)
                bundle = file;
        if (bundle == juce::File())
            GTEST_SKIP() << GetParam().pluginName << " is not built";
    }
};


// How a product's impulse is probed. The saturator's band tree (its all-passes) and its wow line
// move the peak by design, so its programs are probed with one band and no wow, by a quiet impulse
// placed after any reconfiguration fade; the Diode Fuzz program's 7.5 kHz one-pole may hold the
// wet peak one sample back. GROMBEL's and BRELL's imagers split the signal with minimum-phase
// crossovers whose all-pass sums hold the peak back by up to one sample (GROMBEL, while Mono Bass
// runs the band path: its 4 kHz mid/high split) or about 20 microseconds (BRELL: one sample at
// 44.1 kHz, two at 96 kHz); VESTRAN's imager, where a program sets its width or mono bass, holds it
// one sample back at 44.1 kHz. LUMISK's
// width imager does the same by up to one sample, and its resonant motion filter (a minimum-phase
// filter with no latency of its own) rings well past the dry peak, so it is probed filter off.
struct ImpulseProbe
{
    std::vector<std::pair<juce::String, float>> parameters;
    double atSeconds = 0.0;
    float height = 1.0f;
    int slack = 0;
};

ImpulseProbe impulseProbe (const juce::String& pluginName, const juce::String& programName, double rate)
{
    if (pluginName == "GROMBEL Bass" || pluginName == "VESTRAN Master")
        return { {}, 0.0, 1.0f, 1 };
    if (pluginName == "BRELL Mix Bus")
        return { {}, 0.0, 1.0f, (int) std::ceil (2.0e-5 * rate) };
    if (pluginName == "LUMISK Synth")
        return { { { "flt_on", 0.0f } }, 0.0, 1.0f, 1 };
    if (pluginName != "SMOLDREN Saturator")
        return {};
    return { { { "sat_bands", 0.0f }, { "sat_wow", 0.0f } }, 0.1, 0.01f, programName == "Synth Lead - Diode Fuzz" ? 1 : 0 };
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Products, ProductBundleTest, testing::ValuesIn (producttest::identityRows()), hosttest::pluginTestName<producttest::IdentityRow>);

TEST_P (ProductBundleTest, IdentityBusesAndMidiAsCatalogued)
{
    const auto& row = GetParam();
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

// Noise through every program at two rates stays finite, and an impulse through the same program
// peaks exactly at the latency the host was told after preparing. A minimum-phase chain is silent
// before that latency and starts within 0.1 ms of it.
TEST_P (ProductBundleTest, EveryProgramRendersFiniteAudioAtItsReportedLatency)
{
    const auto& row = GetParam();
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
            const auto probe = impulseProbe (row.pluginName, plugin->getProgramName (program), rate);
            const int at = (int) (probe.atSeconds * rate);
            options.parameters = probe.parameters;
            juce::AudioBuffer<float> impulse (2, at + latency + 4096);
            impulse.clear();
            impulse.setSample (0, at, probe.height);
            impulse.setSample (1, at, probe.height);
            const auto response = host::render (*plugin, impulse, options);
            const int peak = peakIndex (response, 0) - at;
            if (probe.slack > 0)
            {
                EXPECT_GE (peak, latency);
                EXPECT_LE (peak, latency + probe.slack);
            }
            else if (isMinimumPhaseChain (row.pluginName) && peak != latency)
            {
                const int onset = onsetIndex (response, 0, 0.01f);
                EXPECT_GE (onset, latency);
                EXPECT_LE (onset, latency + (int) std::ceil (rate * 1.0e-4));   // within 0.1 ms
            }
            else
            {
                EXPECT_EQ (peak, latency);
            }
        }
    }
}
