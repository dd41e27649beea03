#pragma once

// The "Delta" switch the vocal panels put beside their displays: while it is on, the module plays
// only what it removes. Message thread only.
#include "ui/Widgets.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace zt
{
// A toggle labelled "Delta", bound to the parameter and drawn in the accent. The caller owns it and
// adds it to its panel.
std::unique_ptr<ui::Toggle> makeDeltaToggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                                             const juce::Colour& accent);
} // namespace zt
