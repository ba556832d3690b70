// Scoring trees on a generated 500-taxon by 1,000-character matrix: the
// packed (bit-parallel) down pass against the per-character down pass, over
// 1,000 random binary trees. Reports node-character cells evaluated per
// second (internal nodes x characters, per tree scored).
#include "memory_data.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/passes.h"
#include "data/data.h"
#include "trees/treemodel.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/loop.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>
#include <vector>

namespace {

constexpr int NTAX = 500;
constexpr int NCHAR = 1000;
constexpr int NTREES = 1000;

int bench_tag = 0;
std::vector<std::vector<short>> trees;

// Mostly two-state characters, then three- and four-state ones, some
// additive ones and a few with five or six states; 5% missing cells and 2%
// polymorphic ones.
void build_data()
{
    // Both benchmarks call this, and a filled trees vector marks the data as built, so whichever
    // runs second scores the same matrix and trees.
    if (!trees.empty()) return;
    vukpivot_init();
    memory_data_set(NTAX, NCHAR, 2, false);
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> u(0, 1);
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        double pick = u(rng);
        // The nested picks give the state count: 0.7 gives 3, 0.8 gives 4, 0.96 gives 5 and 0.98
        // gives 6. From 0.85 up to 0.95 the character has 4 states and is the additive kind.
        int ns = pick < 0.6 ? 2 : pick < 0.85 ? 3 + (pick > 0.75) : pick < 0.95 ? 4 : 5 + (pick > 0.975);
        r.additive = pick >= 0.85 && pick < 0.95;
        uint32_t present = 0;
        for (int t = 0; t < nt; ++t) {
            uint32_t v;
            if (u(rng) < 0.05) v = MISSING;
            else {
                int s = std::uniform_int_distribution<int>(0, ns - 1)(rng);
                v = 1u << s;
                if (u(rng) < 0.02) {
                    int s2 = std::uniform_int_distribution<int>(0, ns - 1)(rng);
                    // An additive character takes the whole range between the two states, any
                    // other just the two: states 0 and 2 give bits 111 or 101. Drawing the same
                    // state twice leaves the cell with one state.
                    for (int x = std::min(s, s2); x <= std::max(s, s2); ++x)
                        if (r.additive || x == s2) v |= 1u << x;
                }
                present |= v;
            }
            matrix[t][c] = static_cast<uint16_t>(v);
        }
        int np = __builtin_popcount(present);
        r.present = present;
        // Highest state plus one, not the number of states seen: with bits 1101, np is 3 but
        // nstates is 4, and minsteps is 3 if additive, else 2. The bit scans are undefined for 0,
        // so a character needs at least one cell that is not missing.
        r.nstates = static_cast<int16_t>(32 - __builtin_clz(present));
        r.fewstates = np < 3;
        r.minsteps = r.additive ? 31 - __builtin_clz(present) - __builtin_ctz(present) : np - 1;
        r.maxsteps = r.minsteps + nt;
    }
    lockram(&bench_tag);
    optmem();
    for (int i = 0; i < NTREES; ++i) {
        std::vector<short> tree(static_cast<size_t>(nodz), 0);
        std::vector<int> items;
        for (int t = 0; t < nt; ++t) items.push_back(t);
        int next = nt + 1;
        while (items.size() > 2) {
            int parent = next++;
            for (int k = 0; k < 2; ++k) {
                size_t j = std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng);
                tree[static_cast<size_t>(items[j])] = static_cast<short>(parent);
                // The last item fills the drawn slot, so the second draw cannot pick the same
                // child again.
                items[j] = items.back();
                items.pop_back();
            }
            items.push_back(parent);
        }
        for (int x : items) tree[static_cast<size_t>(x)] = static_cast<short>(nt);
        // The root has no parent, so its slot holds the first unused node number: 498 joinings of
        // 500 taxa use nodes 501 to 998, which leaves 999.
        tree[static_cast<size_t>(nt)] = static_cast<short>(next);
        trees.push_back(std::move(tree));
    }
}

void report(benchmark::State& state)
{
    // A binary tree of 500 taxa has 499 internal nodes, root included, so one iteration counts
    // 499,000,000 cells.
    double cells = static_cast<double>(state.iterations()) * NTREES * (NTAX - 1) * NCHAR;
    state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
}

void packed_down_pass(benchmark::State& state)
{
    build_data();
    double sum = 0;
    for (auto _ : state)
        for (const std::vector<short>& t : trees) sum += packdownpass(t.data());
    benchmark::DoNotOptimize(sum);
    report(state);
}

void per_character_down_pass(benchmark::State& state)
{
    build_data();
    double sum = 0;
    for (auto _ : state)
        for (const std::vector<short>& t : trees) {
            // The node list depends on the tree alone, so one call serves all its characters; its
            // cost is part of the timing.
            mkoptlist(nodlist, t.data());
            for (int c = 0; c < nc; ++c) sum += chardownpass(t.data(), c);
        }
    benchmark::DoNotOptimize(sum);
    report(state);
}

} // namespace

BENCHMARK(packed_down_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(per_character_down_pass)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
