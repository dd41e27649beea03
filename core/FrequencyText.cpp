/*
 * Turns numbers into readout text; note names are worked out on the MIDI scale, where 69 is A4 at
 * 440 Hz.
 */
#include "core/FrequencyText.h"

#include <algorithm>
#include <cmath>

namespace zt
{
juce::String formatFixed (double value, int decimals, bool plusSign)
{
    const double scale = std::pow (10.0, decimals);
    const double rounded = std::round (value * scale) / scale;  // std::round: halves away from zero
    // Minus zero equals zero, so -0.04 at one decimal loses its sign here; infinities and NaN get
    // no plus sign.
    if (rounded == 0.0 || ! std::isfinite (rounded))
        return juce::String (rounded == 0.0 ? 0.0 : rounded, decimals);
    return (plusSign && rounded > 0.0 ? "+" : "") + juce::String (rounded, decimals);
}

juce::String formatFrequency (double hz)
{
    if (hz >= 10000.0)
        return formatFixed (hz / 1000.0, 1) + " kHz";
    if (hz >= 1000.0)
        return formatFixed (hz / 1000.0, 2) + " kHz";
    if (hz >= 100.0)
        return juce::String ((juce::int64) std::round (hz)) + " Hz";
    return formatFixed (hz, 1) + " Hz";
}

juce::String formatNoteName (double hz)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const double a = std::log2 (std::max (hz, 1.0) / 440.0);
    const double midi = 12.0 * a + 69.0;
    // The nearest note leaves at most half a semitone: 450 Hz gives 69.39, so A4 and +39 cents.
    const long m = std::lround (midi);
    const long cents = std::lround ((midi - (double) m) * 100.0);
    // The second modulo keeps the index in 0 to 11, as C++ remainders of negative notes are
    // negative.
    auto text = juce::String (names[((m % 12) + 12) % 12]) + juce::String (m / 12 - 1);
    if (cents > 0)
        text << " +" << juce::String (cents) << "c";
    else if (cents < 0)
        text << " " << juce::String (cents) << "c";
    return text;
}
} // namespace zt
