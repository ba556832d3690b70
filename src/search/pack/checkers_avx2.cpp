// The step-counting insertion checker over 64-bit words in AVX2: four words
// per vector, the empty-field flags of the four lanes merged into one or two
// 64-bit words (as the reference merges consecutive words, kernels.h) and
// counted with the popcount instruction, the bound tested after every
// vector. Only this file uses ISA extensions, through the target attribute of
// its functions; simd_checkers_available tells whether the processor runs
// them, and set_score_checkers installs them only then. The result is the
// reference chk_insert_steps64's, bit for bit.
#include "search/pack/checkers.h"
#include "kernels/fields.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace {

constexpr int32_t ACC_BASE = 100000000;

#define VUK_AVX2 __attribute__((target("avx2,popcnt")))

// Lanes 0/1 and 2/3 merged, the odd lane shifted by `by` (left for 2-bit
// flags, which sit in the low bit, right for the high-bit flags).
template <int BY, bool LEFT> VUK_AVX2 inline __m256i pair_lanes(__m256i e)
{
    __m256i o = _mm256_permute4x64_epi64(e, 0xb1);  // lanes 1,0,3,2
    o = LEFT ? _mm256_slli_epi64(o, BY) : _mm256_srli_epi64(o, BY);
    return _mm256_or_si256(e, o);
}

VUK_AVX2 inline int lanes02(__m256i u)
{
    return static_cast<int>(_mm_popcnt_u64(static_cast<uint64_t>(_mm256_extract_epi64(u, 0))) +
                            _mm_popcnt_u64(static_cast<uint64_t>(_mm256_extract_epi64(u, 2))));
}

VUK_AVX2 inline int lanes02_merged(__m256i u, int by)
{
    uint64_t a = static_cast<uint64_t>(_mm256_extract_epi64(u, 0));
    uint64_t b = static_cast<uint64_t>(_mm256_extract_epi64(u, 2));
    return static_cast<int>(_mm_popcnt_u64(a | b >> by));
}

struct single_avx2 {
    const uint64_t* t;
    VUK_AVX2 __m256i operator()(int k) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k)); }
    uint64_t word(int k) const { return t[k]; }
};
struct union_avx2 {
    const uint64_t* a;
    const uint64_t* b;
    VUK_AVX2 __m256i operator()(int k) const
    {
        return _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k)));
    }
    uint64_t word(int k) const { return a[k] | b[k]; }
};

template <class T> VUK_AVX2 void steps_avx2(const uint32_t* inserted, T t)
{
    ichk.within_bound = 0;
    const uint64_t* s = reinterpret_cast<const uint64_t*>(inserted);
    int32_t A = ACC_BASE - static_cast<int32_t>(ichk.bound);
    const __m256i m55 = _mm256_set1_epi64x(0x5555555555555555ll);
    const __m256i m77 = _mm256_set1_epi64x(0x7777777777777777ll);
    const __m256i m88 = _mm256_set1_epi64x(static_cast<long long>(0x8888888888888888ull));
    const __m256i m7f = _mm256_set1_epi64x(0x7f7f7f7f7f7f7f7fll);
    const __m256i m80 = _mm256_set1_epi64x(static_cast<long long>(0x8080808080808080ull));
    auto both = [&](int k) VUK_AVX2 {
        return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k)), t(k));
    };
    int k = 0;
    for (; k + 4 <= nc2_64; k += 4) {
        __m256i x = both(k);
        __m256i e = _mm256_andnot_si256(_mm256_or_si256(x, _mm256_srli_epi64(x, 1)), m55);
        A += lanes02(pair_lanes<1, true>(e));
        if (A > ACC_BASE) return;
    }
    for (; k < nc2_64; ++k) {
        A += static_cast<int>(_mm_popcnt_u64(empty2<uint64_t>(s[k] & t.word(k))));
        if (A > ACC_BASE) return;
    }
    for (; k + 4 <= nc4_64; k += 4) {
        __m256i x = both(k);
        __m256i c = _mm256_add_epi64(_mm256_and_si256(x, m77), m77);
        __m256i e = _mm256_andnot_si256(_mm256_or_si256(x, c), m88);
        A += lanes02_merged(pair_lanes<1, false>(e), 2);
        if (A > ACC_BASE) return;
    }
    for (; k < nc4_64; ++k) {
        A += static_cast<int>(_mm_popcnt_u64(empty4<uint64_t>(s[k] & t.word(k))));
        if (A > ACC_BASE) return;
    }
    for (; k + 4 <= nc8_64; k += 4) {
        __m256i x = both(k);
        __m256i c = _mm256_add_epi64(_mm256_and_si256(x, m7f), m7f);
        __m256i e = _mm256_andnot_si256(_mm256_or_si256(x, c), m80);
        A += lanes02_merged(pair_lanes<1, false>(e), 2);
        if (A > ACC_BASE) return;
    }
    for (; k < nc8_64; ++k) {
        A += static_cast<int>(_mm_popcnt_u64(empty8<uint64_t>(s[k] & t.word(k))));
        if (A > ACC_BASE) return;
    }
    ichk.cost = ichk.bound - (ACC_BASE - A);
    ichk.within_bound = 1;
}

}  // namespace

VUK_AVX2 void chk_insert_steps_avx2()
{
    steps_avx2(ichk.insert_set, single_avx2{reinterpret_cast<const uint64_t*>(ichk.target_set)});
}

VUK_AVX2 void chk_insert_steps_union_avx2(const uint32_t* s, const uint32_t* a, const uint32_t* b)
{
    steps_avx2(s, union_avx2{reinterpret_cast<const uint64_t*>(a), reinterpret_cast<const uint64_t*>(b)});
}

bool simd_checkers_available()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    }();
    return available;
}

#else

void chk_insert_steps_avx2() { chk_insert_steps64(); }
void chk_insert_steps_union_avx2(const uint32_t* s, const uint32_t* a, const uint32_t* b) { chk_insert_steps_union64(s, a, b); }
bool simd_checkers_available() { return false; }

#endif
