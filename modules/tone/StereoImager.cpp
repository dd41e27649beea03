/*
 * Widens or narrows a stereo signal in three bands and measures the result. prepare() sets the
 * ramp lengths and calls reset(), which snaps the gains and marks the filters as untuned.
 * process() then tunes them from the parameters, splits mid and side, blends the band path with a
 * plain one, and feeds the energy sums that publishMeters() turns into two values. Filter memories
 * and sums carry over between blocks. suggestFromScan() stands apart and only writes proposed
 * settings.
 */
#include "modules/tone/StereoImager.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
// With this Q a second-order all-pass has the same phase as the summed halves of a fourth-order
// Linkwitz-Riley crossover at the same frequency, so it can stand in for a split.
constexpr float butterworthQ = 0.70710678f;
constexpr double silentEnergy = 1.0e-12;

void snap (SmoothedGain& g, float value) noexcept
{
    g.current = g.target = value;
    g.remaining = 0;
    g.initialised = true;
}
} // namespace

StereoImager::StereoImager (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName))
{
    colourTag = "9000K";
}

StereoImager::~StereoImager() = default;

void StereoImager::addParameters (ParamDeclarer& d)
{
    d.flt (lowMidSplit, "x1", "Low/Mid Split", 60.0f, 1000.0f, 250.0f, "Hz", 250.0f, 0);
    d.flt (midHighSplit, "x2", "Mid/High Split", 1000.0f, 12000.0f, 4000.0f, "Hz", 4000.0f, 0);
    d.flt (lowWidth, "wlo", "Low Width", 0.0f, 200.0f, 100.0f, "%", -1.0f, 1);
    d.flt (midWidth, "wmid", "Mid Width", 0.0f, 200.0f, 100.0f, "%", -1.0f, 1);
    d.flt (highWidth, "whi", "High Width", 0.0f, 200.0f, 100.0f, "%", -1.0f, 1);
    d.toggle (monoBass, "mono", "Mono Bass", false);
    d.flt (monoBelow, "monof", "Mono Below", 40.0f, 300.0f, 120.0f, "Hz", 120.0f, 0);
    d.flt (balance, "bal", "M/S Balance", -100.0f, 100.0f, 0.0f, "%", -1.0f, 1);
}

void StereoImager::prepare (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    for (auto& x : crossovers)
        x.setSampleRate (sampleRate);
    for (auto& a : allpasses)
        a.sampleRate = sampleRate;
    for (auto* g : { &lowWidthGain, &midWidthGain, &highWidthGain, &monoGain, &midGain, &sideGain })
    {
        g->setRampSamples (std::max (1, (int) (sampleRate * 30.0 * 0.001)));
        g->remaining = 0;
        g->initialised = false;
    }
    // A full fade takes 40 ms, which is 1920 steps at 48 kHz.
    bandFadeStep = (float) (1.0 / (sampleRate * 0.04));
    reset();
}

// Clears filter memories and sums but leaves cutoffs, gain ramps and the fade alone, so process()
// can call it in mid-stream without a retune.
void StereoImager::clearSignalState() noexcept
{
    for (auto& x : crossovers)
        x.reset();
    for (auto& a : allpasses)
        a.ic1eq[0] = a.ic1eq[1] = a.ic2eq[0] = a.ic2eq[1] = 0.0f;
    sumLR = sumLL = sumRR = sumMM = sumSS = 0.0;
}

void StereoImager::reset()
{
    clearSignalState();
    snap (lowWidthGain, lowWidth.get() / 100.0f);
    snap (midWidthGain, midWidth.get() / 100.0f);
    snap (highWidthGain, highWidth.get() / 100.0f);
    snap (monoGain, monoBass.get() > 0.5f ? 1.0f : 0.0f);
    snap (midGain, 1.0f);
    snap (sideGain, 1.0f);
    // The parameter ranges stay well away from -1, so the next block retunes the filters. A
    // negative bandFade tells it to start on the right path without a fade.
    lastLowMidSplit = lastMidHighSplit = lastMonoBelow = -1.0f;
    bandFade = -1.0f;
}

// Works on the output after the balance. A signal in the left channel alone gives M = S, hence
// width 1 and correlation 0. The clamp catches a ratio that rounding pushes just past 1.
void StereoImager::publishMeters() noexcept
{
    // One channel with energy and the other silent is uncorrelated; silence reads 1.
    const bool leftSounds = sumLL > silentEnergy, rightSounds = sumRR > silentEnergy;
    float correlation = 1.0f;
    if (leftSounds && rightSounds)
        correlation = (float) std::clamp (sumLR / std::sqrt (sumLL * sumRR), -1.0, 1.0);
    else if (leftSounds != rightSounds)
        correlation = 0.0f;
    // Side without mid is the widest image: the limit of min(1, S/M).
    const float width = sumMM > silentEnergy ? (float) std::min (1.0, sumSS / sumMM) : (sumSS > silentEnergy ? 1.0f : 0.0f);
    correlationMeter.store (correlation, std::memory_order_relaxed);
    widthMeter.store (width, std::memory_order_relaxed);
}

void StereoImager::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    const int n = buffer.getNumSamples();
    // A mono or empty buffer passes through untouched and the meters read as for mono; filters and
    // ramps stand still.
    if (buffer.getNumChannels() < 2 || n < 1)
    {
        correlationMeter.store (1.0f, std::memory_order_relaxed);
        widthMeter.store (0.0f, std::memory_order_relaxed);
        return;
    }

    // 1. Crossover tuning, only on moves of more than 0.1 Hz.
    const float x1 = lowMidSplit.get();
    if (std::abs (x1 - lastLowMidSplit) > 0.1f)
    {
        // Mid and side must share each cutoff: with different phases, M + S and M - S would no
        // longer rebuild left and right.
        crossovers[0].setCutoff (x1);
        crossovers[2].setCutoff (x1);
        lastLowMidSplit = x1;
    }
    // Keeps the splits apart where their ranges meet: with both at 1000 Hz, x2 runs at 1500.
    // Because of this floor, moving x1 alone can retune the upper split too.
    const float x2 = std::max (1.5f * x1, midHighSplit.get());
    if (std::abs (x2 - lastMidHighSplit) > 0.1f)
    {
        crossovers[1].setCutoff (x2);
        crossovers[3].setCutoff (x2);
        allpasses[0].setup (7, x2, butterworthQ, 0.0f);
        allpasses[1].setup (7, x2, butterworthQ, 0.0f);
        lastMidHighSplit = x2;
    }
    const float f = monoBelow.get();
    if (std::abs (f - lastMonoBelow) > 0.1f)
    {
        crossovers[4].setCutoff (f);
        allpasses[2].setup (7, f, butterworthQ, 0.0f);
        lastMonoBelow = f;
    }

    // 2-3. Gain targets and whether the band path is needed.
    const float wlo = lowWidth.get(), wmid = midWidth.get(), whi = highWidth.get();
    const bool mono = monoBass.get() > 0.5f;
    lowWidthGain.setTarget (wlo / 100.0f);
    midWidthGain.setTarget (wmid / 100.0f);
    highWidthGain.setTarget (whi / 100.0f);
    monoGain.setTarget (mono ? 1.0f : 0.0f);
    // The skewed balance range stores its 0 % default as -0.0000076 %: values that read as 0.0 %
    // count as 0, so the default leaves mid and side exactly alone.
    float b = balance.get() / 100.0f;
    if (std::abs (b) < 1.0e-4f)
        b = 0.0f;
    // The balance only attenuates: b = 0.5 gives mid 0.5 and side 1, b = -0.5 gives mid 1 and side
    // 0.5.
    midGain.setTarget (std::min (1.0f, 1.0f - b));
    sideGain.setTarget (std::min (1.0f, 1.0f + b));
    // Equal widths without Mono Bass amount to one side gain, so the filtered path is not needed.
    // Differences up to 0.05 % count as equal.
    const bool needed = mono || std::abs (wlo - wmid) > 0.05f || std::abs (whi - wmid) > 0.05f;
    if (bandFade < 0.0f)
        bandFade = needed ? 1.0f : 0.0f;
    const float fadeTarget = needed ? 1.0f : 0.0f;

    // 4. Per sample.
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    double lr = 0.0, ll = 0.0, rr = 0.0, mm = 0.0, ss = 0.0;
    int scopeIndex = scopeWriteIndex.load (std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
    {
        const float m = 0.5f * (left[i] + right[i]);
        const float s = 0.5f * (left[i] - right[i]);
        const float gLow = lowWidthGain.next(), gMid = midWidthGain.next(), gHigh = highWidthGain.next();
        const float gMono = monoGain.next(), gM = midGain.next(), gS = sideGain.next();

        // The filters run even while the fade is at 0, so their memories are current when the band
        // path fades in.
        float lowM, upperM, midM, highM, lowS, upperS, midS, highS;
        crossovers[0].processSample (m, 0, lowM, upperM);
        crossovers[1].processSample (upperM, 0, midM, highM);
        // The low band never passes the x2 split, so the all-pass gives it the phase the other two
        // bands got there. Without it the bands would partly cancel around x2 when summed.
        float M = allpasses[0].processSample (lowM, 0) + midM + highM;
        crossovers[2].processSample (s, 0, lowS, upperS);
        crossovers[3].processSample (upperS, 0, midS, highS);
        float S = gLow * allpasses[1].processSample (lowS, 0) + gMid * midS + gHigh * highS;

        float bassS, aboveS;
        crossovers[4].processSample (S, 0, bassS, aboveS);
        // bassS fades out as gMono rises to 1. With gMono at 0 the two halves still sum to an
        // all-pass, which is why mid needs the matching one on the next line.
        S = aboveS + (1.0f - gMono) * bassS;
        M = allpasses[2].processSample (M, 0);

        if (bandFade != fadeTarget)
            bandFade = fadeTarget > bandFade ? std::min (fadeTarget, bandFade + bandFadeStep)
                                             : std::max (fadeTarget, bandFade - bandFadeStep);
        if (bandFade < 1.0f)
        {
            // Smoothstep weight: bandFade 0.25 gives w = 2.5 x 0.0625 = 0.156. At 0 the result is
            // the plain mid and the side at the mid width.
            const float w = (3.0f - 2.0f * bandFade) * bandFade * bandFade;
            M = m + (M - m) * w;
            S = gMid * s + (S - gMid * s) * w;
        }

        M *= gM;
        S *= gS;
        const float outL = M + S, outR = M - S;
        left[i] = outL;
        right[i] = outR;

        if ((i & 1) == 0)
        {
            scopeLeft[scopeIndex].store (outL, std::memory_order_relaxed);
            scopeRight[scopeIndex].store (outR, std::memory_order_relaxed);
            scopeIndex = (scopeIndex + 1) & (scopeSize - 1);
        }
        lr += (double) outL * outR;
        ll += (double) outL * outL;
        rr += (double) outR * outR;
        mm += (double) M * M;
        ss += (double) S * S;
    }
    scopeWriteIndex.store (scopeIndex, std::memory_order_relaxed);

    // One non-finite sample would latch the crossovers, the all-passes and the sums.
    if (! std::isfinite (lr + ll + rr + mm + ss))
    {
        // The sums take in each output sample, so one test covers the block. The block is muted,
        // while cutoffs, ramps and the fade stay as they are.
        clearSignalState();
        buffer.clear (0, 0, n);
        buffer.clear (1, 0, n);
        correlationMeter.store (1.0f, std::memory_order_relaxed);
        widthMeter.store (0.0f, std::memory_order_relaxed);
        return;
    }

    // 5. Meters with a 0.3 s time constant.
    const double d = std::exp (-(double) n / (0.3 * sampleRate));
    sumLR = d * sumLR + lr;
    sumLL = d * sumLL + ll;
    sumRR = d * sumRR + rr;
    sumMM = d * sumMM + mm;
    sumSS = d * sumSS + ss;
    publishMeters();
}

void StereoImager::suggestFromScan (const ScanFeatures& features, ScanResult& result)
{
    if (! features.valid)
        return;

    if (! features.stereo)
    {
        result.set (paramId ("mono"), 0.0f);
        result.set (paramId ("wlo"), 100.0f);
        result.set (paramId ("wmid"), 100.0f);
        result.set (paramId ("whi"), 100.0f);
        result.addNote ("Mono source: width left alone");
        return;
    }

    const float r = features.sideRatio, c = features.correlation;
    const int source = features.source;
    const bool dense = source == sourceDrums || source == sourceSynth || source == sourceKeys || source == sourceFullMix;
    float high = 100.0f, mid = 100.0f;
    // The narrow case is tested first, so a drum source with side ratio 0.05 is widened whatever
    // its correlation. Ratios of 0.005 or less hold almost no side to widen and go on to the next
    // test.
    if (r < 0.12f && r > 0.005f && dense)
    {
        high = 120.0f;
        mid = 108.0f;
    }
    else if (r > 0.6f || c < 0.2f)
    {
        high = 90.0f;
        mid = 85.0f;
    }
    const float below = source == sourceFullMix ? 120.0f : 150.0f;

    result.set (paramId ("mono"), 1.0f);
    result.set (paramId ("monof"), below);
    result.set (paramId ("wlo"), 100.0f);
    result.set (paramId ("wmid"), mid);
    result.set (paramId ("whi"), high);
    result.set (paramId ("bal"), 0.0f);
    result.addNote ("Mono below " + juce::String ((int) below) + " Hz - the low end stays centred and translates to clubs and phones");
    // With high left at 100 neither note is added, and the Mono Below note stands alone.
    if (high > 100.0f)
        result.addNote ("Highs widened to " + juce::String ((int) high) + "% - the image is narrow (side/mid "
                        + juce::String (r, 2) + ")");
    else if (high < 100.0f)
        result.addNote ("Width trimmed - correlation " + juce::String (c, 2) + ", risk of mono collapse");
}
} // namespace zt
