// SMOLDREN Saturator: the multiband saturator on its own, all four bands available.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/tone/Saturator.h"

namespace zt
{
// Describes the saturator product, builds its chain from a single Saturator, lists its factory
// presets and completes its scan result. The parts share parameter ids as plain strings: the "sat"
// given to the chain is also the start of the module's ids in the presets, while "out_gain" in the
// scan step stands outside that prefix. The scan step reads the measured features and writes only
// to the result passed in. The other products define functions with these same names and
// signatures in the same namespace, so two product sources linked into one binary would clash.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "SMOLDREN";
    info.subtitle = "Saturation";
    info.modelCode = "ZT-07";
    info.badge = "6500K";
    info.layoutKind = 0;
    info.accent = 0xffe040fb;
    info.editorWidth = 1000;
    info.editorHeight = 620;
    info.scanSeconds = 10.0f;
    // The two literals join into one string with nothing put between them, so the space after
    // "loud" has to stay or the words run together.
    info.scanPrompt = "Play the loudest section. SMOLDREN picks the circuit for your source and sets the drive so the loud "
                      "moments sit just into the curve.";
    // "Eight circuits" matches the eight style indexes used by the presets, and "four bands" the 4
    // passed to the Saturator; change them together.
    info.tagline = "Eight circuits, four bands, one temperature: yours.";
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    chain.add<Saturator> ("sat", 4, "Saturation");
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    // Styles and band counts by their choice index.
    enum { tape = 0, tube, triodePush, transformer, console, diodeFuzz, rectifier, warmClip };
    // The index is the band count less one: two bands are 1 and three are 2, so writing the plain
    // count would pick one band too many.
    enum { twoBands = 1, threeBands = 2 };

    // Apart from Default, every entry sets at least the style and drive of band 1. The two
    // multiband entries also give one crossover fewer than their bands: two bands split at 120
    // with sat_x1 alone, three at 150 and 4000 with sat_x1 and sat_x2.
    return {
        { "Default", {} },
        { "Tape - Gentle Glue", { { "sat_b1_style", tape }, { "sat_b1_drive", 6 }, { "sat_bump", 40 } } },
        { "Tape - Hot 15 ips", { { "sat_b1_style", tape }, { "sat_b1_drive", 14 }, { "sat_b1_tone", -10 }, { "sat_bump", 55 },
                                 { "sat_wow", 15 } } },
        { "Vocal - Tube Warmth", { { "sat_b1_style", tube }, { "sat_b1_drive", 8 }, { "sat_b1_dyn", -25 }, { "sat_b1_mix", 80 },
                                   { "sat_b1_tone", 10 } } },
        { "Bass - Clean Sub, Driven Top", { { "sat_bands", twoBands }, { "sat_x1", 120 }, { "sat_b1_style", transformer },
                                            { "sat_b1_drive", 4 }, { "sat_b2_style", tube }, { "sat_b2_drive", 14 } } },
        { "Drum Bus - Console Crush", { { "sat_b1_style", console }, { "sat_b1_drive", 12 }, { "sat_b1_dyn", -30 }, { "sat_b1_mix", 70 } } },
        { "Guitar - Push-Pull Crunch", { { "sat_b1_style", triodePush }, { "sat_b1_drive", 18 }, { "sat_b1_tone", 15 } } },
        { "Synth Lead - Diode Fuzz", { { "sat_b1_style", diodeFuzz }, { "sat_b1_drive", 22 }, { "sat_b1_tone", -15 }, { "sat_b1_mix", 85 } } },
        { "Rectifier - Octave Grit", { { "sat_b1_style", rectifier }, { "sat_b1_drive", 16 }, { "sat_b1_mix", 50 } } },
        { "Master - Warm Clip", { { "sat_b1_style", warmClip }, { "sat_b1_drive", 3 } } },
        { "Mix - Multiband Sheen", { { "sat_bands", threeBands }, { "sat_x1", 150 }, { "sat_x2", 4000 }, { "sat_b1_style", transformer },
                                     { "sat_b1_drive", 3 }, { "sat_b2_style", tape }, { "sat_b2_drive", 4 }, { "sat_b3_style", tube },
                                     { "sat_b3_drive", 6 }, { "sat_b3_tone", 10 } } },
        { "Reggaeton Vocal - Shine", { { "sat_b1_style", tube }, { "sat_b1_drive", 6 }, { "sat_b1_tone", 20 }, { "sat_b1_mix", 60 } } },
        { "Trap 808 - Grit", { { "sat_b1_style", transformer }, { "sat_b1_drive", 10 }, { "sat_b1_tone", -10 }, { "sat_bump", 40 } } },
        { "Pop Vocal - Silk", { { "sat_b1_style", tape }, { "sat_b1_drive", 4 }, { "sat_b1_tone", 10 }, { "sat_b1_mix", 70 } } },
        { "R&B Keys - Warm Tape", { { "sat_b1_style", tape }, { "sat_b1_drive", 8 }, { "sat_b1_tone", -25 }, { "sat_wow", 15 } } },
        { "Rock Drums - Crunch", { { "sat_b1_style", triodePush }, { "sat_b1_drive", 14 }, { "sat_b1_mix", 50 }, { "sat_b1_dyn", 20 } } },
    };
}

// Summary of source, crest and sample peak; a take that already peaks above -1.5 dBTP (a full mix
// excepted) gets 1 dB of output headroom.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    result.summary = sourceKindName (features.source) + " - crest " + juce::String (features.crestDb, 1) + " dB - peak "
                     + juce::String (features.peakDb, 1) + " dBFS";

    // The comparison is strict: a take at exactly -1.5 is left alone, one at -1.4 is turned down.
    // The test uses the true peak, not the sample peak shown in the summary, so a summary reading
    // -1.8 dBFS can still come with the note if the true peak is -1.2.
    if (features.truePeakDb > -1.5f && features.source != sourceFullMix)
    {
        // The step is a fixed 1 dB, however far the take is over the threshold.
        result.set ("out_gain", -1.0f);
        result.addNote ("Output -1 dB: the track already peaks at " + juce::String (features.truePeakDb, 1) + " dBTP");
    }
}
} // namespace zt
