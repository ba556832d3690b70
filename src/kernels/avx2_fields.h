// The empty-field flags of four 64-bit words at once, in AVX2 (the vector
// form of empty2/4/8 in fields.h). Included only by the files compiled with
// AVX2; everything here is internal to each of them.
#pragma once
#include <immintrin.h>

namespace {

template <int WIDTH> inline __m256i empty_fields(__m256i x)
{
    if constexpr (WIDTH == 2) {
        return _mm256_andnot_si256(_mm256_or_si256(x, _mm256_srli_epi64(x, 1)), _mm256_set1_epi64x(0x5555555555555555ll));
    } else if constexpr (WIDTH == 4) {
        const __m256i m77 = _mm256_set1_epi64x(0x7777777777777777ll);
        const __m256i m88 = _mm256_set1_epi64x(static_cast<long long>(0x8888888888888888ull));
        return _mm256_andnot_si256(_mm256_or_si256(x, _mm256_add_epi64(_mm256_and_si256(x, m77), m77)), m88);
    } else {
        const __m256i m7f = _mm256_set1_epi64x(0x7f7f7f7f7f7f7f7fll);
        const __m256i m80 = _mm256_set1_epi64x(static_cast<long long>(0x8080808080808080ull));
        return _mm256_andnot_si256(_mm256_or_si256(x, _mm256_add_epi64(_mm256_and_si256(x, m7f), m7f)), m80);
    }
}

}  // namespace
