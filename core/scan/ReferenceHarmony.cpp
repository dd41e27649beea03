// Harmony stage of the reference analysis: pitch-class frames, bass notes, bars, key and mode.

#include "core/scan/ReferenceAnalysis.h"
#include "core/scan/ReferenceInternal.h"
#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace zt
{
using namespace refdetail;

namespace
{
// Indexed by ScaleMode, so the row order must follow the enum. In each row index 2 is the third
// and index 4 the fifth, which modeFeatures relies on.
constexpr std::array<std::array<int, 7>, numScaleModes> degreeTable { {
    { 0, 2, 3, 5, 7, 8, 10 },   // Aeolian
    { 0, 2, 4, 5, 7, 9, 11 },   // Ionian
    { 0, 2, 3, 5, 7, 8, 11 },   // harmonic minor
    { 0, 2, 3, 5, 7, 9, 10 },   // Dorian
    { 0, 1, 3, 5, 7, 8, 10 },   // Phrygian
    { 0, 2, 4, 5, 7, 9, 10 },   // Mixolydian
} };

// Entry i multiplies entry i of modeFeatures, so the two orders must change together. The last six
// act as a constant per mode: 0.477 for Aeolian down to -1.467 for Phrygian.
constexpr std::array<float, numModeFeatures> modelWeights {
    3.051f, 0.935f, 0.097f, 1.621f, 0.965f, 1.267f, -0.139f, 0.109f, -0.191f, 0.593f,
    0.158f, -0.417f, 0.667f, 1.180f, -0.124f, -1.212f, -0.318f, 0.087f, 2.064f, -0.077f,
    0.642f, -0.478f, 1.558f, -0.207f, 0.477f, -0.126f, 0.522f, -0.336f, -1.467f, -1.156f
};

// Indexed by semitones above the tonic, not by absolute pitch class; modeFeatures rotates them
// onto the tonic.
constexpr Chroma majorProfile { 0.748f, 0.060f, 0.488f, 0.082f, 0.670f, 0.460f, 0.096f, 0.715f, 0.104f, 0.366f, 0.057f, 0.400f };
constexpr Chroma minorProfile { 0.712f, 0.084f, 0.474f, 0.618f, 0.049f, 0.460f, 0.105f, 0.747f, 0.404f, 0.067f, 0.133f, 0.330f };
// Also counted from the tonic. Their logarithm is taken, so no entry may be zero.
constexpr Chroma majorRootProbability { 0.30f, 0.01f, 0.07f, 0.01f, 0.05f, 0.20f, 0.01f, 0.20f, 0.01f, 0.18f, 0.02f, 0.01f };
constexpr Chroma minorRootProbability { 0.30f, 0.01f, 0.04f, 0.10f, 0.01f, 0.13f, 0.01f, 0.10f, 0.18f, 0.01f, 0.15f, 0.01f };

// Weight of a bar chord moving from one scale degree (row) to another (column).
constexpr std::array<std::array<float, 7>, 7> degreeChangeWeight { {
    { 0.0f, 0.3f, 0.2f, 0.5f, 0.4f, 0.5f, 0.3f },
    { 0.3f, 0.0f, 0.0f, 0.2f, 1.2f, 0.2f, 0.2f },
    { 0.2f, 0.0f, 0.0f, 0.4f, 0.0f, 0.5f, 0.0f },
    { 1.0f, 0.1f, 0.1f, 0.0f, 0.8f, 0.2f, 0.4f },
    { 1.5f, 0.1f, 0.1f, 0.2f, 0.0f, 0.5f, 0.1f },
    { 0.3f, 0.3f, 0.1f, 0.5f, 0.4f, 0.0f, 0.8f },
    { 1.0f, 0.0f, 0.3f, 0.1f, 0.1f, 0.4f, 0.0f },
} };

int clampMode (int mode) noexcept { return std::clamp (mode, 0, numScaleModes - 1); }
// True for the two modes whose third lies 4 semitones above the tonic; it selects the profile and
// root table a candidate is compared with.
bool isMajorType (int mode) noexcept { mode = clampMode (mode); return mode == scaleIonian || mode == scaleMixolydian; }

void normalise (Chroma& c, float floorValue) noexcept
{
    // The floor prevents a division by zero, so an all-zero chroma stays zero. Otherwise the
    // largest value becomes 1, provided it reaches the floor.
    const float largest = std::max (*std::max_element (c.begin(), c.end()), floorValue);
    for (auto& v : c)
        v /= largest;
}

void addTo (Chroma& target, const Chroma& source, float gain) noexcept
{
    for (size_t i = 0; i < 12; ++i)
        target[i] += gain * source[i];
}

float sumOf (const Chroma& c) noexcept { return std::accumulate (c.begin(), c.end(), 0.0f); }

// Index of the first largest value.
int firstLargest (const Chroma& c) noexcept { return (int) (std::max_element (c.begin(), c.end()) - c.begin()); }

// Needs a frequency above zero. 440 Hz gives 69 and 55 Hz, three octaves lower, gives 33; the
// fraction is kept so that callers can judge the tuning.
float midiNote (double frequency) noexcept { return (float) (12.0 * std::log2 (frequency / 440.0) + 69.0); }
} // namespace

const std::array<int, 7>& scaleDegrees (int mode) noexcept { return degreeTable[(size_t) clampMode (mode)]; }

float scaleFit (const Chroma& chroma, int tonic, int mode) noexcept
{
    std::array<bool, 12> inScale {};
    for (int d : scaleDegrees (mode))
        inScale[(size_t) positiveModulo (tonic + d, 12)] = true;
    float in = 0.0f, out = 0.0f;
    for (size_t i = 0; i < 12; ++i)
        (inScale[i] ? in : out) += chroma[i];
    // The penalty makes stray notes cost more than scale notes earn: a flat chroma of ones scores
    // 7 - 1.6 * 5 = -1 on any tonic.
    return in - 1.6f * out;
}

//==============================================================================
std::vector<SpectralPeak> findSpectralPeaks (const float* D, const float* X, double binWidth)
{
    // Both input arrays must hold 4097 values, bins 0 to 4096 of an 8192-point transform.
    constexpr int lastBin = 4096, span = 15;
    // Local average level of every bin over +-15 bins, from a running sum.
    std::array<double, lastBin + 2> prefix {};
    // prefix[k + 1] holds the sum of bins 0 to k, so any range sum below is one subtraction.
    for (int k = 0; k <= lastBin; ++k)
        prefix[(size_t) k + 1] = prefix[(size_t) k] + D[k];

    std::vector<SpectralPeak> peaks;
    for (int k = 2; k <= lastBin - 2; ++k)
    {
        // Strict on the left and loose on the right, so a top of two equal bins gives one peak, at
        // the lower bin.
        if (! (D[k] > D[k - 1] && D[k] >= D[k + 1]))
            continue;
        // The range is cut off at the ends of the spectrum and the average divides by the bins
        // really covered: for k = 5 that is bins 0 to 20, 21 in all.
        const int lo = std::max (0, k - span), hi = std::min (lastBin, k + span);
        const float average = (float) ((prefix[(size_t) hi + 1] - prefix[(size_t) lo]) / (hi - lo + 1));
        const float prominence = D[k] - average;
        if (prominence < 6.0f)
            continue;
        const float c = D[k - 1] - 2.0f * D[k] + D[k + 1];
        // Vertex of the parabola through three levels, in bins. Levels -12, -6 and -10 dB give c =
        // -10 and an offset of 0.1, towards the louder neighbour. A nearly flat top keeps the bin
        // centre.
        const float offset = std::abs (c) > 1e-6f ? std::clamp (0.5f * (D[k - 1] - D[k + 1]) / c, -0.5f, 0.5f) : 0.0f;
        const double f = (k + (double) offset) * binWidth;
        if (f < 27.0 || f > 2100.0)
            continue;
        // Prominence is at least 6 here, so the factor is never below 2. Bins are visited upwards,
        // which leaves the peaks in ascending frequency as reduceHarmonics needs.
        peaks.push_back ({ f, X[k] * (prominence - 4.0f) });
    }
    return peaks;
}

void reduceHarmonics (std::vector<SpectralPeak>& peaks)
{
    // Relies on ascending frequency, so that i is always the lower peak. The 3rd, 5th and 6th
    // harmonics land on another pitch class than their fundamental, while octaves do not and are
    // left alone.
    for (size_t j = 1; j < peaks.size(); ++j)
        for (size_t i = 0; i < j; ++i)
        {
            const double ratio = peaks[j].frequency / peaks[i].frequency;
            // The tolerance is 2.5 %, so 2.925 to 3.075 counts as 3. The lower peak needs more
            // than 0.4 of the upper one's weight: 110 Hz at 1.0 cuts 330 Hz from 2.0 to 0.5.
            for (const double h : { 3.0, 5.0, 6.0 })
                if (std::abs (ratio - h) < 0.025 * h && peaks[i].weight > 0.4f * peaks[j].weight)
                {
                    peaks[j].weight *= 0.25f;
                    // Leaves only the loop over the ratios. Another lower peak can weaken the same
                    // peak again, now compared with its reduced weight.
                    break;
                }
        }
}

HarmonyFrames collectHarmonyFrames (const DecimatedSignal& signal, const RhythmAnalysis& rhythm,
                                    const AnalysisCancel& shouldCancel)
{
    // numBins must equal lastBin in findSpectralPeaks, which reads that many bins plus one.
    constexpr int order = 13, frameSize = 1 << order, hop = 1024, numBins = frameSize / 2;
    HarmonyFrames out;
    const int length = (int) signal.samples.size();
    if (length < frameSize || ! (signal.rate > 0.0))
        return out;

    std::vector<float> window ((size_t) frameSize);
    // A Hann window fades both frame ends to keep strong partials from leaking across the spectrum
    // and hiding weaker peaks.
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / frameSize));

    juce::dsp::FFT fft (order);
    // The JUCE transform works in place and needs a buffer of twice the frame size.
    std::vector<float> buffer ((size_t) (2 * frameSize)), magnitudes ((size_t) numBins + 1), levels ((size_t) numBins + 1);
    const double binWidth = signal.rate / frameSize;
    out.frames.reserve ((size_t) ((length - frameSize) / hop + 1));

    for (int start = 0; start + frameSize <= length; start += hop)
    {
        // Drops the frames gathered so far, so a cancelled run looks like an empty one.
        if (isCancelled (shouldCancel))
            return {};
        const float* x = signal.samples.data() + start;
        double power = 0.0;
        for (int i = 0; i < frameSize; ++i)
            power += (double) x[i] * x[i];
        // Mean square below 1e-7 is about -70 dB relative to full scale. Skipping leaves a gap in
        // the list, which is harmless because each frame carries its own time and beat.
        if (power / frameSize < 1e-7)
            continue;

        for (int i = 0; i < frameSize; ++i)
            buffer[(size_t) i] = x[i] * window[(size_t) i];
        // Clears what the previous frame's transform left in the upper half.
        std::fill (buffer.begin() + frameSize, buffer.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
        for (int k = 0; k <= numBins; ++k)
        {
            magnitudes[(size_t) k] = buffer[(size_t) k];
            // The small offset keeps the logarithm finite for an empty bin, which reads -180 dB.
            levels[(size_t) k] = 20.0f * std::log10 (buffer[(size_t) k] + 1e-9f);
        }

        auto peaks = findSpectralPeaks (levels.data(), magnitudes.data(), binWidth);
        reduceHarmonics (peaks);

        HarmonyFrame frame;
        // The centre of the frame, not its start: at 11025 Hz the first frame lies at 4096 / 11025
        // = 0.37 s.
        frame.time = (start + frameSize / 2) / signal.rate;
        const double beat = rhythm.beatPosition (frame.time);
        frame.beat = beat >= 0.0 ? beat : -1.0;
        // True during the first beat of every 16: beat 16.4 qualifies, beat 17.0 does not.
        const bool phraseStart = beat >= 0.0 && std::fmod (beat, 16.0) < 1.0;

        for (const auto& peak : peaks)
        {
            const float m = midiNote (peak.frequency);
            const float nearest = std::round (m);
            const auto c = (size_t) positiveModulo ((int) nearest, 12);
            // Fades peaks that lie between semitones: 0.25 semitone off keeps 0.45 of the weight,
            // and from about 0.45 off nothing is left.
            const float w = std::max (0.0f, 1.0f - 2.2f * std::abs (m - nearest)) * peak.weight;
            const bool bass = peak.frequency < 160.0;
            if (bass)
            {
                // The 1.5 goes into the chroma but not into bassPeakTotal, and applyBassNotes puts
                // it back when it rescales.
                frame.bass[c] += 1.5f * w;
                out.bassChroma[c] += 1.5f * w;
                out.bassPeakTotal += w;
            }
            else
            {
                frame.treble[c] += w;
                out.trebleChroma[c] += w;
                out.treblePeakTotal += w;
            }
            if (phraseStart)
                out.phraseStartChroma[c] += w * (bass ? 1.5f : 0.5f);
        }
        out.frames.push_back (frame);
    }
    return out;
}

//==============================================================================
std::vector<BassNote> trackBassNotes (const std::vector<float>& signal, double rate, const AnalysisCancel& shouldCancel)
{
    std::vector<BassNote> notes;
    if (signal.empty() || ! (rate > 0.0))
        return notes;

    // Aims at about 2756 Hz, which makes the lag search cheap: a signal at 11025 Hz is reduced by
    // 4.
    const int factor = (int) std::max (1L, std::lround (rate / 2756.25));
    const auto x = lowPassAndDecimate (signal.data(), (int) signal.size(), rate, std::min (200.0, 0.45 * rate),
                                       factor, shouldCancel);
    const double r2 = rate / factor;
    const int length = (int) x.size();
    // W is the compared window, u and K the shortest and longest lag. At 2756.25 Hz they are 256,
    // 13 and 103 samples with a hop of 64, so pitches from about 212 down to 27 Hz are covered.
    const int W = (int) std::lround (0.093 * r2);
    const int hop = std::max (1, W / 4);
    const int u = std::max (2, (int) std::floor (r2 / 205.0));
    const int K = std::min ((int) std::ceil (r2 / 27.0), W - 2);
    if (W < 1 || K < 2)
        return notes;

    std::vector<double> d ((size_t) K + 1), n ((size_t) K + 1);
    // The difference below reads up to w[W - 1 + K], so the window and its longest lag must both
    // fit in the signal.
    for (int s = 0; s + W + K < length; s += hop)
    {
        if (isCancelled (shouldCancel))
            return {};
        const float* w = x.data() + s;
        double energy = 0.0;
        for (int j = 0; j < W; ++j)
            energy += (double) w[j] * w[j];

        // Cumulative-mean-normalised difference function.
        double cumulative = 0.0;
        for (int k = 1; k <= K; ++k)
        {
            float sum = 0.0f;
            for (int j = 0; j < W; ++j)
            {
                const float diff = w[j] - w[j + k];
                sum += diff * diff;
            }
            d[(size_t) k] = sum;
            cumulative += sum;
            // Dividing by the mean difference so far removes the false match near lag 0.
            // Differences 4, 2, 0 give 1, 0.67, 0. In silence the sum stays zero and 1.0 means no
            // match.
            n[(size_t) k] = cumulative > 0.0 ? k * d[(size_t) k] / cumulative : 1.0;
        }

        int lag = -1;
        // Takes the first good dip rather than the deepest, because multiples of the period match
        // as well and would read octaves too low. Stopping before K keeps n[k + 1] inside the
        // array.
        for (int k = u; k < K; ++k)
            if (n[(size_t) k] < 0.2 && n[(size_t) k] <= n[(size_t) k + 1])
            {
                lag = k;
                break;
            }
        // No clear dip: use the lowest value below 1, the shorter lag on a tie. If there is none,
        // lag stays -1 and the note is recorded without pitch or weight.
        if (lag < 0)
        {
            double smallest = 1.0;
            for (int k = u; k < K; ++k)
                if (n[(size_t) k] < smallest)
                {
                    smallest = n[(size_t) k];
                    lag = k;
                }
        }

        BassNote note;
        note.time = (s + W / 2) / r2;
        // A match at the shortest lag u may be the slope of a dip outside the range, so it too
        // leaves a note of zero weight.
        if (lag > u && lag < K)
        {
            const double a = n[(size_t) lag - 1], b = n[(size_t) lag], c = n[(size_t) lag + 1];
            const double curvature = a - 2.0 * b + c;
            // Refines the lag between samples with a parabola, as for the spectral peaks. At short
            // lags whole samples are coarse: 13 and 14 are more than a semitone apart.
            const double offset = std::abs (curvature) > 1e-9 ? std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
            note.note = midiNote (r2 / (lag + offset));
            // Loudness times clarity: b = 0.07 keeps 0.8 of the RMS level, and b of 0.35 or more
            // gives zero.
            note.weight = (float) (std::sqrt (energy / W) * std::max (0.0, 1.0 - b / 0.35));
        }
        notes.push_back (note);
    }

    float largest = 0.0f;
    for (const auto& note : notes)
        largest = std::max (largest, note.weight);
    // Silences notes below 5 % of the strongest. They stay in the list with weight zero, so
    // readers must test the weight.
    for (auto& note : notes)
        if (note.weight < 0.05f * largest)
            note.weight = 0.0f;
    return notes;
}

void applyBassNotes (HarmonyFrames& frames, const std::vector<BassNote>& notes, double rate)
{
    // Discounts notes off pitch: 33.25 keeps half its weight, 33.5 keeps none.
    auto share = [] (const BassNote& note) { return note.weight * std::max (0.0f, 1.0f - 2.0f * std::abs (note.note - std::round (note.note))); };
    auto pitchClass = [] (const BassNote& note) { return (size_t) positiveModulo ((int) std::lround (note.note), 12); };

    Chroma noteChroma {};
    for (const auto& note : notes)
        if (note.weight > 0.0f)
            noteChroma[pitchClass (note)] += share (note);
    const float total = sumOf (noteChroma);
    // Without usable notes or peak-based bass the frames keep what they had. This has to be
    // decided before the records are cleared below.
    if (! (total > 0.0f && frames.bassPeakTotal > 0.0f) || frames.frames.empty())
        return;

    // Makes the new bass sum to 1.5 * bassPeakTotal, the same as the peak-based one. With a peak
    // total of 10 and a note total of 2 the scale is 7.5.
    const float scale = frames.bassPeakTotal / total * 1.5f;
    auto& records = frames.frames;
    for (auto& record : records)
        record.bass.fill (0.0f);

    const double reach = 1024.0 / rate;
    size_t at = 0;
    for (const auto& note : notes)
    {
        if (note.weight <= 0.0f)
            continue;
        // Walks to the nearest frame without ever going back, which requires notes and frames both
        // in ascending time.
        while (at + 1 < records.size() && std::abs (records[at + 1].time - note.time) < std::abs (records[at].time - note.time))
            ++at;
        // Skipped silent frames leave gaps, and a note more than one frame hop from its nearest
        // frame is not placed in any.
        if (std::abs (records[at].time - note.time) <= reach)
            records[at].bass[pitchClass (note)] += share (note) * scale;
    }
    // Taken from all weighted notes, including those too far from a frame. phraseStartChroma is
    // not touched and keeps its peak-based bass.
    for (size_t i = 0; i < 12; ++i)
        frames.bassChroma[i] = noteChroma[i] * scale;
}

void summariseChroma (const HarmonyFrames& frames, HarmonySummary& summary)
{
    summary.trebleChroma = frames.trebleChroma;
    summary.bassChroma = frames.bassChroma;
    summary.phraseStartChroma = frames.phraseStartChroma;
    // Tells "no phrase start seen" apart from a tonic that is merely absent there; modeFeatures
    // reads the flag.
    summary.hasPhraseStart = *std::max_element (frames.phraseStartChroma.begin(), frames.phraseStartChroma.end()) > 0.0f;
    normalise (summary.trebleChroma, 1e-12f);
    normalise (summary.bassChroma, 1e-12f);
    normalise (summary.phraseStartChroma, 1e-12f);
    // Both parts have been scaled to a peak of 1, so the 65:35 mix does not depend on how loud the
    // bass was recorded.
    for (size_t i = 0; i < 12; ++i)
        summary.mixedChroma[i] = 0.65f * summary.trebleChroma[i] + 0.35f * summary.bassChroma[i];
}

// Expects a summary whose root and beat-placed members are still zero: only the per-bar vectors
// are reset here, the rest is added to.
void summariseBars (const std::vector<HarmonyFrame>& frames, HarmonySummary& s)
{
    constexpr int maxBars = 256;
    std::vector<Chroma> barSum;
    s.barBass.clear();
    s.barTreble.clear();
    for (const auto& frame : frames)
    {
        // Frames before the first beat belong to no bar. The limit of 256 bars, or 1024 beats,
        // also bounds the resize below.
        if (frame.beat < 0.0 || frame.beat / 4.0 >= maxBars)
            continue;
        const auto bar = (size_t) std::floor (frame.beat / 4.0);
        // The three vectors grow together and share one index. Bars passed over by silence stay
        // zero and count as inactive later.
        if (bar >= barSum.size())
        {
            barSum.resize (bar + 1, Chroma {});
            s.barBass.resize (bar + 1, Chroma {});
            s.barTreble.resize (bar + 1, Chroma {});
        }
        for (size_t i = 0; i < 12; ++i)
            barSum[bar][i] += 0.25f * frame.treble[i] + frame.bass[i];
        addTo (s.barBass[bar], frame.bass, 1.0f);
        addTo (s.barTreble[bar], frame.treble, 1.0f);

        if (std::fmod (frame.beat, 4.0) < 1.0)
            addTo (s.downbeatChroma, frame.bass, 1.0f);
        const double inPhrase = std::fmod (frame.beat, 16.0);
        // Most of the first bar of each four-bar phrase. Frames are long, so those near the bar
        // lines also contain sound from the neighbouring bars and are left out.
        if (inPhrase >= 0.5 && inPhrase < 3.6)
        {
            addTo (s.phraseChroma, frame.treble, 0.5f);
            addTo (s.phraseChroma, frame.bass, 1.0f);
        }
        if (frame.beat < 3.6)
        {
            addTo (s.firstBarChroma, frame.treble, 0.5f);
            addTo (s.firstBarChroma, frame.bass, 1.0f);
        }
    }

    // Bars quieter than 8 % of the loudest have no root and break runs of the same root.
    float top = 0.0f;
    for (const auto& bar : barSum)
        top = std::max (top, sumOf (bar));

    s.barRoots.assign (barSum.size(), -1);
    int previousRoot = -1, run = 0;
    for (size_t b = 0; b < barSum.size(); ++b)
    {
        const bool active = top > 0.0f && sumOf (barSum[b]) >= 0.08f * top;
        if (! active)
        {
            s.barBass[b].fill (0.0f);
            s.barTreble[b].fill (0.0f);
            // Forgetting the root means that no chord change is counted across a quiet bar.
            previousRoot = -1;
            run = 0;
            continue;
        }
        normalise (s.barBass[b], 1e-9f);
        normalise (s.barTreble[b], 1e-9f);

        // Read from the unscaled bar sum; on a tie the lowest pitch class wins.
        const int root = firstLargest (barSum[b]);
        s.barRoots[b] = root;
        s.rootHistogram[(size_t) root] += 1.0f;
        ++s.chordBars;
        // Only neighbouring active bars with different roots count. Roots A A D D give one change,
        // a run of 2 for each and a histogram of 0.5 each.
        if (previousRoot >= 0 && previousRoot != root)
        {
            s.transitions[(size_t) previousRoot][(size_t) root] += 1.0f;
            s.changes += 1.0f;
        }
        run = root == previousRoot ? run + 1 : 1;
        s.longestRun[(size_t) root] = std::max (s.longestRun[(size_t) root], (float) run);
        previousRoot = root;
    }

    normalise (s.downbeatChroma, 1e-9f);
    normalise (s.phraseChroma, 1e-9f);
    normalise (s.firstBarChroma, 1e-9f);
    normalise (s.longestRun, 1e-9f);
    // Turns counts into shares of the chord bars; the minimum of 1 covers a reference without any.
    for (auto& v : s.rootHistogram)
        v /= (float) std::max (1, s.chordBars);
}

//==============================================================================
std::vector<ModeCandidate> keyCandidates (const Chroma& mixedChroma)
{
    std::vector<ModeCandidate> candidates;
    for (int tonic = 0; tonic < 12; ++tonic)
    {
        candidates.push_back ({ tonic, scaleIonian, scaleFit (mixedChroma, tonic, scaleIonian) });
        // The 0.15 is a handicap: harmonic minor must fit clearly better than a major scale to
        // rank above it.
        candidates.push_back ({ tonic, scaleHarmonicMinor, scaleFit (mixedChroma, tonic, scaleHarmonicMinor) - 0.15f });
    }
    // Being stable, the sort leaves equal scores in order of tonic, with Ionian ahead of harmonic
    // minor.
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const ModeCandidate& a, const ModeCandidate& b) { return a.score > b.score; });
    return candidates;
}

std::vector<ModeCandidate> expandKeyCandidate (const ModeCandidate& c)
{
    if (c.mode != scaleIonian)
        return { { c.tonic, clampMode (c.mode), c.score } };
    // These modes share the same seven notes, so scaleFit cannot separate them and all inherit one
    // score. C Ionian also stands for D Dorian, E Phrygian, G Mixolydian and A Aeolian.
    return { { positiveModulo (c.tonic, 12), scaleIonian, c.score },
             { positiveModulo (c.tonic + 2, 12), scaleDorian, c.score },
             { positiveModulo (c.tonic + 4, 12), scalePhrygian, c.score },
             { positiveModulo (c.tonic + 7, 12), scaleMixolydian, c.score },
             { positiveModulo (c.tonic + 9, 12), scaleAeolian, c.score } };
}

std::array<float, numModeFeatures> modeFeatures (const HarmonySummary& s, int tonic, int mode, float relativeScore)
{
    // Clamped first because the mode also picks the feature slot at the end.
    mode = clampMode (mode);
    const auto& degrees = scaleDegrees (mode);
    const int t = positiveModulo (tonic, 12);
    auto at = [t] (int semitones) { return (size_t) positiveModulo (t + semitones, 12); };
    const int third = degrees[2];
    const size_t T = (size_t) t, K = at (third), V = at (7);
    const bool major = isMajorType (mode);
    // Makes transition counts independent of the length of the reference; without chord changes
    // the feature is 0.
    auto perChange = [&s] (float v) { return s.changes > 0.0f ? v / s.changes : 0.0f; };

    std::array<float, numModeFeatures> f {};
    f[0] = relativeScore;
    f[1] = s.bassChroma[T];
    f[2] = s.bassChroma[V];
    f[3] = s.trebleChroma[T];

    {
        const auto& profile = major ? majorProfile : minorProfile;
        Chroma rotated;
        // Moves the profile onto the tonic: for D, t = 2 and rotated[2] takes profile[0].
        for (size_t j = 0; j < 12; ++j)
            rotated[j] = profile[(size_t) positiveModulo ((int) j - t, 12)];
        const float meanA = sumOf (s.trebleChroma) / 12.0f, meanB = sumOf (rotated) / 12.0f;
        float cov = 0.0f, varA = 0.0f, varB = 0.0f;
        for (size_t j = 0; j < 12; ++j)
        {
            const float a = s.trebleChroma[j] - meanA, b = rotated[j] - meanB;
            cov += a * b;
            varA += a * a;
            varB += b * b;
        }
        // Pearson correlation with the profile, -1 to 1; a flat chroma has no variance and gives
        // 0.
        f[4] = (varA > 0.0f && varB > 0.0f) ? cov / std::sqrt (varA * varB) : 0.0f;
    }

    f[5] = s.hasPhraseStart ? s.phraseStartChroma[T] : 0.0f;
    f[6] = s.downbeatChroma[T];
    f[7] = s.rootHistogram[T];
    f[8] = perChange (s.transitions[V][T]);
    f[9] = perChange (s.transitions[at (5)][T]);
    f[10] = perChange (s.transitions[at (10)][T]);
    f[11] = (s.mixedChroma[K] + s.mixedChroma[T] + s.mixedChroma[V]) / 3.0f;
    f[12] = s.phraseChroma[T] + 0.5f * s.phraseChroma[K];
    f[13] = s.firstBarChroma[T] + 0.5f * s.firstBarChroma[K];
    // In these two features the third of the mode supports the tonic at half weight, which helps
    // to separate it from its relatives.
    f[14] = s.longestRun[T];
    // Own third minus half the opposite one, so a minor mode loses when the major third is strong,
    // and the reverse.
    f[15] = s.mixedChroma[K] - 0.5f * s.mixedChroma[at (third == 3 ? 4 : 3)];

    {
        // a is the degree that sets the mode apart and b the one it replaces: Dorian has 9 where
        // Aeolian has 8. Aeolian and Ionian have no such pair and leave both features at 0.
        int a = -1, b = -1;
        switch (mode)
        {
            case scaleHarmonicMinor: a = 11; b = 10; break;
            case scaleDorian:        a = 9;  b = 8;  break;
            case scalePhrygian:      a = 1;  b = 2;  break;
            case scaleMixolydian:    a = 10; b = 11; break;
            default: break;
        }
        if (a >= 0)
        {
            f[16] = s.mixedChroma[at (a)] - s.mixedChroma[at (b)];
            f[17] = s.mixedChroma[at (a)] + s.mixedChroma[at (b)];
        }
    }

    if (s.chordBars > 0)
    {
        const auto& probability = major ? majorRootProbability : minorRootProbability;
        // Average log probability of the roots. All bars on the tonic give log 0.30 = -1.2, all on
        // the tritone log 0.01 = -4.6.
        for (int d = 0; d < 12; ++d)
            f[18] += std::log (probability[(size_t) d]) * s.rootHistogram[at (d)];
    }

    {
        float into = 0.0f, out = 0.0f;
        for (int step : { 2, 5, 7, 8, 10 })
            into += s.transitions[at (step)][T];
        for (size_t j = 0; j < 12; ++j)
            out += s.transitions[T][j];
        f[19] = perChange (into + 0.5f * out);
    }

    // Bar chords as scale degrees: the triad on each degree scored against the bar's chroma.
    {
        const size_t numBars = std::min (s.barBass.size(), s.barTreble.size());
        std::vector<int> barDegree (numBars, -1);
        for (size_t b = 0; b < numBars; ++b)
        {
            const auto& bass = s.barBass[b];
            const auto& treble = s.barTreble[b];
            // Bars that summariseBars zeroed as too quiet keep degree -1 and take no part in the
            // counts below.
            if (sumOf (bass) + sumOf (treble) <= 0.0f)
                continue;
            float best = 0.0f;
            for (int i = 0; i < 7; ++i)
            {
                const size_t root = at (degrees[(size_t) i]);
                // Stacks thirds within the scale and wraps round: the triad on degree 6 uses
                // degrees 6, 1 and 3.
                const size_t chordThird = at (degrees[(size_t) ((i + 2) % 7)]);
                const size_t fifth = at (degrees[(size_t) ((i + 4) % 7)]);
                // Bass A with treble A, C and E, all at 1, scores 2.8 * 0.6 + 1 = 2.68 as the
                // triad on A, but only 1.2 as C major.
                const float value = (treble[chordThird] + treble[root] + 0.8f * treble[fifth]) * 0.6f + bass[root];
                if (i == 0 || value > best)
                {
                    best = value;
                    barDegree[b] = i;
                }
            }
        }

        int withDegree = 0, onTonic = 0, downbeatBars = 0, downbeatTonic = 0, moves = 0, movesToTonic = 0;
        float moveWeight = 0.0f;
        for (size_t b = 0; b < numBars; ++b)
        {
            const int degree = barDegree[b];
            if (degree < 0)
                continue;
            ++withDegree;
            onTonic += degree == 0;
            // Bars 0, 4, 8 and so on, the openings of four-bar groups.
            if (b % 4 == 0)
            {
                ++downbeatBars;
                downbeatTonic += degree == 0;
            }
            if (b > 0 && barDegree[b - 1] >= 0 && barDegree[b - 1] != degree)
            {
                ++moves;
                // Row is the degree left, column the one reached: degree 4 to 0, a fifth resolving
                // to the tonic, earns 1.5. The sum is averaged over the moves later.
                moveWeight += degreeChangeWeight[(size_t) barDegree[b - 1]][(size_t) degree];
                movesToTonic += degree == 0;
            }
        }
        if (withDegree > 0)
            f[20] = (float) onTonic / (float) withDegree;
        if (downbeatBars > 0)
            f[21] = (float) downbeatTonic / (float) downbeatBars;
        if (moves > 0)
        {
            f[22] = moveWeight / (float) moves;
            f[23] = (float) movesToTonic / (float) moves;
        }
    }

    // One of six slots is set, which adds that mode's constant from modelWeights.
    f[(size_t) (24 + mode)] = 1.0f;
    return f;
}

void evaluateMode (const HarmonySummary& summary, int tonic, int mode, float relativeScore,
                   std::vector<ModeCandidate>& candidates)
{
    const auto features = modeFeatures (summary, tonic, mode, relativeScore);
    float score = 0.0f;
    for (size_t i = 0; i < features.size(); ++i)
        score += features[i] * modelWeights[i];
    candidates.push_back ({ positiveModulo (tonic, 12), clampMode (mode), score });
}

std::vector<ModeCandidate> evaluateModes (const HarmonySummary& summary)
{
    const auto keys = keyCandidates (summary.mixedChroma);
    const float total = sumOf (summary.mixedChroma);
    // keyCandidates returns 24 entries, so front() is valid even for a silent chroma.
    const float topScore = keys.front().score;

    std::vector<ModeCandidate> evaluated;
    for (size_t i = 0; i < keys.size() && i < 4; ++i)
    {
        // Ends at the first key too far behind, which works because the list is sorted. With a
        // total of 4 and a top score of 2.0, keys below 1.8 are dropped.
        if (keys[i].score < topScore - 0.05f * total)
            break;
        // Zero for the top key and negative for the others: 1.9 against 2.0 with a total of 4
        // gives -0.025. The floor guards against a nearly empty chroma.
        const float relative = (keys[i].score - topScore) / std::max (total, 0.05f);
        for (const auto& c : expandKeyCandidate (keys[i]))
            evaluateMode (summary, c.tonic, c.mode, relative, evaluated);
    }
    return evaluated;
}

ReferenceResult chooseMode (std::vector<ModeCandidate> candidates)
{
    ReferenceResult result;
    // A spectrum that overflowed (absurdly loud input) leaves scores that are not numbers: no key then.
    if (candidates.empty()
        || ! std::all_of (candidates.begin(), candidates.end(), [] (const ModeCandidate& c) { return std::isfinite (c.score); }))
        return result;
    // The check for finite scores must come first, since NaN would break the ordering that the
    // sort depends on.
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const ModeCandidate& a, const ModeCandidate& b) { return a.score > b.score; });
    const auto& best = candidates.front();

    double sameTonic = 0.0, all = 0.0;
    for (const auto& c : candidates)
    {
        // Subtracting the best score keeps the exponent at or below 0, so it cannot overflow, and
        // the best candidate contributes exactly 1.
        const double e = std::exp ((double) c.score - best.score);
        all += e;
        // Modes on one tonic support each other: A Aeolian and A harmonic minor both raise
        // confidence in A, even when the mode itself is close.
        if (c.tonic == best.tonic)
            sameTonic += e;
    }
    const float share = (float) (sameTonic / all);
    float confidence;
    // Three straight pieces that meet at 0.25 and 0.55. A share of 0.4 gives 0.2, 0.7 gives about
    // 0.42 and 0.95 gives 0.85. A single candidate has share 1 and confidence 1.
    if (share < 0.5f)
        confidence = 0.5f * share;
    else if (share < 0.85f)
        confidence = 0.25f + 0.3f * (share - 0.5f) / 0.35f;
    else
        confidence = 0.55f + 0.45f * (share - 0.85f) / 0.15f;

    result.valid = true;
    result.key = best.tonic;
    result.mode = best.mode;
    result.confidence = std::clamp (confidence, 0.0f, 1.0f);
    return result;
}
} // namespace zt
