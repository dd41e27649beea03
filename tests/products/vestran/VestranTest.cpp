#include "tests/products/ProductTestSupport.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/mastering_bus/Maximizer.h"
#include "ui/PresetMenu.h"
#include "ui/ZTEditor.h"
#include <cmath>
#include <map>

using namespace zt;
using namespace zt::producttest;

namespace
{
const char* const resonanceNote = "Resonance stage on: the mix has harsh or ringing peaks";

std::map<juce::String, float> plainValues (ZTProcessor& p)
{
    std::map<juce::String, float> values;
    for (const auto& id : parameterIds (p))
        if (id != "scan_cmd")
            values[id] = plainValue (p, id);
    return values;
}
} // namespace

// The host lists the globals, then one group per module in chain order, each opened by its enable;
// the resonance stage and the tape start off, and the multiband keeps its own table order.
TEST (Vestran, GlobalsThenSixGroupsInChainOrder)
{
    ZTProcessor p;
    const auto ids = parameterIds (p);
    const struct
    {
        const char* prefix;
        const char* enableName;
        float enableDefault;
    } groups[] = { { "eq", "EQ On", 1 },        { "res", "Resonance On", 0 }, { "mb", "Multiband On", 1 },
                   { "tape", "Color On", 0 },   { "img", "Width On", 1 },     { "max", "Maximizer On", 1 } };

    const int first = ids.indexOf ("eq_on");
    ASSERT_GT (first, 0);
    for (int i = 0; i < first; ++i)
        EXPECT_TRUE (juce::StringArray ({ "in_gain", "out_gain", "mix", "bypass", "scan_cmd" }).contains (ids[i])) << ids[i];

    int at = first;
    for (const auto& g : groups)
    {
        const juce::String prefix (g.prefix);
        ASSERT_EQ (ids[at], prefix + "_on");
        EXPECT_EQ (p.getState().getParameter (ids[at])->getName (64), g.enableName);
        EXPECT_EQ (plainValue (p, ids[at]), g.enableDefault) << g.prefix;
        ++at;
        for (; at < ids.size() && ids[at].startsWith (prefix + "_"); ++at)
            EXPECT_NE (ids[at], prefix + "_on");
    }
    EXPECT_EQ (at, ids.size()) << ids[at] << " outside its group";

    const juce::StringArray multiband { "mb_on",         "mb_x1",         "mb_x2",         "mb_lo_thresh", "mb_lo_ratio",
                                        "mb_lo_attack",  "mb_lo_release", "mb_lo_gain",    "mb_mid_thresh", "mb_mid_ratio",
                                        "mb_mid_attack", "mb_mid_release", "mb_mid_gain",  "mb_hi_thresh",  "mb_hi_ratio",
                                        "mb_hi_attack",  "mb_hi_release", "mb_hi_gain" };
    const int mb = ids.indexOf ("mb_on");
    for (int i = 0; i < multiband.size(); ++i)
        EXPECT_EQ (ids[mb + i], multiband[i]);
    EXPECT_EQ (ids[mb + multiband.size()], "tape_on");
    EXPECT_FLOAT_EQ (plainValue (p, "res_depth"), 20.0f);

    ASSERT_EQ (p.getChain().slots.size(), 6u);
    for (auto& slot : p.getChain().slots)
        EXPECT_FALSE (slot.module->switchesHard) << slot.module->id;
    EXPECT_EQ (dynamic_cast<DynEQ&> (*p.getChain()[0]).loudnessTap, nullptr);
}

// Every program in menu order, loaded straight after each of the two programs that switch the tape
// and the resonance stage on: it holds the values it names, and every other parameter is as a
// fresh instance has it.
TEST (Vestran, ProgramsSetWhatTheyNameAndNothingElse)
{
    using Values = std::vector<std::pair<const char*, float>>;
    const std::pair<const char*, Values> rows[] = {
        { "Default", {} },
        { "Streaming -14 LUFS", { { "max_target", 0 }, { "max_style", 0 }, { "max_ceiling", -1 }, { "max_autotgt", 1 } } },
        { "Club Loud -9", { { "max_target", 2 }, { "max_style", 2 }, { "max_ceiling", -1 }, { "img_mono", 1 }, { "max_autotgt", 1 } } },
        { "Reggaeton / Trap Master", { { "max_target", 3 }, { "max_style", 1 }, { "img_mono", 1 }, { "img_monof", 130 },
                                       { "img_whi", 115 }, { "max_autotgt", 1 } } },
        { "Warm Tape Master", { { "tape_on", 1 }, { "tape_drive", 6 }, { "max_style", 3 } } },
        { "Clean & Open", { { "tape_on", 0 }, { "res_on", 1 }, { "img_whi", 125 }, { "max_style", 0 } } },
        { "Apple Music -16", { { "max_target", 1 }, { "max_style", 5 }, { "max_autotgt", 1 } } },
        { "Safe (CD 16-bit)", { { "max_style", 5 }, { "max_dither", 4 } } },
        { "Pop Master - Polished", { { "max_target", 0 }, { "max_style", 1 }, { "max_autotgt", 1 }, { "img_on", 1 }, { "img_whi", 110 } } },
        { "R&B Master - Smooth", { { "max_target", 0 }, { "max_style", 0 }, { "max_autotgt", 1 }, { "tape_on", 1 }, { "tape_drive", 3 } } },
        { "Rock Master - Dense", { { "max_target", 2 }, { "max_style", 2 }, { "max_autotgt", 1 } } },
    };
    ZTProcessor fresh;
    const auto freshValues = plainValues (fresh);

    ZTProcessor p;
    ASSERT_EQ (p.getNumPrograms(), (int) std::size (rows));
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto& [name, named] = rows[i];
        EXPECT_EQ (p.getProgramName (i), name);
        auto expected = freshValues;
        for (const auto& [id, value] : named)
            expected[id] = value;
        for (const char* before : { "Warm Tape Master", "Clean & Open" })
        {
            SCOPED_TRACE (std::string (name) + " after " + before);
            p.setCurrentProgram (programNamed (p, before));
            p.setCurrentProgram (i);
            for (const auto& [id, value] : plainValues (p))
                EXPECT_NEAR (value, expected[id], 1.0e-4f) << id;
        }
    }

    // The choices the programs name by index read as their texts.
    p.setCurrentProgram (programNamed (p, "Reggaeton / Trap Master"));
    EXPECT_EQ (p.getState().getParameter ("max_target")->getCurrentValueAsText(), "-8");
    EXPECT_EQ (p.getState().getParameter ("max_style")->getCurrentValueAsText(), "Punchy");
    p.setCurrentProgram (programNamed (p, "Safe (CD 16-bit)"));
    EXPECT_EQ (p.getState().getParameter ("max_style")->getCurrentValueAsText(), "Safe");
    EXPECT_EQ (p.getState().getParameter ("max_dither")->getCurrentValueAsText(), "16-bit Shaped");
}

// With noise running and the Auto Target offset settled under one Auto Target program, loading the
// next never shows Auto Target off to anyone, so the offset carries on instead of starting at 0 dB.
TEST (Vestran, LoadingAnAutoTargetProgramKeepsTheOffset)
{
    ZTProcessor p;
    auto& maximizer = dynamic_cast<Maximizer&> (*p.getChain()[5]);
    const auto handover = autoTargetHandover (p, maximizer.autoTargetOffsetDb, "Streaming -14 LUFS", "Pop Master - Polished");
    ASSERT_GT (std::abs (handover.settledDb), 1.0f);
    EXPECT_TRUE (handover.carriedOn());
    EXPECT_EQ (plainValue (p, "max_autotgt"), 1.0f);
}

// The finisher over prepared results (a few proposals and notes, twelve notes, or what the six
// modules proposed for the take): the summary, and the resonance stage with its note for a forward
// presence band or a ringing peak; every other proposal and note stays as it was.
TEST (Vestran, FinisherSummarisesAndCallsTheResonanceStage)
{
    enum Prepared { fewNotes, twelveNotes, moduleResult };
    const std::vector<ScanResonance> oneRing { { 3150.0f, 7.0f, 9.0f } };
    struct Case
    {
        const char* name;
        int source;
        float lufs, truePeak, harsh;
        std::vector<ScanResonance> resonances;
        Prepared prepared;
        bool resOn;
        const char* summary;
    };
    const Case cases[] = {
        { "presence exactly -2", sourceFullMix, -9.84f, 0.26f, -2.0f, {}, fewNotes, false, "Master - -9.8 LUFS in - 0.3 dBTP" },
        { "presence -1.9", sourceFullMix, -14.0f, -1.0f, -1.9f, {}, fewNotes, true, "Master - -14.0 LUFS in - -1.0 dBTP" },
        { "dark with one resonance", sourceFullMix, -11.26f, -0.44f, -9.0f, oneRing, fewNotes, true,
          "Master - -11.3 LUFS in - -0.4 dBTP" },
        { "twelve notes held", sourceFullMix, -8.0f, 0.5f, 1.0f, oneRing, twelveNotes, true, "Master - -8.0 LUFS in - 0.5 dBTP" },
        { "drums take", sourceDrums, -7.96f, 1.04f, -6.0f, {}, moduleResult, false, "Master - -8.0 LUFS in - 1.0 dBTP" },
        { "vocal take with a key", sourceVocal, -20.0f, -3.0f, 0.0f, oneRing, moduleResult, true,
          "Master - -20.0 LUFS in - -3.0 dBTP" },
    };
    ZTProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto features = takeOf (c.source);
        features.lufs = c.lufs;
        features.maxShortTermLufs = c.lufs + 2.0f;
        features.truePeakDb = c.truePeak;
        features.peakDb = c.truePeak - 0.3f;
        features.harshDb = c.harsh;
        features.resonances = c.resonances;
        features.key = 9;
        features.keyConfidence = 0.9f;

        ScanResult result;
        if (c.prepared == moduleResult)
            result = moduleProposals (p, features);
        else
        {
            result.set ("max_gain", 4.0f);
            result.set ("res_on", 0.0f);   // a proposal for the stage is replaced in place
            result.set ("tape_drive", 5.0f);
            for (int i = 0; i < (c.prepared == twelveNotes ? ScanResult::maxNotes : 2); ++i)
                result.addNote ("note " + juce::String (i));
        }
        const auto before = result;
        finishScan (features, result);

        EXPECT_EQ (result.summary, c.summary);
        auto expected = before;
        if (c.resOn)
            expected.set ("res_on", 1.0f);
        if (c.resOn && before.notes.size() < ScanResult::maxNotes)
            expected.notes.add (resonanceNote);
        EXPECT_TRUE (sameProposalsAndNotes (result, expected));
    }
}

// The About box lays the tagline out on one line: the box is no taller than with a one-word tagline.
TEST (Vestran, AboutBoxShowsTheTaglineOnOneLine)
{
    const auto info = makeProductInfo();
    ASSERT_FALSE (info.tagline.containsAnyOf ("\r\n"));
    test::tolerateXErrors();
    ZTProcessor p;
    ui::ZTEditor editor (p);
    const auto show = editor.showMessage;
    juce::String title, message;
    editor.showMessage = [&] (juce::MessageBoxIconType icon, const juce::String& t, const juce::String& m)
    {
        title = t;
        message = m;
        show (icon, t, m);
    };
    editor.handleSettingsMenuResult (ui::settingsmenu::aboutId);
    ASSERT_NE (editor.messageBox, nullptr);
    EXPECT_TRUE (message.contains ("\n" + info.tagline + "\n")) << message;
    const int height = editor.messageBox->getHeight();
    show (juce::MessageBoxIconType::InfoIcon, title, ui::aboutMessage (info.subtitle, info.modelCode, "Master."));
    EXPECT_EQ (editor.messageBox->getHeight(), height);
}

// The editor at scale 1 is the descriptor's 1160 x 720, opened on the first module that is on or
// on the one named; ZT_VESTRAN_SNAPSHOT (a path prefix) keeps the pictures.
TEST (Vestran, EditorSnapshotsAreTheDescriptorSize)
{
    const char* keep = std::getenv ("ZT_VESTRAN_SNAPSHOT");
    for (const char* select : { "", "res", "mb", "max" })
    {
        SCOPED_TRACE (select);
        juce::TemporaryFile file (".png");
        const auto target = keep != nullptr ? juce::File (juce::String (keep) + (*select != 0 ? "-" : "") + select + ".png")
                                            : file.getFile();
        const auto picture = editorSnapshot (target, select);
        EXPECT_EQ (picture.getWidth(), 1160);
        EXPECT_EQ (picture.getHeight(), 720);
    }
}
