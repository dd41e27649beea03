// SUMMIRA Limiter: the maximizer on its own, for masters and stems against a loudness target with
// a true-peak ceiling. The global mix is live in this product.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/mastering_bus/Maximizer.h"

namespace zt
{
// Describes the maximizer product, builds a chain with one Maximizer, lists its presets and writes
// the one-line scan summary. The "max" given to the chain is the prefix of every id in the
// presets, so the two must change together. Loudness targets, styles and dither travel as choice
// indexes, not as levels or bit depths. The scan step leaves the settings alone and only replaces
// the summary text with figures taken from the measured features.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "SUMMIRA";
    info.subtitle = "Maximizer";
    info.modelCode = "ZT-06";
    info.badge = "10000K";
    info.layoutKind = 1;
    info.accent = 0xff5a8cff;
    info.editorWidth = 980;
    info.editorHeight = 600;
    info.scanSeconds = 15.0f;
    info.preferredSource = 0;
    // finishScan sets no parameter, so the gain and the -1 dBTP ceiling named here have to come
    // from the maximizer's own proposals. If those change, this sentence must follow.
    info.scanPrompt = "Play the loudest section of the master. SUMMIRA sets the gain for your loudness target with a -1 dBTP ceiling.";
    info.tagline = "Loud, clean and true-peak safe - measured to the standard.";
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    chain.add<Maximizer> ("max", "Maximizer");
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    // Style, target and dither by their choice index.
    enum { transparent = 0, punchy = 1, loud = 2, warm = 3, aggressive = 4, safe = 5 };
    // The number in each name is not its index, and the indexes do not run in order of level:
    // target14 is 0, target16 is 1, target9 is 2. Passing 9 itself would not select target9.
    enum { target14 = 0, target16 = 1, target9 = 2, target8 = 3 };
    // The 16 in the name is likewise not the value: the choice sits at index 4.
    constexpr float shaped16 = 4.0f;

    // Each entry that picks a max_target also sets max_autotgt to 1; the drum bus and stem
    // limiters set neither and work from their fixed gain and ceiling. Every entry but Default
    // states its ceiling, from -3 for the drum bus up to -0.3 for the CD master, so none of them
    // exceeds full scale.
    return {
        { "Default", {} },
        { "Streaming - Transparent", { { "max_gain", 0 }, { "max_ceiling", -1 }, { "max_style", transparent },
                                       { "max_target", target14 }, { "max_autotgt", 1 } } },
        { "Apple Music - Safe", { { "max_gain", 0 }, { "max_ceiling", -1 }, { "max_style", safe },
                                  { "max_target", target16 }, { "max_autotgt", 1 } } },
        { "Pop Master - Punchy", { { "max_gain", 0 }, { "max_ceiling", -1 }, { "max_style", punchy }, { "max_look", 1 },
                                   { "max_target", target9 }, { "max_autotgt", 1 } } },
        { "Hip-Hop / Trap - Warm Low End", { { "max_gain", 0 }, { "max_ceiling", -1 }, { "max_style", warm }, { "max_look", 3 },
                                             { "max_target", target9 }, { "max_autotgt", 1 } } },
        { "Club Master", { { "max_gain", 0 }, { "max_ceiling", -0.5f }, { "max_style", loud }, { "max_release", 40 },
                           { "max_target", target9 }, { "max_autotgt", 1 } } },
        { "Loud & Dense", { { "max_gain", 0 }, { "max_ceiling", -0.5f }, { "max_style", aggressive }, { "max_release", 30 },
                            { "max_target", target8 }, { "max_autotgt", 1 } } },
        { "Drum Bus - Peak Shaver", { { "max_gain", 0 }, { "max_ceiling", -3 }, { "max_style", punchy }, { "max_look", 0.8f },
                                      { "max_release", 30 } } },
        { "Stem Limiter", { { "max_gain", 0 }, { "max_ceiling", -0.5f }, { "max_style", transparent }, { "max_release", 120 } } },
        { "Broadcast Safe -2 dBTP", { { "max_gain", 0 }, { "max_ceiling", -2 }, { "max_style", safe }, { "max_release", 150 },
                                      { "max_target", target16 }, { "max_autotgt", 1 } } },
        { "CD Master 16-bit", { { "max_gain", 0 }, { "max_ceiling", -0.3f }, { "max_style", transparent }, { "max_dither", shaped16 },
                                { "max_target", target9 }, { "max_autotgt", 1 } } },
        { "Reggaeton Master - Loud & Clean", { { "max_style", punchy }, { "max_target", target9 }, { "max_autotgt", 1 },
                                               { "max_ceiling", -1 }, { "max_look", 1.5f } } },
        { "R&B Master - Smooth", { { "max_style", transparent }, { "max_target", target14 }, { "max_autotgt", 1 }, { "max_ceiling", -1 } } },
        { "Rock Master - Dense", { { "max_style", loud }, { "max_target", target9 }, { "max_autotgt", 1 }, { "max_ceiling", -1 } } },
    };
}

// Summary only: the source, then integrated loudness, true peak and loudness range with one
// decimal each. The maximizer's proposals and notes stand as it wrote them.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    // Negative values keep their sign after the dash: -9.24 LUFS, -0.31 dBTP and a range of 5.06
    // read " - -9.2 LUFS - -0.3 dBTP - LRA 5.1 LU" after the source name. The assignment replaces
    // any earlier summary instead of adding to it.
    result.summary = sourceKindName (features.source) + " - " + juce::String (features.lufs, 1) + " LUFS - "
                     + juce::String (features.truePeakDb, 1) + " dBTP - LRA " + juce::String (features.loudnessRange, 1) + " LU";
}
} // namespace zt
