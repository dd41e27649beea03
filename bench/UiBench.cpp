/*
 * Times three pieces of interface work off screen: painting a generic module panel, painting a
 * spectrum and running one spectrum tick. Timers are stopped and their callbacks called by hand,
 * so what is painted is set up before the timed loop. Both paint benchmarks share one loop that
 * draws into a software image at a given scale.
 */
#include "core/Module.h"
#include "ui/GenericModulePanel.h"
#include "ui/Widgets.h"
#include "ui/ZTLookAndFeel.h"
#include "tests/testproduct/TestSupport.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
using zt::test::ParameterHost;

// Ten controls: a choice, two switches and seven floats.
struct TenControls : zt::Module
{
    TenControls() : Module ("comp", "Comp") {}

    void addParameters (zt::ParamDeclarer& d) override
    {
        // One handle takes every declaration, as nothing here reads a value back through it.
        zt::FloatParam unused;
        d.choice (unused, "mode", "Mode", { "Clean", "Warm", "Hot" }, 1);
        d.toggle (unused, "link", "Link", true);
        d.toggle (unused, "key", "Key", false);
        const char* names[] = { "Threshold", "Ratio", "Attack", "Release", "Knee", "Makeup", "Mix" };
        // Defaults run from -9 to 9 in steps of 3, so the seven controls rest at different
        // positions within the ±24 range.
        for (int i = 0; i < 7; ++i)
            d.flt (unused, "k" + juce::String (i), names[i], -24.0f, 24.0f, (float) (3 * i - 9), "dB");
    }
    void prepare (double, int, int) override {}
    void reset() override {}
    void process (juce::AudioBuffer<float>&, const zt::ProcessContext&) override {}
};

void paintInto (benchmark::State& state, juce::Component& component)
{
    const float scale = (float) state.range (0);
    // At scale 2 the 720 by 360 component fills a 1440 by 720 image.
    juce::Image image (juce::Image::ARGB, juce::roundToInt (scale * (float) component.getWidth()),
                       juce::roundToInt (scale * (float) component.getHeight()), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        // A fresh context per iteration keeps the scale from compounding from one paint to the
        // next.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        component.paintEntireComponent (g, true);
        // Makes the compiler treat the pixel writes as observed, so they can't be dropped.
        benchmark::ClobberMemory();
    }
}

void BM_GenericPanelPaint (benchmark::State& state)
{
    TenControls module;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    zt::ParamDeclarer d;
    d.layout = &layout;
    d.prefix = module.id;
    d.toggle (module.on, "on", "Comp On", true);
    module.addParameters (d);
    d.addGroupToLayout();
    module.paramIds = d.ids;
    ParameterHost host (std::move (layout));

    zt::ModuleUIContext context;
    context.state = &host.state;
    zt::ui::ZTLookAndFeel lnf;
    zt::ui::GenericModulePanel panel (module, context);
    panel.setLookAndFeel (&lnf);
    panel.setSize (720, 360);
    panel.grMeter->stopTimer();
    module.meter.store (6.0f);
    panel.grMeter->timerCallback();

    paintInto (state, panel);
    // The component doesn't own its look and feel, so the pointer is cleared while both still
    // exist.
    panel.setLookAndFeel (nullptr);
}

struct NoiseSpectrum
{
    NoiseSpectrum()
    {
        fifo.prepare (16384);
        spectrum.stopTimer();
        spectrum.setSize (720, 360);
        refill();
        for (int i = 0; i < 20; ++i)
            spectrum.timerCallback();
    }

    // 33 ms of noise at 48 kHz, as the audio thread delivers between ticks.
    void refill()
    {
        float block[1584];
        for (auto& s : block)
            s = random.nextFloat() - 0.5f;
        fifo.push (block, 1584);
    }

    juce::Random random { 3 };
    zt::SpscFifo fifo;
    double rate = 48000.0;
    // Declared last because it is constructed from fifo and rate, which must exist before it and
    // outlive it.
    zt::ui::Spectrum spectrum { fifo, rate, zt::ui::Palette::meter, true };
};

void BM_SpectrumPaint (benchmark::State& state)
{
    NoiseSpectrum s;
    paintInto (state, s.spectrum);
}

void BM_SpectrumTick (benchmark::State& state)
{
    NoiseSpectrum s;
    for (auto _ : state)
    {
        // Making and pushing the noise stays outside the measured time, yet each tick gets new
        // samples.
        state.PauseTiming();
        s.refill();
        state.ResumeTiming();
        s.spectrum.timerCallback();
    }
}
} // namespace

BENCHMARK (BM_GenericPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SpectrumPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SpectrumTick)->Unit (benchmark::kMicrosecond);
