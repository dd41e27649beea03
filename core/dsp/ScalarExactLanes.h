#pragma once

#include <cstring>
#include <emmintrin.h>

namespace zt
{
// SSE2 helpers for running a scalar recursion on several channels side by side with the scalar
// code's bits: every lane does the same IEEE operation the scalar code does (the build neither
// contracts multiply and add nor reorders), and the library's std::max, std::min and std::clamp
// are reproduced with their own comparisons, so NaN and signed zeros come out as they would.
namespace exactLanes
{
using Lanes = __m128;

// Lanes 0 and 1 set, 2 and 3 zero.
inline Lanes lanes (float a, float b) noexcept { return _mm_setr_ps (a, b, 0.0f, 0.0f); }
inline Lanes splat (float a) noexcept { return _mm_set1_ps (a); }
inline float lane0 (Lanes v) noexcept { return _mm_cvtss_f32 (v); }
inline float lane1 (Lanes v) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }

// mask ? a : b, lane by lane (mask lanes all ones or all zeros, as comparisons give them).
inline Lanes select (Lanes mask, Lanes a, Lanes b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }

// std::abs: the sign bit cleared.
inline Lanes absOf (Lanes v) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); }

// std::max (a, b) = a < b ? b : a and std::min (a, b) = b < a ? b : a.
inline Lanes maxOf (Lanes a, Lanes b) noexcept { return select (_mm_cmplt_ps (a, b), b, a); }
inline Lanes minOf (Lanes a, Lanes b) noexcept { return select (_mm_cmplt_ps (b, a), b, a); }

// std::clamp (v, lo, hi) = v < lo ? lo : (hi < v ? hi : v).
inline Lanes clampOf (Lanes v, Lanes lo, Lanes hi) noexcept
{
    return select (_mm_cmplt_ps (v, lo), lo, select (_mm_cmplt_ps (hi, v), hi, v));
}

// Whether two floats have the same bits, so that any function of them gives the same result.
inline bool sameBits (float a, float b) noexcept { return std::memcmp (&a, &b, sizeof (float)) == 0; }
} // namespace exactLanes
} // namespace zt
