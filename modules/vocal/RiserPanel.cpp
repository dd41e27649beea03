/*
 * Builds the riser's editor and draws its live meter. createPanel() makes the panel only when a
 * parameter state exists; the panel then creates its controls once and places them in resized().
 * Data reaches the meter one way: the audio thread publishes atomics, the timer smooths the amount
 * and asks for a repaint, and paint() reads the other meters and the parameters directly. The
 * curve, the point on it and the stage bars use that one smoothed amount, so they move together.
 * The compact form has no stage knobs or rows, which is why their pointers may be null.
 */
#include "modules/vocal/RiserPanel.h"
#include "core/FrequencyText.h"
#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
std::unique_ptr<juce::Component> Riser::createPanel (ModuleUIContext& context)
{
    // The panel's constructor dereferences context.state without a test, so this check has to come
    // first.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::RiserPanel> (*this, context);
}

PanelSize Riser::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 300, 230 } : PanelSize { 760, 400 };
}
} // namespace zt

namespace zt::ui
{
RiserMeter::RiserMeter (const Riser& r, juce::Colour accentColour, bool isCompact)
    : riser (r), accent (accentColour), compact (isCompact)
{
    setInterceptsMouseClicks (false, false);
}

RiserMeter::~RiserMeter()
{
    // Ends the ticks before the members that timerCallback() uses are destroyed.
    stopTimer();
}

void RiserMeter::timerCallback()
{
    // Each tick closes 30 % of the remaining gap: after a jump from 0 to 1 the display shows 0.3,
    // 0.51, then 0.657. The audio thread publishes once per block, and this hides those steps.
    displayedAmount += (riser.amountMeter.load (std::memory_order_relaxed) - displayedAmount) * 0.3f;
    repaint();
}

std::array<RiserMeter::StageRow, RiserMeter::numStageRows> RiserMeter::stageRows (float a) const
{
    // The relaxed loads are independent, so the three values may stem from different blocks. That
    // is enough for a display, but nothing here may rely on them matching.
    const float f = riser.highpassMeter.load (std::memory_order_relaxed);
    const float spaceSeconds = riser.spaceMeter.load (std::memory_order_relaxed);
    const float feedback = riser.echoMeter.load (std::memory_order_relaxed);
    const float space = riser.space.get(), echo = riser.echo.get(), phaser = riser.phaser.get(),
                noise = riser.noise.get();

    // The unit is chosen before rounding: 999.6 gives "1000 Hz", while 1000 already gives "1.0
    // kHz".
    const juce::String cutoff = f < 1000.0f ? juce::String ((int) std::lround (f)) + " Hz"
                                            : formatFixed (f / 1000.0f, 1) + " kHz";
    // The high-pass bar is logarithmic from 10 Hz (0) to 3000 Hz (1), with about 173 Hz in the
    // middle; the test keeps a zero cutoff out of the logarithm. Noise goes with the square of the
    // amount: a = 0.5 with noise at 80 gives 20 % and a bar of 0.2.
    return { {
        { "Highpass", cutoff, f > 0.0f ? std::log (f / 10.0f) / std::log (300.0f) : 0.0f },
        { "Space", formatFixed (spaceSeconds, 1) + " s", space / 100.0f * a },
        { "Echo", juce::String ((int) std::lround (feedback * 100.0f)) + " % fb", echo / 100.0f * a },
        { "Phaser", juce::String ((int) std::lround (a * phaser)) + " %", phaser / 100.0f * a },
        { "Noise", juce::String ((int) std::lround (a * a * noise)) + " %", noise / 100.0f * a * a },
    } };
}

void RiserMeter::drawStageRow (juce::Graphics& g, const StageRow& row, juce::Rectangle<float> area) const
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), r = area.getHeight();
    // Label and value take their width first and the bar gets what is left, with 6 pixels on
    // either side. A 300 wide row has 70 for the label, 90 for the value and 128 for the bar; at
    // 150 the bar vanishes and the text stays.
    const float labelWidth = std::min (w, 70.0f);
    g.setFont (juce::Font (11.0f));
    g.setColour (Palette::textDim);
    g.drawText (row.label, juce::Rectangle<float> (x, y, labelWidth, r).toNearestInt(),
                juce::Justification::centredLeft, true);

    const float rest = std::max (0.0f, w - labelWidth);
    const float valueWidth = std::min (rest, 90.0f);
    g.setFont (monoFont (11.0f));
    g.setColour (Palette::text);
    g.drawText (row.value, juce::Rectangle<float> (x + w - valueWidth, y, valueWidth, r).toNearestInt(),
                juce::Justification::centredRight, true);

    const juce::Rectangle<float> track (x + labelWidth + 6.0f, y + 0.38f * r,
                                        std::max (0.0f, rest - valueWidth - 12.0f), 0.24f * r);
    g.setColour (Palette::raised);
    g.fillRoundedRectangle (track, 2.0f);
    // std::clamp would let a NaN through, so anything not finite becomes an empty bar first.
    const float fraction = std::isfinite (row.fraction) ? std::clamp (row.fraction, 0.0f, 1.0f) : 0.0f;
    if (fraction > 0.0f && ! track.isEmpty())
    {
        // The gradient spans the whole track, not the filled part, so a given position keeps its
        // colour while the bar grows.
        g.setGradientFill (accentGradient (accent, track, 1.0f));
        g.fillRoundedRectangle (track.withWidth (track.getWidth() * fraction), 2.0f);
    }
}

void RiserMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    spaceui::paintCard (g, bounds, accent, 8.0f);

    const float dx = compact ? 8.0f : 14.0f, dy = compact ? 6.0f : 10.0f;
    const float W = std::max (0.0f, bounds.getWidth() - 2.0f * dx);
    const float H = std::max (0.0f, bounds.getHeight() - 2.0f * dy);
    const float C = compact ? W : std::min (W, W * 0.48f);
    const float bottom = dy + H;
    const juce::Rectangle<float> curveBox (dx, dy, C, H);
    // Curve 0..100 becomes an exponent from 1 (straight line) to 3 (late, steep rise); 50 gives 2.
    const float p = 1.0f + 2.0f * riser.curve.get() / 100.0f;
    const auto yOf = [&] (float u) { return bottom - H * std::pow (std::clamp (u, 0.0f, 1.0f), p); };

    juce::Path line;
    for (int i = 0; i <= 60; ++i)
    {
        const float u = (float) i / 60.0f;
        if (i == 0)
            line.startNewSubPath (dx + C * u, yOf (u));
        else
            line.lineTo (dx + C * u, yOf (u));
    }
    g.setColour (Palette::outline);
    g.strokePath (line, juce::PathStrokeType (1.0f));

    const float a = displayedAmount;
    // Inverts the curve to find where the amount lies on it: a = 0.25 with p = 2 gives xf = 0.5,
    // and 0.5 squared is 0.25 again, so the point sits on the line. The lower limit keeps pow from
    // returning NaN for a negative amount.
    const float xf = std::pow (std::max (a, 0.0f), 1.0f / p);
    const juce::Point<float> point (dx + C * xf, bottom - H * a);

    juce::Path filled;
    filled.startNewSubPath (dx, bottom);
    // Samples 0..xf afresh instead of reusing the line's points, so the fill ends exactly under
    // the point and not at the nearest sixtieth.
    for (int j = 0; j <= 60; ++j)
    {
        const float v = (float) j * xf / 60.0f;
        filled.lineTo (dx + C * v, yOf (v));
    }
    filled.lineTo (point.x, bottom);
    filled.closeSubPath();
    spaceui::fillUnderCurve (g, filled, accent, curveBox, 0.45f);

    g.setColour (accentVariant (accent).withAlpha ((juce::uint8) 0x4c));
    g.fillEllipse (juce::Rectangle<float> (20.0f, 20.0f).withCentre (point));
    g.setColour (accent);
    g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (point));

    g.setFont (juce::Font (compact ? 16.0f : 22.0f, juce::Font::bold));
    g.setColour (Palette::text);
    g.drawText (juce::String ((int) std::lround (a * 100.0f)) + " %",
                juce::Rectangle<float> (dx, dy, C, std::min (H, compact ? 18.0f : 26.0f)).toNearestInt(),
                juce::Justification::topLeft, true);

    if (compact)
        return;

    auto area = juce::Rectangle<float> (dx + C, dy, W - C, H);
    area.removeFromLeft (std::min (16.0f, area.getWidth()));
    const auto rows = stageRows (a);
    for (const auto& row : rows)
        drawStageRow (g, row, area.removeFromTop (area.getHeight() / 5.0f));
}

//==============================================================================
RiserPanel::RiserPanel (Riser& riser, const ModuleUIContext& context) : compact (context.compact)
{
    auto& state = *context.state;
    const auto accent = context.accent;

    meter = std::make_unique<RiserMeter> (riser, accent, compact);
    meter->startTimer (33);
    addAndMakeVisible (*meter);

    riseKnob = std::make_unique<Knob> (state, riser.paramId ("rise"), "Rise", false, accent, compact);
    addAndMakeVisible (*riseKnob);

    syncBox = std::make_unique<spaceui::ParamCombo> (state, riser.paramId ("sync"));
    addAndMakeVisible (*syncBox);

    if (! compact)
    {
        // The factory holds the address of the local accent, so it must not be kept beyond this
        // constructor.
        const spaceui::KnobFactory knobs { &state, &riser, &accent, this, compact };
        curveKnob = knobs.make ("curve", "Curve");
        filterKnob = knobs.make ("filter", "Filter");
        spaceKnob = knobs.make ("space", "Space");
        echoKnob = knobs.make ("echo", "Echo");
        phaserKnob = knobs.make ("phaser", "Phaser");
        driveKnob = knobs.make ("drive", "Drive");
        widthKnob = knobs.make ("width", "Width");
        noiseKnob = knobs.make ("noise", "Noise");
    }
}

RiserPanel::~RiserPanel() = default;

// The pointers are borrowed from the panel. Their order here is the order from left to right in
// resized().
std::vector<Knob*> RiserPanel::stageKnobs() const
{
    std::vector<Knob*> result;
    for (auto* k : { curveKnob.get(), filterKnob.get(), spaceKnob.get(), echoKnob.get(), phaserKnob.get(),
                     driveKnob.get(), widthKnob.get(), noiseKnob.get() })
        if (k != nullptr)
            result.push_back (k);
    return result;
}

void RiserPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    if (compact)
    {
        // At 300 x 230 the left column is 116 wide: the knob runs from y 4 to 202, the selector
        // from 204 to 228, and the meter takes the 170 pixels from x 126.
        const int W = std::max (0, w - 8), H = std::max (0, h - 4);
        const int K = std::min (W, 2 * W / 5);
        const int B = std::min (H, 24);
        syncBox->setBounds (4, 2 + H - B, K, B);
        riseKnob->setBounds (4, 4, std::max (0, K), std::max (0, H - B - 4));
        const int G = std::min (6, W - K);
        meter->setBounds (K + 4 + G, 2, W - K - G, H);
        return;
    }

    // At 760 x 400, W is 740, H 384 and the upper part T 211. The selector ends level with the
    // meter at y 219, and the stage knobs fill 227 to 392.
    const int W = std::max (0, w - 20), H = std::max (0, h - 16);
    const int T = std::min (H, 11 * H / 20);
    const int L = std::min (W, 190);
    const int B = std::min (T, 28);
    syncBox->setBounds (20, T - B + 8, std::max (0, L - 20), B);
    riseKnob->setBounds (10, 12, L, std::max (0, T - B - 8));
    const int G = std::min (10, W - L);
    meter->setBounds (L + 10 + G, 8, W - L - G, T);

    const auto knobs = stageKnobs();
    // Guards the division by the number of knobs below.
    if (knobs.empty())
        return;
    const int G2 = std::min (H - T, 8);
    // Whole pixels only: 740 / 8 gives 92 each, and the last 4 pixels at the right stay free.
    const int each = W / (int) knobs.size();
    int x = 10, remaining = W;
    for (auto* k : knobs)
    {
        const int kw = std::min (remaining, each);
        k->setBounds (x, T + 8 + G2, kw, H - T - G2);
        x += kw;
        remaining -= kw;
    }
}
} // namespace zt::ui
