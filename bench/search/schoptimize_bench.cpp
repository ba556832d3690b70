// Full evaluation of packed search trees: schoptimize on random trees of a
// generated 500 x 1,000 DNA matrix and of the 500-taxon zilla matrix, down
// pass only (mode 1) and with the up pass (mode 3). The counter "cells/s"
// is packed cells times internal nodes evaluated per second.
#include "search/pack/evaluate.h"
#include "search_bench_support.h"
#include <benchmark/benchmark.h>

namespace {

std::vector<std::vector<short>> trees;

bool setup(const std::string& which)
{
    bench_start();
    std::string path = which == "zilla" ? "/work/shared/data/zilla.xread" : bench_generated_file(500, 1000, 7);
    if (!bench_read(path)) return false;
    if (which != "zilla") std::filesystem::remove(path);
    bench_pack();
    trees.clear();
    for (unsigned k = 0; k < 16; ++k) {
        std::vector<short> t(static_cast<size_t>(hinod + 1));
        bench_random_tree(t.data(), k + 1);
        trees.push_back(t);
    }
    return true;
}

void run(benchmark::State& state, const std::string& which, int mode)
{
    if (!setup(which)) {
        state.SkipWithError("no data");
        return;
    }
    size_t k = 0;
    double score = 0;
    for (auto _ : state) {
        score += schoptimize(trees[k].data(), mode);
        k = (k + 1) % trees.size();
    }
    benchmark::DoNotOptimize(score);
    double cells = static_cast<double>(nc8) * (ntax - 1);
    state.counters["cells/s"] = benchmark::Counter(cells * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["cells"] = nc8;
    state.counters["taxa"] = ntax;
}

void BM_schoptimize_generated_down(benchmark::State& s) { run(s, "generated", 1); }
void BM_schoptimize_generated_updown(benchmark::State& s) { run(s, "generated", 3); }
void BM_schoptimize_zilla_down(benchmark::State& s) { run(s, "zilla", 1); }
void BM_schoptimize_zilla_updown(benchmark::State& s) { run(s, "zilla", 3); }

}  // namespace

BENCHMARK(BM_schoptimize_generated_down)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_schoptimize_generated_updown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_schoptimize_zilla_down)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_schoptimize_zilla_updown)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
