/*
 * Draws the shelf's response and lays out the panel around it. AirBand::createPanel() builds an
 * AirPanel, which stacks an AirCurve, a choice bar for the corner and the gain knob. The curve
 * repaints on a timer, and each paint computes a fresh design from the parameters and the
 * published sample rate, so it keeps no copy of the settings that could go stale.
 */
#include "modules/vocal/AirBandPanel.h"
#include "core/FrequencyText.h"
#include "ui/MiniMeter.h"
#include "ui/Widgets.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
std::unique_ptr<juce::Component> AirBand::createPanel (ModuleUIContext& context)
{
    // AirPanel dereferences context.state for its choice bar, so without a state the base class
    // supplies the panel.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<toneui::AirPanel> (*this, context);
}
} // namespace zt

namespace zt::toneui
{
AirCurve::AirCurve (AirBand& m) : module (m)
{
    startTimer (50);
}

AirCurve::~AirCurve()
{
    stopTimer();
}

float AirCurve::sizeFactor (float height) noexcept
{
    // 0 up to a height of 72 px and 1 from 192 px; 132 px gives (120 - 60) / 120 = 0.5.
    return std::clamp ((std::max (0.0f, height - 12.0f) - 60.0f) / 120.0f, 0.0f, 1.0f);
}

double AirCurve::currentSampleRate() const
{
    return module.getSampleRate();
}

FilterDesign AirCurve::design() const
{
    return designFilter (FilterType::air, AirBand::frequencyOf (module.targetIndex()), module.gain.get(), 1.0, 0,
                         currentSampleRate());
}

juce::String AirCurve::caption() const
{
    const float khz = AirBand::frequencyOf (module.targetIndex()) / 1000.0f;
    return "AIR  " + formatFixed (module.gain.get(), 1, true) + " dB  @ " + formatFixed (khz, khz < 10.0f ? 1 : 0) + " kHz";
}

void AirCurve::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    paintMeterBackground (g, { 0.0f, 0.0f, W, H });
    const float pw = std::max (0.0f, W - 12.0f), ph = std::max (0.0f, H - 12.0f);
    const double rate = currentSampleRate();
    const auto d = design();
    // Logarithmic axis from 500 Hz at the left margin to 22 kHz at the right one, since 500 x 44 =
    // 22000.
    const auto xOf = [pw] (double f) { return (float) (std::log (f / 500.0) / std::log (44.0)) * pw + 6.0f; };

    if (ph > 0.0f)
    {
        g.setColour (juce::Colour (0x12ffffff));
        for (double f : { 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
            g.fillRect (std::trunc (xOf (f)), 6.0f, 1.0f, ph);
    }

    // Stays below half the sample rate. At 44.1 kHz the curve stops at 21609 Hz, a little short of
    // the right margin, which is why the fill is closed at lastX and not at the frame's edge.
    const double top = std::min (0.49 * rate, 22000.0);
    juce::Path curve, fill;
    float lastX = 6.0f;
    for (int j = 0; j <= 80; ++j)
    {
        const double f = 500.0 * std::pow (top / 500.0, j / 80.0);
        const float x = xOf (f);
        // 0 dB lies at ph + 2 and +16 dB at y = 10, which leaves room for the gain parameter's 15
        // dB.
        const float y = ph + 2.0f - (ph - 8.0f) * (float) d.magnitudeDb (f, rate) / 16.0f;
        if (j == 0)
        {
            curve.startNewSubPath (x, y);
            fill.startNewSubPath (x, ph + 6.0f);
        }
        else
        {
            curve.lineTo (x, y);
        }
        fill.lineTo (x, y);
        lastX = x;
    }
    fill.lineTo (lastX, ph + 6.0f);
    fill.closeSubPath();
    g.setColour (juce::Colour (0x1fbfd6ff));
    g.fillPath (fill);
    g.setColour (juce::Colour (0xffbfd6ff));
    g.strokePath (curve, juce::PathStrokeType (1.6f));

    const float t = sizeFactor (H);
    g.setColour (juce::Colour (0xff9a9ea8));
    g.setFont (juce::Font (9.5f + 3.0f * t, juce::Font::bold));
    g.drawText (caption(), juce::Rectangle<float> (10.0f, 10.0f, std::max (0.0f, pw - 8.0f), std::max (0.0f, ph - 8.0f)),
                juce::Justification::topLeft, true);

    // True above 108 px of height.
    if (t > 0.3f)
    {
        g.setFont (ui::monoFont (10.0f));
        for (int k : { 1, 2, 5, 10, 20 })
            g.drawText (juce::String (k) + "k", juce::Rectangle<float> (xOf (k * 1000.0) - 16.0f, ph + 6.0f - 14.0f, 32.0f, 12.0f),
                        juce::Justification::centred, false);
    }
}

AirPanel::AirPanel (AirBand& m, const ModuleUIContext& context) : StackPanel (m, context)
{
    addComponentRow (std::make_unique<AirCurve> (m), 0.55f);
    Row bar;
    bar.kind = 1;
    bar.height = 24;
    bar.items.push_back (adopt (std::make_unique<ui::ChoiceBar> (*context.state, m.paramId ("freq"), context.accent)));
    rows.push_back (bar);
    addKnobRow ({ { "gain", "Air" } }, 0.6f);
}
} // namespace zt::toneui
