/*
 * Interpolates and decimates whole runs of samples by four, computing several outputs per vector
 * and finishing the remainder one output at a time. The state types keep each line as 32 old
 * values followed by the run's new ones, so a kernel reads straight through without ring wrapping.
 * After the sums, the end of the line is moved to its front as history for the next run. Float
 * addition is not associative, so the order of the additions in each kernel is part of its result:
 * regrouping them would break bit equality with the per-sample path.
 */
#include "core/dsp/Fir4xRunKernels.h"

#include "core/dsp/DotProduct.h"
#include "core/dsp/VectorKernels.h"
#include <algorithm>
#include <cstring>
#include <immintrin.h>

namespace zt
{
namespace
{
using Float4 = float __attribute__ ((vector_size (16)));

// Copying through memcpy allows any float address; dereferencing a Float4 pointer would require
// 16-byte alignment, which window + j does not have in general.
inline Float4 load4 (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

// The baseline per-sample kernels' sums, four output samples side by side: lane l of a
// per-sample sum becomes a vector over the samples, added in the same order.
void interpolateRunBaseline (const float* window, int count, const Fir4xPhaseTable& t, float* out) noexcept
{
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        Float4 x[32];
        for (int m = 0; m < 32; ++m)
            x[m] = load4 (window + j + 1 + m);
        // Lane w is the oldest input of sample j + w, the one that only phase 0 uses.
        const Float4 oldest = load4 (window + j);
        for (int p = 0; p < 4; ++p)
        {
            const float* k = t.phase[p];
            Float4 s[4];
            for (int l = 0; l < 4; ++l)
            {
                // a and b follow the two sums of fir4xInterpolatePhases: for l = 1, a takes taps
                // 1, 9, 17, 25 and b takes taps 5, 13, 21, 29.
                Float4 a = x[l] * k[l], b = x[4 + l] * k[4 + l];
                for (int i = 8; i < 32; i += 8)
                {
                    a += x[i + l] * k[i + l];
                    b += x[i + 4 + l] * k[i + 4 + l];
                }
                s[l] = a + b;
            }
            Float4 total = (s[0] + s[1]) + (s[2] + s[3]);
            if (p == 0)
                total += oldest * t.lastTap;
            for (int w = 0; w < 4; ++w)
                out[4 * (j + w) + p] = total[w];
        }
    }
    // Up to three samples remain. Each needs the 33 inputs from window + j, so the last one ends
    // at window[count + 31], the final input held.
    for (; j < count; ++j)
        fir4xInterpolatePhases (window + j, t, out + 4 * j);
}

void decimateRunBaseline (const float* const* phases, int count, const float* kernel, float* out) noexcept
{
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        // dotProductBaseline over 129 taps: four sums of every sixteenth product, by lanes.
        Float4 lane[16];
        for (int l = 0; l < 16; ++l)
        {
            // Four-times sample 4 j + l lies in phase l & 3 at index j + (l >> 2): tap 6 reads
            // phases[2][j + 1]. Loading four values from there gives the same tap's input for four
            // successive outputs.
            Float4 acc = load4 (phases[l & 3] + j + (l >> 2)) * kernel[l];
            for (int i = 16; i < 128; i += 16)
                acc += load4 (phases[(i + l) & 3] + j + ((i + l) >> 2)) * kernel[i + l];
            lane[l] = acc;
        }
        Float4 all[4];
        for (int l = 0; l < 4; ++l)
            all[l] = (lane[l] + lane[4 + l]) + (lane[8 + l] + lane[12 + l]);
        Float4 sum = (all[0] + all[1]) + (all[2] + all[3]);
        // Tap 128 is left over from the groups of sixteen. Its sample is 32 places on in phase 0,
        // and the load ends at index j + 35, within the 32 + count values.
        sum += load4 (phases[0] + j + 32) * kernel[128];
        std::memcpy (out + j, &sum, sizeof (sum));
    }
    for (; j < count; ++j)
    {
        // The remaining outputs gather their samples from the four phases into one row, because
        // the dot product expects them contiguous.
        float x[129];
        for (int l = 0; l < 129; ++l)
            x[l] = phases[l & 3][j + (l >> 2)];
        out[j] = dotProductBaseline (x, kernel, 129);
    }
}
} // namespace

namespace vectorKernels
{
// The AVX2 per-sample kernels' sums (the same multiplies, fused multiply-adds and additions in
// the same order), eight output samples side by side.
__attribute__ ((target ("avx2,fma"))) void fir4xInterpolateRunAvx2 (const float* window, int count, const Fir4xPhaseTable& table,
                                                                    float* out) noexcept
{
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        __m256 x[32];
        // The furthest load ends at window[j + 39], which j + 8 <= count keeps within the 32 +
        // count inputs.
        for (int m = 0; m < 32; ++m)
            x[m] = _mm256_loadu_ps (window + j + 1 + m);
        __m256 total[4];
        for (int p = 0; p < 4; ++p)
        {
            const float* k = table.phase[p];
            __m256 a[8];
            for (int l = 0; l < 8; ++l)
            {
                const __m256 lo = _mm256_fmadd_ps (x[8 + l], _mm256_set1_ps (k[8 + l]), _mm256_mul_ps (x[l], _mm256_set1_ps (k[l])));
                const __m256 hi = _mm256_fmadd_ps (x[24 + l], _mm256_set1_ps (k[24 + l]), _mm256_mul_ps (x[16 + l], _mm256_set1_ps (k[16 + l])));
                a[l] = _mm256_add_ps (lo, hi);
            }
            // The pairing repeats the per-sample reduction: two rounds of horizontal adds inside
            // each half, then the low half plus the high half.
            __m256 sum = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (a[0], a[1]), _mm256_add_ps (a[2], a[3])),
                                        _mm256_add_ps (_mm256_add_ps (a[4], a[5]), _mm256_add_ps (a[6], a[7])));
            if (p == 0)
            {
                // The product is formed and rounded before the addition, as a separate step like
                // in fir4xInterpolatePhasesAvx2. One fused multiply-add would round only once and
                // could change the last bit.
                alignas (32) float product[8];
                _mm256_store_ps (product, _mm256_mul_ps (_mm256_loadu_ps (window + j), _mm256_set1_ps (table.lastTap)));
                sum = _mm256_add_ps (sum, _mm256_load_ps (product));
            }
            total[p] = sum;
        }
        // Phase-major to sample-major: the four phases of each of the eight samples in turn.
        const __m256 t0 = _mm256_unpacklo_ps (total[0], total[1]), t1 = _mm256_unpackhi_ps (total[0], total[1]);
        const __m256 t2 = _mm256_unpacklo_ps (total[2], total[3]), t3 = _mm256_unpackhi_ps (total[2], total[3]);
        // Each 128-bit half now holds the four phases of one sample: s04 has samples 0 and 4, s15
        // has 1 and 5. The permutes below therefore pick low halves (0x20) for samples 0 to 3 and
        // high halves (0x31) for 4 to 7.
        const __m256 s04 = _mm256_shuffle_ps (t0, t2, 0x44), s15 = _mm256_shuffle_ps (t0, t2, 0xee);
        const __m256 s26 = _mm256_shuffle_ps (t1, t3, 0x44), s37 = _mm256_shuffle_ps (t1, t3, 0xee);
        float* o = out + 4 * j;
        _mm256_storeu_ps (o, _mm256_permute2f128_ps (s04, s15, 0x20));
        _mm256_storeu_ps (o + 8, _mm256_permute2f128_ps (s26, s37, 0x20));
        _mm256_storeu_ps (o + 16, _mm256_permute2f128_ps (s04, s15, 0x31));
        _mm256_storeu_ps (o + 24, _mm256_permute2f128_ps (s26, s37, 0x31));
    }
    for (; j < count; ++j)
        fir4xInterpolatePhasesAvx2 (window + j, table, out + 4 * j);
}

__attribute__ ((target ("avx2,fma"))) void fir4xDecimateRunAvx2 (const float* const* phases, int count, const float* kernel,
                                                                 float* out) noexcept
{
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        // dotProductAvx2 over 129 taps: four sums a, b, c, d of every 32nd product (fused), the
        // last tap into b's first lane, then the horizontal sum of (a + b) + (c + d).
        __m256 v[8];
        for (int l = 0; l < 8; ++l)
        {
            __m256 acc[4];
            for (int q = 0; q < 4; ++q)
            {
                // q selects the accumulator and l the lane of the per-sample kernel: q = 1, l = 5
                // starts at tap 13, read from phases[1][j + 3], and goes on with taps 45, 77 and
                // 109.
                const int m = 8 * q + l;
                acc[q] = _mm256_mul_ps (_mm256_loadu_ps (phases[m & 3] + j + (m >> 2)), _mm256_set1_ps (kernel[m]));
                for (int i = 32; i < 128; i += 32)
                    acc[q] = _mm256_fmadd_ps (_mm256_loadu_ps (phases[(i + m) & 3] + j + ((i + m) >> 2)), _mm256_set1_ps (kernel[i + m]), acc[q]);
            }
            if (l == 0)
                acc[1] = _mm256_fmadd_ps (_mm256_loadu_ps (phases[0] + j + 32), _mm256_set1_ps (kernel[128]), acc[1]);
            v[l] = _mm256_add_ps (_mm256_add_ps (acc[0], acc[1]), _mm256_add_ps (acc[2], acc[3]));
        }
        __m256 four[4];
        for (int l = 0; l < 4; ++l)
            four[l] = _mm256_add_ps (v[l], v[4 + l]);
        // Lanes 0 and 2 are paired before 1 and 3, unlike in the baseline kernel; the two
        // groupings are not interchangeable.
        const __m256 sum = _mm256_add_ps (_mm256_add_ps (four[0], four[2]), _mm256_add_ps (four[1], four[3]));
        _mm256_storeu_ps (out + j, sum);
    }
    for (; j < count; ++j)
    {
        float x[129];
        for (int l = 0; l < 129; ++l)
            x[l] = phases[l & 3][j + (l >> 2)];
        out[j] = dotProductAvx2 (x, kernel, 129);
    }
}
} // namespace vectorKernels

void fir4xInterpolateRun (const float* window, int count, const Fir4xPhaseTable& table, float* out) noexcept
{
    if (vectorKernels::useAvx2())
        return vectorKernels::fir4xInterpolateRunAvx2 (window, count, table, out);
    interpolateRunBaseline (window, count, table, out);
}

void fir4xDecimateRun (const float* const* phases, int count, const float* kernel, float* out) noexcept
{
    if (vectorKernels::useAvx2())
        return vectorKernels::fir4xDecimateRunAvx2 (phases, count, kernel, out);
    decimateRunBaseline (phases, count, kernel, out);
}

//==============================================================================
void Fir4xRunInterpolator::prepare (int newMaxRun)
{
    // At least one sample of room is kept even for a zero or negative length. Assigning also
    // zeroes the line, so the first run starts from silence.
    maxRun = std::max (1, newMaxRun);
    for (auto& l : line)
        l.assign ((size_t) (history + maxRun), 0.0f);
}

void Fir4xRunInterpolator::reset() noexcept
{
    for (auto& l : line)
        std::fill (l.begin(), l.end(), 0.0f);
}

void Fir4xRunInterpolator::interpolate (int ch, int count, const Fir4xPhaseTable& table, float* out,
                                        Fir4xInterpolateSums sums) noexcept
{
    // The sums must come first, since skip() overwrites the front of the line they read. The
    // caller has already put count values, at most maxRun, at input (ch).
    sums (line[ch].data(), count, table, out);
    skip (ch, count);
}

void Fir4xRunInterpolator::skip (int ch, int count) noexcept
{
    float* l = line[ch].data();
    // Source and destination overlap when count is below 32, hence memmove. With count = 8,
    // elements 8 to 39 move to 0 to 31, so 24 old inputs and the 8 new ones remain; with count = 0
    // nothing changes.
    std::memmove (l, l + count, sizeof (float) * (size_t) history);
}

//==============================================================================
void Fir4xRunDecimator::prepare (int newMaxRun)
{
    maxRun = std::max (1, newMaxRun);
    for (auto& channel : lines)
        for (auto& l : channel)
            l.assign ((size_t) (history + maxRun), 0.0f);
}

void Fir4xRunDecimator::reset() noexcept
{
    for (auto& channel : lines)
        for (auto& l : channel)
            std::fill (l.begin(), l.end(), 0.0f);
}

void Fir4xRunDecimator::decimate (int ch, const float* fourTimes, int count, const float* kernel, float* out,
                                  Fir4xDecimateSums sums) noexcept
{
    float* p[4] { lines[ch][0].data(), lines[ch][1].data(), lines[ch][2].data(), lines[ch][3].data() };
    // Splits the samples by phase behind the history: fourTimes[6] goes to p[2][33]. Output j ends
    // at tap 128 on fourTimes[4 j]; the three samples after it count only from the next output on,
    // as in the per-sample decimator. All input is copied before out is written.
    for (int j = 0; j < count; ++j)
        for (int q = 0; q < 4; ++q)
            p[q][history + j] = fourTimes[4 * j + q];
    sums (p, count, kernel, out);
    keepHistory (ch, count);
}

void Fir4xRunDecimator::storeSilence (int ch, int count) noexcept
{
    // The zeros take the place of a run's samples, so count must not exceed maxRun here either.
    for (auto& l : lines[ch])
        std::fill (l.begin() + history, l.begin() + history + count, 0.0f);
    keepHistory (ch, count);
}

void Fir4xRunDecimator::keepHistory (int ch, int count) noexcept
{
    // Each phase keeps its last 32 values, together the 128 four-times samples that precede the
    // next run's first one. That one completes the 129 taps.
    for (auto& l : lines[ch])
        std::memmove (l.data(), l.data() + count, sizeof (float) * (size_t) history);
}
} // namespace zt
