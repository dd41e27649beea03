#pragma once

// The transient shaper's editor: a history of the shaping gain's magnitude on top, the Attack and
// Sustain knobs below it, the Focus bar and a compact Output knob in a column on the right (in the
// compact card: history, Focus bar, then the three knobs in a row).
#include "modules/mastering_bus/TransientShaper.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zt::ui
{
class TransientPanel : public juce::Component
{
public:
    // The module must outlive the panel; the context's state must not be null.
    TransientPanel (TransientShaper& module, const ModuleUIContext& context);
    ~TransientPanel() override;

    void resized() override;

    const bool compact;
    std::unique_ptr<Knob> attackKnob, sustainKnob, outputKnob;
    std::unique_ptr<ChoiceBar> focusBar;
    std::unique_ptr<GRHistory> history;

private:
    void layOutCompact (int w, int h);
    void layOutFull (int w, int h);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransientPanel)
};
} // namespace zt::ui
