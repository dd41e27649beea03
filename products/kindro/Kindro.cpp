// KINDRO FET Comp: the FET compressor on its own, without a mix of its own (the global mix
// blends in the dry signal).
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/eq_dynamics/FetComp.h"
#include "products/common/CrestTempoSummary.h"

namespace zt
{
// Describes KINDRO as a single FET compressor with presets and a scan summary. The module is
// registered under "fet", and the preset keys repeat that prefix, apart from the global "mix" used
// for parallel settings. The finisher joins the source and the sample peak with the shared crest
// and tempo ending from CrestTempoSummary.h, so a change to that helper shows up here too. It only
// writes the summary and leaves parameters and notes untouched.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "KINDRO";
    info.subtitle = "FET Compressor";
    info.modelCode = "ZT-03";
    info.badge = "9000K";
    info.layoutKind = 0;
    info.accent = 0xff6a5cff;
    info.editorWidth = 920;
    info.editorHeight = 520;
    info.scanSeconds = 10.0f;
    info.scanPrompt = "Play the loudest section. KINDRO sets Input, Output, attack and release for the source and the tempo.";
    info.tagline = "Field-effect speed and bite: from invisible peak control to all-buttons-in aggression.";
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    // The false leaves out the module's own mix, so presets blend with the global "mix" key and
    // must not write a fet_mix.
    chain.add<FetComp> ("fet", "FET", false);
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    // Ratio and voicing by their choice index.
    enum { ratio4 = 0, ratio8 = 1, ratio12 = 2, ratio20 = 3, ratioAll = 4 };
    // Index 0 is a real choice, not an absent one: a preset has to write fet_rev to ask for this
    // voicing, and "Lead Vocal - Classic", for one, does not.
    constexpr float blue = 0.0f;
    // Side-chain high-pass by its choice index.
    constexpr float hpf60 = 1.0f, hpf90 = 2.0f;

    // Apart from "Default", each preset sets input, output, attack, release and ratio together, so
    // a new one should do the same and not lean on defaults for part of the sound. The ratio names
    // stand for indices: ratio20 is stored as 3, not 20. The three presets with ratioAll are also
    // the only ones that set "mix", at 30 or 40, which keeps dry signal under the heaviest
    // compression. fet_schpf and fet_rev are written only where a preset wants a particular
    // choice.
    return {
        { "Default", {} },
        { "Lead Vocal - Classic", { { "fet_input", 8 }, { "fet_output", -0.5f }, { "fet_attack", 0.45f }, { "fet_release", 160 },
                                    { "fet_ratio", ratio4 }, { "fet_schpf", hpf90 } } },
        { "Rap Vocal - In Your Face", { { "fet_input", 12 }, { "fet_output", -1 }, { "fet_attack", 0.25f }, { "fet_release", 90 },
                                        { "fet_ratio", ratio8 }, { "fet_rev", blue }, { "fet_schpf", hpf90 } } },
        { "Vocal - Peak Catcher", { { "fet_input", 4 }, { "fet_output", -1.5f }, { "fet_attack", 0.05f }, { "fet_release", 300 },
                                    { "fet_ratio", ratio20 } } },
        { "Bass - Tight", { { "fet_input", 7 }, { "fet_output", 2.5f }, { "fet_attack", 0.3f }, { "fet_release", 300 },
                            { "fet_ratio", ratio4 }, { "fet_rev", blue } } },
        { "Kick - Punch", { { "fet_input", 6 }, { "fet_output", 0.5f }, { "fet_attack", 0.8f }, { "fet_release", 80 },
                            { "fet_ratio", ratio8 }, { "fet_rev", blue } } },
        { "Snare - Crack", { { "fet_input", 10 }, { "fet_output", -0.5f }, { "fet_attack", 0.6f }, { "fet_release", 70 },
                             { "fet_ratio", ratio12 }, { "fet_rev", blue } } },
        { "Room Mics - All In", { { "fet_input", 14 }, { "fet_output", 4 }, { "fet_attack", 0.8f }, { "fet_release", 60 },
                                  { "fet_ratio", ratioAll }, { "fet_rev", blue }, { "mix", 40 } } },
        { "Drum Bus - Parallel Smash", { { "fet_input", 16 }, { "fet_output", 4 }, { "fet_attack", 0.7f }, { "fet_release", 70 },
                                         { "fet_ratio", ratioAll }, { "fet_rev", blue }, { "fet_schpf", hpf60 }, { "mix", 30 } } },
        { "Electric Guitar - Sustain", { { "fet_input", 9 }, { "fet_output", -1 }, { "fet_attack", 0.35f }, { "fet_release", 400 },
                                         { "fet_ratio", ratio8 } } },
        { "Acoustic - Even", { { "fet_input", 6 }, { "fet_output", 0.5f }, { "fet_attack", 0.5f }, { "fet_release", 250 },
                               { "fet_ratio", ratio4 }, { "fet_schpf", hpf90 } } },
        { "Mix Bus - Gentle Clamp", { { "fet_input", 2 }, { "fet_output", 5 }, { "fet_attack", 0.8f }, { "fet_release", 500 },
                                      { "fet_ratio", ratio4 }, { "fet_schpf", hpf90 } } },
        { "Reggaeton Vocal - Upfront", { { "fet_input", 6 }, { "fet_output", 0.5f }, { "fet_attack", 0.4f }, { "fet_release", 150 },
                                         { "fet_ratio", ratio4 }, { "fet_schpf", hpf90 } } },
        { "Trap Vocal - Aggressive", { { "fet_input", 10 }, { "fet_output", 0 }, { "fet_attack", 0.3f }, { "fet_release", 120 },
                                       { "fet_ratio", ratio8 }, { "fet_rev", blue }, { "fet_schpf", hpf90 } } },
        { "Pop Vocal - Polished", { { "fet_input", 4 }, { "fet_output", 0.5f }, { "fet_attack", 0.5f }, { "fet_release", 200 },
                                    { "fet_ratio", ratio4 }, { "fet_schpf", hpf90 } } },
        { "R&B Vocal - Smooth", { { "fet_input", 3 }, { "fet_output", 1 }, { "fet_attack", 0.7f }, { "fet_release", 300 },
                                  { "fet_ratio", ratio4 }, { "fet_schpf", hpf90 } } },
        { "Rock Drums - Room Crush", { { "fet_input", 14 }, { "fet_output", 5.5f }, { "fet_attack", 0.2f }, { "fet_release", 80 },
                                       { "fet_ratio", ratioAll }, { "fet_rev", blue }, { "mix", 40 } } },
    };
}

// Summary only: source, sample peak, crest and, with a real tempo, the BPM. Whole numbers round
// halves to even.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    // crestAndTempo returns text that already begins with " - ", so no separator is added here. A
    // peak of -3.24, a crest of 12.5 and a tempo of 120 give "Vocal - peaks -3.2 dBFS - crest 12
    // dB - 120 BPM"; the crest goes to 12 because halves round to the even neighbour. At a host
    // tempo of 40 or less the line ends after the crest.
    result.summary = sourceKindName (features.source) + " - peaks " + juce::String (features.peakDb, 1) + " dBFS"
                     + crestAndTempo (features);
}
} // namespace zt
