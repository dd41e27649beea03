#pragma once

// Helpers shared by the rhythm and harmony stages of the reference analysis.

#include "core/scan/ReferenceAnalysis.h"
#include <vector>

namespace zt::refdetail
{
inline bool isCancelled (const AnalysisCancel& shouldCancel) { return shouldCancel && shouldCancel(); }

inline int positiveModulo (int value, int modulus) noexcept
{
    const int m = value % modulus;
    return m < 0 ? m + modulus : m;
}

// Two state-variable low-pass sections (Q 0.54 and 1.31) at the cutoff, keeping every factor-th output
// from the first. Empty when cancelled.
std::vector<float> lowPassAndDecimate (const float* samples, int count, double sampleRate, double cutoff,
                                       int factor, const AnalysisCancel& shouldCancel);
} // namespace zt::refdetail
