/*
 * Turns a module's parameter list into a working panel with no code specific to the module. The
 * constructor picks a control class from the parameter's type and appends it to controls in the
 * order of paramIds. resized tells the classes apart again with dynamic_cast, so a new kind of
 * control needs a branch in both places. Choice bars and toggles stack from the top, and knobs
 * share a grid in the height left below them.
 */
#include "ui/GenericModulePanel.h"
#include "ui/MeterSources.h"

namespace zt::ui
{
GenericModulePanel::GenericModulePanel (Module& module, ModuleUIContext& context)
{
    // The enable switch belongs to the rack, not the panel. A module without an id declares it as plain "on".
    const auto enableId = module.id.isEmpty() ? juce::String ("on") : module.paramId ("on");
    if (context.state != nullptr)
    {
        auto& state = *context.state;
        for (const auto& id : module.paramIds)
        {
            auto* parameter = state.getParameter (id);
            // The pointer comparison also catches the enable switch when it is listed under
            // another id; an id the state does not know is passed over.
            if (id == enableId || parameter == nullptr || parameter == module.on.parameter)
                continue;

            const auto label = labelFor (*parameter, module.name);
            juce::Component* control = nullptr;
            if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr)
                control = new ChoiceBar (state, id, label, context.accent);
            else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
                control = new Toggle (state, id, label, context.accent);
            else
                control = new Knob (state, id, label, context.heritage, context.accent, context.compact);

            controls.add (control);
            addAndMakeVisible (control);
        }
    }

    grMeter = std::make_unique<BarMeter> (meterSource (module.meter), context.accent, true);
    addAndMakeVisible (*grMeter);
}

GenericModulePanel::~GenericModulePanel()
{
    grMeter.reset();
    controls.clear();
}

juce::String GenericModulePanel::labelFor (const juce::RangedAudioParameter& parameter, const juce::String& moduleName)
{
    // A module without a name has no prefix to remove (replacing " " would strip every space).
    const auto name = parameter.getName (24);
    return moduleName.isEmpty() ? name : name.replace (moduleName + " ", {});
}

void GenericModulePanel::resized()
{
    const int W = getWidth(), H = getHeight();
    int w = juce::jmax (W - 12, 0);
    const int h = juce::jmax (H - 12, 0);

    // The meter and its gap take no more than is there, so w stays at 0 or above. At W = 400, w
    // goes from 388 to 376 and the meter sits at x = 388.
    const int m = juce::jmin (w, 6);
    grMeter->setBounds (6 + w - m, 6, m, h);
    w -= m;
    w -= juce::jmin (w, 6);

    int y = 6;
    int knobCount = 0;
    for (auto* control : controls)
    {
        if (dynamic_cast<ChoiceBar*> (control) != nullptr)
        {
            control->setBounds (6, y, w, 40);
            y += 44;
        }
        else if (dynamic_cast<Toggle*> (control) != nullptr)
        {
            control->setBounds (6, y, juce::jmin (w, 150), 26);
            y += 30;
        }
        else
        {
            ++knobCount;
        }
    }
    if (knobCount == 0)
        return;

    // With w = 376, 7 knobs get 5 columns of 75 px, and rounding up gives 2 rows. Below 74 px one
    // column remains, which keeps the divisions valid.
    const int columns = w / 74 >= 1 ? juce::jmin (knobCount, w / 74) : 1;
    const int rows = juce::jmax (1, (knobCount + columns - 1) / columns);
    const int columnWidth = w / columns;
    const int available = H > 12 ? H - 6 - y : 6 - y;
    // Rows keep at least 60 px, so in a short panel the knobs run past the bottom edge.
    const int rowHeight = juce::jmax (available / rows, 60);

    int j = 0;
    for (auto* control : controls)
    {
        if (dynamic_cast<Knob*> (control) == nullptr)
            continue;
        control->setBounds (6 + columnWidth * (j % columns), y + rowHeight * (j / columns), columnWidth,
                            juce::jmin (columnWidth + 30, rowHeight));
        // Counts knobs alone, so a bar or toggle between two knobs leaves no hole in the grid.
        ++j;
    }
}
} // namespace zt::ui
