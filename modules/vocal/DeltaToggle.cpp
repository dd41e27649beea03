/*
 * Builds a labelled switch: the label is fixed here, the parameter and the colour come from the
 * caller.
 */
#include "modules/vocal/DeltaToggle.h"

namespace zt
{
std::unique_ptr<ui::Toggle> makeDeltaToggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                                             const juce::Colour& accent)
{
    return std::make_unique<ui::Toggle> (state, parameterId, "Delta", accent);
}
} // namespace zt
