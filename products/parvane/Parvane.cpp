// PARVANE Vocal: the lead-vocal suite. Expander, pitch correction (off by default, switched hard),
// eight-band dynamic EQ, resonance suppressor, de-esser, opto and FET compressors, harmonics, air,
// doubler, delay, reverb and riser.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/eq_dynamics/FetComp.h"
#include "modules/eq_dynamics/GateExpander.h"
#include "modules/space/Delay.h"
#include "modules/space/Doubler.h"
#include "modules/space/Reverb.h"
#include "core/dsp/TempoHelpers.h"
#include "modules/vocal/AirBand.h"
#include "modules/vocal/DeEsser.h"
#include "modules/vocal/Exciter.h"
#include "modules/vocal/OptoComp.h"
#include "modules/vocal/PitchCorrect.h"
#include "modules/vocal/ResonanceSuppressor.h"
#include "modules/vocal/Riser.h"
#include <algorithm>
#include <cmath>

namespace zt
{
// Defines a lead-vocal processor: its identity, a long module chain, the factory presets and the
// rules that turn a scan into a finished setup. The ids given in buildModuleChain prefix the
// parameter ids that the presets, applyProductLimits and finishScan use, so all four must agree.
// The scan path depends on its order: finishScan first writes the summary and decides the
// switches, then applyProductLimits trims the proposals in place, and last comes a correction for
// sibilant voices that goes past one of those limits. Swapping the last two steps would undo part
// of that correction.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "PARVANE";
    info.subtitle = "Vocal Suite";
    info.modelCode = "ZT-13";
    info.badge = "SUITE";
    info.layoutKind = 2;
    info.accent = 0xff5b6cff;
    info.editorWidth = 1160;
    info.editorHeight = 720;
    info.scanSeconds = 12.0f;
    // The two literals are joined into one string, so the space after "tone," has to stay.
    info.scanPrompt = "Play the vocal with the beat. PARVANE builds a complete chain for this voice: tuning, tone, "
                      "control, air and space.";
    info.tagline = "A complete lead-vocal chain that listens first.";
    info.preferredSource = sourceVocal;
    return info;
}

// No loudness tap: the EQ feeds none and the riser levels against nothing.
void buildModuleChain (ModuleChain& chain)
{
    // Starting off means a preset or a scan must set gate_on to bring the expander in, as "Podcast
    // / Spoken" does.
    chain.add<GateExpander> ("gate", "Expander")->defaultOn = false;

    // Tuning is off until asked for and switches at once, so its latency counts only while it runs.
    auto* tune = chain.add<PitchCorrect> ("tune", "Tune", 40.0f);
    tune->defaultOn = false;
    tune->switchesHard = true;

    // Eight bands are available. applyProductLimits matches band gains by pattern, so changing
    // this number needs no change there.
    chain.add<DynEQ> ("eq", 8, "EQ");
    chain.add<ResonanceSuppressor> ("res", "Resonance", 35.0f);
    // The de-esser comes before both compressors. The sibilance step and its note in finishScan
    // rely on that order.
    chain.add<DeEsser> ("ds", "De-Esser", 3.0f, false);   // up to 3 ms lookahead inside a fixed latency
    chain.add<OptoComp> ("opto", 0, "Opto");
    chain.add<FetComp> ("fet", "FET", true);
    chain.add<Exciter> ("exc", "Harmonics");
    // No id or label is passed here, so the "air" prefix seen in air_gain comes from the class
    // itself.
    chain.add<AirBand>();
    chain.add<Doubler> ("dbl", "Doubler", 30.0f, 0)->defaultOn = false;
    chain.add<Delay> ("dly", "Delay", 14.0f, 1);
    chain.add<Reverb> ("verb", "Reverb", 16.0f, 1);
    // The returned pointer is used only to change the default, so no loudness link is made as it
    // is in the synth product.
    chain.add<Riser> ("rise", "Riser")->defaultOn = false;
}

namespace
{
// Choices by index: eq band type 3 Low Cut, slope 2 18 dB/oct; gate_mode 1 Expand; res_latency 1 Low;
// fet_ratio 1 8:1; verb_algo 0 Hall, 1 Plate, 2 Room.
enum { bandLowCut = 3, slope18 = 2 };
// The value is the position in gate_mode's list. "Default" selects it together with the range,
// threshold and timing, yet does not set gate_on, so the expander is prepared without being
// switched in.
enum { gateExpand = 1 };
enum { latencyLow = 1 };
// An index, not the ratio itself: storing 1 selects 8:1.
enum { ratio8to1 = 1 };
enum { verbHall = 0, verbPlate = 1, verbRoom = 2 };

// The cast is required because the index is known only at run time and preset values are
// brace-initialised, which rejects an implicit narrowing conversion.
float division (const char* name) { return (float) noteDivisionIndex (name); }
} // namespace

std::vector<FactoryPreset> makeFactoryPresets()
{
    // "Rock - Gritty & Present" clears dly_sync and gives dly_timel 110, so its echo uses a set
    // time where other presets name a division. "Trap - Tuned & Dry" puts retune, humanize and
    // vibrato all at 0, while "Ballad - Natural" turns tuning off altogether.
    return {
        { "Default", { { "res_latency", latencyLow }, { "res_depth", 25 }, { "res_lowfreq", 500 }, { "opto_gain", 3 },
                       { "fet_output", 1.5f }, { "eq_b1_use", 1 }, { "eq_b1_on", 1 }, { "eq_b1_type", bandLowCut },
                       { "eq_b1_freq", 90 }, { "eq_b1_slope", slope18 }, { "gate_mode", gateExpand }, { "gate_range", 10 },
                       { "gate_thresh", -50 }, { "gate_attack", 2 }, { "gate_hold", 60 }, { "gate_release", 200 },
                       { "air_gain", 2 }, { "dly_mix", 11 }, { "dly_duck", 40 }, { "verb_mix", 14 } } },
        { "Reggaeton Lead", { { "tune_on", 1 }, { "tune_retune", 15 }, { "tune_humanize", 10 }, { "fet_input", 3 },
                              { "fet_attack", 0.35f }, { "fet_release", 120 }, { "fet_output", 0 }, { "ds_range", 10 },
                              { "air_gain", 3.5f }, { "exc_amount", 35 }, { "dly_divl", division ("1/8D") },
                              { "dly_feedback", 25 }, { "dly_duck", 55 }, { "dly_mix", 12 }, { "verb_algo", verbPlate },
                              { "verb_decay", 1.3f }, { "verb_mix", 11 } } },
        { "Trap - Tuned & Dry", { { "tune_on", 1 }, { "tune_retune", 0 }, { "tune_humanize", 0 }, { "tune_vibrato", 0 },
                                  { "fet_ratio", ratio8to1 }, { "fet_input", 4 }, { "fet_attack", 0.25f },
                                  { "fet_release", 90 }, { "fet_output", 0 }, { "air_gain", 3 },
                                  { "dly_divl", division ("1/4") }, { "dly_feedback", 15 }, { "dly_duck", 65 },
                                  { "dly_mix", 9 }, { "verb_algo", verbRoom }, { "verb_decay", 0.8f }, { "verb_mix", 7 } } },
        { "R&B - Lush", { { "tune_on", 1 }, { "tune_retune", 45 }, { "tune_humanize", 30 }, { "opto_peak", 48 },
                          { "opto_memory", 65 }, { "fet_input", -2 }, { "fet_output", 3.5f }, { "dbl_on", 1 },
                          { "dbl_mix", 18 }, { "air_gain", 2.5f }, { "dly_divl", division ("1/4D") }, { "dly_feedback", 30 },
                          { "dly_duck", 45 }, { "dly_mix", 14 }, { "verb_algo", verbHall }, { "verb_decay", 2.8f },
                          { "verb_predelay", 35 }, { "verb_mix", 22 } } },
        { "Podcast / Spoken", { { "gate_on", 1 }, { "eq_b1_freq", 100 }, { "opto_peak", 52 }, { "opto_memory", 70 },
                                { "fet_input", -2 }, { "fet_output", 3.5f }, { "ds_range", 6 }, { "exc_on", 0 },
                                { "air_gain", 0 }, { "dly_on", 0 }, { "verb_on", 0 }, { "tune_on", 0 } } },
        { "Dry & Upfront", { { "fet_input", 4 }, { "fet_release", 150 }, { "fet_output", 0.5f }, { "exc_amount", 40 },
                             { "air_gain", 3.5f }, { "dly_on", 0 }, { "verb_on", 0 } } },
        { "Ballad - Natural", { { "tune_on", 0 }, { "opto_peak", 46 }, { "opto_memory", 75 }, { "fet_input", -4 },
                                { "fet_output", 4.5f }, { "exc_amount", 15 }, { "air_gain", 1.5f },
                                { "dly_divl", division ("1/4") }, { "dly_feedback", 25 }, { "dly_mix", 9 },
                                { "verb_algo", verbHall }, { "verb_decay", 2.6f }, { "verb_predelay", 45 }, { "verb_mix", 18 } } },
        { "Rap - Punchy", { { "opto_peak", 34 }, { "fet_ratio", ratio8to1 }, { "fet_input", 4 }, { "fet_attack", 0.3f },
                            { "fet_release", 90 }, { "fet_output", 0 }, { "ds_range", 9 }, { "exc_amount", 30 },
                            { "dly_divl", division ("1/8") }, { "dly_feedback", 12 }, { "dly_duck", 65 }, { "dly_mix", 8 },
                            { "verb_algo", verbRoom }, { "verb_decay", 0.9f }, { "verb_mix", 6 } } },
        { "Pop - Bright & Polished", { { "tune_on", 1 }, { "tune_retune", 60 }, { "tune_humanize", 40 }, { "air_gain", 3 },
                                       { "exc_amount", 25 }, { "dly_divl", division ("1/4") }, { "dly_feedback", 20 },
                                       { "dly_duck", 50 }, { "dly_mix", 12 }, { "verb_algo", verbPlate },
                                       { "verb_decay", 1.6f }, { "verb_mix", 14 }, { "out_gain", 1 } } },
        { "Rock - Gritty & Present", { { "tune_on", 0 }, { "fet_ratio", ratio8to1 }, { "fet_input", 8 },
                                       { "fet_output", -0.5f }, { "exc_amount", 40 }, { "air_gain", 1.5f }, { "dly_sync", 0 },
                                       { "dly_timel", 110 }, { "dly_feedback", 10 }, { "dly_mix", 12 },
                                       { "verb_algo", verbRoom }, { "verb_decay", 1 }, { "verb_mix", 10 } } },
        { "Reggaeton - Hook Doubled", { { "tune_on", 1 }, { "tune_retune", 25 }, { "tune_humanize", 25 }, { "dbl_on", 1 },
                                        { "dbl_mix", 30 }, { "air_gain", 2.5f }, { "dly_divl", division ("1/8D") },
                                        { "dly_feedback", 20 }, { "dly_duck", 50 }, { "dly_mix", 14 },
                                        { "verb_algo", verbPlate }, { "verb_decay", 1.3f }, { "verb_mix", 12 },
                                        { "out_gain", 2 } } },
    };
}

namespace
{
// Going through long long drops the decimal part, so 120.0 prints as "120". 22.5 gives "22" and
// 23.5 gives "24". The tie rule holds in the default floating-point rounding mode, which nearbyint
// follows.
juce::String wholeNumber (double value) { return juce::String ((long long) std::nearbyint (value)); }   // halves to even

// What this product will not let a SCAN propose, whatever the modules heard: a gentle EQ, modest
// space and harmonics, and ducked echoes. IDs match exactly.
void applyProductLimits (ScanResult& result)
{
    // Only proposals already in the list are changed and none are added, so a parameter that no
    // module proposed stays unmentioned.
    for (auto& proposal : result.proposals)
    {
        const auto& id = proposal.paramId;
        // Being a reference, this writes the limited value straight back into the proposal. Most
        // limits are ceilings, so a verb_mix of 22 becomes 18, but dly_duck has a floor, so 20 is
        // raised to 35 and 50 is left alone.
        auto& v = proposal.value;
        // Checking both ends of the id covers the gain of each band and skips its other settings:
        // eq_b3_gain at 5 becomes 3 and at -4.5 becomes -3, while eq_b3_freq passes through.
        if (id.startsWith ("eq_b") && id.endsWith ("_gain"))
            v = juce::jlimit (-3.0f, 3.0f, v);
        else if (id == "verb_mix")
            v = std::min (v, 18.0f);
        else if (id == "dly_mix")
            v = std::min (v, 13.0f);
        else if (id == "dly_duck")
            v = std::max (v, 35.0f);
        else if (id == "exc_amount")
            v = std::min (v, 20.0f);
        else if (id == "res_depth")
            v = std::min (v, 35.0f);
        else if (id == "ds_range")
            v = std::min (v, 10.0f);
    }
}
} // namespace

// The lead word, key and tempo; the FET always in; tuning, expander and resonance switched on the
// take's own evidence; the product's limits; then firmer de-essing for a very sibilant voice,
// deliberately past the de-esser limit above.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    // This flag decides more than the label: the expander and the sibilance step below are also
    // open only to a take recognised as a vocal.
    const bool vocal = features.source == sourceVocal;

    juce::String summary = vocal ? juce::String ("Lead vocal") : sourceKindName (features.source);
    // The key needs both a value that is not negative and a confidence above 0.3, and the first
    // test keeps describeKey from being called without a key.
    if (features.key >= 0 && features.keyConfidence > 0.3f)
        summary << " - " << describeKey (features);
    if (features.hostBpm > 0.0)
        summary << " - " << wholeNumber (features.hostBpm) << " BPM";
    result.summary = summary;

    result.set ("fet_on", 1.0f);

    // The threshold is exclusive, so a take at exactly 22 cents stays untuned.
    const bool tune = features.pitchDevCents > 22.0f;
    // The switch is written either way, so a steady take asks for tuning off instead of staying
    // silent. A drift of 31.4 cents turns it on and the note says about 31 cents; at 18 cents it
    // is off and no note is added.
    result.set ("tune_on", tune ? 1.0f : 0.0f);
    if (tune)
        result.addNote ("Tuning on: the performance drifts about " + wholeNumber (features.pitchDevCents)
                        + " cents from the notes");

    const float floor = features.floorDb;
    // The distance in dB between the level of the take and its floor: a level of -20 over a floor
    // of -45 gives 25.
    const float gap = features.rmsDb - std::max (floor, -90.0f);
    // The floor must be both loud in itself and close to the voice. With a level of -20, a floor
    // of -45 leaves a gap of 25 and turns the expander on. A floor of -55 leaves 35, which is too
    // wide, and one of -75 fails the first test whatever the gap.
    if (vocal && floor > -70.0f && gap < 30.0f)
    {
        result.set ("gate_on", 1.0f);
        result.addNote ("Expander on: the floor between phrases is only " + wholeNumber (gap) + " dB under the voice");
    }
    else
    {
        // The off state is written as well, and the loop below removes notes that mention the
        // expander, so the user is not told about a module this scan leaves off.
        result.set ("gate_on", 0.0f);
        // Counting down keeps the index valid while entries are removed, because only items
        // already checked move. The decrement happens in the test: three notes are visited as 2,
        // 1, 0, and an empty list ends at once.
        for (int i = result.notes.size(); --i >= 0;)
            if (result.notes[i].containsIgnoreCase ("expander"))
                result.notes.remove (i);
    }

    // Written for both outcomes, so the measured harshness decides the switch; exactly 3 dB leaves
    // it off.
    result.set ("res_on", features.harshDb > 3.0f ? 1.0f : 0.0f);

    // This must come before the sibilance step. Placed after it, the de-esser range of 12 set
    // there would be cut back to 10.
    applyProductLimits (result);

    if (vocal && features.sibilanceDb > 25.0f)
    {
        // The de-esser is switched on too: a user who had it off would otherwise get none of this.
        result.set ("exc_on", 0.0f);
        result.set ("ds_on", 1.0f);
        result.set ("ds_range", 12.0f);
        result.set ("ds_thresh", -8.0f);
        // These are shifts, not fixed values, so they need an existing proposal to act on: an
        // input of 4 and an output of 0 become 2 and 1, and if neither was proposed nothing
        // changes. They also run after the limits and are not clamped again.
        for (auto& proposal : result.proposals)
        {
            if (proposal.paramId == "fet_input")
                proposal.value -= 2.0f;
            else if (proposal.paramId == "fet_output")
                proposal.value += 1.0f;
        }
        // The reason given to the user depends on the chain order, with the de-esser ahead of both
        // compressors, so moving those modules would make this text wrong.
        result.addNote ("Very sibilant take: exciter off, de-esser 12 dB - the compressors after it would bring the s's back");
    }
}
} // namespace zt
