/*
 * Builds the parameters of a chain of modules, connects them to the running state, formats their
 * values and sums the chain's latency. The same declarations run in two modes: declare mode
 * creates the parameter objects and moves them into the layout as one group per module, and bind
 * mode looks the same IDs up in the state. The declare pass has to come first, because the state
 * is constructed from the finished layout.
 */
#include "core/Module.h"
#include "ui/GenericModulePanel.h"
#include <cmath>

namespace zt
{
juce::String formatParameterValue (float value, const juce::String& unitLabel, int decimals)
{
    // Values that would round to zero become exactly zero, so no "-0.0" or "+0.0" appears: at one
    // decimal the limit is 0.05, and -0.04 dB reads "0.0 dB".
    const int z = std::max (1, decimals);
    if (std::abs (value) < 0.5f * std::pow (10.0f, (float) -z))
        value = 0.0f;

    const auto fixed = [] (float v, int places) { return juce::String (v, places); };
    const auto whole = [] (float v) { return juce::String ((int) std::lround (v)); }; // halves away from zero

    // Hz, ms, % and :1 choose their own decimals by size and ignore the argument: 1250 Hz reads
    // "1.25 kHz", 12500 Hz "12.5 kHz".
    if (unitLabel == "Hz")
    {
        if (value >= 1000.0f)
            return fixed (value / 1000.0f, value >= 10000.0f ? 1 : 2) + " kHz";
        if (value < 100.0f)
            return fixed (value, 1) + " Hz";
        return whole (value) + " Hz";
    }
    if (unitLabel == "ms")
    {
        if (value >= 1000.0f)
            return fixed (value / 1000.0f, 2) + " s";
        if (value < 10.0f)
            return fixed (value, 2) + " ms";
        if (value < 100.0f)
            return fixed (value, 1) + " ms";
        return whole (value) + " ms";
    }
    if (unitLabel == "%")
        return whole (value) + " %";
    if (unitLabel == "dB")
        return (value > 0.0f ? "+" : "") + fixed (value, z) + " dB";
    if (unitLabel == ":1")
        return (value < 10.0f ? fixed (value, 1) : whole (value)) + ":1";

    // With no decimals asked for, the value is rounded to a whole number rather than truncated.
    auto text = decimals >= 1 ? fixed (value, decimals) : whole (value);
    return unitLabel.isEmpty() ? text : text + " " + unitLabel;
}

//==============================================================================
juce::String ParamDeclarer::fullId (const juce::String& shortId) const
{
    return prefix.isEmpty() ? shortId : prefix + "_" + shortId;
}

void ParamDeclarer::bind (FloatParam& out, const juce::String& id) const
{
    out.value = state != nullptr ? state->getRawParameterValue (id) : nullptr;
    out.parameter = state != nullptr ? state->getParameter (id) : nullptr;
    // Both pointers are set or neither is, so an unknown ID or a missing state never leaves a
    // half-bound parameter.
    if (out.value == nullptr || out.parameter == nullptr)
        out = {};
}

void ParamDeclarer::flt (FloatParam& out, const juce::String& shortId, const juce::String& paramName,
                         float min, float max, float defaultValue, const juce::String& unitLabel,
                         float centre, int decimals, float interval)
{
    const auto id = fullId (shortId);
    // The ID is recorded in both modes, in declaration order.
    ids.add (id);
    if (mode == bindMode)
        return bind (out, id);

    juce::NormalisableRange<float> range (min, max, interval);
    // The skew puts centre at the middle of the normalised range: for 0 to 100 with centre 25, log
    // 0.5 / log 0.25 is 0.5, and 0.25 to the power 0.5 is 0.5. A centre on or outside the limits
    // leaves the range linear, which also keeps the logarithm away from 0 and 1.
    if (centre > min && centre < max)
        range.skew = (float) (std::log (0.5) / std::log ((double) (centre - min) / (double) (max - min)));

    // The label and decimals are captured by value because the parameter keeps this function after
    // the call returns.
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (unitLabel)
                          .withStringFromValueFunction ([unitLabel, decimals] (float v, int)
                                                        { return formatParameterValue (v, unitLabel, decimals); });
    parameters.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, paramName,
                                                                       range, defaultValue, attributes));
}

void ParamDeclarer::choice (FloatParam& out, const juce::String& shortId, const juce::String& paramName,
                            const juce::StringArray& choices, int defaultIndex)
{
    const auto id = fullId (shortId);
    ids.add (id);
    if (mode == bindMode)
        return bind (out, id);
    parameters.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, paramName,
                                                                        choices, defaultIndex));
}

void ParamDeclarer::toggle (FloatParam& out, const juce::String& shortId, const juce::String& paramName, bool defaultValue)
{
    const auto id = fullId (shortId);
    ids.add (id);
    if (mode == bindMode)
        return bind (out, id);
    parameters.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, paramName, defaultValue));
}

void ParamDeclarer::addGroupToLayout()
{
    if (mode != declareMode || layout == nullptr || parameters.empty())
        return;
    auto group = std::make_unique<juce::AudioProcessorParameterGroup> (prefix.isEmpty() ? juce::String ("global") : prefix,
                                                                       groupName, "|");
    for (auto& p : parameters)
        group->addChild (std::move (p));
    // The pointers left behind are null after the move; clearing them makes a second call return
    // early.
    parameters.clear();
    layout->add (std::move (group));
}

//==============================================================================
Module::Module (juce::String moduleId, juce::String moduleName)
    : id (std::move (moduleId)), name (std::move (moduleName))
{
}

Module::~Module() = default;

std::unique_ptr<juce::Component> Module::createPanel (ModuleUIContext& context)
{
    return std::make_unique<ui::GenericModulePanel> (*this, context);
}

PanelSize Module::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 300, 230 } : PanelSize { 720, 360 };
}

//==============================================================================
Module* ModuleChain::add (std::unique_ptr<Module> module)
{
    // The raw pointer is taken before ownership moves into the slot, as the argument is null
    // afterwards.
    auto* raw = module.get();
    ModuleSlot slot;
    slot.module = std::move (module);
    slots.push_back (std::move (slot));
    return raw;
}

void ModuleChain::addParameters (int mode, juce::AudioProcessorValueTreeState::ParameterLayout* layout,
                                 juce::AudioProcessorValueTreeState* state)
{
    for (auto& slot : slots)
    {
        auto& module = *slot.module;
        ParamDeclarer declarer;
        // A fresh declarer per module keeps its IDs and group apart from the others', and it
        // receives only the target its mode uses.
        declarer.mode = mode;
        declarer.layout = mode == ParamDeclarer::declareMode ? layout : nullptr;
        declarer.state = mode == ParamDeclarer::bindMode ? state : nullptr;
        declarer.prefix = module.id;
        declarer.groupName = module.name;

        // The on switch is declared here for every module, so it comes first in each group.
        declarer.toggle (module.on, "on", module.name + " On", module.defaultOn);
        module.addParameters (declarer);

        if (mode == ParamDeclarer::declareMode)
        {
            declarer.addGroupToLayout();
            module.paramIds = declarer.ids;
        }
    }
}

int ModuleChain::getLatencySamples() const
{
    int total = 0;
    // A module that does not switch hard counts even while off, so toggling it leaves the total
    // unchanged; one that does counts only while on. With 64 samples switching hard and 128 not,
    // both off, the total is 128.
    for (const auto& slot : slots)
        if (! slot.module->switchesHard || slot.module->isOn())
            total += slot.module->getLatencySamples();
    return total;
}
} // namespace zt
