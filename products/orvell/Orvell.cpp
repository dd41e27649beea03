// ORVELL Guitar: gate, four-band dynamic EQ, FET compressor, amp and cabinet, doubler, delay and room.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/eq_dynamics/AmpCab.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/eq_dynamics/FetComp.h"
#include "modules/eq_dynamics/GateExpander.h"
#include "modules/space/Delay.h"
#include "modules/space/Doubler.h"
#include "modules/space/Reverb.h"
#include "core/dsp/TempoHelpers.h"

namespace zt
{
// Defines a guitar processor: its identity, a chain that runs from gate to reverb, the factory
// presets and the last step of a scan. The module ids set in buildModuleChain prefix the parameter
// ids used by the presets and by finishScan, so they form one shared vocabulary. The EQ and the
// amp are also linked directly through a loudness tap. finishScan builds on proposals already in
// the result: it checks what was proposed for EQ band 4 before deciding whether to fill that band
// itself.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "ORVELL";
    info.subtitle = "Guitar Suite";
    info.modelCode = "ZT-17";
    info.badge = "SUITE";
    info.layoutKind = 2;
    info.accent = 0xffff4fa3;
    info.editorWidth = 1120;
    info.editorHeight = 700;
    info.scanSeconds = 10.0f;
    info.scanPrompt = "Play your guitar part. ORVELL sets the tone, the drive and the space for it.";
    info.tagline = "Cast your guitar tone.";
    // A source kind as a bare number, in the same field that the vocal product fills with the
    // named sourceVocal, so it must follow any renumbering of the kinds.
    info.preferredSource = 4;
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    chain.add<GateExpander> ("gate", "Gate");
    // Four bands are the minimum here, because the "Default" preset and finishScan both place a
    // high cut on eq_b4.
    auto* eq = chain.add<DynEQ> ("eq", 4, "EQ");
    chain.add<FetComp> ("fet", "Comp", true);
    auto* amp = chain.add<AmpCab> ("amp", "Amp");
    // The link needs both modules to exist, so it comes after the amp is added. The compressor
    // sits between the two, so the amp's reference is taken ahead of compression.
    eq->loudnessTap = &amp->loudnessTap;   // the EQ feeds the amp's auto level its reference
    // The add call returns the new module, which lets its default be changed in the same
    // statement. Because the doubler starts off, presets that want it must set dbl_on to 1, as
    // "Clean Strum" does.
    chain.add<Doubler> ("dbl", "Doubler", 40.0f, 0)->defaultOn = false;
    chain.add<Delay> ("dly", "Delay", 15.0f, 1);
    chain.add<Reverb> ("verb", "Room", 14.0f, 2);
}

namespace
{
// Choices by index: amp_amp 0 Clean, 1 Crunch, 2 Lead; amp_cab 0 1x12 Open, 2 4x12 Vintage;
// eq band types 3 Low Cut, 4 High Cut; dbl_style 1 Chorus; dly_mode 0 Digital, 1 Tape;
// verb_algo 0 Hall, 1 Plate, 4 Ambient.
enum { clean = 0, crunch = 1, lead = 2 };
// Index 1 has no name because no preset here picks that cabinet. A new name must use its real
// position in the amp's list.
enum { cab1x12Open = 0, cab4x12Vintage = 2 };
enum { bandLowCut = 3, bandHighCut = 4 };
// Algorithms 2 and 3 are not named because the presets never select them by value; several, such
// as "Crunch Rhythm (doubled)", set only verb_mix.
enum { verbHall = 0, verbPlate = 1, verbAmbient = 4 };

// The explicit cast allows a run-time index inside the braced preset lists, where an implicit
// integer conversion would not compile.
float division (const char* name) { return (float) noteDivisionIndex (name); }
} // namespace

// The band 4 values in "Default" (high cut, 6500, 0.7) are the same four settings that finishScan
// falls back on, so a change to one usually belongs in the other too.
std::vector<FactoryPreset> makeFactoryPresets()
{
    // Two choices appear here as bare numbers: dly_mode is 0 for Digital in the Reggaeton preset
    // and 1 for Tape in "Ambient Swells", and dbl_style 1 in the pop preset is Chorus.
    return {
        { "Default", { { "eq_b4_use", 1 }, { "eq_b4_type", bandHighCut }, { "eq_b4_freq", 6500 }, { "eq_b4_q", 0.7f },
                       { "fet_output", 5 } } },
        { "Clean Strum", { { "amp_amp", clean }, { "amp_gain", 4 }, { "amp_treble", 6 }, { "amp_cab", cab1x12Open },
                           { "amp_mic", 45 }, { "fet_input", 4 }, { "dbl_on", 1 }, { "dly_on", 0 },
                           { "verb_algo", verbPlate }, { "verb_decay", 1.6f }, { "verb_mix", 18 } } },
        { "Crunch Rhythm (doubled)", { { "amp_amp", crunch }, { "amp_gain", 6.5f }, { "amp_mid", 6 },
                                       { "amp_cab", cab4x12Vintage }, { "amp_mic", 25 }, { "dbl_on", 1 },
                                       { "dbl_width", 100 }, { "dly_on", 0 }, { "verb_mix", 10 } } },
        { "High-Gain Rhythm (tight)", { { "amp_amp", lead }, { "amp_gain", 6 }, { "amp_bass", 6 }, { "amp_mid", 3.5f },
                                        { "amp_treble", 6.5f }, { "amp_cab", cab4x12Vintage }, { "amp_mic", 20 },
                                        { "gate_thresh", -50 }, { "gate_release", 60 }, { "dly_on", 0 },
                                        { "verb_mix", 8 } } },
        { "Lead Solo", { { "amp_amp", lead }, { "amp_gain", 7.5f }, { "amp_mid", 7 }, { "amp_treble", 6 },
                         { "amp_cab", cab4x12Vintage }, { "amp_mic", 35 }, { "dly_divl", division ("1/8D") },
                         { "dly_feedback", 40 }, { "dly_mix", 22 }, { "verb_algo", verbHall }, { "verb_decay", 2.2f },
                         { "verb_mix", 16 } } },
        { "Reggaeton Guitar (clean, wide)", { { "amp_amp", clean }, { "amp_gain", 3 }, { "amp_bass", 4 },
                                              { "amp_treble", 6.5f }, { "amp_cab", cab1x12Open }, { "eq_b1_use", 1 },
                                              { "eq_b1_type", bandLowCut }, { "eq_b1_freq", 120 }, { "dbl_on", 1 },
                                              { "dbl_width", 100 }, { "dly_mode", 0 },
                                              { "dly_divl", division ("1/8D") }, { "dly_pingpong", 1 },
                                              { "dly_lowcut", 300 }, { "dly_mix", 18 }, { "verb_algo", verbPlate },
                                              { "verb_mix", 14 } } },
        { "No Amp (mic'd guitar)", { { "amp_on", 0 }, { "eq_b4_use", 0 }, { "fet_output", 2 }, { "dly_mix", 10 } } },
        { "Ambient Swells", { { "amp_amp", clean }, { "amp_gain", 3 }, { "gate_on", 0 }, { "dly_mode", 1 },
                              { "dly_divl", division ("1/4D") }, { "dly_feedback", 60 }, { "dly_mix", 35 },
                              { "verb_algo", verbAmbient }, { "verb_decay", 5 }, { "verb_mix", 40 } } },
        { "Pop Guitar - Clean Chorus", { { "amp_amp", clean }, { "amp_gain", 3 }, { "amp_treble", 6 }, { "dbl_on", 1 },
                                         { "dbl_style", 1 }, { "dly_divl", division ("1/8D") }, { "dly_mix", 12 },
                                         { "verb_algo", verbPlate }, { "verb_mix", 15 } } },
        { "R&B Guitar - Neo-Soul Warm", { { "amp_amp", clean }, { "amp_gain", 3.5f }, { "amp_bass", 6 },
                                          { "amp_treble", 4 }, { "amp_cab", cab1x12Open }, { "verb_algo", verbPlate },
                                          { "verb_decay", 1.8f }, { "verb_mix", 18 } } },
        { "Trap Guitar - Dark Loop", { { "amp_amp", clean }, { "amp_gain", 2 }, { "amp_treble", 3 },
                                       { "dly_divl", division ("1/8") }, { "dly_feedback", 35 }, { "dly_mix", 18 },
                                       { "verb_algo", verbAmbient }, { "verb_decay", 3 }, { "verb_mix", 25 } } },
        { "Rock Rhythm - Crunch Stack", { { "amp_amp", crunch }, { "amp_gain", 6.5f }, { "amp_mid", 6 },
                                          { "amp_cab", cab4x12Vintage }, { "dbl_on", 1 }, { "dbl_width", 90 },
                                          { "verb_mix", 8 } } },
    };
}

// A default high cut unless the EQ already placed band 4, a summary of key and tempo, and the EQ in
// minimum phase so the chain stays at the amp's latency.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    // The pointer is used only in the test below. Keep it that way, since a later set that adds a
    // proposal could move the storage it points into.
    const auto* band4 = result.find ("eq_b4_use");
    // Null means nobody proposed the band and is checked before the value is read. Switches are
    // stored as floats, so 0.5 is the dividing line: a proposal of 0 gets the high cut, while 1
    // leaves the EQ's own band alone.
    if (band4 == nullptr || band4->value <= 0.5f)
    {
        // All four values are set together so that the high cut cannot pick up a type, frequency
        // or Q proposed earlier for a band that was left off.
        result.set ("eq_b4_use", 1.0f);
        result.set ("eq_b4_type", (float) bandHighCut);
        result.set ("eq_b4_freq", 6500.0f);
        result.set ("eq_b4_q", 0.7f);
    }

    // The label is fixed, whereas the synth and vocal products print the detected source kind;
    // here a take heard as something else is still called a guitar.
    juce::String summary ("Guitar");
    // The key is printed only when one was found, meaning not negative, and its confidence is
    // above 0.3. At 0.3 or below the summary goes straight on to the tempo.
    if (features.key >= 0 && features.keyConfidence > 0.3f)
        summary << " - " << describeKey (features);
    // Zero counts as no tempo and adds nothing. With no key and a host at 120 BPM the summary
    // reads "Guitar - 120 BPM".
    if (features.hostBpm > 0.0)
        summary << " - " << juce::String (juce::roundToInt (features.hostBpm)) << " BPM";   // halves to even
    result.summary = summary;

    // This sits outside the band 4 test on purpose: the phase mode is requested whether or not the
    // high cut was added.
    result.set ("eq_linear", 0.0f);
}
} // namespace zt
