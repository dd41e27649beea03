/*
 * Checks that a program changes only the parameters it names, with an unloaded processor as the
 * source of the defaults.
 */
#include "tests/products/ProductTestSupport.h"

using namespace zt;
using namespace zt::producttest;

TEST (Nivale, PresetsSetOnlyWhatTheyName)
{
    ZTProcessor fresh, p;
    EXPECT_EQ (plainValue (fresh, "verb_algo"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (fresh, "verb_mix"), 30.0f);

    p.setCurrentProgram (programNamed (p, "Rap Space - Ducked"));
    EXPECT_EQ (plainValue (p, "verb_presync"), 1.0f);
    EXPECT_EQ (plainValue (p, "verb_prediv"), 4.0f);
    EXPECT_EQ (plainValue (p, "verb_predelay"), plainValue (fresh, "verb_predelay"));

    p.setCurrentProgram (programNamed (p, "Freeze Pad"));
    EXPECT_EQ (plainValue (p, "verb_freeze"), 0.0f);

    // Counts the programs with verb_era away from 0, so a program added with an era, or one losing
    // it, changes the total of three.
    int eraPresets = 0;
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        p.setCurrentProgram (i);
        eraPresets += plainValue (p, "verb_era") != 0.0f ? 1 : 0;
        EXPECT_NE (plainValue (p, "verb_shimint"), 2.0f) << p.getProgramName (i);
    }
    EXPECT_EQ (eraPresets, 3);
}
