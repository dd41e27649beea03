#pragma once

// Key estimation from a pitch-class energy vector, and the display words of SCAN results.
#include <juce_core/juce_core.h>

namespace zt
{
struct ScanFeatures;

// Correlates a 12-bin chroma (index 0 = C) with the 24 major and minor key profiles of one set:
// the spectral set for chroma summed from spectrum bins, the pitch set for chroma summed from
// detected pitches. Writes the best key (0..11, -1 when the chroma holds no energy), whether it
// is minor (left alone when there is no energy) and a confidence 0..1 that grows with the
// winner's correlation and its lead over the best key that is not its relative.
void estimateKey (const double* chroma, int& key, bool& minor, float& confidence, bool pitchProfiles);

// "Vocal", "Drums", "Bass", "Guitar", "Synth", "Keys", "Full mix"; anything else reads "Audio".
juce::String sourceKindName (int kind);

// "A minor", "Eb major"; a key outside 0..11 reads "Unknown key".
juce::String keyName (int key, bool minor);

// The key of a SCAN: its mode in lower case after the note name when a mode was found
// ("D dorian"), otherwise keyName's text.
juce::String describeKey (const ScanFeatures& features);

// Positive remainder modulo 12 for pitch classes and intervals of any sign.
constexpr int pitchClass (long n) noexcept { return (int) (((n % 12) + 12) % 12); }
} // namespace zt
