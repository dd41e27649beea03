#pragma once

// The C library's sine of a batch of floats, for modulators whose sines reach the output through
// read positions and gains that would carry a last-bit change (a delay's read position at a long
// time moves by a few thousandths of a sample per unit in the last place of its sine).
//
// The baseline path calls the library value by value. With AVX2 and FMA (VectorKernels.h decides,
// once at load) four values go at a time through the reduction and the two polynomials the GNU C
// library's sinf evaluates on such CPUs, operation for operation, fused where it fuses: the same
// float for every argument below 120 in magnitude (a test checks a dense sweep against the
// library). With AVX-512F, eight values go at a time through the same operations. Larger
// arguments, infinities and NaN take the library call.
//
// Real-time safe: no allocation, no state. In and out may be the same array.
namespace zt
{
// y[i] = std::sin (x[i]) for i < n.
void sinBatch (const float* x, float* y, int n) noexcept;
} // namespace zt
