#pragma once

#include "ui/Palette.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace zt::ui
{
// Component property keys the look and feel reads when it draws a component.
inline const juce::Identifier accentProperty { "zt_accent" };     // String, lower-case hex ARGB
inline const juce::Identifier heroProperty { "zt_hero" };         // bool: button drawn lit
inline const juce::Identifier heritageProperty { "zt_heritage" }; // bool: heritage knob drawing
inline const juce::Identifier bipolarProperty { "zt_bipolar" };   // bool: value arc from the centre

// The second colour of every accent gradient: hue moved by 0.1 away from the red end,
// saturation and brightness raised by 5 %, always opaque.
juce::Colour accentVariant (juce::Colour colour);

// Linear gradient from the colour at the area's top-left to its variant at the bottom-right,
// both alphas multiplied by alpha.
juce::ColourGradient accentGradient (juce::Colour colour, juce::Rectangle<float> area, float alpha);

// The figure and value font: "Menlo" when installed, otherwise the system's default monospaced face.
juce::Font monoFont (float height);

// Perceived brightness sqrt(0.241 r² + 0.691 g² + 0.068 b²) of the colour, on 0..1 components.
float perceivedBrightness (juce::Colour colour);

// Text colour on a fill of the accent: ink when the accent is bright (above 0.72), else white.
juce::Colour textOnAccent (juce::Colour accent);

// The accent a component carries in its zt_accent property, or the palette accent.
juce::Colour accentOf (const juce::Component& component);

// Sets the zt_accent property of a component to the colour's hex ARGB text.
void setAccent (juce::Component& component, juce::Colour accent);

class ZTLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ZTLookAndFeel();
    ~ZTLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float startAngle, float endAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // Labels use the sans-serif face at 12, except value labels that were given the mono font.
    juce::Font getLabelFont (juce::Label&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    // Corner radius of a button body of the given height: a pill up to 29 px, else 9.
    static float buttonCornerRadius (float height);

    // The angles between which a rotary value arc is drawn: from the start angle, or from the
    // middle of the travel when bipolar. Empty (first == second) when the value sits on the reference.
    static juce::Range<float> valueArc (float angle, float startAngle, float endAngle, bool bipolar);

    JUCE_DECLARE_NON_COPYABLE (ZTLookAndFeel)
};
} // namespace zt::ui
