#pragma once

#include "core/dsp/VectorKernels.h"
#include <cstring>

namespace zt
{
// sum over i < n of x[i] k[i], sixteen products at a time in four independent sums, so the chains
// of dependent additions stay short: the baseline path of dotProduct().
inline float dotProductBaseline (const float* x, const float* k, int n) noexcept
{
    using Float4 = float __attribute__ ((vector_size (16)));
    const auto load = [] (const float* p) noexcept
    {
        Float4 v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    };

    Float4 a {}, b {}, c {}, d {};
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        a += load (x + i) * load (k + i);
        b += load (x + i + 4) * load (k + i + 4);
        c += load (x + i + 8) * load (k + i + 8);
        d += load (x + i + 12) * load (k + i + 12);
    }
    for (; i + 4 <= n; i += 4)
        a += load (x + i) * load (k + i);
    const Float4 all = (a + b) + (c + d);
    float sum = (all[0] + all[1]) + (all[2] + all[3]);
    for (; i < n; ++i)
        sum += x[i] * k[i];
    return sum;
}

// sum over i < n of x[i] k[i] on the kernel path chosen at load (VectorKernels.h). The FIR paths
// of the oversamplers and interpolators use it.
inline float dotProduct (const float* x, const float* k, int n) noexcept
{
    if (vectorKernels::useAvx2())
        return vectorKernels::dotProductAvx2 (x, k, n);
    return dotProductBaseline (x, k, n);
}
} // namespace zt
