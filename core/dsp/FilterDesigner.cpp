/*
 * Turns an equaliser band's settings into digital filter coefficients. designFilter limits the
 * settings, writes the band as an analog prototype normalised to 1 rad/s and appends the resulting
 * sections to a FilterDesign. Bells and shelves go through designSection, which for high bands
 * weighs a matched section against a least-squares refit; notch and band-pass start from
 * matchedBiquad, and the cuts are cascades from designCut. The matching works on squared
 * magnitudes, which are linear in p0 = cos^2 (w / 2), p1 = sin^2 (w / 2) and p2 = sin^2 (w), so
 * the one free numerator term can be solved for directly.
 */
#include "core/dsp/FilterDesigner.h"

#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr double pi = 3.14159265358979323846;

using Section = FilterDesign::Section;

// Squared magnitude of a section, with p0 = cos^2 (w / 2) and p1 = sin^2 (w / 2).
inline double sectionPower (const Section& s, double p0, double p1) noexcept
{
    const double p2 = 4.0 * p0 * p1;
    // The sums are the polynomials at z = 1 (DC, where p0 = 1) and the alternating sums those at z
    // = -1 (Nyquist, where p1 = 1); the p2 term vanishes at both ends.
    const double sumB = s.b0 + s.b1 + s.b2, diffB = s.b0 - s.b1 + s.b2;
    const double sumA = 1.0 + s.a1 + s.a2, diffA = 1.0 - s.a1 + s.a2;
    const double num = sumB * sumB * p0 + diffB * diffB * p1 - 4.0 * s.b0 * s.b2 * p2;
    const double den = sumA * sumA * p0 + diffA * diffA * p1 - 4.0 * s.a2 * p2;
    // Rounding can take num slightly below zero near a zero of the response, and the floor on den
    // avoids a division by zero.
    return std::max (0.0, num) / std::max (den, 1.0e-30);
}

// The half-angle form keeps its precision at small w, where (1 - cos w) / 2 would cancel.
inline double sinSquaredHalf (double w) noexcept
{
    const double s = std::sin (0.5 * w);
    return s * s;
}

// The numerator of a second-order section from its three squared-magnitude terms: B0 at DC,
// B1 at Nyquist and the cross term B2.
inline void setNumerator (Section& s, double B0, double B1, double B2) noexcept
{
    // R0 = b0 + b1 + b2 and R1 = b0 - b1 + b2, so W = b0 + b2. As B2 = -4 b0 b2, V = b0 - b2.
    // Example: B0 = 1, B1 = B2 = 0 gives W = V = 0.5, hence b0 = b1 = 0.5 and b2 = 0. A negative
    // W^2 + B2 has no real solution and is taken as V = 0, that is b0 = b2.
    const double R0 = std::sqrt (std::max (B0, 0.0));
    const double R1 = std::sqrt (std::max (B1, 0.0));
    const double W = 0.5 * (R0 + R1);
    const double V = std::sqrt (std::max (W * W + B2, 0.0));
    s.b0 = 0.5 * (W + V);
    s.b1 = 0.5 * (R0 - R1);
    s.b2 = 0.5 * (W - V);
}

// lo and hi are natural logarithms of the end frequencies; i = 0 gives the lower end and i = last
// the upper, so last must not be 0.
inline double logSpaced (double lo, double hi, int i, int last) noexcept
{
    return std::exp (lo + (double) i * (hi - lo) / (double) last);
}

// Bilinear transform with the cut-off prewarped by the tangent. The limit on w0 stays clear of the
// tangent's pole at Nyquist. Example: w0 = pi / 2 gives t = 1, b0 = b1 = 0.5 and a1 = 0.
Section bilinearOnePoleLowPass (double w0) noexcept
{
    const double t = std::tan (0.5 * std::min (w0, 0.995 * pi));
    Section s;
    s.b0 = s.b1 = t / (1.0 + t);
    s.a1 = (t - 1.0) / (t + 1.0);
    s.b2 = s.a2 = 0.0;
    s.firstOrder = true;
    return s;
}

// The second-order counterpart; the 1 : 2 : 1 numerator puts a double zero at Nyquist, and
// dividing by 4 V X at DC on both sides leaves unity gain there.
Section bilinearLowPass (double w0, double q) noexcept
{
    const double t = std::tan (0.5 * std::min (w0, 0.995 * pi));
    const double V = t * t, W = t / q, X = 1.0 / (V + 1.0 + W);
    Section s;
    s.b0 = V * X;
    s.b1 = 2.0 * V * X;
    s.b2 = V * X;
    s.a1 = 2.0 * (V - 1.0) * X;
    s.a2 = (V + 1.0 - W) * X;
    return s;
}

// Builds a Butterworth cascade of order N, at 6 dB per octave per order. The steepest, N = 16,
// needs eight second-order sections, exactly FilterDesign::maxSections, so a higher order would
// lose sections in append.
void designCut (FilterDesign& d, bool lowCut, double w0, double wm, double q, int slopeIndex) noexcept
{
    static constexpr int orders[] = { 1, 2, 3, 4, 5, 6, 8, 12, 16 };
    const int N = orders[std::clamp (slopeIndex, 0, 8)];
    const bool odd = (N % 2) != 0;
    const bool bilinear = ! lowCut && N >= 5;  // steep low-passes

    // An odd order has one real pole, which becomes a first-order section; q does not affect it,
    // so the 6 dB slope ignores q.
    if (odd)
    {
        if (bilinear)
            d.append (bilinearOnePoleLowPass (w0));
        else if (lowCut)
            d.append (matchedBiquad ({ 0.0, 1.0, 0.0, 1.0, 1.0, 0.0 }, w0, w0));
        else
            d.append (matchedBiquad ({ 1.0, 0.0, 0.0, 1.0, 1.0, 0.0 }, w0, w0));
    }

    const int pairs = N / 2;
    for (int i = 1; i <= pairs; ++i)
    {
        // Pole angles of the Butterworth circle. N = 4 gives pi / 8 and 3 pi / 8, hence Q of 0.541
        // and 1.307. The last pair is the most resonant and alone takes the user's q; q = 0.7071
        // leaves the response maximally flat.
        const double angle = odd ? pi * i / N : pi * (2 * i - 1) / (2.0 * N);
        double qi = 1.0 / (2.0 * std::cos (angle));
        if (i == pairs)
            qi *= q / 0.70710678;

        if (bilinear)
        {
            d.append (bilinearLowPass (w0, qi));
        }
        else if (lowCut)
        {
            d.append (matchedBiquad ({ 0.0, 0.0, 1.0, 1.0, 1.0 / qi, 1.0 }, w0, wm));
        }
        else
        {
            const AnalogBiquad proto { 1.0, 0.0, 0.0, 1.0, 1.0 / qi, 1.0 };
            Section s = matchedBiquad (proto, w0, wm);
            // From 0.15 pi (3.6 kHz at 48 kHz) the refit is used without the error comparison that
            // designSection makes.
            if (w0 >= 0.15 * pi)
                s = fitBiquad (proto, w0, s, std::max (w0 / 16.0, 0.001), -30.0);
            d.append (s);
        }
    }
}
} // namespace

//==================================================================================================
bool FilterDesign::append (const Section& s) noexcept
{
    if (count >= maxSections)
        return false;
    sections[count++] = s;
    return true;
}

double FilterDesign::magnitudeDb (double freqHz, double sampleRate) const noexcept
{
    // Works in power, so the gain enters squared and the result takes 10 log10 rather than 20.
    double power = gain * gain;
    const double w = 2.0 * pi * std::min (freqHz, 0.4999 * sampleRate) / sampleRate;
    const double p1 = sinSquaredHalf (w), p0 = 1.0 - p1;
    for (int i = 0; i < count; ++i)
        power *= sectionPower (sections[i], p0, p1);
    return 10.0 * std::log10 (std::max (power, 1.0e-20));
}

double AnalogBiquad::power (double W) const noexcept
{
    // With s = jW, s^2 = -W^2, so the outer coefficients form the real part and the middle one the
    // imaginary part.
    const double W2 = W * W;
    const double nr = num0 - num2 * W2, ni = num1 * W;
    const double dr = den0 - den2 * W2, di = den1 * W;
    return (nr * nr + ni * ni) / std::max (dr * dr + di * di, 1.0e-30);
}

//==================================================================================================
Section matchedBiquad (const AnalogBiquad& proto, double w0, double wm) noexcept
{
    Section s;

    // First order: wm is not used, and den1 must be non-zero. The pole -den0 / den1 maps to p, and
    // the two numerator terms solve b0 + b1 = H0 (1 - p) at DC and b0 - b1 = Hn (1 + p) at
    // Nyquist.
    if (proto.den2 <= 0.0)
    {
        const double p = std::exp (-(proto.den0 / proto.den1) * w0);
        const double H0 = std::sqrt (proto.power (0.0));
        const double Hn = std::sqrt (proto.power (pi / w0));
        s.a1 = -p;
        s.a2 = 0.0;
        s.b2 = 0.0;
        s.b0 = 0.5 * (Hn * (1.0 + p) + H0 * (1.0 - p));
        s.b1 = 0.5 * (H0 * (1.0 - p) - Hn * (1.0 + p));
        s.firstOrder = true;
        return s;
    }

    // Poles of the prototype through the matched z-transform.
    const double W0 = std::sqrt (proto.den0 / proto.den2) * w0;
    const double zeta = proto.den1 / (2.0 * std::sqrt (proto.den0 * proto.den2));
    const double r = std::exp (-zeta * W0);
    if (zeta < 1.0)
    {
        // The pole angle is held below pi, since beyond it the cosine would fold the resonance
        // back down.
        s.a1 = -2.0 * r * std::cos (std::min (std::sqrt (1.0 - zeta * zeta) * W0, 0.985 * pi));
    }
    else
    {
        // Two real poles: 2 r cosh (sW0) is the sum of their radii exp (-(zeta -+ s) W0). Summed
        // this way it stays finite where cosh overflows and r underflows (heavily damped
        // prototypes high up, e.g. a deep, wide cut).
        const double root = std::sqrt (zeta * zeta - 1.0);
        s.a1 = -(std::exp (-W0 / (zeta + root)) + std::exp (-(zeta + root) * W0));  // zeta - root = 1 / (zeta + root)
    }
    s.a2 = r * r;

    // Numerator matched in magnitude at DC, Nyquist and v.
    const double A0 = (1.0 + s.a1 + s.a2) * (1.0 + s.a1 + s.a2);
    const double A1 = (1.0 - s.a1 + s.a2) * (1.0 - s.a1 + s.a2);
    const double B0 = proto.power (0.0) * A0;
    const double B1 = proto.power (pi / w0) * A1;
    // p2 is zero at DC and at Nyquist, where B2 has no influence, so the match frequency is kept
    // away from both before B2 is solved for.
    const double v = std::clamp (wm, 1.0e-4, 0.98 * pi);
    const double p1 = sinSquaredHalf (v), p0 = 1.0 - p1, p2 = 4.0 * p0 * p1;
    const double B2 = ((p0 * A0 + p1 * A1 - 4.0 * s.a2 * p2) * proto.power (v / w0) - p0 * B0 - p1 * B1)
                      / std::max (p2, 1.0e-30);
    setNumerator (s, B0, B1, B2);
    return s;
}

// Keeps the poles and the exact matches at DC and Nyquist, and refits only B2.
Section fitBiquad (const AnalogBiquad& proto, double w0, const Section& matched, double wMin, double floorDb) noexcept
{
    const double a1 = matched.a1, a2 = matched.a2;
    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double B0 = proto.power (0.0) * A0;
    const double B1 = proto.power (pi / w0) * A1;
    const double floorPower = std::pow (10.0, floorDb / 10.0);
    const double lo = std::log (std::max (wMin, 1.0e-4)), hi = std::log (0.995 * pi);

    double sxy = 0.0, syy = 0.0;
    for (int i = 0; i < 96; ++i)
    {
        const double w = logSpaced (lo, hi, i, 95);
        const double T = proto.power (w / w0);
        if (T < floorPower)
            continue;
        const double p1 = sinSquaredHalf (w), p0 = 1.0 - p1, p2 = 4.0 * p0 * p1;
        const double E = (p0 * A0 + p1 * A1 - 4.0 * a2 * p2) * T;
        if (! (E > 0.0))
            continue;
        // With E the denominator power times the target T, the relative error at one point is B2 y
        // - x, so least squares gives B2 = sum (x y) / sum (y y).
        const double x = 1.0 - (p0 * B0 + p1 * B1) / E;
        const double y = p2 / E;
        sxy += x * y;
        syy += y * y;
    }

    if (syy <= 0.0)
        return matched;

    Section s = matched;
    const double W = 0.5 * (std::sqrt (std::max (B0, 0.0)) + std::sqrt (std::max (B1, 0.0)));
    // The lower bound keeps W^2 + B2 positive in setNumerator, so b0 and b2 stay real and distinct
    // when W is not zero.
    const double B2 = std::max (sxy / syy, -0.999 * W * W);
    setNumerator (s, B0, B1, B2);
    return s;
}

double biquadErrorDb (const AnalogBiquad& proto, double w0, const Section& s, double wMin, double floorDb) noexcept
{
    const double floorPower = std::pow (10.0, floorDb / 10.0);
    const double lo = std::log (std::max (wMin, 1.0e-4)), hi = std::log (0.99 * pi);
    double worst = 0.0;
    for (int i = 0; i < 48; ++i)
    {
        const double w = logSpaced (lo, hi, i, 47);
        const double T = proto.power (w / w0);
        if (T < floorPower)
            continue;
        const double p1 = sinSquaredHalf (w), p0 = 1.0 - p1;
        const double D = sectionPower (s, p0, p1);
        worst = std::max (worst, std::abs (10.0 * std::log10 (std::max (D, 1.0e-30) / T)));
    }
    return worst;
}

Section designSection (const AnalogBiquad& proto, double w0, double wm, double floorDb) noexcept
{
    const Section matched = matchedBiquad (proto, w0, wm);
    // Below a tenth of the sample rate (4.8 kHz at 48 kHz) the matched section is taken without a
    // refit.
    if (w0 < 0.2 * pi)
        return matched;

    const double wMin = std::max (w0 / 16.0, pi / 4800.0);
    const Section fitted = fitBiquad (proto, w0, matched, wMin, floorDb);
    // The strict comparison keeps the matched section on a tie.
    return biquadErrorDb (proto, w0, fitted, wMin, floorDb) < biquadErrorDb (proto, w0, matched, wMin, floorDb)
               ? fitted
               : matched;
}

//==================================================================================================
FilterDesign designFilter (int type, double freqHz, double gainDb, double q, int slopeIndex, double sampleRate) noexcept
{
    FilterDesign d;
    // The negated test also rejects a NaN sample rate.
    if (type < FilterType::bell || type > FilterType::air || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return d;

    // High shelves need no upper limit: their response above the band is flat.
    const bool unlimited = type == FilterType::highShelf || type == FilterType::tilt || type == FilterType::air;
    const double upper = unlimited ? 48000.0 : 0.995 * sampleRate * 0.5;
    double f = freqHz > 5.0 ? freqHz : 5.0;  // also takes a NaN to 5 Hz
    f = f < upper ? f : upper;
    double Q = q > 0.025 ? q : 0.025;
    Q = Q < 60.0 ? Q : 60.0;
    if (! std::isfinite (gainDb))
        gainDb = 0.0;
    // A is the square root of the band's linear gain: +12 dB gives A = 1.995 and a bell peak of
    // A^2 = 3.98.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double sqrtA = std::sqrt (A);

    const double w0 = 2.0 * pi * f / sampleRate;
    const double wm = std::min (w0, 0.9 * pi);

    switch (type)
    {
        case FilterType::bell:
            d.append (designSection ({ 1.0, A / Q, 1.0, 1.0, 1.0 / (A * Q), 1.0 }, w0, wm, -30.0));
            break;

        case FilterType::lowShelf:
            d.append (designSection ({ A * A, sqrtA * A / Q, A, 1.0, sqrtA / Q, A }, w0, std::min (w0, 0.75 * pi), -30.0));
            break;

        case FilterType::highShelf:
        case FilterType::tilt:
        case FilterType::air:
        {
            // The air band has a fixed Q and ignores the caller's.
            const double shelfQ = type == FilterType::air ? 0.42 : Q;
            d.append (designSection ({ A, sqrtA * A / shelfQ, A * A, A, sqrtA / shelfQ, 1.0 }, w0,
                                     std::min (w0, 0.6 * pi), -30.0));
            // Scaling by 1 / A moves the shelf down by half its gain, so +12 dB tilts from -6 dB
            // at the bottom to +6 dB at the top, with 0 dB at the band frequency.
            if (type == FilterType::tilt)
                d.gain = 1.0 / A;
            break;
        }

        case FilterType::notch:
        {
            // Zeros on the unit circle at the band, unity gain at DC.
            Section s = matchedBiquad ({ 1.0, 0.0, 1.0, 1.0, 1.0 / Q, 1.0 }, w0, wm);
            // Only the matched poles are kept. The new numerator sums to K (2 - 2c), which K makes
            // equal to 1 + a1 + a2.
            const double c = std::cos (std::min (w0, 0.995 * pi));
            const double K = (1.0 + s.a1 + s.a2) / std::max (2.0 - 2.0 * c, 1.0e-12);
            s.b0 = K;
            s.b1 = -2.0 * c * K;
            s.b2 = K;
            d.append (s);
            break;
        }

        case FilterType::bandPass:
            d.append (matchedBiquad ({ 0.0, 1.0 / Q, 0.0, 1.0, 1.0 / Q, 1.0 }, w0, wm));
            break;

        case FilterType::lowCut:
        case FilterType::highCut:
            designCut (d, type == FilterType::lowCut, w0, wm, Q, slopeIndex);
            break;

        default:
            break;
    }
    return d;
}
} // namespace zt
