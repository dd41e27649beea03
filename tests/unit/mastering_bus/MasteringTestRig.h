#pragma once

// What the tests of the colour and low-end modules share: a module bound to a parameter state and
// prepared, SCAN on filled-in features, and the recovery from a bad sample that they all promise.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <functional>

namespace zt::test
{
using Settings = std::vector<std::pair<juce::String, float>>;

// The proposals and notes of a module with that id for valid features that `fill` completes, with
// `heldNotes` notes already in the result.
template <typename ModuleType>
ScanResult scanOf (const juce::String& id, const std::function<void (ScanFeatures&)>& fill, int heldNotes = 0)
{
    ModuleType module (id, "Module");
    ScanFeatures features;
    features.valid = true;
    fill (features);
    ScanResult result;
    for (int i = 0; i < heldNotes; ++i)
        result.addNote ("held");
    module.suggestFromScan (features, result);
    return result;
}

// After `clean` has warmed the module up, a block of it with one NaN comes out silent on both
// channels with every reading at 0; from the next block the clean signal comes out finite, with
// its second half above `soundingPeak` and some reading above 0 again.
template <typename ModuleType>
void expectRecoveryFromABadSample (PreparedModule<ModuleType>& m, const juce::AudioBuffer<float>& clean,
                                   const std::function<std::vector<float>()>& readings, float soundingPeak)
{
    m.run (clean);
    juce::AudioBuffer<float> bad (2, 256);
    for (int c = 0; c < 2; ++c)
        bad.copyFrom (c, 0, clean, c, 0, 256);
    bad.setSample (0, 17, std::numeric_limits<float>::quiet_NaN());
    const auto silenced = m.run (bad);
    EXPECT_EQ (peak (silenced, 0), 0.0f);
    EXPECT_EQ (peak (silenced, 1), 0.0f);
    for (float r : readings())
        EXPECT_EQ (r, 0.0f);

    const auto healed = m.run (clean);
    EXPECT_EQ (firstNonFinite (healed), -1);
    EXPECT_GT (peak (healed, 0, healed.getNumSamples() / 2), soundingPeak);
    float largest = 0.0f;
    for (float r : readings())
        largest = std::max (largest, std::abs (r));
    EXPECT_GT (largest, 0.0f);
}
} // namespace zt::test
