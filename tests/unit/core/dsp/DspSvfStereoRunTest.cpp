#include "core/dsp/SvfStereoRun.h"
#include "core/dsp/VectorKernels.h"
#include "KernelPaths.h"
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace zt;
using zt::test::noise;
using zt::test::onEveryPath;

namespace
{
enum Set { shortSet, longSet, secondOrderSet };

// Cascades of every section shape: a bell (one second-order section), a steep low cut (first
// order plus second-order sections), a shelf, and a band pass with a gain other than one. The
// long set adds two eight-section cuts: more sections than one vector pass holds, and an odd count.
// The second-order set has no first-order section: bells down to 25 Hz (poles close to one),
// 12 dB cuts and a band pass with its gain.
std::vector<SvfCascade> designs (Set set)
{
    if (set == secondOrderSet)
    {
        std::vector<SvfCascade> cascades (9);
        const double bells[][3] = { { 25.0, 3.0, 1.0 }, { 60.0, -3.0, 1.0 }, { 400.0, 2.0, 4.0 }, { 2000.0, -6.0, 0.5 },
                                    { 8000.0, 2.0, 1.0 }, { 12000.0, -2.0, 1.0 } };
        for (int i = 0; i < 6; ++i)
            cascades[(size_t) i].setDesign (designFilter (FilterType::bell, bells[i][0], bells[i][1], bells[i][2], 0, 48000.0));
        cascades[6].setDesign (designFilter (FilterType::lowCut, 30.0, 0.0, 0.7, 1, 48000.0));
        cascades[7].setDesign (designFilter (FilterType::highCut, 16000.0, 0.0, 0.7, 1, 48000.0));
        cascades[8].setDesign (designFilter (FilterType::bandPass, 2500.0, 0.0, 4.0, 3, 48000.0));
        return cascades;
    }
    std::vector<SvfCascade> cascades (set == longSet ? 6 : 4);
    cascades[0].setDesign (designFilter (FilterType::bell, 900.0, 6.0, 1.5, 3, 48000.0));
    cascades[1].setDesign (designFilter (FilterType::lowCut, 80.0, 0.0, 0.7, 2, 48000.0));
    cascades[2].setDesign (designFilter (FilterType::highShelf, 6000.0, -4.0, 0.7, 3, 48000.0));
    cascades[3].setDesign (designFilter (FilterType::bandPass, 2500.0, 0.0, 4.0, 3, 48000.0));
    if (set == longSet)
    {
        cascades[4].setDesign (designFilter (FilterType::lowCut, 40.0, 0.0, 0.7, 8, 48000.0));
        cascades[5].setDesign (designFilter (FilterType::highCut, 15000.0, 0.0, 0.7, 8, 48000.0));
    }
    return cascades;
}

} // namespace

// The run against the cascades one after the other, each channel on its own in double precision
// with the gain applied after each cascade, over several calls (the states carry over), on both
// kernel paths: within float rounding of the output. Odd call lengths and a call with no samples
// check the edges; a dropped state write-back, a lost gain or a swapped channel fail by far more.
TEST (DspSvfStereoRun, MatchesTheCascadesInSeriesOnBothPaths)
{
    ASSERT_GT (designs (shortSet)[1].count, 1);
    const int n = 2000;
    const auto left = noise (n, 1), right = noise (n, 2);

    for (const Set set : { shortSet, longSet, secondOrderSet })
    {
        SCOPED_TRACE (set == shortSet ? "short set" : set == longSet ? "long set" : "second-order set");
        auto reference = designs (set);
        int sections = 0;
        for (const auto& cascade : reference)
            sections += cascade.count;
        if (set == longSet)
            ASSERT_TRUE (sections > 16 && sections % 2 == 1) << sections;
        if (set == secondOrderSet)
            for (const auto& cascade : reference)
                for (int k = 0; k < cascade.count; ++k)
                    ASSERT_FALSE (cascade.sections[k].firstOrder);
        std::vector<double> expected[2] = { { left.begin(), left.end() }, { right.begin(), right.end() } };
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                for (auto& cascade : reference)
                    expected[c][(size_t) i] = cascade.processSample (expected[c][(size_t) i], c);

        for (const bool baseline : { true, false })
        {
            SCOPED_TRACE (baseline ? "baseline path" : "path chosen at load");
            forceBaselineKernels (baseline);
            auto cascades = designs (set);
            auto run = std::make_unique<SvfStereoRun>();
            std::vector<float> out[2] = { left, right };
            const int calls[] = { 16, 0, 7, 1, 500, 1476 };
            int start = 0;
            for (const int length : calls)
            {
                run->clear();
                for (auto& cascade : cascades)
                    ASSERT_TRUE (run->add (cascade));
                run->process (out[0].data(), out[1].data(), start, start + length);
                start += length;
            }
            ASSERT_EQ (start, n);

            double worst = 0.0, peak = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    worst = std::max (worst, std::abs (out[c][(size_t) i] - expected[c][(size_t) i]));
                    peak = std::max (peak, std::abs (expected[c][(size_t) i]));
                }
            ASSERT_GT (peak, 0.05);
            EXPECT_LT (worst, 1.0e-7 * peak);
            // The states went back into the cascades.
            const double stateTolerance = 1.0e-12;
            for (size_t k = 0; k < cascades.size(); ++k)
            {
                const auto& last = cascades[k].sections[cascades[k].count - 1];
                const auto& expectedLast = reference[k].sections[reference[k].count - 1];
                EXPECT_NEAR (cascades[k].sections[0].state[1][1], reference[k].sections[0].state[1][1], stateTolerance) << "cascade " << k;
                EXPECT_NEAR (last.state[0][0], expectedLast.state[0][0], stateTolerance) << "cascade " << k;
            }
        }
    }
    forceBaselineKernels (false);
}

// A full run takes no more: the cascade that does not fit is refused and leaves the run as it was.
TEST (DspSvfStereoRun, RefusesWhatDoesNotFit)
{
    auto run = std::make_unique<SvfStereoRun>();
    std::vector<SvfCascade> cascades (SvfStereoRun::maxCascades + 1);
    for (auto& cascade : cascades)
        cascade.setDesign (designFilter (FilterType::lowCut, 50.0, 0.0, 0.7, 8, 48000.0)); // eight sections
    for (int i = 0; i < SvfStereoRun::maxCascades; ++i)
        ASSERT_TRUE (run->add (cascades[(size_t) i])) << i;
    EXPECT_FALSE (run->add (cascades.back()));

    // Still a working run of 24 cascades: silence in, silence out.
    std::vector<float> l (8, 0.0f), r (8, 0.0f);
    run->process (l.data(), r.data(), 0, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (l[(size_t) i] + r[(size_t) i], 0.0f);
}
