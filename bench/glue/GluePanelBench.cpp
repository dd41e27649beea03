// The vocal glue's full panel, one frame into a software image: the 50 ms timer tick plus a full
// repaint at 900 x 420 (knobs, selectors, switches, the link header and the readouts), in the vocal
// role with look-ahead on (the most readout rows) and in the beat role. Divide the time by the
// 50 ms period for the share of one core.
#include "modules/glue/TethrixGlue.h"
#include "modules/glue/TethrixPanel.h"
#include "ui/ZTLookAndFeel.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>

namespace
{
// Arg 0: vocal role, 1: beat role.
void BM_TethrixPanelFrame (benchmark::State& state)
{
    zt::ui::ZTLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    {
        zt::TethrixGlue module ("teth");
        zt::bench::BoundModule bound (module);
        bound.set ("role", (float) state.range (0));
        bound.set ("look", 1.0f);
        module.prepare (48000.0, 512, 2);
        module.linkState.store (1);
        module.beatLufs.store (-9.4f);
        module.vocalLufs.store (-16.2f);

        zt::ModuleUIContext context;
        context.state = &bound.host->state;
        context.accent = juce::Colour (0xff2fd3b5u);
        zt::ui::TethrixPanel panel (module, context);
        panel.stopTimer();
        panel.setSize (900, 420);
        juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true, juce::SoftwareImageType());

        float ride = 0.0f;
        for (auto _ : state)
        {
            ride = ride > 3.0f ? -3.0f : ride + 0.1f;
            module.rideDb.store (ride);
            module.pocketDb.store (-ride);
            panel.timerCallback();
            juce::Graphics g (image);
            panel.paintEntireComponent (g, true);
            benchmark::ClobberMemory();
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
} // namespace

BENCHMARK (BM_TethrixPanelFrame)->Arg (0)->Arg (1)->ArgNames ({ "beat" })->Unit (benchmark::kMillisecond);
