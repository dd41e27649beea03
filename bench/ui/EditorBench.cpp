#include "core/ZTProcessor.h"
#include "ui/ZTEditor.h"
#include "tests/testproduct/TestSupport.h"
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// One full repaint of the editor into an image with the software renderer, at the given picture
// scale (the window is 860 x 520 design units).
void BM_EditorFullRepaint (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    zt::ZTProcessor processor;
    zt::ui::ZTEditor editor (processor);
    juce::Image image (juce::Image::ARGB, (int) (860 * scale), (int) (520 * scale), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ("scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_EditorFullRepaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// The same with the product's artwork drawn afresh each time, as after a resize.
void BM_EditorFirstPaint (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    zt::ZTProcessor processor;
    zt::ui::ZTEditor editor (processor);
    juce::Image image (juce::Image::ARGB, (int) (860 * scale), (int) (520 * scale), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        editor.background = {};
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ("scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_EditorFirstPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + 1.0e-6 * (double) usage.ru_utime.tv_usec
           + (double) usage.ru_stime.tv_sec + 1.0e-6 * (double) usage.ru_stime.tv_usec;
}

// An open editor on screen doing nothing but its timers (SCAN glow, meters, overlay): the share
// of one core the process uses while the message loop runs for a second.
void BM_EditorIdleCpu (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("needs a display (run under xvfb-run)");
        return;
    }
    zt::test::tolerateXErrors();

    zt::ZTProcessor processor;
    auto editor = std::make_unique<zt::ui::ZTEditor> (processor);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);

    double share = 0.0;
    for (auto _ : state)
    {
        const double cpuStart = processCpuSeconds();
        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        while (juce::Time::getMillisecondCounterHiRes() - wallStart < 1000.0)
            juce::dispatchNextMessageOnSystemQueue (false);   // sleeps until the next message
        share = (processCpuSeconds() - cpuStart) / ((juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0);
    }
    state.counters["cpu_percent"] = 100.0 * share;
    editor.reset();
}
BENCHMARK (BM_EditorIdleCpu)->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace
