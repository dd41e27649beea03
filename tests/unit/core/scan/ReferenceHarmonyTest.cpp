#include "core/scan/ReferenceAnalysis.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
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

    // A few non-finite samples in the reference are passed over, not spread through the analysis.
    auto audio = progression (cases[1].chords, 3, 120.0, 48000.0);
    audio[1000] = std::numeric_limits<float>::quiet_NaN();
    audio[200000] = std::numeric_limits<float>::infinity();
    const auto r = analyseReference (audio.data(), (int) audio.size(), 48000.0, 120.0);
    EXPECT_TRUE (r.valid);
    EXPECT_EQ (r.key, cases[1].key);
    EXPECT_EQ (r.mode, cases[1].mode);
    EXPECT_GT (r.confidence, 0.5f);

    // Finite samples so loud that the spectrum overflows give no key rather than a key with an
    // undefined confidence.
    for (auto& v : audio)
        v = std::isfinite (v) ? v * 1e35f : v;
    const auto loud = analyseReference (audio.data(), (int) audio.size(), 48000.0, 120.0);
    EXPECT_FALSE (loud.valid);
    EXPECT_EQ (loud.key, -1);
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

namespace
{
// One frame per bar on its first beat, with the bar's chord as bass energy on one pitch class.
std::vector<HarmonyFrame> barFrames (const std::vector<std::pair<int, float>>& bars)
{
    std::vector<HarmonyFrame> frames;
    for (size_t b = 0; b < bars.size(); ++b)
    {
        HarmonyFrame f;
        f.beat = 4.0 * (double) b + 0.25;
        f.time = f.beat * 0.5;
        f.bass[(size_t) bars[b].first] = bars[b].second;
        f.treble[(size_t) bars[b].first] = 0.5f * bars[b].second;
        frames.push_back (f);
    }
    return frames;
}
} // namespace

TEST (ReferenceHarmony, BarRootsRunsAndTransitions)
{
    // A bar below 8 % of the loudest bar has no root: it breaks runs and transitions.
    // runOfC: the longest run of C divided by the longest run of any root.
    struct Case { std::vector<std::pair<int, float>> bars; std::vector<int> roots; float changes; float runOfC; };
    const Case cases[] = {
        { { { 0, 1.0f }, { 0, 1.0f }, { 0, 1.0f }, { 7, 1.0f } }, { 0, 0, 0, 7 }, 1.0f, 1.0f },
        { { { 0, 1.0f }, { 0, 1.0f }, { 0, 0.07f }, { 0, 1.0f }, { 7, 1.0f }, { 7, 1.0f }, { 7, 1.0f } },
          { 0, 0, -1, 0, 7, 7, 7 }, 1.0f, 2.0f / 3.0f },
        { { { 0, 1.0f }, { 0, 0.08f }, { 0, 1.0f } }, { 0, 0, 0 }, 0.0f, 1.0f },     // 8 % exactly is active
        { { { 0, 1.0f }, { 7, 0.05f }, { 7, 1.0f } }, { 0, -1, 7 }, 0.0f, 1.0f },
        { { { 0, 1.0f }, { 7, 1.0f }, { 0, 1.0f } }, { 0, 7, 0 }, 2.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        HarmonySummary s;
        summariseBars (barFrames (c.bars), s);
        EXPECT_EQ (s.barRoots, c.roots);
        EXPECT_EQ (s.changes, c.changes);
        const int withRoot = (int) std::count_if (c.roots.begin(), c.roots.end(), [] (int r) { return r >= 0; });
        EXPECT_EQ (s.chordBars, withRoot);
        EXPECT_FLOAT_EQ (s.longestRun[0], c.runOfC) << c.roots.size();
        for (size_t b = 0; b < c.roots.size(); ++b)
        {
            const float top = *std::max_element (s.barBass[b].begin(), s.barBass[b].end());
            EXPECT_EQ (top, c.roots[b] < 0 ? 0.0f : 1.0f) << "bar " << b;   // inactive rows are cleared
        }
        EXPECT_FLOAT_EQ (s.rootHistogram[0] + s.rootHistogram[7], withRoot > 0 ? 1.0f : 0.0f);
    }

    HarmonySummary s;
    summariseBars (barFrames ({ { 0, 1.0f }, { 7, 1.0f }, { 0, 1.0f } }), s);
    EXPECT_EQ (s.transitions[0][7], 1.0f);
    EXPECT_EQ (s.transitions[7][0], 1.0f);
    EXPECT_FLOAT_EQ (s.rootHistogram[0], 2.0f / 3.0f);
}

TEST (ReferenceHarmony, BassNotesFollowPitch)
{
    // A bass tone with harmonics at the decimated rate: the weighted windows name its MIDI note.
    struct Case { double rate; double note; };
    const Case cases[] = { { 11025.0, 28.0 }, { 11025.0, 33.0 }, { 12000.0, 33.0 }, { 12000.0, 40.5 },
                           { 12000.0, 45.0 }, { 12000.0, 52.0 }, { 11025.0, 55.0 } };
    for (const auto& c : cases)
    {
        std::vector<float> signal ((size_t) (2.0 * c.rate), 0.0f);
        addTone (signal, c.rate, 0.0, 2.0, midiToHz (c.note), 0.5f);
        const auto notes = trackBassNotes (signal, c.rate);
        ASSERT_FALSE (notes.empty());
        int voiced = 0;
        for (const auto& n : notes)
            if (n.weight > 0.0f)
            {
                ++voiced;
                EXPECT_NEAR (n.note, c.note, 0.15) << c.rate << " at " << n.time;
            }
        EXPECT_GT (voiced, (int) notes.size() * 3 / 4) << c.note;
        EXPECT_LT (notes.back().time, 2.0);
    }

    // Noise-free silence has no pitch.
    const std::vector<float> silence (24000, 0.0f);
    for (const auto& n : trackBassNotes (silence, 12000.0))
        EXPECT_EQ (n.weight, 0.0f);
}

TEST (ReferenceHarmony, BassNotesReplacePeakBass)
{
    HarmonyFrames frames;
    for (double t : { 0.5, 0.6, 0.7, 0.9 })
    {
        HarmonyFrame f;
        f.time = t;
        f.bass[4] = 3.0f;   // peak-based bass on E, to be replaced
        frames.frames.push_back (f);
    }
    frames.bassChroma[4] = 12.0f;
    frames.bassPeakTotal = 8.0f;

    const double rate = 10240.0;                       // records reach 0.1 s either side
    const std::vector<BassNote> notes { { 0.64, 45.0f, 1.0f },    // A, nearest to 0.6
                                        { 0.66, 45.0f, 1.0f },    // A, nearest to 0.7
                                        { 0.78, 50.25f, 2.0f },   // D, half weight for 0.25 off; nearest to 0.7
                                        { 1.2, 45.0f, 1.0f },     // A, too far from 0.9
                                        { 0.9, 47.0f, 0.0f } };   // unvoiced
    applyBassNotes (frames, notes, rate);

    // Note chroma: A 3, D 1; total 4, scaled to the peak total (8) x 1.5.
    const float scale = 8.0f / 4.0f * 1.5f;
    EXPECT_FLOAT_EQ (frames.bassChroma[9], 3.0f * scale);
    EXPECT_FLOAT_EQ (frames.bassChroma[2], 1.0f * scale);
    EXPECT_FLOAT_EQ (frames.bassChroma[4], 0.0f);
    const float expected[4][2] = { { 0.0f, 0.0f }, { 1.0f, 0.0f }, { 1.0f, 1.0f }, { 0.0f, 0.0f } };   // A, D
    for (size_t r = 0; r < 4; ++r)
    {
        EXPECT_FLOAT_EQ (frames.frames[r].bass[9], expected[r][0] * scale) << r;
        EXPECT_FLOAT_EQ (frames.frames[r].bass[2], expected[r][1] * scale) << r;
        EXPECT_EQ (frames.frames[r].bass[4], 0.0f) << r;
    }

    // Without a voiced note the peak-based bass stays.
    HarmonyFrames kept = frames;
    kept.frames[0].bass[4] = 3.0f;
    applyBassNotes (kept, { { 0.5, 40.0f, 0.0f } }, rate);
    EXPECT_EQ (kept.frames[0].bass[4], 3.0f);
}

TEST (ReferenceHarmony, ScaleFit)
{
    Chroma white {};
    for (int pc : { 0, 2, 4, 5, 7, 9, 11 })
        white[(size_t) pc] = 1.0f;
    struct Case { int tonic; int mode; float fit; };
    const Case cases[] = {
        { 0, scaleIonian, 7.0f },         { 9, scaleAeolian, 7.0f },        { 2, scaleDorian, 7.0f },
        { 4, scalePhrygian, 7.0f },       { 7, scaleMixolydian, 7.0f },     { 9, scaleHarmonicMinor, 6.0f - 1.6f },
        { 7, scaleIonian, 6.0f - 1.6f },  { -12, scaleIonian, 7.0f },       { 12, scaleIonian, 7.0f },
        { 0, 9, 6.0f - 1.6f },           { 9, -3, 7.0f },                  // modes clamp to the table
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (scaleFit (white, c.tonic, c.mode), c.fit) << c.tonic << " " << c.mode;
}

TEST (ReferenceHarmony, CandidatesAndTheirModes)
{
    // An Ionian candidate stands for the five diatonic modes on their tonics; Lydian and Locrian
    // are never proposed. A harmonic minor candidate stands for itself.
    using P = std::pair<int, int>;
    auto pairs = [] (const std::vector<ModeCandidate>& v)
    {
        std::vector<P> out;
        for (const auto& c : v)
            out.push_back ({ c.tonic, c.mode });
        return out;
    };
    const std::vector<P> onC { { 0, scaleIonian }, { 2, scaleDorian }, { 4, scalePhrygian }, { 7, scaleMixolydian }, { 9, scaleAeolian } };
    EXPECT_EQ (pairs (expandKeyCandidate ({ 0, scaleIonian, 1.0f })), onC);
    EXPECT_EQ (pairs (expandKeyCandidate ({ 10, scaleIonian, 1.0f })),
               (std::vector<P> { { 10, scaleIonian }, { 0, scaleDorian }, { 2, scalePhrygian }, { 5, scaleMixolydian }, { 7, scaleAeolian } }));
    EXPECT_EQ (pairs (expandKeyCandidate ({ 9, scaleHarmonicMinor, 1.0f })), (std::vector<P> { { 9, scaleHarmonicMinor } }));

    // The white keys alone: only C Ionian is close enough to the top to be evaluated.
    HarmonySummary s;
    for (int pc : { 0, 2, 4, 5, 7, 9, 11 })
        s.mixedChroma[(size_t) pc] = s.trebleChroma[(size_t) pc] = s.bassChroma[(size_t) pc] = 1.0f;
    const auto keys = keyCandidates (s.mixedChroma);
    ASSERT_EQ (keys.size(), 24u);
    EXPECT_EQ (P (keys[0].tonic, keys[0].mode), P (0, scaleIonian));
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_GE (keys[i - 1].score, keys[i].score);
    EXPECT_EQ (pairs (evaluateModes (s)), onC);

    // A flat chroma ties every Ionian candidate (harmonic minor trails by 0.15): the stable order
    // keeps C, C sharp, D and E flat, at most four, each expanded to five modes.
    HarmonySummary flat;
    flat.mixedChroma.fill (1.0f);
    const auto all = evaluateModes (flat);
    ASSERT_EQ (all.size(), 20u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (P (all[i * 5].tonic, all[i * 5].mode), P ((int) i, scaleIonian));
}

TEST (ReferenceHarmony, ConfidenceFromTheBestTonicsShare)
{
    struct Case { std::vector<ModeCandidate> candidates; int key; int mode; float confidence; };
    const float gap85 = std::log (0.85f / 0.15f);     // scores giving the best tonic a share of 0.85
    const float gap675 = std::log (0.675f / 0.325f);
    const Case cases[] = {
        { { { 2, scaleAeolian, 0.5f }, { 2, scaleDorian, 1.0f } }, 2, scaleDorian, 1.0f },     // one tonic only
        { { { 0, scaleIonian, 1.0f }, { 9, scaleAeolian, 1.0f } }, 0, scaleIonian, 0.25f },     // tie: the earlier wins
        { { { 0, scaleIonian, 1.0f }, { 9, scaleAeolian, 1.0f }, { 4, scalePhrygian, 1.0f } }, 0, scaleIonian, 0.5f / 3.0f },
        { { { 7, scaleMixolydian, gap85 }, { 0, scaleIonian, 0.0f } }, 7, scaleMixolydian, 0.55f },
        { { { 7, scaleMixolydian, gap675 }, { 0, scaleIonian, 0.0f } }, 7, scaleMixolydian, 0.4f },
        { { { 5, scaleIonian, 30.0f }, { 0, scaleIonian, -30.0f } }, 5, scaleIonian, 1.0f },
    };
    for (const auto& c : cases)
    {
        const auto r = chooseMode (c.candidates);
        EXPECT_TRUE (r.valid);
        EXPECT_EQ (r.key, c.key);
        EXPECT_EQ (r.mode, c.mode);
        EXPECT_NEAR (r.confidence, c.confidence, 1e-4f) << c.candidates.size();
    }
    EXPECT_FALSE (chooseMode ({}).valid);
    EXPECT_FALSE (chooseMode ({ { 0, scaleIonian, std::numeric_limits<float>::quiet_NaN() }, { 9, scaleAeolian, 1.0f } }).valid);
    EXPECT_FALSE (chooseMode ({ { 0, scaleIonian, std::numeric_limits<float>::infinity() }, { 9, scaleAeolian, 1.0f } }).valid);
}

TEST (ReferenceHarmony, ModeFeaturesReadTheRightClasses)
{
    // A summary whose every vector holds distinct values, read as each mode on D (t = 2, fifth A = 9).
    HarmonySummary s;
    for (size_t k = 0; k < 12; ++k)
        s.mixedChroma[k] = (float) (k + 1) / 20.0f;
    const float minorProfile[12] = { 0.712f, 0.084f, 0.474f, 0.618f, 0.049f, 0.460f, 0.105f, 0.747f, 0.404f, 0.067f, 0.133f, 0.330f };
    for (size_t k = 0; k < 12; ++k)
        s.trebleChroma[(k + 2) % 12] = minorProfile[k];          // the minor-type profile on D
    s.bassChroma[2] = 0.8f;
    s.bassChroma[9] = 0.6f;
    s.phraseStartChroma[2] = 0.7f;
    s.hasPhraseStart = true;
    s.downbeatChroma[2] = 0.3f;
    s.phraseChroma[2] = 0.4f;
    s.phraseChroma[5] = 0.2f;                                    // minor third of D
    s.phraseChroma[6] = 0.6f;                                    // major third
    s.firstBarChroma[2] = 0.6f;
    s.firstBarChroma[5] = 1.0f;
    s.firstBarChroma[6] = 0.2f;
    s.longestRun[2] = 0.75f;
    s.rootHistogram[2] = 0.5f;                                   // roots on degrees 0, 5 and 7
    s.rootHistogram[7] = 0.25f;
    s.rootHistogram[9] = 0.25f;
    s.chordBars = 4;
    s.transitions[9][2] = 2.0f;                                  // from the fifth
    s.transitions[7][2] = 1.0f;                                  // from the fourth
    s.transitions[0][2] = 1.0f;                                  // from the flat seventh
    s.transitions[4][2] = 1.0f;                                  // from the second
    s.transitions[2][4] = 3.0f;                                  // out of the tonic
    s.transitions[5][7] = 2.0f;                                  // elsewhere
    s.changes = 10.0f;

    const auto common = modeFeatures (s, 2, scaleDorian, -0.1f);
    const float expectedCommon[][2] = { { 0, -0.1f }, { 1, 0.8f }, { 2, 0.6f }, { 3, 0.712f }, { 5, 0.7f }, { 6, 0.3f },
                                        { 7, 0.5f }, { 8, 0.2f }, { 9, 0.1f }, { 10, 0.1f }, { 14, 0.75f },
                                        { 19, (1.0f + 2.0f + 1.0f + 1.0f + 0.5f * 3.0f) / 10.0f } };
    for (const auto& e : expectedCommon)
        EXPECT_NEAR (common[(size_t) e[0]], e[1], 1e-5f) << "feature " << e[0];

    // Per mode: Pearson with the profile, mean of third/tonic/fifth, phrase and first-bar chroma,
    // third against the other third, the characteristic pair, and the root-probability sum.
    const float lnMinor = std::log (0.30f) * 0.5f + std::log (0.13f) * 0.25f + std::log (0.10f) * 0.25f;
    const float lnMajor = std::log (0.30f) * 0.5f + std::log (0.20f) * 0.25f + std::log (0.20f) * 0.25f;
    const float profilesCorrelation = 0.435968f;
    struct Case { int mode; float f4, f11, f12, f13, f15, f16, f17, f18; };
    const Case cases[] = {
        { scaleAeolian,       1.0f, 0.95f / 3.0f, 0.5f, 1.1f, 0.125f, 0.0f, 0.0f, lnMinor },
        { scaleIonian,        profilesCorrelation, 1.0f / 3.0f, 0.7f, 0.7f, 0.2f, 0.0f, 0.0f, lnMajor },
        { scaleHarmonicMinor, 1.0f, 0.95f / 3.0f, 0.5f, 1.1f, 0.125f, 0.05f, 0.15f, lnMinor },   // C sharp, C
        { scaleDorian,        1.0f, 0.95f / 3.0f, 0.5f, 1.1f, 0.125f, 0.05f, 1.15f, lnMinor },   // B, B flat
        { scalePhrygian,      1.0f, 0.95f / 3.0f, 0.5f, 1.1f, 0.125f, -0.05f, 0.45f, lnMinor },  // E flat, E
        { scaleMixolydian,    profilesCorrelation, 1.0f / 3.0f, 0.7f, 0.7f, 0.2f, -0.05f, 0.15f, lnMajor },  // C, C sharp
    };
    for (const auto& c : cases)
    {
        const auto f = modeFeatures (s, 2, c.mode, 0.0f);
        const float expected[][2] = { { 4, c.f4 }, { 11, c.f11 }, { 12, c.f12 }, { 13, c.f13 }, { 15, c.f15 },
                                      { 16, c.f16 }, { 17, c.f17 }, { 18, c.f18 } };
        for (const auto& e : expected)
            EXPECT_NEAR (f[(size_t) e[0]], e[1], 1e-5f) << "mode " << c.mode << " feature " << e[0];
    }

    // Without a phrase start, feature 5 is 0; without root changes, the per-change features are 0.
    s.hasPhraseStart = false;
    s.changes = 0.0f;
    const auto f = modeFeatures (s, 2, scaleDorian, 0.0f);
    for (size_t i : { 5, 8, 9, 10, 19 })
        EXPECT_EQ (f[i], 0.0f) << "feature " << i;
}

TEST (ReferenceHarmony, BarChordDegreeFeatures)
{
    // Bars I IV V I in C, each a triad in the treble over its root in the bass; read as C Ionian the
    // chords are degrees 0, 3, 4, 0: half the bars on the tonic, moves 0->3, 3->4, 4->0.
    HarmonySummary s;
    const int chords[4][3] = { { 0, 4, 7 }, { 5, 9, 0 }, { 7, 11, 2 }, { 0, 4, 7 } };
    for (const auto& chord : chords)
    {
        Chroma bass {}, treble {};
        bass[(size_t) chord[0]] = 1.0f;
        for (int n : chord)
            treble[(size_t) n] = 1.0f;
        s.barBass.push_back (bass);
        s.barTreble.push_back (treble);
    }
    s.barBass.push_back ({});      // a silent bar has no degree
    s.barTreble.push_back ({});

    const auto f = modeFeatures (s, 0, scaleIonian, -0.25f);
    EXPECT_FLOAT_EQ (f[0], -0.25f);
    EXPECT_FLOAT_EQ (f[20], 0.5f);
    EXPECT_FLOAT_EQ (f[21], 1.0f);                                  // bar 0 is the only bar at a multiple of 4 with a degree
    EXPECT_FLOAT_EQ (f[22], (0.5f + 0.8f + 1.5f) / 3.0f);
    EXPECT_FLOAT_EQ (f[23], 1.0f / 3.0f);
    for (int q = 0; q < numScaleModes; ++q)
        EXPECT_EQ (f[(size_t) (24 + q)], q == scaleIonian ? 1.0f : 0.0f);

    // Read from G Mixolydian the same bars are degrees 3, 6, 0, 3.
    const auto g = modeFeatures (s, 7, scaleMixolydian, 0.0f);
    EXPECT_FLOAT_EQ (g[20], 0.25f);
    EXPECT_FLOAT_EQ (g[22], (0.4f + 1.0f + 0.5f) / 3.0f);
    EXPECT_FLOAT_EQ (g[23], 1.0f / 3.0f);
}
