// Every product renders the same audio whatever block size the host chooses: speech-like input in
// blocks of 1, 17, 333 and 4096 samples agrees with the 512-sample render.
#include "tests/host/HostFixture.h"
#include "tests/products/ProductCatalogue.h"
#include <cmath>

namespace zt::producttest
{
// A test's parameter shows as its product's name (defined with the product host tests).
void PrintTo (const IdentityRow& row, std::ostream* os);
} // namespace zt::producttest

using namespace zt;
using namespace zt::hosttest;

namespace
{
// A two-pole resonator at hz with the given bandwidth, unity gain at its centre.
struct Resonator
{
    double a1 = 0.0, a2 = 0.0, g = 1.0, y1 = 0.0, y2 = 0.0;

    void tune (double hz, double bandwidth, double rate)
    {
        const double r = std::exp (-juce::MathConstants<double>::pi * bandwidth / rate);
        a1 = 2.0 * r * std::cos (juce::MathConstants<double>::twoPi * hz / rate);
        a2 = -r * r;
        g = 1.0 - r;
    }
    double process (double x)
    {
        const double y = g * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Syllables of a speaking voice: a glottal pulse train gliding in pitch through three vowel
// formants, with hissed consonants and plosive bursts between them and pauses after some; the
// same samples for the same rate. The right channel is the left a little quieter, with air.
juce::AudioBuffer<float> speechLike (double rate, double seconds)
{
    struct Vowel { double f1, f2, f3; };
    static constexpr Vowel vowels[] = { { 730, 1090, 2440 }, { 270, 2290, 3010 }, { 300, 870, 2240 },
                                        { 530, 1840, 2480 }, { 570, 840, 2410 } };
    const int length = (int) (rate * seconds);
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    juce::Random random (2024);
    Resonator formants[3], hiss;
    double phase = 0.0, glottal = 0.0;
    int position = (int) (0.05 * rate);
    int syllable = 0;
    while (position < length)
    {
        const auto& vowel = vowels[syllable % 5];
        const int consonant = (int) (rate * (0.03 + 0.05 * random.nextDouble()));
        const int voiced = (int) (rate * (0.12 + 0.12 * random.nextDouble()));
        const bool plosive = syllable % 3 == 1;
        const double f0Start = 150.0 + 40.0 * random.nextDouble(), f0End = f0Start * (0.75 + 0.2 * random.nextDouble());
        const double loudness = 0.3 + 0.25 * random.nextDouble();
        hiss.tune (plosive ? 1800.0 : 5500.0, plosive ? 2500.0 : 3000.0, rate);
        for (int k = 0; k < 3; ++k)
            formants[k].tune ((&vowel.f1)[k], 70.0 + 40.0 * k, rate);

        for (int i = 0; i < consonant && position + i < length; ++i)
        {
            const double shape = plosive ? std::exp (-(double) i / (0.006 * rate)) : std::sin (juce::MathConstants<double>::pi * i / consonant);
            const double s = 0.35 * loudness * shape * hiss.process (2.0 * random.nextDouble() - 1.0) * 6.0;
            out.setSample (0, position + i, (float) s);
        }
        position += consonant;

        for (int i = 0; i < voiced && position + i < length; ++i)
        {
            const double t = (double) i / voiced;
            const double f0 = f0Start + (f0End - f0Start) * t;
            phase += f0 / rate;
            // A smoothed pulse once per period, the glottal closure.
            double pulse = 0.0;
            if (phase >= 1.0)
            {
                phase -= 1.0;
                pulse = 1.0;
            }
            glottal = 0.6 * glottal + pulse;
            double s = 0.0;
            for (int k = 0; k < 3; ++k)
                s += formants[k].process (glottal) * (k == 0 ? 1.0 : 0.5 / k);
            const double envelope = std::min ({ 1.0, i / (0.012 * rate), (voiced - i) / (0.03 * rate) });
            out.setSample (0, position + i, (float) (loudness * envelope * 2.5 * s));
        }
        position += voiced;
        if (syllable % 4 == 3)
            position += (int) (rate * (0.08 + 0.15 * random.nextDouble()));
        ++syllable;
    }

    juce::Random air (77);
    for (int i = 0; i < length; ++i)
        out.setSample (1, i, 0.8f * out.getSample (0, i) + 1.0e-3f * (air.nextFloat() * 2.0f - 1.0f));
    return out;
}

// The energy of the difference relative to the energy of the reference, in dB.
double relativeErrorDb (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& other)
{
    double error = 0.0, energy = 0.0;
    for (int c = 0; c < reference.getNumChannels(); ++c)
        for (int i = 0; i < reference.getNumSamples(); ++i)
        {
            const double r = reference.getSample (c, i), d = other.getSample (c, i) - r;
            energy += r * r;
            error += d * d;
        }
    if (error == 0.0)
        return -400.0;
    return 10.0 * std::log10 (error / std::max (energy, 1.0e-30));
}

class BlockSplitTest : public testing::TestWithParam<producttest::IdentityRow>
{
protected:
    juce::File bundle;

    void SetUp() override
    {
        bundle = bundleNamed (GetParam().pluginName);
        if (! bundle.exists())
            GTEST_SKIP() << GetParam().pluginName << " is not built";
    }

    // The default program in a fresh instance, prepared for this block size.
    juce::AudioBuffer<float> renderInBlocks (const juce::AudioBuffer<float>& input, int blockSize)
    {
        auto plugin = load (bundle, 48000.0, blockSize);
        if (plugin == nullptr)
            return {};
        host::RenderOptions options;
        options.blockSize = blockSize;
        options.program = 0;
        return host::render (*plugin, input, options);
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P (Products, BlockSplitTest, testing::ValuesIn (producttest::identityRows()), hosttest::pluginTestName<producttest::IdentityRow>);

TEST_P (BlockSplitTest, OutputDoesNotDependOnTheHostsBlockSize)
{
    const auto input = speechLike (48000.0, 1.5);
    const auto reference = renderInBlocks (input, 512);
    ASSERT_EQ (reference.getNumSamples(), input.getNumSamples());
    for (int blockSize : { 1, 17, 333, 4096 })
    {
        const auto out = renderInBlocks (input, blockSize);
        ASSERT_EQ (out.getNumSamples(), reference.getNumSamples());
        const double errorDb = relativeErrorDb (reference, out);
        RecordProperty ("errorDb" + std::to_string (blockSize), std::to_string (errorDb));
        EXPECT_LE (errorDb, -80.0) << GetParam().pluginName << " in blocks of " << blockSize;
    }
}
