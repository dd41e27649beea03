#pragma once

#include <juce_core/juce_core.h>

namespace zt
{
// A frequency for people: "12.0 kHz", "1.25 kHz", "440 Hz", "63.3 Hz" (fixed decimals, halves
// rounded away from zero). Allocates; not for the audio thread.
juce::String formatFrequency (double hz);

// The nearest note with its octave and the remaining cents: "A4", "A4 +20c", "A4 -40c".
juce::String formatNoteName (double hz);

// value with a fixed number of decimals, halves rounded away from zero ("63.25" at 1: "63.3"). The
// text of every readout: a value that rounds to zero reads "0.0", never "-0.0". With plusSign,
// values that round above zero get a "+" ("+1.5"; still "0.0" at zero).
juce::String formatFixed (double value, int decimals, bool plusSign = false);
} // namespace zt
