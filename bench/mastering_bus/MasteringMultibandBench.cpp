// The three-band compressor through process() with all three bands compressing, 512-sample
// blocks. Reported per stereo sample frame (items) and as percent of one core (core_pct).
#include "modules/mastering_bus/MultibandComp.h"
#include "bench/BoundModule.h"
#include "bench/ModuleBlocks.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
constexpr int blockSize = 512;

// Arg: sample rate. A chord with a low, a mid and a high partial, each well over its band's
// threshold of -24 dB at 3:1.
void BM_MultibandComp (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    zt::MultibandComp mb ("mb", "Multiband");
    zt::bench::BoundModule bound (mb);
    for (const char* band : { "lo", "mid", "hi" })
    {
        bound.set (juce::String (band) + "_thresh", -24.0f);
        bound.set (juce::String (band) + "_ratio", 3.0f);
    }
    bound.set ("mid_gain", 2.0f);

    juce::AudioBuffer<float> input (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = i / sampleRate;
            input.setSample (c, i, (float) (0.2 * (std::sin (2 * M_PI * 80.0 * t) + std::sin (2 * M_PI * 900.0 * t + c)
                                                   + std::sin (2 * M_PI * 7000.0 * t))));
        }
    zt::bench::processBlocks (state, mb, input, sampleRate);
    state.counters["gr_db"] = mb.meter.load();
}
BENCHMARK (BM_MultibandComp)->Arg (48000)->Arg (96000);
} // namespace
