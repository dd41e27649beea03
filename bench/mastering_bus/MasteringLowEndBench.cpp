// Transient shaper and sub generator per stereo sample at 48 kHz in 512-sample blocks, with the
// share of one core that each takes in real time.
#include "bench/BoundModule.h"
#include "bench/ModuleBlocks.h"
#include "modules/mastering_bus/SubGenerator.h"
#include "modules/mastering_bus/TransientShaper.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;
constexpr double rate = 48000.0;

// Decaying noise hits on a 70 Hz tone: something for both modules to work on.
juce::AudioBuffer<float> programme()
{
    juce::AudioBuffer<float> b (2, blockSize);
    juce::Random random (31);
    for (int i = 0; i < blockSize; ++i)
    {
        const float hit = 0.5f * std::exp (-(float) i / 120.0f) * (2.0f * random.nextFloat() - 1.0f);
        const float tone = 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 70.0f * (float) i / (float) rate);
        b.setSample (0, i, hit + tone);
        b.setSample (1, i, 0.8f * hit + tone);
    }
    return b;
}

void BM_TransientShaper (benchmark::State& state)
{
    zt::TransientShaper shaper ("punch", "Punch");
    zt::bench::BoundModule bound (shaper);
    bound.set ("attack", 50.0f);
    bound.set ("sustain", -50.0f);
    zt::bench::processBlocks (state, shaper, programme(), rate);
}
BENCHMARK (BM_TransientShaper);

// Arg: Sub Octave and Harmonics in percent (50: both at work; 0: the plain crossover path).
void BM_SubGenerator (benchmark::State& state)
{
    zt::SubGenerator generator ("sub", "Sub");
    zt::bench::BoundModule bound (generator);
    bound.set ("sub", (float) state.range (0));
    bound.set ("harm", (float) state.range (0));
    zt::bench::processBlocks (state, generator, programme(), rate);
}
BENCHMARK (BM_SubGenerator)->Arg (50)->Arg (0)->ArgNames ({ "amount" });
} // namespace
