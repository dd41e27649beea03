#include "modules/space/Reverb.h"

#include "ui/GenericModulePanel.h"

namespace zt
{
std::unique_ptr<juce::Component> Reverb::createPanel (ModuleUIContext& context)
{
    return std::make_unique<ui::GenericModulePanel> (*this, context);
}

PanelSize Reverb::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 300, 230 } : PanelSize { 956, 488 };
}
} // namespace zt
