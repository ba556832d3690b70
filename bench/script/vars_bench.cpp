// Array cells of the scripting language. ScriptArrayCells runs a command
// file of 100,000 "set" commands on a 1000 x 100 array (half plain
// assignments, half "+=", which read the cell first) through the command loop
// and the scripting reader, 100 times: 10 million cells set and read; the
// report gives the commands per second (the store is raised to 110,000
// cells with "macro*"). ArrayCellAccess times the element access alone
// (chain walk, bounds checks, read and store) over the same array.
#include "program/startup.h"
#include "script/macro.h"
#include "script/vars.h"
#include "shell/loop.h"
#include "shell/screen.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int ROWS = 1000;
constexpr int COLS = 100;
constexpr int COMMANDS = 100000;

std::string write_script()
{
    std::string path =
        (std::filesystem::temp_directory_path() / ("vuk_vars_" + std::to_string(getpid()) + ".vuk")).string();
    std::ofstream out(path);
    for (int n = 0; n < COMMANDS; ++n) {
        int i = n % ROWS, j = (n / ROWS) % COLS;
        if (n % 2) out << "set x[" << i << " " << j << "] += 1;\n";
        else out << "set x[" << i << " " << j << "] " << n << ";\n";
    }
    out << "proc/;\n";
    return path;
}

void start_language()
{
    reset_program_state();
    start_subsystems();
    vukpivot_init();
    linset_screen_size();
    FILE* quiet = freopen("/dev/null", "w", stderr);
    (void)quiet;
    vukpivot("macro*15 110000; macro=; var: x[1000 100];");
}

void BM_ScriptArrayCells(benchmark::State& state)
{
    static std::string path = write_script();
    start_language();
    std::string command = "proc " + path + ";";
    for (auto _ : state) vukpivot(command.c_str());
    int first = 0;
    array_data_cells(find_varname("x"), &first);
    benchmark::DoNotOptimize(getvar(first));
    state.SetItemsProcessed(state.iterations() * COMMANDS);
    std::filesystem::remove(path);
}

void BM_ArrayCellAccess(benchmark::State& state)
{
    start_language();
    int x = find_varname("x");
    int subs[2];
    for (auto _ : state) {
        for (int n = 0; n < COMMANDS; ++n) {
            subs[0] = n % ROWS;
            subs[1] = (n / ROWS) % COLS;
            set_one_cell_in_array(x, subs, 2, give_one_cell_in_array(x, subs, 2) + 1);
        }
    }
    benchmark::DoNotOptimize(getvar(x));
    state.SetItemsProcessed(state.iterations() * COMMANDS);
}

}  // namespace

BENCHMARK(BM_ScriptArrayCells)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_ArrayCellAccess)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK_MAIN();
