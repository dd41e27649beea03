#pragma once

// Small helpers shared by the processor tests: a fixture that restores the test product's
// configuration, change and gesture counters, and parameter snapshots.
#include "core/ZTProcessor.h"
#include "tests/testproduct/TestProduct.h"
#include <gtest/gtest.h>
#include <map>

namespace zt::testing
{
// Every test starts from the default test product and leaves it that way.
class ProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override { test::config() = {}; }
    void TearDown() override { test::config() = {}; }
};

inline float plain (ZTProcessor& p, const juce::String& id)
{
    auto* value = p.getState().getRawParameterValue (id);
    return value != nullptr ? value->load() : std::numeric_limits<float>::quiet_NaN();
}

using Snapshot = std::map<juce::String, float>;

inline Snapshot snapshot (ZTProcessor& p)
{
    Snapshot values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->paramID] = plain (p, ranged->paramID);
    return values;
}

inline std::string describe (const Snapshot& s)
{
    std::string out;
    for (auto& [id, v] : s)
        out += id.toStdString() + "=" + std::to_string (v) + " ";
    return out;
}

// Counts the processor's change messages; delivery is made synchronous by dispatching them.
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (ZTProcessor& p) : processor (p) { p.getChangeBroadcaster().addChangeListener (this); }
    ~ChangeCounter() override { processor.getChangeBroadcaster().removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    int take()
    {
        processor.getChangeBroadcaster().dispatchPendingMessages();
        return std::exchange (count, 0);
    }

    ZTProcessor& processor;
    int count = 0;
};

// Counts what the host would see: gestures and value changes per parameter index.
struct HostSpy : juce::AudioProcessorListener
{
    explicit HostSpy (ZTProcessor& p) : processor (p) { p.addListener (this); }
    ~HostSpy() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        programChanges += details.programChanged ? 1 : 0;
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override
    {
        ++begins;
        ++open;
        maxOpen = std::max (maxOpen, open);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override
    {
        ++ends;
        --open;
    }

    ZTProcessor& processor;
    int changes = 0, begins = 0, ends = 0, open = 0, maxOpen = 0, programChanges = 0;
};

inline juce::MemoryBlock saveState (ZTProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

// A state blob around arbitrary XML text, laid out as the plug-in writes it.
inline juce::MemoryBlock blobFromText (const juce::String& xmlText)
{
    juce::MemoryBlock blob;
    {
        juce::MemoryOutputStream out (blob, false);
        out.write ("VC2!", 4);
        out.writeInt ((int) xmlText.getNumBytesAsUTF8());
        out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        out.writeByte (0);
    }
    return blob;
}
} // namespace zt::testing
