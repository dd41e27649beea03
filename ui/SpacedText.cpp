/*
 * Draws one line of bold text whose letters are spread in proportion to the font height, by 3.2 at
 * a height of 20.
 */
#include "ui/SpacedText.h"

namespace zt::dynui
{
void drawSpacedText (juce::Graphics& g, const juce::Rectangle<float>& area, const juce::String& text,
                     juce::Colour colour, float height, juce::Justification justification)
{
    g.setColour (colour);
    juce::Font font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold);
    font.setExtraKerningFactor (0.16f);
    g.setFont (font);
    g.drawText (text, area, justification, true);
}
} // namespace zt::dynui
