#include "core/Module.h"
#include "core/ZTProcessor.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/eq_dynamics/DynEqDisplay.h"
#include "modules/space/DelayDisplay.h"
#include "modules/mastering_bus/MaximizerPanel.h"
#include "modules/space/DelayTapEditor.h"
#include "ui/GenericModulePanel.h"
#include "ui/Widgets.h"
#include "ui/ZTLookAndFeel.h"
#include "tests/testproduct/TestSupport.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <functional>

namespace
{
using zt::test::ParameterHost;

// Ten controls: a choice, two switches and seven floats.
struct TenControls : zt::Module
{
    TenControls() : Module ("comp", "Comp") {}

    void addParameters (zt::ParamDeclarer& d) override
    {
        zt::FloatParam unused;
        d.choice (unused, "mode", "Mode", { "Clean", "Warm", "Hot" }, 1);
        d.toggle (unused, "link", "Link", true);
        d.toggle (unused, "key", "Key", false);
        const char* names[] = { "Threshold", "Ratio", "Attack", "Release", "Knee", "Makeup", "Mix" };
        for (int i = 0; i < 7; ++i)
            d.flt (unused, "k" + juce::String (i), names[i], -24.0f, 24.0f, (float) (3 * i - 9), "dB");
    }
    void prepare (double, int, int) override {}
    void reset() override {}
    void process (juce::AudioBuffer<float>&, const zt::ProcessContext&) override {}
};

// Paints the component once per iteration at the scale of range 0. `untimed` runs before each
// frame outside the measured time (what the audio thread delivers), `timed` inside it (the timer).
void paintInto (benchmark::State& state, juce::Component& component, const std::function<void()>& untimed = {},
                const std::function<void()>& timed = {})
{
    const float scale = (float) state.range (0);
    juce::Image image (juce::Image::ARGB, juce::roundToInt (scale * (float) component.getWidth()),
                       juce::roundToInt (scale * (float) component.getHeight()), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        if (untimed)
        {
            state.PauseTiming();
            untimed();
            state.ResumeTiming();
        }
        if (timed)
            timed();
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        component.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}

// The module's parameters (its enable switch first) in a parameter state, its handles bound to it.
std::unique_ptr<ParameterHost> hostFor (zt::Module& module)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    zt::ParamDeclarer declare;
    declare.layout = &layout;
    declare.prefix = module.id;
    declare.toggle (module.on, "on", module.name + " On", true);
    module.addParameters (declare);
    declare.addGroupToLayout();
    module.paramIds = declare.ids;
    auto host = std::make_unique<ParameterHost> (std::move (layout));

    zt::ParamDeclarer bind;
    bind.mode = zt::ParamDeclarer::bindMode;
    bind.state = &host->state;
    bind.prefix = module.id;
    bind.toggle (module.on, "on", module.name + " On", true);
    module.addParameters (bind);
    return host;
}

void BM_GenericPanelPaint (benchmark::State& state)
{
    TenControls module;
    const auto host = hostFor (module);

    zt::ModuleUIContext context;
    context.state = &host->state;
    zt::ui::ZTLookAndFeel lnf;
    zt::ui::GenericModulePanel panel (module, context);
    panel.setLookAndFeel (&lnf);
    panel.setSize (720, 360);
    panel.grMeter->stopTimer();
    module.meter.store (6.0f);
    panel.grMeter->timerCallback();

    paintInto (state, panel);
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
        state.PauseTiming();
        s.refill();
        state.ResumeTiming();
        s.spectrum.timerCallback();
    }
}

// The dynamic EQ display's 16 ms tick plus its paint: 24 bands in use (every third dynamic), the
// three analysers fed with 16 ms of noise each tick, 1000 x 344 at scale 1.
void BM_DynEqDisplayTick (benchmark::State& state)
{
    zt::ZTProcessor processor;
    processor.sidechainDetected = true;
    zt::ModuleChain chain;
    auto* eq = chain.add<zt::DynEQ> (juce::String ("eq"), 24, juce::String ("Dynamic EQ"));
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    chain.addParameters (zt::ParamDeclarer::declareMode, &layout, nullptr);
    ParameterHost host (std::move (layout));
    chain.addParameters (zt::ParamDeclarer::bindMode, nullptr, &host.state);
    const auto set = [&] (int b, const char* key, float v)
    {
        auto* p = host.state.getParameter (zt::bandParamId (*eq, b, key));
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    };
    for (int b = 0; b < 24; ++b)
    {
        set (b, "use", 1.0f);
        set (b, "type", (float) (b % 9));
        set (b, "gain", b % 2 == 0 ? 4.0f : -3.0f);
        set (b, "dyn", b % 3 == 0 ? -6.0f : 0.0f);
    }

    zt::ModuleUIContext context;
    context.processor = &processor;
    context.state = &host.state;
    zt::DynEqDisplay display (*eq, context);
    display.setSize (1000, 344);
    eq->selectedBand = 3;

    juce::Image image (juce::Image::ARGB, 1000, 344, true, juce::SoftwareImageType());
    std::vector<float> noise (768);
    juce::Random random (7);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (auto* fifo : { &processor.inputFifo, &processor.outputFifo, &processor.sidechainFifo })
        {
            for (auto& x : noise)
                x = 0.3f * (random.nextFloat() * 2.0f - 1.0f);
            fifo->push (noise.data(), (int) noise.size());
        }
        state.ResumeTiming();
        display.timerCallback();
        juce::Graphics g (image);
        display.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
    chain.slots.clear();
}

// A delay bound to a parameter state, at its heaviest picture: eight custom taps spread over both
// channels, feedback at 100 % (32 repeats), a full level history.
struct BusyDelay
{
    BusyDelay()
    {
        host = hostFor (delay);
        delay.prepare (48000.0, 512, 2);

        set ("sync", 0.0f);
        set ("timel", 240.0f);
        set ("timer", 310.0f);
        set ("feedback", 100.0f);
        set ("pattern", 7.0f);
        for (int n = 1; n <= 8; ++n)
        {
            set ("tap" + juce::String (n) + "pos", 11.0f * (float) n);
            set ("tap" + juce::String (n) + "lvl", 20.0f + 9.0f * (float) n);
            set ("tap" + juce::String (n) + "pan", -90.0f + 24.0f * (float) n);
        }
        context.state = &host->state;
    }

    void set (const juce::String& shortId, float value)
    {
        auto* p = host->state.getParameter (delay.paramId (shortId));
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // One timer interval of meter values (33 ms at 4 ms each), as the audio thread delivers them.
    void deliver (int count)
    {
        float values[1024];
        for (int i = 0; i < count; ++i)
            values[i] = 0.5f * random.nextFloat();
        for (auto& fifo : delay.meterFifos)
            fifo.push (values, count);
    }

    zt::Delay delay { "dly", "Delay", 30.0f, 1 };
    std::unique_ptr<ParameterHost> host;
    zt::ModuleUIContext context;
    juce::Random random { 5 };
};

// The display's 33 ms frame: drain the meter FIFOs, then paint at 944 x 196. While automated, the
// feedback moves every frame, so the echoes and texts are drawn again each time (the card and the
// grid stay cached); otherwise only the history moves.
void BM_DelayDisplayFrame (benchmark::State& state)
{
    BusyDelay d;
    zt::ui::StrivenDisplay display (d.delay, d.context, false);
    display.stopTimer();
    display.setSize (944, 196);
    for (int i = 0; i < 4; ++i)
    {
        d.deliver (250);
        display.timerCallback();
    }

    const bool automated = state.range (1) != 0;
    int frame = 0;
    paintInto (
        state, display,
        [&]
        {
            d.deliver (8);
            if (automated)
                d.set ("feedback", ++frame % 2 == 0 ? 100.0f : 99.0f);
        },
        [&] { display.timerCallback(); });
}

void BM_TapEditorPaint (benchmark::State& state)
{
    BusyDelay d;
    zt::ui::TapEditor editor (d.delay, d.context);
    editor.stopTimer();
    editor.setSize (944, 196);
    editor.selectedTap = 2;
    paintInto (state, editor);
}
} // namespace

// The maximizer's full panel at 940 x 440 with programme: per frame, 10 ms of audio through the
// module (untimed), both view timers ticked and the whole panel painted.
void BM_MaximizerPanelFrame (benchmark::State& state)
{
    zt::Maximizer module ("max", "Maximizer");
    auto host = hostFor (module);
    module.prepare (48000.0, 480, 2);
    zt::ModuleUIContext context;
    context.state = &host->state;
    zt::ui::SummiraPanel panel (module, context);
    panel.setSize (940, 440);
    panel.history->stopTimer();
    panel.loudness->stopTimer();

    juce::AudioBuffer<float> audio (2, 480);
    zt::ProcessContext processContext;
    double phase = 0.0;
    auto feed = [&] {
        for (int i = 0; i < 480; ++i, phase += 0.0157)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, (float) (0.9 * std::sin (phase) * (0.6 + 0.4 * std::sin (phase * 0.001))));
        module.process (audio, processContext);
    };
    for (int k = 0; k < 400; ++k)
        feed();
    paintInto (state, panel, feed, [&] {
        panel.history->timerCallback();
        panel.loudness->timerCallback();
    });
}

BENCHMARK (BM_DelayDisplayFrame)->Args ({ 1, 0 })->Args ({ 2, 0 })->Args ({ 1, 1 })->ArgNames ({ "scale", "automated" })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TapEditorPaint)->Arg (1)->Arg (2)->ArgNames ({ "scale" })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DynEqDisplayTick)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MaximizerPanelFrame)->Arg (1)->Arg (2)->ArgNames ({ "scale" })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GenericPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SpectrumPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SpectrumTick)->Unit (benchmark::kMicrosecond);
