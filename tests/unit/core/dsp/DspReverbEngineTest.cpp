// The reverb's voicing tables and its engine, measured on the rendered signal: reflection
// patterns, the decay law against the T30 of impulse responses, predelay, switching, freeze and
// the guards against runaway input.
#include "core/dsp/StateVariableFilter.h"
#include "core/dsp/ReverbEngine.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace zt;

namespace
{
constexpr double fs = 48000.0;
const char* const algorithmNames[] { "Hall", "Plate", "Room", "Chamber", "Ambient", "Shimmer" };

struct Stereo
{
    std::vector<float> left, right;
    explicit Stereo (size_t n = 0) : left (n, 0.0f), right (n, 0.0f) {}
    size_t size() const { return left.size(); }
};

Stereo noise (size_t n, unsigned seed, float peak = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-peak, peak);
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = dist (rng);
        s.right[i] = dist (rng);
    }
    return s;
}

size_t samples (double seconds) { return (size_t) std::lround (seconds * fs); }

// Renders the input in blocks; settingsAt gives the settings of the block starting at a sample.
Stereo render (ReverbEngine& engine, const Stereo& in, int blockSize, const std::function<ReverbSettings (size_t)>& settingsAt)
{
    Stereo out (in.size());
    for (size_t start = 0; start < in.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, in.size() - start);
        engine.process (in.left.data() + start, in.right.data() + start, out.left.data() + start,
                        out.right.data() + start, n, settingsAt (start));
    }
    return out;
}

Stereo render (ReverbEngine& engine, const Stereo& in, const ReverbSettings& s, int blockSize = 256)
{
    return render (engine, in, blockSize, [&] (size_t) { return s; });
}

double meanSquare (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return sum / (double) std::max<size_t> (1, to - from);
}

double rmsDb (const Stereo& s, size_t from, size_t to)
{
    return 10.0 * std::log10 (std::max (0.5 * (meanSquare (s.left, from, to) + meanSquare (s.right, from, to)), 1.0e-30));
}

float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float step = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        step = std::max (step, std::abs (x[i] - x[i - 1]));
    return step;
}

// Reverberation time from the Schroeder integral of the octave band around centreHz, fitted
// between -5 and -35 dB and extrapolated to 60 dB.
double t30 (const std::vector<float>& response, double centreHz)
{
    StateVariableFilter band;
    band.sampleRate = fs;
    band.setup (2, (float) centreHz, 1.41f, 0.0f);
    std::vector<double> energy (response.size());
    for (size_t i = 0; i < response.size(); ++i)
    {
        const double y = band.processSample (band.processSample (response[i], 0), 1);
        energy[i] = y * y;
    }
    for (size_t i = energy.size() - 1; i-- > 0;)
        energy[i] += energy[i + 1];

    // Least-squares slope of the decay curve (dB) over the -5 .. -35 dB range.
    const double total = energy[0];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        const double db = 10.0 * std::log10 (energy[i] / total);
        if (db > -5.0)
            continue;
        if (db < -35.0)
            break;
        const double t = (double) i / fs;
        sx += t; sy += db; sxx += t * t; sxy += t * db;
        ++count;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

bool allFinite (const Stereo& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (! std::isfinite (s.left[i]) || ! std::isfinite (s.right[i]))
            return false;
    return true;
}

float peakOf (const Stereo& s, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    const size_t end = std::min ({ to, s.left.size(), s.right.size() });
    for (size_t i = from; i < end; ++i)
        p = std::max ({ p, std::abs (s.left[i]), std::abs (s.right[i]) });
    return p;
}
} // namespace

//==================================================================================================
TEST (SpaceReverbTables, EarlyReflectionsAreDeterministicRisingAndOfUnitEnergy)
{
    for (int algorithm : { 0, 1, 2, 3, 4, 5, -3, 9 })
    {
        SCOPED_TRACE ("algorithm " + std::to_string (algorithm));
        const auto left = makeEarlyReflections (algorithm, 0);
        const auto again = makeEarlyReflections (algorithm, 0);
        const auto right = makeEarlyReflections (algorithm, 1);

        double energy = 0.0;
        bool differs = false;
        for (int i = 0; i < numEarlyReflections; ++i)
        {
            EXPECT_EQ (left.times[i], again.times[i]);
            EXPECT_EQ (left.gains[i], again.gains[i]);
            EXPECT_GE (left.times[i], 0.02f);
            EXPECT_LE (left.times[i], 1.0f);
            if (i > 0)
                EXPECT_GT (left.times[i], left.times[i - 1]);
            energy += (double) left.gains[i] * left.gains[i];
            differs = differs || left.times[i] != right.times[i] || left.gains[i] != right.gains[i];
        }
        EXPECT_NEAR (energy, 1.0, 1.0e-6);
        EXPECT_TRUE (differs) << "left and right reflections are the same";
    }

    // Out of range uses the last row's shape but keeps its own seed.
    const auto shimmer = makeEarlyReflections (5, 0);
    const auto beyond = makeEarlyReflections (9, 0);
    EXPECT_NE (shimmer.times[3], beyond.times[3]);

    // The display's pattern is the normalised one spread over the algorithm's span at this size.
    ReverbSettings s;
    s.algorithm = 2;
    s.size = 1.0f;
    float ms[numEarlyReflections], gains[numEarlyReflections];
    s.earlyPattern (1, ms, gains);
    const auto room = makeEarlyReflections (2, 1);
    EXPECT_NEAR (ms[15], room.times[15] * 1.6f * 36.0f, 1.0e-4f);
    EXPECT_EQ (gains[7], room.gains[7]);
}

TEST (SpaceReverbTables, LoopGainLaw)
{
    // The decay that one pass of gain g over L samples stands for.
    const auto decayOf = [] (double g, double L) { return -3.0 * L / (fs * std::log10 (g)); };
    const auto& ambient = reverbAlgorithms[4];
    const float L = 4800.0f;

    ReverbSettings s;
    s.decaySeconds = 3.0f;
    s.damping = 0.0f;
    auto g = s.loopGains (ambient, L, fs);
    EXPECT_NEAR (decayOf (g.gain, L), 3.0, 1.0e-3);
    EXPECT_EQ (g.trebleRatio, 1.0f);
    EXPECT_NEAR (g.bassRatio, 1.0f, 1.0e-6f);

    // Full damping on Ambient clamps to 1: the high band decays ten times faster.
    s.damping = 1.0f;
    g = s.loopGains (ambient, L, fs);
    EXPECT_NEAR (decayOf (g.gain * g.trebleRatio, L), 0.3, 1.0e-3);
    EXPECT_NEAR (g.dampingHz, 0.22f * 8500.0f, 0.5f);

    // A decay of 0 counts as 50 ms.
    s.decaySeconds = 0.0f;
    EXPECT_NEAR (decayOf (s.loopGains (ambient, L, fs).gain, L), 0.05, 1.0e-4);

    // A long bass decay never lets the bass band reach unity: the broadband gain gives way.
    s.decaySeconds = 30.0f;
    s.bassMultiplier = 2.5f;
    g = s.loopGains (reverbAlgorithms[0], 10.0f, fs);
    EXPECT_GT (g.bassRatio, 1.0f);
    EXPECT_LE (g.gain * g.bassRatio, 0.99995f);
    EXPECT_LT (g.gain, (float) std::pow (10.0, -3.0 * 10.0 / (30.0 * fs)));
}

TEST (SpaceReverbTables, DecayRatioFollowsTheBands)
{
    ReverbSettings s;
    s.freeze = true;
    EXPECT_EQ (s.decayRatioAt (1000.0f, fs), 1.0f);

    s.freeze = false;
    s.damping = 0.0f;
    EXPECT_NEAR (s.decayRatioAt (1000.0f, fs), 1.0f, 0.01f);

    // The bass band follows its multiplier, the treble its damping.
    s.bassMultiplier = 2.0f;
    EXPECT_NEAR (s.decayRatioAt (20.0f, fs), 2.0f, 0.05f);
    s.bassMultiplier = 1.0f;
    s.algorithm = 4;
    s.damping = 1.0f;
    EXPECT_LT (s.decayRatioAt (16000.0f, fs), 0.2f);
    EXPECT_GT (s.decayRatioAt (16000.0f, fs), 0.1f);
    EXPECT_GT (s.decayRatioAt (200.0f, fs), 0.8f);
}

//==================================================================================================
TEST (SpaceReverbEngine, LinesAreSizedForTheRate)
{
    ReverbEngine engine;
    engine.prepare (48000.0);
    const auto s = engine.getSizes();
    EXPECT_EQ (s.feedbackLine, 16384);
    EXPECT_EQ (s.firstAllpass, 1024);
    EXPECT_EQ (s.secondAllpass, 2048);
    EXPECT_EQ (s.predelay, 262144);
    EXPECT_EQ (s.tailDiffuser, 4096);
    EXPECT_EQ (s.earlyDiffuser, 1024);
    EXPECT_EQ (s.shimmerLine, 8192);
    EXPECT_EQ (s.shimmerGrain, 3840.0f);
}

TEST (SpaceReverbEngine, SilenceGivesExactZerosAndPreparedRunsRepeat)
{
    ReverbEngine engine;
    engine.prepare (fs);
    const ReverbSettings s;

    // A reset engine fed with zeros stays at exact zero, also after sound.
    render (engine, noise (samples (0.3), 1), s);
    engine.reset();
    const auto quiet = render (engine, Stereo (samples (1.0)), s);
    EXPECT_EQ (peakOf (quiet), 0.0f);

    // After prepare, the same input and settings give the same output, bit for bit.
    ReverbSettings shimmer;
    shimmer.algorithm = 5;
    shimmer.shimmer = 1.0f;
    shimmer.shimmerPitch = 2;
    const auto in = noise (samples (0.5), 2);
    engine.prepare (fs);
    const auto first = render (engine, in, shimmer, 100);
    engine.prepare (fs);
    const auto second = render (engine, in, shimmer, 100);
    EXPECT_EQ (first.left, second.left);
    EXPECT_EQ (first.right, second.right);
    EXPECT_GT (peakOf (first), 0.01f);
}

// The sample loop's two builds (the CPU's own and the baseline) give the same bits, on every
// algorithm, with modulation, a moving size and freeze on the way.
TEST (SpaceReverbEngine, BothBuildsOfTheSampleLoopAgreeBitForBit)
{
    const auto in = noise (samples (0.6), 7);
    for (int algorithm = 0; algorithm < 6; ++algorithm)
    {
        SCOPED_TRACE (algorithmNames[algorithm]);
        const auto settingsAt = [algorithm] (size_t start)
        {
            ReverbSettings s;
            s.algorithm = algorithm;
            s.modDepth = 1.0f;
            s.shimmer = 0.8f;
            s.size = start < samples (0.3) ? 0.4f : 0.9f;
            s.freeze = start >= samples (0.45);
            return s;
        };
        Stereo out[2];
        test::onEveryPath ([&] (int path)
        {
            ReverbEngine engine;
            engine.prepare (fs);
            out[path] = render (engine, in, 200, settingsAt);
        });
        EXPECT_EQ (out[0].left, out[1].left);
        EXPECT_EQ (out[0].right, out[1].right);
        EXPECT_GT (peakOf (out[1]), 0.01f);
    }
}

// The engine works through a block in stretches as long as its shortest delays allow; with the
// settings at rest, how the host splits the signal into blocks changes no bit. At the smallest
// size and a low rate the all-pass delays are a few samples, so the stretches are short.
TEST (SpaceReverbEngine, BlockSplitChangesNoBit)
{
    for (const double rate : { 48000.0, 8000.0 })
        for (int algorithm = 0; algorithm < numReverbAlgorithms; ++algorithm)
        {
            SCOPED_TRACE (testing::Message() << algorithmNames[algorithm] << " at " << rate << " Hz");
            ReverbSettings s;
            s.algorithm = algorithm;
            s.size = 0.0f;
            s.modDepth = 1.0f;
            s.modRateHz = 5.0f;
            s.shimmer = 0.8f;
            s.predelayMs = 3.0f;
            const auto in = noise ((size_t) (0.25 * rate), 11);
            Stereo out[3];
            const int blocks[] { 512, 1, 37 };
            for (int b = 0; b < 3; ++b)
            {
                ReverbEngine engine;
                engine.prepare (rate);
                out[b] = render (engine, in, s, blocks[b]);
            }
            for (int b = 1; b < 3; ++b)
            {
                EXPECT_EQ (out[0].left, out[b].left) << "blocks of " << blocks[b];
                EXPECT_EQ (out[0].right, out[b].right) << "blocks of " << blocks[b];
            }
            EXPECT_GT (peakOf (out[0]), 0.01f);
        }
}

// The T30 of the rendered impulse response in the 1 kHz octave against the decay law.
TEST (SpaceReverbEngine, MeasuredDecayMatchesTheLaw)
{
    for (int algorithm = 0; algorithm < numReverbAlgorithms; ++algorithm)
    {
        ReverbSettings s;
        s.algorithm = algorithm;
        ReverbEngine engine;
        engine.prepare (fs);
        Stereo in (samples (3.5));
        in.left[0] = in.right[0] = 1.0f;
        const auto out = render (engine, in, s);

        const double expected = s.decayRatioAt (1000.0f, fs) * s.decaySeconds;
        const double measured = 0.5 * (t30 (out.left, 1000.0) + t30 (out.right, 1000.0));
        EXPECT_NEAR (measured, expected, 0.1 * expected) << algorithmNames[algorithm];
    }
}

TEST (SpaceReverbEngine, PredelayIsHeldAndGlides)
{
    // Early reflections only, so the output is the predelayed input and its taps.
    ReverbSettings s;
    s.algorithm = 2;
    s.earlyLate = 0.0f;

    // 3000 ms acts as 2500 ms, and nothing comes out before the predelay.
    Stereo click (samples (2.7));
    click.left[0] = click.right[0] = 1.0f;
    ReverbEngine engine;
    engine.prepare (fs);
    s.predelayMs = 3000.0f;
    const auto held = render (engine, click, s);
    engine.prepare (fs);
    s.predelayMs = 2500.0f;
    const auto limit = render (engine, click, s);
    EXPECT_EQ (held.left, limit.left);
    EXPECT_EQ (peakOf (held, 0, samples (2.5)), 0.0f);
    EXPECT_GT (peakOf (held, samples (2.5)), 0.01f);

    // 20 -> 200 ms under a low sine: no click, and after 80 ms the output is that of an engine
    // that had 200 ms all along.
    Stereo tone (samples (0.8));
    for (size_t i = 0; i < tone.size(); ++i)
        tone.left[i] = tone.right[i] = 0.5f * (float) std::sin (2.0 * M_PI * 100.0 * (double) i / fs);
    const size_t change = samples (0.4);
    ReverbEngine gliding, fixed;
    gliding.prepare (fs);
    fixed.prepare (fs);
    const auto glide = render (gliding, tone, 64, [&] (size_t at)
    {
        auto t = s;
        t.predelayMs = at < change ? 20.0f : 200.0f;
        return t;
    });
    s.predelayMs = 200.0f;
    const auto reference = render (fixed, tone, s, 64);

    const float steadyStep = largestStep (glide.left, samples (0.3), change);
    EXPECT_LT (largestStep (glide.left, change, change + samples (0.1)), 2.0f * steadyStep);
    double during = 0.0, after = 0.0;
    for (size_t i = change + samples (0.02); i < change + samples (0.06); ++i)
        during = std::max (during, (double) std::abs (glide.left[i] - reference.left[i]));
    for (size_t i = change + samples (0.12); i < change + samples (0.3); ++i)
        after = std::max (after, (double) std::abs (glide.left[i] - reference.left[i]));
    EXPECT_GT (during, 0.05);
    EXPECT_LT (after, 1.0e-3);
}

TEST (SpaceReverbEngine, RunawayInputStaysBounded)
{
    for (int algorithm = 0; algorithm < numReverbAlgorithms; ++algorithm)
    {
        SCOPED_TRACE (algorithmNames[algorithm]);
        ReverbSettings s;
        s.algorithm = algorithm;
        s.decaySeconds = 30.0f;
        s.size = 1.0f;
        s.bassMultiplier = 2.5f;
        s.shimmer = 1.0f;
        s.width = 1.5f;
        s.damping = 0.0f;
        ReverbEngine engine;
        engine.prepare (fs);

        // A square wave of +-1000.
        Stereo loud (samples (1.0));
        for (size_t i = 0; i < loud.size(); ++i)
            loud.left[i] = loud.right[i] = (i / 50) % 2 ? 1000.0f : -1000.0f;
        const auto out = render (engine, loud, s);
        EXPECT_TRUE (allFinite (out));
        EXPECT_LE (peakOf (out), 16.0f);

        // An infinite sample gives a bounded or cleared block, and the engine sounds again after.
        auto in = noise (samples (0.5), 3);
        in.left[1000] = std::numeric_limits<float>::infinity();
        in.right[2000] = std::numeric_limits<float>::quiet_NaN();
        const auto hit = render (engine, in, s);
        EXPECT_TRUE (allFinite (hit));
        EXPECT_LE (peakOf (hit), 16.0f);
        EXPECT_GT (peakOf (hit, samples (0.4)), 1.0e-3f);

        // The NaN reaches the output after the predelay, clears the engine once, and the rest of
        // that block is silent.
        size_t cleared = 2000;
        while (cleared < hit.size() && (hit.left[cleared] != 0.0f || hit.right[cleared] != 0.0f))
            ++cleared;
        ASSERT_LT (cleared, hit.size());
        const size_t blockEnd = (cleared / 256 + 1) * 256;
        EXPECT_EQ (peakOf (hit, cleared, blockEnd), 0.0f);
    }

    // Settings that are not numbers fall back to their defaults.
    ReverbSettings broken;
    broken.decaySeconds = std::numeric_limits<float>::quiet_NaN();
    broken.predelayMs = std::numeric_limits<float>::infinity();
    broken.highCutHz = std::numeric_limits<float>::quiet_NaN();
    ReverbEngine a, b;
    a.prepare (fs);
    b.prepare (fs);
    const auto in = noise (samples (0.3), 4);
    EXPECT_EQ (render (a, in, broken).left, render (b, in, ReverbSettings {}).left);
}

TEST (SpaceReverbEngine, AlgorithmSwitchFadesThroughSilence)
{
    const size_t fade = samples (0.02);
    const size_t change = samples (0.5);
    const auto hallThenPlate = [&] (size_t at)
    {
        ReverbSettings s;
        s.algorithm = at < change ? 0 : 1;
        s.predelayMs = 0.0f;
        return s;
    };

    // With input stopped at the switch, the old tail is gone once the fade reaches silence.
    {
        auto in = noise (samples (1.0), 5);
        std::fill (in.left.begin() + (long) change, in.left.end(), 0.0f);
        std::fill (in.right.begin() + (long) change, in.right.end(), 0.0f);
        ReverbEngine engine;
        engine.prepare (fs);
        const auto out = render (engine, in, 64, hallThenPlate);
        EXPECT_GT (rmsDb (out, change - fade, change), -40.0);
        EXPECT_LT (rmsDb (out, change + fade / 2 + fade / 4, change + fade), rmsDb (out, change, change + fade / 4) - 6.0);
        EXPECT_EQ (peakOf (out, change + fade + 1), 0.0f);
    }

    // Under running input (no predelay, so the new room answers at once): silence at the end of
    // the fade out, then a fade in. Back and forth within one fade: the first switch completes,
    // then the second one runs.
    const auto findSilences = [] (const Stereo& out, size_t from)
    {
        std::vector<size_t> starts;  // where each run of silent samples begins
        for (size_t i = from; i < out.size(); ++i)
            if (out.left[i] == 0.0f && out.right[i] == 0.0f && (i == from || out.left[i - 1] != 0.0f || out.right[i - 1] != 0.0f))
                starts.push_back (i);
        return starts;
    };
    const auto in = noise (samples (1.0), 6);
    {
        ReverbEngine engine;
        engine.prepare (fs);
        const auto out = render (engine, in, 64, hallThenPlate);
        const auto silences = findSilences (out, change);
        ASSERT_EQ (silences.size(), 1u);
        EXPECT_NEAR ((double) silences[0], (double) (change + fade - 1), 1.0);
        EXPECT_LT (rmsDb (out, change + fade, change + fade + fade / 4), rmsDb (out, change + 2 * fade, change + 3 * fade) - 6.0);
    }

    // Plate asked for only briefly: the switch to Plate completes at the end of its fade and
    // the next block returns to Hall. Measured on the early reflections, which carry no
    // modulation: an impulse after the switches answers as a fresh Hall does, not as a Plate.
    {
        const auto backAndForth = [&] (int last)
        {
            return [&, last] (size_t at)
            {
                ReverbSettings s;
                s.algorithm = at >= change && at < change + fade / 4 ? 1 : last;
                s.predelayMs = 0.0f;
                s.earlyLate = 0.0f;
                return s;
            };
        };
        auto sequence = in;
        std::fill (sequence.left.begin() + (long) change, sequence.left.end(), 0.0f);
        std::fill (sequence.right.begin() + (long) change, sequence.right.end(), 0.0f);
        const size_t click = change + 3 * fade;
        sequence.left[click] = sequence.right[click] = 1.0f;
        Stereo clickOnly (sequence.size());
        clickOnly.left[click] = clickOnly.right[click] = 1.0f;

        ReverbEngine engine, hall, plate;
        engine.prepare (fs);
        hall.prepare (fs);
        plate.prepare (fs);
        const auto out = render (engine, sequence, 64, backAndForth (0));
        const auto hallOut = render (hall, clickOnly, 64, backAndForth (0));
        const auto plateOut = render (plate, clickOnly, 64, [&] (size_t at) { return backAndForth (1) (0); });
        EXPECT_NEAR ((double) findSilences (out, change).front(), (double) (change + fade - 1), 1.0);

        float toHall = 0.0f, toPlate = 0.0f;
        for (size_t i = click; i < click + samples (0.2); ++i)
        {
            toHall = std::max (toHall, std::abs (out.left[i] - hallOut.left[i]));
            toPlate = std::max (toPlate, std::abs (out.left[i] - plateOut.left[i]));
        }
        EXPECT_LT (toHall, 1.0e-5f);
        EXPECT_GT (toPlate, 1.0e-2f);
    }
}

TEST (SpaceReverbEngine, FreezeHoldsTheTailAndTakesNoInput)
{
    struct Case
    {
        const char* name;
        int algorithm;
        float shimmer;
    };
    for (const Case c : { Case { "Hall", 0, 0.5f }, Case { "Plate", 1, 0.5f }, Case { "Shimmer at full", 5, 1.0f } })
    {
        SCOPED_TRACE (c.name);
        const size_t freezeAt = samples (1.0);
        const auto settingsAt = [&] (size_t at)
        {
            ReverbSettings s;
            s.algorithm = c.algorithm;
            s.shimmer = c.shimmer;
            s.freeze = at >= freezeAt;
            return s;
        };

        // Both get the same input until well after the 50 ms input fade; then one gets loud noise.
        const auto in = noise (samples (5.0), 7);
        auto loud = in;
        auto quiet = in;
        for (size_t i = freezeAt + samples (0.1); i < in.size(); ++i)
        {
            loud.left[i] *= 8.0f;
            loud.right[i] *= 8.0f;
            quiet.left[i] = quiet.right[i] = 0.0f;
        }
        ReverbEngine a, b;
        a.prepare (fs);
        b.prepare (fs);
        const auto outLoud = render (a, loud, 256, settingsAt);
        const auto outQuiet = render (b, quiet, 256, settingsAt);
        EXPECT_EQ (outLoud.left, outQuiet.left);
        EXPECT_EQ (outLoud.right, outQuiet.right);

        // The held tail keeps its energy.
        const double early = rmsDb (outLoud, samples (1.5), samples (2.5));
        const double late = rmsDb (outLoud, samples (4.0), samples (5.0));
        EXPECT_GT (early, -40.0);
        EXPECT_NEAR (late, early, 0.5);
    }
}

TEST (SpaceReverbEngine, MonoInputGivesADecorrelatedTail)
{
    const auto in = noise (samples (1.0), 8);
    ReverbEngine engine;
    engine.prepare (fs);
    Stereo out (in.size());
    engine.process (in.left.data(), in.left.data(), out.left.data(), out.right.data(), (int) in.size(), ReverbSettings {});

    double lr = 0, ll = 0, rr = 0;
    for (size_t i = samples (0.2); i < in.size(); ++i)
    {
        lr += (double) out.left[i] * out.right[i];
        ll += (double) out.left[i] * out.left[i];
        rr += (double) out.right[i] * out.right[i];
    }
    EXPECT_LT (std::abs (lr / std::sqrt (ll * rr)), 0.5);
}

// A clear on the audio thread (an algorithm switch reaching silence, an output gone non-finite)
// zeroes the lines a slice per block over the following blocks, silent meanwhile: with the input
// stopped nothing of the old tail comes back, and fresh input sounds again once they are clean.
TEST (SpaceReverbEngine, ClearsSpreadOverSilentBlocksAndLeaveNoTail)
{
    constexpr double rate = 96000.0;
    constexpr int block = 32;
    struct Case { const char* name; bool nan; };
    for (const auto& c : { Case { "algorithm switch", false }, Case { "non-finite output", true } })
    {
        SCOPED_TRACE (c.name);
        ReverbEngine engine;
        engine.prepare (rate);
        ReverbSettings s;
        s.decaySeconds = 8.0f;
        s.predelayMs = 0.0f;
        const auto loud = noise ((size_t) rate, 7);
        for (size_t start = 0; start < loud.size(); start += block)
        {
            float outL[block], outR[block];
            engine.process (loud.left.data() + start, loud.right.data() + start, outL, outR, block, s);
        }

        // The change, then silence in: blocks until the lines are clean, and exact zeros after
        // the block in which the clear began.
        s.algorithm = c.nan ? 0 : 1;
        std::vector<float> in (block, 0.0f), outL (block), outR (block);
        if (c.nan)
            in[5] = std::numeric_limits<float>::quiet_NaN();
        int clearBlock = -1, uncleanBlocks = 0;
        float tail = 0.0f;
        for (int b = 0; b < (int) (0.5 * rate) / block; ++b)
        {
            engine.process (in.data(), in.data(), outL.data(), outR.data(), block, s);
            in[5] = 0.0f;
            if (clearBlock >= 0)
                for (int i = 0; i < block; ++i)
                    tail = std::max ({ tail, std::abs (outL[(size_t) i]), std::abs (outR[(size_t) i]) });
            if (! engine.isClean())
            {
                ++uncleanBlocks;
                if (clearBlock < 0)
                    clearBlock = b;
            }
        }
        ASSERT_GE (clearBlock, 0) << "no clear under way after the change";
        EXPECT_GT (uncleanBlocks, 4) << "the lines were zeroed within too few blocks";
        EXPECT_TRUE (engine.isClean());
        EXPECT_EQ (tail, 0.0f);

        // Fresh input sounds again.
        const auto more = noise ((size_t) (0.1 * rate), 8);
        Stereo out (more.size());
        for (size_t start = 0; start < more.size(); start += block)
            engine.process (more.left.data() + start, more.right.data() + start, out.left.data() + start,
                            out.right.data() + start, block, s);
        EXPECT_GT (rmsDb (out, more.size() / 2, more.size()), -40.0);
    }
}
