#pragma once

// Small helpers for the product tests: a parameter's plain value, a preset by name, the parameter
// list, features for a finisher and what the modules propose for them, and a sine through the
// processor.
#include "core/ZTProcessor.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "tests/testproduct/TestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <string>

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

// The editor pictures opened on each selected cell ("" for the default one) are width x height.
// When the environment variable keepEnv is set it is a path prefix that keeps them: prefix.png for
// the default cell, prefix-<id>.png for the others.
inline void expectEditorSnapshots (const char* keepEnv, std::initializer_list<const char*> selects, int width, int height)
{
    const char* keep = std::getenv (keepEnv);
    for (const char* select : selects)
    {
        SCOPED_TRACE (select);
        juce::TemporaryFile file (".png");
        const auto target = keep != nullptr ? juce::File (juce::String (keep) + (*select != 0 ? "-" : "") + select + ".png")
                                            : file.getFile();
        const auto picture = editorSnapshot (target, select);
        EXPECT_EQ (picture.getWidth(), width);
        EXPECT_EQ (picture.getHeight(), height);
    }
}

// Prepares the processor as a host does: the rate and block size first, then prepareToPlay.
inline void hostPrepare (ZTProcessor& p, double rate, int block = 512)
{
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

// Sets a parameter to a plain value as a host would, without a gesture.
inline void setPlain (ZTProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.getState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// A 0.3-peak sine of the given frequency through the processor in 512-sample blocks, continuing
// from phase; returns the output.
inline juce::AudioBuffer<float> renderSine (ZTProcessor& p, double hz, int numSamples, double rate, double& phase)
{
    juce::AudioBuffer<float> out (2, numSamples), block (2, 512);
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += 512)
    {
        const int n = std::min (512, numSamples - start);
        block.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const auto s = (float) (0.3 * std::sin (phase));
            phase += juce::MathConstants<double>::twoPi * hz / rate;
            block.setSample (0, i, s);
            block.setSample (1, i, s);
        }
        p.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, start, block, c, 0, n);
    }
    return out;
}

// Records every value a parameter is set to, from any thread.
struct ValueLog : juce::AudioProcessorParameter::Listener
{
    std::vector<float> values;
    void parameterValueChanged (int, float v) override { values.push_back (v); }
    void parameterGestureChanged (int, bool) override {}
};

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

// Every parameter but scan_cmd as a normalised value, by ID.
inline std::map<juce::String, float> normalisedValues (ZTProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() != "scan_cmd")
                values[ranged->getParameterID()] = ranged->getValue();
    return values;
}

// Values a parameter's own conversion can round differently (a skewed range's round trip from
// normalised to plain and back) still count as equal.
inline std::string differences (const std::map<juce::String, float>& a, const std::map<juce::String, float>& b)
{
    std::string text;
    for (const auto& [id, value] : a)
        if (auto it = b.find (id); it == b.end() || std::abs (it->second - value) > 1.0e-6f)
            text.append (" ").append (id.toStdString()).append (" (").append (std::to_string (value)).append (" vs ")
                .append (it == b.end() ? std::string ("missing") : std::to_string (it->second)).append (")");
    return text;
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

// Steady noise (0.05 peak, independent channels) at 48 kHz in 512-sample blocks under program from
// for eight seconds, so the maximizer's Auto Target offset settles; then program to is loaded and
// one more block played. What the offset read before and after, and every value the Auto Target
// switch was set to on the way (normalised).
struct AutoTargetHandover
{
    float settledDb = 0.0f, afterDb = 0.0f;
    std::vector<float> autoTargetValues;

    // Auto Target never read off on the way, and the offset went on within 0.5 dB of where it was.
    testing::AssertionResult carriedOn() const
    {
        for (float v : autoTargetValues)
            if (v != 1.0f)
                return testing::AssertionFailure() << "Auto Target passed through " << v;
        if (std::abs (afterDb - settledDb) > 0.5f)
            return testing::AssertionFailure() << "offset " << afterDb << " dB after loading, " << settledDb << " dB before";
        return testing::AssertionSuccess();
    }
};

inline AutoTargetHandover autoTargetHandover (ZTProcessor& p, const std::atomic<float>& offsetDb, const juce::String& from,
                                              const juce::String& to)
{
    hostPrepare (p, 48000.0);
    p.setCurrentProgram (programNamed (p, from));
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (5);
    auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample (ch, i, 0.05f * (2.0f * random.nextFloat() - 1.0f));
            p.processBlock (block, midi);
        }
    };
    AutoTargetHandover handover;
    play (48000 * 8 / 512);
    handover.settledDb = offsetDb.load();
    ValueLog log;
    auto* autoTarget = p.getState().getParameter ("max_autotgt");
    autoTarget->addListener (&log);
    p.setCurrentProgram (programNamed (p, to));
    play (1);
    autoTarget->removeListener (&log);
    handover.afterDb = offsetDb.load();
    handover.autoTargetValues = log.values;
    return handover;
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
