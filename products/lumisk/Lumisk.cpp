// LUMISK Synth: six-band dynamic EQ, motion filter, two-band saturator, ensemble, width, delay,
// ambient space and a riser that follows the synth's level.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/space/Delay.h"
#include "modules/space/Doubler.h"
#include "modules/space/Reverb.h"
#include "core/dsp/TempoHelpers.h"
#include "modules/tone/FilterMotion.h"
#include "modules/tone/Saturator.h"
#include "modules/tone/StereoImager.h"
#include "modules/vocal/Riser.h"

namespace zt
{
// Defines a synth processor through four functions: one gives its identity and window data, one
// builds its module chain, one lists the factory presets and one completes a scan result. They are
// tied together by strings, because the ids given to the modules in buildModuleChain, such as
// "eq", "flt" and "sat", are the prefixes of the parameter ids in the presets and in finishScan.
// Changing an id therefore means changing it in all of those places. Inside the chain the EQ,
// saturator and riser also share one loudness tap, which is linked by pointer once the modules
// exist.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "LUMISK";
    info.subtitle = "Synth Suite";
    info.modelCode = "ZT-20";
    info.badge = "LUMISK";
    info.layoutKind = 2;
    info.accent = 0xffc266ff;
    info.editorWidth = 1120;
    info.editorHeight = 700;
    info.scanSeconds = 10.0f;
    info.scanPrompt = "Play your synth part. LUMISK shapes its tone, width and space so it shines without crowding the mix.";
    info.tagline = "Color, motion and space for synths.";
    // Holds a source kind as a bare number. The vocal product assigns the named sourceVocal to
    // this same field, so a renumbering of the source kinds has to be carried over here by hand.
    info.preferredSource = 5;
    return info;
}

// The EQ copies the synth as it enters into the saturator's tap; the saturator's auto gain and the
// riser's level both follow that loudness rather than their own inputs.
void buildModuleChain (ModuleChain& chain)
{
    // The pointer is kept only for the wiring below, and nothing here deletes it. Six bands are
    // needed because the "Lo-fi Keys" preset addresses eq_b6 for its high cut.
    auto* eq = chain.add<DynEQ> ("eq", 6, "EQ");
    chain.add<FilterMotion> ("flt", "Filter");   // starts off by its own default
    auto* sat = chain.add<Saturator> ("sat", 2, "Drive");
    // This stores the address of a member inside the saturator, so it can only run after both
    // modules are added. The saturator must also stay alive for as long as the EQ uses the tap.
    eq->loudnessTap = &sat->loudnessTap;
    chain.add<Doubler> ("dbl", "Ensemble", 30.0f, 1);
    chain.add<StereoImager> ("img", "Width");
    chain.add<Delay> ("dly", "Delay", 18.0f, 0);
    chain.add<Reverb> ("verb", "Space", 22.0f, 4);
    auto* riser = chain.add<Riser> ("rise", "Riser");
    // The riser gets the same address as the EQ, so one writer serves two followers. If the
    // saturator were taken out of this chain, both links would need a new home for the tap.
    riser->loudnessReference = &sat->loudnessTap;
}

namespace
{
// Choices by index: eq band types 0 Bell, 3 Low Cut, 4 High Cut; flt_type 0 Low Pass 12,
// 1 Low Pass 24; flt_shape 1 Triangle; sat_b1_style 0 Tape, 1 Tube, 4 Console, 7 Warm Clip;
// dbl_style 1 Chorus, 2 Wide; dbl_voices 1 = 4 voices; dly_mode 1 Tape, 2 Analog;
// verb_algo 0 Hall, 1 Plate, 2 Room, 3 Chamber, 4 Ambient; rise_sync 3 = 4 bars.
enum { bandBell = 0, bandLowCut = 3, bandHighCut = 4 };
// The presets store these as parameter values, so each number must match the position of that
// choice in the filter's own list.
enum { lowPass12 = 0, lowPass24 = 1 };
// Only "Pad - Auto Filter Stereo" sets the shape; the other two synced filter presets do not name
// one.
enum { shapeTriangle = 1 };
// The gaps are deliberate indices, not a sequence: only the styles that the presets use have names
// here, so a new name needs its real position in the list.
enum { tape = 0, tube = 1, console = 4, warmClip = 7 };
enum { chorus = 1, wide = 2 };
// This is the position of a choice, not a voice count: storing 1 selects four voices.
enum { fourVoices = 1 };
enum { delayTape = 1, delayAnalog = 2 };
enum { verbHall = 0, verbPlate = 1, verbRoom = 2, verbChamber = 3, verbAmbient = 4 };
// Another position rather than an amount: index 3 stands for four bars, and "Build-Up" sets
// nothing else.
enum { fourBars = 3 };

// Looking the division up by name keeps presets such as "1/8D" right if the list is reordered. The
// cast is needed because preset values sit inside braces, where a run-time integer would be a
// narrowing error, while constants such as 120 convert without one.
float division (const char* name) { return (float) noteDivisionIndex (name); }
} // namespace

// Each preset is a display name with a sparse list of parameter ids and values, so it states only
// what it cares about. Switches are written as 0 or 1, choices as indices and amounts as plain
// numbers.
std::vector<FactoryPreset> makeFactoryPresets()
{
    // An EQ band needs its use flag as well as its settings: in "Wide Pad", use 1, type 3 and
    // frequency 120 make band 1 a low cut at 120 Hz. The four filter presets set flt_on because
    // that module starts off. "Pluck Bounce" clears dly_link so that left and right can hold
    // different divisions, 1/8 and 1/8D.
    return {
        { "Default", { { "sat_hq", 1 } } },
        { "Wide Pad", { { "eq_b1_use", 1 }, { "eq_b1_type", bandLowCut }, { "eq_b1_freq", 120 }, { "sat_b1_style", tape },
                        { "sat_b1_drive", 4 }, { "dbl_style", wide }, { "dbl_voices", fourVoices }, { "dbl_width", 100 },
                        { "dbl_mix", 45 }, { "img_whi", 150 }, { "img_wmid", 130 }, { "dly_mix", 12 },
                        { "verb_algo", verbHall }, { "verb_decay", 4.5f }, { "verb_mix", 35 } } },
        { "Lead Synth", { { "eq_b1_use", 1 }, { "eq_b1_type", bandBell }, { "eq_b1_freq", 3000 }, { "eq_b1_gain", 2 },
                          { "sat_b1_style", tube }, { "sat_b1_drive", 9 }, { "dbl_on", 0 }, { "dly_mode", delayTape },
                          { "dly_divl", division ("1/8D") }, { "dly_feedback", 35 }, { "dly_mix", 22 },
                          { "verb_algo", verbPlate }, { "verb_decay", 1.8f }, { "verb_mix", 16 } } },
        { "Pluck Bounce", { { "sat_b1_style", console }, { "sat_b1_drive", 5 }, { "dbl_style", chorus }, { "dbl_mix", 20 },
                            { "dly_link", 0 }, { "dly_divl", division ("1/8") }, { "dly_divr", division ("1/8D") },
                            { "dly_pingpong", 1 }, { "dly_feedback", 40 }, { "dly_mix", 28 }, { "verb_algo", verbRoom },
                            { "verb_decay", 1.2f }, { "verb_mix", 15 } } },
        { "Supersaw Anthem", { { "sat_b1_style", warmClip }, { "sat_b1_drive", 6 }, { "dbl_voices", fourVoices },
                               { "dbl_detune", 15 }, { "dbl_width", 100 }, { "dbl_mix", 40 }, { "img_whi", 130 },
                               { "dly_mix", 15 }, { "verb_algo", verbHall }, { "verb_decay", 3 }, { "verb_mix", 25 } } },
        { "Lo-fi Keys", { { "eq_b1_use", 1 }, { "eq_b1_type", bandLowCut }, { "eq_b1_freq", 150 }, { "eq_b6_use", 1 },
                          { "eq_b6_type", bandHighCut }, { "eq_b6_freq", 4500 }, { "sat_b1_style", tape },
                          { "sat_b1_drive", 8 }, { "sat_b1_tone", -60 }, { "sat_wow", 40 }, { "dbl_detune", 20 },
                          { "dly_mode", delayAnalog }, { "dly_mix", 20 }, { "verb_algo", verbChamber },
                          { "verb_mix", 25 } } },
        { "Synth Bass (mono, tight)", { { "sat_b1_style", tube }, { "sat_b1_drive", 10 }, { "dbl_on", 0 },
                                        { "img_mono", 1 }, { "img_monof", 150 }, { "dly_on", 0 }, { "verb_on", 0 } } },
        { "Build-Up (Riser 0 -> 100)", { { "rise_sync", fourBars } } },
        { "Dry & Mono-safe", { { "dbl_on", 0 }, { "dly_on", 0 }, { "verb_on", 0 }, { "img_mono", 1 } } },
        { "Reggaeton Pluck - Tight & Wide", { { "sat_b1_style", tube }, { "sat_b1_drive", 4 }, { "dbl_style", wide },
                                              { "dbl_mix", 30 }, { "dly_divl", division ("1/8D") },
                                              { "dly_feedback", 25 }, { "dly_mix", 15 }, { "verb_algo", verbPlate },
                                              { "verb_decay", 1 }, { "verb_mix", 12 } } },
        { "Trap Bells - Dark Space", { { "sat_b1_style", tape }, { "sat_b1_drive", 3 }, { "dly_divl", division ("1/8") },
                                       { "dly_feedback", 40 }, { "dly_mix", 20 }, { "verb_algo", verbAmbient },
                                       { "verb_decay", 4 }, { "verb_mix", 25 } } },
        { "R&B Pad - Warm Chorus", { { "sat_b1_style", tape }, { "sat_b1_drive", 5 }, { "sat_b1_tone", -20 },
                                     { "dbl_style", chorus }, { "dbl_mix", 40 }, { "verb_algo", verbHall },
                                     { "verb_decay", 3.5f }, { "verb_mix", 25 } } },
        { "Filter Sweep - Synced 1 Bar", { { "flt_on", 1 }, { "flt_type", lowPass24 }, { "flt_cutoff", 900 },
                                           { "flt_reso", 35 }, { "flt_sync", 1 }, { "flt_div", division ("1/1") },
                                           { "flt_lfo", 55 } } },
        { "Trap Bass Wobble 1/8", { { "flt_on", 1 }, { "flt_type", lowPass24 }, { "flt_cutoff", 300 }, { "flt_reso", 45 },
                                    { "flt_drive", 6 }, { "flt_sync", 1 }, { "flt_div", division ("1/8") },
                                    { "flt_lfo", 60 }, { "dly_on", 0 }, { "verb_on", 0 } } },
        { "Pad - Auto Filter Stereo", { { "flt_on", 1 }, { "flt_type", lowPass12 }, { "flt_cutoff", 2500 },
                                        { "flt_reso", 20 }, { "flt_sync", 1 }, { "flt_div", division ("1/2") },
                                        { "flt_shape", shapeTriangle }, { "flt_lfo", 35 }, { "flt_phase", 90 } } },
        { "Pluck - Envelope Filter", { { "flt_on", 1 }, { "flt_type", lowPass24 }, { "flt_cutoff", 500 },
                                       { "flt_reso", 30 }, { "flt_env", 70 }, { "out_gain", -1.5f } } },
    };
}

// Source, key and tempo in the summary, and the EQ in minimum phase so the synth stays at the
// chain's fixed latency. Every other proposal is the modules' own.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    juce::String summary = sourceKindName (features.source);
    // A negative key means none was found, and testing it first keeps such a take away from
    // describeKey. The confidence must be above 0.3, so a value of exactly 0.3 leaves the key out.
    if (features.key >= 0 && features.keyConfidence > 0.3f)
        summary << " - " << describeKey (features);
    // Without a positive host tempo the summary simply ends earlier. A tempo of 92.5 is shown as
    // 92 and 93.5 as 94.
    if (features.hostBpm > 0.0)
        summary << " - " << juce::String (juce::roundToInt (features.hostBpm)) << " BPM";   // halves to even
    result.summary = summary;

    // Unlike the key and tempo parts, this has no condition: it is requested for any take,
    // whatever was heard.
    result.set ("eq_linear", 0.0f);
}
} // namespace zt
