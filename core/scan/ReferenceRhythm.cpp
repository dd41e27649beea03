// Rhythm stage of the reference analysis: decimation, onset envelopes, tempo and the beat grid.

#include "core/scan/ReferenceAnalysis.h"
#include "core/scan/ReferenceInternal.h"
#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <cmath>

namespace zt
{
namespace refdetail
{
// Filters at the full input rate and keeps one output in each group of factor. The caller must
// keep cutoff below half of sampleRate, because the tangent that sets the filter gain blows up
// there. Null samples, a count of zero or less, or a factor below 1 give an empty result.
std::vector<float> lowPassAndDecimate (const float* samples, int count, double sampleRate, double cutoff,
                                       int factor, const AnalysisCancel& shouldCancel)
{
    std::vector<float> out;
    if (samples == nullptr || count <= 0 || factor < 1)
        return out;

    // Two topology-preserving state-variable low-pass sections in series, Q 0.54 then 1.31.
    const float g = std::tan ((float) (juce::MathConstants<double>::pi * cutoff / sampleRate));
    struct Section
    {
        // s1 and s2 are the section's memory and carry over between calls, so one Section must see
        // one signal, in order, with no sample skipped.
        float a1, a2, a3, s1 = 0.0f, s2 = 0.0f;
        Section (float gain, float q)
        {
            const float k = 1.0f / q;
            a1 = 1.0f / (1.0f + gain * (gain + k));
            a2 = gain * a1;
            a3 = gain * a2;
        }
        float process (float x) noexcept
        {
            const float h = x - s2;
            const float b = a1 * s1 + a2 * h;
            const float l = s2 + a2 * s1 + a3 * h;
            s1 = 2.0f * b - s1;
            s2 = 2.0f * l - s2;
            return l;
        }
    };
    Section first (g, 0.54f), second (g, 1.31f);

    out.reserve ((size_t) (count / factor + 1));
    // Cancellation is polled once per 65536 samples, which keeps the callback out of the inner
    // loop. The filter states and the phase live outside the blocks, so block edges leave no trace
    // in the output.
    constexpr int block = 1 << 16;
    int phase = 0;
    for (int start = 0; start < count; start += block)
    {
        // The partial output is dropped, so a caller sees either a complete signal or an empty
        // one.
        if (isCancelled (shouldCancel))
            return {};
        const int end = std::min (count, start + block);
        for (int i = start; i < end; ++i)
        {
            // A non-finite sample would poison the filter states for the rest of the reference.
            const float x = std::isfinite (samples[i]) ? samples[i] : 0.0f;
            // The filter runs on every sample, even those whose output is discarded, because its
            // state depends on all of them.
            const float y = second.process (first.process (x));
            if (phase == 0)
                out.push_back (y);
            if (++phase == factor)
                phase = 0;
        }
    }
    return out;
}
} // namespace refdetail

using namespace refdetail;

DecimatedSignal decimateForAnalysis (const float* samples, int count, double sampleRate,
                                     const AnalysisCancel& shouldCancel)
{
    DecimatedSignal result;
    // The negated comparison also catches NaN, which would pass a plain test for zero or less.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return result;
    // Rounds to the whole factor that lands nearest 11025 Hz. At 44100 Hz the factor is 4 and the
    // rate 11025; at 48000 Hz it is still 4 and the rate becomes 12000. Low input rates keep a
    // factor of 1.
    result.factor = (int) std::max (1L, std::lround (sampleRate / 11025.0));
    result.rate = sampleRate / result.factor;
    // 0.42 of the new rate lies below its half-rate limit, leaving room for the filter slope
    // before content folds back. The 0.45 cap only matters at tiny sample rates, where the 20 Hz
    // floor would otherwise push the cutoff past what the tangent allows.
    const double cutoff = std::min (std::max (20.0, 0.42 * result.rate), 0.45 * sampleRate);
    result.samples = lowPassAndDecimate (samples, count, sampleRate, cutoff, result.factor, shouldCancel);
    return result;
}

// Measures, for overlapping windowed frames, how much the log spectrum rose since the frame
// before, split into three bands. A signal shorter than one frame yields empty envelopes with the
// frame rate set, while cancelling yields a default object.
OnsetEnvelopes computeOnsetEnvelopes (const DecimatedSignal& signal, const AnalysisCancel& shouldCancel)
{
    constexpr int frameSize = 512, hop = 128, numBins = 256;
    OnsetEnvelopes env;
    // Envelope frames per second, the unit behind the lags and periods below. A signal rate of
    // 11025 Hz gives about 86.1.
    env.frameRate = signal.rate / hop;
    const int length = (int) signal.samples.size();
    if (length < frameSize)
        return env;

    const int numFrames = (length - frameSize) / hop + 1;
    for (auto* v : { &env.low, &env.mid, &env.high, &env.total })
        v->reserve ((size_t) numFrames);

    std::array<float, frameSize> window;
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / frameSize));

    // Band of each bin: 0 below 150 Hz, 1 below 2500 Hz, else 2.
    std::array<int, numBins + 1> band {};
    for (int k = 1; k <= numBins; ++k)
    {
        // At 11025 Hz the bins are about 21.5 Hz apart, so bins 1 to 6 (up to 129 Hz) are low and
        // bin 7, at 150.7 Hz, is already mid.
        const double f = k * signal.rate / frameSize;
        band[(size_t) k] = f < 150.0 ? 0 : (f < 2500.0 ? 1 : 2);
    }

    juce::dsp::FFT fft (9);
    // The transform works in place and needs twice the frame length, although only the first half
    // holds input.
    std::vector<float> buffer (2 * frameSize);
    std::array<float, numBins + 1> previous {};

    for (int frame = 0; frame < numFrames; ++frame)
    {
        if (isCancelled (shouldCancel))
            return {};
        const float* x = signal.samples.data() + frame * hop;
        for (int i = 0; i < frameSize; ++i)
            buffer[(size_t) i] = x[i] * window[(size_t) i];
        std::fill (buffer.begin() + frameSize, buffer.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (buffer.data(), true);

        float sums[3] = { 0.0f, 0.0f, 0.0f };
        for (int k = 1; k <= numBins; ++k)
        {
            // The logarithm compresses level, so a quiet hit still registers beside a loud one.
            // Only rises are summed below, so a decaying note adds nothing. The first frame is
            // compared with zeros and counts in full.
            const float m = std::log1p (100.0f * buffer[(size_t) k]);
            sums[band[(size_t) k]] += std::max (0.0f, m - previous[(size_t) k]);
            previous[(size_t) k] = m;
        }
        env.low.push_back (sums[0]);
        env.mid.push_back (sums[1]);
        env.high.push_back (sums[2]);
        env.total.push_back (sums[0] + sums[1] + sums[2]);
    }
    return env;
}

// Maps the high band's share of all flux to 0..1: a share of 0.2 or less gives 0, 0.45 gives 0.5,
// and 0.7 or more gives 1. Without any flux the neutral 0.5 is returned.
float onsetBrightness (const OnsetEnvelopes& env)
{
    double high = 0.0, total = 0.0;
    for (int i = 0; i < env.size(); ++i)
    {
        high += env.high[(size_t) i];
        total += env.total[(size_t) i];
    }
    if (env.size() == 0 || total <= 0.0)
        return 0.5f;
    return std::clamp ((float) (2.0 * (high / total - 0.2)), 0.0f, 1.0f);
}

namespace
{
// Mean product of the envelope with itself shifted by a fractional lag.
double lagCorrelation (const std::vector<float>& e, double lag)
{
    const int n = (int) e.size();
    const double whole = std::floor (lag);
    const int offset = (int) whole;
    const float frac = (float) (lag - whole);
    // The interpolation reads one frame beyond the offset, so j stops where j + offset + 1 is the
    // last index. A lag longer than the envelope makes this negative and the result 0.
    const int last = n - offset - 2;
    double sum = 0.0;
    for (int j = 0; j <= last; ++j)
    {
        const float a = e[(size_t) (j + offset)], b = e[(size_t) (j + offset + 1)];
        sum += (double) (e[(size_t) j] * (a + frac * (b - a)));
    }
    // Dividing by the overlap keeps long lags, which have fewer pairs, comparable with short ones.
    return sum / std::max (1, n - offset);
}

float gaussianOfOctaves (double x, double centre, double width, double floorValue)
{
    // The distance is in octaves, so half and double the centre score alike. The floor keeps the
    // logarithm finite at zero. With centre 3 and width 0.6, x = 1.5 is one octave off and gives
    // about 0.25.
    const double o = std::log2 (std::max (x, floorValue) / centre) / width;
    return (float) std::exp (-0.5 * o * o);
}

// Rhythm value of a pattern: its best style score, weighted by how plausible its onset density is.
float rhythmValue (const BarPattern& pattern, float tempo, float brightness)
{
    const auto scores = scoreRhythmStyles (pattern, tempo, brightness, 0.5f);
    // The density factor stays between 0.5 and 1, so an unlikely onset density can at most halve
    // the style score.
    const float density = gaussianOfOctaves (pattern.onsetsPerBeat, 3.0, 0.6, 0.25);
    return (0.5f * density + 0.5f) * *std::max_element (scores.begin(), scores.end());
}
} // namespace

// Tries 60 to 180 BPM in half-BPM steps and keeps the tempo whose beat lag, and related lags, best
// match the envelope with itself. An empty or flat envelope leaves every score at 0 and returns
// 60.
float detectTempo (const OnsetEnvelopes& env, const AnalysisCancel& shouldCancel)
{
    const int n = env.size();
    std::vector<float> e (env.total);
    double mean = 0.0;
    for (float v : e)
        mean += v;
    mean = n > 0 ? mean / n : 0.0;
    // Removing the mean and clipping leaves only the peaks; otherwise a steady level would
    // correlate at every lag.
    for (auto& v : e)
        v = std::max (0.0f, (float) (v - mean));

    float bestScore = -1.0f, bestTempo = 60.0f;
    for (int i = 0; i <= 240; ++i)
    {
        // A cancelled search returns the best tempo so far, so callers must check for cancellation
        // themselves.
        if (isCancelled (shouldCancel))
            return bestTempo;
        const float b = 60.0f + 0.5f * (float) i;
        const double lag = env.frameRate * 60.0 / b;
        // Spacings of two beats, one beat, half a beat and four beats all support a candidate,
        // with one beat weighing most. At 86.1 frames per second, 120 BPM has a one-beat lag of
        // about 43 frames.
        const float raw = (float) (0.5 * lagCorrelation (e, 2.0 * lag) + lagCorrelation (e, lag)
                                   + 0.35 * lagCorrelation (e, 0.5 * lag) + 0.25 * lagCorrelation (e, 4.0 * lag));
        const float prior = gaussianOfOctaves (b, 105.0, 0.65, 1.0);
        // The preference for tempos near 105 BPM scales the score by 0.6 to 1, so it settles close
        // calls but cannot silence a strong correlation.
        const float score = (0.4f * prior + 0.6f) * raw;
        if (score > bestScore)
        {
            bestScore = score;
            bestTempo = b;
        }
    }
    return bestTempo;
}

// Folds the whole envelope onto one four-beat bar at the given tempo, in three steps that depend
// on each other: beat phase, then downbeat, then the steps counted from that downbeat. With no
// frames or an unusable period it returns early with only the period set.
BarPattern extractBarPattern (const OnsetEnvelopes& env, double tempo)
{
    BarPattern p;
    const int n = env.size();
    p.period = env.frameRate * 60.0 / tempo;
    if (n == 0 || ! (p.period > 0.0) || ! std::isfinite (p.period))
        return p;

    // Phase: the whole frame offset whose beat-spaced frames carry the most low-band flux.
    double bestSum = -1.0;
    const int wholePeriod = (int) p.period;
    for (int i = 0; i < wholePeriod; ++i)
    {
        double sum = 0.0;
        // Positions are computed from k rather than by repeated addition, so a fractional period
        // does not drift. A position just under n can round up to n, hence the clamp to the last
        // frame.
        for (int k = 0; i + k * p.period < n; ++k)
            sum += env.low[(size_t) std::min<long> (std::lround (i + k * p.period), n - 1)];
        if (sum > bestSum)
        {
            bestSum = sum;
            p.phase = i;
        }
    }

    // Downbeat: the beat of four with the most low-band flux near the beat.
    std::array<double, 4> beatSums {};
    for (int j = 0; j < n; ++j)
    {
        const double d = (j - p.phase) / p.period;
        if (d < 0.0)
            continue;
        const double fraction = d - std::floor (d);
        // Frames within 0.12 of a beat count, on either side. Rounding gives an early frame to the
        // beat it leads into: d = 3.95 goes to beat 4, which wraps to 0.
        if (fraction < 0.12 || fraction > 0.88)
            beatSums[(size_t) std::fmod (std::floor (d + 0.5), 4.0)] += env.low[(size_t) j];
    }
    p.downbeat = (int) (std::max_element (beatSums.begin(), beatSums.end()) - beatSums.begin());

    // Step and slot accumulation over the bar starting at the downbeat.
    std::array<double, 16> lowSum {}, midSum {}, highSum {}, timing {}, timingWeight {};
    std::array<int, 16> stepCount {};
    std::array<double, 48> slotSum {};
    std::array<int, 48> slotCount {};
    for (int j = 0; j < n; ++j)
    {
        const double d = (j - p.phase) / p.period - p.downbeat;
        if (d < 0.0)
            continue;
        // Position in sixteenths, from 0 to just under 16. A frame at 15.6 rounds to 16 and wraps
        // to step 0, while its timing offset stays -0.4 because it is taken before the wrap.
        const double pos = std::fmod (d, 4.0) * 4.0;
        const double nearest = std::floor (pos + 0.5);
        const auto s = (size_t) positiveModulo ((int) nearest, 16);
        const double high = env.high[(size_t) j];
        lowSum[s] += env.low[(size_t) j];
        midSum[s] += env.mid[(size_t) j];
        highSum[s] += high;
        ++stepCount[s];
        timing[s] += high * (pos - nearest);
        timingWeight[s] += high;
        // Slots are thirds of a sixteenth, 12 to a beat, so both sixteenths and eighth-note
        // triplets fall on whole slots: a hit at 1.33 sixteenths lands in slot 4.
        const auto t = (size_t) positiveModulo ((int) std::floor (3.0 * pos + 0.5), 48);
        slotSum[t] += high;
        ++slotCount[t];
    }

    // Uses means rather than sums because a partial bar visits some steps more often than others.
    // The strongest step becomes 1, and the tiny starting value keeps a silent band at 0 instead
    // of dividing by zero.
    auto normaliseMeans = [] (const auto& sums, const auto& counts, auto& out)
    {
        double largest = 1e-12;
        for (size_t i = 0; i < out.size(); ++i)
            largest = std::max (largest, sums[i] / std::max (counts[i], 1));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = (float) (sums[i] / std::max (counts[i], 1) / largest);
    };
    normaliseMeans (lowSum, stepCount, p.low);
    normaliseMeans (midSum, stepCount, p.mid);
    normaliseMeans (highSum, stepCount, p.high);
    normaliseMeans (slotSum, slotCount, p.slots);

    double oddTiming = 0.0, oddWeight = 0.0;
    // Swing shows as a delay of the odd sixteenths, averaged by high-band strength. A mean delay
    // of 0.33 of a step or more gives 1, 0.165 gives 0.5, and early hits clamp to 0.
    for (size_t s = 1; s < 16; s += 2)
    {
        oddTiming += timing[s];
        oddWeight += timingWeight[s];
    }
    p.swing = std::clamp ((float) ((oddWeight > 0.0 ? oddTiming / oddWeight : 0.0) / 0.33), 0.0f, 1.0f);

    double highMean = 0.0;
    for (float v : env.high)
        highMean += v;
    highMean /= n;
    int peaks = 0;
    for (int i = 1; i <= n - 2; ++i)
    {
        const float v = env.high[(size_t) i];
        // Strict on the left and loose on the right, so a flat top of equal frames counts once.
        if (v > env.high[(size_t) i - 1] && v >= env.high[(size_t) i + 1] && v > 1.6 * highMean)
            ++peaks;
    }
    const double beats = tempo * env.duration() / 60.0;
    p.onsetsPerBeat = beats != 0.0 ? (float) (peaks / beats) : 0.0f;
    return p;
}

// Turns the bar pattern into a handful of features, then scores each style as a tempo fit
// multiplied by pattern evidence. The scores are relative weights for comparison and are not
// limited to 1.
std::array<float, numRhythmStyles> scoreRhythmStyles (const BarPattern& pattern, float tempo, float brightness,
                                                      float busy)
{
    // Band patterns again relative to their fifth-smallest step, so a steady floor reads as 0.
    auto renormalise = [] (const std::array<float, 16>& in)
    {
        auto sorted = in;
        std::sort (sorted.begin(), sorted.end());
        std::array<float, 16> out;
        float largest = 0.0f;
        for (size_t i = 0; i < 16; ++i)
        {
            out[i] = std::max (0.0f, in[i] - sorted[4]);
            largest = std::max (largest, out[i]);
        }
        largest = std::max (largest, 1e-6f);
        for (auto& v : out)
            v /= largest;
        return out;
    };
    const auto L = renormalise (pattern.low);
    const auto M = renormalise (pattern.mid);
    const auto& H = pattern.high;

    // Strong hits on steps 4 and 12 alone give 1; energy on the other beats or the offbeat eighths
    // lowers it. The same pattern gives -1 for halfTime, which wants its hit on step 8.
    const float backbeat = 0.5f * (M[4] + M[12]) - 0.25f * (M[0] + M[8]) - 0.125f * (M[2] + M[6] + M[10] + M[14]);
    const float halfTime = M[8] - 0.5f * (M[4] + M[12]);
    // Takes the better of two placements, then subtracts the mean of the off-beat steps that
    // neither one uses, so general busyness does not pass as syncopation.
    const float syncopation = std::max (0.25f * (M[3] + M[7] + M[11] + M[15]), 0.25f * (M[3] + M[6] + M[11] + M[14]))
                              - (M[1] + M[2] + M[5] + M[9] + M[10] + M[13]) / 6.0f;
    // The minimum demands all four beats: one missing kick brings this to zero or below.
    const float fourFloor = std::min ({ L[0], L[4], L[8], L[12] }) - 0.25f * (L[2] + L[6] + L[10] + L[14]);

    std::array<float, 6> late { M[5], M[6], M[7], M[13], M[14], M[15] };
    std::sort (late.begin(), late.end(), std::greater<float>());
    const float fills = 0.5f * (late[0] + late[1]) - 0.125f * (M[1] + M[2] + M[9] + M[10]);

    float evenHats = 0.0f;
    {
        float smallest = 0.0f, largest = 0.0f;
        bool any = false;
        for (size_t k = 0; k < 16; k += 2)
        {
            // Steps with a strong mid hit are skipped, since that hit may spill into the high
            // band. The result is the weakest remaining step over the strongest, so 1 means
            // perfectly even.
            if (M[k] >= 0.5f)
                continue;
            smallest = any ? std::min (smallest, H[k]) : H[k];
            largest = any ? std::max (largest, H[k]) : H[k];
            any = true;
        }
        if (any && largest != 0.0f)
            evenHats = std::clamp (std::min (1.0f, smallest) / largest, 0.0f, 1.0f);
    }

    float qt = 0.0f, qr = 0.0f;
    for (int i = 0; i < 48; ++i)
    {
        // Picks the 8 slots that lie on the triplet grid but not on a sixteenth. Evenly spread
        // energy gives a triplets value of 3 * 8 / 48 = 0.5.
        if (i % 3 != 0 && i % 4 == 0)
            qt += pattern.slots[(size_t) i];
        else
            qr += pattern.slots[(size_t) i];
    }
    const float triplets = 3.0f * qt / std::max (qt + qr, 1e-6f);

    const float offbeatHats = 0.25f * (H[2] + H[6] + H[10] + H[14]) - 0.125f * (H[0] + H[4] + H[8] + H[12]);
    const float onsetRate = tempo * pattern.onsetsPerBeat / 60.0f;
    // Onsets per second, mapped from 4..9 to 0..1: 120 BPM with 3 onsets per beat is 6 per second
    // and gives 0.4.
    const float rate01 = std::clamp ((onsetRate - 4.0f) / 5.0f, 0.0f, 1.0f);

    // Negative features are cut to zero, or the penalty factors below would turn into bonuses.
    const float Bp = std::max (backbeat, 0.0f), Yp = std::max (syncopation, 0.0f);
    const float Fp = std::max (fourFloor, 0.0f), Gp = std::max (halfTime, 0.0f);
    const float E = evenHats, R = fills, S = onsetRate, swing = pattern.swing;

    auto g = [] (float x, float centre, float width)
    {
        const float o = std::log2 (std::max (x, 1.0f) / centre) / width;
        return std::exp (-0.5f * o * o);
    };
    auto P = [&] (float centre, float width)
    {
        // A tempo counted at half or double speed still matches, at 0.6 of the weight: 140 BPM
        // against a centre of 70 gives 0.6.
        return std::max ({ g (tempo, centre, width), 0.6f * g (2.0f * tempo, centre, width),
                           0.6f * g (0.5f * tempo, centre, width) });
    };

    // A style is identified only by its position in this list, so the order must not change. The
    // added constants keep a score above zero when the pattern offers no evidence, leaving tempo
    // to decide.
    return {
        P (93.0f, 0.08f) * (1.6f * Yp + 0.25f + 0.5f * Fp) * (1.0f - 0.5f * Bp),
        P (145.0f, 0.13f) * (1.2f * Gp + 0.25f) * (0.8f * rate01 + 0.4f) * (0.3f * E + 0.7f)
            * (1.0f - 0.8f * std::max (R - 0.3f, 0.0f)),
        P (142.0f, 0.05f) * (Gp + 0.25f)
            * (1.5f * std::max (R - 0.25f, 0.0f) + 0.4f + 0.5f * (1.0f - E) + 0.5f * std::clamp (triplets, 0.0f, 1.0f))
            * (1.2f - 0.6f * rate01),
        P (107.0f, 0.09f) * (0.9f * Yp + 0.3f + 0.6f * std::max (offbeatHats, 0.0f) + 0.4f * Fp + 0.3f * E)
            * (1.0f - 0.7f * Bp) * (1.0f - 0.5f * Gp),
        P (70.0f, 0.12f) * (Bp + 0.35f + 0.6f * busy) * (S < 4.0f ? 1.15f : 0.7f) * (1.1f - 0.6f * swing)
            * (0.6f * brightness + 0.6f),
        P (115.0f, 0.09f) * (Bp + 0.35f + 0.4f * Fp) * (0.5f * brightness + 0.7f) * (1.0f - 0.5f * Yp),
        P (82.0f, 0.09f) * (0.8f * Bp + 0.35f + 1.4f * swing + 0.3f * busy) * (1.3f - 0.8f * brightness),
    };
}

// Compares a tempo with its double and half, ignoring alternatives outside 55 to 185 BPM. For 90
// only 180 is tried; for 100 neither is, and 100 stands. The given tempo itself is not
// range-checked or added to tried.
float chooseTempoOctave (float tempo, const std::function<float (float)>& valueOf, std::vector<float>* tried)
{
    float chosen = tempo;
    float best = valueOf (tempo);
    for (const float alternative : { 2.0f * tempo, 0.5f * tempo })
    {
        if (alternative < 55.0f || alternative > 185.0f)
            continue;
        if (tried != nullptr)
            tried->push_back (alternative);
        // The handicap favours the given tempo. Against a value of 0.50, an alternative worth 0.54
        // loses (0.497) and one worth 0.55 wins (0.506).
        const float value = valueOf (alternative) * 0.92f;
        if (value > best)
        {
            chosen = alternative;
            best = value;
        }
    }
    return chosen;
}

RhythmAnalysis analyseRhythm (const DecimatedSignal& signal, const OnsetEnvelopes& env, double hostBpm,
                              const AnalysisCancel& shouldCancel)
{
    RhythmAnalysis r;
    r.rate = signal.rate;
    r.brightness = onsetBrightness (env);
    r.detectedTempo = detectTempo (env, shouldCancel);
    const float host = (float) hostBpm;   // a tempo beyond float range reads as none, like NaN
    // A usable host tempo overrides the detected one, though the octave choice below may still
    // double or halve it.
    r.baseTempo = (std::isfinite (host) && host > 30.0f) ? host : r.detectedTempo;

    r.tempo = chooseTempoOctave (r.baseTempo, [&] (float tempo)
                                 { return rhythmValue (extractBarPattern (env, tempo), tempo, r.brightness); });
    r.pattern = extractBarPattern (env, r.tempo);
    // An unusable period leaves the default in place, because the grid calculation below divides
    // by r.period.
    if (r.pattern.period > 0.0 && std::isfinite (r.pattern.period))
        r.period = r.pattern.period;

    // Beat 0: the first strong onset, snapped to the pattern's grid when the grid lies close to it.
    const int n = env.size();
    float top = 0.0f;
    for (float v : env.total)
        top = std::max (top, v);
    int first = n;
    for (int i = 0; i < n; ++i)
        if (env.total[(size_t) i] >= 0.3f * top)
        {
            first = i;
            break;
        }
    // With phase 10, period 43 and a first onset at frame 55, the nearest grid line is 53, within
    // a quarter period, so 53 is used. The result is in frames and can be slightly negative: phase
    // 40 with an onset at 0 gives -3.
    const double grid = std::round ((first - r.pattern.phase) / r.period) * r.period + r.pattern.phase;
    r.firstBeat = std::abs (grid - first) < 0.25 * r.period ? grid : (double) first;
    return r;
}
} // namespace zt
