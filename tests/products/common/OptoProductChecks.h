#pragma once

// What the two opto products share as a host sees them: the globals, then the one opto module
// with the enable name, colour control and colour tag of its cell.
#include "tests/products/ProductTestSupport.h"

namespace zt::producttest
{
inline void expectGlobalsThenOpto (ZTProcessor& p, const char* enableName, const char* colourName, const char* colourTag)
{
    EXPECT_EQ (parameterIds (p).joinIntoString (" "),
               "in_gain out_gain mix bypass scan_cmd opto_on opto_peak opto_gain opto_mode opto_emph opto_color opto_memory "
               "opto_link opto_extsc opto_meter");
    EXPECT_EQ (p.getState().getParameter ("opto_on")->getName (64), enableName);
    EXPECT_EQ (p.getState().getParameter ("opto_color")->getName (64), colourName);
    ASSERT_EQ (p.getChain().slots.size(), 1u);
    EXPECT_EQ (p.getChain().slots[0].module->colourTag, colourTag);
}
} // namespace zt::producttest
