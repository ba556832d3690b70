// Reading and writing 10,000 trees of 500 taxa as a text tree file and as a
// compact tree file, through the commands "tsave", "save", "procedure" and
// "shortread".
#include "memory_taxa.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <unistd.h>

// Times the program's own commands on one set of random trees, which the four benchmarks share
// through the global tree buffer. Each benchmark first makes sure that set exists, and the reading
// ones write their file before the timed loop, so neither depends on a writing benchmark having
// run.
static constexpr int TAXA = 500;
static constexpr int TREES = 10000;

// A data set of TAXA taxa made in the arena, and TREES random trees with polytomies.
static void set_up()
{
    // The library may call a benchmark function several times to settle its iteration count, so
    // the data are made on the first call only.
    static bool done = false;
    if (done) return;
    done = true;
    vukpivot_init();
    ram_autoreset(400000000);
    logfile = stderr;
    silent = 7;
    memory_taxa(TAXA);
    initmultvaltree();
    lockram(&datonlytag);
    // Asks for 3 * 10,000 + 100 = 30,100 trees, which leaves room for a file's 10,000 beside those
    // stored here.
    reset_maxtrees(3 * TREES + 100, 0);
    std::mt19937 rng(1);
    for (int i = 0; i < TREES; ++i) stortree(random_memory_tree(rng, 5).data());
}

static void run(const char* text) { vukpivot(text); }

static void keep_first_trees()
{
    // Cutting the count back after each read keeps trees from piling up over the iterations.
    trees_in_mem = TREES;
}

static void BM_write_text(benchmark::State& state)
{
    set_up();
    for (auto _ : state) run("tsave *bench_trees.tre; save; tsave /;");
}

static void BM_read_text(benchmark::State& state)
{
    set_up();
    run("tsave *bench_trees.tre; save; tsave /;");
    for (auto _ : state) {
        run("procedure bench_trees.tre;");
        keep_first_trees();
    }
}

static void BM_write_compact(benchmark::State& state)
{
    set_up();
    for (auto _ : state) run("tsave bench_trees_compact.tre; save; tsave /;");
}

static void BM_read_compact(benchmark::State& state)
{
    set_up();
    run("tsave bench_trees_compact.tre; save; tsave /;");
    for (auto _ : state) {
        run("shortread bench_trees_compact.tre;");
        keep_first_trees();
    }
}

BENCHMARK(BM_write_text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_compact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_compact)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Relative names: both files are in the current folder, and one that a filter kept from being
    // written is simply not found.
    unlink("bench_trees.tre");
    unlink("bench_trees_compact.tre");
    return 0;
}
