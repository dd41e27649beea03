// BULWARD Bus Comp: the VCA bus compressor on its own, without a mix of its own (parallel
// compression goes through the global mix).
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/mastering_bus/BusComp.h"
#include "products/common/CrestTempoSummary.h"

namespace zt
{
// Fills a default ProductInfo field by field; a field not named here, such as preferredSource,
// keeps the value the struct starts with.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "BULWARD";
    info.subtitle = "Bus Compressor";
    info.modelCode = "ZT-04";
    info.badge = "8000K";
    info.layoutKind = 0;
    info.accent = 0xff3a8dff;
    info.editorWidth = 900;
    info.editorHeight = 500;
    info.scanSeconds = 12.0f;
    info.scanPrompt = "Play the chorus or the densest section. BULWARD sets threshold, timing and makeup for musical glue.";
    info.tagline = "Console VCA glue that holds the mix together without flattening it.";
    return info;
}

// The ID "bus" is the same as in Brell, so both products address the compressor with the same bus_
// keys. The tiledRuns flag is set on the returned instance only. Brell adds more modules behind
// its compressor and leaves the flag alone, and adding one here would remove the condition it
// rests on.
void buildModuleChain (ModuleChain& chain)
{
    // Nothing after the compressor: its four-times runs may take the tiled sums.
    chain.add<BusComp> ("bus", "Bus Comp", false)->tiledRuns = true;
}

// Every entry but Default sets at least a threshold, a ratio and a makeup. In the ratio10 presets
// makeup grows as the threshold falls: -20 goes with 9, -24 with 11 and -30 with 16. Changing one
// without the other shifts the preset's level.
std::vector<FactoryPreset> makeFactoryPresets()
{
    // Choices by their index.
    enum { ratio1_5 = 0, ratio2 = 1, ratio4 = 2, ratio10 = 3 };
    // The numbers are explicit because the table skips some choices. Without them attack3 would
    // follow attack0_3 as 2 and select the choice before the intended one.
    enum { attack0_1 = 0, attack0_3 = 1, attack3 = 3, attack10 = 4, attack30 = 5 };
    // The same gap: index 2 has no name here, so release1_2 must state its 3.
    enum { release0_1 = 0, release0_3 = 1, release1_2 = 3, releaseAuto = 4 };
    // An enum starts at 0 unless told otherwise, so the 1 is needed to reach the second choice.
    enum { hpf60 = 1, hpf90 = 2 };

    // The key "mix" has no module prefix because it is the global mix, the only way to blend in
    // the dry signal here. Drum Bus - Smack sets it to 50 and Parallel Crush to 30, and their high
    // makeup values of 11 and 16 belong to the compressed part alone. Console Colour Only keeps
    // threshold and makeup at 0 and raises bus_console to 80.
    return {
        { "Default", {} },
        { "Mix Bus - Classic Glue", { { "bus_thresh", -14 }, { "bus_ratio", ratio2 }, { "bus_attack", attack10 }, { "bus_release", releaseAuto },
                                      { "bus_makeup", 2 }, { "bus_console", 30 } } },
        { "Mix Bus - Gentle", { { "bus_thresh", -12 }, { "bus_ratio", ratio1_5 }, { "bus_attack", attack30 }, { "bus_release", releaseAuto },
                                { "bus_makeup", 1 }, { "bus_console", 20 } } },
        { "Mix Bus - Punch", { { "bus_thresh", -16 }, { "bus_ratio", ratio4 }, { "bus_attack", attack30 }, { "bus_release", release0_1 },
                               { "bus_makeup", 3 }, { "bus_schpf", hpf60 } } },
        { "Master - Transparent", { { "bus_thresh", -10 }, { "bus_ratio", ratio1_5 }, { "bus_attack", attack30 }, { "bus_release", releaseAuto },
                                    { "bus_makeup", 1 }, { "bus_console", 10 }, { "bus_schpf", hpf60 } } },
        { "Drum Bus - Glue", { { "bus_thresh", -18 }, { "bus_ratio", ratio4 }, { "bus_attack", attack10 }, { "bus_release", release0_3 },
                               { "bus_makeup", 6 }, { "bus_console", 40 } } },
        { "Drum Bus - Smack", { { "bus_thresh", -24 }, { "bus_ratio", ratio10 }, { "bus_attack", attack3 }, { "bus_release", release0_1 },
                                { "bus_makeup", 11 }, { "bus_console", 60 }, { "mix", 50 } } },
        { "Vocal Bus - Even", { { "bus_thresh", -18 }, { "bus_ratio", ratio2 }, { "bus_attack", attack3 }, { "bus_release", releaseAuto },
                                { "bus_makeup", 5.5f }, { "bus_schpf", hpf90 } } },
        { "Synth Bus - Pump", { { "bus_thresh", -20 }, { "bus_ratio", ratio10 }, { "bus_attack", attack0_3 }, { "bus_release", release0_3 },
                                { "bus_makeup", 9 } } },
        { "Parallel Crush", { { "bus_thresh", -30 }, { "bus_ratio", ratio10 }, { "bus_attack", attack0_1 }, { "bus_release", release0_1 },
                              { "bus_makeup", 16 }, { "bus_console", 70 }, { "mix", 30 } } },
        { "Console Colour Only", { { "bus_thresh", 0 }, { "bus_ratio", ratio1_5 }, { "bus_console", 80 }, { "bus_makeup", 0 } } },
        { "Reggaeton Mix Bus - Dembow Glue", { { "bus_thresh", -16 }, { "bus_ratio", ratio2 }, { "bus_attack", attack10 },
                                               { "bus_release", releaseAuto }, { "bus_makeup", 4 }, { "bus_console", 30 }, { "bus_schpf", hpf60 } } },
        { "Trap Mix Bus - 808 Safe", { { "bus_thresh", -14 }, { "bus_ratio", ratio2 }, { "bus_attack", attack30 }, { "bus_release", releaseAuto },
                                       { "bus_makeup", 1.5f }, { "bus_console", 25 }, { "bus_schpf", hpf90 } } },
        { "Pop Mix Bus - Polish", { { "bus_thresh", -18 }, { "bus_ratio", ratio1_5 }, { "bus_attack", attack10 }, { "bus_release", releaseAuto },
                                    { "bus_makeup", 3 }, { "bus_console", 35 } } },
        { "R&B Mix Bus - Soft Glue", { { "bus_thresh", -18 }, { "bus_ratio", ratio1_5 }, { "bus_attack", attack30 }, { "bus_release", release1_2 },
                                       { "bus_makeup", 3.5f }, { "bus_console", 40 } } },
        { "Rock Mix Bus - Punch", { { "bus_thresh", -14 }, { "bus_ratio", ratio4 }, { "bus_attack", attack30 }, { "bus_release", release0_3 },
                                    { "bus_makeup", 4 }, { "bus_console", 45 } } },
    };
}

// Summary only: source, integrated loudness, crest and, with a real tempo, the BPM. Whole numbers
// round halves to even.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    // No separator is added after "LUFS", so the text from crestAndTempo() has to bring its own.
    // Loudness keeps one decimal: -9.84 reads -9.8. No parameter is set here, whereas Brell's
    // version also fixes one of the EQ's.
    result.summary = sourceKindName (features.source) + " - " + juce::String (features.lufs, 1) + " LUFS" + crestAndTempo (features);
}
} // namespace zt
