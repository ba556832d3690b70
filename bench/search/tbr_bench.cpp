// TBR swapping: rearrangements evaluated per second while a Wagner tree is
// swapped to its local optimum (one tree, only better trees accepted), on a
// generated 500 x 1,000 DNA matrix and on zilla (500 taxa); SPR likewise;
// and TBR on d101 (101 taxa) with a transversion step matrix on every
// character (the step-matrix kernels).
// Each iteration builds a fresh Wagner tree (not timed) and swaps it.
#include "optim/collapse.h"
#include "search/pack/evaluate.h"
#include "search/swap/collapsers.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "search_bench_support.h"
#include "shell/progress.h"
#include <benchmark/benchmark.h>

namespace {

bool setup(const std::string& which)
{
    if (which == "d101_costs") {
        bench_start();
        if (!bench_read(bench_data_file("d101.xread"))) return false;
        bench_commands("costs >; ccode ( .; costs . = A/G 1 C/T 1 A/C 2 A/T 2 C/G 2 G/T 2;");
        bench_pack();
    } else if (!bench_load(which, 11))
        return false;
    report_status = 0;
    collapse_level = collapse_none;
    schcollapser = schnocollapser;
    return true;
}

void run_swap(benchmark::State& state, const std::string& which, bool tbr)
{
    if (!setup(which)) {
        state.SkipWithError("no data");
        return;
    }
    std::vector<short> tree(static_cast<size_t>(hinod + 1));
    int seed = 1;
    double examined = 0, wagner_total = 0, swapped_total = 0, moves = 0;
    for (auto _ : state) {
        state.PauseTiming();
        wagner(tree.data(), seed++);
        wagner_total += schoptimize(tree.data(), sch_score);
        numrearrangs = bigrearrangs = acceprearrangs = 0;
        state.ResumeTiming();
        swapped_total += tbr ? tbrswap(tree.data(), 0, 0) : sprswap(tree.data(), 0, 0);
        examined += static_cast<double>(numrearrangs) + 1e9 * static_cast<double>(bigrearrangs);
        moves += static_cast<double>(acceprearrangs);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["rearrangs/s"] = benchmark::Counter(examined, benchmark::Counter::kIsRate);
    state.counters["wagner_len"] = wagner_total / n;
    state.counters["swapped_len"] = swapped_total / n;
    state.counters["moves"] = moves / n;
}

// Replications as the search drivers make them (Wagner tree, SPR, then TBR
// skipping small clips until the first improvement) on zilla until one
// reaches length 16218 or 300 have been made: the time and the best length.
void BM_zilla_replications_to_16218(benchmark::State& state)
{
    if (!setup("zilla")) {
        state.SkipWithError("no data");
        return;
    }
    std::vector<short> tree(static_cast<size_t>(hinod + 1));
    double best = 1e300, reps = 0;
    for (auto _ : state) {
        best = 1e300;
        for (int rep = 1; rep <= 300 && best > 16218; ++rep) {
            wagner(tree.data(), rep);
            sprswap(tree.data(), 0, 0);
            double len = tbrswap(tree.data(), 0, -1);
            if (len < best) best = len;
            reps = rep;
        }
    }
    state.counters["replications"] = reps;
    state.counters["best_len"] = best;
}

void BM_tbr_generated(benchmark::State& s) { run_swap(s, "generated", true); }
void BM_tbr_zilla(benchmark::State& s) { run_swap(s, "zilla", true); }
void BM_spr_generated(benchmark::State& s) { run_swap(s, "generated", false); }
void BM_spr_zilla(benchmark::State& s) { run_swap(s, "zilla", false); }
void BM_tbr_d101_stepmatrix(benchmark::State& s) { run_swap(s, "d101_costs", true); }

}  // namespace

BENCHMARK(BM_tbr_generated)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_tbr_zilla)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_spr_generated)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_spr_zilla)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_tbr_d101_stepmatrix)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_zilla_replications_to_16218)->Unit(benchmark::kSecond)->Iterations(1);
int main(int argc, char** argv) { return bench_main(argc, argv); }
