/*
 * Glides one high shelf towards the frequency and gain parameters, and turns scan features into
 * suggested settings for the two. prepare() stores the rate and calls reset(), which jumps the
 * glide to the parameters; process() then moves currentFrequency and currentGain one step per
 * chunk and ramps the cascade to the matching design. prepare() has to come first, because both
 * the designs and the speed of the glide depend on the sample rate.
 */
#include "modules/vocal/AirBand.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float linearTravel = 1.0e9f;  // a control centre outside every range: no skew

FilterDesign airDesign (double hz, double db, double rate) noexcept
{
    return designFilter (FilterType::air, hz, db, 1.0, 0, rate);
}
} // namespace

AirBand::AirBand() : Module ("air", "Air")
{
    colourTag = "12000K";
}

float AirBand::frequencyOf (int index) noexcept
{
    static constexpr float table[frequencyCount] = { 2500.0f, 5000.0f, 10000.0f, 20000.0f, 40000.0f };
    return table[std::clamp (index, 0, frequencyCount - 1)];
}

int AirBand::targetIndex() const noexcept
{
    return freq.isBound() ? std::clamp ((int) std::lround (freq.get()), 0, frequencyCount - 1) : 0;
}

void AirBand::addParameters (ParamDeclarer& d)
{
    d.choice (freq, "freq", "Air Freq", { "2.5 kHz", "5 kHz", "10 kHz", "20 kHz", "40 kHz" }, 2);
    d.flt (gain, "gain", "Air Gain", 0.0f, 15.0f, 0.0f, "dB", linearTravel, 1);
}

void AirBand::prepare (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    publishedSampleRate.store (sampleRate);
    reset();
}

void AirBand::reset()
{
    currentFrequency = frequencyOf (targetIndex());
    currentGain = gain.get();
    cascade.setDesign (airDesign (currentFrequency, currentGain, sampleRate));
    ++designCount;
}

void AirBand::process (juce::AudioBuffer<float>& buffer, const ProcessContext&)
{
    const int n = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (n < 1 || channels < 1)
        return;

    const float ft = frequencyOf (targetIndex());
    const float gt = gain.get();
    float* data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };

    for (int start = 0; start < n; start += chunkSize)
    {
        const int length = std::min (chunkSize, n - start);
        // Once both values have arrived this test fails and the cascade is left alone, so a steady
        // setting costs no redesigns.
        if (std::abs (ft - currentFrequency) > 0.5f || std::abs (gt - currentGain) > 0.001f)
        {
            // The share of the remaining distance covered in this chunk. A full chunk at 48 kHz
            // gives 1 - exp(-32 / 1200), about 2.6 %; a shorter last chunk gets a smaller share,
            // so the glide's speed does not depend on the block size.
            const float travel = 1.0f - std::exp (-(float) length / (0.025f * (float) sampleRate));
            const float logF = std::log (currentFrequency);
            currentFrequency = std::exp (logF + (std::log (ft) - logF) * travel);
            currentGain += (gt - currentGain) * travel;
            // An exponential approach never quite arrives, so the last 1 Hz is jumped. The window
            // is wider than the 0.5 Hz of the test above; otherwise the glide would stop slightly
            // off its target.
            if (std::abs (currentFrequency - ft) <= 1.0f)
                currentFrequency = ft;
            if (std::abs (currentGain - gt) <= 0.001f)
                currentGain = gt;
            cascade.rampToDesign (airDesign (currentFrequency, currentGain, sampleRate), length);
            ++designCount;
        }

        for (int i = start; i < start + length; ++i)
        {
            cascade.tick();
            for (int c = 0; c < channels; ++c)
                data[c][i] = (float) cascade.processSample (data[c][i], c);
        }
    }

    // One non-finite sample would latch the sections' states.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (data[c][i]))
            {
                // The whole block goes silent in the processed channels, samples before the bad
                // one included, and the reset also ends a glide in progress.
                reset();
                for (int k = 0; k < channels; ++k)
                    buffer.clear (k, 0, n);
                return;
            }
}

void AirBand::suggestFromScan (const ScanFeatures& features, ScanResult& result)
{
    if (! features.valid)
        return;

    int index = 2;
    float reference = -30.0f;
    switch (features.source)
    {
        case sourceVocal:   reference = -29.0f; break;
        case sourceDrums:   index = 3; reference = -24.0f; break;
        case sourceBass:    index = 1; reference = -45.0f; break;
        case sourceGuitar:  reference = -33.0f; break;
        case sourceSynth:
        case sourceKeys:    reference = -31.0f; break;
        case sourceFullMix: index = 3; reference = -27.0f; break;
        default: break;
    }

    const bool bass = features.source == sourceBass;
    const float deficit = reference - features.airDb;
    // Example: a vocal with airDb -35 is 6 dB short of its -29 reference, so d = 0.45 x 6 + 1 =
    // 3.7, set as 3.5 after rounding to half a dB. A harsh top end gets no boost at all.
    float d = features.harshDb > 2.5f ? 0.0f : std::clamp (0.45f * deficit + 1.0f, 0.0f, 6.0f);
    if (bass || deficit > 14.0f)
        d = 0.0f;

    result.set (paramId ("freq"), (float) index);
    result.set (paramId ("gain"), std::round (d * 2.0f) / 2.0f);

    if (d >= 0.5f)
        result.addNote ("Air " + juce::String ((int) (frequencyOf (index) / 1000.0f)) + " kHz +" + juce::String (d, 1)
                        + " dB - opens the top without adding edge");
    else if (bass || deficit > 14.0f)
        result.addNote ("Air left flat - this source has no top octave to open");
    else
        result.addNote ("Air left flat - the top end is already present");
}
} // namespace zt
