#pragma once

// The stateless material that voices the reverb engine: the per-block settings record every
// owner of a ReverbEngine fills, the six algorithm voicings, the early-reflection generator, the
// sign tables of the feedback network and the loop-gain law. Pure functions of their arguments;
// safe on any thread.
#include "core/dsp/TempoHelpers.h"
#include <array>
#include <cstdint>

namespace zt
{
// One row of the voicing table. Times are in ms at size factor 1.
struct ReverbAlgorithm
{
    float shortestMs;     // shortest feedback line
    float longestMs;      // longest feedback line
    float allpassMs;      // all-pass inside each feedback line
    float allpassGain;    // scale of the in-line all-pass coefficient
    float diffuserScale;  // scale of the four tail input diffuser delays
    float earlySpreadMs;  // time span of the early reflections
    float earlyLevel;     // level of the early reflections
    float lateDelayMs;    // delay of the tail's input behind the predelay
    float modDepthMs;     // depth of the delay modulation
    float dampingScale;   // scale applied to the damping amount
    float earlyShape;     // exponent that shapes the reflection times
    float dampingHz;      // reference frequency of the high-frequency damping
    float lateLevel;      // level of the tail
    int32_t secondAllpass;  // 1: each feedback line carries a second all-pass
    float allpassModMs;   // modulation excursion of the in-line all-passes
    float levelExponent;  // exponent of the tail's level compensation over decay time
};

inline constexpr int numReverbAlgorithms = 6;
inline constexpr int numReverbLines = 16;
inline constexpr int numEarlyReflections = 16;

// Indexed by ReverbSettings::algorithm: Hall, Plate, Room, Chamber, Ambient, Shimmer.
inline constexpr std::array<ReverbAlgorithm, numReverbAlgorithms> reverbAlgorithms { {
    //  short  long   ap   apG   diff  spread early late  modD  dampS shape  dampHz  lateL  2nd apMod levExp
    { 30.0f, 98.0f,  5.3f, 0.5f,  1.0f,  85.0f, 0.55f, 16.0f, 0.42f, 1.0f,  1.0f,  11000.0f, 1.38f, 0, 0.12f, 0.35f },
    { 9.0f,  41.0f,  2.7f, 0.62f, 0.55f, 9.0f,  0.1f,  0.0f,  0.28f, 0.7f,  1.0f,  16000.0f, 1.03f, 1, 0.2f,  0.46f },
    { 7.0f,  31.0f,  3.6f, 0.58f, 0.45f, 36.0f, 1.0f,  8.0f,  0.3f,  1.2f,  0.65f, 9000.0f,  0.86f, 1, 0.12f, 0.3f },
    { 13.0f, 53.0f,  3.4f, 0.55f, 0.7f,  50.0f, 0.8f,  11.0f, 0.22f, 1.0f,  0.8f,  10500.0f, 1.01f, 1, 0.15f, 0.31f },
    { 42.0f, 150.0f, 8.0f, 0.62f, 2.0f,  140.0f, 0.35f, 28.0f, 0.75f, 1.25f, 1.3f, 8500.0f,  1.92f, 0, 0.25f, 0.44f },
    { 34.0f, 112.0f, 6.0f, 0.55f, 1.3f,  90.0f, 0.4f,  20.0f, 0.5f,  1.0f,  1.0f,  12000.0f, 1.55f, 0, 0.15f, 0.41f },
} };

// The row of an algorithm index, clamped to the table.
inline const ReverbAlgorithm& reverbAlgorithm (int algorithm) noexcept
{
    return reverbAlgorithms[(size_t) (algorithm < 0 ? 0 : (algorithm >= numReverbAlgorithms ? numReverbAlgorithms - 1 : algorithm))];
}

// Size factor of a room size 0..1 (clamped): 0.4 .. 1.6.
inline float reverbSizeFactor (float size) noexcept
{
    const float c = size > 0.0f ? (size < 1.0f ? size : 1.0f) : 0.0f;  // NaN falls to 0
    return 0.4f + 1.2f * c;
}

// Sign tables of the sixteen feedback lines.
struct ReverbLineTables
{
    // Line l takes the delay step lineOrder[l] of 15 (bit-reversed index).
    static constexpr std::array<int, numReverbLines> lineOrder { 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15 };
    static constexpr std::array<float, numReverbLines> leftInjection {
        0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f };
    static constexpr std::array<float, numReverbLines> rightInjection {
        0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, 0.5f };
    static constexpr std::array<float, numReverbLines> leftOutput {
        1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f };
    static constexpr std::array<float, numReverbLines> rightOutput {
        1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f };
};

// The early reflections of one channel: normalised times 0.02..1 rising with the index, and
// signed gains of unit energy over the sixteen.
struct EarlyReflections
{
    float times[numEarlyReflections] {};
    float gains[numEarlyReflections] {};
};

// Deterministic in (algorithm, seed); the engine uses seed 0 for the left, 1 for the right channel.
EarlyReflections makeEarlyReflections (int algorithm, int seed) noexcept;

// What one pass through a feedback line does to the three bands.
struct LoopGains
{
    float gain = 1.0f;         // broadband gain of one pass
    float bassRatio = 1.0f;    // bass gain relative to gain
    float trebleRatio = 1.0f;  // high-frequency gain relative to gain, at most 1
    float bassHz = 300.0f;     // corner of the bass split one-pole
    float dampingHz = 11000.0f;  // corner of the high split one-pole
};

// The settings of one block. The member defaults are part of the interface: owners that fill only
// some fields rely on them.
struct ReverbSettings
{
    int algorithm = 0;              // 0 Hall, 1 Plate, 2 Room, 3 Chamber, 4 Ambient, 5 Shimmer
    float predelayMs = 20.0f;       // before the early reflections; the engine holds it to 0..2500
    float decaySeconds = 2.4f;      // 60 dB decay of the mid band
    float size = 0.55f;             // 0..1
    float diffusion = 0.75f;        // 0..1
    float earlyLate = 0.6f;         // 0 early reflections only .. 1 tail only
    float damping = 0.4f;           // high-frequency damping 0..1
    float bassMultiplier = 1.0f;    // bass decay relative to decaySeconds
    float bassCrossoverHz = 300.0f;
    float modDepth = 0.35f;         // 0..1
    float modRateHz = 0.6f;
    float lowCutHz = 60.0f;         // output high-pass
    float highCutHz = 12000.0f;     // output low-pass
    float width = 1.0f;             // 0..1.5
    bool freeze = false;            // hold the tail and take no input
    float shimmer = 0.5f;           // pitch-shifted feedback 0..1, Shimmer algorithm only
    int shimmerPitch = 0;           // 0 "+12", 1 "+7", 2 "+12 +7"

    // The loop-gain law for one feedback line of loopDelaySamples total delay.
    LoopGains loopGains (const ReverbAlgorithm& row, float loopDelaySamples, double sampleRate) const noexcept;

    // Decay time of the tail at a frequency divided by decaySeconds (1 when frozen; 30 when a pass
    // through an average line loses nothing there).
    float decayRatioAt (float frequencyHz, double sampleRate) const noexcept;

    // The early reflections of one channel (seed 0 left, 1 right): ms after the predelay, and gains.
    void earlyPattern (int seed, float timesMs[numEarlyReflections], float gains[numEarlyReflections]) const noexcept;

    // A copy in which every float that is not a finite number holds its default.
    ReverbSettings sanitised() const noexcept;
};

} // namespace zt
