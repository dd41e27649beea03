#include "core/dsp/VectorMath.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;

// Eight-lane log and exp against the library's double-precision functions over the ranges the
// gain computers use (levels from -200 dB to +40 dB, reductions from 0 to 100 dB and a little
// gain), at many points each: within three float ulps.
TEST (DspVectorMath, LogAndExpAgreeWithTheLibrary)
{
    struct Case
    {
        const char* name;
        bool log;
        double from, to;
    };
    const Case cases[] = { { "log of 1e-10 .. 100", true, 1.0e-10, 100.0 },
                           { "log near 1", true, 0.9, 1.1 },
                           { "exp of -12 .. 1", false, -12.0, 1.0 },
                           { "exp near 0", false, -0.01, 0.01 } };
    for (const auto& c : cases)
    {
        double worstUlps = 0.0;
        const int points = 8 * 4000;
        for (int i = 0; i < points; i += 8)
        {
            alignas (32) float in[8], out[8];
            for (int k = 0; k < 8; ++k)
            {
                const double t = (double) (i + k) / (points - 1);
                in[k] = (float) (c.log ? c.from * std::pow (c.to / c.from, t) : c.from + (c.to - c.from) * t);
            }
            const auto x = vmath::load (in);
            vmath::store (out, c.log ? vmath::log (x) : vmath::exp (x));
            for (int k = 0; k < 8; ++k)
            {
                const double exact = c.log ? std::log ((double) in[k]) : std::exp ((double) in[k]);
                const double ulp = std::max (std::abs (exact), 1.0e-30) * 1.1920929e-7;
                // near ln 1 = 0 the absolute error is what counts
                const double error = std::abs (out[k] - exact) / (c.log ? std::max (ulp, 1.1920929e-7 * 0.01) : ulp);
                worstUlps = std::max (worstUlps, error);
            }
        }
        EXPECT_LT (worstUlps, 3.0) << c.name;
    }
}
