/*
 * Builds the exciter's panel from a meter row and two knob rows, or falls back to the base class's
 * panel when the context carries no parameter state.
 */
#include "modules/vocal/ExciterPanel.h"
#include "ui/MiniMeter.h"

namespace zt
{
std::unique_ptr<juce::Component> Exciter::createPanel (ModuleUIContext& context)
{
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<toneui::ExciterPanel> (*this, context);
}
} // namespace zt

namespace zt::toneui
{
ExciterPanel::ExciterPanel (Exciter& m, const ModuleUIContext& context)
    : StackPanel (m, context)
{
    // The meter's callback keeps this plain pointer into the module, so the module has to outlive
    // the panel.
    auto* meter = &m.harmonicsMeter;
    addComponentRow (std::make_unique<MiniMeter> ([meter] { return meter->load (std::memory_order_relaxed); },
                                                  "HARMONICS", context.accent),
                     0.28f);
    addKnobRow ({ { "freq", "Freq" }, { "amount", "Amount" }, { "char", "Odd / Even" } }, 1.0f);
    addKnobRow ({ { "body", "Body" }, { "mix", "Mix" } }, 1.0f);
}
} // namespace zt::toneui
