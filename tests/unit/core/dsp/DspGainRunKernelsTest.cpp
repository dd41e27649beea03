// The level conversions over runs on both kernel paths give the bits of the paired conversions,
// whatever the run's length (the four-wide path's tail included), in place or not, and for the
// odd inputs a gain computer can meet (zero, negative, NaN, levels past the clamps).
#include "core/dsp/GainPairMath.h"
#include "core/dsp/GainRunKernels.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <vector>

using namespace zt;
using zt::test::noise;
using zt::test::onEveryPath;

namespace
{
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
} // namespace

TEST (DspGainRunKernels, GiveThePairedConversionsBitsOnBothPaths)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> odd { 0.0f, -1.0f, nan, 1.0e-12f, 1.0e30f, -9000.0f, 9000.0f, 1.0f, -0.0f };
    onEveryPath ([&]
    {
        for (int n : { 1, 2, 3, 4, 5, 7, 8, 9, 64, 67 })
        {
            SCOPED_TRACE (n);
            // dB in -160..40, gains in 0..4, then the odd values in front.
            auto db = noise (n, 7u, 100.0f), gain = noise (n, 11u, 2.0f);
            for (int i = 0; i < n; ++i)
            {
                db[(size_t) i] -= 60.0f;
                gain[(size_t) i] += 2.0f;
            }
            for (size_t i = 0; i < odd.size() && i < (size_t) n; ++i)
                db[i] = gain[i] = odd[i];

            std::vector<float> g ((size_t) n), level ((size_t) n);
            dbToGainRun (db.data(), g.data(), n);
            gainToDbRun (gain.data(), level.data(), n);
            for (int i = 0; i < n; ++i)
            {
                float pair[2];
                dbToGainPair (db[(size_t) i], 0.0f, pair);
                EXPECT_TRUE (sameBits (g[(size_t) i], pair[0])) << "dB " << db[(size_t) i] << ": " << g[(size_t) i] << " vs " << pair[0];
                gainToDbPair (1.0f, gain[(size_t) i], pair);
                EXPECT_TRUE (sameBits (level[(size_t) i], pair[1])) << "gain " << gain[(size_t) i] << ": " << level[(size_t) i] << " vs " << pair[1];
            }

            // In place, as the maximizer converts its reductions.
            dbToGainRun (db.data(), db.data(), n);
            gainToDbRun (gain.data(), gain.data(), n);
            for (int i = 0; i < n; ++i)
            {
                EXPECT_TRUE (sameBits (db[(size_t) i], g[(size_t) i]));
                EXPECT_TRUE (sameBits (gain[(size_t) i], level[(size_t) i]));
            }
        }
    });
}
