/*
 * Loads two programs in turn into one processor and compares the delay settings with fixed values.
 */
#include "tests/products/ProductTestSupport.h"

using namespace zt;
using namespace zt::producttest;

TEST (Striven, PresetsSetOnlyWhatTheyName)
{
    ZTProcessor p;
    EXPECT_EQ (plainValue (p, "dly_mode"), 1.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "dly_mix"), 25.0f);

    p.setCurrentProgram (programNamed (p, "Freeze Loop"));
    EXPECT_EQ (plainValue (p, "dly_freeze"), 0.0f);
    EXPECT_EQ (plainValue (p, "dly_divl"), 13.0f);

    // Never given a program, so its tap position and pan serve as the expected defaults without
    // being written out here.
    ZTProcessor fresh;
    p.setCurrentProgram (programNamed (p, "Trap Hi-Hats - Thin Air Triplet Taps"));
    EXPECT_EQ (plainValue (p, "dly_tap3lvl"), 0.0f);
    EXPECT_EQ (plainValue (p, "dly_tap3pos"), plainValue (fresh, "dly_tap3pos"));
    EXPECT_EQ (plainValue (p, "dly_tap3pan"), plainValue (fresh, "dly_tap3pan"));
    EXPECT_EQ (plainValue (p, "dly_style"), 14.0f);
}
