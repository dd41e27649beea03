/*
 * Checks a bass chain's programs, its scan finisher and its wiring through a real ZTProcessor.
 * Program tests load presets by name and read plain parameter values back, partly with a listener
 * that records each step of a load. Scan tests go from hand-made features through finishScan, or
 * through onScanAnalysed and then applyScan, which needs the result the former leaves ready. The
 * last test renders audio and inspects the modules inside the chain directly.
 */
#include "core/scan/KeyEstimation.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/tone/Saturator.h"
#include "tests/products/ProductTestSupport.h"
#include "tests/testproduct/TestSupport.h"
#include <cmath>

using namespace zt;
using namespace zt::producttest;

namespace
{
const char* const limiterNote = "Limiter only catches the peaks (-1 dBTP): the bass keeps its level in the mix";

// Loads the first program before listening, so the log holds only what the second load sends to
// this parameter. The listener is removed before the local log goes away. Logged values are
// normalised and are turned into plain ones in place; an empty result means the load never
// notified the parameter.
std::vector<float> valuesSeenWhileLoading (ZTProcessor& p, const char* id, const char* from, const char* to)
{
    p.setCurrentProgram (programNamed (p, from));
    ValueLog log;
    auto* parameter = p.getState().getParameter (id);
    parameter->addListener (&log);
    p.setCurrentProgram (programNamed (p, to));
    parameter->removeListener (&log);
    for (auto& v : log.values)
        v = parameter->convertFrom0to1 (v);
    return log.values;
}
} // namespace

TEST (Grombel, NamesAndSwitchesAsTheProgramsSay)
{
    ZTProcessor p;
    auto nameOf = [&] (const char* id) { return p.getState().getParameter (id)->getName (64); };
    EXPECT_EQ (nameOf ("punch_on"), "Attack On");
    EXPECT_EQ (nameOf ("img_on"), "Mono Lows On");
    EXPECT_EQ (nameOf ("max_on"), "Limiter On");
    EXPECT_EQ (nameOf ("opto_color"), "Iron");
    EXPECT_EQ (nameOf ("sat_b1_drive"), "Band 1 Drive");

    // Programs outside a list must have that switch off, so the loop also catches a switch left on
    // by the program loaded just before.
    const juce::StringArray punchy { "Growl", "Punchy Pick Bass", "Pop Bass - Round", "Rock Bass - Grind" };
    const juce::StringArray monoBass { "808 Phone Translation", "Big Sub", "Reggaeton 808", "Trap 808 - Hard & Clear",
                                       "R&B Bass - Warm Sub" };
    ASSERT_EQ (p.getNumPrograms(), 11);
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        p.setCurrentProgram (i);
        const auto name = p.getProgramName (i);
        SCOPED_TRACE (name);
        EXPECT_EQ (plainValue (p, "punch_on"), punchy.contains (name) ? 1.0f : 0.0f);
        EXPECT_EQ (plainValue (p, "img_on"), monoBass.contains (name) ? 1.0f : 0.0f);
        EXPECT_EQ (plainValue (p, "img_mono"), monoBass.contains (name) ? 1.0f : 0.0f);
        for (const auto* id : { "eq_on", "opto_on", "max_on" })
            EXPECT_EQ (plainValue (p, id), 1.0f) << id;
    }

    p.setCurrentProgram (programNamed (p, "Clean DI Bass"));
    EXPECT_EQ (plainValue (p, "sat_on"), 0.0f);
    EXPECT_EQ (plainValue (p, "sub_on"), 0.0f);
    p.setCurrentProgram (programNamed (p, "Growl"));
    EXPECT_EQ (plainValue (p, "sat_on"), 1.0f);
    EXPECT_EQ (plainValue (p, "sub_on"), 1.0f);

    p.setCurrentProgram (programNamed (p, "Rock Bass - Grind"));
    EXPECT_EQ (p.getState().getParameter ("sat_b1_style")->getCurrentValueAsText(), "Triode Push");
}

// A program sets final values only: a switch both programs hold on never blinks off, and values
// a program shares with "Default" never move.
TEST (Grombel, LoadingAProgramNeverPassesThroughOtherValues)
{
    ZTProcessor p;
    for (float v : valuesSeenWhileLoading (p, "punch_on", "Growl", "Punchy Pick Bass"))
        EXPECT_EQ (v, 1.0f);
    EXPECT_TRUE (valuesSeenWhileLoading (p, "out_gain", "Default", "Big Sub").empty());
    EXPECT_TRUE (valuesSeenWhileLoading (p, "sat_bump", "Default", "Big Sub").empty());
}

TEST (Grombel, FinisherKeepsTheLimiterOnThePeaksOnly)
{
    auto keyed = takeOf (sourceBass);
    keyed.key = 4;
    keyed.keyConfidence = 0.6f;
    // Copied once the key is set, so the two takes differ only in confidence: 0.6 puts the key in
    // the summary, exactly 0.3 does not, which makes the limit exclusive.
    auto weakKey = keyed;
    weakKey.keyConfidence = 0.3f;

    // The first, third, fourth and fifth notes must go, the other four stay in order. The
    // lower-case "lufs" and the "Gain" further into the Opto note guard against matching too
    // widely.
    const juce::StringArray moduleNotes { "Gain +6.0 dB - about -14 LUFS integrated (Spotify target)",
                                          "Ceiling -1.0 dBTP - no inter-sample overs after lossy encoding",
                                          "Auto Target on - loudest passages held at -14 LUFS",
                                          "Transparent style - 3.5 dB of peak limiting stays invisible",
                                          "Safe style - the target needs almost no limiting",
                                          "Sub at 40 lufs of something",
                                          "Opto - Gain +2 dB make-up",
                                          "Mono below 120 Hz" };
    const juce::StringArray keptNotes { "Ceiling -1.0 dBTP - no inter-sample overs after lossy encoding",
                                        "Sub at 40 lufs of something", "Opto - Gain +2 dB make-up", "Mono below 120 Hz",
                                        limiterNote };
    // Filled up to maxNotes, so there is no room left: the expected list is the same one, without
    // the limiter note.
    juce::StringArray twelve;
    for (int i = 0; i < ScanResult::maxNotes; ++i)
        twelve.add ("note " + juce::String (i));

    struct Case { const char* name; ScanFeatures features; juce::StringArray notes, expected; juce::String summary; };
    const Case cases[] = {
        { "bass with module notes", takeOf (sourceBass), moduleNotes, keptNotes, "Bass" },
        { "likely key", keyed, {}, { limiterNote }, "Bass - " + describeKey (keyed) },
        { "key confidence exactly 0.3", weakKey, {}, { limiterNote }, "Bass" },
        { "vocal take", takeOf (sourceVocal), {}, { limiterNote }, "Vocal" },
        { "twelve notes held", takeOf (sourceBass), twelve, twelve, "Bass" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScanResult result;
        // The 7.0 marks a value a module proposed. The finisher must overwrite it for four of
        // these ids and leave sat_b1_drive at 7; max_on goes from 0 to 1.
        for (const auto* id : { "max_gain", "max_autotgt", "out_gain", "sat_b1_drive", "max_ceiling" })
            result.set (id, 7.0f);
        result.set ("max_on", 0.0f);
        result.notes = c.notes;
        finishScan (c.features, result);

        EXPECT_EQ (result.summary, c.summary);
        EXPECT_EQ (result.notes, c.expected);
        // Order counts: overwritten proposals keep their place, and sub_lows, which nobody
        // proposed here, comes last.
        const std::vector<std::pair<const char*, float>> expected { { "max_gain", 0.0f }, { "max_autotgt", 0.0f },
                                                                   { "out_gain", 0.0f },  { "sat_b1_drive", 7.0f },
                                                                   { "max_ceiling", -1.0f }, { "max_on", 1.0f },
                                                                   { "sub_lows", 0.0f } };
        ASSERT_EQ (result.proposals.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (result.proposals[i].paramId, expected[i].first);
            EXPECT_EQ (result.proposals[i].value, expected[i].second) << expected[i].first;
        }
    }
}

// A quiet, peaky bass take through the whole chain's proposals and the finisher, applied: no
// loudness push, the limiter on and at unity drive.
TEST (Grombel, AppliedScanLeavesTheLevelAlone)
{
    ZTProcessor p;
    // Switched off first, so that the 1 read at the end comes from the applied scan and not from
    // the starting state.
    p.getState().getParameter ("max_on")->setValueNotifyingHost (0.0f);
    auto take = takeOf (sourceBass);
    // A level well under -14 LUFS invites make-up gain; the crest agrees with the other numbers,
    // -6 - (-22) = 16 dB.
    take.lufs = -24.0f;
    take.maxShortTermLufs = -21.0f;
    take.peakDb = -6.0f;
    take.truePeakDb = -5.8f;
    take.rmsDb = -22.0f;
    take.crestDb = 16.0f;
    take.lowDb = -2.0f;
    take.subDb = -6.0f;
    take.centroidHz = 180.0f;
    {
        // The features are written under the engine's lock, and the inner block releases it before
        // onScanAnalysed runs.
        const juce::ScopedLock sl (p.scanEngine.lock);
        p.scanEngine.features = take;
    }
    p.onScanAnalysed();
    ASSERT_TRUE (p.scanResultReady);
    EXPECT_NE (moduleProposals (p, take).find ("max_gain")->value, 0.0f);   // the limiter alone would push
    for (const auto& note : p.scanResult.notes)
        EXPECT_FALSE (note.contains ("LUFS")) << note;

    p.applyScan();
    EXPECT_EQ (plainValue (p, "max_autotgt"), 0.0f);
    EXPECT_EQ (plainValue (p, "max_gain"), 0.0f);
    EXPECT_EQ (plainValue (p, "max_on"), 1.0f);
    EXPECT_EQ (plainValue (p, "out_gain"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "max_ceiling"), -1.0f);
    EXPECT_EQ (plainValue (p, "punch_on"), 0.0f);
    EXPECT_EQ (plainValue (p, "img_on"), 0.0f);
}

// The editor at scale 1 is the descriptor's 1120 x 700, on the default cell and on the saturator, the
// sub generator and the limiter; ZT_GROMBEL_SNAPSHOT keeps the pictures (name.png, name-sat.png, ...).
TEST (Grombel, EditorSnapshotIsTheDescriptorSize)
{
    expectEditorSnapshots ("ZT_GROMBEL_SNAPSHOT", { "", "sat", "sub", "max" }, 1120, 700);
}

// The chain wires no loudness tap: the EQ feeds nobody, and after a second of bass the
// saturator's tap has never been fed, so its auto gain has measured its own input throughout.
TEST (Grombel, NoModuleFeedsTheSaturatorsLoudnessTap)
{
    ZTProcessor p;
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    p.prepareToPlay (rate, block);

    DynEQ* eq = nullptr;
    Saturator* sat = nullptr;
    // The modules are reached by type, not by slot position, and the pointers stay owned by the
    // chain's slots. A missing module ends the test at the asserts.
    for (auto& slot : p.getChain().slots)
    {
        if (auto* m = dynamic_cast<DynEQ*> (slot.module.get()))
            eq = m;
        if (auto* m = dynamic_cast<Saturator*> (slot.module.get()))
            sat = m;
    }
    ASSERT_NE (eq, nullptr);
    ASSERT_NE (sat, nullptr);
    EXPECT_EQ (eq->loudnessTap, nullptr);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (56);
    // 48000 / 512 gives 93 whole blocks, 47616 samples. The sample count t runs on across blocks,
    // so the sawtooth keeps its phase at block borders.
    for (int b = 0, t = 0; b < (int) rate / block; ++b)
    {
        for (int i = 0; i < block; ++i, ++t)
        {
            // A 55 Hz sawtooth within plus or minus 0.4, with 0.1 of noise on top, so the peak
            // stays within 0.5; both channels get the same signal.
            const float v = 0.4f * (float) (2.0 * std::fmod (55.0 * t / rate, 1.0) - 1.0)
                            + 0.1f * (random.nextFloat() * 2.0f - 1.0f);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        p.processBlock (buffer, midi);
    }
    // The serial counts feeds, so zero means none at all. The level check shows that the last
    // block came out audible, so the zero is not that of a silent chain.
    EXPECT_EQ (sat->loudnessTap.serial, 0u);
    EXPECT_GT (buffer.getMagnitude (0, block), 0.01f);
}
