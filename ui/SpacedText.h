#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zt::dynui
{
// The bold, widely spaced captions and titles of the module panels: the default sans-serif in bold
// at `height` (JUCE keeps font heights within 0.1 .. 10000), letters spread by 16 % of the height,
// ending in an ellipsis when the text does not fit the area. The context keeps the colour and font.
void drawSpacedText (juce::Graphics& g, const juce::Rectangle<float>& area, const juce::String& text,
                     juce::Colour colour, float height, juce::Justification justification);
} // namespace zt::dynui
