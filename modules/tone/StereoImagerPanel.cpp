/*
 * Shows the imager's output as a correlation bar, a read-out and, given enough height, a scope,
 * together with rows of its controls. ImagerPanel creates the meter and starts its timer; each
 * tick moves the displayed values toward the published meters and asks for a repaint. paint()
 * draws the bar from those values, while paintScope() reads the scope history straight from the
 * imager. The meter refers to the imager throughout, so the imager has to outlive it.
 */
#include "modules/tone/StereoImagerPanel.h"
#include "core/FrequencyText.h"
#include "ui/MiniMeter.h"
#include "ui/Palette.h"
#include "ui/Widgets.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
std::unique_ptr<juce::Component> StereoImager::createPanel (ModuleUIContext& context)
{
    // ImagerPanel dereferences the state for its toggle, so without one the base class's panel is
    // used.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<toneui::ImagerPanel> (*this, context);
}
} // namespace zt

namespace zt::toneui
{
namespace
{
const juce::Colour guide = juce::Colours::white.withAlpha ((juce::uint8) 20);
const juce::Colour violet { 0xff8c7bffu };
const juce::Colour green { 0xff34d399u };
const juce::Colour dotColour { 0xff3fd0ffu };
} // namespace

CorrMeter::CorrMeter (const StereoImager& i) : imager (i)
{
    setInterceptsMouseClicks (false, false);
}

CorrMeter::~CorrMeter()
{
    stopTimer();
}

void CorrMeter::timerCallback()
{
    // Each tick covers a quarter of the remaining distance: a jump from 0 to 1 shows as 0.25,
    // 0.44, 0.58. The speed therefore depends on the timer interval.
    displayedCorrelation += (imager.correlationMeter.load (std::memory_order_relaxed) - displayedCorrelation) * 0.25f;
    displayedWidth += (imager.widthMeter.load (std::memory_order_relaxed) - displayedWidth) * 0.25f;
    repaint();
}

juce::Colour CorrMeter::barColour (float c) noexcept
{
    return c < 0.0f ? ui::Palette::alert : (c < 0.3f ? violet : green);
}

juce::String CorrMeter::readout() const
{
    return "CORRELATION " + formatFixed (displayedCorrelation, 2) + "    WIDTH "
           + juce::String ((int) std::lround (displayedWidth * 100.0f)) + "%";
}

void CorrMeter::paintScope (juce::Graphics& g, float side, float innerHeight)
{
    const float q = std::max (0.0f, side - 8.0f), r = std::max (0.0f, innerHeight - 8.0f);
    const float cx = 12.0f + q / 2.0f, cy = 9.0f + r / 2.0f;

    g.setColour (guide);
    g.fillRect (cx, 9.0f, 1.0f, r);
    g.fillRect (12.0f, cy, q, 1.0f);
    g.drawLine (12.0f, 9.0f, 12.0f + q, 9.0f + r, 0.7f);
    g.drawLine (12.0f + q, 9.0f, 12.0f, 9.0f + r, 0.7f);

    g.setFont (juce::Font (9.0f, juce::Font::bold));
    g.setColour (ui::Palette::textDim);
    g.drawText ("M", juce::Rectangle<float> (12.0f, 9.0f, q, 12.0f), juce::Justification::centredTop, true);
    g.drawText ("L", juce::Rectangle<float> (12.0f, 9.0f, 14.0f, 12.0f), juce::Justification::centred, true);
    g.drawText ("R", juce::Rectangle<float> (q - 2.0f, 9.0f, 14.0f, 12.0f), juce::Justification::centred, true);

    // The newest points, going back from the write index.
    float lefts[scopePoints], rights[scopePoints];
    const int newest = imager.scopeWriteIndex.load (std::memory_order_relaxed);
    float m = 0.001f;
    for (int k = 0; k < scopePoints; ++k)
    {
        // The write index names the next slot to fill, so the newest point is one behind it. The
        // mask also wraps negative values: with newest 0 and k 0, -1 becomes 2047.
        const int index = (newest - 1 - k) & (StereoImager::scopeSize - 1);
        lefts[k] = imager.scopeLeft[index].load (std::memory_order_relaxed);
        rights[k] = imager.scopeRight[index].load (std::memory_order_relaxed);
        if (std::isfinite (lefts[k]) && std::isfinite (rights[k]))
            m = std::max ({ m, std::abs (lefts[k]), std::abs (rights[k]) });
    }
    // Automatic zoom, moving a tenth of the way per paint toward putting the largest point at 0.9.
    // A peak of 0.45 aims for 2; the 0.001 floor on m caps the target at 900 in silence.
    scopeScale += (0.9f / m - scopeScale) * 0.1f;

    g.setColour (dotColour.withAlpha ((juce::uint8) 0x59));
    const float half = 0.7071f * q / 2.0f;
    for (int k = 0; k < scopePoints; ++k)
    {
        const float l = scopeScale * lefts[k], rr = scopeScale * rights[k];
        // Turns the axes by 45 degrees: equal channels draw a vertical line, opposite ones a
        // horizontal line, and left alone leans to the upper left, since screen y grows downward.
        const float x = cx + (rr - l) * half, y = cy - (l + rr) * half;
        if (std::isfinite (x) && std::isfinite (y))
            g.fillRect (x, y, 1.6f, 1.6f);
    }
}

void CorrMeter::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    paintMeterBackground (g, { 0.0f, 0.0f, W, H });
    float Wi = std::max (0.0f, W - 16.0f);
    const float Hi = std::max (0.0f, H - 10.0f);
    float x = 8.0f;
    const bool large = Hi > 90.0f;

    if (large)
    {
        // At 300 x 120 the scope takes 110 px and the gap 16, so the bar keeps 158 of the 284 px
        // inside the margins.
        const float s = std::min (Wi, Hi);
        paintScope (g, s, Hi);
        x = s + 8.0f;
        Wi -= s;
        const float gap = std::min (16.0f, Wi);
        x += gap;
        Wi -= gap;
    }

    // The bar, in the upper half.
    const float h2 = Hi / 2.0f;
    g.setFont (juce::Font (large ? 11.0f : 9.0f, juce::Font::bold));
    g.setColour (ui::Palette::textDim);
    const float labelLeft = std::min (Wi, 16.0f);
    g.drawText ("-1", juce::Rectangle<float> (x, 5.0f, labelLeft, h2), juce::Justification::centredLeft, true);
    const float labelRight = std::min (16.0f, Wi - labelLeft);
    g.drawText ("+1", juce::Rectangle<float> (x + Wi - labelRight, 5.0f, labelRight, h2), juce::Justification::centredRight, true);

    const float T = std::max (0.0f, Wi - labelLeft - labelRight);
    const float b = large ? 10.0f : 6.0f;
    const juce::Rectangle<float> track (x + labelLeft, 5.0f + (h2 - b) / 2.0f, T, b);
    g.setColour (guide);
    g.fillRoundedRectangle (track, 3.0f);

    const float c = std::isfinite (displayedCorrelation) ? displayedCorrelation : 1.0f;
    const float centre = track.getCentreX();
    // Maps -1..1 onto the track: with T = 126, c = 0.5 lies 94.5 px from its left edge. The fill
    // starts at the centre, so min() and abs() below serve both signs.
    const float px = track.getX() + (c + 1.0f) * T / 2.0f;
    g.setColour (barColour (c));
    g.fillRoundedRectangle (std::min (centre, px), track.getY(), std::abs (px - centre), b, 3.0f);
    g.setColour (ui::Palette::text);
    g.fillRect (px - 1.0f, track.getCentreY() - (b + 6.0f) / 2.0f, 2.0f, b + 6.0f);

    // The read-out, in the lower half.
    g.setFont (ui::monoFont (large ? 11.0f : 9.5f));
    g.setColour (ui::Palette::textDim);
    g.drawText (readout(), juce::Rectangle<float> (x, 5.0f + h2, Wi, Hi - h2), juce::Justification::centred, true);
}

//==============================================================================
ImagerPanel::ImagerPanel (StereoImager& imager, const ModuleUIContext& context) : StackPanel (imager, context)
{
    auto meter = std::make_unique<CorrMeter> (imager);
    // Started before the move below, after which this pointer is empty; the meter's constructor
    // does not start the timer itself.
    meter->startTimer (33);
    addComponentRow (std::move (meter), 0.36f);
    addKnobRow ({ { "wlo", "Low" }, { "wmid", "Mid" }, { "whi", "High" }, { "bal", "M/S" } }, 1.0f);

    // Filled in by hand and pushed here so that rows holds it between the two knob rows, just
    // before the Below knob that sets its frequency.
    Row toggleRow;
    toggleRow.kind = 1;
    toggleRow.weight = 1.0f;
    toggleRow.height = 24;
    toggleRow.items.push_back (adopt (std::make_unique<ui::Toggle> (*context.state, imager.paramId ("mono"), "Mono Bass", context.accent)));
    rows.push_back (std::move (toggleRow));

    addKnobRow ({ { "monof", "Below" }, { "x1", "Split 1" }, { "x2", "Split 2" } }, 0.85f);
}
} // namespace zt::toneui
