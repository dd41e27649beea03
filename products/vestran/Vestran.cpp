// VESTRAN Master: dynamic EQ, resonance suppressor, three-band compressor, tape colour, stereo
// imager and the loudness maximizer on a finished mix.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/mastering_bus/Maximizer.h"
#include "modules/mastering_bus/MultibandComp.h"
#include "modules/mastering_bus/TapeColor.h"
#include "modules/tone/StereoImager.h"
#include "modules/vocal/ResonanceSuppressor.h"

namespace zt
{
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "VESTRAN";
    info.subtitle = "Mastering Suite";
    info.modelCode = "ZT-16";
    info.badge = "SUITE";
    info.layoutKind = 2;
    info.accent = 0xff9aa8ff;
    info.editorWidth = 1160;
    info.editorHeight = 720;
    info.scanSeconds = 20.0f;
    info.scanPrompt = "Play the loudest chorus of your mix. VESTRAN proposes the master: tone, control, width and loudness for streaming.";
    info.tagline = "Your guide from finished mix to final master.";
    info.preferredSource = 0;
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    chain.add<DynEQ> ("eq", 8, "EQ");
    chain.add<ResonanceSuppressor> ("res", "Resonance", 20.0f)->defaultOn = false;
    chain.add<MultibandComp> ("mb", "Multiband");
    chain.add<TapeColor> ("tape", "Color")->defaultOn = false;
    chain.add<StereoImager> ("img", "Width");
    chain.add<Maximizer> ("max", "Maximizer");
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    // Style, target and dither by their choice index.
    enum { transparent = 0, punchy = 1, loud = 2, warm = 3, safe = 5 };
    enum { target14 = 0, target16 = 1, target9 = 2, target8 = 3 };
    constexpr float shaped16 = 4.0f;

    return {
        { "Default", {} },
        { "Streaming -14 LUFS", { { "max_target", target14 }, { "max_style", transparent }, { "max_ceiling", -1 },
                                  { "max_autotgt", 1 } } },
        { "Club Loud -9", { { "max_target", target9 }, { "max_style", loud }, { "max_ceiling", -1 }, { "img_mono", 1 },
                            { "max_autotgt", 1 } } },
        { "Reggaeton / Trap Master", { { "max_target", target8 }, { "max_style", punchy }, { "img_mono", 1 }, { "img_monof", 130 },
                                       { "img_whi", 115 }, { "max_autotgt", 1 } } },
        { "Warm Tape Master", { { "tape_on", 1 }, { "tape_drive", 6 }, { "max_style", warm } } },
        { "Clean & Open", { { "tape_on", 0 }, { "res_on", 1 }, { "img_whi", 125 }, { "max_style", transparent } } },
        { "Apple Music -16", { { "max_target", target16 }, { "max_style", safe }, { "max_autotgt", 1 } } },
        { "Safe (CD 16-bit)", { { "max_style", safe }, { "max_dither", shaped16 } } },
        { "Pop Master - Polished", { { "max_target", target14 }, { "max_style", punchy }, { "max_autotgt", 1 }, { "img_on", 1 },
                                     { "img_whi", 110 } } },
        { "R&B Master - Smooth", { { "max_target", target14 }, { "max_style", transparent }, { "max_autotgt", 1 }, { "tape_on", 1 },
                                   { "tape_drive", 3 } } },
        { "Rock Master - Dense", { { "max_target", target9 }, { "max_style", loud }, { "max_autotgt", 1 } } },
    };
}

// The loudness and true peak the mix came in at, and the resonance stage switched on for a mix
// with a forward presence band or a ringing peak. Every module's proposals and notes stand,
// including those of the stages that are off.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    result.summary = "Master - " + juce::String (features.lufs, 1) + " LUFS in - " + juce::String (features.truePeakDb, 1) + " dBTP";
    if (features.harshDb > -2.0f || ! features.resonances.empty())
    {
        result.set ("res_on", 1.0f);
        result.addNote ("Resonance stage on: the mix has harsh or ringing peaks");
    }
}
} // namespace zt
