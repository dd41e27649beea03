#pragma once

#include "core/dsp/StateVariableFilter.h"

namespace zt
{
// Several settled SvfCascades in series over both channels of a stereo signal, in one pass: per
// sample frame the two channels travel together (one two-double vector) through every section of
// every cascade. Running the cascades side by side in time, rather than one after the other over
// the whole run, lets the recursions of different sections overlap. Between cascades the signal
// stays in double precision and each cascade's gain is folded into its last section, so the
// result differs from running the cascades one by one with float output (SvfCascade's use in
// the equaliser) by float rounding only, some 1e-7 relative.
//
// Only for cascades with at least one section and without a running coefficient or gain ramp.
// The states are read from and written back to the sections. The AVX2 path fuses multiplies and
// adds, the baseline path does not; the two agree to double precision. The AVX2 path also runs two
// sections in one four-double vector, each section one frame behind the one before it.
//
// Audio thread; no allocation.
class SvfStereoRun
{
public:
    static constexpr int maxCascades = 24;
    static constexpr int maxSections = maxCascades * SvfCascade::maxSections;

    // Starts an empty run.
    void clear() noexcept { cascadeCount = sectionCount = 0; }

    // Appends a cascade after the ones added so far; false (and nothing added) when the run is
    // full or the cascade has no sections.
    bool add (SvfCascade& cascade) noexcept;

    bool empty() const noexcept { return cascadeCount == 0; }

    // Runs the cascades over samples [start, end) of left and right, in place.
    void process (float* left, float* right, int start, int end) noexcept;

    struct alignas (16) Packed
    {
        double d0[2], d1[2], d2[2], c11[2], e1[2], c21[2], e2[2];
        double s1[2], s2[2];
    };

    // Two sections side by side for the AVX2 path: lanes 0-1 the first, 2-3 the second.
    struct alignas (32) WidePair
    {
        double d0[4], d1[4], d2[4], c11[4], e1[4], c21[4], e2[4];
    };

private:
    SvfCascade* cascades[maxCascades] {};
    int cascadeCount = 0, sectionCount = 0;
    int lastSection[maxCascades] {};       // index in `packed` one past each cascade's last section
    Packed packed[maxSections] {};
    WidePair wide[maxSections / 2] {};
};
} // namespace zt
