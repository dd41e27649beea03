/*
 * Compresses three frequency bands without sending the split signal to the output. The crossovers
 * feed only the detectors: each band's peak, linked over the channels, becomes a smoothed gain
 * reduction, and the undivided input is then scaled by the mid band's gain and bent by a low and a
 * high shelf to the gains of the outer bands. With all three gains at 1 the samples pass
 * unchanged. Filters, envelopes and gain ramps carry over between blocks, so prepare has to come
 * before process. A separate routine turns scan measurements into suggested settings.
 */
#include "modules/mastering_bus/MultibandComp.h"

#include "core/BlockGuard.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "core/dsp/GainPairMath.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float noSkew = -1.0e30f; // a skew centre outside every range: linear
// The square root of 2, used as 1/Q: a Q of 0.7071 lets the shelves rise or fall without a bump.
constexpr float shelfK = 1.4142135f;

// The key prefixes the parameter ids both in addParameters and in suggestFromScan, as in
// "lo_thresh". Changing it renames the parameters.
struct BandInfo
{
    const char* key;
    const char* word;
    float attackMs, releaseMs;       // defaults
    float scanAttackMs, scanReleaseMs;
};
constexpr BandInfo bandInfo[MultibandComp::numBands] { { "lo", "Low", 20.0f, 200.0f, 25.0f, 220.0f },
                                                       { "mid", "Mid", 10.0f, 150.0f, 12.0f, 160.0f },
                                                       { "hi", "High", 5.0f, 100.0f, 6.0f, 110.0f } };

// The share of the remaining distance an envelope covers per sample. For 10 ms at 48 kHz it is 1 -
// exp (-1/480), about 0.0021, which covers 63 % after 480 samples. A time of 0 or less gives 1, an
// immediate jump.
float timeCoefficient (float ms, double rate) noexcept
{
    return ms <= 0.0f ? 1.0f : (float) (1.0 - std::exp (-1.0 / ((double) ms * 0.001 * rate)));
}

float dbToGain (float db) noexcept { return std::pow (10.0f, db * 0.05f); }

// Keeps the tangent in process finite and positive: at 48 kHz the upper limit is 21600 Hz, short
// of half the rate, where the tangent runs off to infinity.
float shelfFrequency (float x, double rate) noexcept
{
    return x < 10.0f ? 10.0f : std::min (x, (float) (0.45 * rate));
}

// One trapezoidal state-variable step on s with the given g; returns band-pass and low-pass.
struct SvfStep
{
    float bp, lp;
};
inline SvfStep svfStep (float s, float g, float* state) noexcept
{
    // These depend on g, which follows the gain from sample to sample, so they are worked out at
    // each step and not once per block.
    const float a1 = 1.0f / (1.0f + g * (g + shelfK));
    const float a2 = g * a1, a3 = g * a2;
    const float v3 = s - state[1];
    const float bp = a1 * state[0] + a2 * v3;
    const float lp = state[1] + a2 * state[0] + a3 * v3;
    // The trapezoidal update of the two integrators. This form stays well behaved while g changes
    // between samples, which the moving shelves depend on.
    state[0] = 2.0f * bp - state[0];
    state[1] = 2.0f * lp - state[1];
    return { bp, lp };
}

// Two sections of state-variable filter for both channels in one vector: lanes 0 and 1 are
// channels 0 and 1 of `first`, lanes 2 and 3 those of `second`. Each lane does the operations of
// StateVariableFilter::processSample in the same order, so the results are the same bits.
struct SvfLanes
{
    // The integrator states here are copies. They advance apart from the filters they came from
    // until storeState writes them back.
    __m128 a1, a2, a3, m0, m1, m2, ic1, ic2;

    SvfLanes (const StateVariableFilter& first, const StateVariableFilter& second) noexcept
    {
        // Both channels share a section's coefficients, so each one fills two neighbouring lanes.
        const auto pair = [&] (float a, float b) { return _mm_setr_ps (a, a, b, b); };
        a1 = pair (first.a1, second.a1);
        a2 = pair (first.a2, second.a2);
        a3 = pair (first.a3, second.a3);
        m0 = pair (first.m0, second.m0);
        m1 = pair (first.m1, second.m1);
        m2 = pair (first.m2, second.m2);
        ic1 = _mm_setr_ps (first.ic1eq[0], first.ic1eq[1], second.ic1eq[0], second.ic1eq[1]);
        ic2 = _mm_setr_ps (first.ic2eq[0], first.ic2eq[1], second.ic2eq[0], second.ic2eq[1]);
    }

    void storeState (StateVariableFilter& first, StateVariableFilter& second) const noexcept
    {
        // _mm_store_ps requires an address aligned to 16 bytes.
        alignas (16) float s1[4], s2[4];
        _mm_store_ps (s1, ic1);
        _mm_store_ps (s2, ic2);
        first.ic1eq[0] = s1[0];
        first.ic1eq[1] = s1[1];
        second.ic1eq[0] = s1[2];
        second.ic1eq[1] = s1[3];
        first.ic2eq[0] = s2[0];
        first.ic2eq[1] = s2[1];
        second.ic2eq[0] = s2[2];
        second.ic2eq[1] = s2[3];
    }

    inline __m128 step (__m128 x) noexcept
    {
        const __m128 v3 = _mm_sub_ps (x, ic2);
        const __m128 v1 = _mm_add_ps (_mm_mul_ps (a1, ic1), _mm_mul_ps (a2, v3));
        const __m128 v2 = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, v3));
        const __m128 two = _mm_set1_ps (2.0f);
        ic1 = _mm_sub_ps (_mm_mul_ps (two, v1), ic1);
        ic2 = _mm_sub_ps (_mm_mul_ps (two, v2), ic2);
        // Floating-point sums depend on their grouping. Rearranging the terms would change the
        // last bits and end the match with the scalar filter.
        return _mm_add_ps (_mm_add_ps (_mm_mul_ps (m0, x), _mm_mul_ps (m1, v1)), _mm_mul_ps (m2, v2));
    }
};

// Both channels of a crossover: lanes 0 and 1 the low band (sections 0, 1), lanes 2 and 3 the
// high band (sections 2, 3) of channels 0 and 1.
struct CrossoverLanes
{
    // Each band runs through two sections in series, so `first` pairs the opening sections of both
    // bands and `second` the closing ones. The output of one can go straight into the other
    // without moving lanes.
    SvfLanes first, second;

    explicit CrossoverLanes (const Lr4Crossover& x) noexcept
        : first (x.sections[0], x.sections[2]), second (x.sections[1], x.sections[3])
    {
    }

    void storeState (Lr4Crossover& x) const noexcept
    {
        first.storeState (x.sections[0], x.sections[2]);
        second.storeState (x.sections[1], x.sections[3]);
    }

    // in: lanes 0 and 1 and again 2 and 3 the inputs of channels 0 and 1.
    inline __m128 process (__m128 in) noexcept { return second.step (first.step (in)); }
};

// One trapezoidal state-variable step of both channels (lanes 0 and 1), as svfStep.
struct SvfStepLanes
{
    __m128 bp, lp;
};
inline SvfStepLanes svfStepLanes (__m128 s, float g, __m128& s0, __m128& s1) noexcept
{
    // Both channels get the same g, so the coefficients are computed once and spread over the
    // lanes. Lanes 2 and 3 start at zero and receive zeros.
    const float a1 = 1.0f / (1.0f + g * (g + shelfK));
    const float a2 = g * a1, a3 = g * a2;
    const __m128 A2 = _mm_set1_ps (a2);
    const __m128 v3 = _mm_sub_ps (s, s1);
    const __m128 bp = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (a1), s0), _mm_mul_ps (A2, v3));
    const __m128 lp = _mm_add_ps (_mm_add_ps (s1, _mm_mul_ps (A2, s0)), _mm_mul_ps (_mm_set1_ps (a3), v3));
    const __m128 two = _mm_set1_ps (2.0f);
    s0 = _mm_sub_ps (_mm_mul_ps (two, bp), s0);
    s1 = _mm_sub_ps (_mm_mul_ps (two, lp), s1);
    return { bp, lp };
}
} // namespace

MultibandComp::MultibandComp (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName))
{
    colourTag = "7000K";
}

MultibandComp::~MultibandComp() = default;

void MultibandComp::addParameters (ParamDeclarer& d)
{
    // The defaults declared here recur as arguments to get in process, 150 and 3000 for the splits
    // and -12 and 2 for threshold and ratio, so the two places should change together.
    d.flt (x1, "x1", "Low/Mid", 40.0f, 1000.0f, 150.0f, "Hz", 200.0f, 0);
    d.flt (x2, "x2", "Mid/High", 1000.0f, 12000.0f, 3000.0f, "Hz", 3000.0f, 0);
    for (int b = 0; b < numBands; ++b)
    {
        const juce::String key (bandInfo[b].key), word (bandInfo[b].word);
        auto& p = bands[b];
        d.flt (p.thresh, key + "_thresh", word + " Threshold", -60.0f, 0.0f, -12.0f, "dB", noSkew, 1);
        d.flt (p.ratio, key + "_ratio", word + " Ratio", 1.0f, 10.0f, 2.0f, ":1", 2.5f, 1);
        d.flt (p.attack, key + "_attack", word + " Attack", 0.1f, 200.0f, bandInfo[b].attackMs, "ms", 15.0f, 1);
        d.flt (p.release, key + "_release", word + " Release", 10.0f, 2000.0f, bandInfo[b].releaseMs, "ms", 200.0f, 0);
        d.flt (p.gain, key + "_gain", word + " Gain", -12.0f, 12.0f, 0.0f, "dB", noSkew, 1);
    }
}

void MultibandComp::prepare (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    for (auto* x : { &lowSplit, &highSplit, &lowAllpass })
        x->setSampleRate (sampleRate);
    for (auto& ramp : bandGainRamp)
    {
        // 20 ms of smoothing for the band gain, 960 samples at 48 kHz, and at least one sample at
        // very low rates.
        ramp.setRampSamples (std::max (1, (int) (sampleRate * 20.0 * 0.001)));
        ramp.initialised = false;
        ramp.remaining = 0;
    }
    // -1 lies outside both frequency ranges, so the next block sees a change and tunes the splits
    // for the new sample rate.
    lastX1 = lastX2 = -1.0f;
    // Comes last because it sets the ramps' targets, which should follow the ramp length given
    // above.
    reset();
}

// Clears what depends on past audio. lastX1 and lastX2 stay, so the next block re-tunes the splits
// only if a frequency has moved.
void MultibandComp::reset()
{
    for (auto* x : { &lowSplit, &highSplit, &lowAllpass })
        x->reset();
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s)
            lowShelfState[c][s] = highShelfState[c][s] = 0.0f;
    for (int b = 0; b < numBands; ++b)
    {
        bandPeak[b] = 0.0f;
        bandReductionEnv[b] = 0.0f;
        bandGainRamp[b].initialised = false;
        bandGainRamp[b].setTarget (dbToGain (bands[b].gain.get()));
    }
}

void MultibandComp::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    const int N = buffer.getNumSamples();
    // At most two channels are processed; further ones are left as they are.
    const int n = std::min (buffer.getNumChannels(), 2);
    if (N < 1 || n < 1)
    {
        // An empty block publishes zeros so that the meters don't freeze at the last reduction.
        for (auto& r : bandReduction)
            r.store (0.0f);
        meter.store (0.0f);
        return;
    }

    const float lowMid = x1.get (150.0f);
    if (std::abs (lowMid - lastX1) > 0.01f)
    {
        lowSplit.setCutoff (lowMid);
        lastX1 = lowMid;
    }
    // The mid band is never narrower than half an octave and a bit; the parameter keeps its value.
    const float midHigh = std::max (1.5f * lowMid, x2.get (3000.0f));
    // With Low/Mid at 1000 Hz and Mid/High at 1000 Hz as well, the upper split works at 1500 Hz.
    if (std::abs (midHigh - lastX2) > 0.01f)
    {
        highSplit.setCutoff (midHigh);
        // The low band later runs through this filter and has its two halves added again, which
        // leaves its level alone but turns its phase as the upper split turns the other bands.
        // That only works if both have the same cutoff.
        lowAllpass.setCutoff (midHigh);
        lastX2 = midHigh;
    }

    const float pi = juce::MathConstants<float>::pi;
    // The shelves sit at the frequencies the splits are tuned to, so a setting that moves by less
    // than the re-tuning step changes nothing at all.
    gLow = std::tan (pi * shelfFrequency (lastX1, sampleRate) / (float) sampleRate);
    // The tangent corrects the frequency warping of the digital filter: 3000 Hz at 48 kHz gives
    // about 0.199. These values hold for the block, and the gains shift them per sample below.
    gHigh = std::tan (pi * shelfFrequency (lastX2, sampleRate) / (float) sampleRate);

    float threshold[numBands], slope[numBands], attack[numBands], release[numBands];
    for (int b = 0; b < numBands; ++b)
    {
        const auto& p = bands[b];
        threshold[b] = p.thresh.get (-12.0f);
        // The share of the overshoot that is taken away: 0.5 for 2:1, 0.75 for 4:1 and 0 for 1:1.
        // The limit at 1 keeps the slope from turning negative, which would expand.
        slope[b] = 1.0f - 1.0f / std::max (p.ratio.get (2.0f), 1.0f);
        attack[b] = timeCoefficient (p.attack.get (bandInfo[b].attackMs), sampleRate);
        release[b] = timeCoefficient (p.release.get (bandInfo[b].releaseMs), sampleRate);
        bandGainRamp[b].setTarget (dbToGain (p.gain.get()));
    }
    // The factor by which a held peak's distance to the current sample shrinks, with a time
    // constant of 5 ms: about 0.9958 per sample at 48 kHz.
    const float hold = (float) std::exp (-1.0 / (0.005 * sampleRate));
    // Under this level a band's detector lies more than 3 dB under its threshold, where the knee
    // gives no reduction: the level conversion is skipped. The margin keeps clear of the rounding
    // of the conversion at the edge.
    float quietBelow[numBands];
    for (int b = 0; b < numBands; ++b)
        quietBelow[b] = (float) (std::pow (10.0, ((double) threshold[b] - 3.0) / 20.0) * (1.0 - 1.0e-4));

    // In mono both pointers lead to channel 0, so no second channel is asked for.
    float* io[2] { buffer.getWritePointer (0), buffer.getWritePointer (n - 1) };
    float deepest[numBands] {};
    float lastBands = 0.0f; // the last sample's band signals, to see a latched crossover

    // Both channels at once in vectors: the splits (state in locals across the loop) and the shelves.
    const bool stereo = n == 2;
    // Only the stereo path advances these copies; the mono path works on the members directly.
    // That is why the write-back after the loop is for stereo alone.
    CrossoverLanes lowLanes (lowSplit), highLanes (highSplit), allpassLanes (lowAllpass);
    __m128 lowShelf0 = _mm_setr_ps (lowShelfState[0][0], lowShelfState[1][0], 0.0f, 0.0f);
    __m128 lowShelf1 = _mm_setr_ps (lowShelfState[0][1], lowShelfState[1][1], 0.0f, 0.0f);
    __m128 highShelf0 = _mm_setr_ps (highShelfState[0][0], highShelfState[1][0], 0.0f, 0.0f);
    __m128 highShelf1 = _mm_setr_ps (highShelfState[0][1], highShelfState[1][1], 0.0f, 0.0f);

    for (int i = 0; i < N; ++i)
    {
        // The larger of the two channels drives each band, so both get the same gain and the
        // stereo image doesn't shift.
        float p[numBands] {};
        if (stereo)
        {
            const __m128 x = _mm_setr_ps (io[0][i], io[1][i], io[0][i], io[1][i]);
            const __m128 split = lowLanes.process (x); // l1 of both channels, h1 of both channels
            // The shuffle copies the upper lanes, the high output of the first split, into both
            // halves, as the next split needs its input twice. The line below does the same with
            // the low output.
            const __m128 midHighBands = highLanes.process (_mm_shuffle_ps (split, split, _MM_SHUFFLE (3, 2, 3, 2)));
            const __m128 allpassBands = allpassLanes.process (_mm_shuffle_ps (split, split, _MM_SHUFFLE (1, 0, 1, 0)));
            // This array hides the member of the same name up to the end of the stereo branch.
            alignas (16) float bands[4], lows[4];
            _mm_store_ps (bands, midHighBands);
            _mm_store_ps (lows, allpassBands);
            for (int c = 0; c < 2; ++c)
            {
                const float low = lows[c] + lows[c + 2];
                const float mid = bands[c], high = bands[c + 2];
                p[0] = std::max (p[0], std::abs (low));
                p[1] = std::max (p[1], std::abs (mid));
                p[2] = std::max (p[2], std::abs (high));
                lastBands = low + mid + high;
            }
        }
        else
        {
            float l1, h1, mid, high, a, bb;
            lowSplit.processSample (io[0][i], 0, l1, h1);
            highSplit.processSample (h1, 0, mid, high);
            lowAllpass.processSample (l1, 0, a, bb);
            const float low = a + bb;
            p[0] = std::max (p[0], std::abs (low));
            p[1] = std::max (p[1], std::abs (mid));
            p[2] = std::max (p[2], std::abs (high));
            lastBands = low + mid + high;
        }

        // Peak hold, then the level over the threshold of the bands that need it, two at a time.
        float levelDb[4] {}, peaks[4] { 1.0f, 1.0f, 1.0f, 1.0f };
        bool loud[numBands];
        for (int b = 0; b < numBands; ++b)
        {
            // A higher peak is taken at once. Otherwise the held value falls towards the present
            // sample's level, not towards zero.
            bandPeak[b] = p[b] > bandPeak[b] ? p[b] : p[b] + (bandPeak[b] - p[b]) * hold;
            // Written as a negated comparison, so a peak that is not a number counts as loud and
            // isn't passed over as quiet.
            loud[b] = ! (bandPeak[b] < quietBelow[b]);
            peaks[b] = bandPeak[b];
        }
        // The conversion works on pairs, so a quiet band may be converted along with its loud
        // neighbour; its result is ignored because its own flag is false. The spare fourth slot
        // holds 1.
        if (loud[0] || loud[1])
            gainToDbPair (peaks, levelDb);
        if (loud[2])
            gainToDbPair (peaks + 2, levelDb + 2);

        float cut[4] {}, gains[4] { 1.0f, 1.0f, 1.0f, 1.0f };
        for (int b = 0; b < numBands; ++b)
        {
            float r = 0.0f;
            if (loud[b])
            {
                float o = levelDb[b] - threshold[b];
                // A soft knee 6 dB wide. Exactly at the threshold the overshoot counts as 9/12 =
                // 0.75 dB, and at 3 dB above it 36/12 = 3, where the straight line takes over
                // without a step. At 2:1 that last case asks for 1.5 dB of reduction.
                o = o <= -3.0f ? 0.0f : (o < 3.0f ? (o + 3.0f) * (o + 3.0f) / 12.0f : o);
                r = slope[b] * o;
            }
            float& env = bandReductionEnv[b];
            // Growing reduction uses the attack time, shrinking reduction the release time. The
            // envelope runs in dB and also for quiet bands, which head for 0.
            env += (r - env) * (env < r ? attack[b] : release[b]);
            deepest[b] = std::max (deepest[b], env);
            cut[b] = -env;
        }
        // An envelope at rest gives -0.0, which compares equal to 0, so the conversion is skipped
        // and the gain below is exactly 1.
        if (cut[0] != 0.0f || cut[1] != 0.0f)
            dbToGainPair (cut, gains);
        if (cut[2] != 0.0f)
            dbToGainPair (cut + 2, gains + 2);

        // Each ramp has to advance once per sample, whether or not its band is being reduced, or
        // its glide would take longer than set.
        float G[numBands];
        for (int b = 0; b < numBands; ++b)
            G[b] = (cut[b] != 0.0f ? gains[b] : 1.0f) * bandGainRamp[b].next();

        // The shelves realise the outer bands' gains relative to the mid band's.
        const float lowRatio = G[0] / G[1], highRatio = G[2] / G[1];
        // A and B are the square roots of the ratios and rootA and rootB the fourth roots. The
        // initial values of 1 are the exact results for ratios of 1, so idle shelves skip the
        // roots.
        float A = 1.0f, B = 1.0f, rootA = 1.0f, rootB = 1.0f;
        if (lowRatio != 1.0f || highRatio != 1.0f)
        {
            alignas (16) float roots[4];
            const __m128 ab = _mm_sqrt_ps (_mm_setr_ps (lowRatio, highRatio, 1.0f, 1.0f));
            _mm_store_ps (roots, _mm_sqrt_ps (ab));
            rootA = roots[0];
            rootB = roots[1];
            _mm_store_ps (roots, ab);
            A = roots[0];
            B = roots[1];
        }
        // Moving g by the fourth root keeps half of the shelf's dB gain at the split frequency.
        // For a lowRatio of 0.5, rootA is 0.841 and gl is 1.19 times gLow; the split then sits at
        // about -3 dB of the shelf's -6.
        const float gl = gLow / rootA, gh = gHigh * rootB;
        if (stereo)
        {
            // The undivided input, scaled by the mid gain. At the lowest frequencies the low shelf
            // multiplies it by G[0] / G[1], which leaves G[0]; at the highest the other shelf
            // leaves G[2] likewise.
            const __m128 s = _mm_mul_ps (_mm_set1_ps (G[1]), _mm_setr_ps (io[0][i], io[1][i], 0.0f, 0.0f));
            const auto lo = svfStepLanes (s, gl, lowShelf0, lowShelf1);
            const __m128 y1 = _mm_add_ps (_mm_add_ps (s, _mm_mul_ps (_mm_set1_ps (shelfK * (A - 1.0f)), lo.bp)),
                                          _mm_mul_ps (_mm_set1_ps (lowRatio - 1.0f), lo.lp));
            const auto hi = svfStepLanes (y1, gh, highShelf0, highShelf1);
            const __m128 y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (highRatio), y1),
                                                     _mm_mul_ps (_mm_set1_ps (shelfK * (1.0f - B) * B), hi.bp)),
                                         _mm_mul_ps (_mm_set1_ps (1.0f - highRatio), hi.lp));
            alignas (16) float out[4];
            _mm_store_ps (out, y);
            io[0][i] = out[0];
            io[1][i] = out[1];
        }
        else
        {
            // The same arithmetic as the stereo branch for one channel, so a change to either
            // formula belongs in both.
            const float s = G[1] * io[0][i];
            const auto lo = svfStep (s, gl, lowShelfState[0]);
            const float y1 = s + shelfK * (A - 1.0f) * lo.bp + (lowRatio - 1.0f) * lo.lp;
            const auto hi = svfStep (y1, gh, highShelfState[0]);
            io[0][i] = highRatio * y1 + shelfK * (1.0f - B) * B * hi.bp + (1.0f - highRatio) * hi.lp;
        }
    }

    if (stereo)
    {
        // Without this write-back the next block would start from the states of this block's
        // beginning and click at the seam.
        lowLanes.storeState (lowSplit);
        highLanes.storeState (highSplit);
        allpassLanes.storeState (lowAllpass);
        alignas (16) float v[4];
        const auto put = [&] (__m128 state, float (*target)[2], int index)
        {
            _mm_store_ps (v, state);
            target[0][index] = v[0];
            target[1][index] = v[1];
        };
        put (lowShelf0, lowShelfState, 0);
        put (lowShelf1, lowShelfState, 1);
        put (highShelf0, highShelfState, 0);
        put (highShelf1, highShelfState, 1);
    }

    // One bad sample would latch the splits, the detectors and the shelves for good.
    bool stateFinite = std::isfinite (lastBands);
    // Comes after the write-back because it tests the member arrays. A value that isn't finite
    // stays in recursive state, so looking once at the end of the block is enough for these.
    for (int b = 0; b < numBands; ++b)
        stateFinite = stateFinite && std::isfinite (bandPeak[b]) && std::isfinite (bandReductionEnv[b]);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s)
            stateFinite = stateFinite && std::isfinite (lowShelfState[c][s]) && std::isfinite (highShelfState[c][s]);
    if (resetIfNotFinite (*this, buffer, n, stateFinite))
        for (auto& d : deepest)
            d = 0.0f;

    // Each value is the block's largest reduction in positive dB, and the module's meter shows the
    // deepest of the three bands.
    for (int b = 0; b < numBands; ++b)
        bandReduction[b].store (deepest[b]);
    meter.store (std::max ({ deepest[0], deepest[1], deepest[2] }));
}

void MultibandComp::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    if (! f.valid)
        return;

    const bool bass = f.source == sourceBass;
    // The choice also moves an octave: the one at 125 Hz belongs to the low band with a split at
    // 150 Hz, but to the mid band at 120 Hz.
    const float lowMid = bass ? 100.0f : (f.lowDb > -5.0f ? 120.0f : 150.0f);
    const float midHigh = bass ? 800.0f : (f.harshDb > 2.0f ? 2500.0f : 3500.0f);

    // Each octave band's energy goes to the band its centre falls in.
    constexpr float centres[ScanFeatures::numOctaves] { 31.5f, 63.0f, 125.0f, 250.0f, 500.0f,
                                                        1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f };
    // The tiny starting energies keep the logarithm below finite for a band without content; total
    // starts at their sum.
    double energy[numBands] { 1.0e-9, 1.0e-9, 1.0e-9 };
    double total = 3.0e-9;
    for (int o = 0; o < ScanFeatures::numOctaves; ++o)
    {
        const double e = std::pow (10.0, (double) f.octaveDb[(size_t) o] / 10.0);
        energy[centres[o] < lowMid ? 0 : (centres[o] < midHigh ? 1 : 2)] += e;
        total += e;
    }

    float ratio[numBands] { 2.0f, 1.5f, 1.5f };
    // The reduction aimed at in each band, in dB. It sets both the threshold and the make-up gain
    // further down.
    float target[numBands] { 2.0f, 1.5f, 1.5f };
    juce::String note[numBands];
    if (bass)
    {
        ratio[0] = 3.0f; ratio[1] = 2.5f; ratio[2] = 2.0f;
        target[0] = 4.0f; target[1] = 3.0f; target[2] = 2.0f;
        note[0] = "Sub band under " + juce::String ((int) lowMid) + " Hz held steady (3:1)";
    }
    else
    {
        if (f.lowDb > -5.0f)
        {
            ratio[0] = 2.5f; target[0] = 3.0f;
            note[0] = "Heavy low end - the band under " + juce::String ((int) lowMid) + " Hz gets 2.5:1";
        }
        if (f.mudDb > 3.0f)
        {
            ratio[1] = 2.0f; target[1] = 2.5f;
            note[1] = "Thick low mids - mid band 2:1 cleans the build-up";
        }
        if (f.harshDb > 2.0f)
        {
            ratio[2] = 2.0f; target[2] = 2.5f;
            note[2] = "Harsh 2.5-5 kHz - top band 2:1 above " + juce::String (midHigh / 1000.0f, 1) + " kHz";
        }
    }

    result.set (paramId ("x1"), lowMid);
    result.set (paramId ("x2"), midHigh);

    // How far the loudest passages rise above the average, less 1.5 dB: a short-term maximum of -8
    // against -14 LUFS gives 4.5. It raises the thresholds so that loud passages aren't compressed
    // too deeply.
    const float headroom = std::clamp (f.maxShortTermLufs - f.lufs - 1.5f, 0.0f, 8.0f);
    for (int b = 0; b < numBands; ++b)
    {
        // The band's part of the whole energy in dB, so 0 or less: a quarter of the energy gives
        // about -6.
        const float share = (float) (10.0 * std::log10 (energy[b] / total));
        // The threshold lies below the band's estimated peak level by the overshoot that yields
        // the target. With a headroom of 2, rms -18, share -6 and crest 12 the level is -16; 2 dB
        // at 2:1 needs 4 dB of overshoot, so the threshold is -20. Bands with under a thousandth
        // of the energy keep 0 dB and get no gain.
        float threshold = 0.0f;
        if (share < -30.0f)
            target[b] = 0.0f;
        else
            threshold = std::clamp (headroom + f.rmsDb + share + 0.5f * f.crestDb - target[b] / (1.0f - 1.0f / ratio[b]),
                                    -60.0f, 0.0f);

        const juce::String key (bandInfo[b].key);
        // Rounds to steps of half a dB: -20.3 becomes -20.5.
        result.set (paramId (key + "_thresh"), std::round (2.0f * threshold) / 2.0f);
        result.set (paramId (key + "_ratio"), ratio[b]);
        result.set (paramId (key + "_attack"), bandInfo[b].scanAttackMs);
        result.set (paramId (key + "_release"), bandInfo[b].scanReleaseMs);
        // Gives back 80 % of the intended reduction, again in half dB steps: a target of 2 dB
        // makes 1.6, which is set as 1.5.
        result.set (paramId (key + "_gain"), std::round (2.0f * 0.8f * target[b]) / 2.0f);
        if (note[b].isNotEmpty())
            result.addNote (note[b]);
    }

    // Reached with no notes only when none of the special cases applied, so the ratios are still
    // 2, 1.5 and 1.5.
    if (result.notes.isEmpty())
        result.addNote ("Balanced spectrum - gentle 1.5-2:1 on each band, about 2 dB of control");
}
} // namespace zt
