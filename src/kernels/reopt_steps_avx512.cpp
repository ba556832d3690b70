// Node steps of the incremental re-optimization (reopt_steps.h) in AVX-512:
// eight words a vector, the words of the mask as the vector's lane mask, so a
// node touches only the vectors holding words of its mask. Each lane takes the
// masks of its word's field width, so a vector may straddle two regions:
// L, the low bits of every field (0x55.., 0x77.., 0x7f..), and the shift from
// a field's top bit to its low bit (1, 3, 7). A field's top bit, or the carry
// of its low bits plus L, is set exactly when the field is not empty:
//   not empty (top bit): (x | ((x & L) + L)) & ~L     empty: ~(x | ((x & L) + L) | L)
//   top bit spread over the field: t | (t - (t >> shift))
// This file alone is compiled with AVX-512 and uses no inline code of other headers.
#include "kernels/reopt_steps.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512VPOPCNTDQ__)
#include <immintrin.h>

namespace {

struct lanes {
    __m512i L, shift;
    __mmask8 wide;  // lanes of 4- and 8-bit fields
};

inline lanes lanes_of(const word_block& bl, int g)
{
    __mmask8 is2 = static_cast<__mmask8>(bl.m2 >> (8 * g)), is4 = static_cast<__mmask8>(bl.m4 >> (8 * g));
    __m512i L = _mm512_mask_mov_epi64(_mm512_set1_epi64(0x7f7f7f7f7f7f7f7fll), is4, _mm512_set1_epi64(0x7777777777777777ll));
    L = _mm512_mask_mov_epi64(L, is2, _mm512_set1_epi64(0x5555555555555555ll));
    __m512i shift = _mm512_mask_mov_epi64(_mm512_set1_epi64(7), is4, _mm512_set1_epi64(3));
    shift = _mm512_mask_mov_epi64(shift, is2, _mm512_set1_epi64(1));
    return {L, shift, static_cast<__mmask8>(~is2)};
}

// ternary-logic tables over (a, b, c)
constexpr int NOR3 = 0x01;        // ~(a | b | c)
constexpr int OR_NOT_C = 0x54;    // (a | b) & ~c
constexpr int A_OR_BC = 0xf8;     // a | (b & c)
constexpr int SELECT = 0xac;      // a ? c : b

inline __m512i carry(__m512i x, __m512i L) { return _mm512_add_epi64(_mm512_and_si512(x, L), L); }
inline __m512i spread(__m512i top, const lanes& ln)
{
    return _mm512_or_si512(top, _mm512_sub_epi64(top, _mm512_srlv_epi64(top, ln.shift)));
}
inline __m512i empty_spread(__m512i x, const lanes& ln)
{
    return spread(_mm512_ternarylogic_epi64(x, carry(x, ln.L), ln.L, NOR3), ln);
}
inline __m512i full_spread(__m512i x, const lanes& ln)
{
    return spread(_mm512_ternarylogic_epi64(x, carry(x, ln.L), ln.L, OR_NOT_C), ln);
}

inline __m512i load(__mmask8 m, const cell_word* p) { return _mm512_maskz_loadu_epi64(m, p); }

// Calls f(group, lane mask, first word) for each vector holding words of m.
template <class F> inline void each_vector(const word_block& bl, uint64_t m, F&& f)
{
    for (int g = 0; m; ++g, m >>= 8) {
        __mmask8 mk = static_cast<__mmask8>(m);
        if (mk) f(g, mk, bl.k0 + 8 * g);
    }
}

}  // namespace

uint64_t reopt_down_avx512(const word_block& bl, uint64_t m, const cell_word* A, const cell_word* B, cell_word* D,
                           cell_word* U)
{
    uint64_t changed = 0;
    each_vector(bl, m, [&](int g, __mmask8 mk, int k) {
        lanes ln = lanes_of(bl, g);
        __m512i a = load(mk, A + k), b = load(mk, B + k);
        __m512i x = _mm512_and_si512(a, b), u = _mm512_or_si512(a, b);
        __m512i E = empty_spread(x, ln);
        __m512i d = _mm512_ternarylogic_epi64(x, u, E, A_OR_BC);
        __m512i du = _mm512_mask_or_epi64(u, ln.wide, u, E);
        __mmask8 ch = static_cast<__mmask8>(_mm512_mask_cmpneq_epi64_mask(mk, d, load(mk, D + k)) |
                                            _mm512_mask_cmpneq_epi64_mask(mk, du, load(mk, U + k)));
        _mm512_mask_storeu_epi64(D + k, ch, d);
        _mm512_mask_storeu_epi64(U + k, ch, du);
        changed |= static_cast<uint64_t>(ch) << (8 * g);
    });
    return changed;
}

uint64_t reopt_up_avx512(const word_block& bl, uint64_t m, const cell_word* F, const cell_word* D, const cell_word* U,
                         cell_word* up, cell_word* fin)
{
    uint64_t changed = 0;
    each_vector(bl, m, [&](int g, __mmask8 mk, int k) {
        lanes ln = lanes_of(bl, g);
        __m512i f0 = load(mk, F + k), d0 = load(mk, D + k);
        __m512i O = full_spread(_mm512_andnot_si512(d0, f0), ln);
        __m512i t = _mm512_ternarylogic_epi64(d0, f0, load(mk, U + k), A_OR_BC);
        __m512i f = _mm512_ternarylogic_epi64(O, f0, t, SELECT);
        _mm512_mask_storeu_epi64(up + k, mk, _mm512_or_si512(f, f0));
        __mmask8 ch = _mm512_mask_cmpneq_epi64_mask(mk, f, load(mk, fin + k));
        _mm512_mask_storeu_epi64(fin + k, ch, f);
        changed |= static_cast<uint64_t>(ch) << (8 * g);
    });
    return changed;
}

void reopt_up_leaf_avx512(const word_block& bl, uint64_t m, const cell_word* F, const cell_word* D, cell_word* up)
{
    each_vector(bl, m, [&](int g, __mmask8 mk, int k) {
        lanes ln = lanes_of(bl, g);
        __m512i f0 = load(mk, F + k), d0 = load(mk, D + k);
        __m512i O = full_spread(_mm512_andnot_si512(d0, f0), ln);
        _mm512_mask_storeu_epi64(up + k, mk, _mm512_ternarylogic_epi64(f0, d0, O, A_OR_BC));
    });
}

bool reopt_to_cluster_avx512(const word_block& bl, uint64_t m, const cell_word* up, cell_word* un, int32_t& first,
                             int32_t& last)
{
    bool any = false;
    each_vector(bl, m, [&](int, __mmask8 mk, int k) {
        __m512i u = load(mk, up + k), c = load(mk, un + k);
        __m512i fresh = _mm512_andnot_si512(c, u);
        __mmask8 ch = _mm512_mask_test_epi64_mask(mk, fresh, fresh);
        if (!ch) return;
        _mm512_mask_storeu_epi64(un + k, ch, _mm512_or_si512(c, u));
        alignas(64) uint64_t bits[8];
        _mm512_store_si512(bits, fresh);
        int lo = __builtin_ctz(ch), hi = 31 - __builtin_clz(ch);
        int32_t f = 2 * (k + lo) + (static_cast<uint32_t>(bits[lo]) ? 0 : 1);
        int32_t l = 2 * (k + hi) + (bits[hi] >> 32 ? 1 : 0);
        if (f < first) first = f;
        if (l > last) last = l;
        any = true;
    });
    return any;
}

#else

#include "kernels/downpass.h"

// Built without AVX-512 (with the other *_avx512.cpp files): cpu_runs_avx512
// says no, so nothing calls these.
uint64_t reopt_down_avx512(const word_block&, uint64_t, const cell_word*, const cell_word*, cell_word*, cell_word*)
{
    kernel_not_built("AVX-512");
}
uint64_t reopt_up_avx512(const word_block&, uint64_t, const cell_word*, const cell_word*, const cell_word*, cell_word*,
                         cell_word*)
{
    kernel_not_built("AVX-512");
}
void reopt_up_leaf_avx512(const word_block&, uint64_t, const cell_word*, const cell_word*, cell_word*)
{
    kernel_not_built("AVX-512");
}
bool reopt_to_cluster_avx512(const word_block&, uint64_t, const cell_word*, cell_word*, int32_t&, int32_t&)
{
    kernel_not_built("AVX-512");
}

#endif
