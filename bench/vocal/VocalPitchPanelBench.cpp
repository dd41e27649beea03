// The pitch correction panel's displays, one frame each into a software image: the history's drain
// of a frame's worth of FIFO values plus its paint at 666 x 236 with a full ring, and the note
// meter's tick plus paint at 270 x 236. Divide the time by the timer period (33 / 25 ms) for the share
// of one core.
#include "modules/vocal/PitchCorrect.h"
#include "modules/vocal/PitchCorrectPanel.h"
#include "ui/ZTLookAndFeel.h"
#include "bench/BoundModule.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
void pushPitch (zt::PitchCorrect& module, int count, int& phase)
{
    float d[64], c[64], t[64];
    for (int i = 0; i < count; ++i, ++phase)
    {
        const float base = 60.0f + (float) ((phase / 40) % 5);
        d[i] = phase % 53 < 4 ? 0.0f : base + 0.4f * std::sin ((float) phase * 0.2f);
        c[i] = d[i] > 0.0f ? base + 0.05f * std::sin ((float) phase * 0.2f) : 0.0f;
        t[i] = d[i] > 0.0f ? base : 0.0f;
    }
    module.detectedFifo.push (d, count);
    module.correctedFifo.push (c, count);
    module.targetFifo.push (t, count);
}

// Arg 0: history, 1: meter.
void BM_PitchPanelFrame (benchmark::State& state)
{
    zt::ui::ZTLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    {
        zt::PitchCorrect module ("vr", "Pitch", 20.0f);
        zt::bench::BoundModule bound (module);
        module.prepare (48000.0, 512, 2);
        const juce::Colour accent (0xff5c7bffu);
        zt::ui::VrHistory history (module, accent);
        zt::ui::VrNoteMeter meter (module, accent, false);
        history.stopTimer();
        meter.stopTimer();
        history.setSize (666, 236);
        meter.setSize (270, 236);
        int phase = 0;
        for (int i = 0; i < 10; ++i)
        {
            pushPitch (module, 50, phase);
            history.drain();
        }
        module.detectedNote.store (64.3f);
        module.correctedNote.store (64.05f);
        module.targetNote.store (64.0f);
        const bool isMeter = state.range (0) != 0;
        juce::Component& painted = isMeter ? (juce::Component&) meter : (juce::Component&) history;
        juce::Image image (juce::Image::ARGB, painted.getWidth(), painted.getHeight(), true, juce::SoftwareImageType());

        for (auto _ : state)
        {
            state.PauseTiming();
            pushPitch (module, 4, phase);
            state.ResumeTiming();
            if (isMeter)
                meter.timerCallback();
            else
                history.drain();
            juce::Graphics g (image);
            painted.paintEntireComponent (g, true);
            benchmark::ClobberMemory();
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
} // namespace

BENCHMARK (BM_PitchPanelFrame)->Arg (0)->Arg (1)->ArgNames ({ "meter" })->Unit (benchmark::kMillisecond);
