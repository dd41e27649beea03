#pragma once

// Placeholder until the widget set lands: the default panel of a module.
#include "core/Module.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace zt::ui
{
class GenericModulePanel : public juce::Component
{
public:
    GenericModulePanel (Module& m, ModuleUIContext& c) : module (m), context (c) {}
    Module& module;
    ModuleUIContext context;
};
} // namespace zt::ui
