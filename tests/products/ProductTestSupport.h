#pragma once

// Small helpers for the product tests: a parameter's plain value, a preset by name, the parameter
// list, features for a finisher and what the modules propose for them.
#include "core/ZTProcessor.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "tests/testproduct/TestSupport.h"
#include <gtest/gtest.h>

namespace zt::producttest
{
// The product's editor as the processor's snapshot hook renders it at scale 1 into target, opened on
// the module with the id select (null: the default cell). An empty image when no picture came.
inline juce::Image editorSnapshot (const juce::File& target, const char* select = nullptr)
{
    test::ScopedEnv path ("ZT_SNAPSHOT", target.getFullPathName().toRawUTF8());
    test::ScopedEnv delay ("ZT_SNAPSHOT_DELAY", "0");
    test::ScopedEnv scale ("ZT_SNAPSHOT_SCALE", "1");
    test::ScopedEnv selected ("ZT_SNAPSHOT_SELECT", select);
    ZTProcessor p;
    if (! test::pumpUntil ([&] { return p.snapshotEditorCreated && ! p.snapshotTimer.isTimerRunning(); }, 10000))
    {
        ADD_FAILURE() << "the editor snapshot was not taken";
        return {};
    }
    return juce::ImageFileFormat::loadFrom (target);
}

// Prepares the processor as a host does: the rate and block size first, then prepareToPlay.
inline void hostPrepare (ZTProcessor& p, double rate, int block = 512)
{
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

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

// Parameter IDs in the order the host lists them.
inline juce::StringArray parameterIds (ZTProcessor& p)
{
    juce::StringArray ids;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ids.add (ranged->getParameterID());
    return ids;
}

// What the chain's modules propose for a take, before the product's finisher runs.
inline ScanResult moduleProposals (ZTProcessor& p, const ScanFeatures& features)
{
    ScanResult result;
    for (auto& slot : p.getChain().slots)
        slot.module->suggestFromScan (features, result);
    return result;
}

// Same proposals (IDs, values, order) and the same notes: a finisher that only writes the summary.
inline testing::AssertionResult sameProposalsAndNotes (const ScanResult& a, const ScanResult& b)
{
    if (a.proposals.size() != b.proposals.size())
        return testing::AssertionFailure() << a.proposals.size() << " proposals against " << b.proposals.size();
    for (size_t i = 0; i < a.proposals.size(); ++i)
        if (a.proposals[i].paramId != b.proposals[i].paramId || a.proposals[i].value != b.proposals[i].value)
            return testing::AssertionFailure() << "proposal " << i << ": " << a.proposals[i].paramId << " " << a.proposals[i].value
                                               << " against " << b.proposals[i].paramId << " " << b.proposals[i].value;
    if (a.notes != b.notes)
        return testing::AssertionFailure() << "notes \"" << a.notes.joinIntoString ("|") << "\" against \""
                                           << b.notes.joinIntoString ("|") << "\"";
    return testing::AssertionSuccess();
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
