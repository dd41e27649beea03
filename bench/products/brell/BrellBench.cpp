// The mix-bus suite through the whole processor: stereo, 48 kHz, 512-sample blocks of a full mix
// (kick, bass and pink noise) looped over two seconds, with a stereo sidechain bus present. Every
// program with a silent key, and "Default" keyed from the sidechain by a second mix. Every module runs
// whether on or off (none switches hard), so the split between modules is a profile's, not a row's.
// Microseconds per block and percent of one core.
#include "bench/BlockCost.h"
#include "core/ZTProcessor.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int block = 512;

// A kick every half second, a 55 Hz saw bass and pink noise, around -12 dBFS RMS.
juce::AudioBuffer<float> fullMix (int seed)
{
    const int length = (int) sampleRate * 2;
    juce::AudioBuffer<float> b (2, length);
    juce::Random random (seed);
    float pink[7] = {};
    const int period = (int) sampleRate / 2;
    for (int i = 0; i < length; ++i)
    {
        const double t = (double) (i % period) / sampleRate;
        const float kick = (float) (0.6 * std::exp (-t * 18.0) * std::sin (juce::MathConstants<double>::twoPi * (50.0 * t + 1.5 * (1.0 - std::exp (-t * 40.0)))));
        const float bass = 0.15f * (float) (2.0 * std::fmod (55.0 * i / sampleRate, 1.0) - 1.0);
        for (int r = 0; r < 7; ++r)
            if ((i & ((1 << r) - 1)) == 0)
                pink[r] = random.nextFloat() * 2.0f - 1.0f;
        float sum = 0.0f;
        for (float p : pink)
            sum += p;
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, kick + bass + 0.1f * sum / 7.0f * (c == 0 ? 1.0f : -1.0f));
    }
    return b;
}

void run (benchmark::State& state, int program, bool keyed)
{
    zt::ZTProcessor processor;
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    processor.setBusesLayout (layout);
    processor.setCurrentProgram (program);
    state.SetLabel (processor.getProgramName (program).toStdString());
    if (keyed)
        processor.setParameterValue ("bus_extsc", 1.0f);
    processor.prepareToPlay (sampleRate, block);

    const auto main = fullMix (1);
    const auto key = fullMix (2);
    juce::AudioBuffer<float> buffer (4, block);
    juce::MidiBuffer midi;
    int position = 0;
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        if (position + block > main.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
        {
            buffer.copyFrom (c, 0, main, c, position, block);
            if (keyed)
                buffer.copyFrom (2 + c, 0, key, c, position, block);
            else
                buffer.clear (2 + c, 0, block);
        }
        position += block;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    zt::bench::reportBlockCost (state, block, sampleRate);
}

// Every factory program by its index, named in the label.
void BM_BrellProgram (benchmark::State& state)
{
    run (state, (int) state.range (0), false);
}

void BM_BrellDefaultKeyed (benchmark::State& state)
{
    run (state, 0, true);
}
} // namespace

BENCHMARK (BM_BrellProgram)->DenseRange (0, 11)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_BrellDefaultKeyed)->Unit (benchmark::kMicrosecond);
