#include "core/dsp/BlockPeak.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>

using namespace zt;

// The peak, the NaN flag and the safety check against their sample-by-sample definitions, with
// the odd value put in the vector part, in the tail and at the ends of blocks that are shorter
// than, as long as and longer than one vector step: a NaN that reaches the peak, a NaN seen only in
// one lane, an infinity taken for a number, or a limit compared the wrong way all fail here.
TEST (DspBlockPeak, MatchesTheSampleBySampleDefinitions)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float odd[] = { nan, inf, -inf, 8.0f, -8.0f, 8.0000005f, -9.5f, 0.25f };
    for (const int n : { 1, 5, 15, 16, 17, 31, 64, 77 })
        for (const float value : odd)
            for (const int where : { 0, 3, n / 2, n - 1 })
            {
                if (where >= n)
                    continue;
                auto x = test::noise (n, (unsigned) (n + where), 2.0f);
                x[(size_t) where] = value;
                float peak = 0.0f;
                bool sawNaN = false, within = true;
                for (const float v : x)
                {
                    if (std::isnan (v))
                        sawNaN = true;
                    else
                        peak = std::max (peak, std::abs (v));
                    within = within && std::abs (v) <= 8.0f;
                }
                SCOPED_TRACE (testing::Message() << "n " << n << ", value " << value << " at " << where);
                bool flagged = ! sawNaN;
                EXPECT_EQ (peakOf (x.data(), n, &flagged), peak);
                EXPECT_EQ (flagged, sawNaN);
                EXPECT_EQ (peakOf (x.data(), n), peak);
                EXPECT_EQ (allWithin (x.data(), n, 8.0f), within);
            }
}
