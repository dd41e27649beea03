// The bass suite through the whole processor: stereo, 48 kHz, 512-sample blocks of a bass line (saw
// notes with a plucked envelope over a little noise) looped over two seconds. Every program, then
// each module's own processing in chain order with the values of "Default" and of the heaviest
// program ("Rock Bass - Grind"), the module switched on for its row. The leveller, the saturator and
// the limiter keep their latency while off, so the processor runs them in every program.
// Microseconds per block and percent of one core.
#include "bench/BlockCost.h"
#include "core/ZTProcessor.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
const char* const moduleSwitches[] = { "eq_on", "opto_on", "punch_on", "sat_on", "sub_on", "img_on", "max_on" };

// Eighth notes at 120 BPM over E1, G1, A1, D2 and back: a plain saw at 0.5 peak with a 2 ms attack
// and a decay, under noise about 40 dB down.
juce::AudioBuffer<float> bassLine()
{
    const double notes[] = { 41.2, 41.2, 49.0, 55.0, 73.4, 55.0, 49.0, 41.2 };
    const int length = (int) sampleRate * 2, noteLength = length / 16;
    juce::AudioBuffer<float> b (2, length);
    juce::Random random (56);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const int inNote = i % noteLength;
        phase = inNote == 0 ? 0.0 : std::fmod (phase + notes[(i / noteLength) % 8] / sampleRate, 1.0);
        const double t = inNote / sampleRate;
        const double envelope = std::min (1.0, t * 500.0) * std::exp (-t * 6.0);
        const float v = (float) (0.5 * envelope * (2.0 * phase - 1.0)) + 0.005f * (random.nextFloat() * 2.0f - 1.0f);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

const juce::AudioBuffer<float>& source()
{
    static const auto line = bassLine();
    return line;
}

void BM_GrombelProgram (benchmark::State& state)
{
    zt::ZTProcessor processor;
    processor.setCurrentProgram ((int) state.range (0));
    state.SetLabel (processor.getProgramName ((int) state.range (0)).toStdString());
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;
    zt::bench::runLooped (state, source(), blockSize, sampleRate,
                          [&] (juce::AudioBuffer<float>& buffer) { processor.processBlock (buffer, midi); });
}

// One module of the chain (second argument, in chain order) running on its own with a program's
// values (first argument), straight through its process().
void BM_GrombelModule (benchmark::State& state)
{
    zt::ZTProcessor processor;
    const int program = (int) state.range (0);
    const auto index = (size_t) state.range (1);
    processor.setCurrentProgram (program);
    processor.setParameterValue (moduleSwitches[index], 1.0f);
    state.SetLabel (processor.getProgramName (program).toStdString() + " / " + moduleSwitches[index]);
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    auto& module = *processor.getChain()[(int) index];
    zt::ProcessContext context;
    context.sampleRate = sampleRate;
    zt::bench::runLooped (state, source(), blockSize, sampleRate,
                          [&] (juce::AudioBuffer<float>& buffer) { module.process (buffer, context); });
}
} // namespace

BENCHMARK (BM_GrombelProgram)->DenseRange (0, 10)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GrombelModule)
    ->ArgNames ({ "program", "module" })
    ->ArgsProduct ({ { 0, 10 }, benchmark::CreateDenseRange (0, 6, 1) })
    ->Unit (benchmark::kMicrosecond);
