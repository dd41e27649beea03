#pragma once

// A 24-band dynamic equaliser bound to its own parameter state, beside a test processor that
// supplies what its views read (sample rate, analysis FIFOs, track name), for the view tests.
#include "core/ZTProcessor.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "tests/unit/ModuleTestKit.h"
#include <memory>

namespace zt::test
{
struct DynEqUiRig
{
    std::unique_ptr<ZTProcessor> processor = std::make_unique<ZTProcessor>();
    std::unique_ptr<DynEQ> eq = std::make_unique<DynEQ> ("eq", 24, "Dynamic EQ");
    std::unique_ptr<ModuleRig> rig = std::make_unique<ModuleRig> (*eq);

    // The module goes before the state its handles point into (views of it are gone by now).
    ~DynEqUiRig() { eq.reset(); }

    ModuleUIContext context (bool compact)
    {
        ModuleUIContext c;
        c.processor = processor.get();
        c.state = &rig->state();
        c.compact = compact;
        return c;
    }
    void band (int b, const char* key, float v) { rig->set (bandParamId (*eq, b, key), v); }
};
} // namespace zt::test
