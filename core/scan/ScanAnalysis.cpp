/*
 * Turns the sums and histories gathered during a listening pass into one ScanFeatures record.
 * analyseFeatures clears the record, stops early when there is too little audio, then lets
 * analyseMain fill in level, loudness, spectrum, onsets, stereo, pitch and key, from which
 * classifySource picks a source. Resonances come next, and a captured sidechain is handled last,
 * because analyseSidechain weighs its key against the main one and may replace it. The order
 * matters, since later steps read fields written by earlier ones. Thread exit is polled between
 * the heavy steps, and a false result means the record is incomplete.
 */
#include "core/scan/ScanAnalysis.h"
#include "core/Levels.h"
#include "core/scan/ReferenceAnalysis.h"
#include "core/scan/ScanTonalBalance.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
    // Power mean of loudness values, as BS.1770 integrates blocks.
    float meanLoudness (const std::vector<float>& values)
    {
        // Averages energy rather than decibels, so loud values dominate: -20 and -10 give about
        // -12.6, not -15. The list must not be empty because the sum is divided by its size; each
        // caller tests that first.
        double sum = 0.0;
        for (float v : values)
            sum += std::pow (10.0, ((double) v + 0.691) / 10.0);
        return (float) (10.0 * std::log10 (sum / (double) values.size()) - 0.691);
    }

    std::vector<float> valuesAbove (const std::vector<float>& values, float threshold)
    {
        std::vector<float> kept;
        for (float v : values)
            if (v > threshold)
                kept.push_back (v);
        return kept;
    }

    float largestFlux (const std::vector<float>& flux)
    {
        // The tiny floor keeps the result above zero for an empty or all-zero history, because
        // analyseMain divides by it.
        float m = 1e-9f;
        for (float f : flux)
            m = std::max (m, f);
        return m;
    }

    bool exitRequested() { return juce::Thread::currentThreadShouldExit(); }

    void analyseMain (const ScanAnalyser& a, double fs, int numChannels, ScanFeatures& f)
    {
        // The 1e-12 term holds silence at -120 dB instead of minus infinity. sampleCount is
        // nonzero here because analyseFeatures turns away short passes.
        f.rmsDb = (float) (10.0 * std::log10 (a.powerSum / a.sampleCount + 1e-12));
        f.peakDb = (float) levelDb (a.peak);
        // The inter-sample estimate can come out below the largest sample, so the larger of the
        // two is reported.
        const double truePeak = std::max (a.interSamplePeak, a.peak);
        f.truePeakDb = (float) levelDb (truePeak);
        f.crestDb = f.peakDb - f.rmsDb;

        const auto kept = valuesAbove (a.shortTermHistory, -70.0f);
        if (! kept.empty())
        {
            // Two gates: values at or below -70 are already gone, then those 10 or more below the
            // first mean are dropped. With -40 and -10 the first mean is about -13, the gate sits
            // at -23, and the result is -10. Maximum and range use the list before this second
            // gate.
            const float ungated = meanLoudness (kept);
            const auto gated = valuesAbove (kept, ungated - 10.0f);
            f.lufs = gated.empty() ? ungated : meanLoudness (gated);
            f.maxShortTermLufs = *std::max_element (kept.begin(), kept.end());
            f.loudnessRange = scan::percentile (kept, 0.95f) - scan::percentile (kept, 0.1f);
        }

        f.levelRangeDb = scan::percentile (a.blockLevels, 0.95f) - scan::percentile (a.blockLevels, 0.1f);
        f.floorDb = scan::percentile (a.blockLevels, 0.05f);

        scan::spectrumShape (a.powerSpectrumSum.data(), a.frameCount, fs,
                             f.octaveDb.data(), f.spectrumDb.data(), f.spectrumHz.data(), f.tilt);
        scan::bandShares (a.powerSpectrumSum.data(), fs, f);

        f.sibilanceDb = scan::percentile (a.tiltHistory, 0.95f) - scan::percentile (a.tiltHistory, 0.5f);
        f.sibilancePeakDb = scan::percentile (a.tiltHistory, 0.95f);
        f.sibilanceHz = scan::sibilanceFrequency (a.brightPowerSum.data(), fs);

        // Onsets: local maxima of the flux that stand well above their neighbourhood.
        const auto& flux = a.fluxHistory;
        const int n = (int) flux.size();
        const float maxFlux = largestFlux (flux);
        int onsets = 0;
        double strength = 0.0;
        for (int l = 2; l <= n - 3; ++l)
        {
            // Up to eight frames on each side plus the frame itself, cut off at the ends of the
            // history: frame 2 of a long history averages frames 0 to 10, eleven values.
            const int lo = std::max (0, l - 8), hi = std::min (n - 1, l + 8);
            double local = 0.0;
            for (int j = lo; j <= hi; ++j)
                local += flux[(size_t) j];
            local /= (hi - lo + 1);
            const float v = flux[(size_t) l];
            // Strict on the left and not on the right, so a flat-topped peak such as 1, 5, 5, 1
            // counts once. The last test keeps ripples in quiet passages, below 8 % of the largest
            // flux, from counting as onsets.
            if (v > flux[(size_t) l - 1] && v >= flux[(size_t) l + 1] && v > 1.6 * local && v > 0.08f * maxFlux)
            {
                ++onsets;
                strength += v / maxFlux;
            }
        }
        // Each spectral frame stands for one chunk of time, so the rate is per second of analysed
        // audio, not of wall-clock time.
        const double duration = a.frameCount * ScanAnalyser::chunkSize / fs;
        f.onsetRate = duration > 0.0 ? (float) (onsets / duration) : 0.0f;
        f.onsetStrength = onsets > 0 ? (float) (strength / onsets) : 0.0f;

        // Side power must exceed a ten-thousandth of mid power, that is -40 dB, so near-mono
        // material on two channels is not called stereo.
        f.stereo = numChannels >= 2 && a.sidePower > 1e-4 * a.midPower;
        f.sideRatio = a.midPower != 0.0 ? (float) (a.sidePower / a.midPower) : 0.0f;
        f.correlation = a.leftPower > 0.0 && a.rightPower > 0.0
                            ? (float) (a.crossPower / std::sqrt (a.leftPower * a.rightPower))
                            : 1.0f;

        // Takes the value three quarters up the sorted list, index 15 of 20; shorter histories
        // leave the field at its default.
        if (a.aperiodicityHistory.size() >= 20)
        {
            auto sorted = a.aperiodicityHistory;
            std::sort (sorted.begin(), sorted.end());
            f.aperiodicity = sorted[sorted.size() * 3 / 4];
        }

        f.voiced = a.analysedWindows > 0 ? (float) a.voicedWindows / (float) a.analysedWindows : 0.0f;

        if (! a.pitchHistory.empty())
        {
            f.pitchHz = scan::percentile (a.pitchHistory, 0.5f);
            f.pitchLowHz = scan::percentile (a.pitchHistory, 0.05f);
            f.pitchHighHz = scan::percentile (a.pitchHistory, 0.95f);
            f.pitchDevCents = a.pitchedWindows > 0.0 ? (float) (a.centsDeviationSum / a.pitchedWindows) : 0.0f;
        }

        // The pitch path supplies the key when over 35 % of the analysed windows are voiced;
        // otherwise the spectrum's chroma does.
        if (f.voiced > 0.35f)
            estimateKey (a.pitchChroma.data(), f.key, f.minor, f.keyConfidence, true);
        else
            estimateKey (a.spectralChroma.data(), f.key, f.minor, f.keyConfidence, false);

        // Must stay last, since the rules read voicing, pitch, onset and crest values set above.
        const auto guess = classifySource (f);
        f.source = guess.source;
        f.sourceConfidence = guess.confidence;
    }

    const char* modeNameOf (int mode)
    {
        switch (mode)
        {
            case 2: return "Harmonic Minor";
            case 3: return "Dorian";
            case 4: return "Phrygian";
            case 5: return "Mixolydian";
            default: return "";
        }
    }

    bool analyseSidechain (const FinalAnalysisInput& in, ScanFeatures& f)
    {
        const auto& s = in.sidechain;
        const double fs = in.sampleRate;
        f.sidechainValid = true;

        const auto heard = valuesAbove (s.shortTermHistory, -70.0f);
        if (! heard.empty())
            f.sidechainLufs = meanLoudness (heard);

        scan::spectrumShape (s.powerSpectrumSum.data(), s.frameCount, fs,
                             f.sidechainOctaveDb.data(), f.sidechainSpectrumDb.data(), nullptr, f.sidechainTilt);
        f.sidechainSideRatio = s.midPower != 0.0 ? (float) (s.sidePower / s.midPower) : 0.0f;
        estimateKey (s.spectralChroma.data(), f.sidechainKey, f.sidechainMinor, f.sidechainKeyConfidence, false);

        juce::String mode;
        bool referenceSpoke = false;
        // The reference needs at least four seconds, 192000 samples at 48 kHz; below that the
        // chroma estimate above stands. Exit is checked on both sides because analyseReference may
        // return early through the callback.
        if (in.reference != nullptr && (double) in.referenceFill >= 4.0 * fs)
        {
            if (exitRequested())
                return false;
            const auto result = analyseReference (in.reference, (int) in.referenceFill, fs, in.hostBpm, exitRequested);
            if (exitRequested())
                return false;
            if (result.valid && result.key >= 0)
            {
                f.sidechainKey = result.key;
                // Modes 1 and 5 clear the minor flag, and any other mode sets it.
                f.sidechainMinor = result.mode != 1 && result.mode != 5;
                mode = modeNameOf (result.mode);
                f.sidechainKeyConfidence = juce::jlimit (0.0f, 1.0f, std::max (0.35f, result.confidence));
                referenceSpoke = true;
            }
        }

        const auto& flux = s.fluxHistory;
        const int n = (int) flux.size();
        const float maxFlux = largestFlux (flux);
        int peaks = 0;
        for (int l = 1; l <= n - 2; ++l)
        {
            const float v = flux[(size_t) l];
            // A simpler test than for the main input: no neighbourhood mean, just 15 % of the
            // largest flux.
            if (v > flux[(size_t) l - 1] && v >= flux[(size_t) l + 1] && v > 0.15f * maxFlux)
                ++peaks;
        }
        f.sidechainOnsetRate = (float) (peaks / std::max (0.001, s.frameCount * ScanAnalyser::chunkSize / fs));

        // The spread between the 90th and 20th percentile block levels sets the density: 6 dB
        // gives 0.75, and 24 dB or more gives 0.
        f.sidechainDensity = juce::jlimit (0.0f, 1.0f,
            1.0f - (scan::percentile (s.blockLevels, 0.9f) - scan::percentile (s.blockLevels, 0.2f)) / 24.0f);

        // A usable reference result replaces the main key whatever its confidence. Without one,
        // the sidechain's chroma key has to beat 80 % of the main confidence: against 0.6 it needs
        // more than 0.48. The mode name is then empty.
        if (referenceSpoke || f.sidechainKeyConfidence > 0.8f * f.keyConfidence)
        {
            f.key = f.sidechainKey;
            f.minor = f.sidechainMinor;
            f.keyConfidence = f.sidechainKeyConfidence;
            f.modeName = mode;
        }
        return true;
    }
} // namespace

// The first match wins, so order is part of the rules. With voicing 0.5, pitch 200 Hz, deviation 8
// cents, sibilance 12 dB, low band -15 dB, sub band -30 dB and centroid 1500 Hz, the first vocal
// rule answers before the synth rule, which would match as well.
SourceClass classifySource (const ScanFeatures& f)
{
    const float v = f.voiced, c = f.centroidHz, o = f.onsetRate, p = f.pitchHz;

    if (v < 0.15f && o > 3.0f && c > 2000.0f && f.crestDb > 12.0f)
        return { sourceDrums, 0.7f };
    if (f.subDb > -14.0f && f.airDb > -38.0f && o > 1.0f && v < 0.6f)
        return { sourceFullMix, 0.7f };
    if (f.lowDb > -6.0f && c < 500.0f)
        return { sourceBass, 0.7f };
    if (v > 0.2f && v < 0.8f && p > 85.0f && p < 900.0f && f.sibilanceDb > 10.0f && f.lowDb < -12.0f && c > 500.0f)
        return { sourceVocal, 0.6f };
    if (v > 0.45f && f.pitchDevCents < 12.0f)
        return { sourceSynth, 0.6f };
    // Confidence grows with voicing: 0.6 voiced gives 0.8, and from 0.75 upwards it stays at 0.95.
    if (v > 0.3f && p > 85.0f && p < 900.0f && f.lowDb < -12.0f && c > 600.0f)
        return { sourceVocal, juce::jlimit (0.5f, 0.95f, v + 0.2f) };
    if (o > 2.5f && v < 0.35f && f.crestDb > 14.0f)
        return { sourceDrums, 0.6f };
    if (v > 0.25f && c > 700.0f && c < 3500.0f && f.lowDb < -10.0f)
        return { sourceGuitar, 0.5f };
    return { sourceSynth, 0.4f };
}

bool analyseFeatures (const FinalAnalysisInput& in, ScanFeatures& f)
{
    const auto& a = in.main;
    const double fs = in.sampleRate;

    f = ScanFeatures();
    f.sampleRate = fs;
    f.hostBpm = in.hostBpm;
    f.seconds = (float) (a.samplesAnalysed / fs);

    // Too little audio still returns true, because the work was not interrupted; valid is not set,
    // so readers must check it before using the other fields.
    if (a.sampleCount < fs || a.frameCount < 4.0)
        return true;

    f.valid = true;
    analyseMain (a, fs, in.numChannels, f);
    if (exitRequested())
        return false;

    const auto candidates = scan::findResonances (a.powerSpectrumSum.data(), fs);
    // Runs while the record still holds the main input's own key, before the sidechain can replace
    // it.
    f.resonances = scan::dropMusicalPeaks (candidates, f);

    if (in.sidechainCaptured && in.sidechain.frameCount >= 4.0)
        return analyseSidechain (in, f);
    return true;
}
} // namespace zt
