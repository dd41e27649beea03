/*
 * Sums the products of past input spectra and kernel partitions into one output spectrum.
 * partitionedMultiplyAccumulate() clears the result, finds each partition's block in the ring and
 * hands the pairs to a kernel: two partitions per call with AVX2, one otherwise.
 */
#include "core/dsp/PartitionedConvolution.h"

#include "core/dsp/VectorKernels.h"
#include <immintrin.h>

namespace zt
{
namespace
{
// acc += x k over a run of complex bins, written out so no library NaN handling gets in the way.
inline void multiplyAccumulateBaseline (float* acc, const float* x, const float* k, int bins) noexcept
{
    // acc must not overlap x or k: acc[i] is written before x[i] and k[i] are read again for the
    // imaginary part.
    for (int i = 0; i < 2 * bins; i += 2)
    {
        acc[i] += x[i] * k[i] - x[i + 1] * k[i + 1];
        acc[i + 1] += x[i] * k[i + 1] + x[i + 1] * k[i];
    }
}

#define ZT_AVX2 __attribute__ ((target ("avx2,fma")))

// Four complex products x k added to acc: re = xr kr - xi ki, im = xr ki + xi kr.
ZT_AVX2 inline __m256 complexMultiplyAdd (__m256 acc, __m256 x, __m256 k) noexcept
{
    const __m256 xr = _mm256_moveldup_ps (x);
    const __m256 xi = _mm256_movehdup_ps (x);
    const __m256 swapped = _mm256_permute_ps (k, 0xb1); // ki kr per bin
    // fmaddsub subtracts in the even lanes and adds in the odd ones, which gives xr kr - xi ki and
    // xr ki + xi kr in one step.
    return _mm256_add_ps (acc, _mm256_fmaddsub_ps (xr, k, _mm256_mul_ps (xi, swapped)));
}

// Two partitions a pass: acc is read and written once for both.
ZT_AVX2 void multiplyAccumulateAvx2 (float* acc, const float* x0, const float* k0, const float* x1, const float* k1,
                                     int bins) noexcept
{
    const int floats = 2 * bins;
    int i = 0;
    // Takes eight bins a pass and leaves the rest to the scalar loop: 513 bins are 1026 floats, so
    // 64 passes cover 1024 and one bin remains.
    for (; i + 16 <= floats; i += 16)
    {
        __m256 a = _mm256_loadu_ps (acc + i);
        __m256 b = _mm256_loadu_ps (acc + i + 8);
        a = complexMultiplyAdd (a, _mm256_loadu_ps (x0 + i), _mm256_loadu_ps (k0 + i));
        b = complexMultiplyAdd (b, _mm256_loadu_ps (x0 + i + 8), _mm256_loadu_ps (k0 + i + 8));
        if (x1 != nullptr)
        {
            a = complexMultiplyAdd (a, _mm256_loadu_ps (x1 + i), _mm256_loadu_ps (k1 + i));
            b = complexMultiplyAdd (b, _mm256_loadu_ps (x1 + i + 8), _mm256_loadu_ps (k1 + i + 8));
        }
        _mm256_storeu_ps (acc + i, a);
        _mm256_storeu_ps (acc + i + 8, b);
    }
    for (; i < floats; i += 2)
    {
        float re = acc[i], im = acc[i + 1];
        re = __builtin_fmaf (x0[i], k0[i], re - x0[i + 1] * k0[i + 1]);
        im = __builtin_fmaf (x0[i], k0[i + 1], im + x0[i + 1] * k0[i]);
        if (x1 != nullptr)
        {
            re = __builtin_fmaf (x1[i], k1[i], re - x1[i + 1] * k1[i + 1]);
            im = __builtin_fmaf (x1[i], k1[i + 1], im + x1[i + 1] * k1[i]);
        }
        acc[i] = re;
        acc[i + 1] = im;
    }
}
} // namespace

void partitionedMultiplyAccumulate (float* acc, const float* line, int first, int lineLength, const float* kernel,
                                    int partitions, int bins) noexcept
{
    for (int i = 0; i < 2 * bins; ++i)
        acc[i] = 0.0f;
    // Wraps round the ring: with first 6 and lineLength 8, partition 3 reads block 1. The offset
    // is multiplied as size_t so that long lines do not overflow int.
    const auto block = [&] (int j) { return line + (size_t) (2 * bins) * (size_t) ((first + j) % lineLength); };
    const auto kernelOf = [&] (int j) { return kernel + (size_t) (2 * bins) * (size_t) j; };

    if (vectorKernels::useAvx2())
    {
        int j = 0;
        for (; j + 2 <= partitions; j += 2)
            multiplyAccumulateAvx2 (acc, block (j), kernelOf (j), block (j + 1), kernelOf (j + 1), bins);
        // An odd partition count leaves one over; the null second pair makes the kernel skip its
        // half.
        if (j < partitions)
            multiplyAccumulateAvx2 (acc, block (j), kernelOf (j), nullptr, nullptr, bins);
        return;
    }
    for (int j = 0; j < partitions; ++j)
        multiplyAccumulateBaseline (acc, block (j), kernelOf (j), bins);
}
} // namespace zt
