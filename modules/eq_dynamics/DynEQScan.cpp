// What the dynamic equaliser proposes after a SCAN: a low cut chosen by the source, dynamic cuts
// on the strongest resonances, dynamic low-mid and harshness bands, then a match of the tonal
// balance to the sidechain reference or a correction towards the source's reference curve. The
// candidates with the highest priority fill the bands in order of frequency.

#include "modules/eq_dynamics/DynEQ.h"

#include "core/FrequencyText.h"
#include "core/dsp/FilterDesigner.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>
#include <optional>

namespace zt
{
namespace
{
using Proposal = DynEQ::BandProposal;

// The position in this table is the octave number used for the measured octave levels, the
// reference curves and the deviations; index 5 is 1 kHz, the pivot of the tilt.
constexpr float octaveHz[10] = { 31.5f, 63.0f, 125.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f };
// Indexed by the slope choice of a cut, in the same order as the filter orders of the kernel
// design at 6 dB per order: index 2 is order 3, 18 dB per octave.
constexpr int slopeDb[9] = { 6, 12, 18, 24, 30, 36, 48, 72, 96 };

// x to the nearest 0.5 dB, halves away from zero.
float half (float x) { return std::round (2.0f * x) / 2.0f; }

juce::String oneDecimal (double x) { return formatFixed (x, 1); }
juce::String signedOneDecimal (double x) { return (x > 0.0 ? "+" : "") + formatFixed (x, 1); }

juce::String sourceNoun (int source)
{
    static const char* const nouns[] = { "material", "vocals", "drums", "bass", "guitars", "synths", "keys", "mixes" };
    // The order of the nouns has to follow the source constants. A source outside the table gives
    // an empty word, not a read past the end.
    return source >= 0 && source < 8 ? nouns[source] : "";
}

// A static band of the tonal-balance steps.
Proposal staticBand (int type, float freq, float gain, float q, int priority)
{
    Proposal p;
    p.type = type;
    p.freq = freq;
    p.gain = gain;
    p.q = q;
    p.priority = priority;
    return p;
}

// The index of the largest value among points whose frequency lies strictly between low and
// high (the first on ties), or -1.
int loudestBetween (const ScanFeatures& f, float low, float high)
{
    // Both limits are exclusive, and the result is -1 when no point lies between them, so callers
    // need a fallback frequency.
    int best = -1;
    for (int k = 0; k < ScanFeatures::numSpectrumPoints; ++k)
        if (f.spectrumHz[(size_t) k] > low && f.spectrumHz[(size_t) k] < high
            && (best < 0 || f.spectrumDb[(size_t) k] > f.spectrumDb[(size_t) best]))
            best = k;
    return best;
}

// Step 5A: broad moves that bring the spectrum towards the sidechain's.
void matchSidechain (const ScanFeatures& f, std::vector<Proposal>& proposals, juce::StringArray& notes)
{
    constexpr int n = ScanFeatures::numSpectrumPoints;
    DynEQ::Curve64 raw {}, r {};
    // Positive values mean the sidechain is louder there, so the band has to boost.
    for (int k = 0; k < n; ++k)
        raw[(size_t) k] = f.sidechainSpectrumDb[(size_t) k] - f.spectrumDb[(size_t) k];
    static constexpr float weights[7] = { 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f };
    for (int k = 0; k < n; ++k)
    {
        float sum = 0.0f;
        for (int j = -3; j <= 3; ++j)
            sum += weights[j + 3] * raw[(size_t) std::clamp (k + j, 0, n - 1)];
        r[(size_t) k] = std::clamp (sum / 4.0f, -9.0f, 9.0f);
    }

    int moves = 0;
    const auto shelf = [&] (int type, float freq, float low, float high, int priority)
    {
        // An average within 1.5 dB is left alone. Beyond that the shelf makes 70 % of the move, at
        // most 4 dB: an average of 3 dB gives 2.1, rounded to 2 dB.
        const float A = DynEQ::averageResidual (r, f.spectrumHz, low, high);
        if (std::abs (A) <= 1.5f)
            return;
        const auto p = staticBand (type, freq, half (std::clamp (0.7f * A, -4.0f, 4.0f)), 0.71f, priority);
        proposals.push_back (p);
        // What the shelf already does is taken out of the residual, so the bells that follow
        // correct only what remains. This is why the shelves must come first.
        DynEQ::subtractBandResponse (r, f.spectrumHz, p.type, p.freq, p.gain, p.q);
        ++moves;
    };
    shelf (FilterType::lowShelf, 100.0f, 35.0f, 100.0f, 45);
    shelf (FilterType::highShelf, 8000.0f, 8000.0f, 16000.0f, 44);

    std::vector<float> used;
    for (const auto& p : proposals)
        if (p.type == FilterType::lowShelf || p.type == FilterType::highShelf)
            used.push_back (p.freq);

    for (int bell = 0; bell < 4; ++bell)
    {
        int c = -1;
        for (int k = 0; k < n; ++k)
        {
            const float hz = f.spectrumHz[(size_t) k];
            if (hz < 120.0f || hz > 8000.0f)
                continue;
            // Keeps each bell at least 0.6 octaves from the shelves and from the earlier bells.
            // With the shelf at 100 Hz in place, the search starts at about 152 Hz.
            if (std::any_of (used.begin(), used.end(), [hz] (float u) { return std::abs (std::log2 (hz / u)) < 0.6f; }))
                continue;
            if (c < 0 || std::abs (r[(size_t) k]) > std::abs (r[(size_t) c]))
                c = k;
        }
        if (c < 0)
            break;
        // The largest remaining deviation is below 1.5 dB, so no other point could ask for a bell
        // either and the search ends.
        const float p = r[(size_t) c];
        if (std::abs (p) < 1.5f)
            break;

        // The region spreads from the peak while its neighbours have the same sign and more than
        // half the peak's size, so a dip beside a bump isn't drawn into one band.
        const auto alike = [&] (int k) { return std::abs (r[(size_t) k]) > std::abs (p) / 2.0f && r[(size_t) k] * p > 0.0f; };
        int lo = c, hi = c;
        while (lo > 0 && alike (lo - 1))
            --lo;
        while (hi < n - 1 && alike (hi + 1))
            ++hi;
        // The added term keeps a region of a single point from having no width, and the floor is
        // half an octave.
        const double width = std::max (std::log2 ((double) f.spectrumHz[(size_t) hi] / f.spectrumHz[(size_t) lo]) + 10.0 / 63.0, 0.5);
        // Turns the bandwidth in octaves into Q: one octave gives 1.41, two give 0.67. The
        // narrowest width, half an octave, gives 2.87, so these bells stay broad.
        const double q = std::round (std::clamp (1.0 / (2.0 * std::sinh (std::log (2.0) / 2.0 * width)), 0.4, 3.0) * 100.0) / 100.0;
        const float gain = half (std::clamp (0.7f * p, -5.0f, 5.0f));
        if (std::abs (gain) < 1.0f)
            break;

        // Later bells correct smaller deviations and get a lower priority, from 40 down to 37, so
        // they are the first to go when the bands run out.
        const auto band = staticBand (FilterType::bell, std::round (f.spectrumHz[(size_t) c]), gain, (float) q, 40 - bell);
        proposals.push_back (band);
        // Each bell changes the residual before the next search, so the choice of the next peak
        // takes its skirts into account.
        DynEQ::subtractBandResponse (r, f.spectrumHz, band.type, band.freq, band.gain, band.q);
        used.push_back (band.freq);
        ++moves;
    }

    notes.add (moves == 0 ? juce::String ("Tonal balance already matches the sidechain reference within 1.5 dB")
                          : "Matched to the sidechain reference: " + juce::String (moves)
                                + " broad moves at 70 %, never more than 5 dB");
}

// Step 5B: towards the source's reference curve.
void towardsReference (const ScanFeatures& f, std::vector<Proposal>& proposals, juce::StringArray& notes)
{
    const int S = f.source;
    const auto noun = sourceNoun (S);
    const auto R = DynEQ::referenceOctaveCurve (S);
    // Deviations are corrected at half strength on a full mix.
    const float w = S == sourceFullMix ? 0.5f : 1.0f;
    const bool keepSibilance = S == sourceVocal && f.sibilanceDb > 12.0f;

    // The first octave band the part plays in.
    float fundamental = 0.0f;
    // Without a steady pitch the fundamental stays 0 and b stays 1, so the octaves from 63 Hz up
    // are compared. Otherwise the low end of the pitch range is used, or 0.7 of the pitch if that
    // is missing.
    if (f.voiced > 0.3f && f.pitchHz > 40.0f)
        fundamental = f.pitchLowHz > 30.0f ? f.pitchLowHz : 0.7f * f.pitchHz;
    fundamental *= 0.9f;
    int b = 1;
    // Counts the octave borders below the fundamental. A lowest pitch of 100 Hz becomes 90 Hz,
    // passes only the 63 Hz limit and gives b = 2, the 125 Hz octave.
    for (float limit : { 63.0f, 125.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f })
        b += fundamental > limit ? 1 : 0;

    float d[10] {};
    for (int i = 1; i < 10; ++i)
    {
        // Positive means the source has less than the reference. Octaves below the part's range,
        // and those more than 10 dB off, are set to 0 and ask for no correction of their own.
        d[i] = R[(size_t) i] - f.octaveDb[(size_t) i];
        if (i < b || std::abs (d[i]) > 10.0f)
            d[i] = 0.0f;
    }

    // Tilt: the least-squares slope of the deviations over the played octaves.
    const int s = std::max (b, 2);
    double D = 0.0;
    {
        double meanI = 0.0, meanD = 0.0;
        const int count = 9 - s;
        for (int i = s; i <= 8; ++i)
            meanI += i, meanD += d[i];
        if (count > 0)
        {
            meanI /= count;
            meanD /= count;
            double num = 0.0, den = 0.0;
            for (int i = s; i <= 8; ++i)
            {
                num += (i - meanI) * (d[i] - meanD);
                den += (i - meanI) * (i - meanI);
            }
            D = den > 0.0 ? num / den : 0.0;
        }
    }
    // A tilt needs a slope of more than 0.45 dB per octave over at least four octaves, and is not
    // used for bass.
    if (std::abs (D) > 0.45 && s <= 5 && S != sourceBass)
    {
        const float L = S == sourceFullMix ? 2.0f : 4.0f;
        // When the s's already stand out, the upper limit is 0, so the tilt can darken a vocal but
        // not brighten it.
        const float U = keepSibilance ? 0.0f : L;
        // A slope of 0.8 dB per octave at full weight gives 2.4, rounded to 2.5 dB. Results under
        // 1 dB are dropped.
        const float g = half (std::clamp ((float) (3.0 * D * w), -L, U));
        if (std::abs (g) >= 1.0f)
        {
            proposals.push_back (staticBand (FilterType::tilt, 1000.0f, g, 0.35f, 30));
            notes.add ((g > 0.0f ? "Tilt brighter " : "Tilt darker ") + oneDecimal (std::abs (g)) + " dB - "
                       + oneDecimal (std::abs (D)) + " dB/oct " + (D > 0.0 ? "darker" : "brighter") + " than typical " + noun);
            for (int i = 0; i < 10; ++i)
                d[i] -= (float) (i - 5) * g / 6.0f;
        }
    }

    // Low end.
    if (b <= 2)
    {
        // Averages the 63 and 125 Hz octaves, and is skipped when the part starts higher, where
        // there is no low end to judge.
        const float m = (d[1] + d[2]) / 2.0f;
        // Vocals and guitars may lose low end here but don't get a boost, which would raise rumble
        // and handling noise more than the part itself.
        if (std::abs (m) > 2.0f && ! ((S == sourceVocal || S == sourceGuitar) && m > 0.0f))
        {
            const float gain = half (std::clamp (0.6f * m * w, -4.0f, 3.0f));
            proposals.push_back (staticBand (FilterType::lowShelf, S == sourceBass ? 80.0f : 110.0f, gain, 0.71f, 28));
            notes.add ("Low end " + oneDecimal (std::abs (m)) + " dB " + (m > 0.0f ? "under" : "over") + " typical " + noun
                       + ": shelf " + signedOneDecimal (gain) + " dB");
        }
    }

    // The octave region furthest from the curve.
    const int first = std::max (b, 3);
    if (first <= 7)
    {
        int c = first;
        // Searches up to 4 kHz, as the octaves above belong to the top-end step. On a tie the
        // lower octave wins.
        for (int i = first + 1; i <= 7; ++i)
            if (std::abs (d[i]) > std::abs (d[c]))
                c = i;
        const float z = octaveHz[c];
        if (std::abs (d[c]) > 2.5f && ! DynEQ::hasProposalNear (proposals, z, 0.5f))
        {
            // Vocals lose at most 1.5 dB between 1 and 4 kHz, where the words are understood;
            // elsewhere a cut may reach 4 dB.
            const float cutLimit = S == sourceVocal && z >= 1000.0f && z <= 4000.0f ? -1.5f : -4.0f;
            const float boostLimit = keepSibilance && z >= 2000.0f ? 0.0f : 3.0f;
            const float gain = half (std::clamp (0.5f * d[c] * w, cutLimit, boostLimit));
            proposals.push_back (staticBand (FilterType::bell, z, gain, 0.8f, 26));
            notes.add (formatFrequency (z) + " region " + oneDecimal (std::abs (d[c])) + " dB "
                       + (d[c] > 0.0f ? "thin" : "heavy") + " for " + noun + ": " + signedOneDecimal (gain) + " dB, wide");
        }
    }

    // The top octaves.
    const float e = (1.4f * d[9] + d[8]) / 2.0f / 1.2f;
    if (keepSibilance && e > 2.0f)
    {
        notes.add ("Top octave left alone - the s's already stand " + juce::String (std::lround (f.sibilanceDb))
                   + " dB over the voice");
    }
    else if (S != sourceBass && e > 2.0f)
    {
        const float freq = S == sourceFullMix || S == sourceDrums ? 20000.0f : 10000.0f;
        const float limit = S == sourceFullMix ? 2.0f : 4.5f;
        // Half the shortfall is made up: 4.2 dB gives 2.1, rounded to 2 dB. A boost starts at 1.5
        // dB, and the limit is lower for a full mix.
        const float gain = half (std::clamp (e / 2.0f, 1.5f, limit));
        proposals.push_back (staticBand (FilterType::air, freq, gain, 1.0f, 25));
        notes.add ("Air band " + juce::String (std::lround (freq / 1000.0f)) + " kHz +" + oneDecimal (gain)
                   + " dB - top octave " + oneDecimal (e) + " dB under typical " + noun);
    }
    else if (e < -3.0f)
    {
        // A top that is too loud has to be more than 3 dB over before it is cut, a wider margin
        // than the 2 dB for a boost.
        const float gain = half (std::clamp (e / 2.0f, -4.0f, -1.0f));
        proposals.push_back (staticBand (FilterType::highShelf, 9000.0f, gain, 0.6f, 25));
        notes.add ("High shelf " + oneDecimal (gain) + " dB at 9 kHz - the top is " + oneDecimal (-e)
                   + " dB hotter than typical " + noun);
    }
}
} // namespace

std::array<float, 10> DynEQ::referenceOctaveCurve (int source)
{
    // An unknown source keeps a curve of zeros, which is flat.
    std::array<float, 10> c {};
    switch (source)
    {
        case sourceAudio:
        case sourceSynth:
        case sourceKeys: c = { -14, -4, 1, 2, 2, 1, -1, -3, -5, -10 }; break;
        case sourceVocal: c = { -30, -18, -4, 4, 4, 2, 0, -3, -7, -14 }; break;
        case sourceDrums: c = { -4, 4, 2, 0, -1, -2, -2, -2, -3, -7 }; break;
        case sourceBass: c = { -2, 6, 6, 2, -2, -6, -10, -14, -20, -28 }; break;
        case sourceGuitar: c = { -26, -14, -2, 3, 3, 2, 1, -1, -6, -14 }; break;
        case sourceFullMix: c = { -6, 3, 3, 1, 0, -1, -2.5f, -4, -6, -11 }; break;
        default: break;
    }
    // Only the shape of a curve counts, so the mean of octaves 1 to 8 is taken off. For the
    // general curve the mean is -0.875, which moves its 1 kHz value from 1 to 1.875. The outermost
    // octaves are shifted along but don't count in the mean.
    float mean = 0.0f;
    for (int i = 1; i <= 8; ++i)
        mean += c[(size_t) i] / 8.0f;
    for (auto& v : c)
        v -= mean;
    return c;
}

bool DynEQ::hasProposalNear (const std::vector<BandProposal>& proposals, float freq, float octaves)
{
    return std::any_of (proposals.begin(), proposals.end(), [&] (const BandProposal& p)
    {
        // The cuts are ignored, or the low cut present in every proposal list could block a bell
        // near its corner. Other types count whatever their width, shelves and the tilt included.
        return p.type != FilterType::lowCut && p.type != FilterType::highCut
               && std::abs (std::log2 (freq / p.freq)) < octaves;
    });
}

float DynEQ::averageResidual (const Curve64& residual, const Curve64& hz, float low, float high)
{
    // Both limits are inclusive. With no point in the range the result is 0, which the shelf step
    // takes as nothing to correct.
    float sum = 0.0f;
    int count = 0;
    for (size_t k = 0; k < residual.size(); ++k)
        if (hz[k] >= low && hz[k] <= high)
            sum += residual[k], ++count;
    return count > 0 ? sum / (float) count : 0.0f;
}

void DynEQ::subtractBandResponse (Curve64& residual, const Curve64& hz, int type, float freq, float gain, float q)
{
    // Designed at a fixed 96 kHz, so the proposals don't depend on the rate of the session.
    const auto design = designFilter (type, freq, gain, q, 3, 96000.0);
    for (size_t k = 0; k < residual.size(); ++k)
        residual[k] -= (float) design.magnitudeDb (hz[k], 96000.0);
}

void DynEQ::suggestFromScan (const ScanFeatures& f, ScanResult& result)
{
    // Without valid features nothing is written, so the result keeps what it had.
    if (! f.valid)
        return;

    const int S = f.source;
    std::vector<BandProposal> proposals;
    juce::StringArray notes;

    // 1. Low cut, by source.
    {
        // These defaults, 30 Hz at 24 dB per octave, hold for sources without a case of their own.
        float t = 30.0f;
        int a = 3;
        const char* tail = "clears low-end build-up";
        switch (S)
        {
            case sourceVocal:
                // The cut stays below the lowest sung note: 150 Hz gives 93 Hz. The factor for
                // strong lows comes after the limits, so it makes 107 Hz of that and can go past
                // 120 Hz, up to 138 Hz.
                t = f.pitchLowHz > 40.0f ? std::clamp (0.62f * f.pitchLowHz, 75.0f, 120.0f) : 90.0f;
                t *= f.lowDb > -14.0f ? 1.15f : 1.0f;
                a = 2;
                tail = "below the voice";
                break;
            case sourceGuitar:
                t = f.lowDb > -14.0f ? 80.0f * 1.15f : 80.0f;
                a = 2;
                break;
            case sourceDrums: t = 28.0f; break;
            case sourceBass: t = 28.0f; tail = "subsonic rumble only"; break;
            case sourceSynth: t = f.lowDb < -16.0f ? 45.0f : 25.0f; break;
            case sourceKeys: t = f.lowDb < -16.0f ? 50.0f : 30.0f; a = 2; break;
            case sourceFullMix: t = 20.0f; tail = "subsonic rumble only"; break;
            default: break;
        }
        BandProposal cut;
        cut.type = FilterType::lowCut;
        cut.freq = std::round (t);
        cut.q = 0.71f;
        cut.slope = a;
        // The highest priority of all, so the low cut always gets a band.
        cut.priority = 100;
        proposals.push_back (cut);
        notes.add ("Low cut " + juce::String ((int) cut.freq) + " Hz, " + juce::String (slopeDb[a]) + " dB/oct - " + tail);
    }

    // 2. The strongest resonances, cut dynamically.
    {
        int made = 0;
        for (const auto& r : f.resonances)
        {
            if (made >= 4)
                break;
            // A peak within a third of an octave of an earlier one is left to that band. On bass,
            // peaks below 400 Hz are taken as part of the note and not cut.
            if (r.hz < 150.0f || r.hz > 12000.0f || r.gainDb < 4.0f || hasProposalNear (proposals, r.hz, 1.0f / 3.0f)
                || (S == sourceBass && r.hz < 400.0f))
                continue;
            BandProposal p;
            p.type = FilterType::bell;
            p.freq = std::round (r.hz);
            // A small static cut goes with the dynamic one. A peak of 8 dB gets -1 dB static and
            // up to -6 dB dynamic; one of exactly 4 dB gets no static cut and up to -3 dB dynamic.
            p.gain = half (-std::clamp ((r.gainDb - 4.0f) * 0.3f, 0.0f, 2.0f));
            p.q = std::clamp (1.2f * r.q, 2.0f, 10.0f);
            p.dyn = half (-std::clamp (0.75f * r.gainDb, 2.0f, 9.0f));
            p.autoThreshold = true;
            p.attack = 4.0f;
            p.release = 90.0f;
            // Earlier entries rank higher, from 80 down to 77, so all of these stand above the
            // low-mid, harshness and tonal bands.
            p.priority = 80 - made;
            proposals.push_back (p);
            if (made == 0)
                notes.add ("Dynamic cut " + formatFrequency (p.freq) + " up to " + oneDecimal (std::abs (p.dyn))
                           + " dB - resonance " + oneDecimal (r.gainDb) + " dB above its neighbours");
            ++made;
        }
        // Only four notes are shown in the end. With the low cut, the first resonance and this
        // one, a single place is left for all later steps.
        if (made >= 2)
            notes.add (juce::String (made) + " resonant peaks handled dynamically (auto threshold)");
    }

    // 3. and 4. Low-mid build-up and harshness: where the region peaks, and by how much to cut.
    struct Offer { float hz, amount; };
    const auto offer = [&] (float excess, float threshold, float perDb, float most, float low, float high,
                            float fallback) -> std::optional<Offer>
    {
        // Bass is left out of both steps, as its weight in the low mids belongs to the sound.
        if (S == sourceBass || excess <= threshold)
            return std::nullopt;
        const int k = loudestBetween (f, low, high);
        const float hz = k >= 0 ? f.spectrumHz[(size_t) k] : fallback;
        // Something within half an octave already works on this region, so a second band would cut
        // the same build-up twice.
        if (hasProposalNear (proposals, hz, 0.5f))
            return std::nullopt;
        // The cut starts at 2 dB and grows with the excess. For a vocal with 7 dB of build-up
        // against a threshold of 4, it is 3 * 0.8 + 2 = 4.4 dB.
        return Offer { hz, std::clamp ((excess - threshold) * perDb + 2.0f, 2.0f, most) };
    };
    const auto dynamicCut = [&] (float freq, float amount, float q, float attack, float release, int priority)
    {
        BandProposal p;
        p.type = FilterType::bell;
        p.freq = freq;
        p.q = q;
        p.dyn = -half (amount);
        p.autoThreshold = true;
        p.attack = attack;
        p.release = release;
        p.priority = priority;
        proposals.push_back (p);
    };
    const float m0 = S == sourceFullMix ? 6.0f : (S == sourceVocal ? 4.0f : 7.0f);
    if (const auto o = offer (f.mudDb, m0, 0.8f, 6.0f, 180.0f, 500.0f, 300.0f))
    {
        dynamicCut (std::round (o->hz), o->amount, 1.2f, 15.0f, 140.0f, 60);
        notes.add ("Low-mid build-up at " + formatFrequency (o->hz) + ": up to -" + oneDecimal (o->amount)
                   + " dB when it gets boxy");
    }
    const float m1 = S == sourceVocal ? 1.0f : (S == sourceFullMix ? 0.0f : 2.0f);
    if (const auto o = offer (f.harshDb, m1, 0.7f, 5.0f, 2300.0f, 5500.0f, 3500.0f))
    {
        // This runs after the low-mid step and sees its band in the list too. The frequency is
        // rounded to the nearest 10 Hz.
        dynamicCut (std::round (o->hz / 10.0f) * 10.0f, o->amount, 1.6f, 3.0f, 80.0f, 55);
        notes.add ("Harshness " + formatFrequency (o->hz) + ": dynamic, up to -" + oneDecimal (o->amount)
                   + " dB on the hard notes");
    }

    // 5. Tonal balance.
    if (f.sidechainValid)
        matchSidechain (f, proposals, notes);
    else
        towardsReference (f, proposals, notes);

    // 6. The highest priorities win; the winners fill the bands from low to high.
    std::stable_sort (proposals.begin(), proposals.end(),
                      [] (const BandProposal& a, const BandProposal& b) { return a.priority > b.priority; });
    // The list is cut by priority before it is sorted by frequency; in the other order the highest
    // bands would be lost, however important. The tonal moves have the lowest priorities and go
    // first.
    if ((int) proposals.size() > bandCount)
        proposals.resize ((size_t) bandCount);
    std::stable_sort (proposals.begin(), proposals.end(),
                      [] (const BandProposal& a, const BandProposal& b) { return a.freq < b.freq; });

    // 7. Writing.
    const bool fullMix = S == sourceFullMix;
    for (int n = 0; n < bandCount; ++n)
    {
        const auto id = [&] (const char* key) { return bandParamId (*this, n, key); };
        if (n >= (int) proposals.size())
        {
            // A band without a proposal is switched off and its gain and dynamics are zeroed, so
            // nothing of an earlier setting sounds if it is switched on again by hand.
            result.set (id ("use"), 0.0f);
            result.set (id ("gain"), 0.0f);
            result.set (id ("dyn"), 0.0f);
            continue;
        }
        const auto& p = proposals[(size_t) n];
        float gain = p.gain;
        if (fullMix)
            gain = std::clamp (gain, -2.0f, f.truePeakDb > -1.5f ? 0.0f : 1.0f);
        result.set (id ("use"), 1.0f);
        result.set (id ("on"), 1.0f);
        result.set (id ("type"), (float) p.type);
        result.set (id ("freq"), p.freq);
        result.set (id ("gain"), gain);
        result.set (id ("q"), p.q);
        result.set (id ("slope"), (float) p.slope);
        result.set (id ("dyn"), p.dyn);
        result.set (id ("auto"), p.autoThreshold ? 1.0f : 0.0f);
        result.set (id ("thr"), -30.0f);
        result.set (id ("att"), p.attack);
        result.set (id ("rel"), p.release);
        result.set (id ("place"), 0.0f);
        result.set (id ("sc"), 0.0f);
    }
    // Automatic gain stays off for a full mix, and for sources peaking above -2 dB, where making
    // up level could push the peaks into clipping.
    result.set (paramId ("autogain"), fullMix || f.truePeakDb > -2.0f ? 0.0f : 1.0f);
    // Linear phase is switched on for a full mix, and other sources leave the setting alone. Only
    // the static stereo bands then run through the kernel; the dynamic ones stay outside it.
    if (fullMix)
        result.set (paramId ("linear"), 1.0f);

    // 8. The first four notes.
    for (int i = 0; i < std::min (4, notes.size()); ++i)
        result.addNote (notes[i]);
}
} // namespace zt
