// Landmark scores of one tree: 100 taxa with 20 configurations of 15 2-D
// points, simulated by Brownian motion of every point along a random tree.
// Reports the time to score the whole tree (every point optimized: grid,
// nested refinement and iterative Fermat pass) with the default settings,
// with the candidate distances recomputed per point (low-memory mode), and
// with cells skipped.
#include "data/data.h"
#include "data/reader.h"
#include "landmarks/landmarks.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "trees/treemodel.h"
#include "../search/search_bench_support.h"
#include "landmark_sim.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int NTAX = 100, NCONF = 20, NPOINTS = 15;

int bench_tag = 0;
std::vector<short> tree;

void build_data()
{
    if (!tree.empty()) return;
    bench_start(1ull << 30);
    std::mt19937 rng(56);
    std::vector<short> sim = random_tree(rng, NTAX);
    std::string path = (std::filesystem::temp_directory_path() / ("vuk_landmarks_" + std::to_string(getpid()) + ".xread")).string();
    {
        std::ofstream out(path);
        out << "xread " << simulated_matrix(rng, sim, NCONF, NPOINTS, false) << "\n";
    }
    bool read = bench_read(path);
    std::filesystem::remove(path);
    if (!read) return;
    lockram(&bench_tag);
    tree = random_tree(rng, NTAX);
    reset_nodz(tree.data(), nullptr);
}

void score_tree(benchmark::State& state, int low_memory, int skip)
{
    build_data();
    use_low_mem_opt = low_memory;
    skip_sankoff_cells = skip;
    add_termpoints = !skip;
    wipetag(&opttag);
    optmem();
    double score = 0;
    for (auto _ : state) score = packdownpass(tree.data());
    state.counters["score"] = score;
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * NCONF * NPOINTS, benchmark::Counter::kIsRate);
}

void default_settings(benchmark::State& state) { score_tree(state, 0, 0); }
void low_memory(benchmark::State& state) { score_tree(state, 1, 0); }
void skipping_cells(benchmark::State& state) { score_tree(state, 0, 1); }

} // namespace

BENCHMARK(default_settings)->Unit(benchmark::kMillisecond);
BENCHMARK(low_memory)->Unit(benchmark::kMillisecond);
BENCHMARK(skipping_cells)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
