/*
 * Draws the taps as numbered bars and turns mouse input into parameter changes. A press finds a
 * tap with tapAt and opens gestures on its three parameters, drags write through setTapValue, and
 * abandonDrag closes the gestures; dragTap is the record that they are open. Painting and hit
 * testing read the same parameters and share the same geometry helpers, so a bar is grabbed where
 * it is seen. The helpers that turn pixels into values divide by the plot size, so the mouse
 * handlers leave early while the plot is empty.
 */
#include "modules/space/DelayTapEditor.h"
#include "core/FrequencyText.h"

#include "ui/PanelKit.h"
#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt::ui
{
namespace
{
// The plot's top must equal the 24 that bottom() adds to the plot height in the header, or bars
// and grid would part from the baseline.
constexpr float plotLeft = 24.0f, plotTop = 24.0f;
const char* const parts[] = { "pos", "lvl", "pan" };

// Each of red, green and blue moved towards white: 255 - (255 - v) * keep, alpha unchanged.
juce::Colour lightened (juce::Colour c, float keep)
{
    // The result is cut to a whole number: v = 0 with keep 0.7692308 gives 58.8, stored as 58.
    const auto towardsWhite = [keep] (juce::uint8 v) { return (juce::uint8) (int) (255.0f - (255.0f - (float) v) * keep); };
    return juce::Colour (towardsWhite (c.getRed()), towardsWhite (c.getGreen()), towardsWhite (c.getBlue()), c.getAlpha());
}

juce::Font boldSans (float height)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold);
}
} // namespace

float snapPosition (float x)
{
    // Starting best at 1 lets the first usable grid point win. For x = 0.34 the sixteenths offer
    // 5/16 = 0.3125 (0.0275 away) and the twelfths 4/12 = 0.3333 (0.0067 away), so 0.3333 is
    // returned.
    float result = x, best = 1.0f;
    for (const float grid : { 16.0f, 12.0f })
    {
        const float c = (float) std::lround (grid * x) / grid;
        // A grid point at 0 is refused, which keeps a snapped tap off the dry line: 0.035 rounds
        // to 0 on the twelfths but to 1/16 on the sixteenths, and goes to 1/16.
        if (std::abs (c - x) < best && c > 0.0f)
        {
            best = std::abs (c - x);
            result = c;
        }
    }
    return result;
}

juce::String formatPan (float pan)
{
    // Rounding comes before the sign test, so -0.4 reads "C" and not "L0".
    const int k = (int) std::lround (pan);
    if (k == 0)
        return "C";
    return k < 0 ? "L" + juce::String (-k) : "R" + juce::String (k);
}

//==============================================================================
TapEditor::TapEditor (Delay& d, const ModuleUIContext& context)
    : delay (d), state (*context.state), accent (context.accent)
{
    // Polling also shows changes made elsewhere, such as host automation, without a parameter
    // listener.
    startTimer (66);
}

TapEditor::~TapEditor()
{
    // Closing the gestures uses the delay and the parameter state by reference, so both must
    // outlive the editor.
    abandonDrag();
    stopTimer();
}

void TapEditor::timerCallback()
{
    repaint();
}

float TapEditor::plotWidth() const noexcept
{
    // Leaves 24 px at the left and 16 px at the right: a 440 px editor has a 400 px plot. It is 0,
    // not negative, at 40 px or less.
    return (float) std::max (0, std::max (0, getWidth() - 32) - 8);
}

float TapEditor::plotHeight() const noexcept
{
    return (float) std::max (0, std::max (0, getHeight() - 48) - 4);
}

float TapEditor::xForPosition (float fraction) const
{
    return plotLeft + plotWidth() * std::clamp (fraction, 0.0f, 1.0f);
}

float TapEditor::positionFromX (float x, bool snap) const
{
    // Requires a plot width above 0. With a 400 px plot, x = 164 gives 140 / 400 = 0.35, which
    // snaps to 4/12 and returns 33.3 %. The lower limit of 0.005 keeps a tap just off the dry
    // line.
    float fraction = std::clamp ((x - plotLeft) / plotWidth(), 0.005f, 1.0f);
    if (snap)
        fraction = snapPosition (fraction);
    return std::clamp (fraction * 100.0f, 0.5f, 100.0f);
}

float TapEditor::levelFromY (float y) const
{
    // Inverse of the bar height drawn in paint. It is not limited here: a pointer above or below
    // the plot gives more than 100 or less than 0, so callers clamp.
    return (bottom() - y) * 100.0f / plotHeight();
}

//==============================================================================
juce::RangedAudioParameter* TapEditor::tapParameter (int tap, const char* suffix) const
{
    // Taps count from 0 in the code but from 1 in the ids: tap 0 with "pos" asks for "tap1pos".
    return state.getParameter (delay.paramId ("tap" + juce::String (tap + 1) + suffix));
}

float TapEditor::tapValue (int tap, const char* suffix) const
{
    const auto* value = state.getRawParameterValue (delay.paramId ("tap" + juce::String (tap + 1) + suffix));
    // A missing level parameter reads as 0, which the rest of the editor takes as an inactive tap.
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}

void TapEditor::setTapValue (int tap, const char* suffix, float value)
{
    if (auto* p = tapParameter (tap, suffix))
    {
        const auto& range = p->getNormalisableRange();
        // The host works in 0..1, so the plain value is first made legal for the range and then
        // normalised.
        p->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
    }
    repaint();
}

void TapEditor::setTapValueWithGesture (int tap, const char* suffix, float value)
{
    auto* p = tapParameter (tap, suffix);
    if (p != nullptr)
        p->beginChangeGesture();
    setTapValue (tap, suffix, value);
    if (p != nullptr)
        p->endChangeGesture();
}

void TapEditor::gestures (int tap, bool begin)
{
    // Opens or closes all three parameters together, whichever the drag goes on to change. Each
    // opening call needs exactly one closing call, which dragTap keeps track of.
    for (const auto* part : parts)
        if (auto* p = tapParameter (tap, part))
            begin ? p->beginChangeGesture() : p->endChangeGesture();
}

void TapEditor::abandonDrag()
{
    // Does nothing without a drag, so release, hiding, a new press and destruction can all call it
    // without ending a gesture twice.
    if (dragTap >= 0)
        gestures (dragTap, false);
    dragTap = -1;
}

int TapEditor::tapAt (juce::Point<float> point) const
{
    // The starting value doubles as the reach: only a tap strictly closer than 12 px can replace
    // it.
    float best = 12.0f;
    int result = -1;
    const float plotH = plotHeight(), base = bottom();
    for (int i = 0; i < Delay::numTaps; ++i)
    {
        const float level = tapValue (i, "lvl") / 100.0f;
        if (level <= 0.0f)
            continue;
        // Same 3 px minimum as in paint, so a very quiet tap can still be caught.
        const float barH = std::max (3.0f, plotH * level);
        if (point.y < base - barH - 18.0f || point.y > base + 6.0f)
            continue;
        const float d = std::abs (point.x - xForPosition (tapValue (i, "pos") / 100.0f));
        if (d < best)
        {
            best = d;
            result = i;
        }
    }
    return result;
}

//==============================================================================
void TapEditor::visibilityChanged()
{
    if (! isVisible())
        abandonDrag();
}

void TapEditor::mouseDown (const juce::MouseEvent& e)
{
    abandonDrag();
    if (plotEmpty())
        return;
    const int tap = tapAt (e.position);
    if (tap < 0)
        return;
    selectedTap = dragTap = tap;
    // The kind of drag is fixed at the press; letting go of shift halfway does not turn panning
    // into moving.
    panDrag = e.mods.isShiftDown() || e.mods.isRightButtonDown();
    dragStartPan = tapValue (tap, "pan");
    dragStartX = e.position.x;
    gestures (tap, true);
    repaint();
}

void TapEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (dragTap < 0)
        return;
    // visibilityChanged reports only this component's own flag, so a hidden parent has to be
    // looked for here.
    for (auto* c = static_cast<juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return abandonDrag();
    if (plotEmpty())
        return;

    if (panDrag)
    {
        // Panning is relative to the press at 0.8 units per pixel: from the centre, 50 px to the
        // right gives R40.
        setTapValue (dragTap, "pan", std::clamp ((e.position.x - dragStartX) * 0.8f + dragStartPan, -100.0f, 100.0f));
        return;
    }
    // Ctrl or Alt turns snapping off, and is read on every move, so it can be pressed or released
    // during the drag.
    const bool raw = e.mods.isCtrlDown() || e.mods.isAltDown();
    setTapValue (dragTap, "pos", positionFromX (e.position.x, ! raw));
    // The floor is 1 and not 0, because level 0 means removed and the bar would vanish under the
    // pointer.
    setTapValue (dragTap, "lvl", std::clamp (levelFromY (e.position.y), 1.0f, 100.0f));
}

void TapEditor::mouseUp (const juce::MouseEvent&)
{
    abandonDrag();
}

void TapEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (plotEmpty())
        return;
    if (const int tap = tapAt (e.position); tap >= 0)
    {
        // Removing a tap only zeroes its level; position and pan keep their old values until the
        // slot is used again.
        setTapValueWithGesture (tap, "lvl", 0.0f);
        if (tap == selectedTap)
            selectedTap = -1;
        repaint();
        return;
    }
    // A new tap takes the lowest inactive slot. With all of them active the double-click changes
    // nothing.
    for (int i = 0; i < Delay::numTaps; ++i)
        if (tapValue (i, "lvl") <= 0.0f)
        {
            setTapValueWithGesture (i, "pos", positionFromX (e.position.x, true));
            // At least 5 %, so a double-click near the baseline still makes a visible tap.
            setTapValueWithGesture (i, "lvl", std::clamp (levelFromY (e.position.y), 5.0f, 100.0f));
            setTapValueWithGesture (i, "pan", 0.0f);
            selectedTap = i;
            repaint();
            return;
        }
}

void TapEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (plotEmpty())
        return;
    int tap = tapAt (e.position);
    // Away from any bar the wheel pans the selected tap, whose level may have gone to 0 since it
    // was selected; hence the check below.
    if (tap < 0)
        tap = selectedTap;
    if (tap < 0 || tap >= Delay::numTaps || tapValue (tap, "lvl") <= 0.0f)
        return;
    selectedTap = tap;
    const float d = wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX;
    // A wheel delta of 0.25 moves the pan by 15.
    setTapValueWithGesture (tap, "pan", std::clamp (tapValue (tap, "pan") + d * 60.0f, -100.0f, 100.0f));
}

//==============================================================================
juce::String TapEditor::statusText() const
{
    if (selectedTap >= 0 && selectedTap < Delay::numTaps && tapValue (selectedTap, "lvl") > 0.0f)
    {
        const float position = tapValue (selectedTap, "pos");
        juce::String fraction;
        // The order makes the simplest fraction win: 37.5 % fails for 2, 4 and 3 and matches 8 as
        // "3/8". The tolerance lets 33.3 % (0.999 thirds) count as "1/3"; without a match the text
        // stays empty.
        for (const int c : { 2, 4, 3, 8, 6, 16, 12 })
        {
            const float d = position * 0.01f * (float) c;
            if (std::abs (d - std::round (d)) < 0.002f)
            {
                fraction = juce::String ((int) std::lround (d)) + "/" + juce::String (c);
                break;
            }
        }
        return "TAP " + juce::String (selectedTap + 1) + "   " + formatFixed (position, 1) + " %   " + fraction
               + "   LEVEL " + juce::String (juce::roundToInt (tapValue (selectedTap, "lvl"))) + " %   PAN "
               + formatPan (tapValue (selectedTap, "pan"));
    }
    return "MAIN ECHO " + juce::String (juce::roundToInt (delay.mainEcho.get())) + " %";
}

void TapEditor::paint (juce::Graphics& g)
{
    const float plotW = plotWidth(), plotH = plotHeight(), base = bottom();
    const auto variant = accentVariant (accent);

    // Everything that depends only on the size: card, captions, grid, baseline, dry line.
    spaceui::LayerCache::Key key;
    // The layer is drawn with the accent colour, so the accent is part of its key.
    key << (int) accent.getARGB();
    background.draw (g, getLocalBounds(), std::move (key), [&] (juce::Graphics& layer)
    {
        spaceui::paintCard (layer, getLocalBounds().toFloat(), accent, 8.0f);
        spaceui::drawLabel (layer, "Taps", { 24, 5, 120, 14 }, Palette::textDim, juce::Justification::centredLeft, 10.0f);
        spaceui::drawLabel (layer,
                            "Drag to move  -  up / down: level  -  shift-drag or wheel: pan  -  double-click: add / remove",
                            { 84, 5, (int) plotW - 60, 14 }, Palette::textDim.withAlpha (0.8f),
                            juce::Justification::centredRight, 9.0f);

        for (int i = 1; i < 16; ++i)
        {
            layer.setColour (Palette::outline.withAlpha (i % 4 == 0 ? 0.95f : 0.4f));
            if (plotH > 0.0f)
                layer.fillRect (juce::Rectangle<float> ((float) (int) xForPosition ((float) i / 16.0f), plotTop, 1.0f, plotH));
        }
        // Thirds are missing from the sixteenth grid, so they get accent lines of their own in the
        // lower 40 % of the plot.
        for (int j = 1; j <= 2; ++j)
        {
            layer.setColour (accent.withAlpha (0.18f));
            const float y0 = plotH * 0.6f + plotTop;
            if (y0 < base)
                layer.fillRect (juce::Rectangle<float> ((float) (int) xForPosition ((float) j / 3.0f), y0, 1.0f, base - y0));
        }
        layer.setColour (Palette::outline);
        if (plotW > 0.0f)
            layer.fillRect (juce::Rectangle<float> (plotLeft, (float) (int) base, plotW, 1.0f));

        layer.setFont (monoFont (9.0f));
        layer.setColour (Palette::textDim.withAlpha (0.8f));
        const char* quarters[] = { "1/4", "1/2", "3/4" };
        for (int j = 1; j <= 3; ++j)
            layer.drawText (quarters[j - 1],
                            juce::Rectangle<float> (xForPosition ((float) j / 4.0f) - 20.0f, base + 3.0f, 40.0f, 11.0f),
                            juce::Justification::centred, true);

        layer.setColour (Palette::text.withAlpha (0.8f));
        layer.fillRoundedRectangle (xForPosition (0.0f) - 1.5f, plotTop, 3.0f, plotH, 1.5f);
        layer.setFont (boldSans (9.5f));
        layer.drawText ("DRY", juce::Rectangle<float> (xForPosition (0.0f) + 4.0f, plotTop, 40.0f, 12.0f),
                        juce::Justification::centredLeft, true);
        // Beside the main echo bar, never under it.
        layer.setColour (Palette::textDim);
        layer.drawText ("ECHO", juce::Rectangle<float> (xForPosition (1.0f) - 46.0f, plotTop, 40.0f, 12.0f),
                        juce::Justification::centredRight, true);
    });

    // Drawn on every repaint and not in the cached layer, since the level can change at any time;
    // 2 px remain visible at 0 %.
    const float hM = std::max (2.0f, plotH * delay.mainEcho.get() / 100.0f);
    const juce::Rectangle<float> mainBar (xForPosition (1.0f) - 3.0f, base - hM, 6.0f, hM);
    g.setGradientFill (accentGradient (accent, mainBar, 1.0f));
    g.fillRoundedRectangle (mainBar, 2.0f);

    for (int i = 0; i < Delay::numTaps; ++i)
    {
        const float level = tapValue (i, "lvl") / 100.0f;
        if (level <= 0.0f)
            continue;
        const float pan = tapValue (i, "pan");
        const float x = xForPosition (tapValue (i, "pos") / 100.0f);
        const float barH = std::max (3.0f, plotH * level);
        const float top = base - barH;
        // Pan chooses the colour: -100 gives the accent, 0 an even blend and 100 the variant.
        const auto c = accent.interpolatedWith (variant, pan / 100.0f * 0.5f + 0.5f);
        const bool selected = i == selectedTap;

        g.setColour (c.withAlpha (selected ? 0.32f : 0.18f));
        g.fillRoundedRectangle (x - 8.0f, top - 2.0f, 16.0f, std::max (0.0f, barH + 4.0f), 4.0f);
        g.setColour (c);
        g.fillRoundedRectangle (x - 4.0f, top, 8.0f, barH, 3.0f);
        g.setColour (selected ? Palette::text : lightened (c, 0.7692308f));
        g.fillEllipse (x - 6.0f, top - 6.0f, 12.0f, 12.0f);
        g.setColour (Palette::background);
        g.setFont (boldSans (8.5f));
        g.drawText (juce::String (i + 1), juce::Rectangle<float> (x - 6.0f, top - 6.0f, 12.0f, 12.0f),
                    juce::Justification::centred, true);
        g.setColour (lightened (c, 0.8333333f));
        g.setFont (monoFont (9.0f));
        g.drawText (formatPan (pan), juce::Rectangle<float> (x - 20.0f, top - 21.0f, 40.0f, 11.0f),
                    juce::Justification::centred, true);
    }

    g.setFont (monoFont (10.0f));
    g.setColour (accent);
    g.drawText (statusText(), juce::Rectangle<float> (plotLeft, (float) getHeight() - 15.0f, plotW, 12.0f),
                juce::Justification::centredRight, true);
}
} // namespace zt::ui
