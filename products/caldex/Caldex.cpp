// CALDEX EQ: one twenty-four-band dynamic equaliser.
#include "Caldex.h"
#include "core/Module.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/eq_dynamics/DynEQ.h"

namespace zt
{
// Defines CALDEX as one dynamic EQ module plus the data around it: identity, factory presets and
// the closing step of a scan. The three parts meet in the parameter keys. The chain registers the
// module under "eq", the presets write keys starting "eq_b", and the finisher sets "eq_linear", so
// a new prefix has to be changed in all three places. Presets are built band by band through
// bandSetup, while finishScan replaces the summary and adds a proposal and a note only for hot
// takes.
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "CALDEX";
    info.subtitle = "Dynamic EQ";
    info.modelCode = "ZT-05";
    info.badge = "10000K";
    info.layoutKind = 1;
    info.accent = 0xff3fd0ff;
    info.editorWidth = 1080;
    info.editorHeight = 640;
    info.scanSeconds = 12.0f;
    info.scanPrompt = "Play a representative section. CALDEX cleans the lows, tames resonances dynamically and balances "
                      "the tone. Connect a reference to the sidechain to match it.";
    // The tagline spells out the band count that buildModuleChain passes as 24; change the two
    // together.
    info.tagline = "Twenty-four bands that only move when the music asks them to.";
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    // "eq" is the key prefix that bandSetup and finishScan repeat as plain text, so the compiler
    // will not notice a mismatch. The presets below use bands 1 to 5 of the 24.
    chain.add<DynEQ> ("eq", 24, "Dynamic EQ");
}

// Appends without looking at what the preset already holds: a second call for the same band leaves
// two sets of entries rather than replacing the first. The band number goes into the key
// unchecked. Callers here count from 1, so keep it within 1 to 24.
FactoryPreset& bandSetup (FactoryPreset& preset, int band, int type, float freqHz, float gainDb, float q,
                          std::initializer_list<std::pair<const char*, float>> extras)
{
    // Builds the full key from the short name: band 2 with "freq" gives "eq_b2_freq".
    const auto key = [band] (const char* name) { return "eq_b" + juce::String (band) + "_" + name; };
    preset.values.push_back ({ key ("use"), 1.0f });
    // Preset values are floats, so the choice index is converted: highShelf is stored as 2.0f.
    preset.values.push_back ({ key ("type"), (float) type });
    preset.values.push_back ({ key ("freq"), freqHz });
    preset.values.push_back ({ key ("gain"), gainDb });
    preset.values.push_back ({ key ("q"), q });
    // Extras come after the five base values and carry short names, since key adds the prefix. An
    // extra called "gain" would be a second gain entry after the base one, not a replacement for
    // it.
    for (const auto& [name, value] : extras)
        preset.values.push_back ({ key (name), value });
    return preset;
}

namespace
{
// Band types and slopes by their choice index.
enum { bell = 0, lowShelf = 1, highShelf = 2, lowCut = 3, highCut = 4, tilt = 7, air = 8 };
// Indices, not decibels: slope24 is stored as 3, and writing 24 in a preset would mean another
// choice altogether.
enum { slope12 = 1, slope18 = 2, slope24 = 3 };
// Used by the Mid/Side preset alone; the other presets leave "place" unset.
enum { placeMid = 3, placeSide = 4 };
} // namespace

// Collects the presets in list order, each as a name and a flat run of key and value pairs. A band
// that a preset does not mention gets no entry at all, not even a "use" of 0.
std::vector<FactoryPreset> makeFactoryPresets()
{
    std::vector<FactoryPreset> presets;
    presets.push_back ({ "Default", {} });

    // Returns a reference to the element just stored. The next add may reallocate the vector and
    // leave that reference dangling, which is why each preset fills its own p inside its own
    // block.
    const auto add = [&presets] (const char* name) -> FactoryPreset& { return presets.emplace_back (FactoryPreset { name, {} }); };

    {
        auto& p = add ("Vocal - Clean & Present");
        bandSetup (p, 1, lowCut, 90, 0, 0.71f, { { "slope", slope24 } });
        // A static gain and a dynamic amount can share a band: gain is -1 here and "dyn" adds -4
        // as a separate value. Dynamic bands in this list set "auto" to 1, with one exception in
        // the bass preset.
        bandSetup (p, 2, bell, 300, -1, 1.2f, { { "dyn", -4 }, { "auto", 1 }, { "att", 15 }, { "rel", 140 } });
        bandSetup (p, 3, bell, 3200, 1.5f, 0.9f);
        bandSetup (p, 4, bell, 6800, 0, 3, { { "dyn", -5 }, { "auto", 1 }, { "att", 1 }, { "rel", 60 } });
        bandSetup (p, 5, air, 10000, 2.5f, 1);
    }
    {
        auto& p = add ("Vocal - De-Harsh (Dynamic)");
        bandSetup (p, 1, lowCut, 80, 0, 0.71f, { { "slope", slope24 } });
        bandSetup (p, 2, bell, 2800, 0, 2, { { "dyn", -5 }, { "auto", 1 }, { "att", 3 }, { "rel", 80 } });
        bandSetup (p, 3, bell, 4500, 0, 2, { { "dyn", -5 }, { "auto", 1 }, { "att", 3 }, { "rel", 80 } });
        bandSetup (p, 4, bell, 7500, 0, 3, { { "dyn", -6 }, { "auto", 1 }, { "att", 1 }, { "rel", 50 } });
    }
    {
        auto& p = add ("Podcast Voice");
        bandSetup (p, 1, lowCut, 90, 0, 0.71f, { { "slope", slope24 } });
        bandSetup (p, 2, bell, 200, 0, 1, { { "dyn", -3 }, { "auto", 1 } });
        bandSetup (p, 3, bell, 2500, 2, 1.2f);
        bandSetup (p, 4, bell, 6500, 0, 3, { { "dyn", -6 }, { "auto", 1 }, { "att", 1 }, { "rel", 60 } });
        bandSetup (p, 5, highCut, 16000, 0, 0.71f, { { "slope", slope12 } });
    }
    {
        auto& p = add ("Acoustic Guitar - Body Control");
        bandSetup (p, 1, lowCut, 80, 0, 0.71f, { { "slope", slope18 } });
        bandSetup (p, 2, bell, 200, 0, 1, { { "dyn", -4 }, { "auto", 1 } });
        bandSetup (p, 3, bell, 5000, 1.5f, 0.8f);
        bandSetup (p, 4, air, 10000, 2, 1);
    }
    {
        auto& p = add ("Drum Bus - Punch");
        bandSetup (p, 1, lowCut, 30, 0, 0.71f, { { "slope", slope24 } });
        bandSetup (p, 2, bell, 60, 2, 1.2f);
        bandSetup (p, 3, bell, 400, 0, 1.5f, { { "dyn", -4 }, { "auto", 1 }, { "att", 8 }, { "rel", 120 } });
        bandSetup (p, 4, highShelf, 8000, 2, 0.71f);
    }
    {
        auto& p = add ("Bass - Duck the Kick (Sidechain)");
        bandSetup (p, 1, lowCut, 28, 0, 0.71f, { { "slope", slope24 } });
        // The exception: this band gives a fixed "thr" of -30 instead of "auto", and it is the
        // only one to set "sc".
        bandSetup (p, 2, bell, 60, 0, 1.4f, { { "dyn", -6 }, { "thr", -30 }, { "sc", 1 }, { "att", 1 }, { "rel", 90 } });
        bandSetup (p, 3, bell, 800, 1, 1);
    }
    {
        auto& p = add ("Mix Bus - Gentle Tilt");
        bandSetup (p, 1, lowCut, 20, 0, 0.71f, { { "slope", slope24 } });
        bandSetup (p, 2, bell, 250, 0, 0.8f, { { "dyn", -2 }, { "auto", 1 }, { "att", 20 }, { "rel", 200 } });
        bandSetup (p, 3, tilt, 1000, 1.5f, 0.35f);
        bandSetup (p, 4, air, 20000, 1.5f, 1);
    }
    {
        auto& p = add ("Master - Air & Weight");
        bandSetup (p, 1, lowCut, 18, 0, 0.71f, { { "slope", slope24 } });
        bandSetup (p, 2, lowShelf, 60, 1, 0.71f);
        bandSetup (p, 3, bell, 3000, 0, 1.5f, { { "dyn", -2 }, { "auto", 1 }, { "att", 10 }, { "rel", 150 } });
        bandSetup (p, 4, air, 20000, 2, 1);
    }
    {
        auto& p = add ("Mid/Side - Mono Lows, Wide Top");
        // Cutting only the side signal below 120 Hz leaves the lows to the mid, which makes them
        // mono without thinning the centre. Without "place" the same cut would be set up as an
        // ordinary low cut.
        bandSetup (p, 1, lowCut, 120, 0, 0.71f, { { "slope", slope24 }, { "place", placeSide } });
        bandSetup (p, 2, highShelf, 6000, 2, 0.71f, { { "place", placeSide } });
        bandSetup (p, 3, bell, 3000, 1, 1, { { "place", placeMid } });
    }
    {
        auto& p = add ("Resonance Tamer (Auto)");
        for (int band = 1; band <= 4; ++band)
        {
            // Bands count from 1 and the array from 0, hence band - 1: band 3 lands on 2500 Hz.
            // The loop limit and the number of frequencies must grow together.
            static constexpr float freqs[] = { 300, 1000, 2500, 5000 };
            bandSetup (p, band, bell, freqs[band - 1], 0, 4, { { "dyn", -6 }, { "auto", 1 }, { "att", 4 }, { "rel", 90 } });
        }
    }
    // Meant for "Resonance Tamer (Auto)", and reaches it only because that was the last preset
    // added. A preset inserted between the block and this line would receive the gain instead. The
    // key has no band, so it bypasses bandSetup.
    presets.back().values.push_back ({ "out_gain", 1.0f });
    {
        auto& p = add ("Reggaeton Vocal - Bright & Forward");
        bandSetup (p, 1, lowCut, 100, 0, 0.71f, { { "slope", slope24 } });
        bandSetup (p, 2, bell, 350, 0, 1.2f, { { "dyn", -3 }, { "auto", 1 }, { "att", 15 }, { "rel", 140 } });
        bandSetup (p, 3, bell, 3500, 2, 0.9f);
        bandSetup (p, 4, bell, 7000, 0, 3, { { "dyn", -5 }, { "auto", 1 }, { "att", 1 }, { "rel", 60 } });
        bandSetup (p, 5, air, 10000, 2, 1);
    }
    {
        auto& p = add ("Trap Vocal - Crisp");
        bandSetup (p, 1, lowCut, 110, 0, 0.71f, { { "slope", slope24 } });
        bandSetup (p, 2, bell, 250, 0, 1.2f, { { "dyn", -3 }, { "auto", 1 }, { "att", 15 }, { "rel", 140 } });
        bandSetup (p, 3, bell, 4000, 2, 1);
        bandSetup (p, 4, bell, 7500, 0, 3, { { "dyn", -6 }, { "auto", 1 }, { "att", 1 }, { "rel", 50 } });
        bandSetup (p, 5, air, 10000, 3, 1);
    }
    {
        auto& p = add ("Pop Vocal - Airy");
        bandSetup (p, 1, lowCut, 90, 0, 0.71f, { { "slope", slope24 } });
        bandSetup (p, 2, bell, 300, -1, 1.2f, { { "dyn", -3 }, { "auto", 1 }, { "att", 15 }, { "rel", 140 } });
        bandSetup (p, 3, bell, 2500, 1, 1);
        bandSetup (p, 4, bell, 6500, 0, 3, { { "dyn", -5 }, { "auto", 1 }, { "att", 1 }, { "rel", 60 } });
        bandSetup (p, 5, air, 10000, 3, 1);
    }
    {
        auto& p = add ("R&B Vocal - Warm & Smooth");
        bandSetup (p, 1, lowCut, 80, 0, 0.71f, { { "slope", slope18 } });
        bandSetup (p, 2, bell, 180, 1, 0.8f);
        bandSetup (p, 3, bell, 3500, 0, 1.5f, { { "dyn", -4 }, { "auto", 1 }, { "att", 5 }, { "rel", 100 } });
        bandSetup (p, 4, bell, 6500, 0, 3, { { "dyn", -5 }, { "auto", 1 }, { "att", 1 }, { "rel", 60 } });
        bandSetup (p, 5, air, 10000, 1.5f, 1);
    }
    {
        auto& p = add ("Rock Guitars - Cut Through");
        bandSetup (p, 1, lowCut, 100, 0, 0.71f, { { "slope", slope24 } });
        bandSetup (p, 2, bell, 400, -2, 1);
        bandSetup (p, 3, bell, 2500, 2, 1);
        bandSetup (p, 4, highCut, 12000, 0, 0.71f, { { "slope", slope12 } });
    }
    return presets;
}

// Summary: source, tilt and either the reference match or the resonance count. A hot take that
// is not a full mix gets linear phase, so the cuts cannot ring it over the top.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    auto summary = sourceKindName (features.source) + " - tilt " + juce::String (features.tilt, 1) + " dB/oct";
    // A valid reference wins: resonances are then not mentioned even if some were found. With
    // neither, the summary ends after the tilt.
    if (features.sidechainValid)
        summary << " - matched to reference";
    else if (! features.resonances.empty())
        summary << " - " << juce::String ((int) features.resonances.size()) << " resonances";
    result.summary = summary;

    // Both conditions are needed, and the limit is strict: a true peak of exactly -3.0 changes
    // nothing, and a full mix is left alone however hot it is.
    if (features.truePeakDb > -3.0f && features.source != sourceFullMix)
    {
        result.set ("eq_linear", 1.0f);
        // The figure is rounded for display only, so a peak of -2.97 passes the test above and
        // still reads "-3.0 dBTP".
        result.addNote ("Linear phase: the take already peaks at " + juce::String (features.truePeakDb, 1)
                        + " dBTP - the cuts will not push it over");
    }
}
} // namespace zt
