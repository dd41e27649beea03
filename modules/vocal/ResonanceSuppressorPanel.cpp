/*
 * Draws the suppressor's measurements and edits its frequency range, with knobs and switches bound
 * to parameters by their IDs. The audio side publishes levels and reductions as atomics; a timer
 * in the display reads them, smooths the reduction and asks for a repaint. Painting stores the
 * plot rectangle that the mouse code later uses to turn a position into a frequency. A drag goes
 * through the parameter state as a begin, change and end gesture, so each begin needs its end. The
 * compact form creates fewer controls, and the layout and paint code must branch on the same flag
 * as the constructor.
 */
#include "modules/vocal/ResonanceSuppressorPanel.h"
#include "core/FrequencyText.h"

#include "modules/vocal/DeltaToggle.h"
#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
// The display inside the panel keeps plain pointers to this module and to the parameter state, so
// the panel has to be destroyed before either of them.
std::unique_ptr<juce::Component> ResonanceSuppressor::createPanel (ModuleUIContext& context)
{
    return std::make_unique<ui::CalmisPanel> (*this, context);
}

PanelSize ResonanceSuppressor::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 300, 230 } : PanelSize { 956, 470 };
}
} // namespace zt

namespace zt::ui
{
namespace
{
constexpr float minHz = 20.0f, maxHz = 20000.0f;
constexpr float reductionDepth = 0.62f; // share of the plot height that 20 dB of reduction reach

// A new control, shown in the parent.
template <typename Control, typename... Args>
std::unique_ptr<Control> shown (juce::Component& parent, Args&&... args)
{
    // The caller owns the control through the returned pointer; the parent just lists it as a
    // child and does not delete it.
    auto control = std::make_unique<Control> (std::forward<Args> (args)...);
    parent.addAndMakeVisible (*control);
    return control;
}

// The visible ones of the controls, side by side from the left of the row, each an equal share.
void layRow (juce::Rectangle<int> row, std::initializer_list<juce::Component*> controls)
{
    // Counting comes first because the share depends on how many controls are visible; null and
    // hidden ones take no space.
    int count = 0;
    for (auto* c : controls)
        count += c != nullptr && c->isVisible() ? 1 : 0;
    if (count == 0)
        return;
    // Integer division leaves the remainder empty at the right: six knobs in 728 pixels get 121
    // each and 2 pixels stay unused.
    const int width = row.getWidth() / count;
    for (auto* c : controls)
        if (c != nullptr && c->isVisible())
            c->setBounds (row.removeFromLeft (width));
}
} // namespace

//==============================================================================
CalmisDisplay::CalmisDisplay (ResonanceSuppressor& m, juce::AudioProcessorValueTreeState& s, juce::Colour a, bool c)
    : module (&m), state (&s), accent (a), compact (c), lowId (m.paramId ("lowfreq")), highId (m.paramId ("highfreq"))
{
    // About 30 ticks a second. The fall of the shown reduction is a fixed share per tick, so
    // another interval also changes how fast it drops.
    startTimer (33);
}

CalmisDisplay::~CalmisDisplay()
{
    stopTimer();
    endGesture();
}

// The full form leaves margins of 36 left, 14 right and 22 above and below for the scale and the
// texts. The floors at zero keep a tiny component from giving a negative size.
juce::Rectangle<float> CalmisDisplay::plotArea (int w, int h, bool compactForm) noexcept
{
    if (compactForm)
        return { 6.0f, 5.0f, (float) std::max (w - 12, 0), (float) std::max (h - 10, 0) };
    return { 36.0f, 22.0f, (float) std::max (w - 50, 0), (float) std::max (h - 44, 0) };
}

// Uses the plot rectangle stored by the latest paint, so the result is in step with what is on
// screen.
float CalmisDisplay::xOf (float hz) const noexcept
{
    return spaceui::frequencyToX (hz, plot.getX(), plot.getWidth(), minHz, maxHz);
}

// Ends an open gesture once and does nothing when none is open. The pointer is cleared before the
// call, so a listener that leads back here finds nothing left to end.
void CalmisDisplay::endGesture()
{
    if (gestureParameter != nullptr)
    {
        auto* p = gestureParameter;
        gestureParameter = nullptr;
        p->endChangeGesture();
    }
}

// A component hidden during a drag may not get its mouse-up, which would leave the host with an
// open gesture.
void CalmisDisplay::visibilityChanged()
{
    if (! isVisible())
        endGesture();
}

void CalmisDisplay::mouseDown (const juce::MouseEvent& e)
{
    endGesture();
    const float lowX = xOf (module->lowfreq.get (200.0f));
    const float highX = xOf (module->highfreq.get (16000.0f));
    // The nearer edge is picked by pixel distance. At equal distance the comparison fails and the
    // high edge is taken.
    dragId = std::abs (e.position.x - lowX) < std::abs (e.position.x - highX) ? lowId : highId;
    if (auto* p = state->getParameter (dragId))
    {
        p->beginChangeGesture();
        gestureParameter = p;
    }
    // Applies the press itself, so the chosen edge jumps to the pointer even when the mouse does
    // not move.
    mouseDrag (e);
}

void CalmisDisplay::mouseDrag (const juce::MouseEvent& e)
{
    auto* p = state->getParameter (dragId);
    if (p == nullptr)
        return;
    // The inverse of the logarithmic axis: halfway across the plot gives 20 x 1000^0.5, about 632
    // Hz. The floor of one pixel avoids a division by zero before the plot has a width.
    float f = minHz * std::pow (1000.0f, (e.position.x - plot.getX()) / std::max (plot.getWidth(), 1.0f));
    // Keeps the edges at least a factor of 1.2 apart: with the low edge at 200 Hz the high one
    // stops at 240 Hz, and with the high edge at 16 kHz the low one stops at about 13.3 kHz.
    if (dragId == highId)
        f = std::max (f, 1.2f * module->lowfreq.get (200.0f));
    else
        f = std::min (f, module->highfreq.get (16000.0f) / 1.2f);
    // The axis limits are applied last and win over the spacing: a low edge at 18 kHz asks for
    // 21.6 kHz, which becomes 20 kHz. A value that is not finite becomes 20 Hz, since a clamp
    // would let NaN through.
    f = std::isfinite (f) ? std::clamp (f, minHz, maxHz) : minHz;
    p->setValueNotifyingHost (p->convertTo0to1 (f));
}

void CalmisDisplay::mouseUp (const juce::MouseEvent&)
{
    endGesture();
}

juce::MouseCursor CalmisDisplay::getMouseCursor()
{
    return juce::MouseCursor::LeftRightResizeCursor;
}

// Peaks show at once, while a fall closes a fifth of the gap per tick: after 10 dB drops to 0 the
// display goes 8, 6.4, 5.12. The repaint is unconditional because the spectrum and the readouts
// change even when the reduction stands still.
void CalmisDisplay::timerCallback()
{
    for (size_t i = 0; i < shownReduction.size(); ++i)
    {
        const float v = module->displayReduction[i].load (std::memory_order_relaxed);
        auto& shownValue = shownReduction[i];
        shownValue = v > shownValue ? v : shownValue + (v - shownValue) * 0.2f;
    }
    repaint();
}

void CalmisDisplay::paint (juce::Graphics& g)
{
    plot = plotArea (getWidth(), getHeight(), compact);
    const float x0 = plot.getX(), y0 = plot.getY(), pw = plot.getWidth(), ph = plot.getHeight();
    const float bottom = y0 + ph;

    // What depends only on the size and the accent: the card, the grid, the reduction scale and
    // the caption (the last two lie outside the plot, so nothing drawn later covers them).
    spaceui::LayerCache::Key key;
    // The compact flag is part of the key because that form draws the card without grid or labels.
    // Anything added to this layer that depends on another value needs that value in the key too.
    key << (int) accent.getARGB() << (compact ? 1 : 0);
    background.draw (g, getLocalBounds(), std::move (key), [&] (juce::Graphics& layer)
    {
        spaceui::paintCard (layer, getLocalBounds().toFloat(), accent, 8.0f);
        if (compact)
            return;
        spaceui::paintFrequencyGrid (layer, plot);
        layer.setFont (monoFont (9.0f));
        layer.setColour (Palette::textDim.withAlpha ((juce::uint8) 178));
        // Each label is centred on the height that reductionY gives for the same value, so the two
        // formulas must change together. In a plot 196 pixels high, 12 dB lies about 73 pixels
        // below the top.
        for (int r : { 6, 12, 18 })
            layer.drawText ("-" + juce::String (r),
                            juce::Rectangle<float> (x0 - 30.0f, y0 + reductionDepth * ph * (float) r / 20.0f - 6.0f, 26.0f, 12.0f),
                            juce::Justification::centredRight, true);
        spaceui::drawLabel (layer, "Reduction", juce::Rectangle<float> (x0, 4.0f, 200.0f, 14.0f).toNearestInt(), accent,
                            juce::Justification::centredLeft, 10.0f);
    });

    const float lowX = xOf (module->lowfreq.get (200.0f));
    const float highX = xOf (module->highfreq.get (16000.0f));
    g.setColour (Palette::background.withAlpha (0.6f));
    g.fillRect (x0, y0, std::max (lowX - x0, 0.0f), ph);
    g.fillRect (highX, y0, std::max (x0 + pw - highX, 0.0f), ph);

    constexpr int n = ResonanceSuppressor::displayPoints;
    // Even spacing in x is right because the module's points are spaced logarithmically over the
    // same 20 Hz to 20 kHz as the axis.
    const auto pointX = [&] (int i) { return x0 + (float) i * pw / (float) (n - 1); };
    // Maps -96 dB to the bottom and -6 dB to the top, so -51 dB lies in the middle; levels outside
    // are held at the edges.
    const auto levelY = [&] (float db) { return bottom - ph * std::clamp ((db + 96.0f) / 90.0f, 0.0f, 1.0f); };
    const auto reductionY = [&] (float db) { return y0 + reductionDepth * ph * std::clamp (db / 20.0f, 0.0f, 1.0f); };

    juce::Path input, output, reduction;
    // Starts and ends on the top edge, so the closed shape hangs down from it, deeper where more
    // is removed.
    reduction.startNewSubPath (x0, y0);
    for (int i = 0; i < n; ++i)
    {
        // The points are loaded one by one while the audio thread may be writing a new frame, so a
        // curve can mix two frames. The output curve takes the reduction as published, the hanging
        // shape the smoothed one.
        const float level = module->displaySpectrum[(size_t) i].load (std::memory_order_relaxed);
        const float removed = module->displayReduction[(size_t) i].load (std::memory_order_relaxed);
        const float x = pointX (i);
        if (i == 0)
        {
            input.startNewSubPath (x, levelY (level));
            output.startNewSubPath (x, levelY (level - removed));
        }
        else
        {
            input.lineTo (x, levelY (level));
            output.lineTo (x, levelY (level - removed));
        }
        reduction.lineTo (x, reductionY (shownReduction[(size_t) i]));
    }
    reduction.lineTo (x0 + pw, y0);
    reduction.closeSubPath();

    // The fill gets its own copy, closed along the bottom, so that stroking the output draws the
    // curve without side and bottom lines.
    auto area = output;
    area.lineTo (x0 + pw, bottom);
    area.lineTo (x0, bottom);
    area.closeSubPath();
    g.setGradientFill (juce::ColourGradient (Palette::meter.withAlpha ((juce::uint8) 51), x0, y0,
                                             Palette::meter.withAlpha ((juce::uint8) 5), x0, bottom, false));
    g.fillPath (area);
    g.setColour (Palette::text.withAlpha ((juce::uint8) 71));
    g.strokePath (input, juce::PathStrokeType (1.0f));
    g.setColour (Palette::meter.withAlpha ((juce::uint8) 217));
    g.strokePath (output, juce::PathStrokeType (1.3f));

    g.setGradientFill (juce::ColourGradient (accentVariant (accent).withAlpha ((juce::uint8) 128), x0, y0,
                                             accent.withAlpha ((juce::uint8) 31), x0, y0 + reductionDepth * ph, false));
    g.fillPath (reduction);
    spaceui::strokeGlow (g, reduction, accent, plot, 1.8f);

    g.setColour (accent.withAlpha ((juce::uint8) 204));
    for (float x : { lowX, highX })
    {
        g.drawLine (x, y0, x, bottom, 1.2f);
        g.fillRoundedRectangle (x - 4.0f, y0 + ph / 2.0f - 11.0f, 8.0f, 22.0f, 3.0f);
    }

    if (compact)
        return;

    g.setFont (monoFont (11.0f));
    g.setColour (Palette::text.withAlpha ((juce::uint8) 217));
    // Both values are reductions stored as positive dB, so they are negated: 3.2 reads as -3.2 dB.
    g.drawText ("avg " + formatFixed (-module->averageReduction.load(), 1) + " dB   peak "
                    + formatFixed (-module->meter.load(), 1) + " dB",
                juce::Rectangle<float> (x0 + pw - 300.0f, 3.0f, 300.0f, 16.0f), juce::Justification::centredRight, true);

    g.setColour (Palette::textDim);
    // The floor guards the division below. At 48 kHz, 2048 samples read as 42.7 ms and 512 as 10.7
    // ms.
    const double rate = std::max (module->sampleRate.load (std::memory_order_relaxed), 1.0);
    g.drawText ("latency " + formatFixed (module->getLatencySamples() * 1000.0 / rate, 1) + " ms",
                juce::Rectangle<float> (x0 + pw - 300.0f, bottom + 4.0f, 300.0f, 14.0f), juce::Justification::centredRight,
                true);

    if (module->delta.get() > 0.5f)
    {
        g.setColour (accent);
        g.drawText ("DELTA - hearing only what is removed", juce::Rectangle<float> (x0, bottom + 4.0f, 360.0f, 14.0f),
                    juce::Justification::centredLeft, true);
    }
}

//==============================================================================
CalmisPanel::CalmisPanel (ResonanceSuppressor& module, const ModuleUIContext& context) : compact (context.compact)
{
    auto& state = *context.state;
    const auto accent = context.accent;
    const auto id = [&module] (const char* shortId) { return module.paramId (shortId); };

    display = shown<CalmisDisplay> (*this, module, state, accent, compact);
    depth = shown<Knob> (*this, state, id ("depth"), "Depth", false, accent, compact);

    // The factory holds the address of the local accent, so it must not be kept beyond this
    // constructor.
    const spaceui::KnobFactory knobs { &state, &module, &accent, this, compact };
    sharpness = knobs.make ("sharpness", "Sharpness");
    selectivity = knobs.make ("selectivity", "Selectivity");
    mix = knobs.make ("mix", "Mix");

    // In the compact form these pointers stay null, and layoutFull dereferences several of them
    // unchecked, so it may run only when this block has run.
    if (! compact)
    {
        attack = knobs.make ("attack", "Attack");
        release = knobs.make ("release", "Release");
        tilt = knobs.make ("tilt", "Tilt");
        rangeLow = knobs.make ("lowfreq", "Range Low");
        rangeHigh = knobs.make ("highfreq", "Range High");
        protect = knobs.make ("protect", "Protect");
        protectLow = knobs.make ("protlo", "Protect Low");
        protectHigh = knobs.make ("prothi", "Protect High");
        modeBar = shown<ChoiceBar> (*this, state, id ("mode"), accent);
        latencyBar = shown<ChoiceBar> (*this, state, id ("latency"), accent);
        stereoBar = shown<ChoiceBar> (*this, state, id ("stereo"), accent);
        deltaToggle = makeDeltaToggle (state, id ("delta"), accent);
        addAndMakeVisible (*deltaToggle);
        sidechainToggle = shown<Toggle> (*this, state, id ("sc"), "Sidechain", accent);
    }

    latencyWatcher = std::make_unique<spaceui::ParamWatcher> (state, juce::StringArray { id ("latency") }, [this] { repaint(); });
}

CalmisPanel::~CalmisPanel() = default;

void CalmisPanel::paint (juce::Graphics& g)
{
    if (compact)
        return;
    // The line at x 214 sits midway in the 16-pixel gap that layoutFull leaves between the depth
    // column, ending at 206, and the knob rows, starting at 222. Change both places together.
    const int top = display->getBottom() + 18;
    const int end = getHeight() - 10;
    if (top < end)
    {
        g.setColour (Palette::outline.withAlpha ((juce::uint8) 0x99));
        g.fillRect (214, top, 1, end - top);
    }
}

void CalmisPanel::resized()
{
    if (compact)
        layoutCompact();
    else
        layoutFull();
}

// Cuts strips off one rectangle, so the order of the calls is the layout. At 956 x 470 the bars
// and the display leave 172 pixels below, which the depth knob fills and the two rows share at 86
// each.
void CalmisPanel::layoutFull()
{
    auto area = juce::Rectangle<int> (6, 4, std::max (getWidth() - 12, 0), std::max (getHeight() - 8, 0));

    auto top = area.removeFromTop (std::min (32, area.getHeight()));
    modeBar->setBounds (top.removeFromLeft (170).reduced (0, 1));
    top.removeFromLeft (16);
    latencyBar->setBounds (top.removeFromLeft (170).reduced (0, 1));
    top.removeFromLeft (16);
    stereoBar->setBounds (top.removeFromLeft (220).reduced (0, 1));
    sidechainToggle->setBounds (top.removeFromRight (130).reduced (0, 2));
    top.removeFromRight (10);
    deltaToggle->setBounds (top.removeFromRight (110).reduced (0, 2));

    area.removeFromTop (8);
    display->setBounds (area.removeFromTop (240));
    area.removeFromTop (10);

    auto column = area.removeFromLeft (std::min (200, area.getWidth()));
    depth->setBounds (column.withSizeKeepingCentre (column.getWidth(), std::min (column.getHeight(), 190)));
    area.removeFromLeft (16);

    // The height is halved before the cut, so the second row takes what is left, including an odd
    // pixel.
    auto rowOne = area.removeFromTop (area.getHeight() / 2).reduced (0, 2);
    auto rowTwo = area.reduced (0, 2);
    layRow (rowOne, { sharpness.get(), selectivity.get(), tilt.get(), mix.get(), attack.get(), release.get() });
    layRow (rowTwo, { rangeLow.get(), rangeHigh.get(), protect.get(), protectLow.get(), protectHigh.get() });
}

void CalmisPanel::layoutCompact()
{
    auto area = juce::Rectangle<int> (4, 2, std::max (getWidth() - 8, 0), std::max (getHeight() - 4, 0));
    const int H = area.getHeight();
    // At 300 x 230 the area is 226 high: the display gets 105, the gap 4 and the knobs 117, each
    // 73 wide. The limits keep the display height between zero and the space available.
    display->setBounds (area.removeFromTop (std::max (0, std::min (H, H / 2 - 8))));
    area.removeFromTop (std::min (area.getHeight(), 4));
    layRow (area, { depth.get(), sharpness.get(), selectivity.get(), mix.get() });
}
} // namespace zt::ui
