#pragma once

// A plain text button for one-shot actions on the mastering panels (Reset). It takes its look from
// the look and feel through the component's accent property.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace zt::dynui
{
class ActionButton : public juce::TextButton
{
public:
    ActionButton (const juce::String& text, juce::Colour accent, std::function<void()> onClick);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActionButton)
};
} // namespace zt::dynui
