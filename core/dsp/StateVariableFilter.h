#pragma once

#include "core/dsp/FilterDesigner.h"

namespace zt
{
// Two-channel trapezoidal (zero-delay-feedback) state-variable filter in single precision.
// Types: 0 low-pass, 1 high-pass, 2 band-pass (0 dB peak), 3 notch, 4 bell, 5 low shelf,
// 6 high shelf, 7 all-pass, 8 tilt. The owner sets sampleRate before setup() and clears the
// states (ic1eq, ic2eq) itself. A default-constructed filter passes the signal unchanged.
struct StateVariableFilter
{
    int type = 4;
    double sampleRate = 48000.0;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;  // integrator gains
    float m0 = 1.0f, m1 = 0.0f, m2 = 0.0f;  // output mix of input, band and low outputs
    float k = 1.0f;                         // damping
    float g = 0.1f;                         // frequency warp
    float ic1eq[2] {}, ic2eq[2] {};

    // Computes the coefficients (frequency 5 Hz .. 0.49 fs, Q at least 0.025); leaves the states.
    // The arguments and rate of the call before, again, leave the coefficients as they are.
    void setup (int type, float freqHz, float q, float gainDb) noexcept;

    // What the last setup() was given (type -1 before the first).
    struct SetupArguments
    {
        int type = -1;
        float freqHz = 0.0f, q = 0.0f, gainDb = 0.0f;
        double sampleRate = 0.0;
    } lastSetup;

    // channel 0 or 1
    inline float processSample (float x, int channel) noexcept
    {
        const float v3 = x - ic2eq[channel];
        const float v1 = a1 * ic1eq[channel] + a2 * v3;
        const float v2 = ic2eq[channel] + a2 * ic1eq[channel] + a3 * v3;
        ic1eq[channel] = 2.0f * v1 - ic1eq[channel];
        ic2eq[channel] = 2.0f * v2 - ic2eq[channel];
        return m0 * x + m1 * v1 + m2 * v2;
    }

    // Response of the current setting in dB.
    float magnitudeDb (float freqHz) const noexcept;
};

// Up to eight sections of a FilterDesign run as state-variable sections in double precision, two
// channels. The state-variable form lets the coefficients move smoothly from one design to the
// next. Per sample frame: tick() once, then processSample() for each channel.
class SvfCascade
{
public:
    static constexpr int maxSections = FilterDesign::maxSections;

    struct Coefficients
    {
        double g = 0.1, k = 1.4, m0 = 1.0, m1 = 0.0, m2 = 0.0;
    };

    struct Section
    {
        Coefficients current, target, step { 0.0, 0.0, 0.0, 0.0, 0.0 };
        double a1 = 0.0, a2 = 0.0, a3 = 0.0;  // integrator gains of the current values
        int rampLeft = 0;
        bool firstOrder = false;
        double state[2][2] {};  // [first, second integrator][channel]

        // The same section multiplied out for the sample loop: with v = x - s2, the output is
        // d0 x + d1 s1 + d2 s2 and the next states are s1 := c11 s1 + e1 v and
        // s2 := s2 + c21 s1 + e2 v. Only one multiply and one add then lie between a section's
        // input and its output. A first-order section keeps s2 at 0 (d2 = c21 = e2 = 0).
        // Derived in updateGains().
        double d0 = 1.0, d1 = 0.0, d2 = 0.0;
        double c11 = -1.0, e1 = 0.0, c21 = 0.0, e2 = 0.0;

        // The state-variable equivalent of a digital section.
        static Coefficients convert (const FilterDesign::Section& s) noexcept;

        // Takes coefficients at once (no ramp); the states are left alone, except that a section
        // turning first order drops its second integrator.
        void set (const Coefficients& c, bool isFirstOrder) noexcept;

        // The integrator gains (and the sample-loop form) from the current values.
        void updateGains() noexcept;

        // Advances the coefficient ramp by one sample frame.
        void tick() noexcept
        {
            if (rampLeft <= 0)
                return;
            if (--rampLeft == 0)
            {
                current = target;
            }
            else
            {
                current.g += step.g;
                current.k += step.k;
                current.m0 += step.m0;
                current.m1 += step.m1;
                current.m2 += step.m2;
            }
            updateGains();
        }

        void clearState() noexcept
        {
            state[0][0] = state[0][1] = state[1][0] = state[1][1] = 0.0;
        }

        inline double processSample (double x, int c) noexcept
        {
            const double s1 = state[0][c], s2 = state[1][c];
            const double y = d0 * x + (d1 * s1 + d2 * s2);
            const double v = x - s2;
            state[0][c] = c11 * s1 + e1 * v;
            state[1][c] = s2 + (c21 * s1 + e2 * v);
            return y;
        }
    };

    Section sections[maxSections];
    int count = 0;  // sections in use
    double gain = 1.0, targetGain = 1.0, gainStep = 0.0;
    int gainRampLeft = 0;

    // Switches to a design at once and clears the states.
    void setDesign (const FilterDesign& design) noexcept;

    // Moves to a design over numSamples sample frames. A design with another section count is
    // set at once; a section that changes between first and second order switches at once and
    // clears its own state.
    void rampToDesign (const FilterDesign& design, int numSamples) noexcept;

    // Advances every coefficient ramp and the gain ramp by one sample frame.
    void tick() noexcept
    {
        for (int i = 0; i < count; ++i)
            sections[i].tick();
        if (gainRampLeft > 0)
        {
            if (--gainRampLeft == 0)
                gain = targetGain;
            else
                gain += gainStep;
        }
    }

    // x through the sections of one channel, without the overall gain.
    inline double processSections (double x, int channel) noexcept
    {
        for (int i = 0; i < count; ++i)
            x = sections[i].processSample (x, channel);
        return x;
    }

    // x through the sections of one channel, times the overall gain.
    inline double processSample (double x, int channel) noexcept { return processSections (x, channel) * gain; }

    // Zeroes the states of both channels; the design stays.
    void clear() noexcept
    {
        for (auto& s : sections)
            s.clearState();
    }
};
} // namespace zt
