/*
 * Opens the sub generator's own panel, or the base class's when the context has no state for the
 * knobs.
 */
#include "modules/mastering_bus/SubPanel.h"
#include "ui/MiniMeter.h"

namespace zt
{
std::unique_ptr<juce::Component> SubGenerator::createPanel (ModuleUIContext& context)
{
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<toneui::SubPanel> (*this, context);
}
} // namespace zt

namespace zt::toneui
{
SubPanel::SubPanel (SubGenerator& m, const ModuleUIContext& context) : StackPanel (m, context)
{
    // The inner lambda refers to the module's atomic, not to a copy, so each call reads the latest
    // block's level and the module must outlive the meters.
    const auto reading = [] (const std::atomic<float>& level) { return [&level] { return level.load (std::memory_order_relaxed); }; };
    addComponentRow (std::make_unique<MiniMeter> (reading (m.subLevel), "SUB OCTAVE", context.accent), 0.22f);
    addComponentRow (std::make_unique<MiniMeter> (reading (m.harmLevel), "HARMONICS", juce::Colour (0xff3fd0ff)), 0.22f);
    addKnobRow ({ { "freq", "Freq" }, { "sub", "Sub" }, { "harm", "Harmonics" } }, 1.0f);
    addKnobRow ({ { "tone", "Sub Tone" }, { "lows", "Orig. Lows" } }, 1.0f);
}
} // namespace zt::toneui
