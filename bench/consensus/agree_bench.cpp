// Agreement subtrees of pairs of 500-taxon trees: a base tree and a copy with
// some unstable taxa exchanged (3 or 6 pairs among the first 20, 6 among the
// first 30), as the trees of one search differ. The search works polytomy by
// polytomy of the strict consensus, so its cost follows the degree of the
// polytomies that the exchanges open (exponential in it), not the number of
// taxa. Reports the taxa kept; the approximate way beside it.
#include "memory_taxa.h"
#include "consensus/agree.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "shell/arena.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <vector>

static constexpr int TAXA = 500;

static void set_up()
{
    static bool started = false;
    if (started) return;
    vukpivot_init();
    ram_autoreset(500000000ull);
    logfile = stderr;
    silent = 7;
    memory_taxa(TAXA);
    lockram(&datonlytag);
    reset_maxtrees(10, 0);
    collapse_consensuses = 0;
    started = true;
}

// The base tree with swaps pairs of taxa exchanged among the first among taxa.
static std::vector<short> near_tree(const std::vector<short>& base, std::mt19937& rng, int swaps, int among)
{
    std::vector<short> tree = base;
    for (int k = 0; k < swaps; ++k) {
        size_t a = rng() % static_cast<unsigned>(among), b = rng() % static_cast<unsigned>(among);
        std::swap(tree[a], tree[b]);
    }
    reset_nodz(tree.data(), nullptr);
    return tree;
}

// Times one way of finding the agreement subtree on the pair of the range's arguments.
static void time_pair(benchmark::State& state, int (*way)(const std::vector<const short*>&, short*))
{
    set_up();
    int swaps = static_cast<int>(state.range(0)), among = static_cast<int>(state.range(1));
    std::mt19937 rng(7);
    std::vector<short> base = random_memory_tree(rng, 0);
    std::vector<short> other = near_tree(base, rng, swaps, among);
    std::vector<const short*> trees{base.data(), other.data()};
    std::vector<short> result(static_cast<size_t>(nodz));
    int kept = 0;
    for (auto _ : state) {
        kept = way(trees, result.data());
        benchmark::DoNotOptimize(kept);
    }
    state.counters["taxa_kept"] = kept;
}

static void agreement_pair(benchmark::State& state) { time_pair(state, agreement_subtree); }
BENCHMARK(agreement_pair)->Args({3, 20})->Args({6, 20})->Args({6, 30})->Unit(benchmark::kMillisecond);

// The approximate way ("prunnelsen !") on the same pairs and on wider polytomies.
static void approximate_pair(benchmark::State& state) { time_pair(state, approximate_agreement_subtree); }
BENCHMARK(approximate_pair)->Args({3, 20})->Args({6, 20})->Args({6, 30})->Args({10, 40})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
