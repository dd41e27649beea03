// The opto compressor measured from outside: latency and the aligned colour path, the external
// sidechain and its fall-back, the gain law and the detector drive, the cell's attack, memory,
// mono and link, the meters on silence, recovery from bad samples, SCAN.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/vocal/OptoComp.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/core/dsp/KernelPaths.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <limits>
#include <string>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Opto
{
    explicit Opto (int variant = 0, Settings settings = {}, double rate = 48000.0, int block = 256, int channels = 2)
        : module ("opto", variant, "Opto"), rig (module)
    {
        rig.set (settings);
        rig.prepare (rate, block, channels);
    }

    OptoComp module;
    test::ModuleRig rig;
};

using test::constant;

// Amplitude and phase (against a cosine starting at `start`) of one frequency over [start, end).
std::complex<double> component (const juce::AudioBuffer<float>& b, int ch, double frequency, double rate, int start,
                                int end)
{
    std::complex<double> sum;
    for (int i = start; i < end; ++i)
        sum += (double) b.getSample (ch, i) * std::polar (1.0, -2.0 * pi * frequency * (i - start) / rate);
    return sum * (2.0 / (end - start));
}

const float makeup2dB = std::pow (10.0f, 2.0f / 20.0f);
} // namespace

TEST (OptoComp, SilentExternalSidechainLeavesTheInputDelayedAndMadeUp)
{
    // No reduction: with colour 0 the output is the input 32 samples later, times the 2 dB makeup,
    // through a DC blocker far below the tone (its phase turns a 1 kHz tone by about 0.002 rad);
    // with DC alone the blocker takes it away.
    for (int variant : { 0, 1 })
    {
        Opto o (variant, { { "extsc", 1.0f }, { "color", 0.0f }, { "peak", 100.0f } });
        EXPECT_EQ (o.module.getLatencySamples(), 32);
        juce::AudioBuffer<float> silent (2, 4096);
        silent.clear();
        o.rig.context.sidechain = &silent;

        const auto input = test::sine (2, 4096, 1000.0, 48000.0, 0.9f);
        auto output = input;
        o.rig.render (output, 256);
        EXPECT_EQ (o.module.meter.load(), 0.0f) << "variant " << variant;
        for (int i = 2048; i < 4096; ++i)
            ASSERT_NEAR (output.getSample (1, i), input.getSample (1, i - 32) * makeup2dB, 4e-3f)
                << "variant " << variant << " sample " << i;

        o.module.reset();
        auto dc = constant (2, 4096, 0.5f);
        juce::AudioBuffer<float> dcSidechain (2, 4096);
        dcSidechain.clear();
        o.rig.context.sidechain = &dcSidechain;
        o.rig.render (dc, 256);
        EXPECT_NEAR (dc.getSample (0, 32), 0.5f * makeup2dB, 1e-5f);
        EXPECT_LT (std::abs (dc.getSample (0, 4095)), 0.5f * makeup2dB * 0.9f);
    }
}

TEST (OptoComp, ColourPathIsAlignedWithTheDryPath)
{
    // The colour changes the level of a loud 4 kHz tone but, aligned, not its phase against the
    // input delayed by the latency (a one-sample slip would turn it by about a tenth of a radian).
    struct Case
    {
        int variant;
        double rate;
    };
    for (const auto& c : { Case { 0, 48000.0 }, Case { 1, 48000.0 }, Case { 1, 96000.0 } })
    {
        Opto o (c.variant, { { "extsc", 1.0f }, { "color", 100.0f }, { "gain", 0.0f } }, c.rate);
        juce::AudioBuffer<float> silent (2, 8192);
        silent.clear();
        o.rig.context.sidechain = &silent;
        const double f = c.rate / 12.0;
        const auto input = test::sine (2, 8192, f, c.rate, 1.2f);
        auto output = input;
        o.rig.render (output, 256);

        const auto in = component (input, 0, f, c.rate, 4096 - 32, 8192 - 32);
        const auto out = component (output, 0, f, c.rate, 4096, 8192);
        const std::string name = "variant " + std::to_string (c.variant) + " at " + std::to_string ((int) c.rate);
        EXPECT_GT (std::abs (std::abs (out) - std::abs (in)), 0.005) << name << ": the colour acts on the tone";
        EXPECT_NEAR (std::arg (out / in), 0.0, 0.005) << name;
    }
}

TEST (OptoComp, ColourGivesTheSameBitsWhateverTheBlockSplit)
{
    // The colour stage works on pairs of input samples and on a lone last one: a loud signal in
    // blocks of 256 must give the bits of blocks of 1 and of 17, on each kernel path.
    const auto input = test::noise (2 * 3000, 7u, 1.5f);
    auto render = [&] (int variant, int block) {
        Opto o (variant, { { "color", 100.0f }, { "peak", 70.0f } }, 48000.0, 256);
        juce::AudioBuffer<float> b (2, 3000);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 3000; ++i)
                b.setSample (ch, i, input[(size_t) (2 * i + ch)] * (i % 700 < 350 ? 1.0f : 0.2f));
        o.rig.render (b, block);
        return b;
    };
    test::onEveryPath ([&] {
        for (int variant : { 0, 1 })
        {
            const auto whole = render (variant, 256);
            for (int block : { 1, 17 })
            {
                const auto split = render (variant, block);
                int differing = 0;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 3000; ++i)
                        differing += whole.getSample (ch, i) != split.getSample (ch, i) ? 1 : 0;
                EXPECT_EQ (differing, 0) << "variant " << variant << ", blocks of " << block;
            }
        }
    });
}

TEST (OptoComp, SteadySidechainSetsTheGainOfTheCellLaw)
{
    // A constant sidechain a settles every envelope at a x D, D the detector drive: the gain is
    // 1 / (1 + (a D)^p), p 2 (Compress) or 6 (Limit). D spans -10 dB (Peak Reduction 0) to +35 dB
    // (100), 1.6 times that in Limit. Makeup 0 dB, colour 0, a tone on the main input quiet enough
    // that the cell's softening of peaks does not touch it.
    struct Case
    {
        const char* name;
        float peak, mode, level;
        double drive;
        int p;
        double rate;
    };
    const double d0 = std::pow (10.0, -0.5), d100 = std::pow (10.0, 35.0 / 20.0), d40 = std::pow (10.0, 8.0 / 20.0);
    const Case cases[] = {
        { "Compress, peak 0", 0.0f, 0.0f, 1.0f, d0, 2, 48000.0 },
        { "Compress, peak 0, 96 kHz", 0.0f, 0.0f, 3.0f, d0, 2, 96000.0 },
        { "Limit, peak 0", 0.0f, 1.0f, 1.5f, 1.6 * d0, 6, 44100.0 },
        { "Compress, peak 100", 100.0f, 0.0f, 0.02f, d100, 2, 48000.0 },
        { "Limit, peak 40", 40.0f, 1.0f, 0.5f, 1.6 * d40, 6, 96000.0 },
    };
    for (const auto& c : cases)
        for (int variant : { 0, 1 })
        {
            Opto o (variant, { { "extsc", 1.0f }, { "color", 0.0f }, { "gain", 0.0f }, { "peak", c.peak },
                               { "mode", c.mode }, { "emph", 0.0f } },
                    c.rate, 37);
            const int n = (int) (2.0 * c.rate);
            auto sidechain = constant (2, n, c.level);
            o.rig.context.sidechain = &sidechain;
            const auto input = test::sine (2, n, 1000.0, c.rate, 0.01f);
            auto output = input;
            o.rig.render (output, 37);

            const double expected = -20.0 * std::log10 (1.0 + std::pow (c.level * c.drive, c.p));
            EXPECT_NEAR (test::settledGainDb (input, output, 0), expected, 0.02) << c.name << ", variant " << variant;
            EXPECT_NEAR (o.module.meter.load(), -expected, 0.01) << c.name << ", variant " << variant;

            // One block agrees with 37-sample blocks.
            Opto single (variant, { { "extsc", 1.0f }, { "color", 0.0f }, { "gain", 0.0f }, { "peak", c.peak },
                                    { "mode", c.mode }, { "emph", 0.0f } },
                         c.rate, n);
            single.rig.context.sidechain = &sidechain;
            auto whole = input;
            single.rig.render (whole, n);
            for (int i = n - 100; i < n; ++i)
                ASSERT_NEAR (whole.getSample (0, i), output.getSample (0, i), 1e-5f) << c.name;
        }
}

TEST (OptoComp, CellAttackFollowsTheVariantAtEveryRate)
{
    // A sidechain step: the detector level (from the meter, inverting the Compress law) reaches
    // 1 - 1/e of its final value after the cell's attack time plus the rectifier's 0.3 ms.
    struct Case
    {
        int variant;
        double rate, attackMs;
    };
    for (const auto& c : { Case { 0, 44100.0, 10.0 }, Case { 0, 96000.0, 10.0 }, Case { 1, 44100.0, 3.5 },
                           Case { 1, 96000.0, 3.5 } })
    {
        Opto o (c.variant, { { "extsc", 1.0f }, { "color", 0.0f }, { "peak", 0.0f }, { "emph", 0.0f } }, c.rate, 1);
        const int n = (int) (0.1 * c.rate);
        auto sidechain = constant (2, n, 1.0f);
        auto input = constant (2, n, 0.0f);
        const double final = std::pow (10.0, -0.5);
        int reached = -1;
        for (int i = 0; i < n && reached < 0; ++i)
        {
            juce::AudioBuffer<float> one (input.getArrayOfWritePointers(), 2, i, 1);
            juce::AudioBuffer<float> sc (sidechain.getArrayOfWritePointers(), 2, i, 1);
            o.rig.context.sidechain = &sc;
            o.module.process (one, o.rig.context);
            const double level = std::sqrt (std::pow (10.0, o.module.meter.load() / 20.0) - 1.0);
            if (level >= (1.0 - std::exp (-1.0)) * final)
                reached = i;
        }
        EXPECT_NEAR (reached / c.rate * 1000.0, c.attackMs + 0.3, 0.25)
            << "variant " << c.variant << " at " << c.rate;
    }
}

TEST (OptoComp, LongCompressionSlowsTheRelease)
{
    // Memory at full: after six seconds of heavy reduction the cell lets go far more slowly than
    // after a short burst; at Memory 0 the two differ less.
    auto releaseMs = [] (float memory, double holdSeconds)
    {
        Opto o (0, { { "extsc", 1.0f }, { "color", 0.0f }, { "peak", 60.0f }, { "memory", memory } }, 48000.0, 48);
        const int hold = (int) (holdSeconds * 48000.0), n = hold + 10 * 48000;
        auto sidechain = constant (2, n, 0.0f);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (sidechain.getWritePointer (ch), 0.5f, hold);
        auto input = constant (2, n, 0.0f);
        float peak = 0.0f;
        for (int start = 0; start < n; start += 48)
        {
            juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), 2, start, 48);
            juce::AudioBuffer<float> sc (sidechain.getArrayOfWritePointers(), 2, start, 48);
            o.rig.context.sidechain = &sc;
            o.module.process (block, o.rig.context);
            const float gr = o.module.meter.load();
            if (start < hold)
                peak = gr;
            else if (gr < 0.1f * peak)
                return (start - hold) / 48.0;
        }
        return 1.0e9;
    };
    const double shortFull = releaseMs (100.0f, 0.2), longFull = releaseMs (100.0f, 6.0);
    const double shortNone = releaseMs (0.0f, 0.2), longNone = releaseMs (0.0f, 6.0);
    EXPECT_GT (longFull, 2.0 * shortFull);
    EXPECT_GT (longFull, 1.5 * longNone);
    EXPECT_LT (longNone, 10000.0);
    EXPECT_LT (shortNone, longFull);
}

TEST (OptoComp, SlowPoleRangesHoldOnlyLevelsWithTheirPole)
{
    // The loop keeps a slow pole for a range of memory levels. Every level inside a range must give
    // the range's pole exactly, and a range must reach close to the ends of its pole's cell (a level
    // 5 % of its width beyond either end has moved on to another pole), for both cells' release
    // times at Memory 0, 50 and 100, at three rates.
    struct Case
    {
        double baseMs, fullMemoryMs, memory, rate;
    };
    const Case cases[] = {
        { 450.0, 5000.0, 0.0, 48000.0 },  { 450.0, 5000.0, 50.0, 44100.0 }, { 450.0, 5000.0, 100.0, 192000.0 },
        { 250.0, 2500.0, 0.0, 192000.0 }, { 250.0, 2500.0, 50.0, 48000.0 }, { 250.0, 2500.0, 100.0, 44100.0 },
    };
    juce::Random random (5);
    for (const auto& c : cases)
    {
        const double rangeMs = (0.2 + 0.8 * c.memory * 0.01) * c.fullMemoryMs - c.baseMs;
        const auto poleAt = [&] (float level) { return OptoComp::slowReleasePole (c.baseMs + rangeMs * level, c.rate); };
        int empty = 0;
        for (int t = 0; t < 400; ++t)
        {
            const float level = t == 0 ? 0.0f : (t == 1 ? 1.0f : random.nextFloat());
            OptoComp::SlowPoleRange range;
            const float pole = OptoComp::slowPoleAndRange (range, level, c.baseMs, rangeMs, c.rate);
            const auto where = [&] { return "memory " + std::to_string (c.memory) + " at " + std::to_string (c.rate) + ", level "
                                            + std::to_string (level); };
            ASSERT_EQ (pole, poleAt (level)) << where();
            if (range.lo > range.hi)
            {
                ++empty;
                continue;
            }
            ASSERT_EQ (range.pole, pole) << where();
            ASSERT_TRUE (range.lo <= level && level <= range.hi) << where();
            for (float inside : { range.lo, range.hi, std::nextafter (range.lo, 1.0f), std::nextafter (range.hi, 0.0f) })
                ASSERT_EQ (poleAt (inside), pole) << where() << ", edge " << inside;
            for (int k = 1; k < 64; ++k)
            {
                const float inside = range.lo + (range.hi - range.lo) * (float) k / 64.0f;
                ASSERT_EQ (poleAt (inside), pole) << where() << ", inside at " << inside;
            }
            // (A cell cut by the ends of the levels, 0 and 1, can be far narrower than its range's
            // 1 % margins suppose.)
            const float width = range.hi - range.lo;
            if (range.lo > 0.0f && range.hi < 1.0f && range.lo - 0.05f * width > 0.0f && range.hi + 0.05f * width < 1.0f)
            {
                EXPECT_NE (poleAt (range.lo - 0.05f * width), pole) << where() << ": range short of its cell's low end";
                EXPECT_NE (poleAt (range.hi + 0.05f * width), pole) << where() << ": range short of its cell's high end";
            }
        }
        EXPECT_LT (empty, 4) << "memory " << c.memory << " at " << c.rate;
    }
}

TEST (OptoComp, ExternalSidechainMissingOrShortFallsBackToFeedback)
{
    const auto input = test::sine (2, 24000, 220.0, 48000.0, 0.8f);
    auto render = [&] (bool extsc, const juce::AudioBuffer<float>* sidechain)
    {
        Opto o (1, { { "extsc", extsc ? 1.0f : 0.0f }, { "peak", 70.0f } });
        o.rig.context.sidechain = sidechain;
        auto output = input;
        o.rig.render (output, 256);
        return output;
    };
    const auto feedback = render (false, nullptr);
    juce::AudioBuffer<float> shortSidechain (2, 100);
    shortSidechain.clear();
    juce::AudioBuffer<float> noChannels (0, 256);
    struct Case
    {
        const char* name;
        const juce::AudioBuffer<float>* sidechain;
    };
    for (const auto& c : { Case { "no sidechain", nullptr }, Case { "sidechain shorter than the block", &shortSidechain },
                           Case { "sidechain without channels", &noChannels } })
    {
        const auto output = render (true, c.sidechain);
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (0, i), feedback.getSample (0, i)) << c.name << " at " << i;
    }
    EXPECT_LT (test::settledGainDb (input, feedback, 0), -3.0);
}

TEST (OptoComp, MonoBlocksProcessOneChannelAndLinkCouplesStereo)
{
    const auto input = test::noise (1, 24000, 7, 0.6f);
    juce::AudioBuffer<float> outputs[2];
    for (int linked : { 0, 1 })
    {
        Opto o (0, { { "link", (float) linked }, { "peak", 60.0f } }, 48000.0, 256, 1);
        outputs[linked] = input;
        o.rig.render (outputs[linked], 256);
        EXPECT_GT (o.module.meter.load(), 1.0f);
    }
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (outputs[0].getSample (0, i), outputs[1].getSample (0, i)) << i;

    // Stereo with a loud left and a quiet right: linked, the right channel is pulled down too.
    juce::AudioBuffer<float> stereo (2, 24000);
    const auto loud = test::sine (1, 24000, 300.0, 48000.0, 0.9f);
    stereo.copyFrom (0, 0, loud, 0, 0, 24000);
    stereo.copyFrom (1, 0, loud, 0, 0, 24000);
    stereo.applyGain (1, 0, 24000, 0.05f);
    double rightDb[2];
    for (int linked : { 0, 1 })
    {
        Opto o (0, { { "link", (float) linked }, { "peak", 60.0f }, { "color", 0.0f } });
        auto out = stereo;
        o.rig.render (out, 256);
        rightDb[linked] = test::settledGainDb (stereo, out, 1);
    }
    EXPECT_LT (rightDb[1], rightDb[0] - 3.0);
}

TEST (OptoComp, SilenceReadsNoReductionAndTheFloorOfTheVu)
{
    struct Case
    {
        float meterChoice, vuDb;
    };
    for (const auto& c : { Case { 0.0f, -102.0f }, Case { 1.0f, -102.0f }, Case { 2.0f, -108.0f } })
    {
        Opto o (1, { { "meter", c.meterChoice } });
        auto silent = constant (2, 2048, 0.0f);
        o.rig.render (silent, 256);
        EXPECT_EQ (o.module.meter.load(), 0.0f);
        EXPECT_NEAR (o.module.vuDb.load(), c.vuDb, 0.01f) << "meter " << c.meterChoice;
        EXPECT_EQ (test::peak (silent, 0), 0.0f);
    }
}

TEST (OptoComp, BadSampleInTheInputOrSidechainCostsOneBlock)
{
    for (bool inSidechain : { false, true })
    {
        Opto o (0, { { "extsc", inSidechain ? 1.0f : 0.0f }, { "emph", 50.0f } });
        auto sidechain = test::noise (2, 256, 3, 0.5f);
        o.rig.context.sidechain = &sidechain;
        auto first = test::noise (2, 256, 1, 0.5f);
        (inSidechain ? sidechain : first).setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
        o.module.process (first, o.rig.context);
        EXPECT_EQ (test::peak (first, 0), 0.0f) << "the bad block is silent";

        sidechain = test::noise (2, 256, 4, 0.5f);
        auto next = test::noise (2, 256, 2, 0.5f);
        o.module.process (next, o.rig.context);
        EXPECT_EQ (test::firstNonFinite (next), -1) << (inSidechain ? "sidechain" : "input");
        EXPECT_TRUE (std::isfinite (o.module.vuDb.load()));
        EXPECT_TRUE (std::isfinite (o.module.meter.load()));
    }
}

//==============================================================================
// SCAN.
namespace
{
ScanFeatures features (int source, float crest, float lufs, float range, float truePeak, float harsh, float sibilance)
{
    ScanFeatures f;
    f.valid = true;
    f.source = source;
    f.crestDb = crest;
    f.lufs = lufs;
    f.loudnessRange = range;
    f.truePeakDb = truePeak;
    f.harshDb = harsh;
    f.sibilanceDb = sibilance;
    return f;
}

float proposed (const ScanResult& r, const char* shortId)
{
    const juce::String id = juce::String ("opto_") + shortId;
    for (const auto& p : r.proposals)
        if (p.paramId == id)
            return p.value;
    ADD_FAILURE() << "no proposal for " << id;
    return -1.0f;
}
} // namespace

TEST (OptoCompScan, ProposalsFollowSourceLoudnessAndTone)
{
    struct Case
    {
        const char* name;
        ScanFeatures features;
        float peak, gain, mode, emph, memory;
        juce::StringArray notes;
    };
    const Case cases[] = {
        // Spiky drums: c 3, b -3 + 1.2; peak 43 + 1.4 x 2.41 - 1.8 = 44.6; gain 0.4 + 1 = 1.4.
        { "spiky drum loop", features (2, 25.0f, -14.0f, 5.0f, -1.0f, 0.0f, 0.0f), 45.0f, 1.5f, 1.0f, 36.0f, 50.0f,
          { "Peak Reduction 45: about 3.0 dB of average levelling, matched with 3.0 dB of gain",
            "Limit mode: very spiky material (crest 25 dB) needs a firmer hand",
            "Emphasis 36%: the cell reacts more to harsh top end" } },
        // A spiky vocal with a wide range: c 4, b 0; 43 + 7.4 x 2.41 + 1 / 0.17 = 66.7; sibilance adds 15.
        { "spiky vocal", features (1, 25.0f, -20.0f, 10.0f, -3.0f, -4.0f, 10.0f), 67.0f, 3.5f, 0.0f, 27.0f, 45.0f,
          { "Peak Reduction 67: about 4.0 dB of average levelling, matched with 4.0 dB of gain",
            "Emphasis 27%: the cell reacts more to harsh top end" } },
        // Full mix: c 1, b -3; 43 - 2.6 x 2.41 - 3 - 2 / 0.17 = 22.0; gain 0.3 rounds to 0.5.
        { "full mix", features (7, 12.0f, -10.0f, 6.0f, -0.5f, -6.0f, 0.0f), 22.0f, 0.5f, 0.0f, 0.0f, 50.0f,
          { "Peak Reduction 22: about 1.0 dB of average levelling, matched with 1.0 dB of gain" } },
        // Quiet bass: c 3.5, b -9; 43 + 17.4 x 2.41 - 9 + 0.5 / 0.17 = 78.9; gain capped at c.
        { "quiet bass", features (3, 10.0f, -30.0f, 4.0f, -20.0f, -9.0f, 0.0f), 79.0f, 3.5f, 0.0f, 0.0f, 65.0f,
          { "Peak Reduction 79: about 3.5 dB of average levelling, matched with 3.5 dB of gain" } },
        // Everything at its clamp: peak 95, gain 0, emphasis 60.
        { "very quiet, hot peaks, harsh guitar", features (4, 23.0f, -60.0f, 4.0f, 10.0f, 10.0f, 10.0f), 95.0f, 0.0f,
          1.0f, 60.0f, 50.0f,
          { "Peak Reduction 95: about 3.0 dB of average levelling, matched with 3.0 dB of gain",
            "Limit mode: very spiky material (crest 23 dB) needs a firmer hand",
            "Emphasis 60%: the cell reacts more to harsh top end" } },
    };
    OptoComp opto ("opto", 0, "Opto");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScanResult r;
        opto.suggestFromScan (c.features, r);
        EXPECT_EQ (proposed (r, "peak"), c.peak);
        EXPECT_EQ (proposed (r, "gain"), c.gain);
        EXPECT_EQ (proposed (r, "mode"), c.mode);
        EXPECT_EQ (proposed (r, "emph"), c.emph);
        EXPECT_EQ (proposed (r, "memory"), c.memory);
        EXPECT_EQ (r.notes, c.notes);
    }
}

TEST (OptoCompScan, InvalidFeaturesProposeNothingAndAFullResultTakesNoNotes)
{
    OptoComp opto ("opto", 1, "Opto");
    ScanResult r;
    auto f = features (2, 25.0f, -14.0f, 5.0f, -1.0f, 0.0f, 0.0f);
    f.valid = false;
    opto.suggestFromScan (f, r);
    EXPECT_TRUE (r.proposals.empty());
    EXPECT_TRUE (r.notes.isEmpty());

    for (int i = 0; i < 12; ++i)
        r.addNote ("earlier");
    f.valid = true;
    opto.suggestFromScan (f, r);
    EXPECT_EQ (r.notes.size(), 12);
    EXPECT_EQ (r.notes[11], "earlier");
    EXPECT_EQ (r.proposals.size(), 5u);
    EXPECT_EQ (proposed (r, "mode"), 1.0f);
}

//==============================================================================
// The module contract (tests/unit/ModuleTestKit.h).
ZT_CONTRACT_ROWS (optoContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Opto, tube cell";
        c.make = maker<OptoComp> (juce::String ("opto"), 0, juce::String ("Opto"));
        c.settings = { { "color", 100.0f } };
        c.extremes = { { { "peak", 100.0f }, { "gain", 30.0f }, { "mode", 1.0f }, { "emph", 100.0f }, { "memory", 100.0f } },
                       { { "peak", 0.0f }, { "gain", -10.0f }, { "color", 0.0f }, { "memory", 0.0f }, { "link", 0.0f } } };
        c.jumps = { { { { "mode", 0.0f }, { "peak", 20.0f } }, { { "mode", 1.0f }, { "peak", 80.0f } } },
                    { { { "gain", 0.0f } }, { { "gain", 12.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Opto, iron cell, 44.1 kHz, mono";
        c.make = maker<OptoComp> (juce::String ("opto"), 1, juce::String ("Opto"));
        c.settings = { { "color", 60.0f }, { "emph", 60.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        c.blockSize = 37;
        rows.push_back (c);
    }
    return rows;
}
