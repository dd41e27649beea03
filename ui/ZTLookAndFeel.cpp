/*
 * Draws buttons, sliders, menus and combo boxes for JUCE, which calls the overrides while
 * painting. Per-component state travels through component properties: setAccent stores a colour as
 * text, accentOf reads it back, and boolean flags choose between drawing variants. The drawing
 * methods take their colours from that accent and from Palette, while the constructor's table
 * serves drawing that looks colours up by id. The class has no data of its own, so each paint
 * derives its geometry afresh from the size and slider position passed in. Later shapes cover
 * earlier ones, so the order of the fill and stroke calls matters.
 */
#include "ui/ZTLookAndFeel.h"

#include <cmath>

namespace zt::ui
{
namespace
{
using juce::Colour;
using juce::Point;

// Angles are in radians, clockwise from twelve o'clock, as JUCE's rotary angles and addCentredArc
// use them. Sine goes to x and cosine is subtracted from y because y grows downwards: radius 10 at
// angle pi/2 gives (cx + 10, cy).
Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

void radialLine (juce::Graphics& g, float cx, float cy, float angle, float fromRadius, float toRadius, float thickness)
{
    g.drawLine ({ onCircle (cx, cy, fromRadius, angle), onCircle (cx, cy, toRadius, angle) }, thickness);
}

void fillCentredEllipse (juce::Graphics& g, Point<float> centre, float diameter)
{
    g.fillEllipse (centre.x - 0.5f * diameter, centre.y - 0.5f * diameter, diameter, diameter);
}

// The end points are the corners of the area in drawing coordinates, so pass the rectangle of the
// shape being filled to have the blend span it exactly. The final false makes the gradient linear,
// not radial.
juce::ColourGradient diagonal (Colour from, Colour to, juce::Rectangle<float> area)
{
    return { from, area.getTopLeft(), to, area.getBottomRight(), false };
}

// A component that never set the property reads as false, so callers need to set only the flags
// they want on.
bool flag (const juce::Component& c, const juce::Identifier& key)
{
    return (bool) c.getProperties().getWithDefault (key, false);
}

// The installed fonts are enumerated once, on the first call, and the name is then kept for the
// life of the program. monoFont and getLabelFont must both use this string, since the latter
// recognises mono labels by comparing names.
const juce::String& monoTypefaceName()
{
    static const juce::String name = []
    {
        const auto installed = juce::Font::findAllTypefaceNames();
        return installed.contains ("Menlo") ? juce::String ("Menlo") : juce::Font::getDefaultMonospacedFontName();
    }();
    return name;
}
} // namespace

juce::Colour accentVariant (juce::Colour colour)
{
    float h = 0.0f, s = 0.0f, b = 0.0f;
    colour.getHSB (h, s, b);
    // Hue runs from 0 to 1. Only the downward step can leave that range: 0.05 becomes -0.05 and is
    // wrapped to 0.95 below, whereas the upward step ends at 0.88 at most.
    h = (h > 0.78f || h < 0.1f) ? h - 0.1f : h + 0.1f;
    if (h < 0.0f)
        h += 1.0f;
    // The 5 % boost can pass 1 for colours that are already saturated or bright, so both values
    // are capped.
    return Colour::fromHSV (h, juce::jmin (1.05f * s, 1.0f), juce::jmin (1.05f * b, 1.0f), 1.0f);
}

juce::ColourGradient accentGradient (juce::Colour colour, juce::Rectangle<float> area, float alpha)
{
    // Negative factors become zero because withMultipliedAlpha expects a non-negative multiplier.
    // As the variant is opaque, a translucent input fades only the first end further: input alpha
    // 0.5 with factor 0.8 gives 0.4 at the top-left and 0.8 at the bottom-right.
    alpha = juce::jmax (alpha, 0.0f);
    return diagonal (colour.withMultipliedAlpha (alpha), accentVariant (colour).withMultipliedAlpha (alpha), area);
}

juce::Font monoFont (float height)
{
    return juce::Font (monoTypefaceName(), height, juce::Font::plain);
}

float perceivedBrightness (juce::Colour c)
{
    const float r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    // The weights add up to 1, so white gives 1 and black 0. Alpha plays no part. Pure green gives
    // about 0.83 and pure red about 0.49, which puts them on opposite sides of the threshold in
    // textOnAccent.
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
}

juce::Colour textOnAccent (juce::Colour accent)
{
    return perceivedBrightness (accent) > 0.72f ? Palette::ink : juce::Colours::white;
}

juce::Colour accentOf (const juce::Component& component)
{
    // The default is turned into text as well, so stored and fallback accents go through the same
    // hex parsing.
    const auto text = component.getProperties().getWithDefault (accentProperty, Palette::accent.toString()).toString();
    return Colour ((juce::uint32) text.getHexValue32());
}

// Setting a property does not repaint the component, so a caller that changes the accent of a
// visible component must also request a repaint.
void setAccent (juce::Component& component, juce::Colour accent)
{
    component.getProperties().set (accentProperty, accent.toString());
}

//==============================================================================
ZTLookAndFeel::ZTLookAndFeel()
{
    using namespace juce;
    // These are look-and-feel defaults: a colour set on an individual component still takes
    // precedence wherever JUCE looks up the id.
    const std::pair<int, Colour> table[] = {
        { ResizableWindow::backgroundColourId, Palette::background },
        { PopupMenu::backgroundColourId, Palette::surface },
        { PopupMenu::textColourId, Palette::text },
        { PopupMenu::highlightedBackgroundColourId, Palette::raised },
        { PopupMenu::highlightedTextColourId, Palette::text },
        { ComboBox::backgroundColourId, Palette::surface },
        { ComboBox::textColourId, Palette::text },
        { ComboBox::outlineColourId, Palette::outline },
        { ComboBox::arrowColourId, Palette::textDim },
        { TextButton::buttonColourId, Palette::surface },
        { TextButton::textColourOffId, Palette::text },
        { TextButton::textColourOnId, Palette::background },
        { Label::textColourId, Palette::text },
        { TextEditor::backgroundColourId, Palette::surface },
        { TextEditor::textColourId, Palette::text },
        { TextEditor::outlineColourId, Palette::outline },
        { TextEditor::focusedOutlineColourId, Palette::accent },
        { Slider::textBoxTextColourId, Palette::text },
        { Slider::textBoxOutlineColourId, Colours::transparentBlack },
        { AlertWindow::backgroundColourId, Palette::surface },
        { AlertWindow::textColourId, Palette::text },
    };
    for (const auto& [id, colour] : table)
        setColour (id, colour);
}

ZTLookAndFeel::~ZTLookAndFeel() = default;

float ZTLookAndFeel::buttonCornerRadius (float height)
{
    // The one pixel taken off matches the half-pixel inset on each side in drawButtonBackground.
    // Height 29 gives a body of 28 and radius 14, a full pill; height 30 gives 14.5, which is over
    // the limit, so the radius drops to 9.
    const float body = juce::jmax (height - 1.0f, 0.0f);
    return 0.5f * body > 14.0f ? 9.0f : 0.5f * body;
}

juce::Range<float> ZTLookAndFeel::valueArc (float angle, float startAngle, float endAngle, bool bipolar)
{
    const float reference = bipolar ? 0.5f * (startAngle + endAngle) : startAngle;
    // Rounding can leave the angle a hair away from the reference, so a small tolerance counts as
    // equal and drawRotarySlider then skips the value strokes.
    if (std::abs (angle - reference) < 1.0e-5f)
        return { reference, reference };
    // Sorting keeps the range valid on either side of the reference. With travel from -2 to 2 and
    // angle -1, the bipolar arc is -1 to 0 and the ordinary one is -2 to -1.
    return { juce::jmin (angle, reference), juce::jmax (angle, reference) };
}

void ZTLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                          bool highlighted, bool down)
{
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    // The half-pixel inset centres the one-pixel outline on whole pixels, keeping it sharp and
    // inside the component. The clamps stop tiny buttons from producing negative sizes.
    const juce::Rectangle<float> body (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    const float corner = buttonCornerRadius (h);
    const auto accent = accentOf (button);

    // This condition must stay the same as the one in drawButtonText, which picks its text colour
    // to suit this fill.
    if (button.getToggleState() || flag (button, heroProperty))
    {
        // Pressed is tested before highlighted, so a button that is both gets the dimmer 0.8 fill.
        g.setGradientFill (accentGradient (accent, body, down ? 0.8f : (highlighted ? 1.0f : 0.92f)));
        g.fillRoundedRectangle (body, corner);
        // A white sheen over the accent fades out at mid-height: for height 29 it runs from y 0.5
        // to 14.5. The uint8 cast selects the withAlpha overload on a 0 to 255 scale instead of
        // the float one on 0 to 1.
        g.setGradientFill ({ juce::Colours::white.withAlpha ((juce::uint8) 56), 0.5f, 0.5f,
                             juce::Colours::transparentWhite, 0.5f, 0.5f + 0.5f * (h - 1.0f), false });
        g.fillRoundedRectangle (body, corner);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 64));
        g.drawRoundedRectangle (body, corner, 1.0f);
        return;
    }

    g.setColour (down ? Palette::raised
                      : (highlighted ? Palette::raised.brighter (0.05f) : Palette::surface.withAlpha ((juce::uint8) 217)));
    g.fillRoundedRectangle (body, corner);
    g.setColour (highlighted ? accent.withAlpha ((juce::uint8) 153) : Palette::outline);
    g.drawRoundedRectangle (body, corner, 1.0f);
}

void ZTLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int w = button.getWidth(), h = button.getHeight();
    // The text grows with the button until the cap: height 20 gives 9.6, and from just over 29 it
    // stays at 14.
    g.setFont (juce::Font (juce::jmin (0.48f * (float) h, 14.0f), juce::Font::bold));
    const bool lit = button.getToggleState() || flag (button, heroProperty);
    g.setColour (lit ? textOnAccent (accentOf (button)) : Palette::text);
    g.drawFittedText (button.getButtonText(), 6, 0, juce::jmax (w - 12, 0), juce::jmax (h, 0),
                      juce::Justification::centred, 1);
}

void ZTLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (Palette::surface);
    g.setColour (Palette::outline);
    g.drawRect (0, 0, width, height, 1);
}

juce::Font ZTLookAndFeel::getPopupMenuFont()
{
    return juce::Font (14.0f);
}

// sliderPos is a pixel coordinate along the slider's axis, not a proportion. Styles other than
// LinearHorizontal all take the vertical path after the early return.
void ZTLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float, float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto accent = accentOf (slider);
    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    if (style == juce::Slider::LinearHorizontal)
    {
        const float top = fy + (fh - 4.0f) / 2.0f;
        g.setColour (Palette::raised);
        g.fillRoundedRectangle (fx, top, fw, 4.0f, 2.0f);
        g.setColour (accent);
        // When the position lies left of the track, the width clamps to zero and no accent is
        // drawn.
        g.fillRoundedRectangle (juce::jmin (sliderPos, fx), top, juce::jmax (sliderPos - fx, 0.0f), 4.0f, 2.0f);
        g.setColour (Palette::text);
        fillCentredEllipse (g, { sliderPos, top + 2.0f }, 12.0f);
        return;
    }

    const float left = fx + (fw - 4.0f) / 2.0f;
    g.setColour (Palette::raised);
    g.fillRoundedRectangle (left, fy, 4.0f, fh, 2.0f);
    g.setColour (accent);
    // Larger values sit higher on a vertical slider, so the fill runs from the thumb down to the
    // bottom: with y 0, height 100 and position 30 it covers 30 to 100.
    g.fillRoundedRectangle (left, sliderPos, 4.0f, juce::jmax (fy + fh - sliderPos, 0.0f), 2.0f);
    g.setColour (Palette::text);
    // The 18-pixel thumb starts 7 pixels left of the 4-pixel track, which centres it on the track.
    g.fillRoundedRectangle (left - 7.0f, sliderPos - 4.0f, 18.0f, 8.0f, 2.0f);
}

void ZTLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float startAngle, float endAngle, juce::Slider& slider)
{
    namespace Colours = juce::Colours;
    const bool heritage = flag (slider, heritageProperty);
    const bool bipolar = flag (slider, bipolarProperty);
    const auto accent = accentOf (slider);

    // The knob is the largest square that fits inside a 2-pixel margin, centred on the longer
    // side. Width 64 and height 80 at the origin give size 60, left 2, top 10 and centre (32, 40).
    const float wq = (float) juce::jmax (width - 4, 0), hq = (float) juce::jmax (height - 4, 0);
    const float size = juce::jmin (wq, hq);
    const float left = (float) x + 2.0f + (wq - size) / 2.0f;
    const float top = (float) y + 2.0f + (hq - size) / 2.0f;
    const float R = size / 2.0f;
    const float cx = left + R, cy = top + R;
    const float travel = endAngle - startAngle;
    // Here sliderPos is a proportion from 0 to 1, unlike in drawLinearSlider, and it becomes an
    // angle within the travel.
    const float a = startAngle + sliderPos * travel;
    const juce::Rectangle<float> square (left, top, size, size);

    if (heritage)
    {
        g.setColour (Colours::white.withAlpha ((juce::uint8) 153));
        for (int i = 0; i <= 10; ++i)
        {
            const bool major = i == 0 || i == 5 || i == 10;
            // Both tick lengths end at R, and the longer ones at the ends and middle start further
            // in. Even those start at 0.43 of the size, clear of the body, whose radius is 0.37 of
            // it.
            radialLine (g, cx, cy, startAngle + travel * (float) i / 10.0f, (major ? 0.43f : 0.46f) * size, R,
                        major ? 1.4f : 0.8f);
        }

        const float k = 0.13f * size;
        const float B = juce::jmax (size - 2.0f * k, 0.0f);
        g.setColour (Colours::black.withAlpha ((juce::uint8) 71));
        // The shadow is 2 pixels larger than the body on every side and shifted down by 0.045 of
        // the size, so it must be painted before the body covers its middle.
        g.fillEllipse (left + k - 2.0f, top + k + 0.045f * size - 2.0f, B + 4.0f, B + 4.0f);
        const juce::Rectangle<float> body (left + k, top + k, B, B);
        g.setGradientFill (diagonal (Colour (0xff3a3c41), Colour (0xff050506), body));
        g.fillEllipse (body);

        g.setColour (Colours::white.withAlpha ((juce::uint8) 13));
        // These ridges depend only on the index, so they stay still while the pointer and lamp
        // turn. They start just outside the cap: 0.4 * B is about 0.296 of the size against a cap
        // radius of 0.29.
        for (int i = 0; i < 24; ++i)
            radialLine (g, cx, cy, juce::MathConstants<float>::twoPi * (float) i / 24.0f, 0.4f * B, 0.5f * B, 1.0f);

        const float j = 0.08f * size;
        const float C = juce::jmax (B - 2.0f * j, 0.0f);
        const juce::Rectangle<float> cap (left + k + j, top + k + j, C, C);
        g.setGradientFill (diagonal (Colour (0xff2c2e33), Colour (0xff0b0c0e), cap));
        g.fillEllipse (cap);
        g.setColour (Colours::white.withAlpha ((juce::uint8) 26));
        g.drawEllipse (cap, 1.0f);

        g.setColour (Palette::cream);
        radialLine (g, cx, cy, a, 0.1f * C, 0.46f * C, 2.2f);

        // At 0.47 * B the lamp sits on the rim between cap and body edge. The wide translucent
        // halo goes first so that the solid core stays on top.
        const auto lamp = onCircle (cx, cy, 0.47f * B, a);
        g.setColour (accent.withAlpha ((juce::uint8) 89));
        fillCentredEllipse (g, lamp, 9.0f);
        g.setColour (accent);
        fillCentredEllipse (g, lamp, 4.5f);
        return;
    }

    const float t = juce::jmax (0.07f * size, 3.0f);
    // This leaves room outside the arc for the glow, which is 2.8 * t wide and so reaches 1.4 * t
    // beyond r, ending 0.2 * t + 1 inside the square. At size 60, t is 4.2 and r is 22.28.
    const float r = R - 1.6f * t - 1.0f;
    const juce::PathStrokeType stroke (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    g.setColour (Palette::text.withAlpha ((juce::uint8) 46));
    for (int i = 0; i <= 20; ++i)
        fillCentredEllipse (g, onCircle (cx, cy, r + 1.25f * t, startAngle + travel * (float) i / 20.0f), 1.6f);

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (Colour (0xff23262d));
    g.strokePath (track, stroke);

    const auto arc = valueArc (a, startAngle, endAngle, bipolar);
    if (! arc.isEmpty())
    {
        juce::Path value;
        value.addCentredArc (cx, cy, r, r, 0.0f, arc.getStart(), arc.getEnd(), true);
        g.setGradientFill (accentGradient (accent, square, 0.28f));
        // The wide, faint glow is stroked first; the full-strength arc then reuses the track's
        // stroke, so it covers the track at exactly the same width.
        g.strokePath (value, juce::PathStrokeType (2.8f * t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setGradientFill (accentGradient (accent, square, 1.0f));
        g.strokePath (value, stroke);
    }

    g.setColour (Colours::white.withAlpha ((juce::uint8) 230));
    // This dot is drawn even when the arc is empty, so a value resting on the reference still
    // shows its position.
    fillCentredEllipse (g, onCircle (cx, cy, r, a), 0.9f * t);

    // The body ends 0.3 * t + 2 inside the track's inner edge. At size 60, j is 13.08 and D is
    // 33.84; below a size of about 20, D clamps to zero.
    const float j = 2.4f * t + 3.0f;
    const float D = juce::jmax (size - 2.0f * j, 0.0f);
    const juce::Rectangle<float> body (left + j, top + j, D, D);
    g.setGradientFill (diagonal (Colour (0xff30343c), Colour (0xff0c0d10), body));
    g.fillEllipse (body);
    const float inner = juce::jmax (D - 2.0f, 0.0f);
    g.setColour (Colours::white.withAlpha ((juce::uint8) 20));
    g.drawEllipse (left + j + 1.0f, top + j + 1.0f, inner, inner, 1.0f);
    g.setColour (Colours::black.withAlpha ((juce::uint8) 153));
    g.drawEllipse (body, 1.0f);

    g.setColour (Palette::text);
    radialLine (g, cx, cy, a, 0.16f * D, 0.44f * D, 2.2f);
}

juce::Label* ZTLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    // The mono font also marks the label for getLabelFont, which would otherwise replace it with
    // the caption font.
    label->setFont (monoFont (11.0f));
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::textColourId, Palette::text);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    return label;
}

juce::Font ZTLookAndFeel::getLabelFont (juce::Label& label)
{
    // Figures keep the mono face their owner gave them; every other label is a plain caption.
    const auto own = label.getFont();
    // Only the typeface name is compared, so a mono label keeps its own height, such as the 11 set
    // in createSliderTextBox.
    if (own.getTypefaceName() == monoTypefaceName())
        return own;
    return juce::Font (12.0f);
}

void ZTLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));
    g.setColour (Palette::surface);
    g.fillRoundedRectangle (body, 8.0f);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (body, 8.0f, 1.0f);

    const float w = (float) width, mid = (float) height / 2.0f;
    juce::Path arrow;
    // The arrow is placed from the right edge and ignores the button rectangle passed in. For 120
    // by 24 its corners are (102, 10), (110, 10) and (106, 15).
    arrow.addTriangle (w - 18.0f, mid - 2.0f, w - 10.0f, mid - 2.0f, w - 14.0f, mid + 3.0f);
    g.setColour (Palette::textDim);
    g.fillPath (arrow);
}

juce::Font ZTLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (13.0f);
}
} // namespace zt::ui
