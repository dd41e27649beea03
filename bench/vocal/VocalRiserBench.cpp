// The riser through process(): idle (the sixteen-times round trip alone, tails gone) and active
// (Rise 100, every stage at 100 %). Per stereo sample frame (items) and percent of one core.
#include "modules/vocal/Riser.h"
#include "bench/BoundModule.h"
#include "bench/ModuleBlocks.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;

// Args: active (0 idle, 1 every stage at 100 %), sample rate.
void BM_Riser (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const bool active = state.range (0) != 0;
    const double sampleRate = (double) state.range (1);
    zt::Riser riser ("rsr", "Riser");
    zt::bench::BoundModule bound (riser);
    if (active)
        for (const char* id : { "rise", "filter", "space", "echo", "phaser", "drive", "width", "noise" })
            bound.set (id, 100.0f);
    riser.prepare (sampleRate, blockSize, 2);

    zt::bench::runModuleBlocks (state, riser, sampleRate, blockSize);
}
} // namespace

BENCHMARK (BM_Riser)->ArgNames ({ "active", "rate" })->ArgsProduct ({ { 0, 1 }, { 48000, 96000 } });
