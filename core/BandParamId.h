#pragma once

// The parameter IDs of a banded module (the dynamic EQ, the saturator's bands).
#include "core/Module.h"

namespace zt
{
// The full parameter ID of a band parameter: module id, "_b", the 1-based band number, "_", key.
inline juce::String bandParamId (const Module& module, int bandIndex, const juce::String& key)
{
    return module.paramId ("b" + juce::String (bandIndex + 1) + "_" + key);
}
} // namespace zt
