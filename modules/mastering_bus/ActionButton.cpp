/*
 * Builds a text button whose label, accent and click action are all set at construction.
 */
#include "modules/mastering_bus/ActionButton.h"

#include "ui/ZTLookAndFeel.h"

namespace zt::dynui
{
ActionButton::ActionButton (const juce::String& text, juce::Colour accent, std::function<void()> click)
    : juce::TextButton (text)
{
    ui::setAccent (*this, accent);
    // Assigning onClick again later replaces this action.
    onClick = std::move (click);
}
} // namespace zt::dynui
