#include "core/dsp/FloatSine.h"
#include "core/dsp/StereoSvf.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>

using namespace zt;

// The paired filter must give the scalar filter's bits on both lanes, for a shared design (one
// object, both slots) and for a left/right pair with designs of their own; its states must land
// back in the objects so that scalar processing can carry on from them.
TEST (DspStereoSvf, BothLanesMatchTheScalarFilterBitForBit)
{
    struct Case { const char* name; int typeL; float freqL, qL, gainL; int typeR; float freqR, qR, gainR; bool shared; };
    const Case cases[] = {
        { "shared low-pass", 0, 1200.0f, 0.6f, 0.0f, 0, 1200.0f, 0.6f, 0.0f, true },
        { "shared high-pass near Nyquist", 1, 20000.0f, 0.707f, 0.0f, 1, 20000.0f, 0.707f, 0.0f, true },
        { "pair of bells", 4, 95.0f, 0.9f, 3.0f, 4, 300.0f, 2.0f, -6.0f, false },
        { "pair low-pass / high shelf", 0, 2500.0f, 1.3f, 0.0f, 6, 6500.0f, 0.7f, 4.0f, false },
    };
    std::mt19937 engine (5);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (const auto& c : cases)
    {
        StateVariableFilter ref[2], vec[2];
        for (int k = 0; k < 2; ++k)
        {
            ref[k].sampleRate = vec[k].sampleRate = 48000.0;
            const bool left = k == 0 || c.shared;
            ref[k].setup (left ? c.typeL : c.typeR, left ? c.freqL : c.freqR, left ? c.qL : c.qR, left ? c.gainL : c.gainR);
            vec[k] = ref[k];
        }
        StateVariableFilter& vecRight = c.shared ? vec[0] : vec[1];
        StateVariableFilter& refRight = c.shared ? ref[0] : ref[1];

        // Two blocks with a store and a load between them, then scalar samples from the stored states.
        for (int block = 0; block < 2; ++block)
        {
            StereoSvf pair;
            pair.load (vec[0], vecRight);
            for (int i = 0; i < 300; ++i)
            {
                const float l = u (engine), r = u (engine);
                alignas (16) float out[4];
                _mm_store_ps (out, pair.process (_mm_setr_ps (l, r, 0.0f, 0.0f)));
                const float expectedL = ref[0].processSample (l, 0);
                const float expectedR = refRight.processSample (r, 1);
                ASSERT_EQ (out[0], expectedL) << c.name << " sample " << i;
                ASSERT_EQ (out[1], expectedR) << c.name << " sample " << i;
            }
            pair.store (vec[0], vecRight);
        }
        for (int i = 0; i < 10; ++i)
        {
            const float x = u (engine);
            EXPECT_EQ (vec[0].processSample (x, 0), ref[0].processSample (x, 0)) << c.name;
            EXPECT_EQ (vecRight.processSample (x, 1), refRight.processSample (x, 1)) << c.name;
        }
    }
}

// Against the C library over every float phase step of the modulators' ranges: within one float
// step of the value at 1 (the library itself is not always correctly rounded), and exactly 0 / +-1
// where the angle makes them exact.
TEST (DspFloatSine, AgreesWithTheLibraryWithinOneStep)
{
    struct Case { const char* name; float scale, span; bool cosine; };
    const Case cases[] = {
        { "sin over one turn", 6.2831853f, 1.0f, false },
        { "sin over two and a half turns", 6.2831853f, 2.5f, false },
        { "sin of negative angles", -6.2831853f, 1.0f, false },
        { "cos over half a turn", 3.14159265f, 1.0f, true },
    };
    for (const auto& c : cases)
    {
        float worst = 0.0f;
        for (int i = 0; i <= 400000; ++i)
        {
            const float angle = c.scale * (c.span * (float) i / 400000.0f);
            const float expected = c.cosine ? std::cos (angle) : std::sin (angle);
            const float got = c.cosine ? floatCos (angle) : floatSin (angle);
            worst = std::max (worst, std::abs (got - expected));
        }
        EXPECT_LE (worst, 6.0e-8f) << c.name;
    }
    EXPECT_EQ (floatSin (0.0f), 0.0f);
    EXPECT_EQ (floatCos (0.0f), 1.0f);
    EXPECT_EQ (floatSin (1.5707964f), 1.0f);
}
