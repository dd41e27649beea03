/*
 * Builds the clipper's editor and draws its curve straight from the module's parameters. The panel
 * creates the curve and the knobs once, and resized() only places them. Nothing pushes changes to
 * the curve: a timer repaints it, and each paint reads threshold, shape and meter anew. The knobs
 * reach their parameters through the context's state, so createPanel has to rule out a null state
 * first.
 */
#include "modules/mastering_bus/SoftClipperPanel.h"
#include "core/FrequencyText.h"
#include "core/Shapers.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
std::unique_ptr<juce::Component> SoftClipper::createPanel (ModuleUIContext& context)
{
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::ClipPanel> (*this, context);
}
} // namespace zt

namespace zt::ui
{
ClipCurve::ClipCurve (SoftClipper& m, juce::Colour colour) : module (m), accent (colour)
{
    startTimer (50);
}

ClipCurve::~ClipCurve()
{
    stopTimer();
}

juce::String ClipCurve::depthText() const
{
    return formatFixed (-module.meter.load (std::memory_order_relaxed), 1) + " dB";
}

void ClipCurve::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    g.setColour (juce::Colour (0xff0a0b0du));
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 6.0f);

    const float pw = std::max (0.0f, W - 12.0f), ph = std::max (0.0f, H - 12.0f);
    g.setColour (juce::Colour (0xff30343bu));
    g.drawLine (6.0f, ph + 6.0f, pw + 6.0f, 6.0f, 1.0f);

    // Drive and trim do not enter the curve, so turning them leaves its shape as it is. A
    // threshold of -6 dB gives a T of about 0.501.
    const float T = std::pow (10.0f, module.thresh.get() * 0.05f);
    const float knee = SoftClipper::kneeOf (module.knee.get());
    juce::Path path;
    for (int i = 0; i <= 64; ++i)
    {
        const float x = 1.5f * (float) i / 64.0f;
        // softClip works in units of the threshold, so the input is divided by T and the result
        // scaled back.
        const float y = T * softClip (x / T, knee);
        // Both axes span 1.5, which puts unity gain on the diagonal drawn above; y is subtracted
        // because pixels grow downwards.
        const float px = 6.0f + pw * x / 1.5f, py = ph + 6.0f - ph * y / 1.5f;
        if (i == 0)
            path.startNewSubPath (px, py);
        else
            path.lineTo (px, py);
    }
    g.setColour (accent);
    g.strokePath (path, juce::PathStrokeType (2.0f));

    g.setColour (juce::Colour (0xfff3f4f7u).withAlpha ((juce::uint8) 0xcc));
    g.setFont (monoFont (10.0f));
    g.drawText (depthText(), juce::Rectangle<float> (8.0f, 8.0f, std::max (0.0f, pw - 4.0f), std::max (0.0f, ph - 4.0f)),
                juce::Justification::bottomRight, true);
}

//==============================================================================
ClipPanel::ClipPanel (SoftClipper& m, const ModuleUIContext& context) : compact (context.compact)
{
    curve = std::make_unique<ClipCurve> (m, context.accent);
    const auto knob = [&] (const char* shortId, const char* label)
    { return std::make_unique<Knob> (*context.state, m.paramId (shortId), label, context.heritage, context.accent, true); };
    driveKnob = knob ("drive", "Drive");
    thresholdKnob = knob ("thresh", "Threshold");
    shapeKnob = knob ("knee", "Shape");
    trimKnob = knob ("trim", "Trim");
    for (juce::Component* c : { (juce::Component*) curve.get(), (juce::Component*) driveKnob.get(), (juce::Component*) thresholdKnob.get(),
                                (juce::Component*) shapeKnob.get(), (juce::Component*) trimKnob.get() })
        addAndMakeVisible (c);
}

ClipPanel::~ClipPanel() = default;

void ClipPanel::resized()
{
    if (compact)
        layOutCompact (getWidth(), getHeight());
    else
        layOutFull (getWidth(), getHeight());
}

void ClipPanel::layOutCompact (int w, int h)
{
    // The curve and Drive share the top half; the other three knobs the bottom half.
    const int cw = std::max (0, w - 8), ch = std::max (0, h - 4);
    const int th = ch / 2;
    // Limiting cs to cw keeps Drive's width from going negative. With w = 308 and h = 204, cw is
    // 300, th 100 and cs 130: the curve is 126 wide and Drive 170.
    const int cs = std::min (cw, th + 30);
    curve->setBounds (6, 4, std::max (0, cs - 4), std::max (0, th - 4));
    driveKnob->setBounds (cs + 4, 2, cw - cs, th);
    const int third = cw / 3;
    thresholdKnob->setBounds (4, th + 2, third, ch - th);
    shapeKnob->setBounds (4 + third, th + 2, third, ch - th);
    // Trim takes what the division by three leaves over, so the row fills cw exactly.
    trimKnob->setBounds (4 + 2 * third, th + 2, cw - 2 * third, ch - th);
}

void ClipPanel::layOutFull (int w, int h)
{
    // The curve in a square on the left, the four knobs in equal slots to its right.
    const int cw = std::max (0, w - 32), ch = std::max (0, h - 20);
    const int e = std::min (cw / 3, ch);
    curve->setBounds (20, 14, std::max (0, e - 8), std::max (0, h - 28));
    const int gap = std::min (cw - e, 20);
    const int g = cw - e - gap;
    const int slot = g / 4;
    // A g above 603 makes the slot at least 151 wide, so the fixed 150 fits and is centred in it;
    // otherwise the knob fills its slot. With w = 832 and h = 220, e is 200, g 580 and the slot
    // 145.
    const int knobWidth = g > 603 ? 150 : slot;
    const int knobHeight = std::min (ch, 190);
    const int y = 10 + (ch - knobHeight) / 2;
    int x = 16 + e + gap;
    for (auto* k : { driveKnob.get(), thresholdKnob.get(), shapeKnob.get(), trimKnob.get() })
    {
        k->setBounds (x + (slot - knobWidth) / 2, y, knobWidth, knobHeight);
        x += slot;
    }
}
} // namespace zt::ui
