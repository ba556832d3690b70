// Tree alignment of landmark configurations ("lmrealign tree"): 40 taxa
// with 5 configurations of 10 2-D points, simulated by Brownian motion along
// a random tree and then turned and shifted at random per taxon, aligned so
// as to lower their landmark score on another random tree. Every trial of the
// alignment is a full landmark optimization of one configuration on the tree.
#include "data/data.h"
#include "landmarks/align.h"
#include "shell/arena.h"
#include "shell/input.h"
#include "trees/treemodel.h"
#include "../search/search_bench_support.h"
#include "landmark_sim.h"
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

constexpr int NTAX = 40, NCONF = 5, NPOINTS = 10;

std::string data_path;
std::vector<short> tree;

void make_data()
{
    if (!data_path.empty()) return;
    bench_start(1ull << 30);
    std::mt19937 rng(58);
    std::vector<short> sim = random_tree(rng, NTAX);
    data_path = (std::filesystem::temp_directory_path() / ("vuk_align_" + std::to_string(getpid()) + ".xread")).string();
    std::ofstream out(data_path);
    out << "xread " << simulated_matrix(rng, sim, NCONF, NPOINTS, true) << "\n";
    tree = random_tree(rng, NTAX);
}

// Reads the scattered data again, stores the tree and aligns on it.
void align_on_tree(benchmark::State& state, const char* options)
{
    make_data();
    for (auto _ : state) {
        state.PauseTiming();
        bool read = bench_read(data_path);
        std::vector<short> t = tree;
        t.resize(static_cast<size_t>(nodz), 0);
        reset_nodz(t.data(), nullptr);
        stortree(t.data());
        init_input_stack(options);
        state.ResumeTiming();
        if (!read) break;
        lmrealigncom();
    }
}

void level_0(benchmark::State& state) { align_on_tree(state, "tree 0 level 0;"); }
void level_2(benchmark::State& state) { align_on_tree(state, "tree 0 level 2;"); }

} // namespace

BENCHMARK(level_0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(level_2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
