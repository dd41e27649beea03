#pragma once

namespace zt
{
// A gain and up to eight first- or second-order digital sections,
// H(z) = gain * prod (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
// The default design passes the signal unchanged.
struct FilterDesign
{
    static constexpr int maxSections = 8;

    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        bool firstOrder = false;  // then b2 = a2 = 0
    };

    Section sections[maxSections];
    int count = 0;
    double gain = 1.0;

    // Appends a section while there is room; returns false when the design is full.
    bool append (const Section& s) noexcept;

    // Response of the whole design in dB (frequency limited to just below Nyquist, floor -200 dB).
    double magnitudeDb (double freqHz, double sampleRate) const noexcept;
};

// Band types of designFilter.
struct FilterType
{
    enum : int { bell = 0, lowShelf, highShelf, lowCut, highCut, notch, bandPass, tilt, air };
};

// Analog prototype (num0 + num1 s + num2 s^2) / (den0 + den1 s + den2 s^2), band frequency at
// 1 rad/s; den2 = 0 makes it first order.
struct AnalogBiquad
{
    double num0 = 1.0, num1 = 0.0, num2 = 0.0, den0 = 1.0, den1 = 0.0, den2 = 0.0;

    // |H(jW)|^2
    double power (double W) const noexcept;
};

// Designs an equaliser band: type (FilterType), frequency, gain, Q and, for the cut types, the
// slope index 0..8 (6, 12, 18, 24, 30, 36, 48, 72, 96 dB per octave). Out-of-range values are
// clamped; an unknown type gives the unity design. Pure; callable from any thread, no allocation.
FilterDesign designFilter (int type, double freqHz, double gainDb, double q, int slopeIndex, double sampleRate) noexcept;

// The steps of the design, w0 being the band frequency in radians per sample.
// Matched section: poles by the matched z-transform, numerator matched in magnitude at DC, at
// Nyquist and at wm.
FilterDesign::Section matchedBiquad (const AnalogBiquad& proto, double w0, double wm) noexcept;
// The matched section with its numerator refitted by least squares of the relative power error
// between wMin and Nyquist (frequencies where the prototype is below floorDb are ignored).
FilterDesign::Section fitBiquad (const AnalogBiquad& proto, double w0, const FilterDesign::Section& matched,
                                 double wMin, double floorDb) noexcept;
// Worst deviation in dB of a section from the prototype between wMin and Nyquist.
double biquadErrorDb (const AnalogBiquad& proto, double w0, const FilterDesign::Section& s, double wMin,
                      double floorDb) noexcept;
// The matched section, or its refit when that follows the prototype better (high bands only).
FilterDesign::Section designSection (const AnalogBiquad& proto, double w0, double wm, double floorDb) noexcept;
} // namespace zt
