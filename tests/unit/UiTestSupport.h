#pragma once

// Shared bits of the widget tests: a processor that only holds parameters, a gesture recorder,
// synthetic mouse events and an off-screen render.
#include "core/Module.h"
#include "ui/ZTLookAndFeel.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include "tests/testproduct/TestSupport.h"
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

namespace zt::uitest
{
using test::ParameterHost;

// Declares the modules' parameters (enable switch first, as the processor does) and binds them.
struct ModuleHost
{
    explicit ModuleHost (std::vector<Module*> modules)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        for (auto* m : modules)
        {
            ParamDeclarer d;
            d.layout = &layout;
            d.prefix = m->id;
            d.groupName = m->name;
            d.toggle (m->on, "on", m->name + " On", true);
            m->addParameters (d);
            d.addGroupToLayout();
            m->paramIds = d.ids;
        }
        host = std::make_unique<ParameterHost> (std::move (layout));
    }

    juce::AudioProcessorValueTreeState& state() { return host->state; }

    std::unique_ptr<ParameterHost> host;
};

// Records what a parameter reports to the host: gesture begins ('b'), ends ('e') and values.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureLog() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float newValue) override { events.push_back ({ 's', newValue }); }
    void parameterGestureChanged (int, bool starting) override { events.push_back ({ starting ? 'b' : 'e', 0.0f }); }

    struct Event
    {
        char kind;
        float value;
        bool operator== (const Event&) const = default;
    };
    juce::AudioProcessorParameter& parameter;
    std::vector<Event> events;
};

inline juce::MouseEvent mouseAt (juce::Component& c, float x, float y, int clicks = 1,
                                 juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, { x, y }, now,
                             clicks, false);
}

// The component and its children drawn by the software renderer.
inline juce::Image render (juce::Component& c, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (scale * (float) c.getWidth()),
                       juce::roundToInt (scale * (float) c.getHeight()), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
    return image;
}

// The module's panel as the editor makes it, at the size the module asks for; a failure and null
// when the panel is not a PanelType.
template <typename PanelType>
std::unique_ptr<PanelType> panelOf (Module& module, ModuleUIContext& context)
{
    auto component = module.createPanel (context);
    auto* panel = dynamic_cast<PanelType*> (component.get());
    if (panel == nullptr)
    {
        ADD_FAILURE() << "the module's panel is not of the expected type";
        return nullptr;
    }
    component.release();
    const auto size = module.getPanelSize (context.compact);
    panel->setSize (size.width, size.height);
    return std::unique_ptr<PanelType> (panel);
}
} // namespace zt::uitest
