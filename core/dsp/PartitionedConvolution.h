#pragma once

namespace zt
{
// The multiply-add of a uniformly partitioned convolution: the transform of one output block is
// the sum, over the partitions, of a past input block's transform times the kernel's transform of
// that partition. Each transform is `bins` interleaved complex floats (re, im).
//
// acc[b] = sum over j < partitions of line[(first + j) mod lineLength][b] x kernel[j][b], where
// `line` holds lineLength transforms back to back (a ring of past input blocks) and `kernel` holds
// `partitions` transforms back to back. acc is overwritten.
//
// Runs on the kernel path chosen at load (VectorKernels.h): the baseline sums each bin's products
// in partition order with separate multiplies and adds; the AVX2 path four bins at a time with
// fused multiply-adds, so the two agree to float precision, not bit for bit.
void partitionedMultiplyAccumulate (float* acc, const float* line, int first, int lineLength, const float* kernel,
                                    int partitions, int bins) noexcept;
} // namespace zt
