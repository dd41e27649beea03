#pragma once

// A delay module in a real parameter state, and the panel context that goes with it, for the
// tests of the delay's display, tap editor and panel.
#include "modules/space/Delay.h"
#include "tests/unit/ModuleTestKit.h"

namespace zt::spacetest
{
struct DelayUiRig
{
    Delay delay { "dly", "Delay", 30.0f, 1 };
    test::ModuleRig rig { delay };

    ModuleUIContext context (bool compact = false)
    {
        ModuleUIContext c;
        c.state = &rig.state();
        c.accent = juce::Colour (0xff3d6bffu);
        c.compact = compact;
        return c;
    }

    void set (const std::vector<std::pair<juce::String, float>>& values) { rig.set (values); }
    float get (const juce::String& id) const { return rig.get (id); }
};
} // namespace zt::spacetest
