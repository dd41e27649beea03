#pragma once

// Small helpers for the product tests: a parameter's plain value, a preset by name, features for
// a finisher.
#include "core/ZTProcessor.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include <gtest/gtest.h>

namespace zt::producttest
{
inline float plainValue (ZTProcessor& p, const juce::String& id)
{
    auto* parameter = p.getState().getParameter (id);
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : std::numeric_limits<float>::quiet_NaN();
}

inline int programNamed (ZTProcessor& p, const juce::String& name)
{
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (p.getProgramName (i) == name)
            return i;
    ADD_FAILURE() << "no program \"" << name << "\"";
    return 0;
}

inline ScanFeatures takeOf (int source)
{
    ScanFeatures f;
    f.valid = true;
    f.seconds = 10.0f;
    f.source = source;
    f.sourceConfidence = 0.9f;
    return f;
}
} // namespace zt::producttest
