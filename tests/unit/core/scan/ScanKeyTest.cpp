/*
 * Feeds twelve pitch-class weights to the key estimate and checks the key number, the minor flag
 * and the confidence, then checks the words made from such results. Pitch classes count from C =
 * 0, and -1 stands for an unknown key. The estimate writes through references, so the tests load
 * those variables beforehand with values that reveal whether each was written or left alone.
 */
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include <gtest/gtest.h>

namespace zt
{
namespace
{
    struct KeyCase
    {
        const char* name;
        std::array<double, 12> chroma;
        bool pitchProfiles;
        int key;
        bool minor;
        // A negative value means that the exact confidence is not compared. The range check from 0
        // to 1 applies to each case.
        float confidence;
        float tolerance;
    };

    std::array<double, 12> classes (std::initializer_list<int> pcs, double weight = 1.0)
    {
        std::array<double, 12> c {};
        for (int pc : pcs)
            c[(size_t) pc] = weight;
        return c;
    }
} // namespace

TEST (ScanKey, EstimatesKeyFromChroma)
{
    std::array<double, 12> flat;
    flat.fill (1.0);

    const KeyCase cases[] = {
        { "C-E-G, spectral profiles", classes ({ 0, 4, 7 }), false, 0, false, 0.628f, 0.01f },
        { "C-E-G, pitch profiles", classes ({ 0, 4, 7 }), true, 0, false, 1.0f, 1e-6f },
        { "A-C-E, pitch profiles", classes ({ 9, 0, 4 }), true, 9, true, -1.0f, 0.0f },
        { "Eb-G-Bb, spectral profiles", classes ({ 3, 7, 10 }), false, 3, false, -1.0f, 0.0f },
        { "flat chroma", flat, false, 0, false, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // All three start with wrong values, minor with the opposite of what is expected, so an
        // output that was never written fails.
        int key = -5;
        bool minor = ! c.minor;
        float confidence = -1.0f;
        estimateKey (c.chroma.data(), key, minor, confidence, c.pitchProfiles);
        EXPECT_EQ (key, c.key);
        EXPECT_EQ (minor, c.minor);
        if (c.confidence >= 0.0f)
            EXPECT_NEAR (confidence, c.confidence, c.tolerance);
        EXPECT_GE (confidence, 0.0f);
        EXPECT_LE (confidence, 1.0f);
    }
}

TEST (ScanKey, EmptyChromaIsUnknownAndLeavesMinorAlone)
{
    const std::array<double, 12> zero {};
    // The only weight is -1 on D, so the sum is below zero. Such a chroma has to be handled like
    // an empty one, not normalised by a negative total.
    const auto negative = classes ({ 2 }, -1.0);

    for (const std::array<double, 12>* chroma : { &zero, &negative })
    {
        int key = 4;
        bool minor = true;
        float confidence = 0.5f;
        estimateKey (chroma->data(), key, minor, confidence, false);
        EXPECT_EQ (key, -1);
        EXPECT_TRUE (minor);
        EXPECT_EQ (confidence, 0.0f);
    }
}

TEST (ScanKey, DisplayWords)
{
    EXPECT_EQ (keyName (9, true), "A minor");
    EXPECT_EQ (keyName (3, false), "Eb major");
    // 12 is one past B, the last valid class. It has to give the unknown text and not wrap round
    // to C.
    EXPECT_EQ (keyName (12, false), "Unknown key");
    EXPECT_EQ (keyName (-1, true), "Unknown key");

    const std::pair<int, const char*> kinds[] = { { 0, "Audio" }, { 1, "Vocal" }, { 2, "Drums" }, { 3, "Bass" },
                                                  { 4, "Guitar" }, { 5, "Synth" }, { 6, "Keys" },
                                                  { 7, "Full mix" }, { 8, "Audio" }, { -1, "Audio" } };
    for (auto [kind, word] : kinds)
        EXPECT_EQ (sourceKindName (kind), word) << kind;

    ScanFeatures f;
    f.key = 9;
    f.minor = true;
    f.modeName = "Harmonic Minor";
    EXPECT_EQ (describeKey (f), "A harmonic minor");
    f.key = 10;
    f.minor = false;
    f.modeName = "Dorian";
    EXPECT_EQ (describeKey (f), "Bb dorian");
    f.modeName = {};
    f.key = 2;
    EXPECT_EQ (describeKey (f), "D major");
    f.key = -1;
    f.modeName = "Phrygian";
    EXPECT_EQ (describeKey (f), "Unknown key");
}

TEST (ScanKey, PitchClassIsPositiveForNegativeNotes)
{
    // The plain remainder of -1 by 12 is -1 in C++, which would be a bad array index. The result
    // has to be 11, a B.
    EXPECT_EQ (pitchClass (-1), 11);
    EXPECT_EQ (pitchClass (-12), 0);
    EXPECT_EQ (pitchClass (69), 9);
}
} // namespace zt
