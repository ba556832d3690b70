// The empty-field flags of eight 64-bit words at once, in AVX-512 (the vector
// form of empty2/4/8 in fields.h). Included only by the files compiled with
// AVX-512; everything here is internal to each of them.
#pragma once
#include <immintrin.h>

namespace {

template <int WIDTH> inline __m512i empty_fields(__m512i x)
{
    if constexpr (WIDTH == 2) {
        const __m512i m55 = _mm512_set1_epi64(0x5555555555555555ll);
        return _mm512_andnot_si512(_mm512_or_si512(x, _mm512_srli_epi64(x, 1)), m55);
    } else if constexpr (WIDTH == 4) {
        const __m512i m77 = _mm512_set1_epi64(0x7777777777777777ll);
        const __m512i m88 = _mm512_set1_epi64(static_cast<long long>(0x8888888888888888ull));
        return _mm512_andnot_si512(_mm512_or_si512(x, _mm512_add_epi64(_mm512_and_si512(x, m77), m77)), m88);
    } else {
        const __m512i m7f = _mm512_set1_epi64(0x7f7f7f7f7f7f7f7fll);
        const __m512i m80 = _mm512_set1_epi64(static_cast<long long>(0x8080808080808080ull));
        return _mm512_andnot_si512(_mm512_or_si512(x, _mm512_add_epi64(_mm512_and_si512(x, m7f), m7f)), m80);
    }
}

}  // namespace
