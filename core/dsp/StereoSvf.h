#pragma once

// Two channels of StateVariableFilter::processSample in one SSE vector (lanes 0 and 1), with the
// states held in registers over a block. Lane 0 takes the coefficients and the slot-0 states of
// `left`, lane 1 those of `right` and its slot 1: the same object twice for a filter whose two
// slots share a design, or the left and the right filter of a per-channel pair. The arithmetic is
// processSample's, operation for operation and without fused multiply-adds, so both lanes give
// the same bits as the scalar calls.
//
// Use: load before the sample loop, process per sample, store after it (and not after the
// filters' states were cleared in between). Audio thread; no allocation.
#include "core/dsp/StateVariableFilter.h"
#include <emmintrin.h>

namespace zt
{
struct StereoSvf
{
    __m128 a1, a2, a3, m0, m1, m2, s1, s2;

    void loadCoefficients (const StateVariableFilter& left, const StateVariableFilter& right) noexcept
    {
        a1 = _mm_setr_ps (left.a1, right.a1, 0.0f, 0.0f);
        a2 = _mm_setr_ps (left.a2, right.a2, 0.0f, 0.0f);
        a3 = _mm_setr_ps (left.a3, right.a3, 0.0f, 0.0f);
        m0 = _mm_setr_ps (left.m0, right.m0, 0.0f, 0.0f);
        m1 = _mm_setr_ps (left.m1, right.m1, 0.0f, 0.0f);
        m2 = _mm_setr_ps (left.m2, right.m2, 0.0f, 0.0f);
    }

    void load (const StateVariableFilter& left, const StateVariableFilter& right) noexcept
    {
        loadCoefficients (left, right);
        s1 = _mm_setr_ps (left.ic1eq[0], right.ic1eq[1], 0.0f, 0.0f);
        s2 = _mm_setr_ps (left.ic2eq[0], right.ic2eq[1], 0.0f, 0.0f);
    }

    void store (StateVariableFilter& left, StateVariableFilter& right) const noexcept
    {
        alignas (16) float v1[4], v2[4];
        _mm_store_ps (v1, s1);
        _mm_store_ps (v2, s2);
        left.ic1eq[0] = v1[0];
        right.ic1eq[1] = v1[1];
        left.ic2eq[0] = v2[0];
        right.ic2eq[1] = v2[1];
    }

    __m128 process (__m128 x) noexcept
    {
        const __m128 two = _mm_set1_ps (2.0f);
        const __m128 v3 = _mm_sub_ps (x, s2);
        const __m128 v1 = _mm_add_ps (_mm_mul_ps (a1, s1), _mm_mul_ps (a2, v3));
        const __m128 v2 = _mm_add_ps (_mm_add_ps (s2, _mm_mul_ps (a2, s1)), _mm_mul_ps (a3, v3));
        s1 = _mm_sub_ps (_mm_mul_ps (two, v1), s1);
        s2 = _mm_sub_ps (_mm_mul_ps (two, v2), s2);
        return _mm_add_ps (_mm_add_ps (_mm_mul_ps (m0, x), _mm_mul_ps (m1, v1)), _mm_mul_ps (m2, v2));
    }
};

// One step of StateVariableFilter::processSample in every lane of one of the compiler's vector types
// (lanes of filters, channels or both, as the caller packs them): the same operations in the same
// order, so each lane gives the scalar filter's bits.
template <typename V>
inline __attribute__ ((always_inline)) V svfStepEachLane (V x, V& ic1, V& ic2, V a1, V a2, V a3, V m0, V m1, V m2) noexcept
{
    const V v3 = x - ic2;
    const V v1 = a1 * ic1 + a2 * v3;
    const V v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2.0f * v1 - ic1;
    ic2 = 2.0f * v2 - ic2;
    return m0 * x + m1 * v1 + m2 * v2;
}
} // namespace zt
