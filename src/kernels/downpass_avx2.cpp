// The full Fitch down pass (downpass.h) in AVX2: four 64-bit words a vector,
// the last words of a region through masked loads and stores, the empty-field
// flags counted a byte at a time by table lookup (two shuffles a vector) and
// summed per 64-bit lane. This file alone is compiled with AVX2; it uses no
// inline code of other headers, so nothing built here can stand in for the
// plain code elsewhere.
#include "kernels/downpass.h"

#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>

extern const bool avx2_kernels_built = true;
#include "kernels/avx2_fields.h"

namespace {

inline uint64_t* rows_avx2(const downpass_job& j, int v, size_t at)
{
    return reinterpret_cast<uint64_t*>(*reinterpret_cast<uint32_t* const*>(j.base + static_cast<size_t>(v) * j.stride + at));
}

// Bits set in each byte of x, added up per 64-bit lane.
inline __m256i lane_counts(__m256i x)
{
    const __m256i lut = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                         2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0f);
    __m256i lo = _mm256_and_si256(x, low);
    __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low);
    __m256i bytes = _mm256_add_epi8(_mm256_shuffle_epi8(lut, lo), _mm256_shuffle_epi8(lut, hi));
    return _mm256_sad_epu8(bytes, _mm256_setzero_si256());
}

// Mask of the first n (1-3) 64-bit lanes, for the last words of a region.
inline __m256i first_lanes(int n)
{
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_setr_epi64x(0, 1, 2, 3));
}

// One vector of a region: writes the down and down-union words, returns the flags.
template <int WIDTH> inline __m256i step_avx2(__m256i a, __m256i b, __m256i& d, __m256i& du)
{
    __m256i x = _mm256_and_si256(a, b), u = _mm256_or_si256(a, b);
    __m256i e = empty_fields<WIDTH>(x);
    if constexpr (WIDTH == 2) {
        d = _mm256_or_si256(x, _mm256_or_si256(e, _mm256_slli_epi64(e, 1)));
        du = u;
    } else {
        constexpr int top = WIDTH - 1;
        __m256i E = _mm256_or_si256(e, _mm256_sub_epi64(e, _mm256_srli_epi64(e, top)));
        d = _mm256_or_si256(x, _mm256_and_si256(u, E));
        du = _mm256_or_si256(u, E);
    }
    return e;
}

template <int WIDTH>
inline __m256i region_avx2(const uint64_t* a, const uint64_t* b, uint64_t* d, uint64_t* du, int from, int to,
                           __m256i acc)
{
    int k = from;
    for (; k + 4 <= to; k += 4) {
        __m256i vd, vu;
        __m256i e = step_avx2<WIDTH>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k)), vd, vu);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + k), vd);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(du + k), vu);
        acc = _mm256_add_epi64(acc, lane_counts(e));
    }
    if (k < to) {
        __m256i m = first_lanes(to - k);
        auto load = [m](const uint64_t* p) { return _mm256_maskload_epi64(reinterpret_cast<const long long*>(p), m); };
        __m256i vd, vu;
        __m256i e = _mm256_and_si256(step_avx2<WIDTH>(load(a + k), load(b + k), vd, vu), m);
        _mm256_maskstore_epi64(reinterpret_cast<long long*>(d + k), m, vd);
        _mm256_maskstore_epi64(reinterpret_cast<long long*>(du + k), m, vu);
        acc = _mm256_add_epi64(acc, lane_counts(e));
    }
    return acc;
}

inline long lanes_sum(__m256i v)
{
    __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<long>(_mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1));
}

}  // namespace

long downpass_avx2(const downpass_job& job)
{
    __m256i total = _mm256_setzero_si256();
    for (int i = job.count - 1; i >= 0; --i) {
        int v = job.list[i];
        const uint64_t* a = rows_avx2(job, job.lef[v], job.down_at);
        const uint64_t* b = rows_avx2(job, job.rig[v], job.down_at);
        uint64_t* d = rows_avx2(job, v, job.down_at);
        uint64_t* du = rows_avx2(job, v, job.union_at);
        __m256i acc = _mm256_setzero_si256();
        acc = region_avx2<2>(a, b, d, du, 0, job.w2, acc);
        acc = region_avx2<4>(a, b, d, du, job.w2, job.w4, acc);
        acc = region_avx2<8>(a, b, d, du, job.w4, job.w8, acc);
        if (job.node_steps) job.node_steps[v] += static_cast<int>(lanes_sum(acc));
        total = _mm256_add_epi64(total, acc);
    }
    return lanes_sum(total);
}

#else

extern const bool avx2_kernels_built = false;

// Built without AVX2: cpu_runs_avx2 says no, so nothing calls this.
long downpass_avx2(const downpass_job&) { kernel_not_built("AVX2"); }

#endif
