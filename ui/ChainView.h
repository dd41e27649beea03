#pragma once

// The body of suite products: the chain as a strip of cells, each with its enable switch, and the
// panel of the one selected module below it.
#include "core/Module.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zt
{
class ZTProcessor;
}

namespace zt::ui
{
class Toggle;

class ChainView : public juce::Component, private juce::Timer
{
public:
    ChainView (ZTProcessor& processor, ModuleUIContext& context);
    ~ChainView() override;

    // Shows the panel of the module at index (clamped to the chain); always a fresh panel.
    void selectModule (int index);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    // Strip geometry for the current size: the strip's height, each cell's width and box.
    int stripHeight() const noexcept { return juce::jmin (getHeight(), 58); }
    int cellWidth() const noexcept;
    juce::Rectangle<int> cellBounds (int index) const noexcept;

    // The reading shown at a cell's top right: "-" and the module's meter while it is on and reads
    // above 0.3, else nothing.
    juce::String meterText (int index) const;

    // The cell whose name area contains the point, or -1.
    int cellAt (juce::Point<int> position) const noexcept;

    ZTProcessor* processor = nullptr;
    ModuleUIContext context;
    juce::OwnedArray<Toggle> toggles;
    std::unique_ptr<juce::Component> panel;
    int selected = 0;

private:
    void timerCallback() override;
    int numModules() const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChainView)
};
} // namespace zt::ui
