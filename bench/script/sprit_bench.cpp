// "sprit" over a tree of 200 taxa with an empty block: rearrangements per
// second, each built, renumbered, compared with the base tree and offered to
// the block runner.
#include "program/startup.h"
#include "script/vars.h"
#include "shell/input.h"
#include "shell/loop.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs commands with the program's screen output sent nowhere.
void quietly(const std::string& text)
{
    int saved = dup(2);
    FILE* null = fopen("/dev/null", "w");
    dup2(fileno(null), 2);
    vukpivot(text.c_str());
    dup2(saved, 2);
    close(saved);
    fclose(null);
}

// A matrix of one character and a random binary tree of `taxa` taxa below
// the outgroup 0.
std::string data_and_tree(int taxa)
{
    std::string text = "xread 1 " + std::to_string(taxa);
    for (int t = 0; t < taxa; ++t) text += " t" + std::to_string(t) + " " + std::to_string(t % 2);
    std::mt19937 rng(200);
    std::vector<std::string> parts;
    for (int t = 1; t < taxa; ++t) parts.push_back(std::to_string(t));
    while (parts.size() > 1) {
        size_t a = rng() % parts.size();
        std::string left = parts[a];
        parts.erase(parts.begin() + static_cast<long>(a));
        size_t b = rng() % parts.size();
        parts[b] = "(" + left + " " + parts[b] + ")";
    }
    return text + " ; tread (0 " + parts[0] + ") ; macro= ; var: n ; ";
}

void BM_sprit_empty_block(benchmark::State& state)
{
    reset_program_state();
    start_subsystems();
    vukpivot_init();
    quietly(data_and_tree(static_cast<int>(state.range(0))));
    // the rearrangements of one loop, counted by a block that counts
    quietly("set n 0 ; sprit 0 set n ++ ; stop");
    long per_loop = static_cast<long>(getvar(0));
    long moves = 0;
    for (auto _ : state) {
        quietly("sprit 0 stop");
        moves += per_loop;
    }
    state.counters["moves_per_loop"] = static_cast<double>(per_loop);
    state.SetItemsProcessed(moves);
    reset_program_state();
}
BENCHMARK(BM_sprit_empty_block)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
