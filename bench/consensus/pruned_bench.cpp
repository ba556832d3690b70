// The pruned consensus ("prunnelsen &") of 300 trees of 120 taxa: a base
// tree in which a few wildcard taxa wander, so that the strict consensus has
// wide polytomies. Each pruning is evaluated on the trees
// reduced to the polytomy (the default) or on the full trees (before the
// reduced trees existed); both print the same.
#include "memory_taxa.h"
#include "tree_moves.h"
#include "consensus/consensus_state.h"
#include "optim/optim_state.h"
#include "shell/arena.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "trees/diagram.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

static constexpr int TAXA = 120, TREES = 300;

// Nodes of the clade of the first ancestor of w with at least `size` taxa, that clade's top left out.
static std::vector<int> region_of(const std::vector<short>& t, int w, int size)
{
    int top = t[static_cast<size_t>(nt)];
    auto inside = [&](int x, int a) {
        for (; x != nt; x = t[static_cast<size_t>(x)])
            if (x == a) return true;
        return a == nt;
    };
    int a = w;
    for (;;) {
        a = t[static_cast<size_t>(a)];
        int n = 0;
        for (int x = 0; x < nt; ++x) n += inside(x, a);
        if (n >= size || a == nt) break;
    }
    std::vector<int> out;
    for (int v = 0; v < top; ++v)
        if (v != a && v != nt && inside(v, a)) out.push_back(v);
    return out;
}

// The trees: wildcard taxa wander within a clade of region_size taxa or
// more each, so that the consensus keeps most groups and has polytomies
// with whole clades among their children.
static void set_up(int wildcards, int region_size)
{
    static int made = -1;
    if (made == wildcards * 1000 + region_size) return;
    if (made < 0) {
        vukpivot_init();
        ram_autoreset(500000000ull);
        logfile = stderr;
        silent = 7;
        memory_taxa(TAXA);
        allocate_shrinkthenod();
        initmultvaltree();
        lockram(&datonlytag);
        reset_maxtrees(TREES + 10, 0);
        collapse_consensuses = 0;
    }
    made = wildcards * 1000 + region_size;
    trees_in_mem = 0;
    std::mt19937 rng(11);
    std::vector<short> base = random_memory_tree(rng, 0);
    for (int k = 0; k < TREES; ++k) {
        std::vector<short> t = base;
        for (int w = 0; w < wildcards; ++w) {
            int taxon = 5 + w * 17;
            std::vector<int> region = region_of(t, taxon, region_size);
            for (int tries = 0; tries < 100; ++tries)
                if (move_onto(t, taxon, region[rng() % region.size()])) break;
        }
        stortree(t.data());
    }
}

static void pruned_consensus(benchmark::State& state)
{
    set_up(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::string command = "prunnelsen & =" + std::to_string(state.range(2)) + ";";
    prunnel_full_only = static_cast<int>(state.range(3));
    for (auto _ : state) vukpivot(command.c_str());
    prunnel_full_only = 0;
}
// wildcards, their region, items pruned, full trees (1) or reduced (0)
BENCHMARK(pruned_consensus)
    ->Args({6, 12, 1, 0})->Args({6, 12, 1, 1})
    ->Args({6, 12, 2, 0})->Args({6, 12, 2, 1})
    ->Args({3, 30, 2, 0})->Args({3, 30, 2, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
