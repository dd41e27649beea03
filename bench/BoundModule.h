#pragma once

// A module with its parameters in a parameter state, as the processor binds them, for the benches.
#include "core/Module.h"
#include "tests/testproduct/TestSupport.h"
#include <memory>

namespace zt::bench
{
struct BoundModule
{
    explicit BoundModule (Module& m) : module (m)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        ParamDeclarer declarer;
        declarer.layout = &layout;
        declarer.prefix = m.id;
        declarer.groupName = m.name;
        m.addParameters (declarer);
        declarer.addGroupToLayout();
        host = std::make_unique<test::ParameterHost> (std::move (layout));
        ParamDeclarer binder;
        binder.mode = ParamDeclarer::bindMode;
        binder.state = &host->state;
        binder.prefix = m.id;
        m.addParameters (binder);
    }

    // Sets a parameter by its short ID in plain units, as a host would.
    void set (const juce::String& shortId, float value)
    {
        auto* p = host->state.getParameter (module.paramId (shortId));
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    Module& module;
    std::unique_ptr<test::ParameterHost> host;
};
} // namespace zt::bench
