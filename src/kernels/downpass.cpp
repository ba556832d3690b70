// The 64-bit reference of the full Fitch down pass (downpass.h), and the
// processor checks that decide which wider forms may run.
#include "kernels/downpass.h"
#include "kernels/fitch_words.h"
#include "shell/errors.h"

namespace {

// The records hold 32-bit cell pointers; word64 is declared may_alias, so the same cells can be
// read and written two at a time. The offset at picks the row: down_at or union_at.
word64* row_at(const downpass_job& j, int v, size_t at)
{
    return reinterpret_cast<word64*>(*reinterpret_cast<uint32_t* const*>(j.base + static_cast<size_t>(v) * j.stride + at));
}

// One region of a node's rows, as fitch_down_words does it, but counting the
// flags by bits64 so that the pass needs no table.
template <int WIDTH> int down_region(const word64* a, const word64* b, word64* d, word64* du, int from, int to)
{
    int steps = 0;
    for (int k = from; k < to; ++k) {
        down_word<uint64_t> s = fitch_down_step<WIDTH, uint64_t>(a[k], b[k]);
        d[k] = s.down;
        du[k] = s.down_union;
        // Each field with an empty intersection leaves exactly one flag bit, so a plain bit count
        // serves every WIDTH. With 4-bit fields a = 0010 and b = 0100, the flag is 1000, down
        // becomes 0110 and one step is added.
        steps += bits64(s.flags);
    }
    return steps;
}

}  // namespace

long downpass64(const downpass_job& job)
{
    long total = 0;
    // The list has the root first, so going from its end fills the down rows of both descendants
    // before their ancestor reads them.
    for (int i = job.count - 1; i >= 0; --i) {
        int v = job.list[i];
        const word64* a = row_at(job, job.lef[v], job.down_at);
        const word64* b = row_at(job, job.rig[v], job.down_at);
        word64* d = row_at(job, v, job.down_at);
        word64* du = row_at(job, v, job.union_at);
        int steps = down_region<2>(a, b, d, du, 0, job.w2);
        steps += down_region<4>(a, b, d, du, job.w2, job.w4);
        steps += down_region<8>(a, b, d, du, job.w4, job.w8);
        // Adds to what the entry already holds, so a caller wanting fresh counts must clear it
        // first.
        if (job.node_steps) job.node_steps[v] += steps;
        total += steps;
    }
    return total;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool cpu_runs_avx2()
{
    static const bool yes = [] {
        __builtin_cpu_init();
        // The built flag keeps a stub from being chosen on a processor that has AVX2.
        return avx2_kernels_built && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    }();
    return yes;
}

bool cpu_runs_avx512()
{
    static const bool yes = [] {
        __builtin_cpu_init();
        return avx512_kernels_built && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vpopcntdq");
    }();
    return yes;
}
#else
bool cpu_runs_avx2() { return false; }
bool cpu_runs_avx512() { return false; }
#endif

// Declared noreturn, and the stubs return no value after it, so errmsg must not come back here.
void kernel_not_built(const char* isa)
{
    errmsg("Internal error: a kernel of", isa, "was called, but this program was built without it");
}

// The caller provides room for three entries; the 64-bit form is always first, so the result is at
// least 1.
int downpass_widths(downpass_width* out)
{
    int n = 0;
    out[n++] = {"64-bit", downpass64};
    if (cpu_runs_avx2()) out[n++] = {"AVX2", downpass_avx2};
    if (cpu_runs_avx512()) out[n++] = {"AVX-512", downpass_avx512};
    return n;
}
