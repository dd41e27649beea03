#include "core/dsp/GrainOverlapAdd.h"
#include "core/dsp/CatmullRomSse.h"
#include "core/dsp/StereoLanes.h"
#include "core/dsp/VectorKernels.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <immintrin.h>

namespace zt
{
namespace
{
// The four window rotations: lane j starts at sample first + j (lanes 1 .. 3 one step of the
// rotation after the lane before) and every lane steps four samples at a time.
struct WindowLanes
{
    alignas (32) double cosine[4], sine[4];
    double cos4 = 1.0, sin4 = 0.0;

    WindowLanes (double firstPhase, double step) noexcept
    {
        const double stepCos = std::cos (step), stepSin = std::sin (step);
        cosine[0] = std::cos (firstPhase);
        sine[0] = std::sin (firstPhase);
        for (int j = 1; j < 4; ++j)
        {
            cosine[j] = cosine[j - 1] * stepCos - sine[j - 1] * stepSin;
            sine[j] = sine[j - 1] * stepCos + cosine[j - 1] * stepSin;
        }
        cos4 = std::cos (4.0 * step);
        sin4 = std::sin (4.0 * step);
    }

    // The window of lane j's sample, and the lane moved on by four samples.
    float take (int j) noexcept
    {
        const float w = 0.5f + 0.5f * (float) cosine[j];
        const double nextCos = cosine[j] * cos4 - sine[j] * sin4;
        sine[j] = sine[j] * cos4 + cosine[j] * sin4;
        cosine[j] = nextCos;
        return w;
    }
};

// One output sample t of the grain with window w.
inline void addSample (const GrainRings& r, std::int64_t t, float w, double centre, double readStart, double stretch,
                       float gain) noexcept
{
    const float g = w * gain;
    const double p = ((double) t - centre) * stretch + readStart;
    const double pFloor = std::floor (p);
    const std::int64_t p0 = (std::int64_t) pFloor;
    const float u = (float) (p - pFloor);
    const int k = (int) (t & r.outputMask);
    const int mask = r.inputMask;
    if (r.numChannels == 2)
    {
        // Both channels side by side in two lanes, with the same operations in the same order.
        const auto pair = [&r] (std::int64_t i) { return stereoLanes::load (r.input[0], r.input[1], (size_t) i); };
        const __m128 x0 = pair (p0 & mask);
        __m128 sample = x0;
        if (u >= 1.0e-6f)
            sample = catmullRomFour (pair ((p0 - 1) & mask), x0, pair ((p0 + 1) & mask), pair ((p0 + 2) & mask),
                                     _mm_set1_ps (u));
        const __m128 acc = _mm_add_ps (stereoLanes::load (r.output[0], r.output[1], (size_t) k),
                                       _mm_mul_ps (sample, _mm_set1_ps (g)));
        stereoLanes::store (r.output[0] + k, r.output[1] + k, acc);
    }
    else
    {
        const float* x = r.input[0];
        const float x0 = x[p0 & mask];
        float sample = x0;
        if (u >= 1.0e-6f)
            sample = _mm_cvtss_f32 (catmullRomFour (_mm_set_ss (x[(p0 - 1) & mask]), _mm_set_ss (x0),
                                                    _mm_set_ss (x[(p0 + 1) & mask]), _mm_set_ss (x[(p0 + 2) & mask]),
                                                    _mm_set_ss (u)));
        r.output[0][k] += sample * g;
    }
    r.windowSum[k] += w;
}

#define ZT_AVX2_NOFMA __attribute__ ((target ("avx2")))

// The four taps of four read positions: consecutive positions inside the ring as four loads, any
// other as gathers.
ZT_AVX2_NOFMA inline void loadTaps (const float* x, __m128i index, bool consecutive, int mask, __m128 taps[4]) noexcept
{
    if (consecutive)
    {
        const float* at = x + _mm_cvtsi128_si32 (index);
        for (int m = 0; m < 4; ++m)
            taps[m] = _mm_loadu_ps (at + m - 1);
        return;
    }
    for (int m = 0; m < 4; ++m)
        taps[m] = _mm_i32gather_ps (x, _mm_and_si128 (_mm_add_epi32 (index, _mm_set1_epi32 (m - 1)), _mm_set1_epi32 (mask)), 4);
}

ZT_AVX2_NOFMA void overlapAddAvx2 (const GrainRings& r, std::int64_t first, std::int64_t last, double centre,
                                   double readStart, double stretch, float gain, WindowLanes& lanes) noexcept
{
    // Read positions relative to a multiple of the input ring's size at or below the first
    // read, so they fit in 32 bits and keep their place in the ring.
    const double firstRead = std::floor (((double) first - centre) * stretch + readStart);
    const std::int64_t base = ((std::int64_t) firstRead - 2) & ~(std::int64_t) r.inputMask;
    const int mask = r.inputMask;

    __m256d cosine = _mm256_load_pd (lanes.cosine), sine = _mm256_load_pd (lanes.sine);
    const __m256d cos4 = _mm256_set1_pd (lanes.cos4), sin4 = _mm256_set1_pd (lanes.sin4);
    __m256d time = _mm256_set_pd ((double) (first + 3), (double) (first + 2), (double) (first + 1), (double) first);
    const __m256d centreV = _mm256_set1_pd (centre), stretchV = _mm256_set1_pd (stretch);
    const __m256d readStartV = _mm256_set1_pd (readStart), baseV = _mm256_set1_pd ((double) base);
    const __m128 half = _mm_set1_ps (0.5f), gainV = _mm_set1_ps (gain);
    const __m128i ramp = _mm_setr_epi32 (0, 1, 2, 3);

    std::int64_t t = first;
    for (; t + 3 <= last; t += 4)
    {
        const __m128 w = _mm_add_ps (half, _mm_mul_ps (half, _mm256_cvtpd_ps (cosine)));
        const __m256d nextCos = _mm256_sub_pd (_mm256_mul_pd (cosine, cos4), _mm256_mul_pd (sine, sin4));
        sine = _mm256_add_pd (_mm256_mul_pd (sine, cos4), _mm256_mul_pd (cosine, sin4));
        cosine = nextCos;

        const __m256d p = _mm256_add_pd (_mm256_mul_pd (_mm256_sub_pd (time, centreV), stretchV), readStartV);
        time = _mm256_add_pd (time, _mm256_set1_pd (4.0));
        const __m256d pFloor = _mm256_floor_pd (p);
        const __m128 u = _mm256_cvtpd_ps (_mm256_sub_pd (p, pFloor));
        const __m128i index = _mm_and_si128 (_mm256_cvttpd_epi32 (_mm256_sub_pd (pFloor, baseV)), _mm_set1_epi32 (mask));

        const int k = (int) (t & r.outputMask);
        if (k + 3 > r.outputMask)
        {
            // The accumulators wrap inside these four: one sample at a time.
            alignas (16) float ws[4];
            _mm_store_ps (ws, w);
            for (int j = 0; j < 4; ++j)
                addSample (r, t + j, ws[j], centre, readStart, stretch, gain);
            continue;
        }

        const int index0 = _mm_cvtsi128_si32 (index);
        const bool consecutive = index0 >= 1 && index0 + 5 <= mask
                                 && _mm_movemask_epi8 (_mm_cmpeq_epi32 (index, _mm_add_epi32 (_mm_set1_epi32 (index0), ramp))) == 0xFFFF;
        const __m128 g = _mm_mul_ps (w, gainV);
        for (int ch = 0; ch < r.numChannels; ++ch)
        {
            __m128 taps[4];
            loadTaps (r.input[ch], index, consecutive, mask, taps);
            const __m128 sample = catmullRomFour (taps[0], taps[1], taps[2], taps[3], u);
            float* acc = r.output[ch] + k;
            _mm_storeu_ps (acc, _mm_add_ps (_mm_loadu_ps (acc), _mm_mul_ps (sample, g)));
        }
        float* sum = r.windowSum + k;
        _mm_storeu_ps (sum, _mm_add_ps (_mm_loadu_ps (sum), w));
    }

    // The last one to three samples from the lanes as they stand.
    _mm256_store_pd (lanes.cosine, cosine);
    _mm256_store_pd (lanes.sine, sine);
    for (int j = 0; t <= last; ++t, ++j)
        addSample (r, t, lanes.take (j), centre, readStart, stretch, gain);
}
} // namespace

void overlapAddGrain (const GrainRings& r, double centre, double halfLength, double readStart, double stretch,
                      float gain) noexcept
{
    const float phaseStep = 3.14159265f / (float) std::max (halfLength, 1.0);
    const std::int64_t first = (std::int64_t) std::ceil (centre - halfLength);
    const std::int64_t last = (std::int64_t) std::floor (centre + halfLength);
    WindowLanes lanes (((double) first - centre) * (double) phaseStep, (double) phaseStep);

    if (vectorKernels::useAvx2())
    {
        overlapAddAvx2 (r, first, last, centre, readStart, stretch, gain, lanes);
        return;
    }
    for (std::int64_t t = first; t <= last; ++t)
        addSample (r, t, lanes.take ((int) ((t - first) & 3)), centre, readStart, stretch, gain);
}
} // namespace zt
