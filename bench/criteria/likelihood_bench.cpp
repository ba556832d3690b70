// Likelihood and cliques: the command "lik" (Jukes-Cantor, branch lengths
// optimized) on d101 (101 taxa, 1,858 sites) with a tree from "mult"; the
// engine's full down-and-up pass and one-branch evaluation on the same tree
// (the two kernels the optimizers repeat); the expression mklik (Mk model)
// there too; and "kleex" on generated binary matrices of 60 characters with
// tree-like signal plus noise (at 50% noise the characters are random).
#include "../search/search_bench_support.h"
#include "criteria/lik.h"
#include "criteria/likengine.h"
#include "optim/optmem.h"
#include "trees/treebuf.h"
#include <benchmark/benchmark.h>
#include <sstream>

namespace {

bool d101_with_tree()
{
    static bool ready = false;
    if (ready && nt == 101 && trees_in_mem > 0) return true;
    bench_start();
    if (!bench_read(bench_data_file("d101.xread"))) return false;
    bench_commands("rseed 1; hold 10; mult = replications 2 hold 1 tbr; report-;");
    ready = trees_in_mem > 0;
    return ready;
}

void BM_lik_command_d101(benchmark::State& state)
{
    if (!d101_with_tree()) {
        state.SkipWithError("no data");
        return;
    }
    for (auto _ : state) bench_commands("lik 0;");
    state.counters["chars"] = nc;
}
BENCHMARK(BM_lik_command_d101)->Unit(benchmark::kMillisecond);

double mklik_value = 0;
void mklik_tree0() { mklik_value = mklik(0); }

void BM_mklik_d101(benchmark::State& state)
{
    if (!d101_with_tree()) {
        state.SkipWithError("no data");
        return;
    }
    for (auto _ : state) safecall(mklik_tree0);
    state.counters["minus_lnL"] = mklik_value;
}
BENCHMARK(BM_mklik_d101)->Unit(benchmark::kMillisecond);

// The kernels: one full pass, and every branch evaluated once from the
// vectors (what one trial of each branch costs).
void BM_engine_d101(benchmark::State& state)
{
    if (!d101_with_tree()) {
        state.SkipWithError("no data");
        return;
    }
    const bool branches = state.range(0) != 0;
    char* mark = losegis();
    safecall(optmem);
    lik_space L;
    jc_initlikspace(L, nullptr);
    lik_random_order(L, mem_tree[0][nt]);
    lik_prepare_tree(L, mem_tree[0], 0);
    lik_initial_lengths(L, nullptr);
    double v = lik_full_pass(L);
    for (auto _ : state) {
        if (!branches) v = lik_full_pass(L);
        else
            for (int x = 0; x < L.tbas; ++x)
                if (L.in_tree(x)) v = lik_branch(L, x);
        benchmark::DoNotOptimize(v);
    }
    state.counters["branches"] = L.tbas - 1;
    loset(mark);
}
BENCHMARK(BM_engine_d101)->Arg(0)->Arg(1)->ArgNames({"all_branches"})->Unit(benchmark::kMicrosecond);

// taxa x 60 binary characters: each character a group of a random tree,
// with a share of its cells flipped.
std::string binary_matrix(int taxa, int chars, double noise, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<int> parent(static_cast<size_t>(2 * taxa), -1);
    std::vector<int> nodes = {0};
    int next = taxa;
    for (int t = 1; t < taxa; ++t) {
        int at = nodes[rng() % nodes.size()];
        parent[static_cast<size_t>(next)] = parent[static_cast<size_t>(at)];
        parent[static_cast<size_t>(at)] = next;
        parent[static_cast<size_t>(t)] = next;
        nodes.push_back(next++);
        nodes.push_back(t);
    }
    std::vector<std::string> rows(static_cast<size_t>(taxa), std::string(static_cast<size_t>(chars), '0'));
    std::uniform_real_distribution<double> u(0, 1);
    for (int c = 0; c < chars; ++c) {
        int node = taxa + static_cast<int>(rng() % static_cast<unsigned>(next - taxa));
        for (int t = 0; t < taxa; ++t) {
            bool in = false;
            for (int a = t; a >= 0 && !in; a = parent[static_cast<size_t>(a)]) in = a == node;
            if (in != (u(rng) < noise)) rows[static_cast<size_t>(t)][static_cast<size_t>(c)] = '1';
        }
    }
    std::ostringstream text;
    text << "xread " << chars << " " << taxa << "\n";
    for (int t = 0; t < taxa; ++t) text << "T" << t << " " << rows[static_cast<size_t>(t)] << "\n";
    text << ";";
    return text.str();
}

void BM_kleex_60_chars(benchmark::State& state)
{
    const int taxa = static_cast<int>(state.range(0));
    const double noise = static_cast<double>(state.range(1)) / 100;
    bench_start();
    // the matrix goes through a file: a command text holds a few kilobytes only
    std::filesystem::path path = std::filesystem::temp_directory_path() / "vuk_kleex_bench.xread";
    {
        std::ofstream out(path);
        out << binary_matrix(taxa, 60, noise, 5) << "\n";
    }
    bool read = bench_read(path.string());
    std::filesystem::remove(path);
    if (!read) {
        state.SkipWithError("matrix not read");
        return;
    }
    bench_commands("hold 1000; report-;");
    for (auto _ : state) bench_commands("kleex;");
    state.counters["trees"] = trees_in_mem;
}
BENCHMARK(BM_kleex_60_chars)
    ->Args({50, 5})
    ->Args({50, 15})
    ->Args({200, 10})
    ->Args({100, 50})
    ->Args({200, 50})
    ->ArgNames({"taxa", "noise_pct"})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench_main(argc, argv); }
