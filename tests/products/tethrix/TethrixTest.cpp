// TETHRIX Vox Glue in-process: the parameters a host sees, every program over a disturbed state,
// the finisher's summary, and the editor and About box built from the descriptor.
#include "tests/products/ProductTestSupport.h"
#include "ui/PresetMenu.h"
#include <cmath>
#include <cstdlib>
#include <map>

using namespace zt;
using namespace zt::producttest;

TEST (Tethrix, HostSeesTheGlobalsThenTheGlueWithItsTwelveParameters)
{
    ZTProcessor p;
    const juce::StringArray expected { "in_gain", "out_gain", "mix", "bypass", "scan_cmd", "teth_on", "teth_role", "teth_link",
                                       "teth_teth", "teth_sit", "teth_range", "teth_tone", "teth_room", "teth_glue",
                                       "teth_space", "teth_autospace", "teth_pocket", "teth_look" };
    EXPECT_EQ (parameterIds (p), expected);
    ASSERT_EQ (p.getChain().slots.size(), 1u);
    auto& glue = *p.getChain().slots[0].module;
    EXPECT_EQ (glue.name, "Tethrix");
    EXPECT_TRUE (glue.defaultOn);
    EXPECT_FALSE (glue.switchesHard);
    EXPECT_EQ (p.getState().getParameter ("teth_on")->getName (64), "Tethrix On");
}

// Each program in menu order, loaded over a state with every parameter moved away from its
// default: what it names takes its value, everything else (every other glue parameter and the
// globals but bypass) is back at its default.
TEST (Tethrix, ProgramsSetWhatTheyNameAndLeaveEverythingElseAtItsDefault)
{
    struct Row
    {
        const char* name;
        std::map<juce::String, float> values;
    };
    const Row rows[] = {
        { "Default", {} },
        { "Reggaeton - Up Front", { { "teth_teth", 75 }, { "teth_sit", 2.5f }, { "teth_room", 70 }, { "teth_space", 25 }, { "teth_glue", 55 }, { "out_gain", 1 } } },
        { "Trap - Tight & Dry", { { "teth_teth", 70 }, { "teth_sit", 2 }, { "teth_room", 80 }, { "teth_space", 12 }, { "teth_glue", 65 }, { "out_gain", 1 } } },
        { "R&B - Silky", { { "teth_teth", 60 }, { "teth_sit", 1 }, { "teth_tone", 75 }, { "teth_space", 50 }, { "teth_glue", 40 } } },
        { "Pop - Polished", { { "teth_teth", 65 }, { "teth_sit", 1.5f }, { "teth_space", 35 }, { "teth_glue", 50 }, { "out_gain", 1 } } },
        { "Lo-fi - Inside the Beat", { { "teth_teth", 80 }, { "teth_sit", -1 }, { "teth_tone", 90 }, { "teth_space", 60 } } },
        { "Beat Track (Role: Beat)", { { "teth_role", 1 }, { "teth_pocket", 50 } } },
        { "Beat Track - Deep Pocket", { { "teth_role", 1 }, { "teth_pocket", 85 } } },
        { "Rock - Vocal on Top", { { "teth_teth", 55 }, { "teth_sit", 3 }, { "teth_room", 30 }, { "teth_space", 25 }, { "teth_glue", 50 }, { "teth_tone", 50 }, { "out_gain", 1 } } },
        { "Drill / Rap - Dry & Loud", { { "teth_teth", 75 }, { "teth_sit", 2.5f }, { "teth_room", 85 }, { "teth_space", 8 }, { "teth_glue", 70 }, { "out_gain", 1 } } },
        { "Pop Hook - Airy", { { "teth_teth", 60 }, { "teth_sit", 2 }, { "teth_tone", 70 }, { "teth_space", 45 }, { "teth_glue", 40 }, { "out_gain", 1 } } },
        { "Mixing - Look-Ahead Rider", { { "teth_teth", 70 }, { "teth_look", 1 } } },
    };
    ZTProcessor p;
    ASSERT_EQ (p.getNumPrograms(), (int) std::size (rows));
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.name);
        EXPECT_EQ (p.getProgramName (i), row.name);

        for (auto* parameter : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() != "bypass" && ranged->getParameterID() != "scan_cmd")
                    ranged->setValueNotifyingHost (ranged->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
        p.setCurrentProgram (i);

        for (auto* parameter : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            if (ranged == nullptr || ranged->getParameterID() == "bypass" || ranged->getParameterID() == "scan_cmd")
                continue;
            const auto id = ranged->getParameterID();
            const auto named = row.values.find (id);
            const float expected = named != row.values.end() ? named->second : ranged->convertFrom0to1 (ranged->getDefaultValue());
            EXPECT_NEAR (plainValue (p, id), expected, 1.0e-4f) << id;
        }
    }
}

// The summary names the beat heard on the sidechain (its tempo, the key when sure), else the
// vocal's own loudness; the module's proposals and notes stand as it made them.
TEST (Tethrix, FinisherWritesOnlyTheSummary)
{
    struct Case
    {
        bool sidechain;
        double bpm;
        int key;
        bool minor;
        float confidence, lufs;
        const char* summary;
    };
    const Case cases[] = {
        { true, 140.0, 5, true, 0.31f, -12.0f, "Vocal on a 140 BPM beat - F minor" },
        { true, 140.0, 5, true, 0.25f, -12.0f, "Vocal on a 140 BPM beat" },
        { true, 92.5, -1, false, 0.9f, -12.0f, "Vocal on a 92 BPM beat" },
        { true, 0.0, 5, true, 0.2f, -12.0f, "Vocal on the beat" },
        { true, 0.0, 0, false, 0.8f, -12.0f, "Vocal on the beat - C major" },
        { false, 140.0, 5, true, 0.9f, -14.3f, "Vocal - -14.3 LUFS" },
        { false, 0.0, -1, false, 0.0f, -70.0f, "Vocal - -70.0 LUFS" },
    };
    ZTProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.summary);
        auto features = takeOf (sourceVocal);
        features.sidechainValid = c.sidechain;
        features.sidechainLufs = -9.0f;
        features.hostBpm = c.bpm;
        features.key = c.key;
        features.minor = c.minor;
        features.keyConfidence = c.confidence;
        features.lufs = c.lufs;
        const auto before = moduleProposals (p, features);
        ASSERT_FALSE (before.proposals.empty());
        auto result = before;
        finishScan (features, result);
        EXPECT_EQ (result.summary, c.summary);
        EXPECT_TRUE (sameProposalsAndNotes (result, before));
    }
}

// The editor at scale 1 is the descriptor's 980 x 560; the About box names the product, its model
// and its tagline; SCAN listens for 12 s. ZT_TETHRIX_SNAPSHOT (a path) keeps the picture.
TEST (Tethrix, EditorAboutBoxAndScanTimeComeFromTheDescriptor)
{
    juce::TemporaryFile file (".png");
    const char* keep = std::getenv ("ZT_TETHRIX_SNAPSHOT");
    const auto picture = editorSnapshot (keep != nullptr ? juce::File (keep) : file.getFile());
    EXPECT_EQ (picture.getWidth(), 980);
    EXPECT_EQ (picture.getHeight(), 560);

    ZTProcessor p;
    EXPECT_EQ (p.getName(), "TETHRIX");
    const auto& info = p.getProductInfo();
    EXPECT_EQ (ui::aboutTitle (info.name), "TETHRIX 1.0.0");
    EXPECT_TRUE (ui::aboutMessage (info.subtitle, info.modelCode, info.tagline)
                     .startsWith ("Vocal-to-Beat Glue (ZT-14)\nYour vocal, tied to the beat. No routing, no guesswork.\n"));

    p.prepareToPlay (48000.0, 512);
    p.startScan();
    EXPECT_EQ (p.scanEngine.targetSeconds, 12.0f);
    p.cancelScan();
    p.releaseResources();
}
