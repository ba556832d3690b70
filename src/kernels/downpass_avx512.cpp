// The full Fitch down pass (downpass.h) in AVX-512: eight 64-bit words a
// vector, the last words of a region through masked loads and stores, the
// empty-field flags counted with the vector popcount (VPOPCNTDQ) into one
// accumulator. This file alone is compiled with AVX-512; it uses no inline
// code of other headers, so nothing built here can stand in for the plain
// code elsewhere.
#include "kernels/downpass.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512VPOPCNTDQ__)
#include <immintrin.h>

extern const bool avx512_kernels_built = true;
#include "kernels/avx512_fields.h"

namespace {

inline uint64_t* rows_avx512(const downpass_job& j, int v, size_t at)
{
    return reinterpret_cast<uint64_t*>(*reinterpret_cast<uint32_t* const*>(j.base + static_cast<size_t>(v) * j.stride + at));
}

template <int WIDTH> inline __m512i step_avx512(__m512i a, __m512i b, __m512i& d, __m512i& du)
{
    __m512i x = _mm512_and_si512(a, b), u = _mm512_or_si512(a, b);
    __m512i e = empty_fields<WIDTH>(x);
    if constexpr (WIDTH == 2) {
        d = _mm512_or_si512(x, _mm512_or_si512(e, _mm512_slli_epi64(e, 1)));
        du = u;
    } else {
        constexpr int top = WIDTH - 1;
        __m512i E = _mm512_or_si512(e, _mm512_sub_epi64(e, _mm512_srli_epi64(e, top)));
        d = _mm512_or_si512(x, _mm512_and_si512(u, E));
        du = _mm512_or_si512(u, E);
    }
    return e;
}

template <int WIDTH>
inline __m512i region_avx512(const uint64_t* a, const uint64_t* b, uint64_t* d, uint64_t* du, int from, int to,
                             __m512i acc)
{
    int k = from;
    for (; k + 8 <= to; k += 8) {
        __m512i vd, vu;
        __m512i e = step_avx512<WIDTH>(_mm512_loadu_si512(a + k), _mm512_loadu_si512(b + k), vd, vu);
        _mm512_storeu_si512(d + k, vd);
        _mm512_storeu_si512(du + k, vu);
        acc = _mm512_add_epi64(acc, _mm512_popcnt_epi64(e));
    }
    if (k < to) {
        __mmask8 m = static_cast<__mmask8>((1u << (to - k)) - 1);
        __m512i vd, vu;
        __m512i e = step_avx512<WIDTH>(_mm512_maskz_loadu_epi64(m, a + k), _mm512_maskz_loadu_epi64(m, b + k), vd, vu);
        _mm512_mask_storeu_epi64(d + k, m, vd);
        _mm512_mask_storeu_epi64(du + k, m, vu);
        acc = _mm512_add_epi64(acc, _mm512_maskz_popcnt_epi64(m, e));
    }
    return acc;
}

}  // namespace

long downpass_avx512(const downpass_job& job)
{
    __m512i total = _mm512_setzero_si512();
    for (int i = job.count - 1; i >= 0; --i) {
        int v = job.list[i];
        const uint64_t* a = rows_avx512(job, job.lef[v], job.down_at);
        const uint64_t* b = rows_avx512(job, job.rig[v], job.down_at);
        uint64_t* d = rows_avx512(job, v, job.down_at);
        uint64_t* du = rows_avx512(job, v, job.union_at);
        if (job.node_steps) {
            __m512i acc = _mm512_setzero_si512();
            acc = region_avx512<2>(a, b, d, du, 0, job.w2, acc);
            acc = region_avx512<4>(a, b, d, du, job.w2, job.w4, acc);
            acc = region_avx512<8>(a, b, d, du, job.w4, job.w8, acc);
            job.node_steps[v] += static_cast<int>(_mm512_reduce_add_epi64(acc));
            total = _mm512_add_epi64(total, acc);
            continue;
        }
        total = region_avx512<2>(a, b, d, du, 0, job.w2, total);
        total = region_avx512<4>(a, b, d, du, job.w2, job.w4, total);
        total = region_avx512<8>(a, b, d, du, job.w4, job.w8, total);
    }
    return static_cast<long>(_mm512_reduce_add_epi64(total));
}

#else

extern const bool avx512_kernels_built = false;

// Built without AVX-512: cpu_runs_avx512 says no, so nothing calls this.
long downpass_avx512(const downpass_job&) { kernel_not_built("AVX-512"); }

#endif
