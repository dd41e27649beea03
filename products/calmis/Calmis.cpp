// CALMIS Resonance: the resonance suppressor on its own, default depth 60 %. The finisher only
// names what SCAN found.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/vocal/ResonanceSuppressor.h"

namespace zt
{
// Sets up CALMIS as a single resonance suppressor with its presets and a scan summary. The module
// is registered under "res", and the presets address it by writing that prefix into their keys, so
// the two must stay in step. The finisher goes through the scanned resonances once, keeps a count
// and the strongest peak, and turns them into one line of text. It sets no parameters and adds no
// notes.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "CALMIS";
    info.subtitle = "Resonance Suppressor";
    info.modelCode = "ZT-12";
    info.badge = "5000K";
    info.layoutKind = 1;
    info.accent = 0xffb45cff;
    info.editorWidth = 980;
    info.editorHeight = 600;
    info.scanSeconds = 10.0f;
    info.scanPrompt = "Play the part that sounds harsh or boxy. CALMIS finds the ringing frequencies and sets the range and depth for them.";
    info.tagline = "Takes the sting out of harsh, ringing frequencies - only when they ring.";
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    // The last argument is the default depth. Every preset except "Default" writes its own
    // res_depth, so changing the number here leaves the other presets as they are.
    chain.add<ResonanceSuppressor> ("res", "Resonance", 60.0f);
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    // A choice index held as a float to fit the preset values; only "Live - Low Latency" uses it.
    constexpr float low = 1.0f; // res_latency "Low"

    // A preset lists just the values it cares about: "Acoustic Guitar", for one, names no
    // res_selectivity. Where a range is given, res_lowfreq lies below res_highfreq, for example
    // 120 to 900 in "Boxy Room Fix"; keep that order when editing. out_gain carries no "res_"
    // prefix because it does not belong to the module.
    return {
        { "Default", {} },
        { "Vocal - Smooth", { { "res_depth", 40 }, { "res_sharpness", 55 }, { "res_selectivity", 50 }, { "res_lowfreq", 900 },
                              { "res_highfreq", 10000 }, { "res_attack", 3 }, { "res_release", 70 }, { "out_gain", 1 } } },
        { "Vocal - Harsh Tamer", { { "res_depth", 60 }, { "res_sharpness", 50 }, { "res_selectivity", 40 }, { "res_lowfreq", 2000 },
                                   { "res_highfreq", 8000 }, { "res_tilt", 2 }, { "res_attack", 2 }, { "res_release", 60 } } },
        { "Soft Sibilance", { { "res_depth", 50 }, { "res_sharpness", 40 }, { "res_selectivity", 45 }, { "res_lowfreq", 4500 },
                              { "res_highfreq", 12000 }, { "res_attack", 1 }, { "res_release", 40 } } },
        { "Boxy Room Fix", { { "res_depth", 50 }, { "res_sharpness", 75 }, { "res_selectivity", 65 }, { "res_lowfreq", 120 },
                             { "res_highfreq", 900 }, { "res_tilt", -1.5f }, { "res_attack", 10 }, { "res_release", 200 } } },
        { "Acoustic Guitar", { { "res_depth", 40 }, { "res_sharpness", 60 }, { "res_lowfreq", 600 }, { "res_highfreq", 8000 },
                               { "res_attack", 4 }, { "res_release", 90 } } },
        { "Drum Overheads", { { "res_depth", 45 }, { "res_sharpness", 55 }, { "res_lowfreq", 2500 }, { "res_highfreq", 14000 },
                              { "res_attack", 1.5f }, { "res_release", 45 } } },
        { "Mix Bus Polish", { { "res_depth", 25 }, { "res_sharpness", 45 }, { "res_selectivity", 40 }, { "res_lowfreq", 2000 },
                              { "res_highfreq", 14000 }, { "res_attack", 10 }, { "res_release", 160 } } },
        { "Bass Box Tamer", { { "res_depth", 35 }, { "res_sharpness", 65 }, { "res_lowfreq", 150 }, { "res_highfreq", 1200 },
                              { "res_tilt", -1 }, { "res_release", 150 } } },
        { "Synth Fizz", { { "res_depth", 45 }, { "res_sharpness", 50 }, { "res_lowfreq", 3000 }, { "res_highfreq", 16000 },
                          { "res_tilt", 1.5f } } },
        { "Live - Low Latency", { { "res_latency", low }, { "res_depth", 40 }, { "res_lowfreq", 1000 }, { "res_highfreq", 10000 },
                                  { "res_attack", 3 } } },
        { "Reggaeton Vocal - Smooth Top", { { "res_depth", 55 }, { "res_sharpness", 55 }, { "res_selectivity", 55 },
                                            { "res_lowfreq", 1500 }, { "res_highfreq", 9000 }, { "res_attack", 3 },
                                            { "res_release", 70 } } },
        { "Trap Vocal - Bright & Clean", { { "res_depth", 60 }, { "res_sharpness", 60 }, { "res_selectivity", 55 },
                                           { "res_lowfreq", 2000 }, { "res_highfreq", 10000 }, { "res_tilt", 1 },
                                           { "res_attack", 2 }, { "res_release", 60 } } },
        { "Pop Vocal - Polished", { { "res_depth", 50 }, { "res_sharpness", 55 }, { "res_selectivity", 60 }, { "res_lowfreq", 1000 },
                                    { "res_highfreq", 12000 }, { "res_attack", 3 }, { "res_release", 80 }, { "out_gain", 1 } } },
        { "R&B Vocal - Silky", { { "res_depth", 45 }, { "res_sharpness", 50 }, { "res_selectivity", 65 }, { "res_lowfreq", 2500 },
                                 { "res_highfreq", 12000 }, { "res_attack", 4 }, { "res_release", 100 } } },
        { "Rock Guitars - Fizz Control", { { "res_depth", 55 }, { "res_sharpness", 50 }, { "res_lowfreq", 2500 },
                                           { "res_highfreq", 9000 }, { "res_attack", 3 }, { "res_release", 70 } } },
    };
}

// Summary only: how many resonances of at least 2.5 dB SCAN heard and the strongest of them (the
// earlier one on equal gains). Whole hertz round halves to even.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    // Count and strongest are filled in the same pass from the same peaks, so the number and the
    // frequency in the summary agree. Gains of 2.4, 3.1 and 3.1 dB give a count of 2 and the
    // second entry as strongest.
    int count = 0;
    // Stays null until a peak passes the limit, so null means a count of 0. It points into
    // features.resonances, which this function does not change, and is not kept after the call.
    const ScanResonance* strongest = nullptr;
    for (const auto& r : features.resonances)
    {
        // Written as a negated comparison so that a NaN gain is skipped too; with "gainDb < 2.5f"
        // it would slip through and be counted. Exactly 2.5 dB still counts.
        if (! (r.gainDb >= 2.5f))
            continue;
        ++count;
        // The null test has to come first, as it keeps the first accepted peak from dereferencing
        // an empty pointer.
        if (strongest == nullptr || r.gainDb > strongest->gainDb)
            strongest = &r;
    }

    auto summary = sourceKindName (features.source) + " - ";
    // Also taken when resonances were found but all of them stayed under 2.5 dB.
    if (strongest == nullptr)
    {
        summary << "no ringing peaks, smoothing harshness";
    }
    else
    {
        summary << juce::String (count) << (count == 1 ? " ringing peak" : " ringing peaks") << ", strongest ";
        // The unit is chosen before rounding: 2840 Hz reads "2.8 kHz" and 1000 Hz reads "1.0 kHz",
        // while 999.6 Hz stays in the other branch and reads "1000 Hz".
        if (strongest->hz >= 1000.0f)
            summary << juce::String (strongest->hz / 1000.0f, 1) << " kHz";
        else
            summary << juce::String (juce::roundToInt (strongest->hz)) << " Hz";
    }
    // Replaces any earlier summary, for example with "Vocal - 2 ringing peaks, strongest 2.8 kHz".
    result.summary = summary;
}
} // namespace zt
