#include "core/scan/ReferenceAnalysis.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

using namespace zt;

namespace
{
constexpr double twoPi = 6.283185307179586;

int firstOf (const Chroma& c) { return (int) (std::max_element (c.begin(), c.end()) - c.begin()); }

double midiToHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

// A tone with a few harmonics, faded in and out over 5 ms.
void addTone (std::vector<float>& out, double fs, double start, double length, double frequency, float gain)
{
    const int first = (int) (start * fs), count = (int) (length * fs);
    const int fade = (int) (0.005 * fs);
    for (int i = 0; i < count && first + i < (int) out.size(); ++i)
    {
        const double t = i / fs;
        const double env = std::min ({ 1.0, (double) i / fade, (double) (count - i) / fade });
        double v = 0.0;
        for (int h = 1; h <= 4; ++h)
            v += std::sin (twoPi * frequency * h * t) / (h * h);
        out[(size_t) (first + i)] += (float) (gain * env * v);
    }
}

void addKick (std::vector<float>& out, double fs, double start)
{
    const int first = (int) (start * fs);
    double phase = 0.0;
    for (int i = 0; i < (int) (0.25 * fs) && first + i < (int) out.size(); ++i)
    {
        const double t = i / fs;
        phase += twoPi * (50.0 + 80.0 * std::exp (-t * 40.0)) / fs;
        out[(size_t) (first + i)] += (float) (0.8 * std::exp (-t * 14.0) * std::sin (phase));
    }
}

struct Chord { int root; int third; int fifth; int bass; };   // MIDI notes

// One chord per bar at the tempo: bass note, triad and a kick on every beat.
std::vector<float> progression (const std::vector<Chord>& chords, int repeats, double bpm, double fs)
{
    const double beat = 60.0 / bpm, bar = 4.0 * beat;
    std::vector<float> out ((size_t) (chords.size() * repeats * bar * fs + fs), 0.0f);
    int b = 0;
    for (int r = 0; r < repeats; ++r)
        for (const auto& c : chords)
        {
            const double start = b++ * bar;
            for (int k = 0; k < 4; ++k)
            {
                addKick (out, fs, start + k * beat);
                addTone (out, fs, start + k * beat, beat * 0.9, midiToHz (c.bass), 0.3f);
            }
            for (int n : { c.root, c.third, c.fifth })
                addTone (out, fs, start, bar * 0.95, midiToHz (n), 0.12f);
        }
    return out;
}
} // namespace

TEST (ReferenceAnalysis, ProgressionsGiveKeyAndMode)
{
    // Am F G Am; C F G C; Dm G Dm G
    struct Case { const char* name; std::vector<Chord> chords; int key; int mode; };
    const Case cases[] = {
        { "A minor", { { 69, 72, 76, 45 }, { 65, 69, 72, 41 }, { 67, 71, 74, 43 }, { 69, 72, 76, 45 } }, 9, scaleAeolian },
        { "C major", { { 60, 64, 67, 48 }, { 65, 69, 72, 41 }, { 67, 71, 74, 43 }, { 60, 64, 67, 48 } }, 0, scaleIonian },
        { "D Dorian", { { 62, 65, 69, 50 }, { 67, 71, 74, 43 }, { 62, 65, 69, 50 }, { 67, 71, 74, 43 } }, 2, scaleDorian },
    };
    for (const auto& c : cases)
        for (double fs : { 44100.0, 48000.0 })
        {
            const auto audio = progression (c.chords, 3, 120.0, fs);
            const auto r = analyseReference (audio.data(), (int) audio.size(), fs, 0.0);
            EXPECT_TRUE (r.valid) << c.name;
            EXPECT_EQ (r.key, c.key) << c.name << " " << fs;
            EXPECT_EQ (r.mode, c.mode) << c.name << " " << fs;
            EXPECT_GT (r.confidence, 0.5f) << c.name << " " << fs;
            EXPECT_LE (r.confidence, 1.0f) << c.name << " " << fs;
        }
}

TEST (ReferenceHarmony, SpectralPeakLimits)
{
    // A flat floor at -60 dB with one three-bin peak; the bin width puts the peak bin on the frequency.
    struct Case { double frequency; float left; float right; bool kept; double expected; };
    const Case cases[] = {
        { 2100.0, -20.0f, -20.0f, true, 2100.0 },     // equal neighbours: no offset, the limit is inclusive
        { 27.0, -20.0f, -20.0f, true, 27.0 },
        { 26.9, -20.0f, -20.0f, false, 0.0 },
        { 2100.5, -20.0f, -20.0f, false, 0.0 },
        { 1000.0, -14.0f, -20.0f, true, 0.0 },        // leaning left: (k + d) x width with d = -3 / 14
    };
    for (const auto& c : cases)
    {
        const int k = 1024;
        const double binWidth = c.frequency / k;
        std::vector<float> levels (4097, -60.0f), magnitudes (4097, 0.001f);
        levels[k - 1] = c.left;
        levels[k] = -10.0f;
        levels[k + 1] = c.right;
        magnitudes[k] = 2.0f;
        const auto peaks = findSpectralPeaks (levels.data(), magnitudes.data(), binWidth);
        ASSERT_EQ (peaks.size(), c.kept ? 1u : 0u) << c.frequency;
        if (! c.kept)
            continue;
        const double offset = c.left == c.right ? 0.0 : 0.5 * (c.left - c.right) / (c.left + 20.0 + c.right);
        EXPECT_NEAR (peaks[0].frequency, (k + offset) * binWidth, 1e-6) << c.frequency;
        if (c.expected > 0.0)
            EXPECT_DOUBLE_EQ (peaks[0].frequency, c.expected);
        // Weight: magnitude x (prominence over the +-15 bin average - 4 dB).
        const float average = (28.0f * -60.0f + c.left + c.right - 10.0f) / 31.0f;
        EXPECT_NEAR (peaks[0].weight, 2.0f * (-10.0f - average - 4.0f), 1e-3f);
    }

    // A bump less than 6 dB above its surroundings is no peak.
    std::vector<float> levels (4097, -60.0f), magnitudes (4097, 0.001f);
    levels[500] = -54.5f;
    EXPECT_TRUE (findSpectralPeaks (levels.data(), magnitudes.data(), 1.0).empty());
}

TEST (ReferenceHarmony, HarmonicReduction)
{
    struct Case { double low; float lowWeight; double high; float highWeight; float reduced; };
    const Case cases[] = {
        { 100.0, 1.0f, 300.0, 1.0f, 0.25f },      // third harmonic of a strong peak
        { 100.0, 1.0f, 500.0, 1.0f, 0.25f },
        { 100.0, 1.0f, 600.0, 1.0f, 0.25f },
        { 100.0, 1.0f, 307.0, 1.0f, 0.25f },      // within 2.5 % of the ratio
        { 100.0, 1.0f, 308.0, 1.0f, 1.0f },       // outside it
        { 100.0, 1.0f, 200.0, 1.0f, 1.0f },       // octaves are left alone
        { 100.0, 1.0f, 400.0, 1.0f, 1.0f },
        { 100.0, 0.4f, 300.0, 1.0f, 1.0f },       // the lower peak must exceed 0.4 x the upper one
    };
    for (const auto& c : cases)
    {
        std::vector<SpectralPeak> peaks { { c.low, c.lowWeight }, { c.high, c.highWeight } };
        reduceHarmonics (peaks);
        EXPECT_FLOAT_EQ (peaks[0].weight, c.lowWeight) << c.high;
        EXPECT_FLOAT_EQ (peaks[1].weight, c.reduced * c.highWeight) << c.high;
    }

    // Several lower peaks reduce one upper peak in turn: 600 Hz is 6 x 100 and 3 x 200.
    std::vector<SpectralPeak> peaks { { 100.0, 1.0f }, { 200.0, 1.0f }, { 600.0, 1.0f } };
    reduceHarmonics (peaks);
    EXPECT_FLOAT_EQ (peaks[2].weight, 0.0625f);
}

TEST (ReferenceHarmony, SilentFramesMakeNoRecord)
{
    // 8192-sample frames every 1024 samples: only frames reaching into the tone are analysed.
    DecimatedSignal signal;
    signal.rate = 12000.0;
    const int silent = 8192 + 4 * 1024, tone = 3 * 1024;
    signal.samples.assign ((size_t) (silent + tone), 0.0f);
    for (int i = silent; i < silent + tone; ++i)
        signal.samples[(size_t) i] = 0.5f * (float) std::sin (twoPi * 220.0 * i / signal.rate);

    RhythmAnalysis rhythm;
    rhythm.rate = signal.rate;
    rhythm.period = 46.875;
    const auto frames = collectHarmonyFrames (signal, rhythm);
    const int frameCount = (silent + tone - 8192) / 1024 + 1;
    const int reaching = frameCount - (silent - 8192) / 1024 - 1;
    ASSERT_EQ ((int) frames.frames.size(), reaching);
    EXPECT_NEAR (frames.frames.front().time, ((silent - 8192) / 1024 + 1) * 1024 / signal.rate + 8192 / 2 / signal.rate, 1e-9);
    EXPECT_EQ (firstOf (frames.trebleChroma), 9);   // 220 Hz is an A
    EXPECT_GT (frames.treblePeakTotal, 0.0f);
    EXPECT_EQ (frames.bassPeakTotal, 0.0f);

    signal.samples.assign (signal.samples.size(), 0.0f);
    EXPECT_TRUE (collectHarmonyFrames (signal, rhythm).frames.empty());
}
