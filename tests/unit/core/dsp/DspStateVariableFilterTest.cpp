/*
 * Checks two filters, the float StateVariableFilter and the double-precision SvfCascade of
 * sections, against their formulas, against freshly built copies and against measured impulse
 * responses. The single filter is set up by makeFilter, and its measured curve is compared with
 * what magnitudeDb predicts. The cascade tests load a design, run samples to fill the states, then
 * ramp or switch to another design and look directly at coefficients, states and the frames left
 * in the ramp. Channel states are separate while coefficients are shared, so a cascade is ticked
 * once per frame, before both channels are processed.
 */
#include "core/dsp/StateVariableFilter.h"
#include "tests/unit/DspMeasure.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;

namespace
{
StateVariableFilter makeFilter (double fs, int type, float f, float q, float gainDb)
{
    StateVariableFilter s;
    // The rate goes in before setup, because g is derived from it as tan (pi * f / fs).
    s.sampleRate = fs;
    s.setup (type, f, q, gainDb);
    return s;
}

// The filter is taken by value, so the impulse rings in a copy and the caller's states stay as
// they were. That lets one filter be measured on channel 0 and then on channel 1 from the same
// start.
test::MeasuredResponse measure (StateVariableFilter s, int channel = 0)
{
    return test::measureImpulse ([&] (double x) { return s.processSample ((float) x, channel); }, s.sampleRate);
}
} // namespace

TEST (StateVariableFilter, DefaultPassesAndSetupClamps)
{
    StateVariableFilter plain;
    for (float x : { 1.0f, -0.5f, 0.25f })
        EXPECT_EQ (plain.processSample (x, 1), x);

    // expectedG is tan (pi * f / fs) after the frequency is held to its range, and expectedK is 1
    // / q after q is held to its minimum. At 48 kHz, 0 and -100 Hz are both held to 5 Hz, and
    // 30000 Hz to 23520 Hz, which is 0.49 of the rate. A q of 0 or -3 is held to 0.025, giving a k
    // of 40.
    struct Case { float freq, q; float expectedG, expectedK; };
    const float pi = 3.1415927f;
    const Case cases[] = {
        { 0.0f, 1.0f, std::tan (pi * 5.0f / 48000.0f), 1.0f },
        { -100.0f, 2.0f, std::tan (pi * 5.0f / 48000.0f), 0.5f },
        { 30000.0f, 0.5f, std::tan (pi * 23520.0f / 48000.0f), 2.0f },
        { 1000.0f, 0.0f, std::tan (pi * 1000.0f / 48000.0f), 40.0f },
        { 1000.0f, -3.0f, std::tan (pi * 1000.0f / 48000.0f), 40.0f },
    };
    for (const auto& c : cases)
    {
        const auto s = makeFilter (48000.0, 0, c.freq, c.q, 0.0f);
        EXPECT_FLOAT_EQ (s.g, c.expectedG) << c.freq << " " << c.q;
        EXPECT_FLOAT_EQ (s.k, c.expectedK) << c.freq << " " << c.q;
        EXPECT_FLOAT_EQ (s.a1, 1.0f / (1.0f + s.g * (s.g + s.k)));
    }

    // A type beyond the table keeps the mix and follows only the frequency and damping.
    auto s = makeFilter (48000.0, 6, 1000.0f, 1.0f, 6.0f);
    const float m0 = s.m0, m1 = s.m1, m2 = s.m2;
    // Gain goes from 6 dB to 0 here as well, so a mix recomputed from the new arguments would show
    // up in m0, m1 or m2. The damping still follows: a q of 2 gives a k of 0.5.
    s.setup (9, 2000.0f, 2.0f, 0.0f);
    EXPECT_EQ (s.type, 9);
    EXPECT_TRUE (s.m0 == m0 && s.m1 == m1 && s.m2 == m2);
    EXPECT_FLOAT_EQ (s.k, 0.5f);
    EXPECT_FLOAT_EQ (s.g, std::tan (pi * 2000.0f / 48000.0f));
}

// Owners set their filters up every block: a call with the arguments and rate of the one before
// keeps the coefficients, and any argument or the rate changing on its own takes effect at once.
TEST (StateVariableFilter, RepeatedSetupFollowsEveryChange)
{
    struct Step
    {
        double fs;
        int type;
        float freq, q, gainDb;
    };
    // Each row differs from the one before in one thing at most: a repeat, then type, frequency,
    // q, gain and rate in turn, then another repeat. The last row changes everything at once, back
    // to the values of the first.
    const Step steps[] = { { 48000.0, 4, 1000.0f, 0.7f, 6.0f }, { 48000.0, 4, 1000.0f, 0.7f, 6.0f },
                           { 48000.0, 5, 1000.0f, 0.7f, 6.0f }, { 48000.0, 5, 1200.0f, 0.7f, 6.0f },
                           { 48000.0, 5, 1200.0f, 1.5f, 6.0f }, { 48000.0, 5, 1200.0f, 1.5f, -3.0f },
                           { 96000.0, 5, 1200.0f, 1.5f, -3.0f }, { 96000.0, 5, 1200.0f, 1.5f, -3.0f },
                           { 48000.0, 4, 1000.0f, 0.7f, 6.0f } };
    StateVariableFilter s;
    for (const auto& step : steps)
    {
        s.sampleRate = step.fs;
        s.setup (step.type, step.freq, step.q, step.gainDb);
        // A new filter has no earlier call to reuse, so its coefficients are computed from these
        // arguments. Both sides do the same arithmetic, which is why the comparison can be exact.
        const auto fresh = makeFilter (step.fs, step.type, step.freq, step.q, step.gainDb);
        EXPECT_TRUE (s.type == fresh.type && s.g == fresh.g && s.k == fresh.k && s.a1 == fresh.a1 && s.a2 == fresh.a2
                     && s.a3 == fresh.a3 && s.m0 == fresh.m0 && s.m1 == fresh.m1 && s.m2 == fresh.m2)
            << "type " << step.type << " at " << step.freq << " Hz, Q " << step.q << ", " << step.gainDb << " dB, "
            << step.fs << " Hz";
    }
}

TEST (StateVariableFilter, BellAtZeroDbPassesUnchanged)
{
    auto s = makeFilter (44100.0, 4, 1000.0f, 0.7f, 0.0f);
    EXPECT_EQ (s.m1, 0.0f);
    for (int i = 0; i < 200; ++i)
    {
        const float x = std::sin (0.05f * (float) i);
        // Equality without a tolerance: at 0 dB the filter must add no rounding of its own, even
        // while its states are moving.
        ASSERT_EQ (s.processSample (x, 0), x);
    }
    for (float f : { 20.0f, 1000.0f, 20000.0f })
        EXPECT_NEAR (s.magnitudeDb (f), 0.0f, 1.0e-5f);
}

// Every type, measured on both channels, reads what magnitudeDb says; the levels at DC and
// near Nyquist are those of the type.
TEST (StateVariableFilter, MeasuredResponseOfEveryType)
{
    struct Case { int type; float freq, q, gainDb; double fs; float dcDb, nyquistDb; };
    // Marks an end of the spectrum where the type has no level to hold, such as the top of type 0
    // or the bottom of type 1, and skips the check there.
    const float none = 999.0f;
    // Type 8 splits its gain between the two ends: 12 dB reads -6 at DC and +6 at Nyquist, and -6
    // dB reads +3 and -3.
    const Case cases[] = {
        { 0, 1000.0f, 0.7071f, 0.0f, 48000.0, 0.0f, none },  { 1, 200.0f, 0.7071f, 0.0f, 48000.0, none, 0.0f },
        { 2, 2000.0f, 2.0f, 0.0f, 44100.0, none, none },     { 3, 1000.0f, 1.0f, 0.0f, 48000.0, 0.0f, 0.0f },
        { 4, 1000.0f, 1.0f, 9.0f, 48000.0, 0.0f, 0.0f },     { 4, 5000.0f, 3.0f, -12.0f, 96000.0, 0.0f, 0.0f },
        { 5, 300.0f, 0.7071f, 12.0f, 48000.0, 12.0f, 0.0f }, { 6, 3000.0f, 0.7071f, 12.0f, 48000.0, 0.0f, 12.0f },
        { 7, 1000.0f, 0.7071f, 0.0f, 48000.0, 0.0f, 0.0f },  { 8, 1000.0f, 0.7071f, 12.0f, 48000.0, -6.0f, 6.0f },
        { 8, 1000.0f, 0.5f, -6.0f, 44100.0, 3.0f, -3.0f },
    };
    for (const auto& c : cases)
    {
        const auto s = makeFilter (c.fs, c.type, c.freq, c.q, c.gainDb);
        for (int channel : { 0, 1 })
        {
            const auto r = measure (s, channel);
            for (int bin : test::logBins (r, 10.0, 0.49 * c.fs, 200))
            {
                const double expected = s.magnitudeDb ((float) r.binFrequency (bin));
                // Far down the slope the float output's rounding weighs more against the signal.
                // Levels predicted below -70 dB are therefore skipped, and those from -70 to -40
                // dB get 0.3 dB of room instead of 0.01.
                if (expected < -70.0)
                    continue;
                EXPECT_NEAR (r.db (bin), expected, expected > -40.0 ? 0.01 : 0.3)
                    << "type " << c.type << " at " << r.binFrequency (bin) << " Hz, channel " << channel;
            }
            // Bin 1 is the lowest bin above DC, and bin size / 2 is Nyquist.
            if (c.dcDb != none)
                EXPECT_NEAR (r.db (1), c.dcDb, 0.05) << "type " << c.type;
            if (c.nyquistDb != none)
                EXPECT_NEAR (r.db (r.size / 2), c.nyquistDb, 0.05) << "type " << c.type;
        }
        if (c.dcDb != none)
            EXPECT_NEAR (s.magnitudeDb (1.0f), c.dcDb, 0.05f) << "type " << c.type;
        // Asks at the sample rate itself, twice Nyquist, and expects the Nyquist level. A digital
        // response repeats there, so without a limit on the frequency the type 5 row would read
        // its DC level of 12 dB instead of 0.
        if (c.nyquistDb != none)
            EXPECT_NEAR (s.magnitudeDb ((float) c.fs), c.nyquistDb, 0.05f) << "type " << c.type;
    }

    // Peaks: band-pass 0 dB at its centre, bell the full gain.
    EXPECT_NEAR (makeFilter (44100.0, 2, 2000.0f, 2.0f, 0.0f).magnitudeDb (2000.0f), 0.0f, 0.01f);
    EXPECT_NEAR (makeFilter (48000.0, 4, 1000.0f, 1.0f, 9.0f).magnitudeDb (1000.0f), 9.0f, 0.01f);
}

TEST (StateVariableFilter, ChannelsKeepSeparateStates)
{
    auto s = makeFilter (48000.0, 0, 500.0f, 0.7071f, 0.0f);
    // Only channel 0 is excited. Silence into channel 1 must then give exact silence, while
    // channel 0 still rings on a zero input.
    s.processSample (1.0f, 0);
    EXPECT_EQ (s.ic1eq[1], 0.0f);
    EXPECT_EQ (s.ic2eq[1], 0.0f);
    EXPECT_EQ (s.processSample (0.0f, 1), 0.0f);
    EXPECT_NE (s.processSample (0.0f, 0), 0.0f);
}

//==================================================================================================
namespace
{
// Two second-order sections at 48 kHz. Any two of these designs match in section count and order,
// so the cascade can ramp between them instead of switching.
FilterDesign twoBells (double f1, double g1, double f2, double g2)
{
    FilterDesign d;
    d.append (designFilter (FilterType::bell, f1, g1, 1.0, 0, 48000.0).sections[0]);
    d.append (designFilter (FilterType::bell, f2, g2, 1.0, 0, 48000.0).sections[0]);
    return d;
}

// Exact comparison, for checking that a ramp has landed. It leaves out firstOrder, which has to be
// checked separately.
bool sameCoefficients (const SvfCascade::Coefficients& a, const SvfCascade::Coefficients& b)
{
    return a.g == b.g && a.k == b.k && a.m0 == b.m0 && a.m1 == b.m1 && a.m2 == b.m2;
}

// One tick serves both channels, so a ramp of 64 lasts 64 frames, not 64 processed samples. The
// opposite signs give the two channels different states.
void run (SvfCascade& c, int frames, double x = 0.3)
{
    for (int i = 0; i < frames; ++i)
    {
        c.tick();
        c.processSample (x, 0);
        c.processSample (-x, 1);
    }
}
} // namespace

TEST (SvfCascade, EmptyDesignAppliesItsGain)
{
    SvfCascade c;
    EXPECT_EQ (c.count, 0);
    EXPECT_EQ (c.processSample (0.8, 0), 0.8);

    FilterDesign half;
    half.gain = 0.5;
    // With no sections only the design's gain is left, so 1.0 comes out as 0.5 and -0.25 as
    // -0.125.
    c.setDesign (half);
    for (double x : { 1.0, -0.25, 0.6 })
        EXPECT_EQ (c.processSample (x, 1), 0.5 * x);
}

TEST (SvfCascade, RampLandsExactlyWithoutClearing)
{
    SvfCascade c;
    c.setDesign (twoBells (200.0, 6.0, 3000.0, -4.0));
    run (c, 500);
    const double state = c.sections[0].state[0][0];
    // If the state were zero, the check that the ramp keeps it could not tell keeping from
    // clearing.
    ASSERT_NE (state, 0.0);

    const auto next = twoBells (400.0, -3.0, 6000.0, 5.0);
    c.rampToDesign (next, 64);
    EXPECT_EQ (c.sections[0].state[0][0], state);  // states kept
    EXPECT_EQ (c.sections[0].rampLeft, 64);

    const auto target0 = SvfCascade::Section::convert (next.sections[0]);
    const auto target1 = SvfCascade::Section::convert (next.sections[1]);
    // 63 of 64 frames: close to the target but not yet on it. The 64th tick must land exactly,
    // with no rounding left over from the steps before it.
    run (c, 63);
    EXPECT_FALSE (sameCoefficients (c.sections[0].current, target0));
    EXPECT_NEAR (c.sections[0].current.m1, target0.m1, std::abs (target0.m1) * 0.1);  // on its way
    run (c, 1);
    EXPECT_TRUE (sameCoefficients (c.sections[0].current, target0));
    EXPECT_TRUE (sameCoefficients (c.sections[1].current, target1));
    EXPECT_EQ (c.sections[0].rampLeft, 0);

    // After the ramp the cascade is exactly the new design: it measures as the design reads.
    c.clear();
    // The ringing of the earlier run has to be cleared first, or it would be measured along with
    // the impulse.
    const auto r = test::measureImpulse ([&] (double x) { c.tick(); return c.processSample (x, 1); }, 48000.0);
    for (int bin : test::logBins (r, 20.0, 20000.0, 60))
        EXPECT_NEAR (r.db (bin), next.magnitudeDb (r.binFrequency (bin), 48000.0), 0.01);
}

TEST (SvfCascade, RampMovesTheGainLinearly)
{
    SvfCascade c;
    auto a = designFilter (FilterType::tilt, 1000.0, 6.0, 0.7, 0, 48000.0);
    auto b = designFilter (FilterType::tilt, 1000.0, -6.0, 0.7, 0, 48000.0);
    c.setDesign (a);
    EXPECT_EQ (c.gain, a.gain);
    c.rampToDesign (b, 4);
    // A quarter of the distance per tick: three ticks are compared within rounding, and the fourth
    // must equal the new gain exactly.
    const double step = (b.gain - a.gain) / 4.0;
    for (int i = 1; i <= 3; ++i)
    {
        c.tick();
        EXPECT_NEAR (c.gain, a.gain + step * i, 1.0e-12);
    }
    c.tick();
    EXPECT_EQ (c.gain, b.gain);

    // With no frames to ramp over, the new gain applies at once.
    c.rampToDesign (a, 0);
    // No tick comes between the call and this check, so the call itself has to set the gain and
    // the coefficients.
    EXPECT_EQ (c.gain, a.gain);
    EXPECT_TRUE (sameCoefficients (c.sections[0].current, SvfCascade::Section::convert (a.sections[0])));
}

TEST (SvfCascade, StructuralChangesSwitchAtOnce)
{
    // Another section count: set at once, all states cleared.
    SvfCascade c;
    c.setDesign (twoBells (200.0, 6.0, 3000.0, -4.0));
    run (c, 300);
    const auto three = designFilter (FilterType::lowCut, 100.0, 0.0, 0.7071, 4, 48000.0);  // 3 sections
    ASSERT_EQ (three.count, 3);
    c.rampToDesign (three, 64);
    EXPECT_EQ (c.count, 3);
    for (int i = 0; i < 3; ++i)
    {
        // The 64 frames asked for are ignored when the section count changes from 2 to 3.
        EXPECT_EQ (c.sections[i].rampLeft, 0);
        EXPECT_EQ (c.sections[i].firstOrder, three.sections[i].firstOrder);
        EXPECT_TRUE (sameCoefficients (c.sections[i].current, SvfCascade::Section::convert (three.sections[i])));
        EXPECT_TRUE (c.sections[i].state[0][0] == 0.0 && c.sections[i].state[1][1] == 0.0);
    }

    // Same count, first section changes order: it switches and clears; the other ramps and keeps.
    const auto from = designFilter (FilterType::lowCut, 100.0, 0.0, 0.7071, 2, 48000.0);  // first-order + second
    const auto to = designFilter (FilterType::lowCut, 150.0, 0.0, 0.7071, 3, 48000.0);    // second + second
    // Equal counts keep the whole cascade from being reset, so what follows depends on each
    // section's own order: the first changes, the second does not.
    ASSERT_TRUE (from.count == 2 && to.count == 2 && from.sections[0].firstOrder && ! to.sections[0].firstOrder);
    c.setDesign (from);
    run (c, 300);
    const double kept = c.sections[1].state[1][0];
    ASSERT_NE (kept, 0.0);
    c.rampToDesign (to, 64);
    EXPECT_FALSE (c.sections[0].firstOrder);
    EXPECT_EQ (c.sections[0].rampLeft, 0);
    EXPECT_EQ (c.sections[0].state[0][0], 0.0);
    // Nothing has ticked since the call, so the full ramp is still ahead and the state must be the
    // very value read before it.
    EXPECT_EQ (c.sections[1].rampLeft, 64);
    EXPECT_EQ (c.sections[1].state[1][0], kept);

    // clear() zeroes both channels and keeps the design.
    run (c, 100);
    // The 100 frames outlast the 64-frame ramp and refill the first section's states, so there is
    // something to clear in every section. Zero input giving exactly zero then shows that nothing
    // is left ringing.
    c.clear();
    EXPECT_EQ (c.count, 2);
    EXPECT_EQ (c.processSample (0.0, 0), 0.0);
    EXPECT_EQ (c.processSample (0.0, 1), 0.0);
}
