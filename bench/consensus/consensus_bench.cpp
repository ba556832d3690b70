// Consensus and comparison of many trees: strict and majority-rule consensus
// of 10,000 trees of 500 taxa (bit sets with hashed group lookup, and the
// node-list algorithms), Robinson-Foulds distances between all pairs of
// 1,000 trees of 500 taxa, and majority rule, frequency differences and
// combinable components of 300 trees of 500 taxa. The trees share a base
// tree, each with a few unstable taxa moved, as the trees of one search do;
// the counting is also timed on unrelated random trees, where every tree
// brings new groups (the worst case for the group table). The peak arena use of the calculation
// (above the data and the trees) is reported as work_MB, the groups stored
// as groups.
#include "memory_taxa.h"
#include "consensus/compare.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <vector>

static constexpr int TAXA = 500;
static constexpr int TREES = 10000;
static constexpr int RF_TREES = 1000;
static constexpr int FEW_TREES = 300;

// The base tree with three pairs of taxa exchanged, among 20 unstable taxa.
static std::vector<short> near_tree(const std::vector<short>& base, std::mt19937& rng)
{
    std::vector<short> tree = base;
    for (int k = 0; k < 3; ++k) {
        size_t a = rng() % 20, b = rng() % 20;
        std::swap(tree[a], tree[b]);
    }
    reset_nodz(tree.data(), nullptr);
    return tree;
}

enum class tree_set { near, unrelated };

// A data set of TAXA taxa made in the arena, and the trees of one kind.
static void set_up(tree_set kind, int count)
{
    static bool started = false;
    static tree_set made = tree_set::near;
    static int made_count = 0;
    if (started && made == kind && made_count == count) return;
    if (!started) {
        vukpivot_init();
        ram_autoreset(1500000000ull);
        logfile = stderr;
        silent = 7;
        started = true;
    }
    wipetag(&datonlytag);
    memory_taxa(TAXA);
    lockram(&datonlytag);
    reset_maxtrees(count + 10, 0);
    std::mt19937 rng(1);
    std::vector<short> base = random_memory_tree(rng, 0);
    for (int i = 0; i < count; ++i) {
        std::vector<short> tree = kind == tree_set::near ? near_tree(base, rng) : random_memory_tree(rng, 0);
        stortree(tree.data());
    }
    collapse_consensuses = 0;
    made = kind;
    made_count = count;
}

// Peak arena use of the calculation itself, above the data and the trees.
static void report_memory(benchmark::State& state, uint64_t before)
{
    state.counters["work_MB"] = static_cast<double>(maxramused - before) / 1e6;
    state.counters["groups"] = gsnum;
}

template <class Fn> static void consensus(benchmark::State& state, tree_set kind, int count, int lowmem, Fn fn)
{
    set_up(kind, count);
    use_low_budget_only = lowmem;
    lowmem_noted = 1;
    std::vector<short> result(static_cast<size_t>(nodz));
    std::vector<int32_t> counts(static_cast<size_t>(nodz));
    uint64_t before = ram_in_use();
    for (auto _ : state) {
        maxramused = 0;
        char* lo = losegis();
        excluding_taxa = 0;
        shortset(issupp, nodz, 1);
        fn(result.data(), counts.data());
        loset(lo);
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["result_groups"] = result[static_cast<size_t>(nt)] - nt - 1;
    report_memory(state, before);
    use_low_budget_only = 0;
}

static void BM_strict(benchmark::State& state)
{
    consensus(state, tree_set::near, TREES, static_cast<int>(state.range(0)),
              [](short* r, int32_t*) { dostrict(mem_tree, r, trees_in_mem, nullptr, nullptr, 0); });
}

// The node-list majority rule compares every tree leading a pass with all
// the later trees, so its time grows with the square of the trees.
static void BM_majority(benchmark::State& state)
{
    set_groups_from_and_cutis(-1, 50);
    consensus(state, tree_set::near, static_cast<int>(state.range(1)), static_cast<int>(state.range(0)),
              [](short* r, int32_t* c) { domajority(mem_tree, r, trees_in_mem, nullptr, nullptr, c); });
}

static void BM_majority_unrelated(benchmark::State& state)
{
    set_groups_from_and_cutis(-1, 50);
    consensus(state, tree_set::unrelated, static_cast<int>(state.range(0)), 0,
              [](short* r, int32_t* c) { domajority(mem_tree, r, trees_in_mem, nullptr, nullptr, c); });
}

// Majority rule, frequency differences and combinable components of a few
// hundred trees, related (0) or not (1). Frequency differences and
// combinable components compare every group with the groups stored by the
// other trees (docontra), so their time grows with the square of the groups.
template <class Fn> static void few_trees(benchmark::State& state, int cut, Fn fn)
{
    set_groups_from_and_cutis(-1, cut);
    consensus(state, state.range(0) ? tree_set::unrelated : tree_set::near, static_cast<int>(state.range(1)), 0, fn);
}

static void BM_majority_few(benchmark::State& state)
{
    few_trees(state, 50, [](short* r, int32_t* c) { domajority(mem_tree, r, trees_in_mem, nullptr, nullptr, c); });
}

static void BM_freqdifs(benchmark::State& state)
{
    few_trees(state, 0, [](short* r, int32_t* c) { dofreqdifs(mem_tree, r, trees_in_mem, nullptr, nullptr, c); });
}

static void BM_comcomp(benchmark::State& state)
{
    few_trees(state, 0, [](short* r, int32_t* c) { dobremercons(mem_tree, r, trees_in_mem, nullptr, nullptr, c); });
}

static void few_tree_sets(benchmark::internal::Benchmark* b)
{
    b->Args({0, FEW_TREES})->Args({1, FEW_TREES})->ArgNames({"unrelated", "trees"})->Unit(benchmark::kMillisecond);
}

static void BM_rf_all_pairs(benchmark::State& state)
{
    set_up(tree_set::near, RF_TREES);
    int rooted = static_cast<int>(state.range(0));
    double sum = 0;
    uint64_t before = ram_in_use();
    for (auto _ : state) {
        maxramused = 0;
        for (int a = 0; a < RF_TREES; ++a)
            for (int b = a + 1; b < RF_TREES; ++b) sum += robinson_foulds_on_low_budget(a, b, nullptr, rooted, 0);
    }
    state.counters["mean_rf"] = sum / (static_cast<double>(RF_TREES) * (RF_TREES - 1) / 2) / state.iterations();
    state.counters["pairs_per_s"] =
        benchmark::Counter(static_cast<double>(RF_TREES) * (RF_TREES - 1) / 2, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["work_MB"] = static_cast<double>(maxramused - before) / 1e6;
}

BENCHMARK(BM_strict)->Arg(0)->Arg(1)->ArgName("lowmem")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_majority)
    ->Args({0, TREES})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->ArgNames({"lowmem", "trees"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_majority_unrelated)->Arg(1000)->Arg(TREES)->ArgName("trees")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_majority_few)->Apply(few_tree_sets);
BENCHMARK(BM_freqdifs)->Apply(few_tree_sets)->Iterations(1);
BENCHMARK(BM_comcomp)->Apply(few_tree_sets)->Iterations(1);
BENCHMARK(BM_rf_all_pairs)->Arg(1)->Arg(0)->ArgName("rooted")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
