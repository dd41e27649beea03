#pragma once

// The vocal products' benchmark signal and loop: a sung-like tone (eight harmonics, 5.5 Hz vibrato)
// at 220 Hz with a little noise, stereo, one second at 48 kHz, handed out in 512-sample blocks round
// and round; reported as microseconds per block and percent of one core.
#include "bench/BlockCost.h"
#include "tests/products/common/SungTone.h"
#include <benchmark/benchmark.h>

namespace zt::bench
{
constexpr double sungRate = 48000.0;
constexpr int sungBlock = 512;

inline juce::AudioBuffer<float> sungToneWithNoise()
{
    auto source = producttest::sungTone (220.0, (int) sungRate, sungRate);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.addSample (c, i, 0.02f * random.nextFloat() - 0.01f);
    return source;
}

// Times process (one block, in place) over the looping signal.
template <typename Process>
void runSungBlocks (benchmark::State& state, Process&& process)
{
    runLooped (state, sungToneWithNoise(), sungBlock, sungRate, std::forward<Process> (process));
}
} // namespace zt::bench
