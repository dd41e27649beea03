#include "modules/eq_dynamics/DynEqDisplay.h"

#include <algorithm>
#include <cmath>

namespace zt
{
void setGestureValue (juce::RangedAudioParameter* slot, float plainValue)
{
    if (slot == nullptr || ! std::isfinite (plainValue))
        return;
    const auto& range = slot->getNormalisableRange();
    const float legal = range.snapToLegalValue (std::clamp (plainValue, range.start, range.end));
    slot->setValueNotifyingHost (std::clamp (slot->convertTo0to1 (legal), 0.0f, 1.0f));
}

void beginParameterGesture (juce::RangedAudioParameter*& slot, juce::AudioProcessorValueTreeState& state,
                            const juce::String& paramId)
{
    slot = state.getParameter (paramId);
    if (slot != nullptr)
        slot->beginChangeGesture();
}

void setParameterWithGesture (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, float plainValue)
{
    auto* parameter = state.getParameter (paramId);
    if (parameter == nullptr || ! std::isfinite (plainValue))
        return;
    parameter->beginChangeGesture();
    setGestureValue (parameter, plainValue);
    parameter->endChangeGesture();
}

//==================================================================================================
SpectrumAnalyser::SpectrumAnalyser()
{
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (size - 1)));
}

void SpectrumAnalyser::pull (SpscFifo& fifo) noexcept
{
    float chunk[1024];
    for (;;)
    {
        const int n = fifo.pop (chunk, 1024);
        if (n == 0)
            return;
        for (int i = 0; i < n; ++i)
        {
            ring[(size_t) writePos] = chunk[i];
            writePos = (writePos + 1) & (size - 1);
        }
        newSamples += n;
    }
}

void SpectrumAnalyser::update() noexcept
{
    if (newSamples == 0)
    {
        for (auto& v : spectrumDb)
            v = std::max (-140.0f, v - 1.2f);
        return;
    }

    newSamples = 0;
    for (int i = 0; i < size; ++i)
        work[(size_t) i] = ring[(size_t) ((writePos + i) & (size - 1))] * window[(size_t) i];
    std::fill (work.begin() + size, work.end(), 0.0f);
    fft.performFrequencyOnlyForwardTransform (work.data(), true);

    for (int k = 0; k < bins; ++k)
    {
        const float m = work[(size_t) k] / 2048.0f;
        const float L = m > 1.0e-6f ? 20.0f * std::log10 (m) : -140.0f;
        auto& v = spectrumDb[(size_t) k];
        v += (L - v) * (L > v ? 0.55f : 0.16f);
    }
}

float SpectrumAnalyser::levelDb (double f1, double f2, double fs) const noexcept
{
    const double width = fs / size;
    const double b1 = f1 / width, b2 = f2 / width;
    const auto power = [this] (int k) { return std::pow (10.0, spectrumDb[(size_t) k] / 10.0); };

    if (b2 - b1 < 1.0)
    {
        const double c = 0.5 * (b1 + b2);
        const int k = std::clamp ((int) c, 1, bins - 2);
        const double p = power (k) + (c - k) * (power (k + 1) - power (k));
        return (float) (10.0 * std::log10 (std::max (p, 1.0e-14)));
    }

    const int lo = std::max (1, (int) b1), hi = std::min ((int) b2, bins - 1);
    if (hi < lo)
        return -140.0f;
    double sum = 0.0;
    for (int k = lo; k <= hi; ++k)
        sum += power (k);
    return (float) (10.0 * std::log10 (std::max (sum / (hi - lo + 1), 1.0e-14)));
}
} // namespace zt
