// Tape colour and soft clipper per stereo sample at 48 kHz in 512-sample blocks, with the share of
// one core that each takes in real time.
#include "bench/BoundModule.h"
#include "bench/ModuleBlocks.h"
#include "modules/mastering_bus/SoftClipper.h"
#include "modules/mastering_bus/TapeColor.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;
constexpr double rate = 48000.0;

juce::AudioBuffer<float> noiseBlock (float peak)
{
    juce::AudioBuffer<float> b (2, blockSize);
    juce::Random random (23);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            b.setSample (c, i, peak * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

// Arg: drive in dB (4 is the default, 24 the most).
void BM_TapeColor (benchmark::State& state)
{
    zt::TapeColor tape ("tape", "Tape");
    zt::bench::BoundModule bound (tape);
    bound.set ("drive", (float) state.range (0));
    zt::bench::processBlocks (state, tape, noiseBlock (0.5f), rate);
}
BENCHMARK (BM_TapeColor)->Arg (4)->Arg (24)->ArgNames ({ "drive" });

// Arg: 0 below the knee (defaults, quiet input), 1 clipping throughout (drive 18, threshold -18).
void BM_SoftClipper (benchmark::State& state)
{
    zt::SoftClipper clipper ("clip", "Clipper");
    zt::bench::BoundModule bound (clipper);
    const bool clipping = state.range (0) != 0;
    if (clipping)
    {
        bound.set ("drive", 18.0f);
        bound.set ("thresh", -18.0f);
    }
    zt::bench::processBlocks (state, clipper, noiseBlock (clipping ? 0.5f : 0.1f), rate);
}
BENCHMARK (BM_SoftClipper)->Arg (0)->Arg (1)->ArgNames ({ "clipping" });
} // namespace
