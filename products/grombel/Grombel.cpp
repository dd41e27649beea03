// GROMBEL Bass: four-band dynamic EQ, fast opto leveller, transient shaper, two-band saturator,
// sub-octave generator, mono-lows imager and a peak-only limiter.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/mastering_bus/Maximizer.h"
#include "modules/mastering_bus/SubGenerator.h"
#include "modules/mastering_bus/TransientShaper.h"
#include "modules/tone/SaturationStyles.h"
#include "modules/tone/Saturator.h"
#include "modules/tone/StereoImager.h"
#include "modules/vocal/OptoComp.h"

namespace zt
{
// Assembles the bass suite from seven modules and adapts the scan result to a bass that has to sit
// in a mix. Each module is registered under a short prefix, and both the presets and the finisher
// reach it through keys built on that prefix. The finisher works on a result that may already hold
// proposals and notes: it overrides the loudness-related values first, then removes the notes that
// no longer fit, and finally adds its own.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "GROMBEL";
    info.subtitle = "Bass Suite";
    info.modelCode = "ZT-18";
    info.badge = "SUITE";
    info.layoutKind = 2;
    info.accent = 0xff1fb6a0;
    info.editorWidth = 1120;
    info.editorHeight = 700;
    info.scanSeconds = 10.0f;
    info.scanPrompt = "Play the bass or 808 with the drums. GROMBEL evens it out and makes it audible on any speaker.";
    info.tagline = "Low end you can stand on.";
    info.preferredSource = 0;
    return info;
}

// No loudness tap: the saturator's auto gain follows its own input.
void buildModuleChain (ModuleChain& chain)
{
    // The first argument of each add is the key prefix, so "sat" here is what makes sat_b1_drive
    // in a preset reach the saturator.
    chain.add<DynEQ> ("eq", 4, "EQ");
    chain.add<OptoComp> ("opto", 1, "Level");
    // Off by default, so a preset has to write punch_on 1 as well as punch_attack, as "Growl"
    // does.
    chain.add<TransientShaper> ("punch", "Attack")->defaultOn = false;
    chain.add<Saturator> ("sat", 2, "Grit");
    chain.add<SubGenerator> ("sub", "Sub");
    // Also off by default: the presets that set img_mono switch img_on to 1 with it.
    chain.add<StereoImager> ("img", "Mono Lows")->defaultOn = false;
    chain.add<Maximizer> ("max", "Limiter");
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    // Each preset states its own out_gain, from 0 down to -3.5, "Default" included. Modules that
    // start switched on are taken out by an explicit 0, such as sat_on and sub_on in "Clean DI
    // Bass".
    return {
        { "Default", { { "sat_bump", 0 }, { "out_gain", -1 } } },
        { "808 Phone Translation", { { "sub_harm", 60 }, { "img_on", 1 }, { "img_mono", 1 }, { "img_monof", 150 },
                                     { "max_ceiling", -1 }, { "out_gain", 0 } } },
        { "Big Sub", { { "sub_sub", 45 }, { "sub_tone", 60 }, { "img_on", 1 }, { "img_mono", 1 }, { "out_gain", -1 } } },
        { "Clean DI Bass", { { "sat_on", 0 }, { "sub_on", 0 }, { "out_gain", 0 } } },
        { "Growl", { { "sub_harm", 50 }, { "punch_on", 1 }, { "punch_attack", 30 }, { "out_gain", -2.5f } } },
        { "Punchy Pick Bass", { { "punch_on", 1 }, { "punch_attack", 40 }, { "sub_on", 0 }, { "out_gain", -3.5f } } },
        { "Reggaeton 808", { { "sub_harm", 55 }, { "img_on", 1 }, { "img_mono", 1 }, { "img_monof", 160 },
                             { "out_gain", 0 } } },
        { "Trap 808 - Hard & Clear", { { "sub_harm", 65 }, { "sat_b1_drive", 9 }, { "img_on", 1 }, { "img_mono", 1 },
                                       { "img_monof", 150 }, { "sat_bump", 0 }, { "out_gain", 0 } } },
        { "Pop Bass - Round", { { "sat_b1_drive", 4 }, { "sub_on", 0 }, { "punch_on", 1 }, { "punch_attack", 15 },
                                { "sat_bump", 0 }, { "out_gain", -1 } } },
        { "R&B Bass - Warm Sub", { { "sub_sub", 30 }, { "sub_tone", 55 }, { "sat_b1_drive", 3 }, { "img_on", 1 },
                                   { "img_mono", 1 }, { "sat_bump", 0 }, { "out_gain", 0 } } },
        { "Rock Bass - Grind", { { "sat_b1_style", styleTriodePush }, { "sat_b1_drive", 12 }, { "punch_on", 1 },
                                 { "punch_attack", 30 }, { "sub_on", 0 }, { "sat_bump", 0 }, { "out_gain", -2 } } },
    };
}

// The limiter only catches peaks: loudness work and its notes are left out, and the limiter is
// switched on so the closing note holds even where the user had turned it off.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    juce::String summary = sourceKindName (features.source);
    // A negative key means that none was found, so it must be ruled out before describeKey is
    // called. A confidence of exactly 0.3 is still too low, and the summary is then the source
    // name alone.
    if (features.key >= 0 && features.keyConfidence > 0.3f)
        summary << " - " << describeKey (features);
    result.summary = summary;

    result.set ("max_autotgt", 0.0f);
    result.set ("out_gain", 0.0f);
    result.set ("sub_lows", 0.0f);
    result.set ("max_gain", 0.0f);
    // The closing note quotes this ceiling as -1 dBTP in fixed text; change both together.
    result.set ("max_ceiling", -1.0f);
    result.set ("max_on", 1.0f);

    // The transparent-style note quotes the drive that max_gain 0 has just replaced.
    for (int i = result.notes.size(); --i >= 0;)
    {
        // The loop runs backwards because a removal shifts only the entries after it, which have
        // been checked by then. The reference must not be used once its note is removed.
        const auto& note = result.notes[i];
        // "LUFS" must match in capitals, "target" in either case, and the last two only at the
        // start of a note, so a note that mentions "Gain +" further in is kept.
        if (note.contains ("LUFS") || note.containsIgnoreCase ("target") || note.startsWith ("Gain +")
            || note.startsWith ("Transparent style - "))
            result.notes.remove (i);
    }

    // Added after the loop, so the filter never sees it and it ends up last.
    result.addNote ("Limiter only catches the peaks (-1 dBTP): the bass keeps its level in the mix");
}
} // namespace zt
