#include "core/dsp/PhaseRun.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using zt::phaseRun;

namespace
{
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// Runs of the given lengths one after another against the additions one at a time.
void expectStepBits (float start, float increment, const std::vector<int>& runs)
{
    float fast = start, slow = start;
    std::vector<float> out (256);
    int sample = 0;
    for (const int count : runs)
    {
        phaseRun (fast, increment, out.data(), count);
        for (int n = 0; n < count; ++n, ++sample)
        {
            slow += increment;
            slow = slow >= 1.0f ? slow - 1.0f : slow;
            if (! sameBits (out[(size_t) n], slow) && ! (std::isnan (out[(size_t) n]) && std::isnan (slow)))
            {
                ADD_FAILURE() << "from " << start << " by " << increment << ": sample " << sample << " is " << out[(size_t) n]
                              << ", one step at a time " << slow;
                return;
            }
        }
        ASSERT_TRUE (sameBits (fast, slow) || (std::isnan (fast) && std::isnan (slow)));
    }
}
} // namespace

// The phases of a run are those of the additions one by one: modulator rates from a slow wow to a
// fast flutter at 48 and 192 kHz, from zero and from odd places, across binades and the wrap;
// a phase landing on 1 exactly; increments halfway between two units of the phase's binade (where rounding looks at the phase);
// no increment; a tiny phase; and phases or increments out of the ordinary.
TEST (DspPhaseRun, GivesTheBitsOfOneStepAtATime)
{
    const std::vector<int> runs { 256, 256, 7, 1, 256, 64, 255, 256, 3, 256 };
    const float u = 0x1p-24f;  // the unit of the phases in [0.5, 1)
    struct Case
    {
        float start, increment;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] = { { 0.0f, 0.3f / 48000.0f },   { 0.25f, 0.3f / 48000.0f }, { 0.0f, 6.0f / 48000.0f },
                           { 0.75f, 6.0f / 192000.0f }, { 0.999f, 7.0f / 48000.0f }, { 0.75f, 0x1p-10f },
                           { 0.5f, 1.5f * u },          { 0.5f, 0.5f * u },          { 0.75f, 2.5f * u },
                           { 0.3f, 0.5f * u },          { 0.6f, 0.0f },              { 1.0e-30f, 1.0e-3f },
                           { 0.1f, 0.37f },             { 0.9f, 1.25f },             { 0.5f, -1.0e-3f },
                           { nan, 1.0e-4f },            { 0.5f, inf } };
    for (const auto& c : cases)
        expectStepBits (c.start, c.increment, runs);

    // Long stretches: the phase passes every binade from the smallest it reaches up to 1, and wraps.
    std::mt19937 engine (5);
    std::uniform_real_distribution<float> startAt (0.0f, 1.0f), rate (0.05f, 20.0f);
    std::vector<int> many (400, 256);
    for (int i = 0; i < 20; ++i)
        expectStepBits (startAt (engine), rate (engine) / 48000.0f, many);
}
