// The saturator per 512-sample block of stereo noise at 48 kHz: one band at 8x (the defaults) and
// four bands at 16x (the default styles: Tape, Tube, Console, Warm Clip), plus the worst single
// band (Rectifier, split anti-aliasing) at 16x. Reported as items (samples x channels) per second,
// ns per stereo sample and percent of one core at real time. Then the panel's two drawn displays at
// full size: the transfer view with its analysis cached and redone every frame, and the band strip
// with four bands (no spectrum: no processor).
#include "modules/tone/Saturator.h"
#include "modules/tone/SaturatorDisplays.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>

namespace
{
void BM_Saturator (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int bands = (int) state.range (0);
    const bool hq = state.range (1) != 0;
    const int style = (int) state.range (2);
    constexpr int block = 512;
    constexpr double sampleRate = 48000.0;

    zt::Saturator sat ("sat", 4, "Saturation");
    zt::bench::BoundModule rig (sat);
    rig.set ("bands", (float) (bands - 1));
    rig.set ("hq", hq ? 1.0f : 0.0f);
    if (style >= 0)
        rig.set ("b1_style", (float) style);
    sat.prepare (sampleRate, block, 2);
    sat.reset();

    juce::AudioBuffer<float> input (2, block), buffer (2, block);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            input.setSample (c, i, 0.5f * random.nextFloat() - 0.25f);
    zt::ProcessContext context;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        sat.process (buffer, context);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    using Counter = benchmark::Counter;
    const double iterations = (double) state.iterations();
    state.SetItemsProcessed ((int64_t) state.iterations() * block * 2);
    state.counters["ns_per_stereo_sample"] = Counter (iterations * block * 1.0e-9, Counter::kIsRate | Counter::kInvert);
    state.counters["core_pct"] = Counter (iterations * block / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}
} // namespace

BENCHMARK (BM_Saturator)->ArgNames ({ "bands", "hq", "style" })->Args ({ 1, 0, -1 })->Args ({ 4, 1, -1 })->Args ({ 1, 1, 6 });

namespace
{
void paintFrames (benchmark::State& state, juce::Component& c, const std::function<void()>& beforeEach = {})
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        if (beforeEach)
            beforeEach();
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}

void BM_SatTransferView (benchmark::State& state)
{
    const bool stale = state.range (0) != 0;
    zt::Saturator sat ("sat", 4, "Saturation");
    zt::bench::BoundModule rig (sat);
    rig.set ("b1_drive", 12.0f);
    sat.bandDriveDb[0].store (9.0f);
    zt::toneui::SatTransferView view (sat, false);
    view.setSize (300, 314);
    paintFrames (state, view, [&] {
        if (stale)
            view.cachedStyle = -1; // forces the harmonic analysis
    });
}

void BM_SatBandStrip (benchmark::State& state)
{
    zt::Saturator sat ("sat", 4, "Saturation");
    zt::bench::BoundModule rig (sat);
    rig.set ("bands", 3.0f);
    zt::ModuleUIContext context;
    context.state = &rig.host->state;
    zt::toneui::SatBandStrip strip (sat, context);
    strip.setSize (908, 112);
    paintFrames (state, strip);
}
} // namespace

BENCHMARK (BM_SatTransferView)->ArgName ("analysed_every_frame")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SatBandStrip)->Unit (benchmark::kMicrosecond);
