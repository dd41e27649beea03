#pragma once

#include "modules/mastering_bus/TapeColor.h"
#include "ui/StackPanel.h"

namespace zt::toneui
{
// The compression and saturation meters, the tape speed bar and the Drive, Compress and Bump knobs.
// The meters poll the module on their own timers.
class TapePanel : public StackPanel
{
public:
    TapePanel (TapeColor& module, const ModuleUIContext& context);
};
} // namespace zt::toneui
