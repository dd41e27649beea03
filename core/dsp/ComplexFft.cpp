/*
 * A complex FFT for power-of-two sizes that works in radix-4 passes, with one closing radix-2 pass
 * when the order is odd. prepare lays out the passes, twiddle tables and work buffers, and must
 * run before any transform. Each pass reads one buffer and writes another with its outputs already
 * regrouped, so the result comes out in natural order without a bit-reversal step. The real-input
 * and real-output forms wrap the same passes. All transforms share the member buffers, so one
 * object cannot run two at once.
 */
#include "core/dsp/ComplexFft.h"
#include <emmintrin.h>
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Turns (re0, im0, re1, im1) into (im0, re0, im1, re1).
inline __m128 swapPairs (__m128 a) noexcept { return _mm_shuffle_ps (a, a, _MM_SHUFFLE (2, 3, 0, 1)); }

// a * w for two complex values, w given as (re, re) and (-im, im) pairs.
inline __m128 multiply (__m128 a, __m128 re, __m128 im) noexcept
{
    return _mm_add_ps (_mm_mul_ps (a, re), _mm_mul_ps (swapPairs (a), im));
}

// i v (forward) or -i v (inverse) for two complex values.
template <bool inverse>
inline __m128 rotateQuarter (__m128 v) noexcept
{
    // XOR with -0.0 flips a sign bit. After the swap a value is (im, re), so negating the first
    // lane gives (-im, re), which is i v; negating the second gives (im, -re), which is -i v.
    const __m128 sign = inverse ? _mm_setr_ps (0.0f, -0.0f, 0.0f, -0.0f) : _mm_setr_ps (-0.0f, 0.0f, -0.0f, 0.0f);
    return _mm_xor_ps (swapPairs (v), sign);
}

// std::complex<float> is laid out as two adjacent floats, so one register holds two values. The
// loads and stores are unaligned, so callers' buffers need no special alignment.
inline __m128 load (const std::complex<float>* p) noexcept { return _mm_loadu_ps (reinterpret_cast<const float*> (p)); }
inline void store (std::complex<float>* p, __m128 v) noexcept { _mm_storeu_ps (reinterpret_cast<float*> (p), v); }
inline __m128 broadcastPair (const float* p) noexcept
{
    // Moves eight bytes, the two floats stored for one twiddle, and repeats them in both halves so
    // that two values are multiplied by the same factor.
    const __m128 v = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p)));
    return _mm_movelh_ps (v, v);
}
} // namespace

void ComplexFft::prepare (int order)
{
    // Orders outside 1 to 16 are clamped, so n lies between 2 and 65536.
    order = std::clamp (order, 1, 16);
    n = 1 << order;
    passes.clear();
    forwardTwiddles.clear();
    inverseTwiddles.clear();

    // length times stride stays equal to n. For n = 32 the passes are length 32 at stride 1,
    // length 8 at stride 4, then length 2 at stride 16.
    for (int length = n, stride = 1; length > 1;)
    {
        Pass pass;
        pass.length = length;
        pass.stride = stride;
        // Dividing by four leaves a length of 2 only at the very end, so a radix-2 pass is the
        // last one. It needs no twiddles, as its only factor is 1.
        pass.radix = length == 2 ? 2 : 4;
        // Both tables grow by the same amount, so one offset serves both directions. A radix-4
        // pass adds six runs of 2 * quarter floats: for n = 16 the first pass takes 48, and the
        // second starts at offset 48.
        pass.twiddleOffset = (int) forwardTwiddles.size();
        if (pass.radix == 4)
        {
            // For each kind k = 1..3 two tables of L float pairs: (re, re) and (-im, im) of w^(k p).
            const int quarter = length / 4;
            for (int k = 1; k <= 3; ++k)
            {
                std::vector<float> re ((size_t) (2 * quarter)), im ((size_t) (2 * quarter)), inverseIm ((size_t) (2 * quarter));
                for (int p = 0; p < quarter; ++p)
                {
                    // Each angle is computed afresh in double and rounded to float only at the
                    // end, so errors do not build up along the table.
                    const double angle = twoPi * (double) (k * p) / (double) length;
                    const auto c = (float) std::cos (angle), s = (float) -std::sin (angle);
                    re[(size_t) (2 * p)] = re[(size_t) (2 * p + 1)] = c;
                    im[(size_t) (2 * p)] = -s, im[(size_t) (2 * p + 1)] = s;
                    inverseIm[(size_t) (2 * p)] = s, inverseIm[(size_t) (2 * p + 1)] = -s;
                }
                forwardTwiddles.insert (forwardTwiddles.end(), re.begin(), re.end());
                forwardTwiddles.insert (forwardTwiddles.end(), im.begin(), im.end());
                inverseTwiddles.insert (inverseTwiddles.end(), re.begin(), re.end());
                inverseTwiddles.insert (inverseTwiddles.end(), inverseIm.begin(), inverseIm.end());
            }
        }
        passes.push_back (pass);
        stride *= pass.radix;
        length /= pass.radix;
    }
    // run alternates between bufferA and bufferB; bufferC is kept for the real transforms, whose
    // data would otherwise be overwritten by the passes.
    for (auto* b : { &bufferA, &bufferB, &bufferC })
        b->assign ((size_t) n, Complex {});
}

template <bool inverse>
void ComplexFft::run (const Complex* in, Complex* out) noexcept
{
    // Only n = 2 and n = 4 have a single pass, which goes straight from in to out, so an in-place
    // call works from a copy. With more passes the first writes to bufferA, and out is untouched
    // until the last.
    if (in == out && passes.size() == 1)
    {
        std::copy (in, in + n, bufferA.data());
        in = bufferA.data();
    }
    const float* tables = inverse ? inverseTwiddles.data() : forwardTwiddles.data();
    const Complex* src = in;
    for (size_t index = 0; index < passes.size(); ++index)
    {
        const Pass& pass = passes[index];
        // For n = 64 the three passes go from in to bufferA, to bufferB, to out.
        Complex* dst = index + 1 == passes.size() ? out : (src == bufferA.data() ? bufferB.data() : bufferA.data());
        const int s = pass.stride;

        if (pass.radix == 2)
        {
            if (s == 1)
            {
                // Stride 1 here means n = 2: a single pair of points. In the vector branch the
                // stride is at least 4, so stepping by two fits exactly.
                const Complex a = src[0], b = src[1];
                dst[0] = a + b;
                dst[1] = a - b;
            }
            else
                for (int q = 0; q < s; q += 2)
                {
                    const __m128 a = load (src + q), b = load (src + q + s);
                    store (dst + q, _mm_add_ps (a, b));
                    store (dst + q + s, _mm_sub_ps (a, b));
                }
        }
        else if (pass.length == 4 && s == 1)
        {
            // The whole transform is four points.
            const Complex a = src[0], b = src[1], c = src[2], d = src[3];
            // Done in scalars because quarter is 1 here, and the two-at-a-time loop below would
            // run past the four points. All twiddles are 1, so none are applied.
            const Complex apc = a + c, amc = a - c, bpd = b + d;
            const Complex jbmd = inverse ? Complex (0.0f, -1.0f) * (b - d) : Complex (0.0f, 1.0f) * (b - d);
            dst[0] = apc + bpd;
            dst[1] = amc - jbmd;
            dst[2] = apc - bpd;
            dst[3] = amc + jbmd;
        }
        else
        {
            const int quarter = pass.length / 4;
            // Walks the six runs in the order prepare appended them: re then im for k = 1, 2 and
            // 3.
            const float* re1 = tables + pass.twiddleOffset;
            const float* im1 = re1 + 2 * quarter;
            const float* re2 = im1 + 2 * quarter;
            const float* im2 = re2 + 2 * quarter;
            const float* re3 = im2 + 2 * quarter;
            const float* im3 = re3 + 2 * quarter;
            const auto butterfly = [] (__m128 a, __m128 b, __m128 c, __m128 d, __m128& y0, __m128& y1, __m128& y2,
                                       __m128& y3) noexcept
            {
                // A four-point transform on two independent columns. Going forward with b = 1 and
                // the rest 0, bpd is 1 and jbmd is i, which gives 1, -i, -1, i.
                const __m128 apc = _mm_add_ps (a, c), amc = _mm_sub_ps (a, c), bpd = _mm_add_ps (b, d);
                const __m128 jbmd = rotateQuarter<inverse> (_mm_sub_ps (b, d));
                y0 = _mm_add_ps (apc, bpd);
                y1 = _mm_sub_ps (amc, jbmd);
                y2 = _mm_sub_ps (apc, bpd);
                y3 = _mm_add_ps (amc, jbmd);
            };

            // Lengths 2 and 4 at stride 1 were handled above, so quarter is even here and stepping
            // by two covers it exactly.
            if (s == 1)
            {
                // Two twiddle indices at a time; their outputs lie four apart.
                for (int p = 0; p < quarter; p += 2)
                {
                    __m128 y0, y1, y2, y3;
                    butterfly (load (src + p), load (src + p + quarter), load (src + p + 2 * quarter),
                               load (src + p + 3 * quarter), y0, y1, y2, y3);
                    y1 = multiply (y1, _mm_loadu_ps (re1 + 2 * p), _mm_loadu_ps (im1 + 2 * p));
                    y2 = multiply (y2, _mm_loadu_ps (re2 + 2 * p), _mm_loadu_ps (im2 + 2 * p));
                    y3 = multiply (y3, _mm_loadu_ps (re3 + 2 * p), _mm_loadu_ps (im3 + 2 * p));
                    // Each of y0 to y3 holds the output for p in its low half and for p + 1 in its
                    // high half. Storing the halves separately puts the four outputs of p at 4p to
                    // 4p + 3, followed by those of p + 1.
                    auto* o = reinterpret_cast<__m64*> (dst + 4 * p);
                    _mm_storel_pi (o + 0, y0), _mm_storeh_pi (o + 4, y0);
                    _mm_storel_pi (o + 1, y1), _mm_storeh_pi (o + 5, y1);
                    _mm_storel_pi (o + 2, y2), _mm_storeh_pi (o + 6, y2);
                    _mm_storel_pi (o + 3, y3), _mm_storeh_pi (o + 7, y3);
                }
            }
            else
            {
                for (int p = 0; p < quarter; ++p)
                {
                    const __m128 w1r = broadcastPair (re1 + 2 * p), w1i = broadcastPair (im1 + 2 * p);
                    const __m128 w2r = broadcastPair (re2 + 2 * p), w2i = broadcastPair (im2 + 2 * p);
                    const __m128 w3r = broadcastPair (re3 + 2 * p), w3i = broadcastPair (im3 + 2 * p);
                    // Inputs lie n / 4 apart and outputs s apart, which does the reordering. In
                    // the second pass of n = 64 (s = 4, quarter = 4), p = 1 reads from 4, 20, 36
                    // and 52 and writes from 16, 20, 24 and 28.
                    const Complex* x = src + s * p;
                    Complex* y = dst + 4 * s * p;
                    for (int q = 0; q < s; q += 2)
                    {
                        __m128 y0, y1, y2, y3;
                        butterfly (load (x + q), load (x + q + s * quarter), load (x + q + 2 * s * quarter),
                                   load (x + q + 3 * s * quarter), y0, y1, y2, y3);
                        store (y + q, y0);
                        store (y + q + s, multiply (y1, w1r, w1i));
                        store (y + q + 2 * s, multiply (y2, w2r, w2i));
                        store (y + q + 3 * s, multiply (y3, w3r, w3i));
                    }
                }
            }
        }
        src = dst;
    }

    if (inverse)
    {
        // Only the inverse is scaled, so a forward transform followed by an inverse returns the
        // input, apart from rounding.
        const __m128 scale = _mm_set1_ps (1.0f / (float) n);
        if (n == 2)
            out[0] *= 0.5f, out[1] *= 0.5f;
        else
            for (int i = 0; i < n; i += 2)
                store (out + i, _mm_mul_ps (load (out + i), scale));
    }
}

void ComplexFft::perform (const Complex* in, Complex* out, bool inverse) noexcept
{
    // The direction is chosen once here as a template argument, so the inner loops do not test it.
    if (inverse)
        run<true> (in, out);
    else
        run<false> (in, out);
}

void ComplexFft::performRealForward (float* data) noexcept
{
    // data holds n real samples on entry but receives n complex values, so it must have room for
    // 2n floats. The samples are copied out first because the output overlaps them.
    Complex* scratch = bufferC.data();
    for (int i = 0; i < n; ++i)
        scratch[i] = { data[i], 0.0f };
    run<false> (scratch, reinterpret_cast<Complex*> (data));
}

void ComplexFft::performRealInverse (float* data) noexcept
{
    auto* spectrum = reinterpret_cast<Complex*> (data);
    // Only bins 0 to n / 2 are taken from the caller; the upper half is rebuilt as their mirrored
    // conjugates. For n = 8, bin 5 comes from 3, 6 from 2 and 7 from 1, while bin 4 is replaced by
    // its own conjugate.
    for (int i = n / 2; i < n; ++i)
        spectrum[i] = std::conj (spectrum[n - i]);
    Complex* result = bufferC.data();
    run<true> (spectrum, result);
    // Splits the interleaved result into n real parts followed by n imaginary parts. It reads from
    // bufferC, so writing data cannot overwrite values still to be read.
    for (int i = 0; i < n; ++i)
    {
        data[i] = result[i].real();
        data[i + n] = result[i].imag();
    }
}
} // namespace zt
