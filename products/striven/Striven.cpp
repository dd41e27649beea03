// STRIVEN Delay: one tempo-synced delay; its SCAN finisher is shared with the reverb product.
#include "core/Module.h"
#include "core/Product.h"
#include "modules/space/Delay.h"

namespace zt
{
// Describes the delay product, builds a chain holding one Delay and lists the factory presets for
// it. The pieces meet only through strings and indexes: the "dly" handed to the chain starts every
// parameter id in the presets, and the presets pick modes, styles, patterns and note divisions by
// bare position in the delay's lists. Reordering one of those lists therefore changes what a
// preset means without any compile error. There is no state kept here; each call builds and
// returns fresh data or adds to the chain it is given.
ProductInfo makeProductInfo()
{
    // A field that is not assigned below keeps whatever default construction left in it.
    // preferredSource is one such field: the maximizer product sets it, this one does not. When
    // ProductInfo gains a field, its default therefore has to suit this product, or a line has to
    // be added here.
    ProductInfo info;
    info.name = "STRIVEN";
    info.subtitle = "Delay";
    info.modelCode = "ZT-09";
    info.badge = "8000K";
    info.layoutKind = 1;
    info.accent = 0xff8c7bff;
    info.editorWidth = 980;
    info.editorHeight = 660;
    // Ten seconds has to hold enough beats to judge a rhythm: at 120 BPM it spans 20 beats, or
    // five bars of 4/4, and at 90 BPM it spans 15 beats, a little under four bars. A shorter time
    // would leave slow songs with very few bars.
    info.scanSeconds = 10.0f;
    // The user is asked to keep the beat running because the promise that follows is about tempo
    // and note values, which a lone vocal phrase shows less clearly. The two literals are joined
    // as they stand, so the space after "the" at the end of the first one is part of the sentence.
    info.scanPrompt = "Play the part with the beat running. STRIVEN picks the note value for your tempo and keeps the "
                      "echoes out of the way.";
    // The two ends of this line correspond to dly_mode 0, Digital, and dly_mode 1, Tape, the two
    // modes used most in the presets below.
    info.tagline = "Echoes that follow the groove - from clean digital to worn tape.";
    // Two habits of the preset list below are worth keeping when it grows. Style indexes 1 to 16
    // are each used by exactly one entry, so the list doubles as a tour of the styles. Those
    // entries also set dly_moddepth outright, to 0 in all but the dark dub one, which uses 10, so
    // that the amount of modulation is stated next to the style. Feedback stays below 100
    // throughout, with 98 in the dub runaway as the highest.
    return info;
}

// Only adds to the chain it receives, and does not clear it first. A second call on the same chain
// would therefore ask for a second Delay under the same "dly" id, and the ids in the presets could
// no longer point to one module without doubt.
void buildModuleChain (ModuleChain& chain)
{
    // The first string is the link to the presets: "dly" here goes with "dly_mode", "dly_mix" and
    // the rest. Since the ids are plain text, the compiler can't catch a mismatch, so a rename has
    // to be made here and in the whole preset list at once. It would also touch whatever else
    // refers to these parameters by id, such as settings saved by id.
    chain.add<Delay> ("dly", "Delay", 25.0f, 1);
}

// Choices by index: dly_mode 0 Digital, 1 Tape, 2 Analog, 3 Diffuse; dly_divl/dly_divr into the
// note divisions ("1/8" 7, "1/8D" 9, "1/4" 10, "1/4D" 12, "1/2" 13, "1/8T" 5); dly_pattern 4 Triplets,
// 5 Gallop, 7 Custom; dly_style 1 Studio Tape .. 16 Squash in the order of the delay's style list.
std::vector<FactoryPreset> makeFactoryPresets()
{
    // Apart from Default, each entry sets mode, feedback and mix, and takes its time in one of two
    // ways: a synced division in dly_divl, or dly_sync 0 with milliseconds in dly_timel. Keep to
    // one of them, as no entry gives both. At 120 BPM, division 9 (1/8D) is 375 ms and 10 (1/4) is
    // 500 ms; the wide ping-pong entry uses that pair, with dly_link 0 so the right side can
    // differ. Custom taps (pattern 7) give a level for all three taps, with 0 for an unused third;
    // 37.5 and 87.5 are 3/8 and 7/8 of 100.
    return {
        { "Default", {} },
        { "Vocal Throw 1/4", { { "dly_mode", 1 }, { "dly_divl", 10 }, { "dly_feedback", 32 }, { "dly_lowcut", 300 },
                               { "dly_highcut", 6000 }, { "dly_duck", 50 }, { "dly_mix", 20 } } },
        { "Dotted Eighth Bounce", { { "dly_mode", 0 }, { "dly_divl", 9 }, { "dly_feedback", 35 },
                                    { "dly_lowcut", 250 }, { "dly_highcut", 7000 }, { "dly_pingpong", 1 },
                                    { "dly_mix", 22 } } },
        { "Slapback 90 ms", { { "dly_mode", 1 }, { "dly_sync", 0 }, { "dly_timel", 90 }, { "dly_feedback", 8 },
                              { "dly_lowcut", 150 }, { "dly_highcut", 5000 }, { "dly_mix", 22 } } },
        { "Trap Vocal - Ducked 1/8", { { "dly_mode", 0 }, { "dly_divl", 7 }, { "dly_feedback", 24 },
                                       { "dly_lowcut", 320 }, { "dly_highcut", 6500 }, { "dly_duck", 60 },
                                       { "dly_mix", 16 } } },
        { "Worn Tape Echo", { { "dly_mode", 1 }, { "dly_divl", 10 }, { "dly_feedback", 55 }, { "dly_drive", 45 },
                              { "dly_character", 70 }, { "dly_moddepth", 45 }, { "dly_flutter", 40 },
                              { "dly_mix", 25 } } },
        { "Dub Runaway", { { "dly_mode", 1 }, { "dly_divl", 12 }, { "dly_feedback", 98 }, { "dly_drive", 60 },
                           { "dly_character", 45 }, { "dly_lowcut", 250 }, { "dly_highcut", 3500 }, { "dly_mix", 30 } } },
        { "Analog Guitar", { { "dly_mode", 2 }, { "dly_divl", 9 }, { "dly_feedback", 38 }, { "dly_character", 35 },
                             { "dly_moddepth", 30 }, { "dly_modrate", 0.6f }, { "dly_pingpong", 1 },
                             { "dly_mix", 24 } } },
        { "BBD Chorus Echo", { { "dly_mode", 2 }, { "dly_sync", 0 }, { "dly_timel", 180 }, { "dly_feedback", 25 },
                               { "dly_moddepth", 70 }, { "dly_modrate", 2.2f }, { "dly_mix", 30 } } },
        { "Diffuse Bloom", { { "dly_mode", 3 }, { "dly_divl", 12 }, { "dly_feedback", 60 }, { "dly_character", 75 },
                             { "dly_lowcut", 200 }, { "dly_mix", 30 } } },
        { "Wide Ping-Pong Synth", { { "dly_mode", 0 }, { "dly_divl", 9 }, { "dly_link", 0 }, { "dly_divr", 10 },
                                    { "dly_pingpong", 1 }, { "dly_feedback", 40 }, { "dly_width", 130 },
                                    { "dly_mix", 25 } } },
        { "Drum Triplet Swing", { { "dly_mode", 0 }, { "dly_divl", 5 }, { "dly_feedback", 18 },
                                  { "dly_lowcut", 400 }, { "dly_mix", 12 } } },
        { "Freeze Loop", { { "dly_mode", 0 }, { "dly_divl", 13 }, { "dly_feedback", 50 }, { "dly_mix", 40 } } },
        { "Reggaeton Vocal - Dotted Echo", { { "dly_mode", 0 }, { "dly_divl", 9 }, { "dly_feedback", 25 },
                                             { "dly_lowcut", 300 }, { "dly_highcut", 6000 }, { "dly_duck", 50 },
                                             { "dly_mix", 18 } } },
        { "Pop Vocal - Quarter Throw", { { "dly_mode", 1 }, { "dly_divl", 10 }, { "dly_feedback", 30 },
                                         { "dly_lowcut", 250 }, { "dly_highcut", 7000 }, { "dly_duck", 40 },
                                         { "dly_mix", 16 } } },
        { "R&B Vocal - Soft Tape Echo", { { "dly_mode", 1 }, { "dly_divl", 10 }, { "dly_feedback", 35 },
                                          { "dly_drive", 25 }, { "dly_character", 50 }, { "dly_highcut", 5000 },
                                          { "dly_duck", 35 }, { "dly_mix", 18 } } },
        { "Rock Guitar - Analog Slap", { { "dly_mode", 2 }, { "dly_sync", 0 }, { "dly_timel", 120 },
                                         { "dly_feedback", 15 }, { "dly_mix", 22 } } },
        { "Lo-Fi Tape Bounce", { { "dly_mode", 1 }, { "dly_divl", 9 }, { "dly_feedback", 40 }, { "dly_lofi", 55 },
                                 { "dly_drive", 35 }, { "dly_lowcut", 300 }, { "dly_highcut", 5000 },
                                 { "dly_duck", 40 }, { "dly_mix", 18 } } },
        { "Triplet Rhythm Echo", { { "dly_mode", 0 }, { "dly_divl", 10 }, { "dly_pattern", 4 },
                                   { "dly_feedback", 30 }, { "dly_lowcut", 300 }, { "dly_highcut", 7000 },
                                   { "dly_duck", 40 }, { "dly_mix", 16 } } },
        { "Gallop Vocal Throw", { { "dly_mode", 1 }, { "dly_divl", 10 }, { "dly_pattern", 5 },
                                  { "dly_feedback", 25 }, { "dly_lowcut", 300 }, { "dly_highcut", 6500 },
                                  { "dly_duck", 50 }, { "dly_mix", 16 } } },
        { "Laid-Back Echo (Feel +8 ms)", { { "dly_mode", 1 }, { "dly_divl", 7 }, { "dly_feel", 8 },
                                           { "dly_feedback", 28 }, { "dly_lowcut", 280 }, { "dly_highcut", 6000 },
                                           { "dly_duck", 40 }, { "dly_mix", 15 } } },
        { "Trap Vocal - Cassette Throw 1/4", { { "dly_mode", 0 }, { "dly_style", 2 }, { "dly_divl", 10 },
                                               { "dly_feedback", 28 }, { "dly_moddepth", 0 }, { "dly_lowcut", 250 },
                                               { "dly_highcut", 9000 }, { "dly_duck", 50 }, { "dly_mix", 16 } } },
        { "Reggaeton Vocal - Roller Echo 1/8D", { { "dly_mode", 0 }, { "dly_style", 3 }, { "dly_divl", 9 },
                                                  { "dly_feedback", 30 }, { "dly_moddepth", 0 },
                                                  { "dly_lowcut", 280 }, { "dly_highcut", 9000 }, { "dly_duck", 45 },
                                                  { "dly_mix", 16 } } },
        { "R&B Vocal - BBD Chorus Echo", { { "dly_mode", 0 }, { "dly_style", 6 }, { "dly_divl", 10 },
                                           { "dly_feedback", 30 }, { "dly_moddepth", 0 }, { "dly_lowcut", 220 },
                                           { "dly_duck", 35 }, { "dly_mix", 15 } } },
        { "Pop Vocal - Squash Throw 1/4", { { "dly_mode", 0 }, { "dly_style", 16 }, { "dly_divl", 10 },
                                            { "dly_feedback", 30 }, { "dly_moddepth", 0 }, { "dly_lowcut", 280 },
                                            { "dly_highcut", 8000 }, { "dly_duck", 40 }, { "dly_mix", 17 } } },
        { "Rock Vocal - Telephone Slap", { { "dly_mode", 0 }, { "dly_style", 7 }, { "dly_sync", 0 },
                                           { "dly_timel", 95 }, { "dly_feedback", 10 }, { "dly_moddepth", 0 },
                                           { "dly_mix", 20 } } },
        { "Hyperpop Vocal - Crushed 8-bit Slap", { { "dly_mode", 0 }, { "dly_style", 10 }, { "dly_sync", 0 },
                                                   { "dly_timel", 110 }, { "dly_feedback", 15 },
                                                   { "dly_moddepth", 0 }, { "dly_lowcut", 200 }, { "dly_mix", 16 } } },
        { "Reggaeton Vocal - Dembow Taps", { { "dly_mode", 0 }, { "dly_divl", 13 }, { "dly_pattern", 7 },
                                             { "dly_tapmain", 80 }, { "dly_tap1pos", 37.5f }, { "dly_tap1lvl", 70 },
                                             { "dly_tap1pan", -50 }, { "dly_tap2pos", 50 }, { "dly_tap2lvl", 55 },
                                             { "dly_tap2pan", 50 }, { "dly_tap3pos", 87.5f }, { "dly_tap3lvl", 45 },
                                             { "dly_tap3pan", -30 }, { "dly_feedback", 22 }, { "dly_moddepth", 0 },
                                             { "dly_lowcut", 300 }, { "dly_highcut", 7000 }, { "dly_duck", 50 },
                                             { "dly_mix", 14 } } },
        { "Afrobeats Percussion - Custom Taps", { { "dly_mode", 0 }, { "dly_divl", 10 }, { "dly_pattern", 7 },
                                                  { "dly_tapmain", 70 }, { "dly_tap1pos", 37.5f },
                                                  { "dly_tap1lvl", 70 }, { "dly_tap1pan", -70 },
                                                  { "dly_tap2pos", 62.5f }, { "dly_tap2lvl", 55 },
                                                  { "dly_tap2pan", 70 }, { "dly_tap3pos", 87.5f },
                                                  { "dly_tap3lvl", 40 }, { "dly_tap3pan", -40 },
                                                  { "dly_feedback", 25 }, { "dly_moddepth", 0 },
                                                  { "dly_lowcut", 400 }, { "dly_mix", 15 } } },
        { "Trap Hi-Hats - Thin Air Triplet Taps", { { "dly_mode", 0 }, { "dly_style", 14 }, { "dly_divl", 10 },
                                                    { "dly_pattern", 7 }, { "dly_tapmain", 60 },
                                                    { "dly_tap1pos", 33.3f }, { "dly_tap1lvl", 70 },
                                                    { "dly_tap1pan", -60 }, { "dly_tap2pos", 66.7f },
                                                    { "dly_tap2lvl", 60 }, { "dly_tap2pan", 60 },
                                                    { "dly_tap3lvl", 0 }, { "dly_feedback", 20 },
                                                    { "dly_moddepth", 0 }, { "dly_mix", 12 } } },
        { "Lo-Fi Hip Hop Keys - Sampler 12-bit", { { "dly_mode", 0 }, { "dly_style", 9 }, { "dly_divl", 7 },
                                                   { "dly_feedback", 40 }, { "dly_moddepth", 0 },
                                                   { "dly_lowcut", 200 }, { "dly_mix", 22 } } },
        { "Indie Guitar - Oil Can Echo", { { "dly_mode", 0 }, { "dly_style", 4 }, { "dly_divl", 9 },
                                           { "dly_feedback", 38 }, { "dly_moddepth", 0 }, { "dly_pingpong", 1 },
                                           { "dly_mix", 24 } } },
        { "Blues Guitar - Tube Echo", { { "dly_mode", 0 }, { "dly_style", 11 }, { "dly_sync", 0 },
                                        { "dly_timel", 330 }, { "dly_feedback", 30 }, { "dly_moddepth", 0 },
                                        { "dly_mix", 22 } } },
        { "Garage Rock Guitar - Fuzz Echo", { { "dly_mode", 0 }, { "dly_style", 12 }, { "dly_divl", 7 },
                                              { "dly_feedback", 35 }, { "dly_moddepth", 0 }, { "dly_mix", 20 } } },
        { "Synthwave Lead - AM Radio Ping-Pong", { { "dly_mode", 0 }, { "dly_style", 8 }, { "dly_divl", 9 },
                                                   { "dly_feedback", 40 }, { "dly_moddepth", 0 },
                                                   { "dly_pingpong", 1 }, { "dly_mix", 22 } } },
        { "Ambient Pad - Haze Wash", { { "dly_mode", 3 }, { "dly_style", 15 }, { "dly_divl", 12 },
                                       { "dly_feedback", 55 }, { "dly_character", 60 }, { "dly_moddepth", 0 },
                                       { "dly_lowcut", 200 }, { "dly_mix", 28 } } },
        { "Dub Reggae Snare - Dark Dub Runaway", { { "dly_mode", 1 }, { "dly_style", 13 }, { "dly_divl", 12 },
                                                   { "dly_feedback", 85 }, { "dly_drive", 40 },
                                                   { "dly_moddepth", 10 }, { "dly_mix", 25 } } },
        { "Analog Synth Bass - Bucket Brigade 1/8", { { "dly_mode", 0 }, { "dly_style", 5 }, { "dly_divl", 7 },
                                                      { "dly_feedback", 25 }, { "dly_moddepth", 0 },
                                                      { "dly_lowcut", 350 }, { "dly_mix", 12 } } },
        { "Indie Vocal - Studio Tape Slap", { { "dly_mode", 0 }, { "dly_style", 1 }, { "dly_sync", 0 },
                                              { "dly_timel", 120 }, { "dly_feedback", 12 }, { "dly_moddepth", 0 },
                                              { "dly_lowcut", 150 }, { "dly_mix", 20 } } },
    };
}
} // namespace zt
