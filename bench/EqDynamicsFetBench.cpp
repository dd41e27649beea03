// The FET compressor through process(): four-times oversampled detector, gain computer and FET
// stage. Items are stereo sample frames, so the time per item is the cost of one stereo sample;
// core_pct is the share of one core at the benchmark's real-time rate.
#include "modules/eq_dynamics/FetComp.h"
#include "tests/testproduct/TestSupport.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
// The module's parameters in a parameter state of their own, its handles bound to it.
struct BoundFet
{
    explicit BoundFet (bool withMix)
        : fet ("fet", "FET", withMix), host (declare (fet))
    {
        zt::ParamDeclarer binder;
        binder.mode = zt::ParamDeclarer::bindMode;
        binder.prefix = fet.id;
        binder.state = &host.state;
        fet.addParameters (binder);
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout declare (zt::FetComp& m)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        zt::ParamDeclarer d;
        d.layout = &layout;
        d.prefix = m.id;
        d.groupName = m.name;
        m.addParameters (d);
        d.addGroupToLayout();
        return layout;
    }

    void set (const char* shortId, float plain)
    {
        auto* p = host.state.getParameter (fet.paramId (shortId));
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    zt::FetComp fet;
    zt::test::ParameterHost host;
};

// Args: sample rate, ratio choice (0 "4:1", 4 "ALL"), external sidechain (0/1), signal (0 loud
// noise, the worst case for the detector's branches; 1 a chord swelling and fading).
void BM_FetComp (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (0);
    const bool noise = state.range (3) == 0;
    const int block = 256, length = 64 * block;
    BoundFet b (true);
    b.set ("ratio", (float) state.range (1));
    b.set ("extsc", (float) state.range (2));
    b.set ("input", 12.0f);
    b.set ("mix", 70.0f);
    b.fet.prepare (sampleRate, block, 2);
    b.fet.reset();

    // Loud enough that the compressor works all the time, into the main input and the sidechain.
    // The block is long so that the chord's swell is more than one block.
    juce::AudioBuffer<float> input (2, length), buffer (2, block), sidechain (2, length);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double chord = std::sin (2 * M_PI * 110.0 * t) + 0.7 * std::sin (2 * M_PI * 277.0 * t + c)
                               + 0.5 * std::sin (2 * M_PI * 1650.0 * t);
            const float tone = (float) (0.25 * chord * (0.6 + 0.4 * std::sin (2 * M_PI * 3.0 * t)));
            input.setSample (c, i, noise ? random.nextFloat() - 0.5f : tone);
            sidechain.setSample (c, i, input.getSample (c, i));
        }
    juce::AudioBuffer<float> scBlock (2, block);
    zt::ProcessContext context;
    context.sampleRate = sampleRate;
    context.sidechain = &scBlock;

    int offset = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
        {
            buffer.copyFrom (c, 0, input, c, offset, block);
            scBlock.copyFrom (c, 0, sidechain, c, offset, block);
        }
        b.fet.process (buffer, context);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        offset = (offset + block) % length;
    }

    state.SetItemsProcessed (state.iterations() * block);
    using Counter = benchmark::Counter;
    state.counters["core_pct"] = Counter ((double) state.iterations() * block / sampleRate / 100.0,
                                          Counter::kIsRate | Counter::kInvert);
}
} // namespace

BENCHMARK (BM_FetComp)
    ->ArgNames ({ "rate", "ratio", "extsc", "signal" })
    ->ArgsProduct ({ { 48000, 192000 }, { 0, 4 }, { 0, 1 }, { 0, 1 } });
