/*
 * Supplies drawing helpers and parameter plumbing for panels. The paint functions keep no state
 * and lay translucent colour over what is already drawn, so the order of their steps decides the
 * look. LayerCache avoids repeated painting by comparing a byte key with that of its kept image.
 * ParamWatcher carries parameter changes over to the message thread, while ParamCombo and
 * KnobFactory bind widgets to parameters as a panel is built.
 */
#include "ui/PanelKit.h"

#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <cmath>

namespace zt::spaceui
{
void paintCard (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour accent, float cornerRadius)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float right = x + w, bottom = y + h, r = cornerRadius;
    const auto clear = juce::Colour (0x00000000u);

    g.setGradientFill ({ juce::Colour (0xff0d0e11u), x, y, juce::Colour (0xff07080au), x, bottom, false });
    g.fillRoundedRectangle (area, r);

    // The uint8 cast selects the 0..255 overload of withAlpha, where a float would mean 0..1; 18
    // is about 7 % opacity.
    g.setGradientFill ({ accent.withAlpha ((juce::uint8) 18), x + w * 0.5f, y, clear, x + w * 0.5f, y + 0.7f * h, false });
    g.fillRoundedRectangle (area, r);

    // The last argument makes this gradient radial: it is centred on the corner, and the second
    // point sets its radius. On a 200 x 100 card that is about 128 px.
    g.setGradientFill ({ ui::accentVariant (accent).withAlpha ((juce::uint8) 15), right, bottom, clear, x + w * 0.5f,
                         bottom - 0.8f * h, true });
    g.fillRoundedRectangle (area, r);

    g.setColour (ui::Palette::outline);
    g.drawRoundedRectangle ({ x + 0.5f, y + 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f) }, r, 1.0f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 9));
    // The highlight spans just the straight part between the rounded corners; its y is cut to a
    // whole number to keep the line sharp.
    if (right - r > x + r)
        g.fillRect (juce::Rectangle<float> (x + r, (float) (int) y + 1.0f, w - 2.0f * r, 1.0f));
}

void strokeGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, const juce::Rectangle<float>& area,
                 float thickness)
{
    using Stroke = juce::PathStrokeType;
    // The halo is stroked first so that the line lies on top of it; a thickness of 2 gets a halo
    // of 6.4.
    g.setColour (ui::accentVariant (colour).withAlpha ((juce::uint8) 56));
    g.strokePath (path, Stroke (thickness * 3.2f, Stroke::curved, Stroke::rounded));
    g.setGradientFill (ui::accentGradient (colour, area, 1.0f));
    g.strokePath (path, Stroke (thickness, Stroke::curved, Stroke::rounded));
}

void fillUnderCurve (juce::Graphics& g, const juce::Path& path, juce::Colour colour, const juce::Rectangle<float>& area,
                     float alpha)
{
    const auto variant = ui::accentVariant (colour);
    juce::ColourGradient gradient (colour.withAlpha (alpha), area.getX(), area.getY(),
                                   variant.withAlpha ((juce::uint8) 5), area.getX(), area.getBottom(), false);
    gradient.addColour (0.55, variant.withAlpha (0.45f * alpha));
    g.setGradientFill (gradient);
    g.fillPath (path);
}

void drawLabel (juce::Graphics& g, const juce::String& text, const juce::Rectangle<int>& area, juce::Colour colour,
                juce::Justification justification, float height)
{
    g.setColour (colour);
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold));
    g.drawText (text.toUpperCase(), area.toFloat(), justification, false);
}

float frequencyToX (float frequency, float left, float width, float minFrequency, float maxFrequency)
{
    // Raising the input to minFrequency keeps zero and negative values out of the logarithm.
    // minFrequency must be above 0 and differ from maxFrequency. On a 20 to 20000 axis 300 px
    // wide, 200 Hz lands a third of the way along, at left + 100.
    return left + width * std::log (juce::jmax (frequency, minFrequency) / minFrequency)
                      / std::log (maxFrequency / minFrequency);
}

void paintFrequencyGrid (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setFont (ui::monoFont (9.0f));
    for (const int f : { 50, 100, 200, 500, 1000, 2000, 5000, 10000 })
    {
        const float x = frequencyToX ((float) f, area.getX(), area.getWidth(), 20.0f, 20000.0f);
        g.setColour (ui::Palette::outline.withAlpha (0.55f));
        if (area.getHeight() > 0.0f)
            g.fillRect (juce::Rectangle<float> ((float) (int) x, area.getY(), 1.0f, area.getHeight()));

        if (f == 100 || f == 1000 || f == 10000)
        {
            g.setColour (ui::Palette::textDim.withAlpha (0.7f));
            const auto label = f >= 1000 ? juce::String (f / 1000) + "k" : juce::String (f);
            g.drawText (label, juce::Rectangle<float> (x + 3.0f, area.getBottom() - 13.0f, 30.0f, 12.0f),
                        juce::Justification::centredLeft, true);
        }
    }
}

//==============================================================================
LayerCache::Key& LayerCache::Key::operator<< (const juce::String& text)
{
    *this << (int) text.getNumBytesAsUTF8();
    // The length written first keeps neighbouring texts apart: "ab" then "c" would otherwise give
    // the same bytes as "a" then "bc".
    return add (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Values carry no type or name in the key, so a caller has to add them in the same order each
// time.
LayerCache::Key& LayerCache::Key::add (const void* data, size_t size)
{
    bytes.append (data, size);
    return *this;
}

// What paint draws must depend on nothing but the key, bounds and scale; another input could
// change without the kept image being redrawn.
void LayerCache::draw (juce::Graphics& g, juce::Rectangle<int> bounds, Key key, const std::function<void (juce::Graphics&)>& paint)
{
    auto& context = g.getInternalContext();
    if (context.isVectorDevice())
    {
        paint (g);
        return;
    }

    const float scale = context.getPhysicalPixelScaleFactor();
    const int w = juce::roundToInt ((float) bounds.getWidth() * scale), h = juce::roundToInt ((float) bounds.getHeight() * scale);
    if (w <= 0 || h <= 0)
        return;

    if (image.isNull() || ! (key == drawnKey) || bounds != drawnBounds || scale != drawnScale)
    {
        // An image of the right size is reused, but has to be cleared, or translucent parts would
        // build up over the previous drawing.
        if (image.getWidth() != w || image.getHeight() != h)
            image = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        else
            image.clear (image.getBounds());
        juce::Graphics layer (image);
        // Moves the top left of bounds to the image's origin and then scales, so paint can use the
        // same coordinates as on g. With bounds at (10, 20) and scale 2, the point (15, 20) lands
        // on pixel (10, 0).
        layer.addTransform (juce::AffineTransform::translation ((float) -bounds.getX(), (float) -bounds.getY()).scaled (scale));
        paint (layer);
        drawnKey = std::move (key);
        drawnBounds = bounds;
        drawnScale = scale;
    }
    const juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (1.0f); // an image takes the opacity of the last colour set
    // The inverse of the layer's transform: back to logical size first, then to the place of
    // bounds.
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale).translated ((float) bounds.getX(), (float) bounds.getY()));
}

//==============================================================================
ParamWatcher::ParamWatcher (juce::AudioProcessorValueTreeState& s, juce::StringArray watched, std::function<void()> callback)
    : state (s), ids (std::move (watched)), onChange (std::move (callback))
{
    for (const auto& id : ids)
        state.addParameterListener (id, this);
}

ParamWatcher::~ParamWatcher()
{
    // Listeners are removed before the cancel; the other way round, a change arriving in between
    // could queue a new update for a dying object.
    for (const auto& id : ids)
        state.removeParameterListener (id, this);
    cancelPendingUpdate();
}

void ParamWatcher::parameterChanged (const juce::String&, float)
{
    // Triggers that arrive before delivery merge into one. The id and value are dropped, so
    // onChange has to read the current values itself.
    triggerAsyncUpdate();
}

void ParamWatcher::handleAsyncUpdate()
{
    if (onChange)
        onChange();
}

//==============================================================================
ParamCombo::ParamCombo (juce::AudioProcessorValueTreeState& state, const juce::String& paramId)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (paramId)))
    {
        // The items must exist before the attachment is made, because it selects the current one
        // at once. IDs start at 1 since a ComboBox uses 0 for no selection.
        addItemList (choice->choices, 1);
        attachment = std::make_unique<juce::ComboBoxParameterAttachment> (*choice, *this, state.undoManager);
    }
    setJustificationType (juce::Justification::centred);
}

ParamCombo::~ParamCombo()
{
    // The attachment listens to this box, so it is released while the box is still whole.
    attachment.reset();
}

//==============================================================================
std::unique_ptr<ui::Knob> KnobFactory::make (const char* shortId, const char* label) const
{
    return create (shortId, label, true);
}

std::unique_ptr<ui::Knob> KnobFactory::makeMain (const char* shortId, const char* label) const
{
    return create (shortId, label, parentCompact);
}

std::unique_ptr<ui::Knob> KnobFactory::create (const char* shortId, const char* label, bool compact) const
{
    // Dereferences state, module and accent, and parent below, so all four must be set before a
    // knob is made.
    auto knob = std::make_unique<ui::Knob> (*state, module->paramId (shortId), label, false, *accent, compact);
    // The panel shows the knob but does not own it: the caller must keep the returned pointer, as
    // dropping it deletes the knob and takes it off the panel. -1 places it in front of the
    // existing children.
    parent->addAndMakeVisible (*knob, -1);
    return knob;
}
} // namespace zt::spaceui
