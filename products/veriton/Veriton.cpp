// VERITON Tune: pitch correction on its own, the one deliverable whose module follows MIDI notes.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/vocal/PitchCorrect.h"
#include <cmath>

namespace zt
{
// Supplies the four functions that define this product: its identity, its module chain, its
// factory presets and the last step of a scan. They share no variables and are tied together by
// parameter ids: the module is added as "tune", and the presets address its settings by that
// prefix. The scan step reads the measured features and writes only the summary text. The other
// products define functions with the same names and signatures in the same namespace, so one
// program can link only one of these product sources.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "VERITON";
    info.subtitle = "Pitch Correction";
    info.modelCode = "ZT-10";
    info.badge = "7000K";
    info.layoutKind = 1;
    info.accent = 0xff2fe3a0;
    info.editorWidth = 980;
    info.editorHeight = 680;
    info.scanSeconds = 12.0f;
    info.scanPrompt = "Play the vocal with the beat on the sidechain if you can. VERITON sets the key and the retune speed for the style.";
    info.tagline = "Every note lands where it should - and still sounds like you.";
    info.preferredSource = sourceVocal;
    return info;
}

// The call to add returns a pointer to the new module, so the flag is set on the very object the
// chain holds. Changing the id "tune" means changing the preset ids below as well.
void buildModuleChain (ModuleChain& chain)
{
    // Set before the parameters are declared: adds "tune_midi" last.
    chain.add<PitchCorrect> ("tune", "Pitch", 35.0f)->midiInput = true;
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    // Choice parameters are stored as a position in their list, so reordering a list in the module
    // would make these presets select another entry.
    constexpr float minor = 2, chromatic = 0, phrygianDominant = 7;   // "Scale"
    constexpr float live = 1;                                          // "Mode"
    constexpr float soprano = 0, lowMale = 2;                          // "Input Type"

    // Each preset is a name followed by pairs of parameter id and value. In these lists "out_gain"
    // is the one id without the module's prefix.
    return {
        { "Default", {} },
        { "Natural Pop", { { "tune_retune", 45 }, { "tune_humanize", 40 }, { "tune_vibrato", 100 }, { "tune_flex", 15 } } },
        { "Hard Tune", { { "tune_retune", 0 }, { "tune_humanize", 0 }, { "tune_vibrato", 0 }, { "tune_flex", 0 } } },
        { "Reggaeton Tight", { { "tune_scale", minor }, { "tune_retune", 8 }, { "tune_humanize", 10 }, { "tune_vibrato", 35 } } },
        { "Trap Glide", { { "tune_scale", minor }, { "tune_retune", 15 }, { "tune_humanize", 5 }, { "tune_vibrato", 20 } } },
        { "Ballad - Gentle", { { "tune_retune", 60 }, { "tune_humanize", 45 }, { "tune_flex", 25 }, { "tune_vibrato", 100 } } },
        { "Chromatic Safety Net",
          { { "tune_scale", chromatic }, { "tune_retune", 50 }, { "tune_humanize", 40 }, { "tune_flex", 40 }, { "tune_vibrato", 100 } } },
        { "Live Stage", { { "tune_mode", live }, { "tune_retune", 20 }, { "tune_humanize", 20 }, { "tune_vibrato", 80 } } },
        { "Low Male Rap", { { "tune_input", lowMale }, { "tune_retune", 20 }, { "tune_humanize", 15 }, { "tune_vibrato", 40 } } },
        { "Soprano Pop", { { "tune_input", soprano }, { "tune_retune", 25 }, { "tune_humanize", 25 }, { "tune_vibrato", 100 } } },
        { "Flamenco Phrygian", { { "tune_scale", phrygianDominant }, { "tune_retune", 30 }, { "tune_vibrato", 100 } } },
        { "Octave Down Double", { { "tune_transpose", -12 }, { "tune_retune", 20 }, { "tune_mix", 50 }, { "out_gain", 2.5f } } },
        { "R&B - Smooth Runs", { { "tune_retune", 45 }, { "tune_humanize", 40 }, { "tune_flex", 30 }, { "tune_vibrato", 100 } } },
        { "Rock - Light Touch", { { "tune_retune", 120 }, { "tune_humanize", 50 }, { "tune_flex", 40 }, { "tune_vibrato", 100 } } },
        { "Natural - Deeper Throat", { { "tune_retune", 35 }, { "tune_humanize", 30 }, { "tune_vibrato", 100 }, { "tune_formant", -2 } } },
        { "Natural - Lighter Throat", { { "tune_retune", 35 }, { "tune_humanize", 30 }, { "tune_vibrato", 100 }, { "tune_formant", 2 } } },
    };
}

// The summary only: the source, the key when it is fairly sure, and the host tempo. The module's
// proposals and notes stand as they are.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    auto summary = sourceKindName (features.source);
    // Key 0 is a valid key and a negative one means none. A confidence of exactly 0.25 still shows
    // the key.
    if (features.key >= 0 && features.keyConfidence >= 0.25f)
        summary << " - " << describeKey (features);
    // A tempo of 30 or less, including zero, adds nothing. Under the default rounding mode halves
    // go to the even number: 92.5 gives 92 and 93.5 gives 94. The integer cast keeps a decimal
    // point out of the text.
    if (features.hostBpm > 30.0)
        summary << " - " << juce::String ((long long) std::nearbyint (features.hostBpm)) << " BPM";
    result.summary = summary;
}
} // namespace zt
