#pragma once

// The default panel of a module that has none of its own: one control per parameter and a
// gain-reduction bar on the right.
#include "core/Module.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace zt::ui
{
class GenericModulePanel : public juce::Component
{
public:
    // The module must outlive the panel; the context is only read here.
    GenericModulePanel (Module& module, ModuleUIContext& context);
    ~GenericModulePanel() override;

    void resized() override;

    // The caption of a parameter: its name cut to 24 characters, without "<module name> ".
    static juce::String labelFor (const juce::RangedAudioParameter& parameter, const juce::String& moduleName);

    juce::OwnedArray<juce::Component> controls;
    std::unique_ptr<BarMeter> grMeter;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenericModulePanel)
};
} // namespace zt::ui
