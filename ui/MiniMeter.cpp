/*
 * Draws a small captioned meter whose bar eases toward a polled reading. The timer moves value and
 * asks for a repaint; paint then derives the geometry from the current size through layoutFor,
 * which keeps no state. The timer and the drawing therefore meet only in value.
 */
#include "ui/MiniMeter.h"
#include <algorithm>
#include <cmath>

namespace zt::toneui
{
void paintMeterBackground (juce::Graphics& g, juce::Rectangle<float> r)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff101216), r.getX(), r.getY(),
                                             juce::Colour (0xff060708), r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (juce::Colour (0xff000000));
    g.drawRoundedRectangle (r, 6.0f, 1.5f);
    g.setColour (juce::Colour (0x0dffffff));
    // Inset by the width of the black outline so both stay visible; the limits at 0 keep a tiny
    // meter from getting a negative size.
    g.drawRoundedRectangle ({ r.getX() + 1.5f, r.getY() + 1.5f, std::max (0.0f, r.getWidth() - 3.0f),
                              std::max (0.0f, r.getHeight() - 3.0f) },
                            5.0f, 1.0f);
}

MiniMeter::MiniMeter (std::function<float()> valueSource, juce::String caption, juce::Colour barColour)
    : source (std::move (valueSource)), label (std::move (caption)), colour (barColour)
{
    startTimer (33);
}

MiniMeter::~MiniMeter()
{
    stopTimer();
}

void MiniMeter::timerCallback()
{
    const float target = source ? source() : 0.0f;
    // A jump of the source from 0 to 1 shows as 0.3, 0.51 and 0.657 on the first three ticks.
    value += (target - value) * 0.3f;
    repaint();
}

MiniMeter::Layout MiniMeter::layoutFor (float W, float H) noexcept
{
    Layout l;
    l.t = std::clamp ((H - 30.0f) / 60.0f, 0.0f, 1.0f);
    const float mx = 8.0f + 10.0f * l.t, my = 4.0f + 6.0f * l.t;
    const float wi = std::max (0.0f, W - 2.0f * mx), hi = std::max (0.0f, H - 2.0f * my);
    // At 200 x 60, t is 0.5 and wi is 174: the label takes its 35 % share, 60.9 px, and the track
    // the other 113.1. On wide meters the pixel cap limits the label instead.
    const float lw = std::min (wi, std::min (0.35f * wi, 90.0f + 70.0f * l.t));
    l.fontHeight = 9.5f + 3.0f * l.t;
    l.label = { mx, my, lw, hi };
    const float hb = std::min (hi, 8.0f + 8.0f * l.t);
    l.track = { mx + lw, my + (hi - hb) * 0.5f, wi - lw, hb };
    l.tickHeight = 3.0f * l.t;
    return l;
}

void MiniMeter::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    paintMeterBackground (g, { 0.0f, 0.0f, W, H });
    const auto l = layoutFor (W, H);

    g.setColour (juce::Colour (0xff9a9ea8));
    g.setFont (juce::Font (l.fontHeight, juce::Font::bold));
    g.drawText (label, l.label, juce::Justification::centredLeft, true);

    const auto& b = l.track;
    if (l.t > 0.0f)
    {
        g.setColour (juce::Colour (0x1affffff));
        // The ticks stand 5 % of the track apart and leave out both ends; truncation puts them on
        // whole coordinates.
        for (int k = 1; k <= 19; ++k)
            g.fillRect (std::trunc (b.getX() + (float) k * b.getWidth() / 20.0f), b.getBottom() + 2.0f, 1.0f, l.tickHeight);
    }
    g.setColour (juce::Colour (0x14ffffff));
    g.fillRoundedRectangle (b, 3.0f);
    g.setColour (colour);
    g.fillRoundedRectangle (b.withWidth (std::max (0.0f, b.getWidth() * std::clamp (value, 0.0f, 1.0f))), 3.0f);
}
} // namespace zt::toneui
