// HUSHEN De-Esser: the de-esser on its own, with a lookahead of up to 15 ms whose setting is the
// latency the plug-in reports.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/vocal/DeEsser.h"

namespace zt
{
// Wraps one de-esser as a product, with presets for voices, instruments and buses and a one-line
// scan summary. The module sits under the prefix "ds", which the preset keys repeat. The finisher
// reads two sibilance figures from the scan and writes only the summary, so proposals and notes
// already in the result pass through unchanged.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "HUSHEN";
    info.subtitle = "De-Esser";
    info.modelCode = "ZT-11";
    info.badge = "11000K";
    info.layoutKind = 1;
    info.accent = 0xff5fb8ff;
    info.editorWidth = 900;
    info.editorHeight = 560;
    info.scanSeconds = 10.0f;
    info.scanPrompt = "Play a vocal passage with plenty of S and T sounds. HUSHEN finds the sibilance and sets the band and depth.";
    info.tagline = "Takes the sting out of sibilance and leaves the air.";
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    // 15.0f is the longest lookahead in milliseconds. A ds_look in a preset has to stay within it;
    // the longest one here is 8.
    chain.add<DeEsser> ("ds", "De-Esser", 15.0f, true);
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    // Choices by index.
    constexpr float wide = 1.0f, allround = 1.0f, mid = 1.0f, side = 2.0f;

    // wide, allround and mid are all 1 but belong to different keys: ds_band, ds_mode and
    // ds_stereo. Swapping them would compile and store the same number, so check the key, not the
    // value. As the lookahead is also the reported latency, only four presets set ds_look. "Rap
    // Vocal - Tight" and "Rap Vocal - Deep Look-Ahead" differ in nothing else, 2 against 8, so
    // edit them as a pair.
    return {
        { "Default", {} },
        { "Female Vocal", { { "ds_freq", 7500 }, { "ds_thresh", -5 }, { "ds_range", 8 } } },
        { "Male Vocal", { { "ds_freq", 5500 }, { "ds_thresh", -5 }, { "ds_range", 8 } } },
        { "Rap Vocal - Tight", { { "ds_freq", 6500 }, { "ds_thresh", -8 }, { "ds_range", 10 }, { "ds_look", 2 } } },
        { "Soft Touch", { { "ds_freq", 7000 }, { "ds_thresh", -1 }, { "ds_range", 4 } } },
        { "Heavy Sibilance", { { "ds_freq", 6500 }, { "ds_thresh", -11 }, { "ds_range", 14 }, { "ds_look", 3 } } },
        { "Podcast / Voice-over", { { "ds_freq", 5800 }, { "ds_thresh", -7 }, { "ds_range", 9 }, { "ds_band", wide } } },
        { "Backing Vocals - Wide", { { "ds_freq", 7000 }, { "ds_thresh", -7 }, { "ds_range", 10 }, { "ds_band", wide } } },
        { "Cymbal Tamer", { { "ds_mode", allround }, { "ds_freq", 9000 }, { "ds_thresh", -11 }, { "ds_range", 6 }, { "out_gain", 1.5f } } },
        { "Mix Bus - Harshness", { { "ds_mode", allround }, { "ds_freq", 5500 }, { "ds_thresh", -10 }, { "ds_range", 4 }, { "out_gain", 1 } } },
        { "Acoustic Guitar - Squeak",
          { { "ds_mode", allround }, { "ds_freq", 4000 }, { "ds_thresh", -9 }, { "ds_range", 6 }, { "out_gain", 1.5f } } },
        { "Reggaeton Vocal", { { "ds_freq", 6500 }, { "ds_thresh", -8 }, { "ds_range", 8 } } },
        { "Trap Vocal - Bright Lead", { { "ds_freq", 7500 }, { "ds_thresh", -9 }, { "ds_range", 10 }, { "ds_look", 1.5f } } },
        { "Pop Vocal - Smooth", { { "ds_freq", 7000 }, { "ds_thresh", -7 }, { "ds_range", 7 } } },
        { "R&B Vocal - Gentle", { { "ds_freq", 6500 }, { "ds_thresh", -5 }, { "ds_range", 6 } } },
        { "Rock Vocal - Gritty", { { "ds_freq", 5500 }, { "ds_thresh", -8 }, { "ds_range", 9 }, { "ds_band", wide }, { "out_gain", 1 } } },
        { "Mix Bus - Vocal S (Mid Only)",
          { { "ds_mode", allround }, { "ds_stereo", mid }, { "ds_freq", 6500 }, { "ds_thresh", -9 }, { "ds_range", 5 } } },
        { "Wide Doubles - Side Only", { { "ds_stereo", side }, { "ds_freq", 7000 }, { "ds_thresh", -7 }, { "ds_range", 8 } } },
        { "Rap Vocal - Deep Look-Ahead", { { "ds_freq", 6500 }, { "ds_thresh", -8 }, { "ds_range", 10 }, { "ds_look", 8 } } },
    };
}

// The module's proposals and notes stand; the finisher only names the sibilance it heard and how
// far it rises over the body (never below +0, halves to the even neighbour).
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    // The plus sign is fixed text, so the rise is held at 0 before rounding; a value of -3 would
    // otherwise read "+-3". For example, 6840 Hz and 6.5 dB give "sibilance 6.8 kHz, +6 dB over
    // the body".
    result.summary = sourceKindName (features.source) + " - sibilance " + juce::String (features.sibilanceHz / 1000.0f, 1)
                     + " kHz, +" + juce::String (juce::roundToInt (juce::jmax (0.0f, features.sibilanceDb))) + " dB over the body";
}
} // namespace zt
