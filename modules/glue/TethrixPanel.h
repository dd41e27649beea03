#pragma once

// The vocal glue's panel. Full (900 x 420): the Role and Beat Link selectors, the Auto Space and
// Look-Ahead switches and the link status in a left column, the big TETH knob in the middle, and
// on the right the small knobs of the role in a three-column grid over a column of live readouts.
// Compact (320 x 240): the selectors side by side, the big knob and the grid, nothing painted.
// The vocal role shows every small knob but Pocket; the beat role shows Pocket alone. Message
// thread only; the module outlives the panel.
#include "modules/glue/TethrixGlue.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>
#include <vector>

namespace zt::ui
{
class TethrixPanel : public juce::Component, public juce::Timer
{
public:
    static constexpr int numSmallKnobs = 7;
    static constexpr int pocketKnob = 6; // the last of the small knobs, the only one of the beat role

    TethrixPanel (TethrixGlue& module, const ModuleUIContext& context);
    ~TethrixPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    // Shows the controls of the current role, lays out again when that changed, and repaints.
    void timerCallback() override;

    // The status header as painted: title, subtitle and the colour of the dot.
    struct Header
    {
        juce::String title, subtitle;
        juce::Colour dot;
    };
    Header header() const;

    // The readout rows as painted, top to bottom, each with its label, value and row rectangle.
    // Empty when the readout area has no room for them.
    struct Readout
    {
        juce::String label, value;
        juce::Rectangle<int> area;
    };
    std::vector<Readout> readouts() const;

    TethrixGlue& module;
    const bool compact;
    const juce::Colour accent;

    std::unique_ptr<Knob> bigKnob;
    std::array<std::unique_ptr<Knob>, numSmallKnobs> smallKnobs; // sit, range, tone, room, glue, space, pocket
    std::unique_ptr<ChoiceBar> roleBar, linkBar;
    std::unique_ptr<Toggle> autoSpaceToggle, lookToggle;

    // Computed by the layout for painting.
    juce::Rectangle<int> statusArea, readoutArea;

private:
    bool beatRole() const;
    // Sets each control's visibility for the role; true when any of them changed.
    bool showRoleControls();
    void layOutFull();
    void layOutCompact();
    // The visible small knobs, in list order, into a grid of three columns from (x0, y0).
    void layOutGrid (int x0, int y0, int cellWidth, int cellHeight);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TethrixPanel)
};
} // namespace zt::ui
