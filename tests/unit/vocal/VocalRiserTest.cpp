// The riser measured from outside: latency and the idle round trip, the high-pass sweep and the
// noise level, the synced amount, block-size independence, mono, the loudness follower, the tail,
// recovery from bad samples and SCAN.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/vocal/Riser.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
// Every stage off but the ones a test turns on.
const Settings stagesOff { { "curve", 0.0f }, { "filter", 0.0f }, { "space", 0.0f }, { "echo", 0.0f },
                           { "phaser", 0.0f }, { "drive", 0.0f }, { "width", 0.0f }, { "noise", 0.0f } };

Settings with (Settings base, const Settings& more)
{
    base.insert (base.end(), more.begin(), more.end());
    return base;
}

struct Rig : test::PreparedModule<Riser, 512>
{
    explicit Rig (const Settings& settings = {}, double rate = 48000.0, int block = 512, int channels = 2)
        : PreparedModule ("rsr", "Riser", settings, rate, block, channels)
    {
    }
};

double levelDb (double x) { return 20.0 * std::log10 (x); }
} // namespace

//==============================================================================
TEST (VocalRiser, LatencyIsAWholeSampleImpulseDelayAtEveryRateAndState)
{
    struct Case
    {
        double rate;
        Settings settings;
    };
    const Case cases[] = {
        { 44100.0, {} },
        { 48000.0, {} },
        { 96000.0, {} },
        { 48000.0, with (stagesOff, { { "rise", 100.0f } }) },  // active: amount 1, every stage silent
        { 96000.0, with (stagesOff, { { "rise", 100.0f }, { "drive", 20.0f } }) },
    };
    int first = -1;
    for (const auto& c : cases)
    {
        Rig r (c.settings, c.rate);
        const int latency = r.module.getLatencySamples();
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.settings.size() << " settings, latency " << latency);
        EXPECT_GT (latency, 0);
        EXPECT_EQ ((r.module.osLatency16 + r.module.padding16) % 16, 0);
        if (first < 0)
            first = latency;
        EXPECT_EQ (latency, first);
        const auto out = r.run (test::impulse (2, 4096, 1000, 0.25f));
        EXPECT_EQ (test::peakIndex (out, 0), 1000 + latency);
        EXPECT_EQ (test::peakIndex (out, 1), 1000 + latency);
    }
}

TEST (VocalRiser, IdlePassesTheInputDelayedWithDcAtUnity)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Rig r ({}, rate, 512);
        const int latency = r.module.getLatencySamples();
        const int n = 16384;

        // DC: constant after the filters have filled.
        juce::AudioBuffer<float> dc (2, n);
        dc.clear();
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (dc.getWritePointer (c), 0.5f, n);
        const auto dcOut = r.run (dc);
        for (int c = 0; c < 2; ++c)
            for (int i = n / 2; i < n; ++i)
                ASSERT_NEAR (dcOut.getSample (c, i), 0.5f, 5.0e-5f) << "channel " << c << " sample " << i;

        // A 1 kHz sine comes out as itself, latency later.
        r.module.reset();
        const auto in = test::sine (2, n, 1000.0, rate, 0.5f);
        const auto out = r.run (in);
        double err = 0.0;
        for (int i = n / 2; i < n; ++i)
            err = std::max (err, (double) std::abs (out.getSample (1, i) - in.getSample (1, i - latency)));
        EXPECT_LT (err, 1.0e-3);
        EXPECT_EQ (r.module.amountMeter.load(), 0.0f);
        EXPECT_EQ (r.module.highpassMeter.load(), 10.0f);
        EXPECT_EQ (r.module.followGainDb, 0.0f);
    }
}

//==============================================================================
// Rise 100, Curve 0, Filter 100: a second-order high-pass at 3 kHz with Q 2.3, under the makeup
// of 1 / 1.25. Expected gains of a 2nd-order high-pass |H| = r^2 / sqrt((1 - r^2)^2 + (r / Q)^2).
TEST (VocalRiser, FullRiseSweepsTheHighpassTo3kHzWithQ23)
{
    const double fc = 3000.0, q = 2.3, makeupDb = levelDb (1.0 / 1.25);
    for (const double rate : { 44100.0, 96000.0 })
        for (const double f : { 300.0, 1500.0, 3000.0, 8000.0 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, tone " << f);
            Rig r (with (stagesOff, { { "rise", 100.0f }, { "filter", 100.0f } }), rate);
            const int n = (int) rate;
            const auto in = test::sine (2, n, f, rate, 0.25f);
            const auto out = r.run (in);
            // The filter's frequency axis is that of the bilinear transform, warped to meet at fc.
            const double pi = juce::MathConstants<double>::pi;
            const double ratio = std::tan (pi * f / rate) / std::tan (pi * fc / rate);
            const double expected = levelDb (ratio * ratio / std::sqrt (std::pow (1.0 - ratio * ratio, 2.0) + std::pow (ratio / q, 2.0)))
                                    + makeupDb;
            EXPECT_NEAR (test::settledGainDb (in, out, 0), expected, 0.1);
            EXPECT_NEAR (r.module.highpassMeter.load(), 3000.0f, 0.5f);
            EXPECT_NEAR (r.module.amountMeter.load(), 1.0f, 1.0e-6f);
        }
}

// Uniform noise of peak 0.1 t^2 (RMS peak / sqrt 3) under the makeup of 1 / (1 + 0.25 t).
TEST (VocalRiser, NoiseRisesWithTheSquareOfTheAmount)
{
    for (const float rise : { 100.0f, 50.0f })
    {
        SCOPED_TRACE (rise);
        Rig r (with (stagesOff, { { "rise", rise }, { "noise", 100.0f } }));
        juce::AudioBuffer<float> silence (2, 96000);
        silence.clear();
        const auto out = r.run (silence);
        const double t = rise / 100.0;
        const double expectedDb = levelDb (0.1 * t * t / std::sqrt (3.0) / (1.0 + 0.25 * t));
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (test::rmsDb (out, ch, 48000), expectedDb, 0.3);
        // The same noise on both sides.
        for (int i = 48000; i < 96000; ++i)
            ASSERT_EQ (out.getSample (0, i), out.getSample (1, i));
    }
}

//==============================================================================
TEST (VocalRiser, SyncClimbsOverTheBarsAndDropsAtTheirEnd)
{
    struct Case
    {
        double ppq;
        bool playing;
        float amount;
    };
    const Case cases[] = {
        { 8.0, true, 0.5f },   // half of four bars
        { 4.0, true, 0.25f },
        { 16.0, true, 0.0f },  // the span's end
        { 20.0, true, 0.25f }, // the next span
        { -3.0, true, 0.0f },  // before the song's start
        { 8.0, false, 1.0f },  // stopped: Rise
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "ppq " << c.ppq << (c.playing ? " playing" : " stopped"));
        Rig r (with (stagesOff, { { "rise", 100.0f }, { "sync", 3.0f } }));
        r.rig.context.isPlaying = c.playing;
        r.rig.context.ppqPosition = c.ppq;
        juce::AudioBuffer<float> silence (2, 512 * 8);
        silence.clear();
        r.run (silence);
        EXPECT_NEAR (r.module.amountMeter.load(), c.amount, 1.0e-6f);
    }

    // From ppq 8 to ppq 16: the amount gets to 0 within 25 ms (and the latency).
    Rig r (with (stagesOff, { { "rise", 100.0f }, { "sync", 3.0f } }), 48000.0, 64);
    r.rig.context.isPlaying = true;
    r.rig.context.ppqPosition = 8.0;
    juce::AudioBuffer<float> block (2, 64 * 100);
    block.clear();
    r.run (block, 64);
    ASSERT_NEAR (r.module.amountMeter.load(), 0.5f, 1.0e-6f);
    r.rig.context.ppqPosition = 16.0;
    const int within = 1200 + r.module.getLatencySamples();
    float before = 1.0f;
    for (int start = 0; start < within; start += 64)
    {
        juce::AudioBuffer<float> b (2, 64);
        b.clear();
        r.module.process (b, r.rig.context);
        const float now = r.module.amountMeter.load();
        EXPECT_LE (now, before);  // falls steadily
        before = now;
    }
    EXPECT_EQ (r.module.amountMeter.load(), 0.0f);
}

// The ramp, the 16-sample high-pass retune and the noise run per sample: one-sample host blocks
// give what long blocks give once the amount has settled.
TEST (VocalRiser, OneSampleBlocksMatchLongBlocks)
{
    const Settings settings = with (stagesOff, { { "rise", 70.0f }, { "curve", 50.0f }, { "filter", 100.0f },
                                                 { "noise", 100.0f }, { "drive", 100.0f }, { "phaser", 100.0f } });
    const auto in = test::noise (2, 8192, 3, 0.3f);
    Rig longBlocks (settings, 48000.0, 512), oneSample (settings, 48000.0, 1);
    const auto a = longBlocks.run (in, 512);
    const auto b = oneSample.run (in, 1);
    // The first long block widens and makes up by its last amount from its start.
    for (int c = 0; c < 2; ++c)
        for (int i = 512; i < 8192; ++i)
            ASSERT_NEAR (a.getSample (c, i), b.getSample (c, i), 2.0e-5f) << "channel " << c << " sample " << i;
}

// With one channel the dry signal counts on both sides of the sum: the channel gets the stereo
// run's mid of the same signal on both inputs.
TEST (VocalRiser, MonoGetsTheMidOfTheStereoSum)
{
    const Settings settings { { "rise", 80.0f }, { "echo", 100.0f }, { "space", 100.0f }, { "width", 100.0f },
                              { "noise", 0.0f } };
    const auto mono = test::noise (1, 24000, 11, 0.4f);
    juce::AudioBuffer<float> stereo (2, 24000);
    stereo.copyFrom (0, 0, mono, 0, 0, 24000);
    stereo.copyFrom (1, 0, mono, 0, 0, 24000);

    Rig m (settings, 48000.0, 512, 1), s (settings, 48000.0, 512, 2);
    const auto monoOut = m.run (mono);
    const auto stereoOut = s.run (stereo);
    double sideEnergy = 0.0;
    for (int i = 0; i < 24000; ++i)
    {
        const float mid = 0.5f * (stereoOut.getSample (0, i) + stereoOut.getSample (1, i));
        ASSERT_NEAR (monoOut.getSample (0, i), mid, 1.0e-5f) << "sample " << i;
        sideEnergy += std::pow (stereoOut.getSample (0, i) - stereoOut.getSample (1, i), 2.0f);
    }
    EXPECT_GT (sideEnergy, 1.0);  // the stereo run is wide: the comparison is not trivial
}

//==============================================================================
namespace
{
// A tap fed and fully measured each block, as the module ahead of the riser would do it.
struct FollowRig
{
    FollowRig (int block, float referencePeak) : rig ({}, 48000.0, block), blockSize (block), peak (referencePeak)
    {
        tap.prepare (48000.0, block);
        rig.module.loudnessReference = &tap;
    }

    // Renders seconds of a 1 kHz sine of the given peak; feeds the tap each block while `feeding`.
    // Returns the level change of the last 100 ms in dB.
    double run (double seconds, float inputPeak, bool feeding)
    {
        const int n = (int) (seconds * 48000.0) / blockSize * blockSize;
        const auto ref = test::sine (2, n, 1000.0, 48000.0, peak);
        const auto in = test::sine (2, n, 1000.0, 48000.0, inputPeak);
        auto out = in;
        for (int start = 0; start < n; start += blockSize)
        {
            if (feeding)
            {
                const juce::AudioBuffer<float> slice (const_cast<float* const*> (ref.getArrayOfReadPointers()), 2, start, blockSize);
                tap.feed (slice, blockSize);
                tap.advance (blockSize);
            }
            juce::AudioBuffer<float> b (out.getArrayOfWritePointers(), 2, start, blockSize);
            rig.module.process (b, rig.rig.context);
        }
        return test::rmsDb (out, 0, n - 4800, 4800) - test::rmsDb (in, 0, n - 4800, 4800);
    }

    Rig rig;
    LoudnessTap tap;
    int blockSize;
    float peak;
};
} // namespace

TEST (VocalRiser, FollowerMovesTowardsTheReferenceWithinSixDb)
{
    struct Case
    {
        int block;
        float referencePeak, inputPeak;
        double expectedDb;
    };
    const Case cases[] = {
        { 512, 0.2f, 0.1f, 20.0 * std::log10 (2.0) },  // 6.02 dB louder: held to +6
        { 512, 0.1f, 0.2f, -6.0 },
        { 512, 0.1f, 0.141f, -3.0 },
        { 16384, 0.1f, 0.141f, -3.0 },  // long host blocks: a running reference is not taken as stopped
        { 1, 0.1f, 0.141f, -3.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "block " << c.block << ", reference " << c.referencePeak << ", input " << c.inputPeak);
        FollowRig f (c.block, c.referencePeak);
        const double change = f.run (c.block == 1 ? 8.0 : 12.0, c.inputPeak, true);
        EXPECT_NEAR (change, std::clamp (levelDb (c.referencePeak / c.inputPeak), -6.0, 6.0), 0.15);
        EXPECT_LE (std::abs (f.rig.module.followGainDb), 6.0f);
    }
}

TEST (VocalRiser, FollowerHoldsOrReturnsWhenTheReferenceCannotBeTrusted)
{
    // The reference stops: once 8192 samples have passed without a new block (the 17th block of
    // 512), back to 0 dB with a 1.5 s time constant.
    {
        FollowRig f (512, 0.2f);
        f.run (12.0, 0.1f, true);
        const float start = f.rig.module.followGainDb;
        ASSERT_NEAR (start, 6.0f, 0.01f);
        f.run (1.5, 0.1f, false);
        const double decaying = (double) (72000 / 512 * 512 - 17 * 512);
        EXPECT_NEAR (f.rig.module.followGainDb, start * std::exp (-decaying / (1.5 * 48000.0)), 0.02);
        f.run (12.0, 0.1f, false);
        EXPECT_NEAR (f.rig.module.followGainDb, 0.0f, 0.01f);
    }
    // A reference near -53 LUFS, or an own output below -70 LUFS: the target keeps its value.
    struct Case
    {
        float referencePeak, inputPeak;
    };
    for (const Case c : { Case { 0.0025f, 0.1f }, Case { 0.2f, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << "reference " << c.referencePeak << ", input " << c.inputPeak);
        FollowRig f (512, c.referencePeak);
        f.run (6.0, c.inputPeak, true);
        EXPECT_EQ (f.rig.module.followTargetDb, 0.0f);
        EXPECT_EQ (f.rig.module.followGainDb, 0.0f);
    }
    // No reference: no gain.
    Rig r;
    r.run (test::noise (2, 48000, 5));
    EXPECT_EQ (r.module.followGainDb, 0.0f);
}

//==============================================================================
TEST (VocalRiser, TailCoversTheEchoAndSpaceDecay)
{
    Rig r ({ { "rise", 100.0f }, { "echo", 100.0f }, { "space", 100.0f }, { "noise", 0.0f } });
    const double tail = r.module.getTailLengthSeconds();
    EXPECT_GT (tail, 8.2);
    EXPECT_LE (tail, 60.0);
    const int n = (int) (tail * 48000.0);
    const auto out = r.run (test::impulse (2, n, 0, 0.5f));
    const float peak = std::max (test::peak (out, 0), test::peak (out, 1));
    const int window = 4800;
    const float end = std::max (test::peak (out, 0, n - window, window), test::peak (out, 1, n - window, window));
    EXPECT_LT (end, peak * 1.0e-3f) << "tail " << tail << " s";
}

TEST (VocalRiser, NonFiniteBlockIsSilencedAndTheNextIsClean)
{
    for (const float rise : { 0.0f, 100.0f })
    {
        SCOPED_TRACE (rise);
        Rig r ({ { "rise", rise } });
        auto warm = test::noise (2, 4096, 1);
        r.run (warm);

        auto bad = test::noise (2, 512, 2);
        bad.setSample (1, 100, std::numeric_limits<float>::quiet_NaN());
        r.module.process (bad, r.rig.context);
        EXPECT_EQ (test::peak (bad, 0), 0.0f);
        EXPECT_EQ (test::peak (bad, 1), 0.0f);

        auto clean = test::noise (2, 8192, 3);
        const auto out = r.run (clean);
        EXPECT_EQ (test::firstNonFinite (out), -1);
        EXPECT_GT (test::peak (out, 0, 4096), 0.05f);
    }
}

//==============================================================================
TEST (VocalRiser, ScanProposesStagesBySourceAndSyncByTempo)
{
    struct Case
    {
        int source;
        double bpm;
        float space, phaser, echo, drive, noise, width, sync;
        const char* note;
    };
    const Case cases[] = {
        { sourceVocal, 128.0, 90, 20, 70, 15, 20, 60, 3, "Riser armed for vocal: raise Rise or let Sync ramp it over 4 bars at 128 BPM" },
        { sourceDrums, 115.0, 50, 30, 35, 50, 60, 60, 3, "Riser armed for drums: raise Rise or let Sync ramp it over 4 bars at 115 BPM" },
        { sourceBass, 114.6, 30, 40, 25, 45, 15, 20, 2, "Riser armed for bass: raise Rise or let Sync ramp it over 2 bars at 115 BPM" },
        { sourceGuitar, 90.0, 75, 45, 60, 35, 35, 60, 2, "Riser armed for guitar: raise Rise or let Sync ramp it over 2 bars at 90 BPM" },
        { sourceSynth, 0.0, 70, 60, 50, 40, 45, 60, 2, "Riser armed for synth: raise Rise or let Sync ramp it over 2 bars" },
        { sourceKeys, 30.0, 70, 60, 50, 40, 45, 60, 2, "Riser armed for keys: raise Rise or let Sync ramp it over 2 bars" },
        { sourceFullMix, 140.0, 60, 25, 40, 25, 40, 50, 3, "Riser armed for full mix: raise Rise or let Sync ramp it over 4 bars at 140 BPM" },
        { sourceAudio, 100.0, 70, 40, 50, 30, 35, 60, 2, "Riser armed for audio: raise Rise or let Sync ramp it over 2 bars at 100 BPM" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        Riser riser ("rsr", "Riser");
        ScanFeatures f;
        f.valid = true;
        f.source = c.source;
        f.hostBpm = c.bpm;
        ScanResult result;
        riser.suggestFromScan (f, result);

        const std::pair<const char*, float> expected[] = { { "rsr_rise", 0.0f }, { "rsr_sync", c.sync }, { "rsr_filter", 100.0f },
                                                           { "rsr_space", c.space }, { "rsr_echo", c.echo }, { "rsr_phaser", c.phaser },
                                                           { "rsr_drive", c.drive }, { "rsr_width", c.width }, { "rsr_noise", c.noise } };
        ASSERT_EQ (result.proposals.size(), std::size (expected));
        for (size_t i = 0; i < std::size (expected); ++i)
        {
            EXPECT_EQ (result.proposals[i].paramId, expected[i].first);
            EXPECT_EQ (result.proposals[i].value, expected[i].second) << expected[i].first;
        }
        ASSERT_EQ (result.notes.size(), 1);
        EXPECT_EQ (result.notes[0], c.note);
    }

    Riser riser ("rsr", "Riser");
    ScanResult result;
    riser.suggestFromScan (ScanFeatures {}, result);
    EXPECT_TRUE (result.proposals.empty());
    EXPECT_TRUE (result.notes.isEmpty());
}

//==============================================================================
ZT_CONTRACT_ROWS (riserContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Riser idle";
        c.make = maker<Riser> (juce::String ("rsr"), juce::String ("Riser"));
        c.extremes = { { { "rise", 100.0f }, { "drive", 100.0f }, { "phaser", 100.0f }, { "echo", 100.0f },
                         { "space", 100.0f }, { "width", 100.0f }, { "noise", 100.0f }, { "curve", 0.0f } } };
        c.jumps = { { { { "rise", 0.0f } }, { { "rise", 100.0f } } } };
        c.maxStep = 0.3f;
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Riser active, 44.1 kHz, mono";
        c.make = maker<Riser> (juce::String ("rsr"), juce::String ("Riser"));
        c.settings = { { "rise", 100.0f }, { "noise", 0.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        c.blockSize = 37;
        c.latencyIsImpulseDelay = false;  // the echo and the space outweigh the direct sound
        // Known: while the riser runs, its echo and space stages take their settings once per
        // block (from the block's last amount), so blocks of other sizes differ slightly.
        c.blockSplitInvariant = false;
        rows.push_back (c);
    }
    return rows;
}
