// Filter motion (LFO, envelope and drive active) and the stereo imager (band path and Mono Bass
// on) through process(). Per stereo sample frame (items) and percent of one core.
#include "modules/tone/FilterMotion.h"
#include "modules/tone/StereoImager.h"
#include "bench/BoundModule.h"
#include "bench/ModuleBlocks.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;

// Args: filter type (1 Low Pass 24, 0 Low Pass 12), sample rate.
void BM_FilterMotion (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (1);
    zt::FilterMotion module ("fm", "Filter Motion");
    zt::bench::BoundModule bound (module);
    bound.set ("type", (float) state.range (0));
    bound.set ("lfo", 60.0f);
    bound.set ("env", 40.0f);
    bound.set ("drive", 9.0f);
    bound.set ("reso", 60.0f);
    bound.set ("phase", 90.0f);
    module.prepare (sampleRate, blockSize, 2);
    zt::bench::runModuleBlocks (state, module, sampleRate, blockSize);
}

// Args: band path (0 faded out at equal widths, 1 widths apart and Mono Bass on), sample rate.
void BM_StereoImager (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (1);
    zt::StereoImager module ("img", "Imager");
    zt::bench::BoundModule bound (module);
    if (state.range (0) != 0)
    {
        bound.set ("wlo", 60.0f);
        bound.set ("whi", 140.0f);
        bound.set ("mono", 1.0f);
    }
    module.prepare (sampleRate, blockSize, 2);
    zt::bench::runModuleBlocks (state, module, sampleRate, blockSize);
}
} // namespace

BENCHMARK (BM_FilterMotion)->ArgNames ({ "type", "rate" })->ArgsProduct ({ { 1, 0 }, { 48000, 96000 } });
BENCHMARK (BM_StereoImager)->ArgNames ({ "bands", "rate" })->ArgsProduct ({ { 1, 0 }, { 48000, 96000 } });
