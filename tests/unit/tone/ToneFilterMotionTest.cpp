// Filter motion measured from outside: parameters, the filter types at their cutoff, the limits of
// the modulated cutoff, the mix, the synced and free LFO with its stereo phase and random shape,
// the blow-up and envelope guards, the tail and SCAN.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "core/dsp/TempoHelpers.h"
#include "modules/tone/FilterMotion.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
struct Rig : test::PreparedModule<FilterMotion>
{
    explicit Rig (const Settings& settings = {}, double rate = 48000.0, int block = 256, int channels = 2)
        : PreparedModule ("fm", "Filter Motion", settings, rate, block, channels)
    {
    }
};

double levelDb (double x) { return 20.0 * std::log10 (x); }
} // namespace

TEST (ToneFilterMotion, ParametersInOrderWithTheirDefaultsAndTravel)
{
    Rig r;
    const juce::StringArray expected { "fm_on", "fm_type", "fm_cutoff", "fm_reso", "fm_drive", "fm_sync", "fm_rate",
                                       "fm_div", "fm_shape", "fm_lfo", "fm_phase", "fm_env", "fm_mix" };
    EXPECT_EQ (r.rig.parameterIds(), expected);
    EXPECT_FALSE (r.module.defaultOn);
    EXPECT_EQ (r.module.colourTag, "6500K");

    struct Case
    {
        const char* id;
        float defaultValue, midTravel;
    };
    const Case cases[] = {
        { "type", 1.0f, -1.0f }, { "cutoff", 2000.0f, 1000.0f }, { "reso", 25.0f, 50.0f }, { "drive", 0.0f, 9.0f },
        { "sync", 1.0f, -1.0f }, { "rate", 1.0f, 1.0f }, { "div", 10.0f, -1.0f }, { "shape", 0.0f, -1.0f },
        { "lfo", 0.0f, 0.0f }, { "phase", 0.0f, 90.0f }, { "env", 0.0f, 0.0f }, { "mix", 100.0f, 50.0f },
    };
    for (const auto& c : cases)
    {
        auto& p = r.rig.parameter (c.id);
        EXPECT_NEAR (p.convertFrom0to1 (p.getDefaultValue()), c.defaultValue, 1.0e-3f) << c.id;
        if (c.midTravel > -1.0f || juce::String (c.id) == "lfo" || juce::String (c.id) == "env")
            EXPECT_NEAR (p.convertFrom0to1 (0.5f), c.midTravel, 1.0e-3f * std::max (1.0f, c.midTravel)) << c.id;
    }
    EXPECT_EQ (r.rig.parameter ("type").getCurrentValueAsText(), "Low Pass 24");
    EXPECT_EQ (r.rig.parameter ("div").getCurrentValueAsText(), "1/4");
    EXPECT_EQ (r.rig.parameter ("shape").getNumSteps(), 6);
}

// Each type at its cutoff, against the analog prototype (exact there: the cutoff is prewarped).
// Resonance 25 % gives damping k = 1.51; the 24 dB types add a Butterworth stage (-3.01 dB).
TEST (ToneFilterMotion, EachTypeAtItsCutoff)
{
    const double k = 2.0 - 1.96 * 0.25;
    struct Case
    {
        const char* name;
        float type;
        double toneHz;
        double expectedDb;
    };
    const Case cases[] = {
        { "Low Pass 12 at fc", 0, 1000.0, -levelDb (k) },
        { "Low Pass 24 at fc", 1, 1000.0, -levelDb (k) - levelDb (std::sqrt (2.0)) },
        { "Band Pass at fc", 2, 1000.0, 0.0 },
        { "High Pass 12 at fc", 3, 1000.0, -levelDb (k) },
        { "High Pass 24 at fc", 4, 1000.0, -levelDb (k) - levelDb (std::sqrt (2.0)) },
        { "Low Pass 24 two octaves up", 1, 4000.0, -48.6 },
        { "High Pass 12 far above", 3, 16000.0, 0.0 },
    };
    for (const double rate : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate);
            Rig r ({ { "type", c.type }, { "cutoff", 1000.0f }, { "reso", 25.0f } }, rate);
            const auto in = test::sine (2, (int) rate, c.toneHz, rate, 0.25f);
            const auto out = r.run (in);
            // The two-octave row's bilinear warp differs by rate; it only needs to be steep.
            const double tolerance = c.expectedDb < -40.0 ? 3.0 : (c.toneHz > 10000.0 ? 0.3 : 0.05);
            EXPECT_NEAR (test::settledGainDb (in, out, 0), c.expectedDb, tolerance);
            EXPECT_NEAR (test::settledGainDb (in, out, 1), c.expectedDb, tolerance);
        }

    // Notch: nothing left of the cutoff tone.
    Rig r ({ { "type", 5.0f }, { "cutoff", 1000.0f } });
    const auto in = test::sine (2, 48000, 1000.0, 48000.0, 0.25f);
    EXPECT_LT (test::settledGainDb (in, r.run (in), 0), -60.0);
}

// A square LFO at depth +-100 % holds the cutoff four octaves up or down for its first half cycle
// (free, 0.05 Hz: ten seconds); a Low Pass 12 there passes its own cutoff at -20 log10 k.
TEST (ToneFilterMotion, ModulatedCutoffStopsAt20HzAndTheTop)
{
    const double atCutoff = -levelDb (2.0 - 1.96 * 0.25);
    struct Case
    {
        const char* name;
        double rate;
        float cutoff, depth;
        double toneHz;
    };
    const Case cases[] = {
        { "up to 20 kHz", 48000.0, 20000.0f, 100.0f, 20000.0 },
        { "up to 0.45 fs", 44100.0, 20000.0f, 100.0f, 0.45 * 44100.0 },
        { "down to 20 Hz", 48000.0, 20.0f, -100.0f, 20.0 },
        { "envelope up to 20 kHz", 48000.0, 5000.0f, 0.0f, 20000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const bool viaEnvelope = c.depth == 0.0f;
        Rig r ({ { "type", 0.0f }, { "reso", 25.0f }, { "cutoff", c.cutoff }, { "sync", 0.0f }, { "rate", 0.05f },
                 { "shape", 2.0f }, { "lfo", c.depth }, { "env", viaEnvelope ? 100.0f : 0.0f } },
               c.rate);
        const auto in = test::sine (2, (int) (2 * c.rate), c.toneHz, c.rate, 0.9f);  // -0.9 dBFS: full envelope
        EXPECT_NEAR (test::settledGainDb (in, r.run (in), 0), atCutoff, 0.1);
    }
}

TEST (ToneFilterMotion, MixZeroPassesTheInputWhileTheFilterRuns)
{
    const Settings settings { { "lfo", 60.0f }, { "env", 40.0f }, { "drive", 9.0f }, { "reso", 70.0f }, { "sync", 0.0f }, { "rate", 3.0f } };
    const auto in = test::noise (2, 48000, 4, 0.4f);

    Rig dry (settings);
    dry.rig.set ("mix", 0.0f);
    dry.module.reset();  // the mix snaps to 0
    const auto out = dry.run (in);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << "channel " << c << " sample " << i;

    // Raising the mix later continues from the running filter: once the 20 ms ramp is over, the
    // output is that of a module wet from the start.
    Rig switched (settings), wet (settings);
    switched.rig.set ("mix", 0.0f);
    switched.module.reset();
    auto first = in, reference = in;
    juce::AudioBuffer<float> firstHalf (first.getArrayOfWritePointers(), 2, 0, 24064);
    juce::AudioBuffer<float> secondHalf (first.getArrayOfWritePointers(), 2, 24064, 48000 - 24064);
    switched.rig.render (firstHalf, 256);
    switched.rig.set ("mix", 100.0f);
    switched.rig.render (secondHalf, 256);
    wet.rig.render (reference, 256);
    for (int c = 0; c < 2; ++c)
        for (int i = 24064 + 960; i < 48000; ++i)
            ASSERT_EQ (first.getSample (c, i), reference.getSample (c, i)) << "channel " << c << " sample " << i;
}

TEST (ToneFilterMotion, SyncedLfoRunsAtTheTempoAndFollowsTheHost)
{
    struct Case
    {
        const char* division;
        bool playing;
        double ppq, expectedPhaseAfter;  // phase after one 512-sample block at 120 BPM
    };
    const double perBlock = 512.0 * 2.0 / 48000.0;  // quarter notes per block at 120 BPM
    const Case cases[] = {
        { "1/4", false, 7.3, perBlock },           // from 0, a beat per cycle
        { "1/4", true, 7.3, 7.3 + perBlock },      // from the host position
        { "1/2", true, 7.3, (7.3 + perBlock) / 2.0 },
        { "1/8", false, 0.0, 2.0 * perBlock },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.division << (c.playing ? " playing" : " stopped"));
        Rig r ({ { "sync", 1.0f } });
        r.rig.set ("div", (float) noteDivisionIndex (c.division));
        r.rig.context.bpm = 120.0;
        r.rig.context.isPlaying = c.playing;
        r.rig.context.ppqPosition = c.ppq;
        auto b = test::noise (2, 512, 1);
        r.module.process (b, r.rig.context);
        EXPECT_NEAR (r.module.lfoPhase, c.expectedPhaseAfter, 1.0e-9);
    }

    // One cycle per 0.5 s at 120 BPM and "1/4", stopped: 24000 samples advance the phase by one.
    Rig r ({ { "sync", 1.0f } });
    juce::AudioBuffer<float> b (2, 24000);
    b.clear();
    r.run (b, 480);
    EXPECT_NEAR (r.module.lfoPhase, 1.0, 1.0e-9);
}

// Square, depth 100 %, Stereo Phase 180, free at 1 Hz: for half a second the left channel's cutoff
// is 16 kHz and the right one's 62.5 Hz, then the other way round.
TEST (ToneFilterMotion, StereoPhase180PutsTheSquareInOppositeStates)
{
    Rig r ({ { "type", 0.0f }, { "cutoff", 1000.0f }, { "sync", 0.0f }, { "rate", 1.0f }, { "shape", 2.0f },
             { "lfo", 100.0f }, { "phase", 180.0f } });
    const auto out = r.run (test::noise (2, 48000, 9, 0.5f));
    const double leftFirst = test::rmsDb (out, 0, 4800, 14400), leftSecond = test::rmsDb (out, 0, 28800, 14400);
    const double rightFirst = test::rmsDb (out, 1, 4800, 14400), rightSecond = test::rmsDb (out, 1, 28800, 14400);
    EXPECT_GT (leftFirst - leftSecond, 15.0);
    EXPECT_GT (rightSecond - rightFirst, 15.0);
    EXPECT_NEAR (leftFirst, rightSecond, 1.0);
}

// "Random" holds a value per channel and cycle; the generator restarts at reset, so the output
// repeats; the channels draw their own values.
TEST (ToneFilterMotion, RandomDrawsPerChannelAndRepeatsAfterAReset)
{
    Rig r ({ { "type", 0.0f }, { "cutoff", 800.0f }, { "sync", 0.0f }, { "rate", 8.0f }, { "shape", 5.0f },
             { "lfo", 80.0f }, { "phase", 90.0f } });
    juce::AudioBuffer<float> mono (2, 48000);
    const auto source = test::noise (1, 48000, 5, 0.5f);
    mono.copyFrom (0, 0, source, 0, 0, 48000);
    mono.copyFrom (1, 0, source, 0, 0, 48000);
    const auto first = r.run (mono);
    r.module.reset();
    const auto second = r.run (mono);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            ASSERT_EQ (first.getSample (c, i), second.getSample (c, i)) << "channel " << c << " sample " << i;

    // Per cycle (6000 samples) the level of each channel: steady within a held value, and the two
    // channels differ.
    int differing = 0;
    for (int cycle = 1; cycle < 8; ++cycle)
    {
        // The left channel's cycle runs from cycle * 6000; the right one's a quarter earlier.
        const double left = test::rmsDb (first, 0, cycle * 6000 + 1500, 4000);
        const double right = test::rmsDb (first, 1, cycle * 6000, 4000);
        differing += std::abs (left - right) > 1.0 ? 1 : 0;
    }
    EXPECT_GE (differing, 5);
}

TEST (ToneFilterMotion, BlowUpClearsOnlyThatChannel)
{
    const Settings settings { { "type", 0.0f }, { "cutoff", 20000.0f }, { "mix", 50.0f } };
    const auto clean = test::noise (2, 2048, 3, 0.3f);
    auto blown = clean;
    blown.setSample (0, 100, FLT_MAX);  // overflows the left filter's state

    Rig a (settings), b (settings);
    const auto cleanOut = a.run (clean);
    const auto out = b.run (blown);
    EXPECT_EQ (test::firstNonFinite (out), -1);
    // The sample where the filter gave out is the dry half of the input.
    EXPECT_FLOAT_EQ (out.getSample (0, 101), 0.5f * blown.getSample (0, 101));
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (out.getSample (1, i), cleanOut.getSample (1, i)) << "right sample " << i;
    // The left channel filters again.
    EXPECT_GT (test::rms (out, 0, 1024), 0.05);
}

TEST (ToneFilterMotion, NonFiniteInputDoesNotStopTheEnvelope)
{
    Rig r ({ { "env", 100.0f }, { "cutoff", 200.0f }, { "drive", 6.0f } });
    auto bad = test::noise (2, 256, 1);
    bad.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (1, 20, std::numeric_limits<float>::infinity());
    r.module.process (bad, r.rig.context);
    EXPECT_TRUE (std::isfinite (r.module.envelope));

    const auto in = test::sine (2, 9600, 1000.0, 48000.0, 0.5f);
    const auto out = r.run (in);
    EXPECT_EQ (test::firstNonFinite (out), -1);
    EXPECT_GT (r.module.envelope, 0.4f);  // a peak follower of the 0.5 sine, sagging between peaks
    EXPECT_LE (r.module.envelope, 0.5f);
    // The envelope opens the 200 Hz low-pass four octaves: 1 kHz passes.
    EXPECT_GT (test::settledGainDb (in, out, 0), -3.0);
}

// The reported tail: 6.91 / (pi 20 k), the 60 dB decay of the envelope of a resonance at the 20 Hz
// floor. Where the filter rings (k < 1) it is checked against the measured ring-out of an impulse.
TEST (ToneFilterMotion, TailCoversTheRingOutAtTheFloor)
{
    struct Case
    {
        float reso;
        double tail;
        bool rings;
    };
    const double pi = juce::MathConstants<double>::pi;
    for (const Case c : { Case { 25.0f, 0.0728, false }, Case { 100.0f, 2.75, true }, Case { 70.0f, 6.91 / (pi * 20.0 * (2.0 - 1.96 * 0.7)), true } })
    {
        SCOPED_TRACE (c.reso);
        Rig r ({ { "type", 2.0f }, { "cutoff", 20.0f }, { "reso", c.reso } });
        EXPECT_NEAR (r.module.getTailLengthSeconds(), c.tail, 0.005);
        if (! c.rings)
            continue;
        const int n = (int) (48000.0 * (c.tail + 0.5));
        const auto out = r.run (test::impulse (2, n, 0, 1.0f));
        const float peak = test::peak (out, 0);
        int last = 0;
        for (int i = 0; i < n; ++i)
            if (std::abs (out.getSample (0, i)) > 1.0e-3f * peak)
                last = i;
        const double ringOut = last / 48000.0;
        EXPECT_LE (ringOut, c.tail * 1.02);
        EXPECT_GE (ringOut, c.tail * 0.8);
    }
}

TEST (ToneFilterMotion, ScanAlwaysProposesOff)
{
    for (const bool valid : { true, false })
    {
        FilterMotion module ("fm", "Filter Motion");
        ScanFeatures f;
        f.valid = valid;
        ScanResult result;
        module.suggestFromScan (f, result);
        ASSERT_EQ (result.proposals.size(), 1u);
        EXPECT_EQ (result.proposals[0].paramId, "fm_on");
        EXPECT_EQ (result.proposals[0].value, 0.0f);
    }
}

ZT_CONTRACT_ROWS (filterMotionContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Filter motion, LFO, envelope and drive";
        c.make = maker<FilterMotion> (juce::String ("fm"), juce::String ("Filter Motion"));
        c.settings = { { "lfo", 50.0f }, { "env", 40.0f }, { "drive", 6.0f }, { "sync", 0.0f }, { "rate", 2.0f } };
        c.extremes = { { { "reso", 100.0f }, { "cutoff", 20.0f }, { "drive", 18.0f }, { "lfo", -100.0f } },
                       { { "reso", 100.0f }, { "cutoff", 20000.0f }, { "env", 100.0f }, { "shape", 5.0f }, { "type", 4.0f } } };
        c.jumps = { { { { "cutoff", 200.0f }, { "mix", 0.0f } }, { { "cutoff", 8000.0f }, { "mix", 100.0f } } } };
        c.latencyIsImpulseDelay = false;  // a resonant filter's impulse response peaks after the impulse
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Filter motion, 44.1 kHz, mono, notch";
        c.make = maker<FilterMotion> (juce::String ("fm"), juce::String ("Filter Motion"));
        c.settings = { { "type", 5.0f }, { "lfo", 100.0f }, { "shape", 3.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        c.blockSize = 37;
        c.latencyIsImpulseDelay = false;  // the filter's impulse response need not peak at the impulse
        rows.push_back (c);
    }
    return rows;
}
