#include "core/dsp/SvfStereoRun.h"

#include "core/dsp/VectorKernels.h"
#include <emmintrin.h>
#include <immintrin.h>
#include <algorithm>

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

//== The AVX2 path: a wavefront ======================================================================
// Two sections share one four-double vector, lanes 0-1 (left, right) and lanes 2-3. Section k works
// on frame t - k at step t, so every section of a step is independent of the others and each pair
// of sections needs one vector operation where two were needed before. A pass of 2P sections puts
// section p in the low half of pair p and section P + p in its high half: each pair then takes its
// input whole from the pair before it, and only the first pair needs a lane move (the input below,
// section P - 1's output above). Every lane does sectionAvx2's operations in its order: the output
// is the same as section by section and frame by frame.
using Wide = SvfStereoRun::WidePair;

// Sections of one wavefront pass (four pairs at most, their states in registers).
constexpr int passPairs = 4;
// Frames per pass; each pass fills and empties the wavefront once.
constexpr int tileFrames = 512;

// The states' updates come first: they carry the recursion from step to step, while the output
// is only needed by the next section one step later.
ZT_AVX2 inline __attribute__ ((always_inline)) __m256d pairSection (const Wide& w, __m256d x, __m256d& s1, __m256d& s2) noexcept
{
    const __m256d old1 = s1, old2 = s2;
    const __m256d v = _mm256_sub_pd (x, old2);
    s2 = _mm256_add_pd (old2, _mm256_fmadd_pd (_mm256_load_pd (w.c21), old1, _mm256_mul_pd (_mm256_load_pd (w.e2), v)));
    s1 = _mm256_fmadd_pd (_mm256_load_pd (w.c11), old1, _mm256_mul_pd (_mm256_load_pd (w.e1), v));
    return _mm256_fmadd_pd (_mm256_load_pd (w.d0), x,
                            _mm256_fmadd_pd (_mm256_load_pd (w.d1), old1, _mm256_mul_pd (_mm256_load_pd (w.d2), old2)));
}

// One step: frame t enters section 0 (in), every section takes its predecessor's output of the
// previous step. With Masked, a section whose frame lies outside [0, n) keeps its states.
template <int P, bool Masked>
ZT_AVX2 inline __attribute__ ((always_inline)) void wavefrontStep (const Wide* w, __m128d in, __m256d (&y)[P], __m256d (&s1)[P], __m256d (&s2)[P],
                                   int t, int n) noexcept
{
    __m256d x[P];
    x[0] = _mm256_insertf128_pd (_mm256_castpd128_pd256 (in), _mm256_castpd256_pd128 (y[P - 1]), 1);
#pragma GCC unroll 4
    for (int p = 1; p < P; ++p)
        x[p] = y[p - 1];
#pragma GCC unroll 4
    for (int p = 0; p < P; ++p)
    {
        const __m256d old1 = s1[p], old2 = s2[p];
        y[p] = pairSection (w[p], x[p], s1[p], s2[p]);
        if constexpr (Masked)
        {
            const auto active = [t, n] (int k) -> long long { return t - k >= 0 && t - k < n ? -1 : 0; };
            const long long a = active (p), b = active (P + p);
            const __m256d keep = _mm256_castsi256_pd (_mm256_setr_epi64x (a, a, b, b));
            s1[p] = _mm256_blendv_pd (old1, s1[p], keep);
            s2[p] = _mm256_blendv_pd (old2, s2[p], keep);
        }
    }
}

// Where a pass takes its frames from and puts them: the float channels of the caller (the first
// and the last pass of a tile) or the tile's interleaved double frames (between passes).
struct PassIo
{
    const float* inL = nullptr;   // null: read the frames
    const float* inR = nullptr;
    float* outL = nullptr;        // null: write the frames
    float* outR = nullptr;
    double* frames = nullptr;
};

template <bool FromFloats>
ZT_AVX2 inline __m128d passInput (const PassIo& io, int t) noexcept
{
    if constexpr (FromFloats)
        return _mm_cvtps_pd (_mm_setr_ps (io.inL[t], io.inR[t], 0.0f, 0.0f));
    else
        return _mm_load_pd (io.frames + 2 * t);
}

template <bool ToFloats>
ZT_AVX2 inline void passOutput (const PassIo& io, int t, __m128d y) noexcept
{
    if constexpr (ToFloats)
    {
        const __m128 out = _mm_cvtpd_ps (y);
        io.outL[t] = _mm_cvtss_f32 (out);
        io.outR[t] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, 1));
    }
    else
        _mm_store_pd (io.frames + 2 * t, y);
}

// P pairs of sections over n frames, from and to where io says (in place when both are the same).
// sections holds each pair's low and high section, the high one null where it passes its input.
template <int P, bool FromFloats, bool ToFloats>
ZT_AVX2 void wavefrontPass (const Wide* w, Packed* const* sections, const PassIo& io, int n) noexcept
{
    __m256d y[P], s1[P], s2[P];
    const __m128d zero = _mm_setzero_pd();
#pragma GCC unroll 4
    for (int p = 0; p < P; ++p)
    {
        const Packed* a = sections[2 * p];
        const Packed* b = sections[2 * p + 1];
        s1[p] = _mm256_set_m128d (b != nullptr ? _mm_load_pd (b->s1) : zero, _mm_load_pd (a->s1));
        s2[p] = _mm256_set_m128d (b != nullptr ? _mm_load_pd (b->s2) : zero, _mm_load_pd (a->s2));
        y[p] = _mm256_setzero_pd();
    }

    constexpr int depth = 2 * P - 1;  // the last section's frame lags the input by this many steps
    const int steps = n + depth;
    const int fullFrom = depth, fullTo = std::max (depth, n);
    int t = 0;
    for (; t < std::min (fullFrom, steps); ++t)
    {
        wavefrontStep<P, true> (w, t < n ? passInput<FromFloats> (io, t) : zero, y, s1, s2, t, n);
        if (t >= depth)
            passOutput<ToFloats> (io, t - depth, _mm256_extractf128_pd (y[P - 1], 1));
    }
    for (; t < fullTo; ++t)
    {
        wavefrontStep<P, false> (w, passInput<FromFloats> (io, t), y, s1, s2, t, n);
        passOutput<ToFloats> (io, t - depth, _mm256_extractf128_pd (y[P - 1], 1));
    }
    for (; t < steps; ++t)
    {
        wavefrontStep<P, true> (w, t < n ? passInput<FromFloats> (io, t) : zero, y, s1, s2, t, n);
        if (t >= depth)
            passOutput<ToFloats> (io, t - depth, _mm256_extractf128_pd (y[P - 1], 1));
    }

#pragma GCC unroll 4
    for (int p = 0; p < P; ++p)
    {
        Packed* a = sections[2 * p];
        Packed* b = sections[2 * p + 1];
        _mm_store_pd (a->s1, _mm256_castpd256_pd128 (s1[p]));
        _mm_store_pd (a->s2, _mm256_castpd256_pd128 (s2[p]));
        if (b != nullptr)
        {
            _mm_store_pd (b->s1, _mm256_extractf128_pd (s1[p], 1));
            _mm_store_pd (b->s2, _mm256_extractf128_pd (s2[p], 1));
        }
    }
}

template <bool FromFloats, bool ToFloats>
ZT_AVX2 void wavefrontPassOf (int pairs, const Wide* w, Packed* const* members, const PassIo& io, int n) noexcept
{
    switch (pairs)
    {
        case 1: wavefrontPass<1, FromFloats, ToFloats> (w, members, io, n); break;
        case 2: wavefrontPass<2, FromFloats, ToFloats> (w, members, io, n); break;
        case 3: wavefrontPass<3, FromFloats, ToFloats> (w, members, io, n); break;
        default: wavefrontPass<4, FromFloats, ToFloats> (w, members, io, n); break;
    }
}

ZT_AVX2 void runFramesAvx2 (Packed* packed, const Wide* wide, int sections, float* left, float* right, int start,
                            int end) noexcept
{
    // A run of one pass reads and writes the channels directly; longer runs keep the signal in
    // double precision between their passes.
    alignas (32) double frames[2 * tileFrames];
    for (int from = start; from < end; from += tileFrames)
    {
        const int n = std::min (tileFrames, end - from);
        PassIo io;
        io.frames = frames;
        for (int first = 0; first < sections; first += 2 * passPairs)
        {
            const int count = std::min (2 * passPairs, sections - first);
            const int pairs = (count + 1) / 2;
            Packed* members[2 * passPairs] {};
            for (int p = 0; p < pairs; ++p)
            {
                members[2 * p] = packed + first + p;
                members[2 * p + 1] = pairs + p < count ? packed + first + pairs + p : nullptr;
            }
            const Wide* w = wide + first / 2;
            const bool fromFloats = first == 0, toFloats = first + count == sections;
            io.inL = fromFloats ? left + from : nullptr;
            io.inR = fromFloats ? right + from : nullptr;
            io.outL = toFloats ? left + from : nullptr;
            io.outR = toFloats ? right + from : nullptr;
            if (fromFloats && toFloats)
                wavefrontPassOf<true, true> (pairs, w, members, io, n);
            else if (fromFloats)
                wavefrontPassOf<true, false> (pairs, w, members, io, n);
            else if (toFloats)
                wavefrontPassOf<false, true> (pairs, w, members, io, n);
            else
                wavefrontPassOf<false, false> (pairs, w, members, io, n);
        }
    }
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
    {
        // The pairs of each pass of eight sections, section p of a pass of 2P beside section
        // P + p; with an odd count the last high half passes its input unchanged.
        for (int k = 0; k < sectionCount; k += 2)
        {
            auto& w = wide[k / 2];
            const int first = k - k % (2 * passPairs);
            const int pairs = (std::min (2 * passPairs, sectionCount - first) + 1) / 2;
            const int p = (k - first) / 2;
            const Packed& a = packed[first + p];
            const Packed* b = pairs + p < std::min (2 * passPairs, sectionCount - first) ? &packed[first + pairs + p] : nullptr;
            const auto fill = [] (double* to, const double* lo, const double* hi, double pass)
            {
                to[0] = lo[0];
                to[1] = lo[1];
                to[2] = hi != nullptr ? hi[0] : pass;
                to[3] = hi != nullptr ? hi[1] : pass;
            };
            fill (w.d0, a.d0, b != nullptr ? b->d0 : nullptr, 1.0);
            fill (w.d1, a.d1, b != nullptr ? b->d1 : nullptr, 0.0);
            fill (w.d2, a.d2, b != nullptr ? b->d2 : nullptr, 0.0);
            fill (w.c11, a.c11, b != nullptr ? b->c11 : nullptr, 0.0);
            fill (w.e1, a.e1, b != nullptr ? b->e1 : nullptr, 0.0);
            fill (w.c21, a.c21, b != nullptr ? b->c21 : nullptr, 0.0);
            fill (w.e2, a.e2, b != nullptr ? b->e2 : nullptr, 0.0);
        }
        runFramesAvx2 (packed, wide, sectionCount, left, right, start, end);
    }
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
