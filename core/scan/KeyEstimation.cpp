/*
 * Picks the musical key that best fits a twelve-bin chroma and turns keys and source kinds into
 * display text. The chroma is correlated with a major and a minor profile at each of the twelve
 * tonics, and the best of the 24 scores wins, with a confidence that grows with its lead over the
 * runner-up. Keys are numbered from 0 for C to 11 for B, and -1 stands for no key, which the
 * naming functions turn into text.
 */
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include <cmath>

namespace zt
{
namespace
{
    const char* const noteNames[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

    // Tonic first, then ascending semitones.
    constexpr float spectralMajor[12] = { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
    constexpr float spectralMinor[12] = { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };
    constexpr float pitchMajor[12] = { 0.238f, 0.006f, 0.111f, 0.006f, 0.137f, 0.094f, 0.016f, 0.214f, 0.009f, 0.080f, 0.008f, 0.081f };
    constexpr float pitchMinor[12] = { 0.220f, 0.006f, 0.104f, 0.123f, 0.019f, 0.103f, 0.012f, 0.214f, 0.062f, 0.022f, 0.061f, 0.052f };

    // Pearson correlation of the chroma rotated to a tonic with a profile; 0 when either has no
    // variance.
    double correlate (const double* chroma, int tonic, const float* profile)
    {
        double x[12], meanX = 0.0, meanP = 0.0;
        for (int j = 0; j < 12; ++j)
        {
            // Bin 0 is C, so for tonic 9 (A) step j = 3 reads chroma[0], and C meets the minor
            // third's weight, 5.38 in spectralMinor.
            x[j] = chroma[(tonic + j) % 12];
            meanX += x[j];
            meanP += (double) profile[j];
        }
        meanX /= 12.0;
        meanP /= 12.0;

        double sxy = 0.0, sxx = 0.0, spp = 0.0;
        for (int j = 0; j < 12; ++j)
        {
            const double dx = x[j] - meanX, dp = (double) profile[j] - meanP;
            sxy += dx * dp;
            sxx += dx * dx;
            spp += dp * dp;
        }
        const double denominator = std::sqrt (sxx * spp);
        return denominator > 0.0 ? sxy / denominator : 0.0;
    }
} // namespace

void estimateKey (const double* chroma, int& key, bool& minor, float& confidence, bool pitchProfiles)
{
    double sum = 0.0;
    for (int i = 0; i < 12; ++i)
        sum += chroma[i];
    // Written as a negation so that a NaN sum also ends here; minor is not written on this path.
    if (! (sum > 0.0))
    {
        key = -1;
        confidence = 0.0f;
        return;
    }

    const float* majorProfile = pitchProfiles ? pitchMajor : spectralMajor;
    const float* minorProfile = pitchProfiles ? pitchMinor : spectralMinor;

    double majorValue[12], minorValue[12];
    for (int t = 0; t < 12; ++t)
    {
        majorValue[t] = correlate (chroma, t, majorProfile);
        minorValue[t] = correlate (chroma, t, minorProfile);
    }

    // Strictly greater replaces, so ties keep the earlier tonic and, at one tonic, major.
    double best = -2.0;
    int bestKey = 0;
    bool bestMinor = false;
    for (int t = 0; t < 12; ++t)
    {
        if (majorValue[t] > best)
        {
            best = majorValue[t];
            bestKey = t;
            bestMinor = false;
        }
        if (minorValue[t] > best)
        {
            best = minorValue[t];
            bestKey = t;
            bestMinor = true;
        }
    }

    // The runner-up is the best key that is neither the winner nor its relative.
    const int relative = bestMinor ? pitchClass (bestKey + 3) : pitchClass (bestKey + 9);
    // Below the lowest possible correlation of -1, so the first candidate allowed replaces it.
    double runnerUp = -2.0;
    for (int t = 0; t < 12; ++t)
    {
        const bool majorExcluded = (! bestMinor && t == bestKey) || (bestMinor && t == relative);
        const bool minorExcluded = (bestMinor && t == bestKey) || (! bestMinor && t == relative);
        if (! majorExcluded)
            runnerUp = std::max (runnerUp, majorValue[t]);
        if (! minorExcluded)
            runnerUp = std::max (runnerUp, minorValue[t]);
    }

    key = bestKey;
    minor = bestMinor;
    // A best of 0.8 against 0.75 gives 0.3 + 0.2 = 0.5. A chroma of twelve equal ones scores 0
    // everywhere, so it reports C major with confidence 0.
    confidence = (float) juce::jlimit (0.0, 1.0, best - 0.5 + 4.0 * (best - runnerUp));
}

juce::String sourceKindName (int kind)
{
    static const char* const names[] = { "Audio", "Vocal", "Drums", "Bass", "Guitar", "Synth", "Keys", "Full mix" };
    return kind >= 1 && kind <= 7 ? names[kind] : "Audio";
}

juce::String keyName (int key, bool minor)
{
    // As unsigned, -1 becomes a huge value, so one comparison rejects both ends of the range.
    if ((unsigned) key >= 12u)
        return "Unknown key";
    return juce::String (noteNames[key]) + (minor ? " minor" : " major");
}

juce::String describeKey (const ScanFeatures& features)
{
    // Cutting at the first space keeps only the tonic, so "C# minor" with mode "Dorian" becomes
    // "C# dorian". The range check keeps "Unknown key" from being cut the same way.
    if (features.modeName.isNotEmpty() && (unsigned) features.key < 12u)
        return keyName (features.key, features.minor).upToFirstOccurrenceOf (" ", false, false)
               + " " + features.modeName.toLowerCase();
    return keyName (features.key, features.minor);
}
} // namespace zt
