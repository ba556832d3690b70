// Shared set-up of the search benchmarks: a quiet program state, a generated
// DNA matrix or a real one read from its file, packed for searching.
#pragma once
#include "data/data.h"
#include "program/startup.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

// The folder of the real data sets: ../shared/data from the working folder
// (the repository's), or the folder given as --data=FOLDER.
inline std::string& bench_data_dir()
{
    static std::string dir = "../shared/data";
    return dir;
}
inline std::string bench_data_file(const std::string& name) { return bench_data_dir() + "/" + name; }

// The main of the search benchmarks: takes --data=FOLDER out of the
// arguments, then runs what Google Benchmark is asked for.
inline int bench_main(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--data=", 0) == 0) bench_data_dir() = a.substr(7);
        else argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A quiet program with an arena of the given size, its subsystems wired as
// at start-up (the hooks that lay out and ready a data set among them).
inline void bench_start(uint64_t ram_bytes = 1ull << 30)
{
    static bool quiet = false;
    reset_program_state();
    start_subsystems();
    vukpivot_init();
    if (!quiet) {
        FILE* f = freopen("/dev/null", "w", stderr);
        (void)f;
        quiet = true;
    }
    Minram = ram_bytes;
    ramset();
}

// Runs command text through the command loop.
inline void bench_commands(const std::string& text) { vukpivot(text.c_str()); }

// A generated DNA matrix of taxa x chars with tree-like signal: each
// character evolves along a random tree with a few changes per branch.
inline std::string bench_generated_file(int taxa, int chars, unsigned seed)
{
    std::string path = (std::filesystem::temp_directory_path() /
                        ("vuk_bench_" + std::to_string(getpid()) + "_" + std::to_string(seed) + ".xread"))
                           .string();
    std::mt19937 rng(seed);
    std::vector<int> parent(static_cast<size_t>(2 * taxa - 1), -1);
    std::vector<int> pool;
    int next = taxa;
    for (int t = 0; t < taxa; ++t) pool.push_back(t);
    while (pool.size() > 1) {
        size_t i = rng() % pool.size();
        int a = pool[i];
        pool.erase(pool.begin() + static_cast<long>(i));
        size_t j = rng() % pool.size();
        int b = pool[j];
        pool.erase(pool.begin() + static_cast<long>(j));
        parent[static_cast<size_t>(a)] = parent[static_cast<size_t>(b)] = next;
        pool.push_back(next++);
    }
    int top = next - 1;
    std::vector<std::string> rows(static_cast<size_t>(taxa), std::string(static_cast<size_t>(chars), 'A'));
    std::vector<int> state(static_cast<size_t>(next));
    for (int c = 0; c < chars; ++c) {
        state[static_cast<size_t>(top)] = static_cast<int>(rng() % 4);
        double rate = 0.02 + 0.2 * (rng() % 100) / 100.0;
        for (int v = top - 1; v >= 0; --v) {
            int s = state[static_cast<size_t>(parent[static_cast<size_t>(v)])];
            if ((rng() % 1000) / 1000.0 < rate) s = static_cast<int>(rng() % 4);
            state[static_cast<size_t>(v)] = s;
        }
        for (int t = 0; t < taxa; ++t)
            rows[static_cast<size_t>(t)][static_cast<size_t>(c)] =
                rng() % 50 == 0 ? '?' : "ACGT"[state[static_cast<size_t>(t)]];
    }
    std::ofstream out(path);
    out << "xread\n'generated'\n" << chars << " " << taxa << "\n&[dna]\n";
    for (int t = 0; t < taxa; ++t) out << "T" << t << " " << rows[static_cast<size_t>(t)] << "\n";
    out << ";\n";
    return path;
}

// Reads a matrix file whose first word is "xread".
inline bool bench_read(const std::string& path)
{
    bench_commands("procedure " + path + " ;");
    return nt > 0;
}

// Packs the data for searching and locks the search memory.
inline void bench_pack()
{
    if (!schtag) safecall([] { schpack(); });
}

// A random binary tree in search numbering (root ntax, outgroup 0 beside the rest).
inline void bench_random_tree(short* tree, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int i = 0; i <= hinod; ++i) tree[i] = 0;
    int rootnode = ntax, next = ntax + 1;
    tree[0] = static_cast<short>(rootnode);
    tree[next] = static_cast<short>(rootnode);
    tree[1] = tree[2] = static_cast<short>(next);
    std::vector<int> nodes = {next, 1, 2};
    ++next;
    for (int t = 3; t < ntax; ++t) {
        int x = nodes[rng() % nodes.size()];
        tree[next] = tree[x];
        tree[x] = static_cast<short>(next);
        tree[t] = static_cast<short>(next);
        nodes.push_back(next);
        nodes.push_back(t);
        ++next;
    }
    tree[rootnode] = static_cast<short>(next);
}

// A quiet program holding zilla or a generated 500 x 1,000 DNA matrix (of the
// seed given), packed for searching; false when the matrix cannot be read.
inline bool bench_load(const std::string& which, unsigned seed)
{
    bench_start();
    bool shared = which == "zilla" || which == "d1604";
    std::string path = shared ? bench_data_file(which + ".xread") : bench_generated_file(500, 1000, seed);
    if (!bench_read(path)) return false;
    if (!shared) std::filesystem::remove(path);
    bench_pack();
    return true;
}
