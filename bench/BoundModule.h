#pragma once

// A module with its parameters in a parameter state, as a processor holds it, for the benches.
#include "core/Module.h"
#include "tests/testproduct/TestSupport.h"
#include <memory>
#include <utility>

namespace zt::bench
{
template <typename ModuleType>
struct BoundModule
{
    ModuleType module;
    std::unique_ptr<test::ParameterHost> host;

    template <typename... Args>
    explicit BoundModule (Args&&... args) : module (std::forward<Args> (args)...)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        ParamDeclarer declarer;
        declarer.layout = &layout;
        declarer.prefix = module.id;
        module.addParameters (declarer);
        declarer.addGroupToLayout();
        host = std::make_unique<test::ParameterHost> (std::move (layout));
        ParamDeclarer binder;
        binder.mode = ParamDeclarer::bindMode;
        binder.prefix = module.id;
        binder.state = &host->state;
        module.addParameters (binder);
    }

    // Sets a parameter by its short ID in plain units, as a host would.
    void set (const juce::String& shortId, float plain)
    {
        auto* p = host->state.getParameter (module.paramId (shortId));
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }
};
} // namespace zt::bench
