#include "core/dsp/Fir4xTiledRunKernels.h"

#include "core/dsp/VectorKernels.h"
#include <algorithm>
#include <immintrin.h>

namespace zt
{
namespace vectorKernels
{
namespace
{
// Four phase vectors of eight samples each to 32 floats sample-major: the four phases of each
// sample in turn.
__attribute__ ((target ("avx2,fma"))) inline void storeSampleMajor (const __m256 (&phase)[4], float* o) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (phase[0], phase[1]), t1 = _mm256_unpackhi_ps (phase[0], phase[1]);
    const __m256 t2 = _mm256_unpacklo_ps (phase[2], phase[3]), t3 = _mm256_unpackhi_ps (phase[2], phase[3]);
    const __m256 s04 = _mm256_shuffle_ps (t0, t2, 0x44), s15 = _mm256_shuffle_ps (t0, t2, 0xee);
    const __m256 s26 = _mm256_shuffle_ps (t1, t3, 0x44), s37 = _mm256_shuffle_ps (t1, t3, 0xee);
    _mm256_storeu_ps (o, _mm256_permute2f128_ps (s04, s15, 0x20));
    _mm256_storeu_ps (o + 8, _mm256_permute2f128_ps (s26, s37, 0x20));
    _mm256_storeu_ps (o + 16, _mm256_permute2f128_ps (s04, s15, 0x31));
    _mm256_storeu_ps (o + 24, _mm256_permute2f128_ps (s26, s37, 0x31));
}
} // namespace

// Sixteen samples by four phases in eight accumulators; per tap two input loads and four
// coefficient broadcasts feed eight fused multiply-adds.
__attribute__ ((target ("avx2,fma"))) int fir4xInterpolateTilesAvx2 (const float* window, int count, const Fir4xPhaseTable& table,
                                                                     float* out) noexcept
{
    int j = 0;
    for (; j + 16 <= count; j += 16)
    {
        const float* x = window + j + 1;
        __m256 lo[4], hi[4];
        {
            const __m256 x0 = _mm256_loadu_ps (x), x1 = _mm256_loadu_ps (x + 8);
            for (int p = 0; p < 4; ++p)
            {
                const __m256 c = _mm256_set1_ps (table.phase[p][0]);
                lo[p] = _mm256_mul_ps (x0, c);
                hi[p] = _mm256_mul_ps (x1, c);
            }
        }
        for (int i = 1; i < 32; ++i)
        {
            const __m256 x0 = _mm256_loadu_ps (x + i), x1 = _mm256_loadu_ps (x + i + 8);
            for (int p = 0; p < 4; ++p)
            {
                const __m256 c = _mm256_set1_ps (table.phase[p][i]);
                lo[p] = _mm256_fmadd_ps (x0, c, lo[p]);
                hi[p] = _mm256_fmadd_ps (x1, c, hi[p]);
            }
        }
        const __m256 last = _mm256_set1_ps (table.lastTap);
        lo[0] = _mm256_fmadd_ps (_mm256_loadu_ps (window + j), last, lo[0]);
        hi[0] = _mm256_fmadd_ps (_mm256_loadu_ps (window + j + 8), last, hi[0]);
        storeSampleMajor (lo, out + 4 * j);
        storeSampleMajor (hi, out + 4 * j + 32);
    }
    return j;
}

// Thirty-two outputs in four vectors, the even and the odd taps in separate accumulators (eight
// chains, enough to hide the fused multiply-add's latency); per tap four input loads and one
// broadcast feed four fused multiply-adds.
__attribute__ ((target ("avx2,fma"))) int fir4xDecimateTilesAvx2 (const float* const* phases, int count, const float* kernel,
                                                                  float* out) noexcept
{
    int j = 0;
    for (; j + 32 <= count; j += 32)
    {
        __m256 even[4], odd[4];
        {
            const __m256 c0 = _mm256_set1_ps (kernel[0]), c1 = _mm256_set1_ps (kernel[1]);
            for (int t = 0; t < 4; ++t)
            {
                even[t] = _mm256_mul_ps (_mm256_loadu_ps (phases[0] + j + 8 * t), c0);
                odd[t] = _mm256_mul_ps (_mm256_loadu_ps (phases[1] + j + 8 * t), c1);
            }
        }
        for (int l = 2; l < 128; l += 2)
        {
            const float* pe = phases[l & 3] + j + (l >> 2);
            const float* po = phases[(l + 1) & 3] + j + ((l + 1) >> 2);
            const __m256 ce = _mm256_set1_ps (kernel[l]), co = _mm256_set1_ps (kernel[l + 1]);
            for (int t = 0; t < 4; ++t)
            {
                even[t] = _mm256_fmadd_ps (_mm256_loadu_ps (pe + 8 * t), ce, even[t]);
                odd[t] = _mm256_fmadd_ps (_mm256_loadu_ps (po + 8 * t), co, odd[t]);
            }
        }
        const __m256 c128 = _mm256_set1_ps (kernel[128]);
        for (int t = 0; t < 4; ++t)
        {
            even[t] = _mm256_fmadd_ps (_mm256_loadu_ps (phases[0] + j + 32 + 8 * t), c128, even[t]);
            _mm256_storeu_ps (out + j + 8 * t, _mm256_add_ps (even[t], odd[t]));
        }
    }
    return j;
}
} // namespace vectorKernels

namespace
{
// The rest of a run on the AVX2 path goes through one more tile on zero-padded copies: the lanes
// of a tile do not mix, so each output gets the same bits as inside a whole tile, and a run's
// results do not depend on how the runs were split. rows are the run's input rows (32 values
// before each output sample's own); tiles (paddedRows, tileOut) runs one tile of tileSamples.
template <int rowCount, int tileSamples, int outputsPerSample, typename Tiles>
void finishInPaddedTile (const float* const* rows, int count, int done, float* out, Tiles&& tiles) noexcept
{
    const int rest = count - done;
    if (rest == 0)
        return;
    float padded[rowCount][32 + tileSamples] {};
    const float* paddedRows[rowCount];
    for (int r = 0; r < rowCount; ++r)
    {
        std::copy (rows[r] + done, rows[r] + done + 32 + rest, padded[r]);
        paddedRows[r] = padded[r];
    }
    float tileOut[outputsPerSample * tileSamples];
    tiles (paddedRows, tileOut);
    std::copy (tileOut, tileOut + outputsPerSample * rest, out + outputsPerSample * done);
}
} // namespace

void fir4xInterpolateRunTiled (const float* window, int count, const Fir4xPhaseTable& table, float* out) noexcept
{
    if (! vectorKernels::useAvx2())
        return fir4xInterpolateRun (window, count, table, out);
    const int done = vectorKernels::fir4xInterpolateTilesAvx2 (window, count, table, out);
    finishInPaddedTile<1, 16, 4> (&window, count, done, out, [&table] (const float* const* rows, float* tileOut) {
        vectorKernels::fir4xInterpolateTilesAvx2 (rows[0], 16, table, tileOut);
    });
}

void fir4xDecimateRunTiled (const float* const* phases, int count, const float* kernel, float* out) noexcept
{
    if (! vectorKernels::useAvx2())
        return fir4xDecimateRun (phases, count, kernel, out);
    const int done = vectorKernels::fir4xDecimateTilesAvx2 (phases, count, kernel, out);
    finishInPaddedTile<4, 32, 1> (phases, count, done, out, [kernel] (const float* const* rows, float* tileOut) {
        vectorKernels::fir4xDecimateTilesAvx2 (rows, 32, kernel, tileOut);
    });
}
} // namespace zt
