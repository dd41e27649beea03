/*
 * Checks filter designs as a chain: a Band goes through designFilter to a FilterDesign, whose
 * magnitudeDb is compared with analog formulas, and SvfCascade running the same design is measured
 * and compared with magnitudeDb. Agreement in both steps ties the audio path to the analog
 * prototype. Other tests look at the coefficients themselves, for pole Q, exact zeros, section
 * layout, clamping and the choice between a matched and a refitted section.
 */
#include "core/dsp/FilterDesigner.h"
#include "core/dsp/StateVariableFilter.h"
#include "tests/unit/DspMeasure.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>

using namespace zt;

namespace
{
constexpr double pi = 3.14159265358979323846;

// The tables below fill this by position, so the field order matters. slope is an index, not dB
// per octave, and bands other than cuts pass 0.
struct Band
{
    int type;
    double freq, gainDb, q;
    int slope;
    double fs;
};

std::ostream& operator<< (std::ostream& os, const Band& b)
{
    return os << "type " << b.type << " " << b.freq << " Hz " << b.gainDb << " dB Q " << b.q << " slope " << b.slope
              << " fs " << b.fs;
}

FilterDesign design (const Band& b) { return designFilter (b.type, b.freq, b.gainDb, b.q, b.slope, b.fs); }

// Textbook analog responses of the bands in dB, fc the band frequency (cuts: Butterworth).
double analogDb (const Band& b, double f, double fc)
{
    // A is the square root of the linear gain, because the bell reaches (A / Q) / (1 / (A * Q)) =
    // A * A at its centre. For 6 dB, A is 1.413 and A * A is 1.995.
    const double A = std::pow (10.0, b.gainDb / 40.0), sA = std::sqrt (A);
    const std::complex<double> s (0.0, f / fc);
    // The air band has a fixed Q, and the q stored in the band has no effect on it.
    const double Q = b.type == FilterType::air ? 0.42 : b.q;
    // Filter order for each slope index, at 6 dB per octave per order: index 3 is order 4 or 24
    // dB/oct, index 8 is order 16 or 96 dB/oct.
    static constexpr int orders[] = { 1, 2, 3, 4, 5, 6, 8, 12, 16 };
    std::complex<double> H;
    switch (b.type)
    {
        case FilterType::bell: H = (s * s + s * A / Q + 1.0) / (s * s + s / (A * Q) + 1.0); break;
        case FilterType::lowShelf: H = A * (s * s + s * sA / Q + A) / (A * s * s + s * sA / Q + 1.0); break;
        case FilterType::highShelf:
        case FilterType::tilt:
        case FilterType::air:
            // Runs from 1 at low frequencies to A * A at high ones and passes through A at fc.
            // Dividing by A for the tilt centres it, so 6 dB becomes -3 dB in the lows, 0 dB at fc
            // and +3 dB in the highs.
            H = A * (A * s * s + s * sA / Q + 1.0) / (s * s + s * sA / Q + A);
            if (b.type == FilterType::tilt)
                H /= A;
            break;
        // Exactly zero at fc, where the result is minus infinity; FollowsTheAnalogBand skips such
        // points.
        case FilterType::notch: H = (s * s + 1.0) / (s * s + s / Q + 1.0); break;
        case FilterType::bandPass: H = (s / Q) / (s * s + s / Q + 1.0); break;
        // Both cut formulas ignore q and give -3.01 dB at fc for every order, so they only
        // describe cuts designed with q at 0.7071.
        case FilterType::lowCut: return -10.0 * std::log10 (1.0 + std::pow (fc / f, 2 * orders[b.slope]));
        case FilterType::highCut: return -10.0 * std::log10 (1.0 + std::pow (f / fc, 2 * orders[b.slope]));
        default: return 0.0;
    }
    return 20.0 * std::log10 (std::abs (H));
}

// -ln(a2) = 2 zeta w_pole for matched poles, so Q = w0 / -ln(a2) when the pole sits at w0.
double poleQ (const FilterDesign::Section& s, double w0) { return w0 / -std::log (s.a2); }

// Compares with exact equality on purpose: two inputs that clamp to the same value must give
// identical coefficients, not just close ones. A NaN coefficient makes a design differ even from
// itself.
bool sameSections (const FilterDesign& a, const FilterDesign& b)
{
    if (a.count != b.count || a.gain != b.gain)
        return false;
    for (int i = 0; i < a.count; ++i)
    {
        const auto &x = a.sections[i], &y = b.sections[i];
        if (x.b0 != y.b0 || x.b1 != y.b1 || x.b2 != y.b2 || x.a1 != y.a1 || x.a2 != y.a2 || x.firstOrder != y.firstOrder)
            return false;
    }
    return true;
}
} // namespace

// The cascade a design builds, measured with an impulse and an FFT, reads what magnitudeDb says.
TEST (FilterDesign, MeasuredCascadeMatchesMagnitudeDb)
{
    std::vector<Band> bands = {
        { FilterType::bell, 1000, 6, 1, 0, 48000 },        { FilterType::bell, 15000, -9, 2, 0, 48000 },
        { FilterType::bell, 8000, 12, 0.5, 0, 44100 },     { FilterType::bell, 300, 0, 1, 0, 48000 },
        { FilterType::lowShelf, 100, 8, 0.7, 0, 44100 },   { FilterType::lowShelf, 12000, -6, 0.7, 0, 48000 },
        { FilterType::highShelf, 8000, 6, 0.7, 0, 48000 }, { FilterType::highShelf, 30000, 6, 0.7, 0, 48000 },
        { FilterType::tilt, 1000, 6, 0.7, 0, 96000 },      { FilterType::air, 10000, 6, 1, 0, 48000 },
        { FilterType::notch, 1000, 0, 4, 0, 48000 },       { FilterType::bandPass, 2000, 0, 2, 0, 48000 },
    };
    // Three cuts for each of the nine slopes join the 12 bands above, 39 in all. The high cut at
    // slope 3 has a Q of 2, so a resonant corner is measured too.
    for (int slope = 0; slope <= 8; ++slope)
    {
        bands.push_back ({ FilterType::lowCut, 120, 0, 0.70710678, slope, 48000 });
        bands.push_back ({ FilterType::highCut, 5000, 0, slope == 3 ? 2.0 : 0.70710678, slope, 48000 });
        bands.push_back ({ FilterType::highCut, 12000, 0, 0.70710678, slope, 44100 });
    }

    for (const auto& b : bands)
    {
        const auto d = design (b);
        SvfCascade cascade;
        cascade.setDesign (d);
        // tick() runs once before each sample, and only channel 0 is used. The cascade is new for
        // each band, so the impulse meets no leftover filter state.
        const auto r = test::measureImpulse ([&] (double x) { cascade.tick(); return cascade.processSample (x, 0); }, b.fs);

        double worst = 0.0;
        for (int bin : test::logBins (r, 10.0, 0.49 * b.fs, 300))
        {
            const double expected = d.magnitudeDb (r.binFrequency (bin), b.fs);
            if (expected < -80.0)
                continue;  // beyond what a single-precision FFT resolves
            // Deep in the stop band a small absolute error is a large one in dB, so readings from
            // -40 down to -80 dB get 0.3 dB instead of 0.01.
            const double tolerance = expected > -40.0 ? 0.01 : 0.3;
            const double error = std::abs (r.db (bin) - expected);
            EXPECT_LT (error, tolerance) << b << " at " << r.binFrequency (bin) << " Hz";
            worst = std::max (worst, error);
        }
        EXPECT_LT (worst, 0.3) << b;
    }
}

// The designs follow the analog band up to high frequencies; the steep bilinear low-passes are
// held to the audible band only, where their prewarped corner keeps them on the prototype.
TEST (FilterDesign, FollowsTheAnalogBand)
{
    struct Case { Band band; double upToHz; double toleranceDb; };
    // Limits are set per band. A bell at 1 kHz must stay within 0.01 dB, while one at 15 kHz,
    // close to the 24 kHz Nyquist limit, may stray by 1.5 dB.
    const Case cases[] = {
        { { FilterType::bell, 1000, 6, 1, 0, 48000 }, 20000, 0.01 },
        { { FilterType::bell, 100, -12, 4, 0, 44100 }, 20000, 0.001 },
        { { FilterType::bell, 15000, -9, 2, 0, 48000 }, 20000, 1.5 },
        { { FilterType::lowShelf, 100, 8, 0.7, 0, 44100 }, 20000, 0.001 },
        { { FilterType::lowShelf, 12000, -6, 0.7, 0, 48000 }, 20000, 0.25 },
        { { FilterType::highShelf, 8000, 6, 0.7, 0, 48000 }, 20000, 0.075 },
        { { FilterType::highShelf, 30000, 6, 0.7, 0, 48000 }, 20000, 0.5 },
        { { FilterType::tilt, 1000, 6, 0.7, 0, 96000 }, 40000, 0.001 },
        { { FilterType::air, 10000, 6, 1, 0, 48000 }, 20000, 0.3 },
        { { FilterType::notch, 1000, 0, 4, 0, 48000 }, 20000, 0.001 },
        { { FilterType::bandPass, 2000, 0, 2, 0, 48000 }, 15000, 1.0 },
        { { FilterType::lowCut, 80, 0, 0.70710678, 0, 48000 }, 20000, 0.001 },
        { { FilterType::lowCut, 80, 0, 0.70710678, 3, 48000 }, 20000, 0.001 },
        { { FilterType::lowCut, 80, 0, 0.70710678, 8, 48000 }, 20000, 0.001 },
        { { FilterType::highCut, 2000, 0, 0.70710678, 1, 48000 }, 10000, 0.15 },
        { { FilterType::highCut, 5000, 0, 0.70710678, 3, 48000 }, 20000, 0.5 },
        { { FilterType::highCut, 2000, 0, 0.70710678, 6, 48000 }, 5000, 1.0 },
    };
    for (const auto& c : cases)
    {
        const auto d = design (c.band);
        double worst = 0.0, worstAt = 0.0;
        for (int i = 0; i < 200; ++i)
        {
            // 200 points evenly spaced in log frequency, from 20 Hz at i = 0 to upToHz at i = 199.
            const double f = 20.0 * std::pow (c.upToHz / 20.0, i / 199.0);
            const double expected = analogDb (c.band, f, c.band.freq);
            // Leaves out deep rejection. The 96 dB/oct low cut at 80 Hz, for example, is compared
            // only from about 60 Hz upward.
            if (expected < -40.0)
                continue;
            const double error = std::abs (d.magnitudeDb (f, c.band.fs) - expected);
            if (error > worst)
                worst = error, worstAt = f;
        }
        EXPECT_LT (worst, c.toleranceDb) << c.band << ", worst at " << worstAt << " Hz";
    }
}

TEST (FilterDesign, BellAtZeroDbIsUnity)
{
    for (double f : { 30.0, 1000.0, 9000.0, 15000.0, 22000.0 })
        for (double q : { 0.1, 1.0, 30.0 })
        {
            const auto d = designFilter (FilterType::bell, f, 0.0, q, 0, 48000.0);
            // A bell at 0 dB still yields one section rather than an empty design; its numerator
            // equals its denominator, so the section cancels to unity.
            ASSERT_EQ (d.count, 1);
            const auto& s = d.sections[0];
            EXPECT_NEAR (s.b0, 1.0, 1.0e-9) << f << " " << q;
            EXPECT_NEAR (s.b1, s.a1, 1.0e-9) << f << " " << q;
            EXPECT_NEAR (s.b2, s.a2, 1.0e-9) << f << " " << q;
            for (double probe : { 10.0, f, 20000.0 })
                EXPECT_NEAR (d.magnitudeDb (probe, 48000.0), 0.0, 1.0e-6);
        }
}

// Below 0.2 pi a band is the plain matched section; above it the refit is taken only where it
// follows the band better.
TEST (FilterDesign, RefinesHighBandsOnlyWhereThatHelps)
{
    const double A = std::pow (10.0, -9.0 / 40.0), Q = 2.0;
    // The numerator comes first, then the denominator, both as in the bell of analogDb. Here A is
    // 0.596, so the middle terms are 0.298 and 0.839.
    const AnalogBiquad bell { 1.0, A / Q, 1.0, 1.0, 1.0 / (A * Q), 1.0 };

    // 1 kHz is 0.042 pi, well under the 0.2 pi limit, which lies at 4.8 kHz for this rate. Exact
    // equality shows that no refit touched the section.
    const double wLow = 2.0 * pi * 1000.0 / 48000.0;
    const auto low = designFilter (FilterType::bell, 1000.0, -9.0, Q, 0, 48000.0);
    const auto lowMatched = matchedBiquad (bell, wLow, wLow);
    EXPECT_EQ (low.sections[0].b0, lowMatched.b0);
    EXPECT_EQ (low.sections[0].b2, lowMatched.b2);

    // 15 kHz is 0.625 pi, in the refit range. The equality checks rely on wMin and -30.0 agreeing
    // with what designFilter passes to fitBiquad, so a change there has to be repeated here.
    const double wHigh = 2.0 * pi * 15000.0 / 48000.0, wMin = wHigh / 16.0;
    const auto high = designFilter (FilterType::bell, 15000.0, -9.0, Q, 0, 48000.0);
    const auto matched = matchedBiquad (bell, wHigh, wHigh);
    const auto fitted = fitBiquad (bell, wHigh, matched, wMin, -30.0);
    const double errMatched = biquadErrorDb (bell, wHigh, matched, wMin, -30.0);
    const double errFitted = biquadErrorDb (bell, wHigh, fitted, wMin, -30.0);
    // If the refit did not lower the error, designFilter would keep the matched section and the b
    // checks below would compare against the wrong one.
    EXPECT_LT (errFitted, errMatched);
    EXPECT_EQ (high.sections[0].b0, fitted.b0);
    EXPECT_EQ (high.sections[0].b1, fitted.b1);
    EXPECT_EQ (high.sections[0].a1, matched.a1);  // the refit keeps the poles
    EXPECT_EQ (high.sections[0].a2, matched.a2);
}

TEST (FilterDesign, CutSectionsAndSlopes)
{
    // 24 dB/oct low cut: two matched high-pass sections, Butterworth Q, the last scaled by Q / 0.7071.
    const double w0 = 2.0 * pi * 200.0 / 48000.0;
    for (double q : { 0.70710678, 1.0 })
    {
        const auto d = designFilter (FilterType::lowCut, 200.0, 0.0, q, 3, 48000.0);
        ASSERT_EQ (d.count, 2);
        EXPECT_FALSE (d.sections[0].firstOrder || d.sections[1].firstOrder);
        EXPECT_NEAR (poleQ (d.sections[0], w0), 0.5412, 1.0e-4);
        // An order 4 Butterworth splits into pole Qs of 0.5412 and 1.3066. Only the last takes the
        // user's Q: with q = 1 it rises to 1.848 while the first stays.
        EXPECT_NEAR (poleQ (d.sections[1], w0), 1.3066 * q / 0.70710678, 1.0e-4);
        EXPECT_NEAR (d.sections[0].b0 + d.sections[0].b1 + d.sections[0].b2, 0.0, 1.0e-12);  // zero at DC
        // The corner level is the product of the section Qs, 0.5412 * 1.3066 = 0.7071 or -3.01 dB.
        // Scaling the last one for q = 1 adds 3.01 dB, which brings the corner to 0 dB.
        EXPECT_NEAR (d.magnitudeDb (200.0, 48000.0), q == 1.0 ? 20.0 * std::log10 (1.0 / 0.70710678) - 3.01 : -3.01, 0.05);
    }

    // 48 dB/oct high cut: four bilinear sections, exactly zero at Nyquist.
    const auto steep = designFilter (FilterType::highCut, 5000.0, 0.0, 0.70710678, 6, 48000.0);
    ASSERT_EQ (steep.count, 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto& s = steep.sections[i];
        EXPECT_FALSE (s.firstOrder);
        // Together with the next check this forces b2 = b0, the numerator b0 * (1, 2, 1) with a
        // double zero at z = -1. The checks are exact because any rounding residue would leave
        // some signal at Nyquist.
        EXPECT_EQ (s.b1, 2.0 * s.b0);
        EXPECT_EQ (s.b0 - s.b1 + s.b2, 0.0) << i;
    }
    // Probed just below Nyquist, at 23995.2 Hz, since the level at Nyquist itself is minus
    // infinity.
    EXPECT_LT (steep.magnitudeDb (0.4999 * 48000.0, 48000.0), -150.0);
    EXPECT_NEAR (steep.magnitudeDb (5000.0, 48000.0), -3.01, 0.02);

    // Section layout per slope index; out-of-range indices clamp to 6 and 96 dB/oct.
    struct Layout { int slope; int count; bool firstIsFirstOrder; };
    // An order N needs N / 2 sections rounded up, and an odd order puts its single first-order
    // section in front: slope 4 is order 5, so one first-order and two second-order sections.
    const Layout layouts[] = { { -3, 1, true }, { 0, 1, true }, { 1, 1, false }, { 2, 2, true }, { 3, 2, false },
                               { 4, 3, true }, { 5, 3, false }, { 6, 4, false }, { 7, 6, false }, { 8, 8, false },
                               { 12, 8, false } };
    for (int type : { (int) FilterType::lowCut, (int) FilterType::highCut })
        for (const auto& l : layouts)
        {
            const auto d = designFilter (type, 1000.0, 0.0, 0.70710678, l.slope, 48000.0);
            EXPECT_EQ (d.count, l.count) << type << " " << l.slope;
            EXPECT_EQ (d.sections[0].firstOrder, l.firstIsFirstOrder) << type << " " << l.slope;
            for (int i = 1; i < d.count; ++i)
                EXPECT_FALSE (d.sections[i].firstOrder);
            // An octave into the stop band each order N sits where the Butterworth response does.
            static constexpr int orders[] = { 1, 2, 3, 4, 5, 6, 8, 12, 16 };
            const int N = orders[std::clamp (l.slope, 0, 8)];
            const double probe = type == FilterType::lowCut ? 500.0 : 2000.0;
            // One octave past the corner gives the same formula for both cut types: about -7 dB
            // for order 1 and -96.3 dB for order 16. The tolerance grows with the order, from 0.1
            // to 1.6 dB.
            EXPECT_NEAR (d.magnitudeDb (probe, 48000.0), -10.0 * std::log10 (1.0 + std::pow (2.0, 2 * N)), 0.1 * N)
                << type << " " << l.slope;
        }
}

TEST (FilterDesign, TiltNotchAndBandPassLevels)
{
    const auto tilt = designFilter (FilterType::tilt, 1000.0, 6.0, 0.7071, 0, 48000.0);
    // The overall gain is 1 / A, about 0.708 or -3 dB. It lowers a shelf running from 0 to +6 dB
    // into a tilt from -3 to +3 dB.
    EXPECT_NEAR (tilt.gain, std::pow (10.0, -6.0 / 40.0), 1.0e-12);
    EXPECT_NEAR (tilt.magnitudeDb (10.0, 48000.0), -3.0, 0.01);
    EXPECT_NEAR (tilt.magnitudeDb (1000.0, 48000.0), 0.0, 0.01);
    EXPECT_NEAR (tilt.magnitudeDb (20000.0, 48000.0), 3.0, 0.01);

    const auto notch = designFilter (FilterType::notch, 1000.0, 0.0, 1.0, 0, 48000.0);
    EXPECT_LT (notch.magnitudeDb (1000.0, 48000.0), -60.0);
    EXPECT_NEAR (notch.magnitudeDb (1.0, 48000.0), 0.0, 1.0e-3);

    const auto bandPass = designFilter (FilterType::bandPass, 2000.0, 0.0, 2.0, 0, 48000.0);
    EXPECT_NEAR (bandPass.magnitudeDb (2000.0, 48000.0), 0.0, 0.01);
    EXPECT_LT (bandPass.magnitudeDb (20.0, 48000.0), -30.0);
}

// Very wide bands with large gains have heavily damped poles (two real poles far apart). Their
// design must stay finite and stable, follow the analog band, and the cascade must measure as
// the design reads.
TEST (FilterDesign, HeavilyDampedBandsStayUsable)
{
    // In the first band A is 0.0316, so the denominator's middle term 1 / (A * Q) is about 1265.
    // That puts one pole near 8 Hz and the other near 12.6 MHz, far above the sample rate.
    const Band bands[] = {
        { FilterType::bell, 10000, -60, 0.025, 0, 48000 },   { FilterType::bell, 3000, -60, 0.025, 0, 96000 },
        { FilterType::bell, 20000, 60, 0.025, 0, 44100 },    { FilterType::highShelf, 30000, 60, 0.025, 0, 44100 },
        { FilterType::tilt, 30000, -60, 0.025, 0, 44100 },
    };
    for (const auto& b : bands)
    {
        const auto d = design (b);
        ASSERT_EQ (d.count, 1) << b;
        const auto& s = d.sections[0];
        // Asserted before the stability and response checks, which mean nothing once a coefficient
        // is NaN or infinite.
        for (double v : { s.b0, s.b1, s.b2, s.a1, s.a2 })
            ASSERT_TRUE (std::isfinite (v)) << b;
        // The two conditions together bound the roots of z * z + a1 * z + a2, whether they are
        // real or a complex pair.
        EXPECT_TRUE (std::abs (s.a2) < 1.0 && std::abs (s.a1) < 1.0 + s.a2) << b;  // poles inside the unit circle
        // The centre is capped at 20 kHz because two of the bands sit at 30 kHz, above Nyquist for
        // 44.1 kHz.
        for (double f : { 20.0, 1000.0, std::min (b.freq, 20000.0) })
            EXPECT_NEAR (d.magnitudeDb (f, b.fs), analogDb (b, f, b.freq), 1.0) << b << " at " << f << " Hz";

        SvfCascade cascade;
        cascade.setDesign (d);
        const auto r = test::measureImpulse ([&] (double x) { cascade.tick(); return cascade.processSample (x, 0); },
                                             b.fs, 17);
        for (int bin : test::logBins (r, 20.0, 0.45 * b.fs, 100))
            EXPECT_NEAR (r.db (bin), d.magnitudeDb (r.binFrequency (bin), b.fs), 0.05)
                << b << " at " << r.binFrequency (bin) << " Hz";
    }
}

TEST (FilterDesign, ClampsAndUnknownTypes)
{
    for (int type = 0; type <= 8; ++type)
    {
        const int slope = 3;
        // Pairs of inputs, one beyond a limit and one on it, must give the same design: 2 Hz acts
        // as 5 Hz, a Q of 0 as 0.025 and a Q of 500 as 60. The lower Q limit also keeps divisions
        // by Q finite.
        EXPECT_TRUE (sameSections (designFilter (type, 2.0, 6.0, 1.0, slope, 48000.0),
                                   designFilter (type, 5.0, 6.0, 1.0, slope, 48000.0))) << type;
        EXPECT_TRUE (sameSections (designFilter (type, 1000.0, 6.0, 0.0, slope, 48000.0),
                                   designFilter (type, 1000.0, 6.0, 0.025, slope, 48000.0))) << type;
        EXPECT_TRUE (sameSections (designFilter (type, 1000.0, 6.0, 500.0, slope, 48000.0),
                                   designFilter (type, 1000.0, 6.0, 60.0, slope, 48000.0))) << type;

        // 30 kHz at 48 kHz is 23880 Hz except for the high shelves, which keep it.
        const bool unlimited = type == FilterType::highShelf || type == FilterType::tilt || type == FilterType::air;
        // 23880 Hz is 0.4975 of the sample rate. The check works both ways: limited types must
        // give equal designs, and the three shelf types must give different ones.
        EXPECT_EQ (sameSections (designFilter (type, 30000.0, 6.0, 1.0, slope, 48000.0),
                                 designFilter (type, 23880.0, 6.0, 1.0, slope, 48000.0)), ! unlimited) << type;

        // Inputs a host should never send still give a usable design.
        const auto odd = designFilter (type, std::nan (""), std::nan (""), std::nan (""), slope, 48000.0);
        EXPECT_TRUE (std::isfinite (odd.magnitudeDb (1000.0, 48000.0))) << type;
    }

    for (int type : { -1, 9, 1000 })
    {
        // A type outside 0 to 8 gives an empty cascade with gain 1, so it passes the signal at
        // exactly 0 dB even though 12 dB was asked for.
        const auto d = designFilter (type, 1000.0, 12.0, 1.0, 3, 48000.0);
        EXPECT_EQ (d.count, 0);
        EXPECT_EQ (d.gain, 1.0);
        EXPECT_EQ (d.magnitudeDb (1000.0, 48000.0), 0.0);
    }
    // A sample rate of 0 also gives an empty design, as no angular frequency can be formed from
    // it.
    EXPECT_EQ (designFilter (FilterType::bell, 1000.0, 12.0, 1.0, 0, 0.0).count, 0);

    // append reports a full design by returning false and leaves count at maxSections.
    FilterDesign full;
    for (int i = 0; i < FilterDesign::maxSections; ++i)
        EXPECT_TRUE (full.append ({}));
    EXPECT_FALSE (full.append ({}));
    EXPECT_EQ (full.count, FilterDesign::maxSections);
}
