/*
 * Holds the expected values for the product tests as two constant tables, each built on first use
 * and handed out by reference. A test fetches a table, searches it for its own product and
 * compares field by field what the product reports. The two tables are separate lists with
 * different keys: the short product name in one, the longer plug-in name in the other. No code
 * ties a row in one to a row in the other, so a product added, renamed or removed has to be
 * changed in both. Only standard types are used here, which leaves the conversion to JUCE strings
 * to the tests.
 */
#pragma once

// What every deliverable must be, written out from the catalogue: the descriptor each product's
// makeProductInfo returns and the identity a host sees. One row per product; the tests look a
// product up by its name.
#include <cstdint>
#include <string>
#include <vector>

namespace zt::producttest
{
// A plain aggregate filled by position, so the order of the members is part of every row below.
// Swapping two neighbours of the same type, such as width and height, still compiles and only
// shows up as a failed comparison.
struct DescriptorRow
{
    // The name is the search key: the product test takes the first row whose name equals the
    // product's exactly, and fails if there is none. A second row with the same name would never
    // be compared.
    std::string name, subtitle, modelCode, badge;
    int layoutKind;
    // Unsigned because each value has ff in its top byte and so exceeds what a 32-bit int can
    // hold; in a braced row, a signed member would be rejected as a narrowing conversion.
    uint32_t accent;
    int editorWidth, editorHeight;
    // Compared for exact equality, which works because the rows use whole numbers such as 12.0f
    // that a float holds exactly.
    float scanSeconds;
    int preferredSource;
    // As the last member, a tagline left out of a row also becomes empty and still compiles, which
    // quietly relaxes the check to the non-empty one.
    std::string scanPrompt, tagline;   // an empty tagline: left to the product, only non-empty
};

// Also filled by position. The flags come last, so a row that omits them compiles and gets false
// for both.
struct IdentityRow
{
    // The plug-in name is the full bundle name, as in "VERITON Tune", not the "VERITON" of the
    // descriptor table. Subcategories are one string separated by "|", starting with "Fx" in each
    // row. The code is four characters long and differs from row to row, so a copied row needs a
    // new one.
    std::string pluginName, subcategories, code;
    // Independent of each other: several rows have a sidechain without MIDI, while VERITON Tune
    // has both.
    bool sidechain, midi;
};

// Returns a reference to one shared table, so iterators and row pointers taken from it stay valid
// between calls, and the const keeps one test from altering what another expects.
inline const std::vector<DescriptorRow>& descriptorRows()
{
    // Built once, on the first call, and shared by every source file that includes this header
    // because the function is inline. For a product named "VERITON" the search passes eleven rows
    // and stops at the twelfth, which expects ZT-10, 7000K, layout 1, a 980 by 680 editor, 12
    // seconds and source 1.
    static const std::vector<DescriptorRow> rows {
        { "ORVELL", "Guitar Suite", "ZT-17", "SUITE", 2, 0xffff4fa3, 1120, 700, 10.0f, 4,
          "Play your guitar part. ORVELL sets the tone, the drive and the space for it.",
          "Cast your guitar tone." },
        { "PARVANE", "Vocal Suite", "ZT-13", "SUITE", 2, 0xff5b6cff, 1160, 720, 12.0f, 1,
          "Play the vocal with the beat. PARVANE builds a complete chain for this voice: tuning, tone, control, air and space.",
          "A complete lead-vocal chain that listens first." },
        { "LUMISK", "Synth Suite", "ZT-20", "LUMISK", 2, 0xffc266ff, 1120, 700, 10.0f, 5,
          "Play your synth part. LUMISK shapes its tone, width and space so it shines without crowding the mix.",
          "Color, motion and space for synths." },
        { "TRELLIC", "Live Vocal Chain", "ZT-19", "SUITE", 2, 0xff00e5ff, 1120, 700, 8.0f, 1,
          "Sing a verse into the mic. TRELLIC sets a stage-ready chain with minimal latency.",
          "Stage-ready vocals, minimal latency." },
        { "GROMBEL", "Bass Suite", "ZT-18", "SUITE", 2, 0xff1fb6a0, 1120, 700, 10.0f, 0,
          "Play the bass or 808 with the drums. GROMBEL evens it out and makes it audible on any speaker.",
          "Low end you can stand on." },
        { "VESTRAN", "Mastering Suite", "ZT-16", "SUITE", 2, 0xff9aa8ff, 1160, 720, 20.0f, 0,
          "Play the loudest chorus of your mix. VESTRAN proposes the master: tone, control, width and loudness for streaming.",
          "" },
        { "BRELL", "Mix Bus", "ZT-15", "SUITE", 2, 0xff00b7c7, 1120, 700, 15.0f, 0,
          "Play the busiest part of the song. BRELL balances the tone, glues the mix and opens the stereo field.",
          "The backbone of a mix." },
        { "CALDEX", "Dynamic EQ", "ZT-05", "10000K", 1, 0xff3fd0ff, 1080, 640, 12.0f, 0,
          "Play a representative section. CALDEX cleans the lows, tames resonances dynamically and balances the tone. Connect a reference to the sidechain to match it.",
          "Twenty-four bands that only move when the music asks them to." },
        { "STRIVEN", "Delay", "ZT-09", "8000K", 1, 0xff8c7bff, 980, 660, 10.0f, 0,
          "Play the part with the beat running. STRIVEN picks the note value for your tempo and keeps the echoes out of the way.",
          "Echoes that follow the groove - from clean digital to worn tape." },
        { "SMOLDREN", "Saturation", "ZT-07", "6500K", 0, 0xffe040fb, 1000, 620, 10.0f, 0,
          "Play the loudest section. SMOLDREN picks the circuit for your source and sets the drive so the loud moments sit just into the curve.",
          "Eight circuits, four bands, one temperature: yours." },
        { "NIVALE", "Reverb", "ZT-08", "10000K", 1, 0xff7fe3ff, 980, 620, 10.0f, 0,
          "Play the part that needs space. NIVALE picks the room, the decay for your tempo and the mix for the density.",
          "Dense, smooth space - from a tight room to a frozen horizon." },
        { "VERITON", "Pitch Correction", "ZT-10", "7000K", 1, 0xff2fe3a0, 980, 680, 12.0f, 1,
          "Play the vocal with the beat on the sidechain if you can. VERITON sets the key and the retune speed for the style.",
          "Every note lands where it should - and still sounds like you." },
        { "TETHRIX", "Vocal-to-Beat Glue", "ZT-14", "LINK", 1, 0xff2fd3b5, 980, 560, 12.0f, 0,
          "Play the song with your vocal. TETHRIX listens to the beat and your voice and ties them together.",
          "Your vocal, tied to the beat. No routing, no guesswork." },
        { "SUMMIRA", "Maximizer", "ZT-06", "10000K", 1, 0xff5a8cff, 980, 600, 15.0f, 0,
          "Play the loudest section of the master. SUMMIRA sets the gain for your loudness target with a -1 dBTP ceiling.",
          "Loud, clean and true-peak safe - measured to the standard." },
        { "CALMIS", "Resonance Suppressor", "ZT-12", "5000K", 1, 0xffb45cff, 980, 600, 10.0f, 0,
          "Play the part that sounds harsh or boxy. CALMIS finds the ringing frequencies and sets the range and depth for them.",
          "Takes the sting out of harsh, ringing frequencies - only when they ring." },
        { "HUSHEN", "De-Esser", "ZT-11", "11000K", 1, 0xff5fb8ff, 900, 560, 10.0f, 0,
          "Play a vocal passage with plenty of S and T sounds. HUSHEN finds the sibilance and sets the band and depth.",
          "Takes the sting out of sibilance and leaves the air." },
        { "KINDRO", "FET Compressor", "ZT-03", "9000K", 0, 0xff6a5cff, 920, 520, 10.0f, 0,
          "Play the loudest section. KINDRO sets Input, Output, attack and release for the source and the tempo.",
          "Field-effect speed and bite: from invisible peak control to all-buttons-in aggression." },
        { "BULWARD", "Bus Compressor", "ZT-04", "8000K", 0, 0xff3a8dff, 900, 500, 12.0f, 0,
          "Play the chorus or the densest section. BULWARD sets threshold, timing and makeup for musical glue.",
          "Console VCA glue that holds the mix together without flattening it." },
        { "TQ-5B", "Opto Amplifier", "ZT-02", "7500K", 0, 0xff18c8ff, 860, 520, 10.0f, 0,
          "Play the busiest part of the track. TQ-5B sets Peak Reduction and Gain for fast, bright, even control.",
          "A faster, brighter optical amplifier with solid-state bite." },
        { "TQ-4B", "Opto Leveler", "ZT-01", "12000K", 0, 0xff3d6bff, 860, 520, 10.0f, 0,
          "Play the loudest part of the performance. TQ-4B sets Peak Reduction and Gain for smooth, even levelling.",
          "The slow, singing glow of a tube optical leveler." },
    };
    return rows;
}

inline const std::vector<IdentityRow>& identityRows()
{
    // Kept in the same product order as the descriptor table, which makes the two easy to compare
    // by eye; for example, the twelfth row is VERITON in both. Nothing enforces that order, so
    // look rows up by name rather than by a shared index.
    static const std::vector<IdentityRow> rows {
        { "ORVELL Guitar", "Fx|Distortion", "Zor7", false, false },
        { "PARVANE Vocal", "Fx", "Zpa3", false, false },
        { "LUMISK Synth", "Fx", "Zlu0", false, false },
        { "TRELLIC Live Vox", "Fx", "Ztr9", false, false },
        { "GROMBEL Bass", "Fx", "Zgr8", false, false },
        { "VESTRAN Master", "Fx|Mastering", "Zve6", false, false },
        { "BRELL Mix Bus", "Fx|Mastering", "Zbr5", true, false },
        { "CALDEX EQ", "Fx|EQ", "Zca5", true, false },
        { "STRIVEN Delay", "Fx|Delay", "Zst9", true, false },
        { "SMOLDREN Saturator", "Fx|Distortion", "Zsm7", false, false },
        { "NIVALE Reverb", "Fx|Reverb", "Zni8", false, false },
        { "VERITON Tune", "Fx|Pitch Shift", "Zvr0", true, true },
        { "TETHRIX Vox Glue", "Fx", "Zth4", true, false },
        { "SUMMIRA Limiter", "Fx|Mastering", "Zsu6", false, false },
        { "CALMIS Resonance", "Fx|EQ", "Zcm2", true, false },
        { "HUSHEN De-Esser", "Fx|Dynamics", "Zhu1", true, false },
        { "KINDRO FET Comp", "Fx|Dynamics", "Zki3", true, false },
        { "BULWARD Bus Comp", "Fx|Dynamics", "Zbu4", true, false },
        { "TQ-5B Opto Comp", "Fx|Dynamics", "Zqf2", true, false },
        { "TQ-4B Opto Comp", "Fx|Dynamics", "Zqe1", true, false },
    };
    return rows;
}
} // namespace zt::producttest
