#pragma once

// Eight floats at a time: natural logarithm and exponential for per-sample gain work, written with
// GCC's vector extensions so that the compiler maps them onto whatever vector width the build
// targets (two four-float halves on the x86-64 baseline). Both agree with the library's scalar
// logf and expf to within about two units in the last place over the ranges they are used for;
// they are not for NaN, infinite or non-positive (log) arguments.
#include <cstring>

// The functions are inline: that a 32-byte vector is passed differently with and without AVX
// concerns no call here. GCC reports it where the inline functions are emitted, at the end of the
// including file, so the warning stays off from here on rather than being restored at the end.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zt::vmath
{
using Float8 = float __attribute__ ((vector_size (32)));
using Int8 = int __attribute__ ((vector_size (32)));

inline Float8 splat (float v) noexcept { return Float8 {} + v; }

inline Float8 load (const float* p) noexcept
{
    Float8 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void store (float* p, Float8 v) noexcept { std::memcpy (p, &v, sizeof (v)); }

inline Float8 min (Float8 a, Float8 b) noexcept { return a < b ? a : b; }
inline Float8 max (Float8 a, Float8 b) noexcept { return a > b ? a : b; }

// ln (x) for positive normal x: x = m 2^e with m in [sqrt(1/2), sqrt(2)), a minimax polynomial in
// m - 1 and the exponent added back in two parts.
inline Float8 log (Float8 x) noexcept
{
    Int8 bits;
    std::memcpy (&bits, &x, sizeof (bits));
    Int8 e = ((bits >> 23) & 0xff) - 126;
    const Int8 mantissaBits = (bits & 0x007fffff) | 0x3f000000; // m in [0.5, 1)
    Float8 m;
    std::memcpy (&m, &mantissaBits, sizeof (m));
    const auto small = m < splat (0.707106781186547524f);
    e = small ? e - 1 : e;
    m = (small ? m + m : m) - 1.0f;

    const Float8 z = m * m;
    Float8 y = splat (7.0376836292e-2f);
    y = y * m - 1.1514610310e-1f;
    y = y * m + 1.1676998740e-1f;
    y = y * m - 1.2420140846e-1f;
    y = y * m + 1.4249322787e-1f;
    y = y * m - 1.6668057665e-1f;
    y = y * m + 2.0000714765e-1f;
    y = y * m - 2.4999993993e-1f;
    y = y * m + 3.3333331174e-1f;
    y = y * m * z;
    const Float8 fe = __builtin_convertvector (e, Float8);
    y = y + fe * -2.12194440e-4f;
    y = y - 0.5f * z;
    return (m + y) + fe * 0.693359375f;
}

// e^x for x in -87 .. 88: x = n ln 2 + r with |r| <= ln 2 / 2, a polynomial in r and 2^n put into
// the exponent bits.
inline Float8 exp (Float8 x) noexcept
{
    x = min (max (x, splat (-87.0f)), splat (88.0f));
    const Float8 fx = x * 1.44269504088896341f;
    const Int8 n = __builtin_convertvector (fx + (fx < 0.0f ? splat (-0.5f) : splat (0.5f)), Int8); // nearest
    const Float8 fn = __builtin_convertvector (n, Float8);
    const Float8 r = (x - fn * 0.693359375f) - fn * -2.12194440e-4f;

    Float8 p = splat (1.9875691500e-4f);
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * (r * r) + r + 1.0f;

    const Int8 scaleBits = (n + 127) << 23;
    Float8 scale;
    std::memcpy (&scale, &scaleBits, sizeof (scale));
    return p * scale;
}
} // namespace zt::vmath
