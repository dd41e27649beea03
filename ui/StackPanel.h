#pragma once

// The base of module panels that show their controls as a vertical stack of rows: knob rows,
// choice bars, display components and fixed rows a derived panel appends itself. Rows are added in
// the derived panel's constructor and never change afterwards; the controls bind themselves.
#include "core/Module.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace zt::toneui
{
class StackPanel : public juce::Component
{
public:
    struct Row
    {
        int kind = 0;          // 0 weighted (height follows weight), 1 fixed (height in pixels)
        float weight = 1.0f;
        int height = 24;       // fixed rows only
        bool knobRow = false;
        std::vector<juce::Component*> items;  // owned by `owned`
    };

    // The module must outlive the panel.
    StackPanel (Module& module, const ModuleUIContext& context);
    ~StackPanel() override;

    // One knob per (short ID, label) pair, bound to "<module id>_<short ID>".
    void addKnobRow (std::initializer_list<std::pair<const char*, const char*>> knobs, float weight);
    // A segmented bar over a choice parameter, without a label, in a fixed row of that height (or
    // of the bar's readable height, when that is more).
    void addChoiceRow (const juce::String& shortId, int height = 22);
    // Any component (a curve, a meter, a loader strip) as a weighted row.
    void addComponentRow (std::unique_ptr<juce::Component> component, float weight);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::String title;
    Module* module = nullptr;
    ModuleUIContext context;
    std::vector<Row> rows;
    std::vector<std::unique_ptr<juce::Component>> owned;

protected:
    // Makes the component a visible child owned by the panel and returns it.
    juce::Component* adopt (std::unique_ptr<juce::Component> component);

private:
    // A fixed row's height: its own, raised to what its choice bars need for readable text.
    static int fixedHeight (const Row& row);
    void layOutFull();
    void layOutCompact();
    // Shares the span among the row's items; fixed rows of several items inset theirs.
    static void placeItems (const Row& row, int x, int y, int width, int height);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StackPanel)
};
} // namespace zt::toneui
