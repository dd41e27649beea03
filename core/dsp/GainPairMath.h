#pragma once

#include <emmintrin.h>

namespace zt
{
// Level conversions for the two channels of a stereo detector at once (SSE2, both lanes in
// double precision). Each result lies within about 1e-11 of the exact value before it is rounded
// to float, so it is the float nearest the exact value except in rare ties, and never more than
// one step of float away from it: the same as std::exp and std::log10 in float, to that step.
namespace gainPair
{
// Two floats in the low lanes, two floats from the low lanes (__m128i may alias any type).
inline __m128 loadTwo (const float* v) noexcept
{
    return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (v)));
}

inline void storePair (__m128d v, float* out) noexcept
{
    _mm_storel_epi64 (reinterpret_cast<__m128i*> (out), _mm_castps_si128 (_mm_cvtpd_ps (v)));
}

// e^x for |x| <= 700 (x outside is taken as +-700, a NaN as -700).
inline __m128d exp (__m128d x) noexcept
{
    x = _mm_min_pd (_mm_max_pd (x, _mm_set1_pd (-700.0)), _mm_set1_pd (700.0));
    // x = n ln 2 + r, |r| <= ln 2 / 2, with ln 2 split so that n ln2Hi is exact.
    const __m128i n = _mm_cvtpd_epi32 (_mm_mul_pd (x, _mm_set1_pd (1.4426950408889634)));
    const __m128d nd = _mm_cvtepi32_pd (n);
    const __m128d r = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (nd, _mm_set1_pd (6.93147180369123816490e-01))),
                                  _mm_mul_pd (nd, _mm_set1_pd (1.90821492927058770002e-10)));

    // The Taylor series to r^10 (remainder under 1e-11 of the result), in Estrin's order.
    const auto c = [] (double v) { return _mm_set1_pd (v); };
    const auto lin = [&] (double a, double b) { return _mm_add_pd (c (a), _mm_mul_pd (c (b), r)); };
    const __m128d r2 = _mm_mul_pd (r, r), r4 = _mm_mul_pd (r2, r2), r8 = _mm_mul_pd (r4, r4);
    const __m128d p01 = lin (1.0, 1.0), p23 = lin (1.0 / 2.0, 1.0 / 6.0), p45 = lin (1.0 / 24.0, 1.0 / 120.0);
    const __m128d p67 = lin (1.0 / 720.0, 1.0 / 5040.0), p89 = lin (1.0 / 40320.0, 1.0 / 362880.0);
    const __m128d p03 = _mm_add_pd (p01, _mm_mul_pd (r2, p23));
    const __m128d p47 = _mm_add_pd (p45, _mm_mul_pd (r2, p67));
    const __m128d p8a = _mm_add_pd (p89, _mm_mul_pd (r2, c (1.0 / 3628800.0)));
    const __m128d p = _mm_add_pd (_mm_add_pd (p03, _mm_mul_pd (r4, p47)), _mm_mul_pd (r8, p8a));

    // 2^n from its exponent field; n is between -1010 and 1010.
    const __m128i n64 = _mm_unpacklo_epi32 (n, _mm_srai_epi32 (n, 31));
    const __m128i scale = _mm_slli_epi64 (_mm_add_epi64 (n64, _mm_set1_epi64x (1023)), 52);
    return _mm_mul_pd (p, _mm_castsi128_pd (scale));
}

// ln x for a positive, normal x.
inline __m128d log (__m128d x) noexcept
{
    // x = 2^e m with m between sqrt 1/2 and sqrt 2.
    const __m128i bits = _mm_castpd_si128 (x);
    const __m128i mantissaBits = _mm_set1_epi64x (0x000fffffffffffffLL);
    __m128d m = _mm_castsi128_pd (_mm_or_si128 (_mm_and_si128 (bits, mantissaBits), _mm_castpd_si128 (_mm_set1_pd (1.0))));
    // The exponent field as a double: 2^52 + field, less 2^52 + 1023.
    const __m128i field = _mm_srli_epi64 (bits, 52);
    __m128d e = _mm_sub_pd (_mm_castsi128_pd (_mm_or_si128 (field, _mm_castpd_si128 (_mm_set1_pd (4503599627370496.0)))),
                            _mm_set1_pd (4503599627370496.0 + 1023.0));
    const __m128d high = _mm_cmpgt_pd (m, _mm_set1_pd (1.4142135623730951));
    m = _mm_mul_pd (m, _mm_or_pd (_mm_and_pd (high, _mm_set1_pd (0.5)), _mm_andnot_pd (high, _mm_set1_pd (1.0))));
    e = _mm_add_pd (e, _mm_and_pd (high, _mm_set1_pd (1.0)));

    // ln m = 2 atanh s = 2 (s + s^3/3 + ...), s = (m - 1) / (m + 1), |s| < 0.172: to s^15
    // (remainder under 1e-13 of the result).
    const __m128d s = _mm_div_pd (_mm_sub_pd (m, _mm_set1_pd (1.0)), _mm_add_pd (m, _mm_set1_pd (1.0)));
    const __m128d z = _mm_mul_pd (s, s), z2 = _mm_mul_pd (z, z), z4 = _mm_mul_pd (z2, z2);
    const auto c = [] (double v) { return _mm_set1_pd (v); };
    const auto lin = [&] (double a, double b) { return _mm_add_pd (c (a), _mm_mul_pd (c (b), z)); };
    const __m128d q01 = lin (2.0, 2.0 / 3.0), q23 = lin (2.0 / 5.0, 2.0 / 7.0), q45 = lin (2.0 / 9.0, 2.0 / 11.0),
                  q67 = lin (2.0 / 13.0, 2.0 / 15.0);
    const __m128d q = _mm_add_pd (_mm_add_pd (q01, _mm_mul_pd (z2, q23)), _mm_mul_pd (z4, _mm_add_pd (q45, _mm_mul_pd (z2, q67))));
    return _mm_add_pd (_mm_mul_pd (e, _mm_set1_pd (0.69314718055994531)), _mm_mul_pd (s, q));
}
} // namespace gainPair

// g[c] = exp (db[c] * ln 10 / 20) for c = 0, 1; the product is taken in float, as
// std::exp (db * 0.11512925f) would.
inline void dbToGainPair (float db0, float db1, float* g) noexcept
{
    const __m128 x = _mm_mul_ps (_mm_setr_ps (db0, db1, 0.0f, 0.0f), _mm_set1_ps (0.11512925464970229f));
    gainPair::storePair (gainPair::exp (_mm_cvtps_pd (x)), g);
}

// db[c] = 20 log10 (max (1e-10, g[c])) for c = 0, 1 (a gain that is not a number gives -200).
inline void gainToDbPair (float g0, float g1, float* db) noexcept
{
    const __m128 x = _mm_max_ps (_mm_setr_ps (g0, g1, 0.0f, 0.0f), _mm_set1_ps (1.0e-10f));
    gainPair::storePair (_mm_mul_pd (gainPair::log (_mm_cvtps_pd (x)), _mm_set1_pd (8.6858896380650366)), db);
}

// The same from two floats in memory. A caller that has just computed the two values one by one
// passes them as values: two narrow stores read back by one wide load stall the CPU.
inline void dbToGainPair (const float* db, float* g) noexcept { dbToGainPair (db[0], db[1], g); }
inline void gainToDbPair (const float* g, float* db) noexcept { gainToDbPair (g[0], g[1], db); }
} // namespace zt
