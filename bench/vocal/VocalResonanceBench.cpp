// The resonance suppressor through process(), stereo, 512-sample blocks: Normal and Low, with and
// without the external sidechain, Mid mode, and Normal at 96 and 192 kHz. Frames arrive in bursts
// (one every N/4 samples), so besides the mean it reports the worst block seen (worst_us, in this
// thread's CPU time, so a preempted block on a busy machine does not count its wait) and that
// block's share of its real-time budget (worst_pct). Also the panel's 33 ms frame: the display's
// timer tick and a paint of the whole full-size panel.
#include "modules/vocal/ResonanceSuppressor.h"
#include "modules/vocal/ResonanceSuppressorPanel.h"
#include "ui/ZTLookAndFeel.h"
#include "bench/BlockCost.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>
#include <ctime>

namespace
{
constexpr int blockSize = 512;

double threadSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// args: latency (0 Normal, 1 Low), sidechain (0/1), stereo (0 Stereo, 1 Mid), sample rate.
void BM_ResonanceSuppressor (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const bool low = state.range (0) != 0, keyed = state.range (1) != 0;
    const double sampleRate = (double) state.range (3);
    zt::ResonanceSuppressor module ("res", "Resonance", 60.0f);
    zt::bench::BoundModule bound (module);
    bound.set ("latency", low ? 1.0f : 0.0f);
    bound.set ("sc", keyed ? 1.0f : 0.0f);
    bound.set ("stereo", (float) state.range (2));
    bound.set ("depth", 80.0f);
    module.prepare (sampleRate, blockSize, 2);

    const int length = 64 * blockSize;
    juce::AudioBuffer<float> input (2, length), key (2, length);
    juce::Random random (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            // Noise with a ringing partial, so the detector always has work.
            const float ring = 0.2f * (float) std::sin (2.0 * 3.14159265358979 * 2500.0 * i / sampleRate);
            input.setSample (c, i, (random.nextFloat() - 0.5f) * 0.4f + ring);
            key.setSample (c, i, (random.nextFloat() - 0.5f) * 0.4f);
        }
    juce::AudioBuffer<float> work (2, blockSize), keyBlock (2, blockSize);
    zt::ProcessContext context;
    context.sampleRate = sampleRate;
    context.sidechain = keyed ? &keyBlock : nullptr;

    int position = 0, blocks = 0;
    double worst = 0.0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
        {
            work.copyFrom (c, 0, input, c, position, blockSize);
            keyBlock.copyFrom (c, 0, key, c, position, blockSize);
        }
        const double start = threadSeconds();
        module.process (work, context);
        const double seconds = threadSeconds() - start;
        if (++blocks > 16) // past the first touches of every array
            worst = std::max (worst, seconds);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::DoNotOptimize (work.getReadPointer (1));
        position = (position + blockSize) % length;
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    zt::bench::reportBlockCost (state, blockSize, sampleRate);
    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["worst_pct"] = 100.0 * worst / (blockSize / sampleRate);
}

// One display frame of the full panel (956 x 470, scale 1): the timer tick, then the whole panel
// painted (panel 1) or only the display the timer repaints (panel 0). Before each frame, outside
// the measured time, the module publishes a new spectrum and reduction, as its frames would.
void BM_ResonancePanelFrame (benchmark::State& state)
{
    zt::ui::ZTLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    {
        zt::ResonanceSuppressor module ("res", "Resonance", 60.0f);
        zt::bench::BoundModule bound (module);
        module.prepare (48000.0, 512, 2);
        zt::ModuleUIContext context;
        context.state = &bound.host->state;
        context.accent = juce::Colour (0xffb45cffu);
        zt::ui::CalmisPanel panel (module, context);
        panel.display->stopTimer();
        panel.setSize (956, 470);
        juce::Image image (juce::Image::ARGB, 956, 470, true, juce::SoftwareImageType());
        juce::Random random (9);
        juce::Component& painted = state.range (0) != 0 ? (juce::Component&) panel : *panel.display;

        for (auto _ : state)
        {
            state.PauseTiming();
            for (int i = 0; i < zt::ResonanceSuppressor::displayPoints; ++i)
            {
                module.displaySpectrum[(size_t) i].store (-60.0f + 30.0f * random.nextFloat());
                module.displayReduction[(size_t) i].store (12.0f * random.nextFloat());
            }
            state.ResumeTiming();
            panel.display->timerCallback();
            juce::Graphics g (image);
            painted.paintEntireComponent (g, true);
            benchmark::ClobberMemory();
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
} // namespace

BENCHMARK (BM_ResonancePanelFrame)->Arg (1)->Arg (0)->ArgNames ({ "panel" })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ResonanceSuppressor)
    ->ArgNames ({ "low", "sc", "mid", "rate" })
    ->Args ({ 0, 0, 0, 48000 })
    ->Args ({ 1, 0, 0, 48000 })
    ->Args ({ 0, 1, 0, 48000 })
    ->Args ({ 1, 1, 0, 48000 })
    ->Args ({ 0, 0, 1, 48000 })
    ->Args ({ 0, 0, 0, 96000 })
    ->Args ({ 0, 0, 0, 192000 });
