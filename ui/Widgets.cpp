/*
 * Draws the parameter controls and the live displays, and turns mouse input into parameter
 * changes. The controls write through a JUCE attachment and take their shown state from its
 * callback, so a click and host automation reach the screen by the same path. The displays pull
 * instead: a timer started in the constructor polls a reading or drains a FIFO, updates state held
 * in the component and asks for a repaint, and painting then reads that state without changing it.
 * Smoothing steps are per tick, so changing a timer interval also changes how fast a display
 * moves.
 */
#include "ui/Widgets.h"
#include "core/Levels.h"

#include <array>
#include <cmath>

namespace zt::ui
{
namespace
{
using juce::Colour;

juce::Font sans (float height, bool bold = false)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

// Periodic Hann window over one transform frame.
const std::array<float, (size_t) Spectrum::fftSize>& hannWindow()
{
    // Built once, on the first call, and shared by reference afterwards, so the cosines are not
    // computed again for each frame.
    static const auto table = []
    {
        std::array<float, (size_t) Spectrum::fftSize> w {};
        // Dividing by the full size, not size minus one, makes the window periodic: entry 0 is 0,
        // entry 2048 is 1, and the zero that would close the curve belongs to the next frame.
        for (int i = 0; i < Spectrum::fftSize; ++i)
            w[(size_t) i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) Spectrum::fftSize);
        return w;
    }();
    return table;
}

// A reading the audio side made non-finite counts as the floor.
float finiteOr (float value, float floor)
{
    // Catches NaN as well as both infinities. A NaN let into a smoothed value would stay there,
    // since each later step is computed from the previous one.
    return std::isfinite (value) ? value : floor;
}
} // namespace

//==============================================================================
void GestureSlider::endDrag()
{
    if (! dragging)
        return;
    // Set before the release is sent, so that mouse movements still to come from the held button
    // are dropped by `mouseDrag`. The flag `dragging` is cleared by `stoppedDragging`, which the
    // base class calls while handling the release.
    cut = true;
    // A release ends the slider's drag and, through its listeners, the attachment's gesture.
    const auto now = juce::Time::getCurrentTime();
    juce::Slider::mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                             this, this, now, {}, now, 1, false));
}

void GestureSlider::mouseDown (const juce::MouseEvent& e)
{
    // A new press starts afresh; without this reset, a slider whose drag was once cut short would
    // ignore later drags too. It comes before the base call because that call may start the drag.
    cut = false;
    juce::Slider::mouseDown (e);
}

void GestureSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (cut)
        return;
    // Hiding a parent does not call `visibilityChanged` on its children, and `isVisible` reports
    // just a component's own flag, so the whole chain up to the top is checked at each movement.
    for (auto* c = static_cast<juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return endDrag();
    juce::Slider::mouseDrag (e);
}

void GestureSlider::visibilityChanged()
{
    juce::Slider::visibilityChanged();
    if (! isVisible())
        endDrag();
}

//==============================================================================
Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& knobName,
            bool heritageStyle, juce::Colour accent, bool compactRows)
    : name (knobName), heritage (heritageStyle), compact (compactRows)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The last argument stops the knob at the ends of its travel instead of letting it wrap from
    // maximum to minimum.
    slider.setRotaryParameters (startAngle, endAngle, true);
    slider.getProperties().set (heritageProperty, heritage);
    setAccent (slider, accent);
    slider.setPopupDisplayEnabled (false, false, nullptr);
    slider.setVelocityBasedMode (false);
    // A drag of 220 pixels covers the whole range. This distance applies because velocity mode is
    // switched off above.
    slider.setMouseDragSensitivity (220);
    addAndMakeVisible (slider);

    // An unknown ID leaves the slider unattached and the value text empty; the knob still lays out
    // and paints its caption.
    if (auto* parameter = state.getParameter (paramId))
    {
        // The attachment installs its own range, text function and double-click value on the
        // slider, so it must be created before the settings below, which replace some of them.
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, paramId, slider);

        const auto& range = parameter->getNormalisableRange();
        // The default is stored normalised (0 to 1) and the slider works in plain units, hence the
        // conversion. An Alt-click resets the value as a double click does.
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                          juce::ModifierKeys::altModifier);
        // Zero must lie strictly inside the range: -12 to 12 is marked bipolar, 0 to 10 is not.
        if (range.start < 0.0f && range.end > 0.0f)
            slider.getProperties().set (bipolarProperty, true);

        // The parameter formats its own text from a normalised value, so the slider's plain value
        // is converted back first. The lambda keeps a raw pointer, so the parameter must outlive
        // the slider.
        slider.textFromValueFunction = [parameter] (double value)
        {
            return parameter->getText (parameter->convertTo0to1 ((float) value), 64);
        };
        slider.onValueChange = [this]
        {
            valueLabel.setText (slider.getTextFromValue (slider.getValue()), juce::dontSendNotification);
        };
        // The attachment set the initial value before `onValueChange` was assigned, so the label
        // has to be filled once by hand.
        valueLabel.setText (slider.getTextFromValue (slider.getValue()), juce::dontSendNotification);
        slider.setTooltip (parameter->getName (64));
    }

    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setFont (monoFont (compact ? 10.0f : 11.5f));
    valueLabel.setColour (juce::Label::textColourId, Palette::text.withAlpha ((juce::uint8) 235));
    valueLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (valueLabel);
}

// Members are destroyed in reverse order of declaration, and `attachment` is declared after
// `slider`.
Knob::~Knob()
{
    // The attachment goes before the slider: a drag still open ends while it can hear.
    slider.endDrag();
}

// Hiding the knob leaves the slider's own visible flag set, so the slider is not told. Ending the
// drag here closes the gesture at once instead of at the next mouse movement.
void Knob::visibilityChanged()
{
    if (! isVisible())
        slider.endDrag();
}

// Space is given out from the bottom up: caption, then value text, then whatever is left for the
// slider. At a height of 80 in normal size the caption takes 16, the value 15 and the slider 49.
// At 20 the caption keeps 16, the value gets 4 and the slider 0, so no height goes negative.
void Knob::resized()
{
    const int H = getHeight(), W = getWidth();
    const int n = juce::jmin (H, compact ? 14 : 16);
    const int r = H - n;
    const int v = juce::jmin (r, compact ? 13 : 15);
    valueLabel.setBounds (0, r - v, W, v);
    slider.setBounds (0, 0, W, r - v);
}

void Knob::paint (juce::Graphics& g)
{
    const int H = getHeight();
    // Must match the caption height in `resized`, or the caption would run into the value text.
    const int n = juce::jmin (H, compact ? 14 : 16);
    const float height = compact ? 10.0f : 11.5f;
    if (heritage)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 230));
        g.setFont (sans (height, true));
        g.drawFittedText (name.toUpperCase(), 0, H - n, getWidth(), n, juce::Justification::centred, 1);
    }
    else
    {
        g.setColour (Palette::textDim);
        g.setFont (sans (height));
        g.drawFittedText (name, 0, H - n, getWidth(), n, juce::Justification::centred, 1);
    }
}

//==============================================================================
Toggle::Toggle (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& text,
                juce::Colour colour)
    : label (text), accent (colour), parameter (state.getParameter (paramId))
{
    if (parameter != nullptr)
    {
        // The callback receives the plain value and is the one place where `on` changes; a click
        // does not set it directly.
        attachment = std::make_unique<juce::ParameterAttachment> (*parameter, [this] (float value)
        {
            on = value > 0.5f;
            repaint();
        });
        // The attachment reports changes, not the value it starts from, so this call brings `on`
        // in line with the parameter.
        attachment->sendInitialUpdate();
    }
}

Toggle::~Toggle() = default;

void Toggle::mouseUp (const juce::MouseEvent& e)
{
    // JUCE still delivers mouse events to a disabled component, so the enabled state has to be
    // tested here.
    if (attachment == nullptr || ! isEnabled())
        return;
    // The release goes to the component that was pressed, wherever the pointer is by then. Testing
    // the position lets a user cancel by dragging off the switch.
    const auto p = e.position;
    if (p.x >= 0.0f && p.x < (float) getWidth() && p.y >= 0.0f && p.y < (float) getHeight())
        attachment->setValueAsCompleteGesture (on ? 0.0f : 1.0f);
}

void Toggle::paint (juce::Graphics& g)
{
    const float w = (float) juce::jmax (getWidth() - 2, 0), h = (float) juce::jmax (getHeight() - 2, 0);
    const juce::Rectangle<float> body (1.0f, 1.0f, w, h);

    if (on)
    {
        g.setGradientFill (accentGradient (accent, body, 1.0f));
        g.fillRoundedRectangle (body, 7.0f);
        g.setColour (accent.brighter (0.25f));
    }
    else
    {
        g.setColour (Palette::surface);
        g.fillRoundedRectangle (body, 7.0f);
        g.setColour (Palette::outline);
    }
    g.drawRoundedRectangle (body, 7.0f, 1.0f);

    // The lamp is centred at x = 12 and its halo is 13 wide, so it ends at 18.5, clear of the
    // label text that starts at 21.
    const juce::Point<float> lamp (12.0f, h / 2.0f + 1.0f);
    auto dot = [&] (float d) { g.fillEllipse (lamp.x - d / 2.0f, lamp.y - d / 2.0f, d, d); };
    if (on)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 89));
        dot (13.0f);
        g.setColour (juce::Colours::white);
        dot (7.0f);
    }
    else
    {
        g.setColour (Palette::raised.brighter (0.2f));
        dot (7.0f);
    }

    const int wi = juce::roundToInt (w), hi = juce::roundToInt (h);
    g.setFont (sans (11.5f, true));
    g.setColour (on ? textOnAccent (accent) : Palette::textDim);
    g.drawFittedText (label, 21, 1, juce::jmax (juce::jmax (wi - 20, 0) - 4, 0), hi, juce::Justification::centredLeft, 1);
}

//==============================================================================
ChoiceBar::ChoiceBar (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& text,
                      juce::Colour colour)
    : label (text), accent (colour), parameter (dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (paramId)))
{
    // The cast gives null for a parameter of another type as well as for an unknown ID. The bar
    // then paints nothing and `itemAt` returns -1.
    if (parameter != nullptr)
    {
        attachment = std::make_unique<juce::ParameterAttachment> (*parameter, [this] (float value)
        {
            // The plain value of a choice parameter is its item index carried as a float; rounding
            // keeps a value such as 1.9999 from selecting item 1 instead of 2.
            index = (int) std::lround (value);
            repaint();
        });
        attachment->sendInitialUpdate();
    }
}

ChoiceBar::ChoiceBar (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, juce::Colour colour)
    : ChoiceBar (state, paramId, juce::String(), colour)
{
}

ChoiceBar::~ChoiceBar() = default;

// Maps a press to a segment, using the same one-pixel inset and label row as `paint`. With a width
// of 302 and three items the inner width is 300, so x = 150 gives 149 / 300 * 3 = 1.49, item 1.
int ChoiceBar::itemAt (float x, float y) const
{
    if (attachment == nullptr)
        return -1;
    const int n = parameter->choices.size();
    const int L = labelRowHeight();
    const float w = (float) juce::jmax (getWidth() - 2, 0);
    const float h = (float) juce::jmax (juce::jmax (getHeight() - L, 0) - 2, 0);
    // A zero width fails this test, which keeps the division below from dividing by zero. The
    // negated form also rejects NaN coordinates.
    if (n < 1 || ! (x >= 1.0f && x < w + 1.0f && y >= (float) L + 1.0f && y < (float) L + 1.0f + h))
        return -1;
    return juce::jlimit (0, n - 1, (int) ((x - 1.0f) / w * (float) n));
}

void ChoiceBar::mouseDown (const juce::MouseEvent& e)
{
    const int item = itemAt (e.position.x, e.position.y);
    if (item >= 0 && isEnabled())
        attachment->setValueAsCompleteGesture ((float) item);
}

// A bar at its readable height has 27 pixels below the label row, so the inner height is 25 and
// the text 11.25. The limit of 12 is reached at an inner height of about 26.7.
float ChoiceBar::textHeight() const noexcept
{
    const float h = (float) juce::jmax (juce::jmax (getHeight() - labelRowHeight(), 0) - 2, 0);
    return juce::jmin (0.45f * h, 12.0f);
}

void ChoiceBar::paint (juce::Graphics& g)
{
    if (parameter == nullptr)
        return;
    const int W = getWidth(), H = getHeight();
    const int L = labelRowHeight();
    if (L > 0)
    {
        g.setColour (Palette::textDim);
        g.setFont (sans (11.0f));
        g.drawText (label, 0, 0, W, juce::jmin (H, 14), juce::Justification::centredLeft, true);
    }

    const float w = (float) juce::jmax (W - 2, 0), h = (float) juce::jmax (juce::jmax (H - L, 0) - 2, 0);
    const juce::Rectangle<float> bar (1.0f, (float) L + 1.0f, w, h);
    g.setColour (Palette::surface);
    g.fillRoundedRectangle (bar, 7.0f);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (bar, 7.0f, 1.0f);

    const auto& items = parameter->choices;
    const int n = items.size();
    // An empty choice list leaves just the empty bar, and returning here avoids dividing by zero
    // below.
    if (n < 1)
        return;
    const float s = w / (float) n;
    const float itemTextHeight = textHeight();
    for (int i = 0; i < n; ++i)
    {
        // Each segment is inset by 2 pixels within its share of the bar. With an inner width of
        // 300 and three items the first spans x = 3 to 99 and the second 103 to 199.
        const juce::Rectangle<float> segment ((float) i * s + 3.0f, (float) L + 3.0f, juce::jmax (s - 4.0f, 0.0f),
                                              juce::jmax (h - 4.0f, 0.0f));
        const bool selected = i == index;
        if (selected)
        {
            g.setGradientFill (accentGradient (accent, segment, 1.0f));
            g.fillRoundedRectangle (segment, 5.0f);
            g.setColour (textOnAccent (accent));
        }
        else
        {
            g.setColour (Palette::text.withAlpha ((juce::uint8) 191));
        }
        g.setFont (sans (itemTextHeight, selected));
        // Text may be squeezed to 70 percent of its width before it is cut short.
        g.drawFittedText (items[i], segment.toNearestInt(), juce::Justification::centred, 1, 0.7f);
    }
}

//==============================================================================
BarMeter::BarMeter (std::function<float()> src, juce::Colour barColour, bool gainReductionMode)
    : source (std::move (src)), colour (barColour), gainReduction (gainReductionMode)
{
    // Forty ticks a second. From here on `source` is called on the message thread until the meter
    // is destroyed, so whatever it reads must live that long.
    startTimer (25);
}

BarMeter::~BarMeter() = default;

float BarMeter::shownLevel() const noexcept
{
    // Clamped to the visible scale, so a level still falling below `minDb` counts as unmoved and
    // causes no repaint.
    return gainReduction ? juce::jlimit (0.0f, 20.0f, level) : juce::jlimit (minDb, maxDb, level);
}

float BarMeter::shownPeak() const noexcept
{
    return gainReduction ? 0.0f : juce::jlimit (minDb, maxDb, peak); // no peak line for gain reduction
}

void BarMeter::timerCallback()
{
    const float v = finiteOr (source ? source() : -120.0f, -120.0f);

    // Rises are shown at once and falls are slowed. A gain reduction dropping from 8 to 0 closes a
    // quarter of the gap per tick: 6, then 4.5. A level falls at up to 48 dB per second.
    if (v > level)
        level = v;
    else if (gainReduction)
        level += 0.25f * (v - level);
    else
        level = juce::jmax (v, level - 1.2f); // falls 1.2 dB per tick, never below the reading

    // Equality counts too, so a steady reading keeps renewing the hold. After 40 ticks (one
    // second) without a match the peak sinks by 0.8 dB per tick until a reading meets it again.
    if (v >= peak)
    {
        peak = v;
        holdTicks = 40;
    }
    else if (--holdTicks < 0)
    {
        peak -= 0.8f;
    }

    // An idle meter costs nothing: repaint only when the bar or the peak line moved, by far less
    // than a pixel at any size, against where they were last drawn (so slow drifts add up).
    const float nowLevel = shownLevel(), nowPeak = shownPeak();
    if (std::abs (nowLevel - paintedLevel) > 1.0e-3f || std::abs (nowPeak - paintedPeak) > 1.0e-3f)
    {
        paintedLevel = nowLevel;
        paintedPeak = nowPeak;
        repaint();
    }
}

void BarMeter::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    g.setColour (Palette::background);
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 3.0f);

    if (gainReduction)
    {
        // Measured from the top: 5 dB of reduction fills a quarter of the height.
        const float f = juce::jlimit (0.0f, 1.0f, level / 20.0f);
        g.setColour (colour);
        g.fillRoundedRectangle (0.0f, 0.0f, W, f * H, 3.0f);
        return;
    }

    const float span = maxDb - minDb;
    // The scale limits are public and may be changed, so an empty span yields 0 instead of a
    // division by zero. With the defaults, -27 dB gives 33 / 66, half the height.
    auto fraction = [&] (float db) { return span > 0.0f ? juce::jlimit (0.0f, 1.0f, (db - minDb) / span) : 0.0f; };

    const float f = fraction (level);
    const Colour topColour = level > -1.0f ? Palette::alert : colour.brighter (0.4f);
    // The gradient runs over the full height of the meter, not of the bar, so a short bar shows
    // just the lower colours.
    g.setGradientFill ({ colour, 0.0f, H, topColour, 0.0f, 0.0f, false });
    g.fillRoundedRectangle (0.0f, H - f * H, W, f * H, 3.0f);

    const float u = fraction (peak);
    g.setColour (peak > -0.3f ? Palette::alert : Palette::text);
    // At or below `minDb` the line falls on y = H, just outside the component, and so disappears.
    g.fillRect (0.0f, H - u * H, W, 1.5f);
}

//==============================================================================
NeedleMeter::NeedleMeter (std::function<float()> src, bool gainReductionMode, juce::String text)
    : source (std::move (src)), gainReduction (gainReductionMode), caption (std::move (text))
{
    startTimer (16);
}

NeedleMeter::~NeedleMeter() = default;

// The travel is 0.85 radians to either side of straight up. A level at position 0 rests on the
// left; gain reduction is mirrored and rests on the right.
float NeedleMeter::needleAngle() const noexcept
{
    return gainReduction ? 0.85f - 1.7f * position : 1.7f * position - 0.85f;
}

void NeedleMeter::timerCallback()
{
    const float v = finiteOr (source ? source() : -120.0f, -120.0f);
    // Both modes map to 0 to 1: a level of -20 gives 0, 0 gives 20 / 23 (about 0.87) and +3 gives
    // 1, while 10 dB of reduction gives 0.5.
    const float target = gainReduction ? juce::jlimit (0.0f, 20.0f, v) / 20.0f
                                       : juce::jlimit (0.0f, 1.0f, (v + 20.0f) / 23.0f);
    // A damped spring: the distance to the target pulls the needle and 62 percent of the last
    // velocity carries on. From rest at 0 towards 1 the position goes 0.09, then about 0.228, and
    // it swings slightly past the target before settling.
    velocity = 0.09f * (target - position) + 0.62f * velocity;
    position += velocity;

    // Repaint once the needle has moved far less than a pixel from where it was last drawn.
    if (std::abs (position - paintedPosition) > 1.0e-4f)
    {
        paintedPosition = position;
        repaint();
    }
}

void NeedleMeter::paint (juce::Graphics& g)
{
    namespace Colours = juce::Colours;
    const float w = (float) juce::jmax (getWidth() - 4, 0), h = (float) juce::jmax (getHeight() - 4, 0);
    const juce::Rectangle<float> face (2.0f, 2.0f, w, h);
    const float cx = w / 2.0f + 2.0f;
    // The pivot lies a quarter of the face height below the face, so the needle enters from the
    // bottom edge and sweeps a flat arc.
    const float py = h + 2.0f + h / 4.0f;
    const float R = 1.02f * h;
    // Angle 0 points straight up and positive angles lean right, the same convention as
    // `addCentredArc`. The cosine is subtracted because y grows downwards.
    auto at = [&] (float radius, float angle) { return juce::Point<float> (cx + radius * std::sin (angle), py - radius * std::cos (angle)); };

    g.setColour (Colour (0xff050608));
    g.fillRoundedRectangle (face, 6.0f);
    g.setGradientFill ({ Palette::accent.withAlpha ((juce::uint8) 76), cx, h + 2.0f,
                         Palette::accent.withAlpha ((juce::uint8) 0), cx, 2.0f, false });
    g.fillRoundedRectangle (face, 6.0f);
    g.setColour (Colours::black);
    g.drawRoundedRectangle (face, 6.0f, 2.0f);

    juce::Path scale;
    scale.addCentredArc (cx, py, 0.84f * R, 0.84f * R, 0.0f, -0.85f, 0.85f, true);
    g.setColour (Palette::cream.withAlpha ((juce::uint8) 140));
    g.strokePath (scale, juce::PathStrokeType (1.0f));

    struct Mark { float value; const char* text; };
    static constexpr Mark levelMarks[] = { { -20, "-20" }, { -10, "-10" }, { -7, "-7" }, { -5, "-5" },
                                           { -3, "-3" },   { 0, "0" },     { 3, "+3" } };
    static constexpr Mark reductionMarks[] = { { 0, "0" }, { 2, "2" }, { 5, "5" }, { 10, "10" }, { 15, "15" }, { 20, "20" } };

    g.setFont (juce::Font (9.0f, juce::Font::bold));
    auto drawMark = [&] (const Mark& m, float angle, bool hot)
    {
        g.setColour (hot ? Palette::alert : Palette::cream);
        g.drawLine ({ at (0.8f * R, angle), at (0.88f * R, angle) }, 1.5f);
        const auto centre = at (0.72f * R, angle);
        g.setColour (hot ? Palette::alert : Palette::cream.withAlpha ((juce::uint8) 217));
        g.drawText (m.text, juce::Rectangle<float> (centre.x - 13.0f, centre.y - 6.0f, 26.0f, 12.0f),
                    juce::Justification::centred, false);
    };
    // These angles repeat the mappings of `timerCallback` and `needleAngle`; changing one without
    // the other would make the needle point at the wrong mark. On the level scale 0 sits at about
    // 0.63 radians.
    if (gainReduction)
        for (const auto& m : reductionMarks)
            drawMark (m, 0.85f - m.value / 20.0f * 1.7f, false);
    else
        for (const auto& m : levelMarks)
            drawMark (m, (m.value + 20.0f) / 23.0f * 1.7f - 0.85f, m.value > 0.0f);

    g.setColour (Palette::meter.withAlpha ((juce::uint8) 230));
    g.setFont (juce::Font (9.5f, juce::Font::bold));
    g.drawText (caption, juce::Rectangle<float> (2.0f, 0.62f * h + 2.0f, w, juce::jmax (juce::jmax (0.38f * h, 0.0f) - 6.0f, 0.0f)),
                juce::Justification::centred, false);

    {
        // The needle starts at the pivot outside the face, so it is clipped to the face. The clip
        // is undone at the end of this block.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (face.toNearestInt());
        const float a = needleAngle();
        const juce::Line<float> needle (at (0.0f, a), at (0.92f * R, a));
        g.setColour (Palette::meter.withAlpha ((juce::uint8) 64));
        g.drawLine (needle, 4.0f);
        g.setColour (Colours::white);
        g.drawLine (needle, 1.4f);
    }

    // The highlight goes on last so that it lies over the needle as well, like glass.
    g.setGradientFill ({ Colours::white.withAlpha ((juce::uint8) 26), 2.0f, 2.0f,
                         Colours::transparentWhite, 2.0f, h / 2.0f + 2.0f, false });
    g.fillRoundedRectangle (2.0f, 2.0f, w, juce::jmax (0.45f * h, 0.0f), 6.0f);
}

//==============================================================================
Spectrum::Spectrum (zt::SpscFifo& source, const double& rate, juce::Colour curveColour, bool fillArea)
    : fifo (source), sampleRate (rate), colour (curveColour), fill (fillArea)
{
    setInterceptsMouseClicks (false, false);
    startTimer (33);
}

Spectrum::~Spectrum() = default;

std::pair<int, int> Spectrum::binsAt (float x, float width, double rate)
{
    // The axis is logarithmic over three decades: the left edge is 20 Hz, the middle about 632 Hz
    // and the right edge 20 kHz. `width` must be above zero, which `paint` checks before calling.
    const double f = 20.0 * std::pow (1000.0, (double) x / (double) width);
    const double binWidth = rate / (double) fftSize;
    // At 48 kHz a bin is about 11.7 Hz wide, so the middle of the axis covers bins 53 to 57.
    // Clamping both ends alike leaves out the first and last bins and keeps the range from being
    // empty.
    const int i0 = juce::jlimit (1, numBins - 2, (int) (f / binWidth));
    const int i1 = juce::jlimit (1, numBins - 2, (int) (1.06 * f / binWidth));
    return { i0, i1 };
}

void Spectrum::timerCallback()
{
    float chunk[1024];
    // Drains the FIFO completely, so the display does not lag behind. If more than one frame has
    // arrived, the newest 4096 samples overwrite the rest.
    for (;;)
    {
        const int n = fifo.pop (chunk, 1024);
        if (n <= 0)
            break;
        for (int i = 0; i < n; ++i)
        {
            ring[(size_t) writeIndex] = chunk[i];
            // The mask wraps the index because the size is a power of two. After the loop it
            // points at the oldest sample.
            writeIndex = (writeIndex + 1) & (fftSize - 1);
        }
    }

    const auto& window = hannWindow();
    // Unrolls the ring from oldest to newest, so the window tapers the real ends of the frame and
    // not the place where the ring wraps.
    for (int i = 0; i < fftSize; ++i)
        fftData[(size_t) i] = window[(size_t) i] * ring[(size_t) ((i + writeIndex) & (fftSize - 1))];
    // The transform works in place and needs a buffer of twice the frame size.
    std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);

    fft.performFrequencyOnlyForwardTransform (fftData.data(), true);

    const double rate = sampleRate;
    for (int i = 0; i < numBins; ++i)
    {
        const double f = rate * (double) i / (double) fftSize;
        // The lower limit of 1 Hz avoids the logarithm of zero at bin 0. The tilt is relative to 1
        // kHz: 4 kHz is two octaves up and gains 6 dB, 500 Hz loses 3.
        const float octaves = (float) std::log2 (juce::jmax (f, 1.0) / 1000.0);
        // A sine of amplitude 1 on a bin centre reaches 4096 / 2, halved by the mean of the Hann
        // window, which is 1024; this makes it read as 1.
        const float m = fftData[(size_t) i] / 1024.0f;
        const float db = levelDb (m);
        const float target = finiteOr (db, -120.0f) + 3.0f * octaves;
        auto& s = smoothed[(size_t) i];
        // Rises fast and falls slowly: a step from -60 to 0 reaches -24 in one tick, while the
        // opposite step reaches just -7.2.
        s += (target > s ? 0.6f : 0.12f) * (target - s);
    }

    repaint();
}

void Spectrum::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const float H = (float) getHeight();
    if (W <= 0 || H <= 0.0f)
        return;

    const double rate = sampleRate;
    const float span = maxDb - minDb;
    juce::Path curve;
    curve.preallocateSpace (3 * (W / 2 + 2));
    for (int x = 0; x <= W; x += 2)
    {
        const auto [i0, i1] = binsAt ((float) x, (float) W, rate);
        float u = -120.0f;
        // Taking the largest bin keeps a narrow peak visible where one step of the curve covers
        // many bins at high frequencies.
        for (int i = i0; i <= i1; ++i)
            u = juce::jmax (u, smoothed[(size_t) i]);
        const float level = span > 0.0f ? (juce::jlimit (minDb, maxDb, u) - minDb) / span : 0.0f;
        const float y = H - H * level;
        if (x == 0)
            curve.startNewSubPath ((float) x, y);
        else
            curve.lineTo ((float) x, y);
    }

    if (fill)
    {
        // The outline is closed on a copy, so the stroke below follows the curve alone and not the
        // bottom and side edges.
        auto area = curve;
        area.lineTo ((float) W, H);
        area.lineTo (0.0f, H);
        area.closeSubPath();
        g.setGradientFill ({ colour.withAlpha ((juce::uint8) 56), 0.0f, 0.0f, colour.withAlpha ((juce::uint8) 5), 0.0f, H, false });
        g.fillPath (area);
    }

    g.setColour (colour.withAlpha ((juce::uint8) 140));
    g.strokePath (curve, juce::PathStrokeType (1.2f));
}

//==============================================================================
GRHistory::GRHistory (std::function<float()> src, juce::Colour graphColour)
    : source (std::move (src)), colour (graphColour)
{
    startTimer (33);
}

GRHistory::~GRHistory() = default;

void GRHistory::timerCallback()
{
    // The fallback here is 0, meaning no reduction, for a missing source as well as for a
    // non-finite reading.
    const float v = finiteOr (source ? source() : 0.0f, 0.0f);
    // Must be read before the write below moves the index on. Adding `length` keeps the remainder
    // from going negative when `writeIndex` is 0.
    const float previous = history[(size_t) ((writeIndex + length - 1) % length)];
    history[(size_t) writeIndex] = v;
    writeIndex = (writeIndex + 1) % length;

    // Once every entry holds the same reading, scrolling changes nothing on screen.
    unchangedTicks = v == previous ? juce::jmin (unchangedTicks + 1, length) : 0;
    // After a change, the last older entry leaves on the 239th equal reading, and that tick still
    // repaints. Painting stops from the 240th on.
    if (unchangedTicks < length)
        repaint();
}

void GRHistory::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const float fw = (float) W, fh = (float) H;
    g.setColour (Palette::background);
    g.fillRoundedRectangle (0.0f, 0.0f, fw, fh, 6.0f);

    if (W > 0)
    {
        g.setColour (Palette::outline);
        // The grid uses the same 18 dB scale as the curve: at a height of 180 the lines lie at 30,
        // 60 and 120.
        for (const int d : { 3, 6, 12 })
            g.fillRect (0, d * H / 18, W, 1);
    }

    juce::Path path;
    path.preallocateSpace (3 * (length + 3));
    path.startNewSubPath (0.0f, 0.0f);
    for (int i = 0; i < length; ++i)
    {
        // `writeIndex` holds the oldest entry, so the graph runs from oldest at the left to newest
        // at the right edge. A reading of 9 dB reaches half the height.
        const float v = history[(size_t) ((i + writeIndex) % length)];
        path.lineTo ((float) i * fw / (float) (length - 1), juce::jlimit (0.0f, 1.0f, v / 18.0f) * fh);
    }
    path.lineTo (fw, 0.0f);
    path.closeSubPath();

    g.setColour (colour.withAlpha ((juce::uint8) 89));
    g.fillPath (path);
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.2f));

    g.setColour (Palette::textDim);
    g.setFont (sans (9.0f));
    g.drawText ("GR", 6, 4, juce::jmax (W - 12, 0), juce::jmax (H - 8, 0), juce::Justification::topRight, false);
}
} // namespace zt::ui
