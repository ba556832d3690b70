// Bounded insertion steps (insert_steps.h) in AVX2: four 64-bit words a
// vector, the flags of the four lanes merged into one or two 64-bit words (as
// the plain checker merges consecutive words) and counted with the popcount
// instruction, the budget tested after every vector; the last words of a
// region one at a time. This file alone is compiled with AVX2 and uses no
// inline code of other headers.
#include "kernels/insert_steps.h"

#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>
#include "kernels/avx2_fields.h"

namespace {

// Lanes 0/1 and 2/3 merged, the odd lane shifted by BY (left for 2-bit flags,
// which sit in the low bit of a field, right for the high-bit flags).
template <int BY, bool LEFT> inline __m256i pair_lanes(__m256i e)
{
    __m256i o = _mm256_permute4x64_epi64(e, 0xb1);  // lanes 1,0,3,2
    o = LEFT ? _mm256_slli_epi64(o, BY) : _mm256_srli_epi64(o, BY);
    return _mm256_or_si256(e, o);
}

inline int lanes02(__m256i u)
{
    return static_cast<int>(_mm_popcnt_u64(static_cast<uint64_t>(_mm256_extract_epi64(u, 0))) +
                            _mm_popcnt_u64(static_cast<uint64_t>(_mm256_extract_epi64(u, 2))));
}

inline int lanes02_merged(__m256i u)
{
    uint64_t a = static_cast<uint64_t>(_mm256_extract_epi64(u, 0));
    uint64_t b = static_cast<uint64_t>(_mm256_extract_epi64(u, 2));
    return static_cast<int>(_mm_popcnt_u64(a | b >> 2));
}

template <int WIDTH> inline uint64_t empty_word(uint64_t x)
{
    if constexpr (WIDTH == 2) return ~(x | x >> 1) & 0x5555555555555555ull;
    else if constexpr (WIDTH == 4) return ~(x | ((x & 0x7777777777777777ull) + 0x7777777777777777ull)) & 0x8888888888888888ull;
    else return ~(x | ((x & 0x7f7f7f7f7f7f7f7full) + 0x7f7f7f7f7f7f7f7full)) & 0x8080808080808080ull;
}

template <bool UNION> inline __m256i target_avx2(const cell_word* t, const cell_word* t2, int k)
{
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k));
    if constexpr (UNION) a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t2 + k)));
    return a;
}

template <int WIDTH, bool UNION>
inline bool insert_region(const cell_word* s, const cell_word* t, const cell_word* t2, int k, int to, int budget,
                          int& count)
{
    for (; k + 4 <= to; k += 4) {
        __m256i x =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k)), target_avx2<UNION>(t, t2, k));
        __m256i e = empty_fields<WIDTH>(x);
        if constexpr (WIDTH == 2) count += lanes02(pair_lanes<1, true>(e));
        else count += lanes02_merged(pair_lanes<1, false>(e));
        if (count > budget) return false;
    }
    for (; k < to; ++k) {
        uint64_t tw = UNION ? t[k] | t2[k] : t[k];
        count += static_cast<int>(_mm_popcnt_u64(empty_word<WIDTH>(s[k] & tw)));
        if (count > budget) return false;
    }
    return true;
}

template <bool UNION>
int steps_avx2(const cell_word* s, const cell_word* t, const cell_word* t2, int w2, int w4, int w8, int budget)
{
    int count = 0;
    if (insert_region<2, UNION>(s, t, t2, 0, w2, budget, count) &&
        insert_region<4, UNION>(s, t, t2, w2, w4, budget, count))
        insert_region<8, UNION>(s, t, t2, w4, w8, budget, count);
    return count;
}

}  // namespace

int insert_steps_avx2(const cell_word* s, const cell_word* t, const cell_word* t2, int w2, int w4, int w8, int budget)
{
    return t2 ? steps_avx2<true>(s, t, t2, w2, w4, w8, budget) : steps_avx2<false>(s, t, t2, w2, w4, w8, budget);
}

#else

#include "kernels/downpass.h"

// Built without AVX2: cpu_runs_avx2 says no, so nothing calls this.
int insert_steps_avx2(const cell_word*, const cell_word*, const cell_word*, int, int, int, int)
{
    kernel_not_built("AVX2");
}

#endif
