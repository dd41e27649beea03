// The de-esser through process(): Split (dynamic shelf) and Wide, with link and a 3 ms lookahead
// whose latency follows the setting, settled or with a frequency that never stops gliding (filter
// redesigns every 32 samples). Reported per stereo sample frame (items) and as percent of one
// core at the real-time rate.
#include "modules/vocal/DeEsser.h"
#include "modules/vocal/DeEsserPanel.h"
#include "core/ZTProcessor.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>
#include <vector>

namespace
{
constexpr int blockSize = 512;

// args: band (0 Split, 1 Wide), gliding frequency (0/1), sample rate. The input is seeded noise
// loud enough for the detector to reduce all the time; each block is copied from it first.
void BM_DeEsser (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (2);
    const bool gliding = state.range (1) != 0;
    zt::DeEsser deEsser ("ds", "De-Esser", 3.0f, true);
    zt::bench::BoundModule bound (deEsser);
    bound.set ("band", (float) state.range (0));
    bound.set ("thresh", -20.0f);
    bound.set ("look", 1.5f);
    deEsser.prepare (sampleRate, blockSize, 2);

    const int length = 32 * blockSize;
    juce::AudioBuffer<float> input (2, length);
    juce::Random random (3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, (random.nextFloat() - 0.5f) * 0.5f);
    juce::AudioBuffer<float> work (2, blockSize);
    zt::ProcessContext context;
    context.sampleRate = sampleRate;

    int position = 0, blocks = 0;
    for (auto _ : state)
    {
        // A new target every 16 ms keeps the 30 ms glide running.
        if (gliding && blocks++ % 2 == 0)
            bound.set ("freq", (blocks / 2) % 2 == 0 ? 5000.0f : 9000.0f);
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, input, c, position, blockSize);
        deEsser.process (work, context);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::DoNotOptimize (work.getReadPointer (1));
        position = (position + blockSize) % length;
    }

    const double iterations = (double) state.iterations();
    using Counter = benchmark::Counter;
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["core_pct"] = Counter (iterations * blockSize / sampleRate / 100.0, Counter::kIsRate | Counter::kInvert);
}
} // namespace

BENCHMARK (BM_DeEsser)
    ->ArgNames ({ "band", "glide", "rate" })
    ->Args ({ 0, 0, 48000 })
    ->Args ({ 1, 0, 48000 })
    ->Args ({ 0, 1, 48000 })
    ->Args ({ 1, 1, 48000 })
    ->Args ({ 0, 0, 192000 });

namespace
{
// One frame of the full panel at 860 x 400, scale 1: 33 ms of programme through the module and
// into both spectrum FIFOs (untimed, the audio thread's share), then the display's tick, both
// spectra's ticks, the meter and history ticks, and the whole panel painted.
void BM_DeEsserPanelFrame (benchmark::State& state)
{
    zt::ZTProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    zt::DeEsser deEsser ("ds", "De-Esser", 15.0f, true);
    zt::bench::BoundModule bound (deEsser);
    bound.set ("thresh", -20.0f);
    deEsser.prepare (48000.0, 1600, 2);
    zt::ModuleUIContext context;
    context.processor = &processor;
    context.state = &bound.host->state;
    zt::ui::HushenPanel panel (deEsser, context);
    panel.setSize (860, 400);

    juce::AudioBuffer<float> audio (2, 1600);
    zt::ProcessContext processContext;
    processContext.sampleRate = 48000.0;
    juce::Random random (5);
    auto feed = [&]
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
        processor.inputFifo.push (audio.getReadPointer (0), audio.getNumSamples());
        deEsser.process (audio, processContext);
        processor.outputFifo.push (audio.getReadPointer (0), audio.getNumSamples());
    };

    juce::Image image (juce::Image::ARGB, 860, 400, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        state.PauseTiming();
        feed();
        state.ResumeTiming();
        panel.display->timerCallback();
        panel.display->inputSpectrum->timerCallback();
        panel.display->outputSpectrum->timerCallback();
        panel.grMeter->timerCallback();
        panel.grHistory->timerCallback();
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (BM_DeEsserPanelFrame)->Unit (benchmark::kMillisecond);
