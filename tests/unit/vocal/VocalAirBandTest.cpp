// The air band measured from outside: the glide path of a corner jump, redesigns, the shelf's
// gain, mono, recovery, SCAN.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/vocal/AirBand.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;

namespace
{
// Used both to prepare the module and to work out expected values, so the two cannot drift apart.
constexpr double fs = 48000.0;

struct Rig
{
    // Settings are applied before prepare, so the band starts at its targets without a glide. The
    // first test relies on this when it finds 2500 Hz straight away.
    explicit Rig (std::vector<std::pair<juce::String, float>> settings = {}, int channels = 2) : rig (module)
    {
        rig.set (settings);
        rig.prepare (fs, 512, channels);
    }

    // Must stay above rig, which is constructed from it.
    AirBand module;
    test::ModuleRig rig;
};
} // namespace

TEST (VocalAirBand, CornerJumpGlidesOnALogPathAndLandsExactly)
{
    Rig r ({ { "freq", 0.0f }, { "gain", 12.0f } });
    ASSERT_EQ (r.module.currentFrequency, 2500.0f);
    // Moves the target from 2500 Hz to 40 kHz. That is above half the sample rate of 48 kHz, yet
    // currentFrequency has to reach it unclamped.
    r.rig.set ("freq", 4.0f);

    // The share of the remaining log distance covered by one chunk of 32 samples with a 25 ms time
    // constant: 1 - exp (-32 / 1200), about 0.0263. The first step therefore goes from 2500 Hz to
    // about 2689 Hz.
    const double travel = 1.0 - std::exp (-32.0 / (0.025 * fs));
    double expectedLog = std::log (2500.0);
    juce::AudioBuffer<float> chunk (2, 32);
    int steps = 0;
    // The cap of 1000 ends the loop if the corner never lands; the exact comparison after it then
    // fails.
    while (r.module.currentFrequency != 40000.0f && steps < 1000)
    {
        chunk.clear();
        // Processed directly, not through the rig, so that one call is one step of the model.
        r.module.process (chunk, r.rig.context);
        ++steps;
        // The model advances on the landing step too, but is not compared there, because the
        // module then jumps the last bit to the exact target.
        expectedLog += (std::log (40000.0) - expectedLog) * travel;
        if (r.module.currentFrequency != 40000.0f)
            ASSERT_NEAR (std::log (r.module.currentFrequency), expectedLog, 1.0e-4) << "step " << steps;
    }
    EXPECT_EQ (r.module.currentFrequency, 40000.0f);
    EXPECT_GT (steps, 20);   // it glides, it does not jump
    // Landed through the 1 Hz snap: the last step started within reach of it.
    EXPECT_LT (40000.0 - std::exp (expectedLog), 40000.0 * 0.01);
}

TEST (VocalAirBand, TinyGainChangesNeverRedesign)
{
    Rig r ({ { "gain", 6.0f } });
    // Taken after prepare, so the initial design is not counted as a redesign.
    const int designs = r.module.designCount;
    r.rig.set ("gain", 6.0009f);
    auto b = test::noise (2, 2048, 3);
    r.rig.render (b, 512);
    EXPECT_EQ (r.module.designCount, designs);

    // The counterpart to the tiny change: half a decibel must cause new designs, which shows that
    // the counter works. The contents of b no longer matter.
    r.rig.set ("gain", 6.5f);
    r.rig.render (b, 512);
    EXPECT_GT (r.module.designCount, designs);
}

TEST (VocalAirBand, LiftsTheTopOnMonoAndStereo)
{
    for (int channels : { 1, 2 })
    {
        Rig r ({ { "freq", 2.0f }, { "gain", 12.0f } }, channels);
        auto low = test::sine (channels, 9600, 200.0, fs, 0.25f);
        auto high = test::sine (channels, 9600, 18000.0, fs, 0.25f);
        // Rendering overwrites its buffer, so the inputs are copied first for measuring the gain.
        const auto lowIn = low, highIn = high;
        r.rig.render (low, 512);
        // Clears what the low tone left in the filter, so the high tone is measured from a clean
        // start.
        r.module.reset();
        r.rig.render (high, 512);
        for (int c = 0; c < channels; ++c)
        {
            // 200 Hz lies far below the 10 kHz corner and must pass unchanged within 0.5 dB, while
            // 18 kHz must gain over half of the 12 dB set.
            EXPECT_NEAR (test::settledGainDb (lowIn, low, c), 0.0, 0.5) << channels << " channels";
            EXPECT_GT (test::settledGainDb (highIn, high, c), 6.0) << channels << " channels";
        }
    }
}

TEST (VocalAirBand, RecoversFromABadSample)
{
    Rig r ({ { "gain", 10.0f } });
    auto bad = test::noise (2, 512, 5);
    // Only the second channel is bad, yet the first is expected to be silent as well: the whole
    // block is dropped on all channels.
    bad.setSample (1, 100, std::numeric_limits<float>::infinity());
    r.rig.render (bad, 512);
    EXPECT_EQ (test::peak (bad, 0), 0.0f);
    auto next = test::noise (2, 512, 6);
    r.rig.render (next, 512);
    EXPECT_EQ (test::firstNonFinite (next), -1);
    // Finite output alone could be silence, so the level shows that sound has returned by the very
    // next block.
    EXPECT_GT (test::peak (next, 0), 0.1f);
}

TEST (VocalAirBand, ScanProposals)
{
    // Works on a module that was never prepared: proposals depend only on the features passed in.
    const auto scan = [] (int source, float air, float harsh)
    {
        AirBand m;
        ScanFeatures f;
        f.valid = true;
        f.source = source;
        f.airDb = air;
        f.harshDb = harsh;
        ScanResult r;
        m.suggestFromScan (f, r);
        return r;
    };

    // From dull to bright, a bass gets the same flat proposal, so its source type decides and not
    // the measured air.
    for (float air : { -70.0f, -45.0f, -20.0f })
    {
        const auto bass = scan (sourceBass, air, 0.0f);
        EXPECT_EQ (bass.find ("air_freq")->value, 1.0f);
        EXPECT_EQ (bass.find ("air_gain")->value, 0.0f);
        EXPECT_EQ (bass.notes[0], "Air left flat - this source has no top octave to open");
    }

    const auto vocal = scan (sourceVocal, -39.0f, 2.5f);
    EXPECT_EQ (vocal.find ("air_freq")->value, 2.0f);
    EXPECT_EQ (vocal.find ("air_gain")->value, 5.5f);
    EXPECT_EQ (vocal.notes[0], "Air 10 kHz +5.5 dB - opens the top without adding edge");

    // The air level is the same as in the vocal case above; raising harshness from 2.5 to 3.0 dB
    // is enough to turn the boost off.
    EXPECT_EQ (scan (sourceVocal, -39.0f, 3.0f).notes[0], "Air left flat - the top end is already present");
    EXPECT_EQ (scan (sourceFullMix, -50.0f, 0.0f).notes[0], "Air left flat - this source has no top octave to open");
    // The 2.8 becomes 3.0 because proposals are rounded to half decibels.
    EXPECT_EQ (scan (sourceDrums, -28.0f, 0.0f).find ("air_gain")->value, 3.0f);  // 0.45 x 4 + 1 = 2.8
}

ZT_CONTRACT_ROWS (airContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Air band";
        c.make = maker<AirBand>();
        c.settings = { { "gain", 9.0f }, { "freq", 1.0f } };
        // Full gain is paired with both ends of the corner range, and the jump below moves both
        // settings across their whole range at once.
        c.extremes = { { { "gain", 15.0f }, { "freq", 0.0f } }, { { "gain", 15.0f }, { "freq", 4.0f } } };
        c.jumps = { { { { "gain", 0.0f }, { "freq", 0.0f } }, { { "gain", 15.0f }, { "freq", 4.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Air band, 44.1 kHz, mono";
        c.make = maker<AirBand>();
        c.settings = { { "gain", 6.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        // An odd block length, so block borders do not line up with any power-of-two step.
        c.blockSize = 37;
        rows.push_back (c);
    }
    return rows;
}
