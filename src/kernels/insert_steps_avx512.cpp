// Bounded insertion steps (insert_steps.h) in AVX-512: eight 64-bit words a
// vector in one pass over the three regions, the last words through masked
// loads, the empty-field flags counted by the vector popcount (VPOPCNTDQ),
// the budget tested after every vector. This file alone is compiled with
// AVX-512 and uses no inline code of other headers.
#include "kernels/insert_steps.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512VPOPCNTDQ__)
#include <immintrin.h>

namespace {

template <bool UNION> inline __m512i target_avx512(const cell_word* t, const cell_word* t2, int k, __mmask8 m)
{
    __m512i a = _mm512_maskz_loadu_epi64(m, t + k);
    if constexpr (UNION) a = _mm512_or_si512(a, _mm512_maskz_loadu_epi64(m, t2 + k));
    return a;
}

// One pass over all three regions: each lane takes the low-bits mask L of its
// word's field width (0x55.., 0x77.. or 0x7f..), and a field is empty where
// neither its top bit nor the carry of its low bits plus L is set, that is
// where x, (x & L) + L and L are all zero at the field's top bit. A vector may
// straddle two regions, so every vector but the last is full.
template <bool UNION>
int steps_avx512(const cell_word* s, const cell_word* t, const cell_word* t2, int w2, int w4, int w8, int budget)
{
    const __m512i l2 = _mm512_set1_epi64(0x5555555555555555ll);
    const __m512i l4 = _mm512_set1_epi64(0x7777777777777777ll);
    const __m512i l8 = _mm512_set1_epi64(0x7f7f7f7f7f7f7f7fll);
    const __m512i end2 = _mm512_set1_epi64(w2), end4 = _mm512_set1_epi64(w4), eight = _mm512_set1_epi64(8);
    __m512i word = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    int count = 0;
    for (int k = 0; k < w8; k += 8) {
        __mmask8 m = w8 - k >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << (w8 - k)) - 1);
        __m512i L = _mm512_mask_mov_epi64(l8, _mm512_cmplt_epi64_mask(word, end4), l4);
        L = _mm512_mask_mov_epi64(L, _mm512_cmplt_epi64_mask(word, end2), l2);
        __m512i x = _mm512_and_si512(_mm512_maskz_loadu_epi64(m, s + k), target_avx512<UNION>(t, t2, k, m));
        __m512i y = _mm512_add_epi64(_mm512_and_si512(x, L), L);
        __m512i e = _mm512_maskz_ternarylogic_epi64(m, x, y, L, 0x01);
        count += static_cast<int>(_mm512_reduce_add_epi64(_mm512_popcnt_epi64(e)));
        if (count > budget) break;
        word = _mm512_add_epi64(word, eight);
    }
    return count;
}

}  // namespace

int insert_steps_avx512(const cell_word* s, const cell_word* t, const cell_word* t2, int w2, int w4, int w8, int budget)
{
    return t2 ? steps_avx512<true>(s, t, t2, w2, w4, w8, budget) : steps_avx512<false>(s, t, t2, w2, w4, w8, budget);
}

#else

#include "kernels/downpass.h"

// Built without AVX-512: cpu_runs_avx512 says no, so nothing calls this.
int insert_steps_avx512(const cell_word*, const cell_word*, const cell_word*, int, int, int, int)
{
    kernel_not_built("AVX-512");
}

#endif
