/*
 * Builds the tape module's editor: with no parameter state at hand createPanel falls back on the
 * base class's panel, otherwise it makes a TapePanel, whose constructor adds two meters, a choice
 * bar and a knob row in that order.
 */
#include "modules/mastering_bus/TapePanel.h"
#include "ui/MiniMeter.h"
#include <algorithm>

namespace zt
{
std::unique_ptr<juce::Component> TapeColor::createPanel (ModuleUIContext& context)
{
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<toneui::TapePanel> (*this, context);
}
} // namespace zt

namespace zt::toneui
{
namespace
{
// A meter over six decibels of a module reading.
std::unique_ptr<MiniMeter> sixDbMeter (const std::atomic<float>& reading, const char* label, juce::Colour colour)
{
    // The lambda keeps a reference to the module's atomic, so the module must outlive the meter. A
    // reading of 3 dB shows as 0.5, and 6 dB or more fills it.
    return std::make_unique<MiniMeter> ([&reading] { return std::clamp (reading.load (std::memory_order_relaxed) / 6.0f, 0.0f, 1.0f); },
                                        label, colour);
}
} // namespace

TapePanel::TapePanel (TapeColor& m, const ModuleUIContext& context) : StackPanel (m, context)
{
    addComponentRow (sixDbMeter (m.compressionDb, "COMPRESSION", context.accent), 0.22f);
    addComponentRow (sixDbMeter (m.saturationDb, "SATURATION", juce::Colour (0xff3fd0ff)), 0.22f);
    addChoiceRow ("speed", 24);
    addKnobRow ({ { "drive", "Drive" }, { "comp", "Compress" }, { "bump", "Bump" } }, 1.0f);
}
} // namespace zt::toneui
