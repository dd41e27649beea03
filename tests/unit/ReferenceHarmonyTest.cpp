#include "core/scan/ReferenceAnalysis.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

using namespace zt;

namespace
{
constexpr double twoPi = 6.283185307179586;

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
            std::printf ("%s %g: key %d mode %d conf %f\n", c.name, fs, r.key, r.mode, r.confidence);
        }
}
