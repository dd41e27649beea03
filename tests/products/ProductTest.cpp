// What every product keeps, checked in-process against its own hooks: its descriptor is its
// catalogue row; its presets and SCAN proposals name only parameters it declares; a fresh
// instance holds the declared defaults overlaid with "Default"; a program sounds the same
// whatever was loaded before it; the editor's stack panels keep their texts readable.
#include "core/ZTProcessor.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "tests/products/ProductCatalogue.h"
#include "tests/products/ProductTestSupport.h"
#include "ui/StackPanel.h"
#include "ui/Widgets.h"
#include "ui/ZTEditor.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using producttest::differences;
using producttest::normalisedValues;

namespace
{
// Features of many kinds of take: every source, with and without tempo, reference, resonances
// and a hot true peak.
std::vector<ScanFeatures> variedFeatures()
{
    std::vector<ScanFeatures> all;
    for (int source = 0; source <= 8; ++source)
        for (int variant = 0; variant < 4; ++variant)
        {
            ScanFeatures f;
            f.valid = true;
            f.seconds = 10.0f;
            f.source = source;
            f.sourceConfidence = 0.9f;
            f.hostBpm = variant % 2 == 0 ? 0.0 : 128.0;
            f.sidechainValid = variant == 3;
            f.peakDb = variant >= 2 ? -0.5f : -12.0f;
            f.truePeakDb = f.peakDb + 0.3f;
            f.rmsDb = f.peakDb - 14.0f;
            f.crestDb = 14.0f;
            f.lufs = f.rmsDb - 1.0f;
            f.onsetRate = 1.5f * (float) variant;
            f.tilt = -4.5f + (float) variant;
            f.pitchHz = 220.0f;
            f.voiced = 0.6f;
            f.key = variant == 1 ? 9 : -1;
            f.keyConfidence = 0.5f;
            if (variant >= 1)
                f.resonances = { { 2500.0f, 6.0f, 8.0f }, { 320.0f, 5.0f, 6.0f } };
            all.push_back (f);
        }
    return all;
}
} // namespace

TEST (Product, DescriptorIsItsCatalogueRow)
{
    const auto info = makeProductInfo();
    const auto& rows = producttest::descriptorRows();
    auto row = std::find_if (rows.begin(), rows.end(), [&] (const auto& r) { return info.name == juce::String (r.name); });
    ASSERT_NE (row, rows.end()) << "no catalogue row for " << info.name;

    EXPECT_EQ (info.subtitle, juce::String (row->subtitle));
    EXPECT_EQ (info.modelCode, juce::String (row->modelCode));
    EXPECT_EQ (info.badge, juce::String (row->badge));
    EXPECT_EQ (info.layoutKind, row->layoutKind);
    EXPECT_EQ (info.accent, row->accent);
    EXPECT_EQ (info.editorWidth, row->editorWidth);
    EXPECT_EQ (info.editorHeight, row->editorHeight);
    EXPECT_EQ (info.scanSeconds, row->scanSeconds);
    EXPECT_EQ (info.preferredSource, row->preferredSource);
    EXPECT_EQ (info.scanPrompt, juce::String::fromUTF8 (row->scanPrompt.c_str()));
    if (row->tagline.empty())
        EXPECT_TRUE (info.tagline.isNotEmpty());
    else
        EXPECT_EQ (info.tagline, juce::String::fromUTF8 (row->tagline.c_str()));
}

// The processor ignores an undeclared ID without a word, so a typo would silently lose a setting.
TEST (Product, PresetsAndScanProposalsNameOnlyDeclaredParameters)
{
    ZTProcessor p;
    auto declared = [&] (const juce::String& id) { return p.getState().getParameter (id) != nullptr; };

    const auto presets = makeFactoryPresets();
    ASSERT_FALSE (presets.empty());
    EXPECT_EQ (presets.front().name, "Default");
    for (const auto& preset : presets)
    {
        if (&preset != &presets.front())
            EXPECT_NE (preset.name, "Default") << "a second \"Default\"";
        for (const auto& value : preset.values)
            EXPECT_TRUE (declared (value.paramId)) << "\"" << preset.name << "\" sets undeclared " << value.paramId;
    }

    for (const auto& features : variedFeatures())
    {
        ScanResult result;
        for (auto& slot : p.getChain().slots)
            slot.module->suggestFromScan (features, result);
        finishScan (features, result);
        for (const auto& proposal : result.proposals)
            EXPECT_TRUE (declared (proposal.paramId)) << "SCAN of source " << features.source << " proposes undeclared "
                                                       << proposal.paramId;
        EXPECT_LE (result.notes.size(), ScanResult::maxNotes);
    }
}

TEST (Product, ProgramsAreThePresetsInMenuOrder)
{
    ZTProcessor p;
    const auto presets = makeFactoryPresets();
    ASSERT_EQ (p.getNumPrograms(), (int) presets.size());
    for (int i = 0; i < p.getNumPrograms(); ++i)
        EXPECT_EQ (p.getProgramName (i), presets[(size_t) i].name);
}

TEST (Product, FreshInstanceHoldsTheDeclaredDefaultsOverlaidWithDefault)
{
    ZTProcessor p;
    std::map<juce::String, float> expected;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() != "scan_cmd")
                expected[ranged->getParameterID()] = ranged->getDefaultValue();
    const auto presets = makeFactoryPresets();
    for (const auto& value : presets.front().values)
    {
        auto* parameter = p.getState().getParameter (value.paramId);
        ASSERT_NE (parameter, nullptr);
        const auto& range = parameter->getNormalisableRange();
        expected[value.paramId] = range.convertTo0to1 (range.snapToLegalValue (juce::jlimit (range.start, range.end, value.value)));
    }
    EXPECT_EQ (differences (expected, normalisedValues (p)), "");
}

TEST (Product, AProgramIsTheSameWhateverWasLoadedBefore)
{
    ZTProcessor reference;
    const int count = reference.getNumPrograms();
    const auto fresh = normalisedValues (reference);
    for (int n = 0; n < count; ++n)
    {
        ZTProcessor direct, after;
        direct.setCurrentProgram (n);
        after.setCurrentProgram ((n + count / 2 + 1) % count);
        after.setCurrentProgram (n);
        EXPECT_EQ (differences (normalisedValues (direct), normalisedValues (after)), "") << "program " << n;
        EXPECT_EQ (after.getCurrentProgram(), n);

        after.setCurrentProgram (0);
        EXPECT_EQ (differences (fresh, normalisedValues (after)), "") << "\"Default\" after program " << n;
    }
}

// Every cell of the editor, at the size the editor gives its panel: in panels built on the stack
// layout, choice bars keep item text of at least 11 px and switches and buttons keep room for
// theirs, whatever the rows around them.
TEST (Product, EditorStackPanelTextsAreReadableInEveryCell)
{
    ZTProcessor p;
    juce::StringArray ids;
    for (auto& slot : p.getChain().slots)
        ids.add (slot.module->id);
    for (const auto& id : ids)
    {
        test::ScopedEnv select ("ZT_SNAPSHOT_SELECT", id.toRawUTF8());
        ui::ZTEditor editor (p);
        std::function<void (juce::Component&, bool)> check = [&] (juce::Component& c, bool inStack)
        {
            inStack = inStack || dynamic_cast<toneui::StackPanel*> (&c) != nullptr;
            if (inStack && c.isVisible())
            {
                const auto where = id + " " + c.getParentComponent()->getName() + " at " + c.getBounds().toString();
                if (auto* bar = dynamic_cast<ui::ChoiceBar*> (&c))
                    EXPECT_GE (bar->textHeight(), 11.0f) << where;
                else if (dynamic_cast<ui::Toggle*> (&c) != nullptr)
                    EXPECT_GE (c.getHeight(), 14) << "a switch in " << where; // 11.5 px text in its body
                else if (dynamic_cast<juce::TextButton*> (&c) != nullptr)
                    EXPECT_GE (c.getHeight(), 23) << "a button in " << where; // text 0.48 of its height
            }
            for (auto* child : c.getChildren())
                check (*child, inStack);
        };
        check (editor, false);
    }
}
