/*
 * Checks the delay module against numbers worked out by hand, from its parameter list and echo
 * times to its mix, ducking, tail and scan proposals. The audio tests build a Fixture, set
 * parameters through the rig, render a buffer in place in blocks of 256 and measure what comes
 * back. Times, settings and proposals are asked from the module directly. Parameters have to be
 * set before the render or query that depends on them. The rows at the end hand the module to the
 * common contract tests.
 */
#include "modules/space/Delay.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using zt::test::ModuleRig;

namespace
{
// The rig is built from the delay, so the delay must stay declared above it: members are
// constructed in this order and destroyed in reverse.
struct Fixture
{
    Delay delay { "dly", "Delay", 30.0f, 1 };
    ModuleRig rig { delay };

    explicit Fixture (double fs = 48000.0, int block = 256, int channels = 2) { rig.prepare (fs, block, channels); }

    // A clean echo (no colour, no feedback) that is easy to measure.
    void clean (float timeMs = 100.0f)
    {
        // Sync has to go off, as it is on by default and the time would then come from the note
        // division. Link is left at its default of on, so timeMs holds for both channels.
        rig.set ({ { "mode", 0.0f }, { "sync", 0.0f }, { "timel", timeMs }, { "moddepth", 0.0f }, { "lowcut", 20.0f },
                   { "highcut", 20000.0f }, { "drive", 0.0f }, { "feedback", 0.0f } });
    }
};

// Adds signed samples, not magnitudes: over a short echo the sum gives its gain even when the echo
// is spread over several samples, where a single peak would read too low.
double sumOf (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    double s = 0.0;
    for (int i = start; i < start + length; ++i)
        s += b.getSample (channel, i);
    return s;
}
} // namespace

TEST (SpaceDelay, ParametersInOrderWithRangesAndDefaults)
{
    Fixture f;
    const auto ids = f.rig.parameterIds();
    ASSERT_EQ (ids.size(), 53);  // the chain's enable switch, then the delay's 52
    EXPECT_EQ (ids[1], "dly_mode");
    EXPECT_EQ (ids[52], "dly_tap8pan");
    EXPECT_EQ (f.delay.colourTag, "8000K");

    struct Case { const char* id; float min, max, def, mid; };  // mid: the value at half travel
    const Case cases[] = {
        { "mode", 0, 3, 1, -1 },          { "sync", 0, 1, 1, -1 },          { "timel", 1, 4000, 375, 350 },
        { "timer", 1, 4000, 375, 350 },   { "divl", 0, 18, 10, -1 },        { "divr", 0, 18, 9, -1 },
        { "link", 0, 1, 1, -1 },          { "pingpong", 0, 1, 0, -1 },      { "feedback", 0, 110, 35, 55 },
        { "lowcut", 20, 2000, 120, 200 }, { "highcut", 500, 20000, 8000, 4000 }, { "drive", 0, 100, 20, 50 },
        { "moddepth", 0, 100, 25, 50 },   { "modrate", 0.05f, 10, 0.8f, 1 }, { "flutter", 0, 100, 20, 50 },
        { "character", 0, 100, 30, 50 },  { "duck", 0, 100, 0, 50 },        { "ducksrc", 0, 1, 0, -1 },
        { "duckrel", 20, 1000, 250, 200 }, { "freeze", 0, 1, 0, -1 },       { "width", 0, 150, 100, 75 },
        { "mix", 0, 100, 30, 50 },        { "feel", -30, 30, 0, -1 },       { "lofi", 0, 100, 0, 50 },
        { "pattern", 0, 7, 0, -1 },       { "style", 0, 16, 0, -1 },        { "styleamt", 0, 100, 100, 50 },
        { "tapmain", 0, 100, 100, 50 },
        { "tap1pos", 0.5f, 100, 25, -1 }, { "tap1lvl", 0, 100, 60, 50 },    { "tap1pan", -100, 100, -60, -1 },
        { "tap2pos", 0.5f, 100, 50, -1 }, { "tap2lvl", 0, 100, 80, 50 },    { "tap2pan", -100, 100, 60, -1 },
        { "tap3pos", 0.5f, 100, 75, -1 }, { "tap3lvl", 0, 100, 45, 50 },    { "tap3pan", -100, 100, -30, -1 },
        { "tap4pos", 0.5f, 100, 12.5f, -1 }, { "tap5lvl", 0, 100, 0, 50 },  { "tap5pan", -100, 100, 30, -1 },
        { "tap8pos", 0.5f, 100, 66.67f, -1 }, { "tap8lvl", 0, 100, 0, 50 }, { "tap8pan", -100, 100, 0, -1 },
    };
    for (const auto& c : cases)
    {
        auto& p = f.rig.parameter (c.id);
        const auto& range = p.getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.min) << c.id;
        EXPECT_FLOAT_EQ (range.end, c.max) << c.id;
        EXPECT_NEAR (p.convertFrom0to1 (p.getDefaultValue()), c.def, 1.0e-3f) << c.id;
        // A mid of -1 skips this check. Feel and the tap pans really sit at -1 at half travel, so
        // they would be skipped too and get their own checks after the loop. The tolerance grows
        // with the range: 4 for a maximum of 4000.
        if (c.mid >= 0.0f)
            EXPECT_NEAR (p.convertFrom0to1 (0.5f), c.mid, 1.0e-3f * c.max) << c.id;
    }
    // Feel and the tap pans are skewed about -1, as their declarations ask.
    EXPECT_NEAR (f.rig.parameter ("feel").convertFrom0to1 (0.5f), -1.0f, 1.0e-3f);
    EXPECT_NEAR (f.rig.parameter ("tap1pan").convertFrom0to1 (0.5f), -1.0f, 1.0e-3f);

    // The cast gives null when the parameter is not a choice, so the ASSERT must come before the
    // list is read.
    const auto* styles = dynamic_cast<juce::AudioParameterChoice*> (&f.rig.parameter ("style"));
    ASSERT_NE (styles, nullptr);
    EXPECT_EQ (styles->choices[7], "Telephone");
    const auto* patterns = dynamic_cast<juce::AudioParameterChoice*> (&f.rig.parameter ("pattern"));
    ASSERT_NE (patterns, nullptr);
    EXPECT_EQ (patterns->choices.joinIntoString (","), "Off,Bounce,Dotted,Swing,Triplets,Gallop,Build,Custom");
    const auto* notes = dynamic_cast<juce::AudioParameterChoice*> (&f.rig.parameter ("divl"));
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->choices[10], "1/4");

    EXPECT_EQ (f.delay.getPanelSize (false), (PanelSize { 956, 488 }));
    EXPECT_EQ (f.delay.getPanelSize (true), (PanelSize { 300, 230 }));
}

TEST (SpaceDelay, ChannelTimesFollowSyncAndLink)
{
    Fixture f;
    struct Case { bool sync, link; const char* divl; const char* divr; double bpm; float left, right; };
    // At 120 BPM a quarter lasts 60000 / 120 = 500 ms and a dotted eighth 0.75 of that, 375 ms. At
    // 20 BPM a quarter lasts 3000 ms and 2/1 is eight of them.
    const Case cases[] = {
        { true, true, "1/4", "1/8D", 120.0, 500.0f, 500.0f },
        { true, false, "1/4", "1/8D", 120.0, 500.0f, 375.0f },
        { true, true, "2/1", "1/8", 20.0, 4000.0f, 4000.0f },  // 24 s, capped
        { true, true, "1/4", "1/8", 0.0, 500.0f, 500.0f },     // no tempo counts as 120
        { false, true, "1/4", "1/8", 120.0, 200.0f, 200.0f },  // timer 700 ignored while linked
        { false, false, "1/4", "1/8", 120.0, 200.0f, 700.0f },
    };
    // Set once, as the loop changes neither; the synced rows must come out right in spite of them.
    f.rig.set ({ { "timel", 200.0f }, { "timer", 700.0f } });
    for (const auto& c : cases)
    {
        f.rig.set ({ { "sync", c.sync ? 1.0f : 0.0f }, { "link", c.link ? 1.0f : 0.0f },
                     { "divl", (float) noteDivisionIndex (c.divl) }, { "divr", (float) noteDivisionIndex (c.divr) } });
        EXPECT_FLOAT_EQ (f.delay.channelTimeMs (false, c.bpm), c.left) << c.divl << " " << c.bpm;
        EXPECT_FLOAT_EQ (f.delay.channelTimeMs (true, c.bpm), c.right) << c.divr << " " << c.bpm;
        const auto s = f.delay.makeSettings (c.bpm);
        EXPECT_FLOAT_EQ (s.timeLeftMs, c.left);
        EXPECT_FLOAT_EQ (s.timeRightMs, c.right);
    }

    // Every percentage arrives as a fraction.
    f.rig.set ({ { "feedback", 55.0f }, { "tap3pan", -30.0f }, { "styleamt", 40.0f }, { "pattern", 7.0f }, { "style", 5.0f } });
    // Taps count from 1 in the ids and from 0 in the array, so tap3pan at -30 lands in tapPan[2]
    // as -0.3. Pattern and style are choices and keep their index.
    const auto s = f.delay.makeSettings (120.0);
    EXPECT_NEAR (s.feedback, 0.55f, 1.0e-4f);
    EXPECT_NEAR (s.tapPan[2], -0.3f, 1.0e-4f);
    EXPECT_NEAR (s.styleAmount, 0.4f, 1.0e-4f);
    EXPECT_EQ (s.pattern, 7);
    EXPECT_EQ (s.style, 5);

    // Unbound, everything reads 0 and the times fall back to the (unbound) time parameters.
    Delay unbound ("dly", "Delay", 30.0f, 1);
    EXPECT_EQ (unbound.channelTimeMs (false, 120.0), 0.0f);
    EXPECT_EQ (unbound.makeSettings (120.0).mode, 0);
}

// Sends an impulse through and compares the dry sample at 0 with the echo at t. Equal power means
// a gain of 0.7071 on both sides at half mix, which is -3.01 dB; a linear law would give -6.02 dB.
TEST (SpaceDelay, EqualPowerMix)
{
    const int t = 4800;
    struct Case { float mix, dryDb, wetDb; };
    // -200 stands for silence, which has no finite level in dB; such a side is checked as a plain
    // amplitude instead.
    const Case cases[] = { { 0, 0, -200 }, { 50, -3.0103f, -3.0103f }, { 100, -200, 0 } };
    double wetFull = 0.0;
    // Full mix runs first because it yields wetFull, the reference for the echo in the other two
    // runs. Dividing by it takes out the gain of the echo path itself.
    for (const auto& c : { cases[2], cases[0], cases[1] })
    {
        Fixture f;
        f.clean();
        f.rig.set ("mix", c.mix);
        f.delay.reset();
        auto b = test::impulse (2, 3 * t, 0, 0.1f);
        f.rig.render (b, 256);
        for (int ch = 0; ch < 2; ++ch)
        {
            const double dry = b.getSample (ch, 0) / 0.1;
            const double wet = sumOf (b, ch, t, 64);
            if (c.mix == 100)
                wetFull = wet;
            if (c.dryDb < -100)
                EXPECT_LT (std::abs (dry), 1.0e-6) << c.mix;
            else
                EXPECT_NEAR (20.0 * std::log10 (dry), c.dryDb, 0.01) << c.mix;
            if (c.wetDb < -100)
                EXPECT_EQ (wet, 0.0) << c.mix;
            else
                EXPECT_NEAR (20.0 * std::log10 (wet / wetFull), c.wetDb, 0.01) << c.mix;
        }
    }
}

TEST (SpaceDelay, MonoGetsTheAverageOfTheWetChannels)
{
    auto input = test::noise (1, 24000, 8, 0.3f);
    Fixture stereo (48000.0, 256, 2), mono (48000.0, 256, 1);
    for (auto* f : { &stereo, &mono })
    {
        f->clean();
        // Left echoes at 100 ms and right at 150 ms, with ping-pong, so the two sides differ. With
        // equal sides, a mono output that took just one of them would pass too.
        f->rig.set ({ { "link", 0.0f }, { "timer", 150.0f }, { "mix", 100.0f }, { "feedback", 40.0f }, { "pingpong", 1.0f } });
        f->delay.reset();
    }
    // The copies must be made before mono renders, as that overwrites input in place.
    juce::AudioBuffer<float> s (2, input.getNumSamples());
    s.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
    s.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    stereo.rig.render (s, 256);
    mono.rig.render (input, 256);
    float worst = 0.0f;
    for (int i = 0; i < input.getNumSamples(); ++i)
        worst = std::max (worst, std::abs (input.getSample (0, i) - 0.5f * (s.getSample (0, i) + s.getSample (1, i))));
    EXPECT_LT (worst, 1.0e-6f);
    // Guards against two silent outputs, which would match as well.
    EXPECT_GT (test::rms (input, 0, 12000), 0.01);
}

TEST (SpaceDelay, DuckingFollowsItsKey)
{
    // A steady key at -18 dBFS asks for the full 30 dB; the meter shows it.
    auto duckedDb = [] (float sourceChoice, const juce::AudioBuffer<float>* sidechain) {
        Fixture f;
        f.clean (50.0f);
        f.rig.set ({ { "mix", 100.0f }, { "duck", 100.0f }, { "ducksrc", sourceChoice } });
        f.rig.context.sidechain = sidechain;
        // An amplitude of 0.125 is 20 log10 (0.125) = -18.06 dBFS. The level is read over the
        // second half second, when the 50 ms echo and the duck gain have settled.
        auto in = test::sine (2, 48000, 500.0, 48000.0, 0.125f);
        f.rig.render (in, 256);
        return std::pair { test::rmsDb (in, 0, 24000, 24000), f.delay.meter.load() };
    };
    // The same echo with duck at its default of 0 gives the level that the ducked runs are
    // measured against.
    Fixture open;
    open.clean (50.0f);
    open.rig.set ("mix", 100.0f);
    auto in = test::sine (2, 48000, 500.0, 48000.0, 0.125f);
    open.rig.render (in, 256);
    const double undDb = test::rmsDb (in, 0, 24000, 24000);

    const auto [inputDb, inputMeter] = duckedDb (0.0f, nullptr);
    EXPECT_NEAR (inputDb - undDb, -30.0, 0.3);
    EXPECT_NEAR (inputMeter, 30.0f, 0.3f);

    // "Sidechain" without a sidechain falls back to the input.
    const auto [absentDb, absentMeter] = duckedDb (1.0f, nullptr);
    EXPECT_NEAR (absentDb, inputDb, 1.0e-6);

    // A silent sidechain does not duck; a one-channel sidechain keys both.
    juce::AudioBuffer<float> silent (2, 256);
    silent.clear();
    const auto [silentDb, silentMeter] = duckedDb (1.0f, &silent);
    // A sidechain that is present but silent must still count as the key; falling back to the loud
    // input here would duck by 30 dB.
    EXPECT_NEAR (silentDb, undDb, 0.01);
    EXPECT_NEAR (silentMeter, 0.0f, 1.0e-3f);
    juce::AudioBuffer<float> loudMono (1, 256);
    for (int i = 0; i < 256; ++i)
        loudMono.setSample (0, i, i % 2 ? 0.5f : -0.5f);
    const auto [keyedDb, keyedMeter] = duckedDb (1.0f, &loudMono);
    EXPECT_NEAR (keyedDb - undDb, -30.0, 0.3);
}

TEST (SpaceDelay, MeterFifosCarryPeaksEveryFourMilliseconds)
{
    Fixture f;
    f.clean();
    auto in = test::sine (2, 48000, 200.0, 48000.0, 0.5f);
    f.rig.render (in, 256);
    float values[4096];
    const int n = f.delay.meterFifos[0].pop (values, 4096);
    // 192 samples are 4 ms at 48 kHz, so one second gives 250 peaks. 192 does not divide the block
    // of 256, so the peak windows have to run on from one block to the next.
    EXPECT_EQ (n, 48000 / 192);
    // The 200 Hz sine has a crest every 120 samples, so a window of 192 holds at least one and
    // must read the full 0.5.
    EXPECT_NEAR (values[n - 1], 0.5f, 0.01f);
    EXPECT_EQ (f.delay.meterFifos[1].getNumReady(), n);
    EXPECT_EQ (f.delay.meterFifos[2].getNumReady(), n);
}

TEST (SpaceDelay, TailLength)
{
    struct Case { bool sync; float feedback, timel, timer; const char* div; double bpm; double seconds; };
    // The number of repeats until the echo has dropped by 60 dB: feedback to the power n is 0.001,
    // so n = ln 0.001 / ln feedback. At 0.5 that is 9.97 repeats, at 0.98 it is 341.9.
    const double repeats98 = std::log (0.001) / std::log (0.98), repeats50 = std::log (0.001) / std::log (0.5);
    // The tail is repeats x time + 0.5 s, with one repeat at no feedback: 0.375 + 0.5 = 0.875. At
    // 110 % it would be 341.9 x 0.375 + 0.5 = 128.7 s, hence the cap at 60. A synced echo counts
    // as at least 2 s, so 1/4 at 120 BPM gives 2.5 rather than 1.0.
    const Case cases[] = {
        { false, 0, 375, 375, "1/4", 120, 0.875 },
        { false, 0, 375, 900, "1/4", 120, 1.4 },     // the longer time counts
        { false, 50, 100, 100, "1/4", 120, repeats50 * 0.1 + 0.5 },
        { false, 98, 100, 100, "1/4", 120, repeats98 * 0.1 + 0.5 },
        { false, 110, 375, 375, "1/4", 120, 60.0 },  // held to 98 %, capped
        { true, 0, 375, 375, "1/4", 120, 2.5 },
        { true, 50, 375, 375, "1/4", 120, repeats50 * 2.0 + 0.5 },
        { true, 0, 375, 375, "2/1", 120, 4.5 },      // a synced echo longer than 2 s
    };
    for (const auto& c : cases)
    {
        Fixture f;
        f.rig.set ({ { "sync", c.sync ? 1.0f : 0.0f }, { "feedback", c.feedback }, { "timel", c.timel }, { "timer", c.timer },
                     { "divl", (float) noteDivisionIndex (c.div) } });
        f.rig.context.bpm = c.bpm;
        // One block runs with the tempo in the context before the tail is read, as
        // getTailLengthSeconds takes no tempo itself.
        auto b = test::noise (2, 256, 1);
        f.rig.render (b, 256);
        EXPECT_NEAR (f.delay.getTailLengthSeconds(), c.seconds, 1.0e-3) << c.feedback << " " << c.div;
    }
}

TEST (SpaceDelay, ScanProposals)
{
    Delay delay ("dly", "Delay", 30.0f, 1);
    // -999 lies outside the delay's ranges, so it marks an id without a proposal.
    auto value = [] (const ScanResult& r, const char* id) {
        const auto* p = r.find (juce::String ("dly_") + id);
        return p != nullptr ? p->value : -999.0f;
    };

    ScanFeatures vocal;
    vocal.valid = true;
    vocal.source = sourceVocal;
    vocal.onsetRate = 4.0f;
    vocal.hostBpm = 120.0;
    ScanResult r;
    delay.suggestFromScan (vocal, r);
    EXPECT_EQ (value (r, "divl"), (float) noteDivisionIndex ("1/8"));
    EXPECT_EQ (value (r, "sync"), 1.0f);
    EXPECT_EQ (value (r, "mode"), 1.0f);
    EXPECT_EQ (value (r, "feedback"), 22.0f);
    EXPECT_EQ (value (r, "duck"), 55.0f);
    EXPECT_EQ (value (r, "mix"), 13.0f);
    EXPECT_EQ (value (r, "lowcut"), 390.0f);  // 280 + 14 x 8 = 392
    EXPECT_EQ (value (r, "highcut"), 6000.0f);
    EXPECT_EQ (value (r, "styleamt"), 100.0f);
    // With a host tempo the time goes out as a division, so the millisecond time must stay
    // unproposed. The guitar below has no tempo and gets the reverse.
    EXPECT_EQ (value (r, "timel"), -999.0f);
    EXPECT_EQ (r.proposals.front().paramId, "dly_mode");
    ASSERT_EQ (r.notes.size(), 3);
    EXPECT_EQ (r.notes[0], "1/8 (250 ms at 120 BPM) - busy vocal: short 1/8 throws, ducked under the words");
    EXPECT_EQ (r.notes[1], "Feedback 22 %, repeats band-limited 392 Hz - 6.0 kHz so they sit behind the source");
    EXPECT_EQ (r.notes[2], "Ducking 55 % - echoes rise in the gaps (4.0 onsets/s)");

    ScanFeatures guitar;
    guitar.valid = true;
    guitar.source = sourceGuitar;
    guitar.onsetRate = 2.0f;
    guitar.lowDb = -30.0f;   // little low end: the base low cut
    guitar.harshDb = 3.0f;   // harsh: the high cut comes down to 5.2 kHz at most
    ScanResult g;
    delay.suggestFromScan (guitar, g);
    EXPECT_EQ (value (g, "sync"), 0.0f);
    // hostBpm was left alone, so the time is worked out at 100 BPM: 600 ms x 0.75 = 450 ms.
    EXPECT_EQ (value (g, "timel"), 450.0f);
    EXPECT_EQ (value (g, "divl"), -999.0f);
    EXPECT_EQ (value (g, "pingpong"), 1.0f);
    EXPECT_EQ (value (g, "mode"), 2.0f);
    EXPECT_EQ (value (g, "lowcut"), 200.0f);
    EXPECT_EQ (value (g, "highcut"), 4500.0f);
    ASSERT_EQ (g.notes.size(), 2);
    EXPECT_EQ (g.notes[0], "450 ms (no host tempo, 1/8D at 100 BPM) - guitar: analog dotted eighth, ping-pong for width");

    ScanFeatures pads = guitar;  // sparse synth, harsh: its 9 kHz high cut comes down to 5.2 kHz
    pads.source = sourceSynth;
    pads.onsetRate = 1.0f;
    ScanResult p;
    delay.suggestFromScan (pads, p);
    EXPECT_EQ (value (p, "highcut"), 5200.0f);
    EXPECT_EQ (value (p, "mode"), 3.0f);
    EXPECT_EQ (value (p, "mix"), 25.0f);  // 1.14 x 22 = 25.08

    // The same data with just the flag cleared, so it must be the flag that stops the proposals.
    ScanFeatures invalid = vocal;
    invalid.valid = false;
    ScanResult none;
    delay.suggestFromScan (invalid, none);
    EXPECT_TRUE (none.proposals.empty());
    EXPECT_TRUE (none.notes.isEmpty());
}

//==============================================================================
// The module contract (tests/unit/ModuleTestKit.h).
ZT_CONTRACT_ROWS (delayContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        // Tape hiss is written into the lines, so silence gives a faint floor.
        ContractCase c;
        c.name = "delay, tape";
        c.make = maker<Delay> (juce::String ("dly"), juce::String ("Delay"), 30.0f, 1);
        c.silenceFloor = 1.0e-3f;
        // The first set does not name a mode, so it stays at its default of 1; the others take 2
        // and 3. In the last one link has to be off, or the 1 ms timer would be ignored.
        c.extremes = { { { "feedback", 110.0f }, { "drive", 100.0f }, { "character", 100.0f }, { "moddepth", 100.0f },
                         { "flutter", 100.0f }, { "sync", 0.0f }, { "timel", 1.0f }, { "feel", -30.0f } },
                       { { "mode", 2.0f }, { "feedback", 110.0f }, { "lofi", 100.0f }, { "style", 12.0f }, { "pattern", 6.0f },
                         { "width", 150.0f }, { "pingpong", 1.0f } },
                       { { "freeze", 1.0f }, { "mode", 3.0f }, { "style", 4.0f }, { "pattern", 7.0f }, { "sync", 0.0f },
                         { "timel", 4000.0f }, { "timer", 1.0f }, { "link", 0.0f }, { "modrate", 10.0f } } };
        c.jumps = { { { { "mode", 1.0f } }, { { "mode", 2.0f } } },
                    { { { "style", 0.0f } }, { { "style", 8.0f } } },
                    { { { "pattern", 0.0f } }, { { "pattern", 7.0f } } },
                    { { { "freeze", 0.0f } }, { { "freeze", 1.0f } } },
                    { { { "mix", 0.0f } }, { { "mix", 100.0f } } } };
        rows.push_back (c);
    }
    {
        // Covers what the first row leaves out: one channel, another sample rate and a block size
        // that is not a power of two. Pattern 7 is "Custom", the last in the pattern list.
        ContractCase c;
        c.name = "delay, diffuse with a style and custom taps, mono, 44.1 kHz";
        c.make = maker<Delay> (juce::String ("dly"), juce::String ("Delay"), 25.0f, 3);
        c.settings = { { "style", 15.0f }, { "pattern", 7.0f }, { "pingpong", 1.0f } };
        c.channels = 1;
        c.sampleRate = 44100.0;
        c.blockSize = 100;
        c.extremes = { { { "feedback", 110.0f }, { "drive", 100.0f }, { "styleamt", 100.0f }, { "tap4lvl", 100.0f } } };
        rows.push_back (c);
    }
    return rows;
}
