#include "core/dsp/SvfStereoRun.h"

#include "core/dsp/VectorKernels.h"
#include <emmintrin.h>
#include <immintrin.h>

namespace zt
{
namespace
{
#define ZT_AVX2 __attribute__ ((target ("avx2,fma")))

using Packed = SvfStereoRun::Packed;

// The per-sample recursion of one section, as Section::processSample writes it.
inline __m128d sectionBaseline (Packed& p, __m128d x, __m128d& s1, __m128d& s2) noexcept
{
    const __m128d y = _mm_add_pd (_mm_mul_pd (_mm_load_pd (p.d0), x),
                                  _mm_add_pd (_mm_mul_pd (_mm_load_pd (p.d1), s1), _mm_mul_pd (_mm_load_pd (p.d2), s2)));
    const __m128d v = _mm_sub_pd (x, s2);
    const __m128d n1 = _mm_add_pd (_mm_mul_pd (_mm_load_pd (p.c11), s1), _mm_mul_pd (_mm_load_pd (p.e1), v));
    s2 = _mm_add_pd (s2, _mm_add_pd (_mm_mul_pd (_mm_load_pd (p.c21), s1), _mm_mul_pd (_mm_load_pd (p.e2), v)));
    s1 = n1;
    return y;
}

ZT_AVX2 inline __m128d sectionAvx2 (Packed& p, __m128d x, __m128d& s1, __m128d& s2) noexcept
{
    const __m128d y = _mm_fmadd_pd (_mm_load_pd (p.d0), x, _mm_fmadd_pd (_mm_load_pd (p.d1), s1, _mm_mul_pd (_mm_load_pd (p.d2), s2)));
    const __m128d v = _mm_sub_pd (x, s2);
    const __m128d n1 = _mm_fmadd_pd (_mm_load_pd (p.c11), s1, _mm_mul_pd (_mm_load_pd (p.e1), v));
    s2 = _mm_add_pd (s2, _mm_fmadd_pd (_mm_load_pd (p.c21), s1, _mm_mul_pd (_mm_load_pd (p.e2), v)));
    s1 = n1;
    return y;
}

// The sample loop, states in the packed sections between frames. SECTION is the recursion of one
// section; the two builds below differ only in it.
#define ZT_SVF_RUN_FRAMES(SECTION)                                                                      \
    for (int i = start; i < end; ++i)                                                                    \
    {                                                                                                    \
        __m128d x = _mm_cvtps_pd (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f));                          \
        for (int s = 0; s < sections; ++s)                                                               \
        {                                                                                                \
            Packed& p = packed[s];                                                                       \
            __m128d s1 = _mm_load_pd (p.s1), s2 = _mm_load_pd (p.s2);                                    \
            x = SECTION (p, x, s1, s2);                                                                  \
            _mm_store_pd (p.s1, s1);                                                                     \
            _mm_store_pd (p.s2, s2);                                                                     \
        }                                                                                                \
        const __m128 out = _mm_cvtpd_ps (x);                                                             \
        left[i] = _mm_cvtss_f32 (out);                                                                   \
        right[i] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, 1));                                         \
    }

ZT_AVX2 void runFramesAvx2 (Packed* packed, int sections, float* left,
                            float* right, int start, int end) noexcept
{
    ZT_SVF_RUN_FRAMES (sectionAvx2)
}

void runFramesBaseline (Packed* packed, int sections, float* left,
                        float* right, int start, int end) noexcept
{
    ZT_SVF_RUN_FRAMES (sectionBaseline)
}
#undef ZT_SVF_RUN_FRAMES
} // namespace

bool SvfStereoRun::add (SvfCascade& cascade) noexcept
{
    if (cascadeCount >= maxCascades || cascade.count < 1 || sectionCount + cascade.count > maxSections)
        return false;
    for (int i = 0; i < cascade.count; ++i)
    {
        const auto& sec = cascade.sections[i];
        auto& p = packed[sectionCount + i];
        const auto both = [] (double* to, double v) { to[0] = to[1] = v; };
        // The cascade's gain goes into the output mix of its last section.
        const double g = i == cascade.count - 1 ? cascade.gain : 1.0;
        both (p.d0, sec.d0 * g);
        both (p.d1, sec.d1 * g);
        both (p.d2, sec.d2 * g);
        both (p.c11, sec.c11);
        both (p.e1, sec.e1);
        both (p.c21, sec.c21);
        both (p.e2, sec.e2);
    }
    sectionCount += cascade.count;
    cascades[cascadeCount] = &cascade;
    lastSection[cascadeCount] = sectionCount;
    ++cascadeCount;
    return true;
}

void SvfStereoRun::process (float* left, float* right, int start, int end) noexcept
{
    // The states in, [integrator][channel] being the channel pair of each integrator.
    int s = 0;
    for (int c = 0; c < cascadeCount; ++c)
        for (int i = 0; s < lastSection[c]; ++i, ++s)
        {
            const auto& sec = cascades[c]->sections[i];
            packed[s].s1[0] = sec.state[0][0];
            packed[s].s1[1] = sec.state[0][1];
            packed[s].s2[0] = sec.state[1][0];
            packed[s].s2[1] = sec.state[1][1];
        }

    if (vectorKernels::useAvx2())
        runFramesAvx2 (packed, sectionCount, left, right, start, end);
    else
        runFramesBaseline (packed, sectionCount, left, right, start, end);

    s = 0;
    for (int c = 0; c < cascadeCount; ++c)
        for (int i = 0; s < lastSection[c]; ++i, ++s)
        {
            auto& sec = cascades[c]->sections[i];
            sec.state[0][0] = packed[s].s1[0];
            sec.state[0][1] = packed[s].s1[1];
            sec.state[1][0] = packed[s].s2[0];
            sec.state[1][1] = packed[s].s2[1];
        }
}
} // namespace zt
