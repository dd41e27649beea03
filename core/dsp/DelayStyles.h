#pragma once

// The delay's character styles: seventeen recipes for the repeats (filters, saturation, wow and
// flutter, noise, companding, squash, bit and rate reduction, smear, tremolo), each scaled by
// one amount. The engine's character stage (DelayStyles.cpp) turns a row into its settings.

namespace zt
{
struct DelayStyle
{
    const char* name;
    float highPassHz, highPassQ;   // 0 Hz = no high-pass
    float lowPassHz, lowPassQ;     // 0 Hz = no low-pass
    float bellHz, bellDb, bellQ;   // 0 dB = no bell
    float shelfHz, shelfDb;        // high shelf; 0 dB = none
    float curve;                   // 0 none, 1 tanh, 2 biased tanh, 3 hard clip, 4 asymmetric
    float drive;
    float wowCents, wowHz, flutterCents, flutterHz;
    float wowRandomness;           // 0..1
    float hissDb, crackleDb;       // 0 = none
    float compander, squash;
    float bits;                    // 0 = no quantisation
    float rateHz;                  // 0 = no rate reduction
    float smear;
    float amDepth, amHz;
    float reserved;
};

inline constexpr int numDelayStyles = 17;
extern const DelayStyle delayStyles[numDelayStyles];
} // namespace zt
