#pragma once

// Batches of logarithms and powers of two for per-sample work that does not feed back on itself:
// log1p and the even antiderivative of the rational tanh (rationalTanhIntegral in core/Shapers.h)
// in double precision, log2 and exp2 of floats.
//
// The baseline path calls the library sample by sample. With AVX2 (VectorKernels.h decides, once
// at load) four values go at a time through a logarithm of the classic reduced-argument form or a
// polynomial power of two, in double precision (within a unit in the last place of a double), and
// everything around them keeps the scalar code's operations and order (no fused multiply-add). The
// double paths agree with the library's to a unit or two in the last place; the float ones round
// from nearly exact doubles, so they differ from the library's float functions at most by one unit
// in the last place, and rarely. Arguments outside the kernels' ranges (NaN, infinities, zero or
// negative logarithms) take the library call on both paths.
//
// Real-time safe: no allocation, no state. In and out may be the same array.
namespace zt
{
// y[i] = log1p (x[i]) for i < n.
void log1pBatch (const double* x, double* y, int n) noexcept;

// y[i] = log1p (exp (x[i])) for i < n. The vector path takes e^x as a power of two of x log2 (e),
// which adds a relative error of about |x| units in the last place to e^x: for x <= 0 the result
// stays within about 1e-16 of the library's (absolute). Arguments outside [-700, 700] take the
// library on both paths.
void log1pExpBatch (const double* x, double* y, int n) noexcept;

// y[i] = std::sqrt (x[i]) for i < n, two or four at a time (square roots are correctly rounded,
// so the bits are the library's); without the library's errno, a negative x gives NaN.
void sqrtBatch (const double* x, double* y, int n) noexcept;

// y[i] = rationalTanhIntegral (x[i]) for i < n.
void rationalTanhIntegralBatch (const double* x, double* y, int n) noexcept;

// y[i] = 0.5 * (rationalTanhIntegral (x[i]) + sqrt (1 + x[i] * x[i]) - 1) for i < n, in one pass,
// every step rounded as that scalar expression rounds it (x and y may be the same array).
void rationalTanhIntegralHalfRootBatch (const double* x, double* y, int n) noexcept;

// y[i] = oddShaperIntegral (x[i], 1) = rationalTanhIntegral (x[i]) - log1p (x[i]^2) / 2 for i < n.
// The vector path takes one logarithm per value where the scalar form takes two: it agrees with
// the scalar form to a few 1e-16 absolutely (the two terms cancel for small x, so not to the last
// place of a small result).
void oddShaperIntegralBatch (const double* x, double* y, int n) noexcept;

// y[i] = std::log2 (x[i]) for i < n.
void log2Batch (const float* x, float* y, int n) noexcept;

// y[i] = std::exp2 (x[i]) for i < n.
void exp2Batch (const float* x, float* y, int n) noexcept;
} // namespace zt
