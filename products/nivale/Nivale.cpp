// NIVALE Reverb: one reverb; its SCAN finisher is the delay product's.
#include "core/Module.h"
#include "core/Product.h"
#include "modules/space/Reverb.h"

namespace zt
{
// Packages a single reverb as a product of its own, with identity data, a chain of one module and
// a bank of presets. The id "verb" given in buildModuleChain is the prefix of the parameter ids in
// the preset lists, so the two must change together. With one module there are no taps to link and
// no order of adds to respect. The presets write choices such as the algorithm and era as plain
// index numbers, which ties them to the order of the reverb's own choice lists.
ProductInfo makeProductInfo()
{
    // Fields not assigned below keep the values ProductInfo starts with. That includes
    // preferredSource, which the synth, guitar and vocal suites each set.
    ProductInfo info;
    info.name = "NIVALE";
    info.subtitle = "Reverb";
    info.modelCode = "ZT-08";
    info.badge = "10000K";
    // This single-module product uses kind 1, while the three suites with long module chains use
    // kind 2.
    info.layoutKind = 1;
    info.accent = 0xff7fe3ff;
    info.editorWidth = 980;
    info.editorHeight = 620;
    info.scanSeconds = 10.0f;
    // The compiler joins the two literals into one string, so the space that ends the first piece
    // is what separates "the" from "density" on screen.
    info.scanPrompt = "Play the part that needs space. NIVALE picks the room, the decay for your tempo and the mix for the "
                      "density.";
    info.tagline = "Dense, smooth space - from a tight room to a frozen horizon.";
    return info;
}

// Adds the only module, and the pointer that add returns is ignored because nothing has to be
// adjusted or linked afterwards. A second module would need an id other than "verb", since ids are
// what tell parameters apart.
void buildModuleChain (ModuleChain& chain)
{
    // The first string is the id that parameter names are built from, and the second is the label.
    // The suites add the same class under the same id, so names such as verb_decay and verb_mix
    // mean the same parameter in each product, while the label and the last two arguments differ
    // between them.
    chain.add<Reverb> ("verb", "Reverb", 30.0f, 0);
}

// Choices by index: verb_algo 0 Hall, 1 Plate, 2 Room, 3 Chamber, 4 Ambient, 5 Shimmer; verb_era
// 0 Modern, 1 1980s, 2 1970s; verb_prediv 4 is "1/16"; verb_shimint 0 "+12", 1 "+7".
std::vector<FactoryPreset> makeFactoryPresets()
{
    // "Default" has an empty list, so it sets nothing itself. "Rap Space - Ducked" turns on
    // verb_presync and picks division 4, a sixteenth, in place of a fixed verb_predelay; at 120
    // BPM a sixteenth lasts 125 ms. The two shimmer presets pair algorithm 5 with an interval, 0
    // for +12 and 1 for +7. "Snare Plate 80s" and "80s Snare Plate" are different presets: only
    // the second sets verb_era, so neither is a duplicate to remove. "Freeze Pad" gets its length
    // from a decay of 12, not from a hold switch.
    return {
        { "Default", {} },
        { "Vocal Plate", { { "verb_algo", 1 }, { "verb_decay", 1.6f }, { "verb_size", 45 }, { "verb_predelay", 35 },
                           { "verb_damping", 45 }, { "verb_lowcut", 180 }, { "verb_highcut", 9000 },
                           { "verb_duck", 30 }, { "verb_mix", 18 } } },
        { "Ballad Hall", { { "verb_algo", 0 }, { "verb_decay", 2.9f }, { "verb_size", 70 }, { "verb_predelay", 60 },
                           { "verb_damping", 40 }, { "verb_lowcut", 150 }, { "verb_mix", 26 } } },
        { "Drum Room", { { "verb_algo", 2 }, { "verb_decay", 0.8f }, { "verb_size", 35 }, { "verb_predelay", 4 },
                         { "verb_balance", 35 }, { "verb_damping", 35 }, { "verb_lowcut", 220 }, { "verb_mix", 14 } } },
        { "Snare Plate 80s", { { "verb_algo", 1 }, { "verb_decay", 2.2f }, { "verb_size", 60 },
                               { "verb_predelay", 12 }, { "verb_damping", 20 }, { "verb_lowcut", 250 },
                               { "verb_highcut", 14000 }, { "verb_mix", 28 } } },
        { "Stone Chamber", { { "verb_algo", 3 }, { "verb_decay", 1.8f }, { "verb_size", 55 },
                             { "verb_predelay", 15 }, { "verb_damping", 30 }, { "verb_lowcut", 120 },
                             { "verb_mix", 22 } } },
        { "Mix Glue", { { "verb_algo", 3 }, { "verb_decay", 1.1f }, { "verb_size", 40 }, { "verb_predelay", 8 },
                        { "verb_lowcut", 280 }, { "verb_highcut", 9000 }, { "verb_mix", 8 } } },
        { "Huge Hall", { { "verb_algo", 0 }, { "verb_decay", 5.5f }, { "verb_size", 90 }, { "verb_predelay", 45 },
                         { "verb_bassmult", 1.3f }, { "verb_damping", 50 }, { "verb_moddepth", 45 },
                         { "verb_mix", 30 } } },
        { "Ambient Wash", { { "verb_algo", 4 }, { "verb_decay", 9 }, { "verb_size", 85 }, { "verb_predelay", 30 },
                            { "verb_damping", 55 }, { "verb_moddepth", 60 }, { "verb_lowcut", 200 },
                            { "verb_mix", 40 } } },
        { "Shimmer Octave", { { "verb_algo", 5 }, { "verb_decay", 6.5f }, { "verb_size", 75 },
                              { "verb_shimmer", 55 }, { "verb_shimint", 0 }, { "verb_lowcut", 250 },
                              { "verb_damping", 35 }, { "verb_mix", 35 } } },
        { "Shimmer Fifth", { { "verb_algo", 5 }, { "verb_decay", 5 }, { "verb_size", 70 }, { "verb_shimmer", 45 },
                             { "verb_shimint", 1 }, { "verb_lowcut", 220 }, { "verb_mix", 30 } } },
        { "Tight Booth", { { "verb_algo", 2 }, { "verb_decay", 0.35f }, { "verb_size", 15 }, { "verb_predelay", 0 },
                           { "verb_balance", 25 }, { "verb_damping", 60 }, { "verb_mix", 15 } } },
        { "Freeze Pad", { { "verb_algo", 4 }, { "verb_decay", 12 }, { "verb_size", 95 }, { "verb_moddepth", 55 },
                          { "verb_lowcut", 150 }, { "verb_mix", 50 } } },
        { "Rap Space - Ducked", { { "verb_algo", 1 }, { "verb_decay", 1.3f }, { "verb_size", 40 },
                                  { "verb_presync", 1 }, { "verb_prediv", 4 }, { "verb_lowcut", 220 },
                                  { "verb_highcut", 8000 }, { "verb_duck", 55 }, { "verb_mix", 20 } } },
        { "Reggaeton Vocal - Short Plate", { { "verb_algo", 1 }, { "verb_decay", 1.2f }, { "verb_size", 40 },
                                             { "verb_predelay", 25 }, { "verb_lowcut", 250 },
                                             { "verb_highcut", 9000 }, { "verb_duck", 40 }, { "verb_mix", 18 } } },
        { "Trap Vocal - Dark Room", { { "verb_algo", 2 }, { "verb_decay", 0.9f }, { "verb_size", 35 },
                                      { "verb_predelay", 15 }, { "verb_damping", 65 }, { "verb_lowcut", 300 },
                                      { "verb_highcut", 7000 }, { "verb_duck", 50 }, { "verb_mix", 15 } } },
        { "Pop Vocal - Bright Hall", { { "verb_algo", 0 }, { "verb_decay", 2.2f }, { "verb_size", 60 },
                                       { "verb_predelay", 35 }, { "verb_damping", 30 }, { "verb_lowcut", 200 },
                                       { "verb_highcut", 12000 }, { "verb_duck", 25 }, { "verb_mix", 20 } } },
        { "R&B Vocal - Lush Hall", { { "verb_algo", 0 }, { "verb_decay", 3.2f }, { "verb_size", 70 },
                                     { "verb_predelay", 45 }, { "verb_damping", 45 }, { "verb_lowcut", 180 },
                                     { "verb_moddepth", 50 }, { "verb_mix", 22 } } },
        { "Rock Drums - Big Room", { { "verb_algo", 2 }, { "verb_decay", 1.4f }, { "verb_size", 70 },
                                     { "verb_predelay", 5 }, { "verb_balance", 45 }, { "verb_lowcut", 120 },
                                     { "verb_mix", 22 } } },
        { "80s Snare Plate", { { "verb_algo", 1 }, { "verb_era", 1 }, { "verb_decay", 1.8f }, { "verb_size", 55 },
                               { "verb_predelay", 10 }, { "verb_lowcut", 200 }, { "verb_mix", 24 } } },
        { "70s Vocal Chamber", { { "verb_algo", 3 }, { "verb_era", 2 }, { "verb_decay", 1.6f }, { "verb_size", 50 },
                                 { "verb_predelay", 30 }, { "verb_lowcut", 180 }, { "verb_duck", 25 },
                                 { "verb_mix", 18 } } },
        { "Vintage Hall 1980s", { { "verb_algo", 0 }, { "verb_era", 1 }, { "verb_decay", 2.6f }, { "verb_size", 70 },
                                  { "verb_predelay", 40 }, { "verb_lowcut", 160 }, { "verb_mix", 22 } } },
    };
}
} // namespace zt
