/*
 * Draws and lays out the doubler's editor and connects its controls to the plugin parameters. The
 * module's measured values flow one way: a timer in the voice field reads the atomics, smooths
 * them into its own copies and repaints, and painting then combines those copies with parameters
 * read directly. Edits go the other way, from value cells through parameter attachments, with
 * every drag bracketed by a begin and an end of gesture. A watcher on the style parameter makes
 * the panel refresh what is enabled and visible, then lay itself out again, in that order, because
 * the layout depends on whether the voice table is visible. The compact form leaves out the table
 * and several controls, so code that reaches those must check for it.
 */
#include "modules/space/DoublerPanel.h"
#include "core/FrequencyText.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt::ui
{
namespace
{
// Opacity of the controls that "Custom" switches off.
constexpr float dimmedAlpha = 0.35f;

// An alpha of 0..1 as a colour byte.
juce::uint8 alphaByte (float v)
{
    // Written as a negated comparison so that NaN also ends here instead of reaching the rounding.
    // In between, 0.5 gives 127.5 and rounds to 128.
    if (! (v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return (juce::uint8) std::lround (v * 255.0f);
}

juce::Font sansBold (float height)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold);
}

// The point at `angle` radians (0 up, clockwise) and `radius` from a centre.
juce::Point<float> polar (float cx, float cy, float angle, float radius)
{
    // Screen y grows downwards, so the cosine is subtracted: angle 0 lands straight above the
    // centre, and a positive angle moves the point to the right.
    return { cx + std::sin (angle) * radius, cy - std::cos (angle) * radius };
}

int styleIndex (const Doubler& module)
{
    // The choice is held as a float; rounding, not truncating, keeps a value such as 2.9999 on
    // index 3.
    return (int) std::lround (module.style.get());
}
} // namespace

//==============================================================================
DoublerField::DoublerField (Doubler& m, juce::Colour colour, bool compactForm) : module (m), accent (colour), compact (compactForm)
{
    // The field is display only, so clicks pass through it to whatever lies behind.
    setInterceptsMouseClicks (false, false);
    // About 30 updates a second; the smoothing factors in timerCallback() are per tick, so
    // changing this interval changes their speed too.
    startTimer (33);
}

DoublerField::~DoublerField()
{
    stopTimer();
}

// Moves each shown value a fixed share of the way to its target per tick. A share of 0.1 gives a
// time constant of about 0.3 s for the readouts, while 0.25 lets the delays follow in a little
// over 0.1 s.
void DoublerField::timerCallback()
{
    // Relaxed loads are enough because each value is shown on its own and nothing depends on the
    // order in which they were written.
    const auto load = [] (const std::atomic<float>& a) { return a.load (std::memory_order_relaxed); };
    shownWidth += (load (module.displayWidth) - shownWidth) * 0.1f;
    shownCorrelation += (load (module.displayCorrelation) - shownCorrelation) * 0.1f;
    shownMonoDb += (load (module.displayMonoDb) - shownMonoDb) * 0.1f;

    const bool custom = styleIndex (module) == Doubler::styleCustom;
    // Asking for "Double" gives the plain 2, 4, 6 or 8 from the Voices setting; the result is used
    // only when the style is not "Custom".
    const int n = Doubler::voiceCount (Doubler::styleDouble, module.voices.get());
    for (int v = 0; v < Doubler::maxVoices; ++v)
    {
        const auto i = (size_t) v;
        shownDelayMs[i] += (load (module.voiceDelayMs[i]) - shownDelayMs[i]) * 0.25f;
        // Limited before smoothing, so a large pitch offset cannot swing a dot by more than 60 *
        // 0.02 = 1.2 radians, the angle of the outer spokes.
        shownPitch[i] += (juce::jlimit (-60.0f, 60.0f, load (module.voicePitchCents[i])) - shownPitch[i]) * 0.12f;

        float target = 0.0f;
        if (custom)
        {
            if (v < Doubler::customVoices)
            {
                const float level = module.voiceLevel[i].get() * 0.01f;
                // A custom voice keeps a floor of 0.25, so it stays visible at level 0. A level of
                // 50 % gives 0.25 + 0.375 = 0.625, and levels above 100 % look the same as 100 %.
                target = level > 0.0f ? 0.25f + 0.75f * std::min (level, 1.0f) : 0.25f;
            }
        }
        else if (v < n)
        {
            target = 1.0f;
        }
        shownActivity[i] += (target - shownActivity[i]) * 0.2f;
    }
    repaint();
}

// The drawing area inside the card. The full form also reserves up to 16 px for the header: at a
// height of 200, 172 remain inside the margins, and the field starts at y 30 and is 156 high.
// Small sizes give an empty area, never a negative one.
juce::Rectangle<float> DoublerField::fieldArea() const noexcept
{
    const float w = (float) getWidth(), h = (float) getHeight();
    if (compact)
        return { 8.0f, 6.0f, std::max (0.0f, w - 16.0f), std::max (0.0f, h - 12.0f) };
    const float height = std::max (0.0f, h - 28.0f);
    const float header = std::min (16.0f, height);
    return { 16.0f, 14.0f + header, std::max (0.0f, w - 32.0f), height - header };
}

// Places each voice on a half disc centred on the bottom edge: distance stands for delay, angle
// for pan plus pitch, and opacity for the smoothed activity.
void DoublerField::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    spaceui::paintCard (g, getLocalBounds().toFloat(), accent, 8.0f);

    const auto area = fieldArea();
    const float cx = area.getCentreX();
    const float bottom = area.getBottom();
    // The largest radius that fits both the height and half the width, so the half disc stays
    // inside the area.
    const float R = std::min (area.getHeight(), area.getWidth() * 0.5f);

    // Guide arcs, spokes and the centre line.
    for (const float share : { 0.33f, 0.66f, 1.0f })
    {
        juce::Path arc;
        const float r = share * R;
        // Angles run clockwise from the top, so this arc spans 1.25 radians to either side of
        // straight up, just past the outer spokes.
        arc.addCentredArc (cx, bottom, r, r, 0.0f, -1.25f, 1.25f, true);
        g.setColour (Palette::outline.withAlpha ((juce::uint8) (share < 1.0f ? 115 : 230)));
        g.strokePath (arc, juce::PathStrokeType (1.0f));
    }
    g.setColour (Palette::outline.withAlpha ((juce::uint8) 76));
    for (const float angle : { -1.2f, -0.6f, 0.6f, 1.2f })
    {
        const auto end = polar (cx, bottom, angle, R);
        g.drawLine (cx, bottom, end.x, end.y, 1.0f);
    }
    if (area.getHeight() > 0.0f)
    {
        g.setColour (Palette::outline);
        // The x position is cut to a whole pixel to keep the one-pixel line sharp.
        g.fillRect (juce::Rectangle<float> ((float) (int) cx, area.getY(), 1.0f, bottom - area.getY()));
    }

    if (! compact)
    {
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) 178));
        g.setFont (monoFont (9.0f));
        g.drawText ("L", juce::Rectangle<float> (cx - R - 4.0f, bottom - 14.0f, 14.0f, 12.0f), juce::Justification::centred, false);
        g.drawText ("R", juce::Rectangle<float> (cx + R - 10.0f, bottom - 14.0f, 14.0f, 12.0f), juce::Justification::centred, false);
    }

    // The listener.
    const juce::Point<float> head (cx, bottom - 0.16f * R);
    // The head sits 0.16 R above the point from which the voice radii are measured, so it stays
    // below the 0.24 R minimum for a voice placed straight up.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 31));
    g.fillEllipse (juce::Rectangle<float> (26.0f, 26.0f).withCentre (head));
    g.setColour (Palette::text.withAlpha ((juce::uint8) 230));
    g.fillEllipse (juce::Rectangle<float> (11.0f, 11.0f).withCentre (head));

    // The voices.
    const float widthValue = module.width.get() * 0.01f;
    const float mixValue = module.mix.get() * 0.01f;
    const int s = styleIndex (module);
    // "Wide" is drawn with a width of at least 50 %, so a setting of 20 % still spreads the dots
    // as 0.5 would.
    const float fieldWidth = s == Doubler::styleWide ? std::max (widthValue, 0.5f) : widthValue;
    // Dots grow with the mix, from 6 px at 0 % to 15 px at 100 %, and are a fifth smaller in the
    // compact form.
    const float dotSize = (6.0f + 9.0f * mixValue) * (compact ? 0.8f : 1.0f);
    const juce::Colour variant = accentVariant (accent);
    for (int v = 0; v < Doubler::maxVoices; ++v)
    {
        const auto i = (size_t) v;
        const float a = shownActivity[i];
        // Smoothing only approaches zero, so a cut-off is needed to drop a voice. From full
        // activity it takes 18 ticks, about 0.6 s, to fall below it.
        if (a < 0.02f)
            continue;
        // After a change to "Custom", voices 4 to 7 are still fading out here. The index check
        // keeps them from reading past the four custom pans and centres them instead.
        const float pan = s == Doubler::styleCustom ? (v < Doubler::customVoices ? module.voicePan[i].get() * 0.01f : 0.0f)
                                                    : Doubler::panPosition[i];
        const float q = juce::jlimit (-1.0f, 1.0f, pan * fieldWidth);
        // Full pan turns a dot by 1.2 radians, and pitch adds to that: 10 cents of detune shift it
        // by another 0.2.
        const float angle = shownPitch[i] * 0.02f + 1.2f * q;
        // A delay of 30 ms gives 0.4 + 0.22 = 0.62 of the radius. The limits hold delays below 1.5
        // ms at the inner edge and those above 56.25 ms at the outer one.
        const float radius = juce::jlimit (0.24f, 0.97f, shownDelayMs[i] / 75.0f + 0.22f) * R;
        const auto centre = polar (cx, bottom, angle, radius);

        g.setColour (variant.withAlpha (alphaByte (a * 0.2f)));
        g.fillEllipse (juce::Rectangle<float> (2.6f * dotSize, 2.6f * dotSize).withCentre (centre));

        const auto dot = juce::Rectangle<float> (dotSize, dotSize).withCentre (centre);
        // The accent's own alpha is multiplied in, so a translucent accent stays translucent while
        // the voice fades.
        g.setGradientFill (juce::ColourGradient (accent.withAlpha (alphaByte (accent.getFloatAlpha() * a)), dot.getTopLeft(),
                                                 variant.withAlpha (alphaByte (a)), dot.getBottomRight(), false));
        g.fillEllipse (dot);

        g.setColour (accent.withAlpha (alphaByte (a * 0.22f)));
        g.drawLine (juce::Line<float> (head, centre), 1.0f);

        if (! compact)
        {
            const float p = shownPitch[i];
            g.setColour (Palette::textDim.withAlpha (alphaByte (a * 0.85f)));
            g.setFont (monoFont (8.5f));
            g.drawText (formatFixed (p, 1, true) + "c",
                        juce::Rectangle<float> (centre.x - 22.0f, centre.y + 0.7f * dotSize, 44.0f, 11.0f),
                        juce::Justification::centred, false);
        }
    }

    if (compact)
        return;

    // Header: caption, readouts and the Mono Check badge.
    const juce::Rectangle<int> header (16, 10, w - 32, std::min (14, h - 20));
    spaceui::drawLabel (g, "Voices - timing, pitch, level", header, Palette::textDim, juce::Justification::centredLeft, 10.0f);

    const bool monoOn = module.monoCheck.get() > 0.5f;
    g.setColour (monoOn ? accent : Palette::textDim);
    g.setFont (monoFont (10.5f));
    // Drawn right-aligned in the same rectangle as the left-aligned caption, so both share the
    // width of the header.
    g.drawText ("WIDTH " + formatFixed (shownWidth, 2) + "   CORR " + formatFixed (shownCorrelation, 2) + "   MONO "
                    + formatFixed (shownMonoDb, 1, true) + " dB",
                header, juce::Justification::centredRight, false);

    if (monoOn)
    {
        // Rounded to whole pixels for a crisp outline, and limited to the field's size when that
        // is smaller than 110 by 20.
        const juce::Rectangle<float> badge ((float) std::round (area.getX()), (float) std::round (area.getY()),
                                            std::min (110.0f, std::round (area.getWidth())),
                                            std::min (20.0f, std::round (area.getHeight())));
        g.setColour (accent.withAlpha ((juce::uint8) 46));
        g.fillRoundedRectangle (badge, 5.0f);
        g.setColour (accent);
        g.drawRoundedRectangle (badge, 5.0f, 1.0f);
        g.setFont (sansBold (10.0f));
        g.drawText ("MONO CHECK", badge, juce::Justification::centred, false);
    }
}

//==============================================================================
ValueCell::ValueCell (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, juce::Colour colour,
                      bool isBipolar, bool showPan)
    : accent (colour), bipolar (isBipolar), panText (showPan), parameter (state.getParameter (paramId))
{
    // An unknown parameter ID leaves both the parameter and the attachment null. The cell then
    // paints an empty box and ignores the mouse.
    if (parameter != nullptr)
    {
        // The callback delivers the value in the parameter's own units, not 0..1, so the painting
        // and drag code converts it through the range.
        attachment = std::make_unique<juce::ParameterAttachment> (*parameter, [this] (float newValue)
        {
            value = newValue;
            repaint();
        });
        // Runs the callback once with the current value; without it the cell would show its
        // initial member value until the parameter next changed.
        attachment->sendInitialUpdate();
    }
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

ValueCell::~ValueCell()
{
    // The attachment is still here: the host hears the end of a drag cut short.
    endGesture();
}

// May be called at any time and more than once: the flag lets each begun gesture end exactly once.
// It is set only after an attachment has been used, so no null check is needed here.
void ValueCell::endGesture()
{
    if (! gestureOpen)
        return;
    gestureOpen = false;
    attachment->endGesture();
}

// Covers the cell itself being hidden. Hiding a parent does not call this, which is why the table
// passes its own change on to its cells.
void ValueCell::visibilityChanged()
{
    if (! isVisible())
        endGesture();
}

void ValueCell::mouseDown (const juce::MouseEvent&)
{
    if (attachment == nullptr)
        return;
    // Closes a gesture that is still open, for example when a second button is pressed, so that
    // begin and end stay paired.
    endGesture();
    const auto& range = parameter->getNormalisableRange();
    // The drag is measured from this normalised start, snapped first so that it begins on a value
    // the parameter can hold.
    dragStartNorm = range.convertTo0to1 (range.snapToLegalValue (value));
    attachment->beginGesture();
    gestureOpen = true;
}

void ValueCell::mouseDrag (const juce::MouseEvent& e)
{
    if (! gestureOpen)
        return;
    // A parent hidden under the drag (the table leaving "Custom") ends it too.
    for (auto* c = static_cast<juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return endGesture();

    // Right and up raise the value.
    const int steps = juce::roundToInt (e.position.x - e.mouseDownPosition.x) - juce::roundToInt (e.position.y - e.mouseDownPosition.y);
    // The whole range takes 200 px, or 1200 px with Shift. Moving 30 px right and 20 px up counts
    // as 50 steps and adds 0.25, or about 0.04 with Shift.
    const float sensitivity = e.mods.isShiftDown() ? 1.0f / 1200.0f : 1.0f / 200.0f;
    const auto& range = parameter->getNormalisableRange();
    // Computed from the start of the drag on each event, not from the last value, so snapping
    // errors do not add up and slow moves are not lost between coarse steps.
    const float norm = juce::jlimit (0.0f, 1.0f, dragStartNorm + (float) steps * sensitivity);
    attachment->setValueAsPartOfGesture (range.snapToLegalValue (range.convertFrom0to1 (norm)));
}

void ValueCell::mouseUp (const juce::MouseEvent&)
{
    endGesture();
}

void ValueCell::mouseDoubleClick (const juce::MouseEvent&)
{
    if (attachment == nullptr)
        return;
    // The second press of the double-click opened a drag gesture; the reset is a gesture of its own.
    endGesture();
    // The default is normalised while the attachment expects real units, hence the conversion. The
    // mouse-up that follows finds no open gesture and does nothing, and further movement before it
    // is ignored as well.
    const auto& range = parameter->getNormalisableRange();
    const float norm = juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue());
    attachment->setValueAsCompleteGesture (range.snapToLegalValue (range.convertFrom0to1 (norm)));
}

juce::String ValueCell::valueText() const
{
    if (parameter == nullptr)
        return {};
    if (panText)
    {
        // Rounded before the side is chosen, so 0.4 reads "C" rather than "R0", and -30.4 reads
        // "L30".
        const int v = (int) std::lround (value);
        return v == 0 ? juce::String ("C") : (v < 0 ? "L" + juce::String (-v) : "R" + juce::String (v));
    }
    // getText() takes a normalised value, so the stored one is converted back first.
    const auto text = parameter->getText (parameter->convertTo0to1 (value), 64);
    return bipolar && value > 0.0f ? "+" + text : text;
}

void ValueCell::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> box (2.0f, 3.0f, std::max (0.0f, w - 4.0f), std::max (0.0f, h - 6.0f));
    g.setColour (Palette::surface);
    g.fillRoundedRectangle (box, 5.0f);

    if (parameter != nullptr)
    {
        const bool enabled = isEnabled();
        const auto& range = parameter->getNormalisableRange();
        const float norm = range.convertTo0to1 (range.snapToLegalValue (value));
        const float m = std::max (0.0f, w - 6.0f);
        // Bipolar bars grow from the middle, others from the left edge. In a cell 106 px wide the
        // bar has 100 px: at a normalised 0.75 a bipolar bar runs from 53 to 78.
        const float origin = bipolar ? 3.0f + 0.5f * m : 3.0f;
        const float tip = 3.0f + m * norm;
        g.setColour (accent.withAlpha ((juce::uint8) (enabled ? 97 : 38)));
        // The minimum width of 1.5 px leaves a thin mark where the value equals the origin, such
        // as a centred pan.
        g.fillRoundedRectangle (juce::Rectangle<float> (std::min (tip, origin), 4.0f, std::max (std::abs (tip - origin), 1.5f),
                                                        std::max (0.0f, h - 8.0f)),
                                4.0f);

        g.setColour (Palette::text.withAlpha ((juce::uint8) (enabled ? 255 : 102)));
        g.setFont (monoFont (11.0f));
        g.drawText (valueText(), box, juce::Justification::centred, true);
    }

    g.setColour (Palette::outline);
    g.drawRoundedRectangle (box, 5.0f, 1.0f);
}

//==============================================================================
VoiceTable::VoiceTable (juce::AudioProcessorValueTreeState& state, const Doubler& module, juce::Colour colour)
    : accent (colour)
{
    struct Column
    {
        const char* key;
        bool bipolar, panText;
    };
    // The keys complete the parameter IDs, as in "v1delay", and their order must match the column
    // headings drawn in paint().
    static constexpr Column columns[4] { { "delay", false, false }, { "pitch", true, false }, { "pan", true, true }, { "level", false, false } };
    // Voices count from 1 in the IDs but from 0 in the module's arrays. Cells are added voice by
    // voice, four at a time.
    for (int voice = 1; voice <= Doubler::customVoices; ++voice)
        for (const auto& column : columns)
        {
            cells.push_back (std::make_unique<ValueCell> (state, module.paramId ("v" + juce::String (voice) + column.key), accent,
                                                          column.bipolar, column.panText));
            addAndMakeVisible (*cells.back());
        }
}

VoiceTable::~VoiceTable() = default;

// Leaving "Custom" hides the table while its cells still count as visible themselves, so an open
// drag has to be ended from here.
void VoiceTable::visibilityChanged()
{
    if (! isVisible())
        for (auto& c : cells)
            c->endGesture();
}

void VoiceTable::resized()
{
    // The 54 px are 42 on the left for the voice numbers plus 12 on the right; vertically they are
    // 44 for the headings plus 10 below. At a width of 400 each column gets 346 / 4 = 86 px, and
    // the remainder stays unused at the right.
    const int cw = std::max (0, getWidth() - 54) / 4;
    const int rh = std::max (0, getHeight() - 54) / 4;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            cell (r, c).setBounds (42 + c * cw, 44 + r * rh, cw, rh);
}

void VoiceTable::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    spaceui::paintCard (g, getLocalBounds().toFloat(), accent, 8.0f);
    spaceui::drawLabel (g, "Your voices", { 14, 8, std::max (0, w - 28), std::min (14, std::max (0, h - 16)) }, Palette::textDim,
                        juce::Justification::centredLeft, 10.0f);

    // The same sums as in resized(); change both together, or headings and numbers drift away from
    // the cells.
    const int cw = std::max (0, w - 54) / 4;
    const int rh = std::max (0, h - 54) / 4;
    g.setColour (Palette::textDim);
    g.setFont (sansBold (9.5f));
    static const char* const headers[4] { "DELAY", "PITCH", "PAN", "LEVEL" };
    for (int c = 0; c < 4; ++c)
        g.drawText (headers[c], 42 + c * cw, 28, cw, 14, juce::Justification::centred, false);

    const juce::Colour number = textOnAccent (accent);
    for (int r = 0; r < 4; ++r)
    {
        // An eighth of the free height is half a row, which centres the disc. At a height of 254
        // the first row spans 44 to 94, its middle is 69 and the disc starts at 61.
        const juce::Rectangle<float> disc (18.0f, (float) (44 + std::max (0, h - 54) / 8 + r * rh - 8), 16.0f, 16.0f);
        g.setGradientFill (accentGradient (accent, disc, 1.0f));
        g.fillEllipse (disc);
        g.setColour (number);
        g.drawText (juce::String (r + 1), disc, juce::Justification::centred, false);
    }
}

//==============================================================================
DoublerPanel::DoublerPanel (Doubler& m, const ModuleUIContext& context) : module (m), compact (context.compact)
{
    const juce::Colour accent = context.accent;
    // Dereferenced without a check: createPanel() builds this panel only when a state exists.
    auto& state = *context.state;
    // Holds pointers to locals of this constructor, so it must not be kept beyond it.
    const spaceui::KnobFactory knobs { &state, &module, &accent, this, compact };

    field = std::make_unique<DoublerField> (module, accent, compact);
    addAndMakeVisible (*field);
    styleBar = std::make_unique<ChoiceBar> (state, module.paramId ("style"), accent);
    addAndMakeVisible (*styleBar);

    detuneKnob = knobs.make ("detune", "Detune");
    delayKnob = knobs.make ("delay", "Delay");
    widthKnob = knobs.make ("width", "Width");
    mixKnob = knobs.makeMain ("mix", "Mix");

    // In the compact form these members stay null. update() tests for that, while resized() and
    // paint() return before using them.
    if (! compact)
    {
        humanizeKnob = knobs.make ("humanize", "Humanize");
        lowCutKnob = knobs.make ("lowcut", "Low Cut");
        toneKnob = knobs.make ("tone", "Tone");
        monoSafeKnob = knobs.make ("monosafe", "Mono Safe");
        voicesBar = std::make_unique<ChoiceBar> (state, module.paramId ("voices"), accent);
        addAndMakeVisible (*voicesBar);
        monoCheckToggle = std::make_unique<Toggle> (state, module.paramId ("monocheck"), "Mono Check", accent);
        addAndMakeVisible (*monoCheckToggle);
        table = std::make_unique<VoiceTable> (state, module, accent);
        // Added hidden; update() shows it if the style is already "Custom" when the panel opens.
        addChildComponent (*table);
    }

    watcher = std::make_unique<spaceui::ParamWatcher> (state, juce::StringArray { module.paramId ("style") }, [this]
    {
        update();
        resized();
        repaint();
    });
    update();
}

DoublerPanel::~DoublerPanel()
{
    // Released first, so a style change cannot call back into a panel whose children are being
    // destroyed.
    watcher.reset();
}

void DoublerPanel::update()
{
    const bool custom = styleIndex (module) == Doubler::styleCustom;
    // "Custom" takes voice count, pitch and delay from the table, so these three are disabled and
    // dimmed. The voice bar may be null.
    for (juce::Component* c : { static_cast<juce::Component*> (voicesBar.get()), static_cast<juce::Component*> (detuneKnob.get()),
                                static_cast<juce::Component*> (delayKnob.get()) })
    {
        if (c == nullptr)
            continue;
        c->setEnabled (! custom);
        const float alpha = custom ? dimmedAlpha : 1.0f;
        if (c->getAlpha() != alpha)
            c->setAlpha (alpha);
    }
    if (table != nullptr)
        table->setVisible (custom);
}

void DoublerPanel::resized()
{
    // Every size below is clamped at zero, so a very small panel yields empty bounds instead of
    // negative ones.
    const auto content = getLocalBounds().reduced (compact ? 4 : 10, compact ? 2 : 8);
    const int X = content.getX(), Y = content.getY();
    const int W = std::max (0, content.getWidth()), H = std::max (0, content.getHeight());

    // Knobs side by side from x, each `width` wide.
    const auto row = [] (std::initializer_list<Knob*> knobsInRow, int x, int y, int width, int height)
    {
        for (auto* k : knobsInRow)
        {
            k->setBounds (x, y, width, height);
            x += width;
        }
    };

    if (compact)
    {
        const int top = std::min (24, H);
        styleBar->setBounds (X, Y, W, top);
        const int knobHeight = std::min (90, H);
        const int knobY = Y + H - knobHeight;
        // The field starts 4 px below the style bar but never below the top of the knobs. At 300
        // by 230 it starts at y 30, the knobs at 138, and the field is 106 high.
        const int fieldY = std::min (Y + top + 4, knobY);
        field->setBounds (X, fieldY, W, std::max (0, knobY - 2 - fieldY));
        row ({ detuneKnob.get(), delayKnob.get(), widthKnob.get(), mixKnob.get() }, X, knobY, W / 4, knobHeight);
        return;
    }

    // Top row: style bar, voice count, Mono Check.
    const int T = std::min (30, H);
    const int styleWidth = std::min (410, W);
    styleBar->setBounds (X, Y, styleWidth, T);
    // Width is handed out in order: style bar, toggle, then voice bar. At the full 840 px the
    // voice group gets its 220; at 500 px the toggle shrinks to 90 and the voice bar to nothing.
    int rest = W - styleWidth;
    const int toggleWidth = std::min (130, rest);
    monoCheckToggle->setBounds (X + W - toggleWidth, Y + 1, toggleWidth, std::max (0, T - 2));
    rest = std::max (0, rest - toggleWidth - 16);
    const int voicesWidth = std::min (220, rest);
    const int voicesX = X + W - toggleWidth - 16 - voicesWidth;
    const int labelWidth = std::min (56, voicesWidth);
    // The first 56 px of the group stay free for the "Voices" caption that paint() draws there.
    voicesBar->setBounds (voicesX + labelWidth, Y + 2, voicesWidth - labelWidth, std::max (0, T - 4));

    // Body: field and, in "Custom", the table; knob area at the bottom.
    const int knobArea = std::min (128, std::max (0, H - T - 8));
    const int bodyY = Y + T + 8;
    const int knobTop = Y + H - knobArea;
    const int bodyHeight = std::max (0, knobTop - bodyY);
    if (table->isVisible())
    {
        // With 840 px the table takes 394, and the field gets 438 after the 8 px gap.
        const int tableWidth = W * 47 / 100;
        table->setBounds (X + W - tableWidth, bodyY, tableWidth, bodyHeight);
        field->setBounds (X, bodyY, std::max (0, W - tableWidth - 8), bodyHeight);
    }
    else
    {
        field->setBounds (X, bodyY, W, bodyHeight);
    }

    const int knobY = knobTop + std::min (8, knobArea);
    const int knobHeight = std::min (120, std::max (0, knobArea - 8));
    const int mixArea = std::min (150, W);
    mixKnob->setBounds (X + W - mixArea + 8, knobY, std::max (0, mixArea - 16), knobHeight);
    // The mix area and a 10 px gap come off before the other seven knobs share the rest: 840 - 150
    // - 10 = 680, so 97 px each.
    const int knobWidth = std::max (0, W - mixArea - 10) / 7;
    row ({ detuneKnob.get(), delayKnob.get(), humanizeKnob.get(), widthKnob.get(), monoSafeKnob.get(), toneKnob.get(), lowCutKnob.get() },
         X, knobY, knobWidth, knobHeight);
}

void DoublerPanel::paint (juce::Graphics& g)
{
    if (compact)
        return;
    const auto bar = voicesBar->getBounds();
    // Placed from the bar's current bounds, so it follows the layout; the 52 px width leaves 4 px
    // before the bar.
    spaceui::drawLabel (g, "Voices", { bar.getX() - 56, bar.getY(), 52, bar.getHeight() }, Palette::textDim,
                        juce::Justification::centredRight, 10.0f);

    const auto mixBounds = mixKnob->getBounds();
    const int top = mixBounds.getY() + 10, bottom = mixBounds.getBottom() - 10;
    if (bottom > top)
    {
        g.setColour (Palette::outline.withAlpha ((juce::uint8) 153));
        // The divider falls in the gap between the seven knobs and the mix knob, and is skipped
        // when the knob is too low to leave any line.
        g.fillRect (mixBounds.getX() - 9, top, 1, bottom - top);
    }
}
} // namespace zt::ui

//==================================================================================================
namespace zt
{
std::unique_ptr<juce::Component> Doubler::createPanel (ModuleUIContext& context)
{
    // Without a parameter state the controls have nothing to attach to, so the base class supplies
    // the panel.
    if (context.state == nullptr)
        return Module::createPanel (context);
    // The panel and its field keep references to this module, so the module must outlive them.
    return std::make_unique<ui::DoublerPanel> (*this, context);
}

PanelSize Doubler::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 300, 230 } : PanelSize { 860, 420 };
}
} // namespace zt
