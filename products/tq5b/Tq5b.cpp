// TQ-5B Opto Comp: the fast optical amplifier, the opto compressor's "Iron" cell on its own.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/ScanResult.h"
#include "modules/vocal/OptoComp.h"
#include "products/common/OptoSummary.h"

namespace zt
{
// Sets up the fast optical compressor as a product and adjusts its scan result by the kind of
// source. The chain holds one OptoComp fixed to cell 1, and both the presets and the scan step
// reach it through "opto" ids. After a scan, the features choose a memory or colour value where
// one applies, and the shared summary text is then extended and stored. Those values are fixed per
// source, not computed from the measured levels.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "TQ-5B";
    info.subtitle = "Opto Amplifier";
    info.modelCode = "ZT-02";
    info.badge = "7500K";
    info.layoutKind = 0;
    info.accent = 0xff18c8ff;
    info.editorWidth = 860;
    info.editorHeight = 520;
    info.scanSeconds = 10.0f;
    info.scanPrompt = "Play the busiest part of the track. TQ-5B sets Peak Reduction and Gain for fast, bright, even control.";
    info.tagline = "A faster, brighter optical amplifier with solid-state bite.";
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    // The 1 selects the "Iron" cell, where TQ-4B passes 0; the "opto" prefix is the same in both.
    chain.add<OptoComp> ("opto", 1, "Amplifier");
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    constexpr float limit = 1.0f; // "Mode" by its choice index

    // Only the snare entry switches to limit, together with the highest gain, 6.5, and the
    // shortest memory, 20.
    return {
        { "Default", {} },
        { "Vocal - Upfront", { { "opto_peak", 55 }, { "opto_gain", 3 }, { "opto_emph", 30 }, { "opto_color", 40 }, { "opto_memory", 40 } } },
        { "Vocal - Gentle Ride", { { "opto_peak", 40 }, { "opto_gain", 1.5f }, { "opto_emph", 15 }, { "opto_memory", 60 } } },
        { "Snare - Snap", { { "opto_peak", 58 }, { "opto_gain", 6.5f }, { "opto_mode", limit }, { "opto_memory", 20 }, { "opto_color", 55 } } },
        { "Drum Bus - Glue", { { "opto_peak", 38 }, { "opto_gain", 1.5f }, { "opto_memory", 35 }, { "opto_color", 45 } } },
        { "Bass DI - Solid", { { "opto_peak", 52 }, { "opto_gain", 4 }, { "opto_memory", 55 }, { "opto_color", 50 } } },
        { "Electric Guitar", { { "opto_peak", 48 }, { "opto_gain", 1 }, { "opto_emph", 10 }, { "opto_color", 60 } } },
        { "Acoustic - Even", { { "opto_peak", 45 }, { "opto_gain", 1 }, { "opto_emph", 25 }, { "opto_memory", 45 } } },
        { "Keys - Smooth", { { "opto_peak", 36 }, { "opto_gain", 1 }, { "opto_memory", 65 } } },
        { "Mix Bus - Lift", { { "opto_peak", 26 }, { "opto_gain", 1.5f }, { "opto_color", 30 }, { "opto_memory", 75 } } },
        { "Iron Drive", { { "opto_peak", 50 }, { "opto_gain", 2.5f }, { "opto_color", 95 } } },
        { "Reggaeton Vocal - Bright Lead",
          { { "opto_peak", 50 }, { "opto_gain", 2.5f }, { "opto_emph", 35 }, { "opto_color", 35 }, { "opto_memory", 40 } } },
        { "Trap Vocal - Tight Ride", { { "opto_peak", 58 }, { "opto_gain", 3.5f }, { "opto_emph", 25 }, { "opto_memory", 30 } } },
        { "Pop Vocal - Even", { { "opto_peak", 48 }, { "opto_gain", 2 }, { "opto_emph", 25 }, { "opto_memory", 50 } } },
        { "R&B Vocal - Soft Hold", { { "opto_peak", 45 }, { "opto_gain", 2 }, { "opto_emph", 10 }, { "opto_color", 45 }, { "opto_memory", 70 } } },
        { "Rock Guitar - Sustain", { { "opto_peak", 60 }, { "opto_gain", 4 }, { "opto_color", 50 }, { "opto_memory", 45 } } },
    };
}

// Memory by source (drums let go between hits, a busy full mix recovers with the groove), more
// iron for guitar and keys, then the summary, marked bright when 2.5-5 kHz stands 3 dB or more
// above 0.5-2.5 kHz.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    // The branches exclude each other, so memory is set at most once. A full mix needs an onset
    // rate strictly above 3: at 3.0 nothing is set here, at 3.1 memory becomes 35.
    if (features.source == sourceDrums)
    {
        result.set ("opto_memory", 30.0f);
        result.addNote ("Memory 30 % - the cell lets go between hits");
    }
    else if (features.source == sourceFullMix && features.onsetRate > 3.0f)
    {
        result.set ("opto_memory", 35.0f);
        result.addNote ("Memory 35 % - recovers with the groove instead of holding the whole mix down");
    }

    // A separate test, but source holds a single kind, so a scan gets either a memory value or
    // this colour value, never both. Sources named in neither test pass through unchanged.
    if (features.source == sourceGuitar || features.source == sourceKeys)
        result.set ("opto_color", 45.0f);

    // The text is held in a local copy so that the suffix can be added before it is stored.
    auto summary = optoSummary (features);
    // Strictly above 3: a value of 3.0 adds nothing, 3.1 adds the mark.
    if (features.harshDb > 3.0f)
        summary << " - bright";
    result.summary = summary;
}
} // namespace zt
