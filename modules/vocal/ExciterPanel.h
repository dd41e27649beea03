#pragma once

#include "modules/vocal/Exciter.h"
#include "ui/StackPanel.h"

namespace zt::toneui
{
// The harmonics meter above two knob rows: Freq, Amount, Odd / Even; Body, Mix.
class ExciterPanel : public StackPanel
{
public:
    ExciterPanel (Exciter& module, const ModuleUIContext& context);
};
} // namespace zt::toneui
