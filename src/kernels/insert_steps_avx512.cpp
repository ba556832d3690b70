// Bounded insertion steps (insert_steps.h) in AVX-512: eight 64-bit words a
// vector, the last words of a region through masked loads, the empty-field
// flags counted by the vector popcount (VPOPCNTDQ), the budget tested after
// every vector. This file alone is compiled with AVX-512 and uses no inline
// code of other headers.
#include "kernels/insert_steps.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512VPOPCNTDQ__)
#include <immintrin.h>
#include "kernels/avx512_fields.h"

namespace {

template <bool UNION> inline __m512i target(const cell_word* t, const cell_word* t2, int k, __mmask8 m)
{
    __m512i a = _mm512_maskz_loadu_epi64(m, t + k);
    if constexpr (UNION) a = _mm512_or_si512(a, _mm512_maskz_loadu_epi64(m, t2 + k));
    return a;
}

// Adds the steps of one region to count; false once it passes budget.
template <int WIDTH, bool UNION>
inline bool region(const cell_word* s, const cell_word* t, const cell_word* t2, int k, int to, int budget, int& count)
{
    for (; k < to; k += 8) {
        __mmask8 m = to - k >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << (to - k)) - 1);
        __m512i x = _mm512_and_si512(_mm512_maskz_loadu_epi64(m, s + k), target<UNION>(t, t2, k, m));
        __m512i e = _mm512_maskz_mov_epi64(m, empty_fields<WIDTH>(x));
        count += static_cast<int>(_mm512_reduce_add_epi64(_mm512_popcnt_epi64(e)));
        if (count > budget) return false;
    }
    return true;
}

template <bool UNION>
int steps(const cell_word* s, const cell_word* t, const cell_word* t2, int w2, int w4, int w8, int budget)
{
    int count = 0;
    if (region<2, UNION>(s, t, t2, 0, w2, budget, count) && region<4, UNION>(s, t, t2, w2, w4, budget, count))
        region<8, UNION>(s, t, t2, w4, w8, budget, count);
    return count;
}

}  // namespace

int insert_steps_avx512(const cell_word* s, const cell_word* t, const cell_word* t2, int w2, int w4, int w8, int budget)
{
    return t2 ? steps<true>(s, t, t2, w2, w4, w8, budget) : steps<false>(s, t, t2, w2, w4, w8, budget);
}

#else

// Never installed where the processor lacks the instructions (cpu_runs_avx512).
int insert_steps_avx512(const cell_word*, const cell_word*, const cell_word*, int, int, int, int) { return 0; }

#endif
