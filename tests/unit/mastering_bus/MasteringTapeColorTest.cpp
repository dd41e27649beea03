// Tape colour measured from outside: latency, the small-signal gain that the compensation table
// sets, the compressor's reduction and make-up, head bump and low cut, the speed low-pass, the
// saturation reading, bad samples, odd buffers and SCAN.
#include "modules/mastering_bus/TapeColor.h"
#include "tests/unit/mastering_bus/MasteringTestRig.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>

using namespace zt;
using test::Settings;

namespace
{
struct Rig : test::PreparedModule<TapeColor>
{
    explicit Rig (test::Settings settings = {}, double rate = 48000.0, int block = 256, int channels = 2)
        : PreparedModule ("tape", "Tape", settings, rate, block, channels)
    {
    }
};

// Neither the compressor nor the bump stage: the saturator path alone.
const Settings plain { { "comp", 0.0f }, { "bump", 0.0f } };

// Gain of a small sine (the saturator's slope at 0 is 1) over the second half, in dB.
double smallSignalGainDb (Rig& r, double hz, double rate = 48000.0, int length = 48000)
{
    const auto input = test::sine (2, length, hz, rate, 0.001f);
    return test::settledGainDb (input, r.run (input), 0);
}

// Analogue prototypes of the bump stage: a bell of gainDb at f0 (Q 1) and a Q 0.65 high-pass.
double bellDb (double f, double f0, double gainDb)
{
    const double A = std::pow (10.0, gainDb / 40.0), k = 1.0 / A;
    const std::complex<double> s (0.0, f / f0);
    return 20.0 * std::log10 (std::abs ((s * s + k * A * A * s + 1.0) / (s * s + k * s + 1.0)));
}

double highPassDb (double f, double fc, double q)
{
    const std::complex<double> s (0.0, f / fc);
    return 20.0 * std::log10 (std::abs (s * s / (s * s + s / q + 1.0)));
}
} // namespace

TEST (TapeColor, LatencyIsThirtyTwoSamplesAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Rig r (plain, rate);
        EXPECT_EQ (r.module.getLatencySamples(), 32) << rate;
        r.rig.set ("on", 0.0f);
        EXPECT_EQ (r.module.getLatencySamples(), 32) << rate;
        const auto out = r.run (test::impulse (2, 1024, 100, 0.1f));
        EXPECT_EQ (test::peakIndex (out, 0), 132) << rate;
        EXPECT_EQ (test::peakIndex (out, 1), 132) << rate;
    }
}

TEST (TapeColor, CompensationHoldsTheSmallSignalGainAndInterpolates)
{
    // The table's published entries.
    Rig r (plain);
    const auto& table = r.module.driveCompensationDb;
    EXPECT_NEAR (table[0], 0.20f, 0.01f);
    EXPECT_NEAR (table[12], -9.63f, 0.01f);
    EXPECT_NEAR (table[24], -13.16f, 0.01f);

    // A small sine sees the drive plus the compensation, interpolated between entries.
    struct Case { float drive; double expectedDb; };
    for (const auto& k : { Case { 0.0f, table[0] }, Case { 12.0f, 12.0 + table[12] }, Case { 24.0f, 24.0 + table[24] },
                           Case { 12.5f, 12.5 + 0.5 * (table[12] + table[13]) },
                           Case { 3.25f, 3.25 + 0.75 * table[3] + 0.25 * table[4] } })
    {
        Settings s = plain;
        s.push_back ({ "drive", k.drive });
        Rig rd (s);
        EXPECT_NEAR (smallSignalGainDb (rd, 200.0), k.expectedDb, 0.02) << "drive " << k.drive;
    }
}

TEST (TapeColor, CompressorReductionAndMakeUp)
{
    // A square wave holds the peak detector at its level. Largest reduction at comp 100: the
    // design's knee and slope, reaching the 6 dB limit from -8.7 dBFS up.
    const auto square = [] (float level)
    {
        juce::AudioBuffer<float> b (2, 24000);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 24000; ++i)
                b.setSample (c, i, (i / 240) % 2 == 0 ? level : -level);
        return b;
    };
    struct Case { float levelDb, reductionDb; };
    for (const auto& k : { Case { -3.0f, 6.0f }, Case { -8.6f, 6.0f }, Case { -10.0f, 5.4f }, Case { -20.0f, 1.2f },
                           Case { -25.0f, 0.169f }, Case { -30.0f, 0.0f } })
    {
        Rig r ({ { "comp", 100.0f }, { "bump", 0.0f }, { "drive", 0.0f } });
        r.run (square (std::pow (10.0f, k.levelDb / 20.0f)));
        EXPECT_NEAR (r.module.compressionDb.load(), k.reductionDb, 0.01f) << k.levelDb << " dBFS";
    }

    // At full reduction the signal reaching the saturator is the input 3.5 dB down (6 dB of
    // reduction, 2.5 dB of make-up): the output matches an uncompressed run of that input.
    const auto loud = square (0.5f);
    auto lowered = loud;
    lowered.applyGain (std::pow (10.0f, -3.5f / 20.0f));
    Rig compressed ({ { "comp", 100.0f }, { "bump", 0.0f } });
    Rig uncompressed (plain);
    const auto a = compressed.run (loud), b = uncompressed.run (lowered);
    EXPECT_NEAR (test::rmsDb (a, 0, 12000), test::rmsDb (b, 0, 12000), 0.01);

    // Comp 0 is unity gain whatever the envelope holds: a quiet passage after a loud burst comes
    // out as it does after silence.
    auto burst = test::sine (2, 36000, 200.0, 48000.0, 0.01f);
    auto quiet = burst;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 9600; ++i)
            burst.setSample (c, i, burst.getSample (c, i) * 80.0f);
    for (float amount : { 0.0f, 30.0f })
    {
        Rig x ({ { "comp", amount }, { "bump", 0.0f } }), y ({ { "comp", amount }, { "bump", 0.0f } });
        const auto afterBurst = x.run (burst), alone = y.run (quiet);
        float largest = 0.0f;
        for (int i = 14400; i < 36000; ++i)
            largest = std::max (largest, std::abs (afterBurst.getSample (0, i) - alone.getSample (0, i)));
        if (amount == 0.0f)
        {
            EXPECT_LT (largest, 1.0e-6f);
            EXPECT_EQ (x.module.compressionDb.load(), 0.0f);
        }
        else
        {
            EXPECT_GT (largest, 1.0e-4f); // the compressor's release does show at 30 %
        }
    }
}

TEST (TapeColor, BumpStageSwitchesAtItsThresholdAndFollowsTheSpeed)
{
    // At or below 0.05 % neither filter runs: 20 Hz passes as at bump 0.
    Rig flat (plain), off ({ { "comp", 0.0f }, { "bump", 0.05f } }), on ({ { "comp", 0.0f }, { "bump", 0.06f } });
    const double reference = smallSignalGainDb (flat, 20.0);
    EXPECT_NEAR (smallSignalGainDb (off, 20.0), reference, 1.0e-4);
    EXPECT_NEAR (smallSignalGainDb (on, 20.0) - reference, highPassDb (20.0, 24.0, 0.65), 0.1);

    // Full bump at both speeds against the analogue bell and high-pass.
    struct Case { float speed; double bellHz, cutHz, probeHz; };
    for (const auto& k : { Case { 0.0f, 68.0, 24.0, 68.0 }, Case { 0.0f, 68.0, 24.0, 35.0 }, Case { 1.0f, 105.0, 34.0, 105.0 },
                           Case { 1.0f, 105.0, 34.0, 50.0 }, Case { 1.0f, 105.0, 34.0, 400.0 } })
    {
        Rig bumped ({ { "comp", 0.0f }, { "bump", 100.0f }, { "speed", k.speed } }), level ({ { "comp", 0.0f }, { "bump", 0.0f }, { "speed", k.speed } });
        const double measured = smallSignalGainDb (bumped, k.probeHz, 48000.0, 96000) - smallSignalGainDb (level, k.probeHz, 48000.0, 96000);
        const double expected = bellDb (k.probeHz, k.bellHz, 3.5) + highPassDb (k.probeHz, k.cutHz, 0.65);
        EXPECT_NEAR (measured, expected, 0.1) << "speed " << k.speed << " at " << k.probeHz << " Hz";
    }
}

TEST (TapeColor, SpeedSwitchesTheTapeLowPassAtOnce)
{
    // A 15 kHz tone: the one-pole tape low-pass at 30 kHz against 60 kHz (four-times rate).
    const auto onePoleDb = [] (double cutoff)
    {
        const double F = 192000.0, p = std::exp (-2.0 * juce::MathConstants<double>::pi * cutoff / F);
        const auto z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * 15000.0 / F);
        return 20.0 * std::log10 ((1.0 - p) / std::abs (1.0 - p * z));
    };
    const auto tone = test::sine (2, 24000, 15000.0, 48000.0, 0.001f);
    Rig slow (plain), fast ({ { "comp", 0.0f }, { "bump", 0.0f }, { "speed", 1.0f } });
    const double slowDb = test::rmsDb (slow.run (tone), 0, 12000), fastDb = test::rmsDb (fast.run (tone), 0, 12000);
    EXPECT_NEAR (fastDb - slowDb, onePoleDb (60000.0) - onePoleDb (30000.0), 0.05);

    // Switched during a bumped run, the next block is already at the new level.
    Rig switched ({ { "comp", 0.0f }, { "bump", 50.0f } });
    switched.run (tone);
    switched.rig.set ("speed", 1.0f);
    const auto after = switched.run (test::sine (2, 256, 15000.0, 48000.0, 0.001f));
    EXPECT_NEAR (test::rmsDb (after, 0, 64, 192) - slowDb, fastDb - slowDb, 0.05);
}

TEST (TapeColor, SaturationReadingFollowsTheDrivenPeak)
{
    // A 100 Hz sine passes the emphasis almost unchanged, so the saturator sees its driven peak;
    // the reading is against the reference curve with the rational tanh.
    const auto curve = [] (double x)
    { return 0.5 * (x / std::sqrt (1.0 + x * x) + std::min (1.0, x * (27.0 + x * x) / (27.0 + 9.0 * x * x))); };
    for (float drive : { 0.0f, 6.0f, 12.0f, 24.0f })
    {
        Rig r ({ { "comp", 0.0f }, { "bump", 0.0f }, { "drive", drive } });
        r.run (test::sine (2, 9600, 100.0, 48000.0, 0.1f));
        const double P = 0.1 * std::pow (10.0, drive / 20.0);
        EXPECT_NEAR (r.module.saturationDb.load(), 20.0 * std::log10 (P / curve (P)), 0.05) << "drive " << drive;
    }

    Rig silent;
    silent.module.saturationDb = 3.0f;
    juce::AudioBuffer<float> quiet (2, 1024);
    quiet.clear();
    silent.run (quiet);
    EXPECT_EQ (silent.module.saturationDb.load(), 0.0f);
}

TEST (TapeColor, HardDriveStaysFreeOfAliases)
{
    // 24 dB of drive on a 5 kHz tone: its harmonics fold back at 13 kHz and 3 kHz without the
    // oversampling; here they stay far below the in-band harmonic at 15 kHz.
    Rig r ({ { "comp", 0.0f }, { "bump", 0.0f }, { "drive", 24.0f } });
    const auto out = r.run (test::sine (1, 48000, 5000.0, 48000.0, 0.3f));
    const auto amplitude = [&out] (double hz)
    {
        std::complex<double> sum;
        for (int i = 24000; i < 48000; ++i)
            sum += (double) out.getSample (0, i) * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0);
        return 20.0 * std::log10 (2.0 * std::abs (sum) / 24000.0 + 1.0e-12);
    };
    const double fundamental = amplitude (5000.0);
    EXPECT_GT (amplitude (15000.0), fundamental - 40.0);
    EXPECT_LT (amplitude (13000.0), fundamental - 80.0);
    EXPECT_LT (amplitude (3000.0), fundamental - 80.0);
}

TEST (TapeColor, EmptyBlocksOddBuffersAndBadSamples)
{
    // An empty block changes nothing, readings included.
    Rig a, b;
    const auto signal = test::noise (2, 2048, 3, 0.8f);
    a.run (signal);
    b.run (signal);
    const float compression = a.module.compressionDb.load(), saturation = a.module.saturationDb.load();
    juce::AudioBuffer<float> empty (2, 0);
    a.module.process (empty, a.rig.context);
    EXPECT_EQ (a.module.compressionDb.load(), compression);
    EXPECT_EQ (a.module.saturationDb.load(), saturation);
    const auto next = test::noise (2, 512, 4, 0.8f);
    const auto outA = a.run (next), outB = b.run (next);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (outA.getSample (1, i), outB.getSample (1, i)) << i;

    // Channels beyond the second are left alone; a mono buffer is processed on its channel.
    Rig wide ({}, 48000.0, 256, 4);
    const auto four = test::noise (4, 1024, 5);
    const auto out = wide.run (four);
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (out.getSample (c, i), four.getSample (c, i)) << c << " " << i;
    Rig mono (plain, 48000.0, 256, 1);
    const auto m = mono.run (test::impulse (1, 512, 10, 0.1f));
    EXPECT_EQ (test::peakIndex (m, 0), 42);

    // A NaN gives one silent block with zero readings; clean input is finite from the next block.
    Rig r ({ { "comp", 60.0f }, { "drive", 12.0f } });
    test::expectRecoveryFromABadSample (r, test::sine (2, 4096, 200.0, 48000.0, 0.7f),
                                        [&r] { return std::vector<float> { r.module.compressionDb, r.module.saturationDb }; }, 0.1f);
}

TEST (TapeColorScan, ProposalsAndNotes)
{
    const auto scan = [] (int source, float lufs, float crest, float spread, float sub, int heldNotes = 0)
    {
        return test::scanOf<TapeColor> ("tape", [&] (ScanFeatures& f)
        {
            f.source = source;
            f.lufs = lufs;
            f.crestDb = crest;
            f.levelRangeDb = spread;
            f.subDb = sub;
        }, heldNotes);
    };
    const auto ids = [] (const ScanResult& r)
    {
        std::vector<juce::String> v;
        for (const auto& p : r.proposals)
            v.push_back (p.paramId);
        return v;
    };

    const auto vocal = scan (sourceVocal, -15.2f, 12.0f, 10.0f, -30.0f);
    EXPECT_EQ (ids (vocal), (std::vector<juce::String> { "tape_drive", "tape_comp", "tape_bump", "tape_speed" }));
    EXPECT_EQ (vocal.find ("tape_drive")->value, 5.5f);
    EXPECT_EQ (vocal.find ("tape_comp")->value, 30.0f);
    EXPECT_EQ (vocal.find ("tape_bump")->value, 20.0f);
    EXPECT_EQ (vocal.find ("tape_speed")->value, 0.0f);
    EXPECT_EQ (vocal.notes, juce::StringArray ("Tape 15 ips, drive 5.3 dB, compression 30%"));

    // A full mix: 30 ips, compression by spread, bump by the sub share (with its note when light).
    struct Case { float lufs, crest, spread, sub; float drive, comp, bump; const char* note; };
    for (const auto& k : { Case { -8.0f, 8.0f, 16.0f, -30.0f, 1.0f, 35.0f, 60.0f, "Tape 30 ips, drive 1.0 dB, compression 35%" },
                           Case { -24.0f, 18.0f, 10.0f, -20.0f, 7.0f, 20.0f, 40.0f, "Tape 30 ips, drive 7.0 dB, compression 20%" },
                           Case { -14.0f, 12.0f, 14.0f, -10.0f, 3.0f, 20.0f, 20.0f, "Tape 30 ips, drive 3.0 dB, compression 20%" } })
    {
        const auto mix = scan (sourceFullMix, k.lufs, k.crest, k.spread, k.sub);
        EXPECT_EQ (mix.find ("tape_drive")->value, k.drive) << k.note;
        EXPECT_EQ (mix.find ("tape_comp")->value, k.comp) << k.note;
        EXPECT_EQ (mix.find ("tape_bump")->value, k.bump) << k.note;
        EXPECT_EQ (mix.find ("tape_speed")->value, 1.0f) << k.note;
        ASSERT_GE (mix.notes.size(), 1) << k.note;
        EXPECT_EQ (mix.notes[0], k.note);
        EXPECT_EQ (mix.notes.size(), k.bump == 60.0f ? 2 : 1) << k.note;
    }
    EXPECT_EQ (scan (sourceFullMix, -8.0f, 8.0f, 16.0f, -30.0f).notes[1], "More head bump: the low end is light (-30.0 dB below 60 Hz)");
    EXPECT_EQ (scan (sourceBass, -14.0f, 12.0f, 10.0f, -25.5f).find ("tape_bump")->value, 60.0f);
    EXPECT_EQ (scan (sourceVocal, -14.0f, 12.0f, 10.0f, -25.5f).find ("tape_bump")->value, 20.0f);

    const auto full = scan (sourceFullMix, -8.0f, 8.0f, 16.0f, -30.0f, 12);
    EXPECT_EQ (full.proposals.size(), 4u);
    EXPECT_EQ (full.notes.size(), 12);

    TapeColor m ("tape", "Tape");
    ScanResult none;
    m.suggestFromScan (ScanFeatures(), none);
    EXPECT_TRUE (none.proposals.empty());
    EXPECT_TRUE (none.notes.isEmpty());
}

ZT_CONTRACT_ROWS (tapeContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Tape colour";
        c.make = maker<TapeColor> (juce::String ("tape"), juce::String ("Tape"));
        c.settings = { { "comp", 0.0f }, { "bump", 0.0f } };
        c.extremes = { { { "drive", 24.0f }, { "comp", 100.0f }, { "bump", 100.0f }, { "speed", 1.0f } },
                       { { "drive", 0.0f }, { "comp", 0.0f }, { "bump", 100.0f } } };
        c.jumps = { { { { "drive", 0.0f } }, { { "drive", 24.0f } } }, { { { "comp", 0.0f } }, { { "comp", 100.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Tape colour, 44.1 kHz, mono, bumped";
        c.make = maker<TapeColor> (juce::String ("tape"), juce::String ("Tape"));
        c.settings = { { "bump", 100.0f }, { "comp", 0.0f } };
        c.latencyIsImpulseDelay = false; // the bell and the low cut move the impulse's peak
        c.sampleRate = 44100.0;
        c.channels = 1;
        c.blockSize = 37;
        rows.push_back (c);
    }
    return rows;
}
