/*
 * Checks the coefficient tables of the true-peak interpolators first, then the detectors that read
 * them. The table tests establish symmetry, gain and the reversed order of the phases, and compare
 * each phase's output with a sine evaluated at the fractional time it stands for. The detector
 * tests then slide windows over sampled tones, or place a single impulse, and bound the reading.
 * Windows run oldest sample first throughout, so the newest sample sits at the highest index.
 */
#include "core/dsp/TruePeak.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

using namespace zt;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Ties one oversampling kernel to its phase table and its detector, so that a test can loop over
// both lengths. The pointers are borrowed from the table accessors.
struct KernelCase
{
    const char* name;
    const float* kernel;
    const float* phases;
    int taps;
    int phaseLength;
    // Takes no length: the caller must supply phaseLength readable floats.
    float (*peak) (const float*) noexcept;
};

std::vector<KernelCase> kernelCases()
{
    // The order must follow the fields: kernel and phases have the same type, so swapping them
    // would still compile.
    return { { "1025", sinc8xKernel1025(), sinc8xPhases1025(), sinc8xTaps1025, sinc8xPhaseLength1025, sinc8xPeak1025 },
             { "257", sinc8xKernel257(), sinc8xPhases257(), sinc8xTaps257, sinc8xPhaseLength257, sinc8xPeak257 } };
}

// Phase p of the table over a history of the last L samples, oldest first.
double phaseOutput (const KernelCase& c, int p, const std::vector<double>& last)
{
    // Summed in double so that rounding stays far below the tolerances of the tests.
    double sum = 0.0;
    for (int j = 0; j < c.phaseLength; ++j)
        sum += (double) c.phases[p * c.phaseLength + j] * last[(size_t) j];
    return sum;
}

// Level of an amplitude; 0 gives minus infinity, so a silent reading fails any lower bound.
double dB (double x) { return 20.0 * std::log10 (x); }
} // namespace

TEST (TruePeak, Bs1770InterpolatorTranscription)
{
    for (int j = 0; j < 12; ++j)
    {
        // Phases 3 and 2 are phases 0 and 1 reversed, so the two sums checked below settle all
        // four.
        EXPECT_EQ (bs1770Phases[3][j], bs1770Phases[0][11 - j]) << j;
        EXPECT_EQ (bs1770Phases[2][j], bs1770Phases[1][11 - j]) << j;
    }
    // The sums of the standard's table.
    EXPECT_NEAR (std::accumulate (bs1770Phases[0], bs1770Phases[0] + 12, 0.0), 1.0015869, 1.0e-7);
    EXPECT_NEAR (std::accumulate (bs1770Phases[1], bs1770Phases[1] + 12, 0.0), 0.9730225, 1.0e-7);
}

TEST (TruePeak, KernelsAreNormalisedSymmetricSincs)
{
    for (const auto& c : kernelCases())
    {
        SCOPED_TRACE (c.name);
        const int centre = c.taps / 2;
        double sum = 0.0;
        for (int i = 0; i < c.taps; ++i)
        {
            sum += c.kernel[i];
            EXPECT_EQ (c.kernel[i], c.kernel[c.taps - 1 - i]) << i;
        }
        // A sum of 8 spread over eight phases leaves each with a gain of about 1.
        EXPECT_NEAR (sum, 8.0, 8.0 * 1.0e-6);

        // The centre is the sinc's 1/8 with the window's 1, scaled like every tap; the other
        // multiples of 8 from the centre fall on the sinc's zeros.
        EXPECT_NEAR (c.kernel[centre], 1.0, 2.0e-3);
        for (int t = 8; t <= centre; t += 8)
            EXPECT_NEAR (c.kernel[centre + t], 0.0, 1.0e-7) << t;
        // Four taps are half an input sample, where a sinc is about 0.64; twelve are one and a
        // half, where it is about -0.21.
        EXPECT_GT (c.kernel[centre + 4], 0.5f);
        EXPECT_LT (c.kernel[centre + 12], 0.0f);
    }
}

TEST (TruePeak, PhasesInterpolateBandLimitedSignals)
{
    struct Case
    {
        double rate, freq, phase0Tolerance, otherTolerance;
    };
    for (const auto& c : kernelCases())
    {
        const int delay = c.phaseLength / 2; // 64 or 16
        // The shorter kernel has a wider transition band, so its upper tone is lower and its
        // fractional phases get ten times the tolerance.
        const bool longKernel = c.taps == sinc8xTaps1025;
        const Case rows[] = { { 48000.0, 997.0, 1.0e-4, 2.0e-4 },
                              { 48000.0, longKernel ? 19000.0 : 16000.0, 1.0e-4, longKernel ? 2.0e-4 : 2.0e-3 },
                              { 44100.0, 12345.0, 1.0e-4, longKernel ? 2.0e-4 : 2.0e-3 } };
        for (const auto& row : rows)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string (row.freq));
            for (int n : { 1000, 1003, 1777 })
            {
                std::vector<double> last ((size_t) c.phaseLength);
                // The last entry, j = phaseLength - 1, is sample n. The cast gives the phases
                // input rounded to float.
                for (int j = 0; j < c.phaseLength; ++j)
                    last[(size_t) j] = (double) (float) std::sin (2.0 * pi * row.freq * (n - c.phaseLength + 1 + j) / row.rate);

                for (int p = 0; p < 8; ++p)
                {
                    // Phase p reads p/8 of a sample after the centre of the window: with the long
                    // kernel, n = 1000 and p = 4 stand for time 936.5.
                    const double expected = std::sin (2.0 * pi * row.freq * (n - delay + p / 8.0) / row.rate);
                    EXPECT_NEAR (phaseOutput (c, p, last), expected, p == 0 ? row.phase0Tolerance : row.otherTolerance)
                        << "phase " << p << " n " << n;
                }
            }
        }

        // A constant 1 comes out of every phase at about 1.
        const std::vector<double> ones ((size_t) c.phaseLength, 1.0);
        for (int p = 0; p < 8; ++p)
            EXPECT_NEAR (phaseOutput (c, p, ones), 1.0, 5.0e-5) << c.name << " phase " << p;
    }
}

TEST (TruePeak, TablesAreBuiltOnceForConcurrentFirstCallers)
{
    // Each thread writes only its own row, so no lock is needed; the joins come before anything is
    // read.
    const float* seen[8][4] {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&seen, t]
                              {
                                  seen[t][0] = sinc8xPhases1025();
                                  seen[t][1] = sinc8xKernel257();
                                  seen[t][2] = sinc8xPhases257();
                                  seen[t][3] = sinc8xKernel1025();
                              });
    for (auto& t : threads)
        t.join();
    // Compares addresses, not contents: every thread must have been given the same table.
    for (int t = 1; t < 8; ++t)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (seen[t][k], seen[0][k]);
    // Reversed phases: phase 0 starts on the kernel's last tap, phase 1 on one past the kernel.
    EXPECT_EQ (seen[0][0][64], seen[0][3][512]);
    EXPECT_EQ (seen[0][0][0], seen[0][3][1024]);
    EXPECT_EQ (seen[0][0][sinc8xPhaseLength1025], 0.0f);
    // Entry j of phase p is tap 8 (L - 1 - j) + p, so the newest entry of phase 1 is tap 1.
    EXPECT_EQ (seen[0][2][2 * sinc8xPhaseLength257 - 1], seen[0][1][1]);
}

// EBU Tech 3341 true-peak signals 15 to 19, measured over a second of the running signal by the
// limiter's detector and by the eight phases of the 257-tap table.
TEST (TruePeak, DetectorsReadTheTruePeakOfEbuSignals)
{
    struct Case
    {
        const char* name;
        double amplitude, divisor, phaseDegrees, expectedDb;
    };
    const Case cases[] = { { "15: fs/4, 0 deg", 0.5, 4.0, 0.0, -6.0 },
                           { "16: fs/4, 45 deg", 0.5, 4.0, 45.0, -6.0 },
                           { "17: fs/6, 60 deg", 0.5, 6.0, 60.0, -6.0 },
                           { "18: fs/8, 67.5 deg", 0.5, 8.0, 67.5, -6.0 },
                           { "19: fs/4, 45 deg, 1.41", 1.41, 4.0, 45.0, 3.0 } };

    // The tones are defined in samples per period, so the rate changes only how many samples are
    // run.
    for (double rate : { 48000.0, 44100.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string ((int) rate));
            const int length = (int) rate;
            std::vector<float> x ((size_t) length);
            float samplePeak = 0.0f;
            for (int i = 0; i < length; ++i)
            {
                x[(size_t) i] = (float) (c.amplitude * std::sin (2.0 * pi * i / c.divisor + c.phaseDegrees * pi / 180.0));
                samplePeak = std::max (samplePeak, std::abs (x[(size_t) i]));
            }

            float limiter = 0.0f, meter = 0.0f;
            // Starting at 2000 keeps both windows inside the buffer and filled with the running
            // tone; each ends on sample n.
            for (int n = 2000; n < length; ++n)
            {
                limiter = std::max (limiter, limiterTruePeak (x.data() + n - (sinc8xPhaseLength1025 - 1)));
                meter = std::max (meter, sinc8xPeak257 (x.data() + n - (sinc8xPhaseLength257 - 1)));
            }
            for (float reading : { limiter, meter })
            {
                EXPECT_LE (dB (reading), c.expectedDb + 0.2);
                EXPECT_GE (dB (reading), c.expectedDb - 0.4);
            }
            // At fs/4 and 45 degrees every sample sits at 0.707 of the amplitude: 0.5 gives 0.354,
            // about -9 dB against a true peak of -6. The 60 and 67.5 degree cases miss by less
            // than 2.5 dB and are left out.
            if (c.phaseDegrees == 45.0)
                EXPECT_LT (dB (samplePeak), c.expectedDb - 2.5); // the samples alone miss the peak
        }
}

// The limiter's detector covers the interval between 64 and 63 samples back: an impulse there
// reads about 1 through both of its interpolators, one further away much less.
TEST (TruePeak, LimiterDetectorLooksBetween64And63SamplesBack)
{
    struct Case
    {
        int back;
        float low, high;
    };
    const Case cases[] = { { 64, 0.97f, 1.01f }, { 63, 0.97f, 1.01f }, { 65, 0.0f, 0.25f }, { 62, 0.0f, 0.25f },
                           { 69, 0.0f, 0.1f }, { 58, 0.0f, 0.1f }, { 0, 0.0f, 0.01f }, { 128, 0.0f, 0.01f } };
    for (const auto& c : cases)
    {
        float last[sinc8xPhaseLength1025] {};
        // Index 128 is the newest sample, so 64 back is index 64.
        last[128 - c.back] = 1.0f;
        const float peak = limiterTruePeak (last);
        EXPECT_GE (peak, c.low) << c.back;
        EXPECT_LE (peak, c.high) << c.back;

        // The BS.1770-4 phases alone over the samples 69 down to 58 back.
        const float bs = bs1770Peak (last + 128 - 69);
        // Impulses 0 and 128 back fall outside these twelve samples and read 0, which the upper
        // bound also accepts.
        if (c.back == 64 || c.back == 63)
            EXPECT_NEAR (bs, 0.9721679687f, 1.0e-7f) << c.back;
        else
            EXPECT_LT (bs, 0.21f) << c.back;
    }
}
