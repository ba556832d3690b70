// Full evaluation of packed search trees: schoptimize on random trees of a
// generated 500 x 1,000 DNA matrix and of the 500-taxon zilla matrix, down
// pass only (mode 1) and with the up pass (mode 3), against the optimization
// subsystem's packed down pass (packdownpass) on the same trees in data
// numbering. The counter "cells/s" is the search cells times internal nodes
// evaluated per second, for both, so the two rates compare directly.
#include "optim/optmem.h"
#include "optim/packed.h"
#include "search/pack/evaluate.h"
#include "search/pack/treeconv.h"
#include "search_bench_support.h"
#include <benchmark/benchmark.h>

namespace {

std::vector<std::vector<short>> trees;

bool setup(const std::string& which)
{
    bench_start();
    std::string path = which == "zilla" ? bench_data_file("zilla.xread") : bench_generated_file(500, 1000, 7);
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

void run(benchmark::State& state, const std::string& which, sch_mode mode)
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

void run_optimization(benchmark::State& state, const std::string& which)
{
    if (!setup(which)) {
        state.SkipWithError("no data");
        return;
    }
    double cells = static_cast<double>(nc8) * (ntax - 1);
    int taxa = ntax;
    std::vector<std::vector<short>> data_trees;
    for (auto& t : trees) {
        std::vector<short> d(t.begin(), t.end());
        d.resize(static_cast<size_t>(nodz + 1));
        unpack_one_tree(d.data(), nullptr);
        data_trees.push_back(d);
    }
    wipetag(&schtag);
    optmem();
    size_t k = 0;
    double score = 0;
    for (auto _ : state) {
        score += packdownpass(data_trees[k].data());
        k = (k + 1) % data_trees.size();
    }
    benchmark::DoNotOptimize(score);
    state.counters["cells/s"] = benchmark::Counter(cells * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["taxa"] = taxa;
}

void BM_packdownpass_generated(benchmark::State& s) { run_optimization(s, "generated"); }
void BM_packdownpass_zilla(benchmark::State& s) { run_optimization(s, "zilla"); }
void BM_schoptimize_generated_down(benchmark::State& s) { run(s, "generated", sch_score); }
void BM_schoptimize_generated_updown(benchmark::State& s) { run(s, "generated", sch_all_sets); }
void BM_schoptimize_zilla_down(benchmark::State& s) { run(s, "zilla", sch_score); }
void BM_schoptimize_zilla_updown(benchmark::State& s) { run(s, "zilla", sch_all_sets); }

}  // namespace

BENCHMARK(BM_schoptimize_generated_down)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_schoptimize_generated_updown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_schoptimize_zilla_down)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_schoptimize_zilla_updown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_packdownpass_generated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_packdownpass_zilla)->Unit(benchmark::kMicrosecond);
int main(int argc, char** argv) { return bench_main(argc, argv); }
