// BRELL Mix Bus: tone EQ, VCA bus compressor, tape colour, transient shaper, stereo imager and
// soft clipper on the stereo mix; the compressor can key from the sidechain input.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/mastering_bus/BusComp.h"
#include "modules/mastering_bus/SoftClipper.h"
#include "modules/mastering_bus/TapeColor.h"
#include "modules/mastering_bus/TransientShaper.h"
#include "modules/tone/StereoImager.h"

namespace zt
{
// Bulward.cpp defines this function and the three below with the same signatures in the same
// namespace, so a binary can link only one product's source.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "BRELL";
    info.subtitle = "Mix Bus";
    info.modelCode = "ZT-15";
    info.badge = "SUITE";
    info.layoutKind = 2;
    info.accent = 0xff00b7c7;
    info.editorWidth = 1120;
    info.editorHeight = 700;
    info.scanSeconds = 15.0f;
    info.scanPrompt = "Play the busiest part of the song. BRELL balances the tone, glues the mix and opens the stereo field.";
    info.tagline = "The backbone of a mix.";
    info.preferredSource = 0;
    return info;
}

// The first argument is the module's ID, and the preset keys and finishScan() build on it: "bus"
// here gives "bus_thresh" there. Renaming an ID means renaming every key that starts with it.
void buildModuleChain (ModuleChain& chain)
{
    chain.add<DynEQ> ("eq", 4, "Tone");
    chain.add<BusComp> ("bus", "Glue", true);
    chain.add<TapeColor> ("tape", "Tape");
    chain.add<TransientShaper> ("punch", "Punch");
    // add() hands back the new module, so the flag applies to this instance and not to every
    // StereoImager. The imager and the clipper start switched off, and a preset that wants them
    // has to turn them on.
    chain.add<StereoImager> ("img", "Width")->defaultOn = false;
    chain.add<SoftClipper> ("clip", "Clipper")->defaultOn = false;
}

// Each entry is a name and a list of parameter IDs with plain values. Every preset that sets an
// img_ or clip_ value also sets that module's on switch to 1; without it, the img_whi of 120 in
// Punchy Pop Bus would address a module that is off by default.
std::vector<FactoryPreset> makeFactoryPresets()
{
    // Choices by their index.
    enum { ratio1_5 = 0, ratio2 = 1, ratio4 = 2 };
    // These are positions in the compressor's choice lists, not the values in the names: attack10
    // stores 4. They have to follow the order of those lists, because a choice inserted before
    // them would silently move the presets to a neighbouring setting.
    enum { attack3 = 3, attack10 = 4, attack30 = 5 };
    enum { release0_3 = 1 };
    enum { hpf90 = 2 };
    enum { speed15 = 0 };

    // Choice parameters take an index from the enums, the others their own value, so {
    // "bus_ratio", ratio2 } stores 1 while { "bus_thresh", -14 } stores -14. In Loud Mix (clip) a
    // negative makeup stands against the clipper's drive of 4.
    return {
        { "Default", { { "bus_thresh", -8 }, { "tape_drive", 3 }, { "bus_makeup", 0 } } },
        { "Gentle Glue", { { "bus_thresh", -14 }, { "bus_ratio", ratio1_5 }, { "bus_attack", attack10 }, { "bus_makeup", 1.5f },
                           { "bus_console", 25 } } },
        { "Punchy Pop Bus", { { "bus_thresh", -16 }, { "bus_ratio", ratio2 }, { "bus_attack", attack3 }, { "bus_makeup", 1 },
                              { "punch_attack", 25 }, { "img_on", 1 }, { "img_whi", 120 } } },
        { "Urban - Big Low End", { { "bus_thresh", -15 }, { "bus_ratio", ratio2 }, { "bus_schpf", hpf90 }, { "tape_bump", 70 },
                                   { "img_on", 1 }, { "img_mono", 1 }, { "img_monof", 140 }, { "bus_makeup", 3 } } },
        { "Analog Warmth", { { "tape_drive", 9 }, { "tape_comp", 45 }, { "tape_speed", speed15 }, { "bus_console", 55 } } },
        { "Wide & Open", { { "img_on", 1 }, { "img_wmid", 120 }, { "img_whi", 140 }, { "img_mono", 1 } } },
        { "Loud Mix (clip)", { { "clip_on", 1 }, { "clip_drive", 4 }, { "clip_thresh", -1 }, { "bus_makeup", -3.5f } } },
        { "Drum Bus - Smash & Snap", { { "bus_thresh", -20 }, { "bus_ratio", ratio4 }, { "bus_attack", attack10 },
                                       { "bus_release", release0_3 }, { "bus_console", 45 }, { "punch_attack", 30 },
                                       { "tape_drive", 6 }, { "bus_makeup", 4 } } },
        { "Reggaeton Mix Bus", { { "bus_thresh", -14 }, { "bus_ratio", ratio2 }, { "bus_attack", attack10 }, { "punch_attack", 15 },
                                 { "img_on", 1 }, { "img_mono", 1 }, { "img_monof", 120 }, { "tape_drive", 3 },
                                 { "bus_makeup", 1.5f } } },
        { "Trap Mix Bus - 808 Mono", { { "bus_thresh", -14 }, { "bus_ratio", ratio2 }, { "bus_attack", attack30 },
                                       { "bus_schpf", hpf90 }, { "img_on", 1 }, { "img_mono", 1 }, { "img_monof", 140 },
                                       { "tape_bump", 30 }, { "bus_makeup", 1 } } },
        { "R&B Mix Bus - Warm & Wide", { { "bus_thresh", -18 }, { "bus_ratio", ratio1_5 }, { "tape_drive", 5 }, { "tape_comp", 40 },
                                         { "img_on", 1 }, { "img_whi", 120 }, { "bus_makeup", 2.5f } } },
        { "Rock Mix Bus - Drive", { { "bus_thresh", -14 }, { "bus_ratio", ratio4 }, { "bus_attack", attack30 },
                                    { "bus_release", release0_3 }, { "tape_drive", 7 }, { "punch_attack", 20 },
                                    { "bus_makeup", 2 } } },
    };
}

// The source, loudness and crest of the mix, and the tone EQ always in minimum phase.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    // A loudness of -14.26 and a crest of 12.5 read "-14.3 LUFS - crest 12 dB"; a crest of 13.5
    // would read 14.
    result.summary = sourceKindName (features.source) + " - " + juce::String (features.lufs, 1)
                     + " LUFS - crest " + juce::String (juce::roundToInt (features.crestDb)) + " dB";   // halves to even
    // Written after every scan, whatever the features say. The key joins the "eq" ID from
    // buildModuleChain() to the parameter's short ID.
    result.set ("eq_linear", 0.0f);
}
} // namespace zt
