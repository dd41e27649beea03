/*
 * Measures the delay styles by sending known signals through DelayEngine and reading levels,
 * spectra and steps from the output. throughStage drives the character stage of one channel
 * directly, while echoSpectrumDb runs an impulse through the whole engine. Both build a new engine
 * and prepare it for the sample rate before a style is set, so no state passes from one
 * measurement to the next.
 */
#include "core/dsp/DelayEngine.h"
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <vector>

using namespace zt;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

int styleIndex (const char* name)
{
    for (int i = 0; i < numDelayStyles; ++i)
        if (juce::String (delayStyles[i].name) == name)
            return i;
    // An unknown name gives -1, which throughStage hands on as it is, so names in the tests must
    // match the table's spelling and case.
    return -1;
}

// The character stage of one channel, set up for a style and amount, run over a signal.
std::vector<float> throughStage (double fs, const char* style, float amount, const std::vector<float>& x)
{
    DelayEngine engine;
    engine.prepare (fs);
    engine.applyStyle (styleIndex (style), amount);
    std::vector<float> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = engine.processCharacter (0, x[i], 1.0f);
    return y;
}

std::vector<float> sine (double fs, double freq, float amplitude, int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * pi * freq * i / fs);
    return x;
}

// Magnitude of one frequency over [start, start + length).
double magnitude (const std::vector<float>& x, int start, int length, double freq, double fs)
{
    // A single DFT bin. The factor 2 / length makes a sine of amplitude 0.1 read 0.1 when the
    // window holds whole cycles: 500 Hz at 48 kHz over 24000 samples is exactly 250.
    std::complex<double> acc;
    for (int i = 0; i < length; ++i)
        acc += (double) x[(size_t) (start + i)] * std::polar (1.0, -2.0 * pi * freq * i / fs);
    return std::abs (acc) * 2.0 / length;
}

// Echo of an impulse through a clean digital engine with the given style, as a spectrum (dB).
std::vector<double> echoSpectrumDb (double fs, int style, int order)
{
    DelaySettings s;
    s.mode = DelayEngine::digital;
    s.timeLeftMs = s.timeRightMs = 100.0f;
    s.modDepth = 0.0f;
    s.lowCutHz = 10.0f;
    s.highCutHz = 20000.0f;
    s.drive = 0.0f;
    s.feedback = 0.0f;
    s.style = style;
    DelayEngine engine;
    engine.prepare (fs);
    // Room for the 100 ms delay plus one FFT length: 9600 + 32768 samples at 96 kHz and order 15,
    // which leaves 128 samples for the last block.
    const int t = (int) (0.1 * fs), n = 1 << order;
    std::vector<float> in ((size_t) (t + n), 0.0f), out (in.size());
    in[0] = 0.01f;
    for (size_t start = 0; start < in.size(); start += 256)
    {
        const int len = (int) std::min<size_t> (256, in.size() - start);
        engine.process (in.data() + start, in.data() + start, out.data() + start, out.data() + start, len, s);
    }
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) (2 * n), 0.0f);
    // The window opens 32 samples before the nominal echo, so filter ringing ahead of the peak is
    // included.
    std::copy (out.begin() + t - 32, out.begin() + t - 32 + n, data.begin());
    fft.performFrequencyOnlyForwardTransform (data.data(), true);
    std::vector<double> db ((size_t) (n / 2));
    // Dividing by the impulse level makes a unity echo read 0 dB, and the floor keeps an empty bin
    // at -240 dB instead of minus infinity.
    for (int i = 0; i < n / 2; ++i)
        db[(size_t) i] = 20.0 * std::log10 (std::max ((double) data[(size_t) i] / 0.01, 1.0e-12));
    return db;
}
} // namespace

TEST (SpaceDelayStyles, TableNamesInOrder)
{
    const char* names[] = { "Clean", "Studio Tape", "Cassette", "Roller Echo", "Oil Can", "Bucket Brigade",
                            "BBD Chorus", "Telephone", "AM Radio", "Sampler 12-bit", "Crushed 8-bit",
                            "Tube Echo", "Fuzz Echo", "Dark Dub", "Thin Air", "Haze", "Squash" };
    // DelaySettings picks a style by its index, so order matters as much as spelling. The loop
    // indexes names too: a new style needs its name here at the same position.
    for (int i = 0; i < numDelayStyles; ++i)
    {
        EXPECT_STREQ (delayStyles[i].name, names[i]);
        EXPECT_EQ (delayStyles[i].reserved, 0.0f);
    }
}

TEST (SpaceDelayStyles, LogCoshIsExactEnoughForTheDifferenceQuotient)
{
    // The saturators divide differences of it by steps down to 1e-6, so its error must stay far
    // below 1e-12, on both sides of the switch to the series.
    for (double x : { 0.0, 1.0e-7, 1.0e-3, 0.05, 0.2, 0.2999, 0.3, 0.3001, 0.7, 3.0, 20.0, 400.0 })
        for (double sign : { 1.0, -1.0 })
        {
            const long double v = (long double) (sign * x);
            const long double exact = std::log (std::cosh (v));
            // The allowance grows with the result: 2e-16 at zero, about 8e-14 at 400, where log
            // cosh is near 399.3.
            EXPECT_NEAR ((long double) DelayEngine::logCosh (sign * x), exact, 2.0e-16L * (1.0L + std::abs (exact))) << sign * x;
        }
}

TEST (SpaceDelayStyles, TelephoneFiltersPeakAtZeroDb)
{
    // The style's echo against a clean echo: the stage's own response, measured.
    const double fs = 96000.0;
    const int order = 15;
    const auto styled = echoSpectrumDb (fs, styleIndex ("Telephone"), order);
    const auto clean = echoSpectrumDb (fs, 0, order);
    const double binHz = fs / (1 << order);
    double peak = -100.0, peakHz = 0.0;
    for (size_t b = (size_t) (50.0 / binHz); b < (size_t) (20000.0 / binHz); ++b)
        if (styled[b] - clean[b] > peak)
        {
            peak = styled[b] - clean[b];
            peakHz = (double) b * binHz;
        }
    EXPECT_NEAR (peak, 0.0, 0.1);
    EXPECT_GT (peakHz, 1000.0);
    EXPECT_LT (peakHz, 3000.0);
    // A telephone band: the lows and highs are well down.
    EXPECT_LT (styled[(size_t) (100.0 / binHz)] - clean[(size_t) (100.0 / binHz)], -20.0);
    EXPECT_LT (styled[(size_t) (12000.0 / binHz)] - clean[(size_t) (12000.0 / binHz)], -20.0);
}

TEST (SpaceDelayStyles, CrushedHoldsAndQuantises)
{
    struct Case { double fs; float amount; double meanHold; float step; };
    const Case cases[] = {
        { 44100.0, 1.0f, 4.0, 1.0f / 128.0f },
        { 48000.0, 1.0f, 48000.0 / 11025.0, 1.0f / 128.0f },
        { 48000.0, 0.0f, 1.0, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto x = sine (c.fs, 2345.0, 0.7f, 20000);
        const auto y = throughStage (c.fs, "Crushed 8-bit", c.amount, x);
        int changes = 0;
        // Two neighbouring holds that round to the same level count as one long hold. At 11025
        // holds per second the 2345 Hz sine turns about 77 degrees per hold, so this is too rare
        // to upset the mean.
        for (size_t i = 1; i < y.size(); ++i)
            changes += std::abs (y[i] - y[i - 1]) > 1.0e-6f;
        EXPECT_NEAR ((double) (y.size() - 1) / changes, c.meanHold, 0.05) << c.fs << " amount " << c.amount;
        for (size_t i = 0; i < y.size(); ++i)
        {
            // A step of 0 means no quantiser is expected, and the output must then equal the input
            // to within float rounding.
            if (c.step > 0.0f)
                ASSERT_NEAR (std::round (y[i] / c.step) * c.step, y[i], 1.0e-7f) << i;
            else
                ASSERT_NEAR (y[i], x[i], 6.0e-8f) << i;
        }
    }
}

TEST (SpaceDelayStyles, AmountZeroLeavesOnlyTheCurveAtDriveOne)
{
    // A full-scale sine through tanh at drive 1 has a known third harmonic; drive 2.4 (the
    // style's own) has a much stronger one. Nothing else may be added: no hiss, no wow.
    const double fs = 48000.0, f = 1000.0;
    const int n = 48000;
    const auto x = sine (fs, f, 1.0f, n);
    std::vector<float> reference ((size_t) n);
    for (int i = 0; i < n; ++i)
        reference[(size_t) i] = (float) std::tanh (x[(size_t) i]);
    // The second half is 24000 samples, so 1000, 1500 and 3000 Hz all complete whole cycles and
    // the sine does not leak into the 1500 Hz hiss reading.
    const auto h3 = [&] (const std::vector<float>& y) {
        return 20.0 * std::log10 (magnitude (y, n / 2, n / 2, 3 * f, fs) / magnitude (y, n / 2, n / 2, f, fs));
    };

    const auto y0 = throughStage (fs, "Cassette", 0.0f, x);
    EXPECT_NEAR (h3 (y0), h3 (reference), 0.2);
    EXPECT_LT (20.0 * std::log10 (magnitude (y0, n / 2, n / 2, 1500.0, fs)), -110.0);  // no hiss between the harmonics

    const auto y1 = throughStage (fs, "Cassette", 1.0f, x);
    EXPECT_GT (h3 (y1), h3 (reference) + 6.0);

    DelayEngine engine;
    engine.prepare (fs);
    engine.applyStyle (styleIndex ("Cassette"), 0.0f);
    EXPECT_EQ (engine.styleModulation (0), 0.0f);
    engine.applyStyle (styleIndex ("Cassette"), 1.0f);
    // One reading may be zero even with wow present, so the largest of 1000 is taken.
    float swing = 0.0f;
    for (int i = 0; i < 1000; ++i)
        swing = std::max (swing, std::abs (engine.styleModulation (1)));
    EXPECT_GT (swing, 0.0f);
}

TEST (SpaceDelayStyles, BucketBrigadeCompanderRestoresSteadyLevels)
{
    const double fs = 48000.0;
    // A compressor whose expander did not undo it would shift the gain with level, hence three
    // levels across 20 dB. Only the second half second is measured, after the envelopes have had
    // time to settle.
    for (float levelDb : { -30.0f, -20.0f, -10.0f })
    {
        const auto x = sine (fs, 500.0, std::pow (10.0f, levelDb / 20.0f), 48000);
        const auto y = throughStage (fs, "Bucket Brigade", 1.0f, x);
        const double gainDb = 20.0 * std::log10 (magnitude (y, 24000, 24000, 500.0, fs) / magnitude (x, 24000, 24000, 500.0, fs));
        EXPECT_NEAR (gainDb, 0.0, 1.5) << levelDb;
    }
}
