#pragma once

#include "modules/mastering_bus/SubGenerator.h"
#include "ui/StackPanel.h"

namespace zt::toneui
{
// The sub octave and harmonics meters over two knob rows: Freq, Sub, Harmonics; Sub Tone, Orig. Lows.
// The meters poll the module on their own timers.
class SubPanel : public StackPanel
{
public:
    SubPanel (SubGenerator& module, const ModuleUIContext& context);
};
} // namespace zt::toneui
