#pragma once

// Side-by-side cost of several plug-ins on one signal, in one process: each plug-in renders the
// same generated signal in turn, several rounds interleaved, and the medians are compared.
#include "tools/zthost/HostLib.h"

namespace zt::host
{
struct BenchEntry
{
    juce::String plugin;                                            // VST3 bundle path or LV2 URI
    juce::String label;                                             // empty: the plug-in's name
    std::vector<std::pair<juce::String, juce::String>> settings;    // parameter ID or name, value
};

struct BenchOptions
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double seconds = 20.0;
    double warmUpSeconds = 2.0;
    int rounds = 5;
};

struct BenchResult
{
    juce::String label;
    juce::String error;                 // not empty: the entry could not be run
    double nsPerSample = 0.0;           // CPU time per stereo sample frame, median of the rounds
    double corePercent = 0.0;           // share of one core at the render rate
    double worstBlockUs = 0.0;          // slowest block, each block timed (wall clock) in its fastest round
    double medianBlockUs = 0.0;         // median block, timed the same way
    int latency = 0;
};

// Pink noise at -18 dBFS RMS per channel, the two channels independent, with a drum-like hit
// (a falling sine thump and a click, peaking near -3 dBFS) every 250 ms.
juce::AudioBuffer<float> benchSignal (double sampleRate, double seconds);

std::vector<BenchResult> runBench (const std::vector<BenchEntry>& entries, const BenchOptions& options,
                                   std::ostream& log);

// One row per entry, with the ratio of each to the first; Markdown or aligned plain text.
juce::String benchTable (const std::vector<BenchResult>& results, bool markdown);
} // namespace zt::host
