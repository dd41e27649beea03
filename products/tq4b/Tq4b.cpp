// TQ-4B Opto Comp: the slow optical leveller, the opto compressor's "Tube" cell on its own.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/ScanResult.h"
#include "modules/vocal/OptoComp.h"
#include "products/common/OptoSummary.h"

namespace zt
{
// Sets up the slow optical compressor as a product: its descriptive data, a chain with one
// OptoComp fixed to cell 0, the presets and the scan summary. TQ-5B uses the same module and the
// same "opto" prefix with cell 1, so a change to the module's ids or choice lists reaches the
// presets of both. The scan step hands the features to a shared helper and keeps its text.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "TQ-4B";
    info.subtitle = "Opto Leveler";
    info.modelCode = "ZT-01";
    info.badge = "12000K";
    info.layoutKind = 0;
    info.accent = 0xff3d6bff;
    info.editorWidth = 860;
    info.editorHeight = 520;
    info.scanSeconds = 10.0f;
    info.scanPrompt = "Play the loudest part of the performance. TQ-4B sets Peak Reduction and Gain for smooth, even levelling.";
    info.tagline = "The slow, singing glow of a tube optical leveler.";
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    // The 0 selects the "Tube" cell; with 1 this product would run the cell of TQ-5B while keeping
    // its own name and presets.
    chain.add<OptoComp> ("opto", 0, "Leveler");
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    constexpr float limit = 1.0f; // "Mode" by its choice index

    // Peak and gain are set as a pair in every entry but Default. The two limit entries reduce the
    // most, at 62, and carry the highest gains, 5.5 and 6; the rest leave opto_mode out.
    return {
        { "Default", {} },
        { "Lead Vocal - Smooth", { { "opto_peak", 48 }, { "opto_gain", 2 }, { "opto_emph", 10 }, { "opto_color", 35 } } },
        { "Lead Vocal - Forward", { { "opto_peak", 60 }, { "opto_gain", 4 }, { "opto_emph", 25 }, { "opto_color", 55 } } },
        { "Rap Vocal - Tight", { { "opto_peak", 62 }, { "opto_gain", 5.5f }, { "opto_mode", limit }, { "opto_memory", 30 } } },
        { "Bass - Even", { { "opto_peak", 55 }, { "opto_gain", 4.5f }, { "opto_memory", 70 }, { "opto_color", 45 } } },
        { "Acoustic Guitar", { { "opto_peak", 42 }, { "opto_gain", 0.5f }, { "opto_emph", 15 } } },
        { "Mix Bus - Breathe", { { "opto_peak", 28 }, { "opto_gain", 1.5f }, { "opto_color", 25 }, { "opto_memory", 80 } } },
        { "Hot Tube", { { "opto_peak", 50 }, { "opto_gain", 2.5f }, { "opto_color", 90 } } },
        { "Reggaeton Vocal - Smooth Ride",
          { { "opto_peak", 52 }, { "opto_gain", 2.5f }, { "opto_emph", 20 }, { "opto_color", 40 }, { "opto_memory", 40 } } },
        { "Trap Vocal - Steady", { { "opto_peak", 58 }, { "opto_gain", 3.5f }, { "opto_emph", 15 }, { "opto_color", 30 }, { "opto_memory", 30 } } },
        { "Pop Vocal - Silky", { { "opto_peak", 50 }, { "opto_gain", 2.5f }, { "opto_emph", 30 }, { "opto_color", 30 }, { "opto_memory", 50 } } },
        { "R&B Vocal - Warm & Close",
          { { "opto_peak", 55 }, { "opto_gain", 3 }, { "opto_emph", 5 }, { "opto_color", 60 }, { "opto_memory", 65 } } },
        { "Rock Vocal - Grab",
          { { "opto_peak", 62 }, { "opto_gain", 6 }, { "opto_mode", limit }, { "opto_emph", 20 }, { "opto_color", 55 }, { "opto_memory", 35 } } },
    };
}

// Summary only: every proposal and note comes from the opto module.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    // The helper gets only the features, so the text can't reflect settings already proposed in
    // the result.
    result.summary = optoSummary (features);
}
} // namespace zt
