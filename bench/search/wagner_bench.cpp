// Wagner trees and insertion checks: whole Wagner trees built per second on a
// generated 500 x 1,000 DNA matrix and on zilla (500 taxa), and bounded
// insertion checks per second of taxa against the branches of a Wagner tree,
// with no bound (every word read) and with a tight bound (most checks give up
// early, as during a search), at every word width of the step checkers that
// this processor runs (the argument: 0 for 32-bit words, 1 for 64-bit, 2 for
// AVX2, 3 for AVX-512; the label names it, and a width the processor lacks is
// skipped).
#include "search/pack/checkers.h"
#include "search/pack/evaluate.h"
#include "search/swap/wagner.h"
#include "search_bench_support.h"
#include <benchmark/benchmark.h>

namespace {

void run_wagner(benchmark::State& state, const std::string& which)
{
    if (!bench_load(which, 11)) {
        state.SkipWithError("no data");
        return;
    }
    std::vector<short> tree(static_cast<size_t>(hinod + 1));
    int seed = 1;
    double total = 0;
    for (auto _ : state) {
        wagner(tree.data(), seed++);
        total += schoptimize(tree.data(), sch_score);
    }
    state.counters["trees/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["mean_length"] = total / static_cast<double>(state.iterations());
    state.counters["taxa"] = ntax;
}

void run_checks(benchmark::State& state, const std::string& which, bool tight)
{
    if (!bench_load(which, 11)) {
        state.SkipWithError("no data");
        return;
    }
    step_checker_width widths[4];
    int nwidths = step_checker_widths(widths);
    int wi = static_cast<int>(state.range(0));
    if (wi >= nwidths) {
        state.SkipWithError("width not run by this processor");
        return;
    }
    insert_checker_fn check = widths[wi].single;
    state.SetLabel(widths[wi].name);
    std::vector<short> tree(static_cast<size_t>(hinod + 1));
    wagner(tree.data(), 3);
    schoptimize(tree.data(), sch_all_sets);
    std::mt19937 rng(5);
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < 4096; ++i) {
        int t = 1 + static_cast<int>(rng() % static_cast<unsigned>(ntax - 1));
        int x = 1 + static_cast<int>(rng() % static_cast<unsigned>(hinod - 1));
        if (x == ntax || x == t) continue;
        pairs.push_back({t, x});
    }
    // a tight bound: the tenth part of the typical cost
    double typical = 0;
    for (size_t i = 0; i < 64; ++i) {
        ichk.insert_set = pem[pairs[i].first].down;
        ichk.target_set = pem[pairs[i].second].up;
        ichk.bound = NO_BOUND;
        check();
        typical += ichk.cost;
    }
    double bound = tight ? typical / 64 / 10 : NO_BOUND;
    size_t k = 0;
    int passed = 0;
    for (auto _ : state) {
        ichk.insert_set = pem[pairs[k].first].down;
        ichk.target_set = pem[pairs[k].second].up;
        ichk.bound = bound;
        check();
        passed += ichk.within_bound;
        if (++k == pairs.size()) k = 0;
    }
    benchmark::DoNotOptimize(passed);
    state.counters["checks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cells"] = nc8;
}

void BM_wagner_generated(benchmark::State& s) { run_wagner(s, "generated"); }
void BM_wagner_zilla(benchmark::State& s) { run_wagner(s, "zilla"); }
void BM_insertion_checks_generated_unbounded(benchmark::State& s) { run_checks(s, "generated", false); }
void BM_insertion_checks_generated_tight(benchmark::State& s) { run_checks(s, "generated", true); }
void BM_insertion_checks_zilla_unbounded(benchmark::State& s) { run_checks(s, "zilla", false); }
void BM_insertion_checks_zilla_tight(benchmark::State& s) { run_checks(s, "zilla", true); }

}  // namespace

BENCHMARK(BM_wagner_generated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wagner_zilla)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insertion_checks_generated_unbounded)->DenseRange(0, 3);
BENCHMARK(BM_insertion_checks_generated_tight)->DenseRange(0, 3);
BENCHMARK(BM_insertion_checks_zilla_unbounded)->DenseRange(0, 3);
BENCHMARK(BM_insertion_checks_zilla_tight)->DenseRange(0, 3);
int main(int argc, char** argv) { return bench_main(argc, argv); }
