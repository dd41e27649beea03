#pragma once

#include "core/Product.h"
#include <vector>

namespace zt
{
// What a SCAN proposes: parameter values in the order their IDs were first set, at most twelve
// notes and a one-line summary.
struct ScanResult
{
    static constexpr int maxNotes = 12;

    std::vector<ParamValue> proposals;
    juce::StringArray notes;
    juce::String summary;

    // Replaces the value of an existing proposal for the ID in place, else appends one.
    void set (const juce::String& paramId, float value)
    {
        for (auto& p : proposals)
            if (p.paramId == paramId)
            {
                p.value = value;
                return;
            }
        proposals.push_back ({ paramId, value });
    }

    // Appends a note unless twelve are already held.
    void addNote (const juce::String& note)
    {
        if (notes.size() < maxNotes)
            notes.add (note);
    }

    // The proposal for an ID, or null.
    const ParamValue* find (const juce::String& paramId) const
    {
        for (auto& p : proposals)
            if (p.paramId == paramId)
                return &p;
        return nullptr;
    }

    void clear() { *this = {}; }
};
} // namespace zt
