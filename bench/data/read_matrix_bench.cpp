// Reading a large matrix with "xread": a generated file of 2,000 taxa by
// 5,000 characters (three blocks, names listed in a different order in each,
// polymorphic and missing entries) is read again and again; the report gives
// the time per reading and the peak resident memory of the process.
#include "data/data.h"
#include "data/reader.h"
#include "program/startup.h"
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
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int TAXA = 2000;
constexpr int CHARS = 5000;

std::string generate_matrix()
{
    std::string path = (std::filesystem::temp_directory_path() / ("vuk_bench_" + std::to_string(getpid()) + ".xread")).string();
    std::ofstream out(path);
    std::mt19937 rng(1);
    const int widths[3] = {1000, 2500, 1500};
    out << "xread 'benchmark' " << CHARS << " " << TAXA << "\n";
    std::vector<int> order(TAXA);
    for (int t = 0; t < TAXA; ++t) order[t] = t;
    for (int b = 0; b < 3; ++b) {
        bool dna = b == 1;
        out << (dna ? "&[dna]\n" : "&[num]\n");
        if (b) std::shuffle(order.begin(), order.end(), rng);
        for (int t : order) {
            out << "Taxon_number_" << t << " ";
            for (int c = 0; c < widths[b]; ++c) {
                unsigned k = rng() % 50;
                if (k == 0) out << '?';
                else if (k == 1) out << (dna ? "[AG]" : "[01]");
                else if (dna) out << "ACGT"[rng() % 4];
                else out << static_cast<char>('0' + rng() % 4);
            }
            out << "\n";
        }
    }
    out << ";\n";
    return path;
}

void read_once(const std::string& path)
{
    init_input_stack("");
    strcpy(cmdname, path.c_str());
    newproc();
    rdcmd();
    if (!safecall(xreadcom)) std::abort();
}

void BM_ReadMatrix(benchmark::State& state)
{
    static std::string path = generate_matrix();
    reset_program_state();
    start_subsystems();
    vukpivot_init();
    linset_screen_size();
    FILE* quiet = freopen("/dev/null", "w", stderr);
    (void)quiet;
    for (auto _ : state) read_once(path);
    benchmark::DoNotOptimize(nt);
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    state.counters["peak_MB"] = static_cast<double>(use.ru_maxrss) / 1024.0;
    state.counters["taxa"] = nt;
    state.counters["chars"] = nc;
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_ReadMatrix)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
