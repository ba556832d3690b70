// Tree searches with landmark characters: 60 taxa with 10 configurations of
// 12 2-D points and 100 binary characters, all simulated along one random
// tree (Brownian motion of every point, changes of each binary character
// with probability 0.1 per branch). Times "mult" and "xmult" (no sectors:
// sectorial searches do not take landmarks) with the landmark points
// optimized serially and on 4 worker threads, and reports the best score and
// the share of moves that the landmark estimates settle without an exact
// score. Also "mult" on 12 taxa of which 7 share one configuration, where
// every resolution among those 7 has the same score.
#include "data/data.h"
#include "landmarks/landmarks.h"
#include "search/pack/search_state.h"
#include "trees/treebuf.h"
#include "../search/search_bench_support.h"
#include "landmark_sim.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int NTAX = 60, NCONF = 10, NPOINTS = 12, NBIN = 100;

int built = 0;   // the data read: 1 the simulated matrix, 2 the equal configurations

// The matrix: the landmark configurations of the shared simulation, and
// binary characters that change with probability 0.1 on each branch of the
// same tree.
std::string mixed_matrix(std::mt19937& rng, const std::vector<short>& t)
{
    std::string landmarks = simulated_matrix(rng, t, NCONF, NPOINTS, false);
    landmarks = landmarks.substr(landmarks.find('&'));
    int nodes = 2 * NTAX - 1;
    std::uniform_real_distribution<double> change(0, 1);
    std::vector<std::vector<int>> b(static_cast<size_t>(nodes), std::vector<int>(NBIN));
    // parents before children: internal nodes are numbered above the root
    std::vector<int> order{NTAX};
    for (size_t i = 0; i < order.size(); ++i)
        for (int v = 0; v < nodes; ++v)
            if (v != NTAX && t[static_cast<size_t>(v)] == order[i]) order.push_back(v);
    for (size_t i = 1; i < order.size(); ++i) {
        size_t v = static_cast<size_t>(order[i]), a = static_cast<size_t>(t[v]);
        for (int k = 0; k < NBIN; ++k) b[v][static_cast<size_t>(k)] = b[a][static_cast<size_t>(k)] ^ (change(rng) < 0.1);
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%i %i\n&[numeric]\n", NBIN + NCONF, NTAX);
    std::string text = buf;
    for (int v = 0; v < NTAX; ++v) {
        snprintf(buf, sizeof buf, "T%i ", v);
        text += buf;
        for (int k = 0; k < NBIN; ++k) text += static_cast<char>('0' + b[static_cast<size_t>(v)][static_cast<size_t>(k)]);
        text += "\n";
    }
    return text + landmarks;
}

// 12 taxa with one configuration of 3 points, T05 to T11 alike.
const char* const equal_matrix = "1 12\n&[landmark 2d]\n"
                                 "T00 0.8409,0.0336 -0.5446,0.5113 -0.5450,-0.6246\n"
                                 "T01 1.1752,-0.0627 -0.6976,0.6247 -0.4591,-0.6699\n"
                                 "T02 1.1955,-0.0172 -0.6347,0.6314 -0.4439,-0.6376\n"
                                 "T03 1.2439,0.1468 -0.6075,0.7662 -0.5814,-0.6676\n"
                                 "T04 1.0802,0.0387 -0.7288,0.7477 -0.5560,-0.6415\n"
                                 "T05 1.0663,-0.1110 -0.6719,0.6784 -0.4362,-0.6581\n"
                                 "T06 1.0663,-0.1110 -0.6719,0.6784 -0.4362,-0.6581\n"
                                 "T07 1.0663,-0.1110 -0.6719,0.6784 -0.4362,-0.6581\n"
                                 "T08 1.0663,-0.1110 -0.6719,0.6784 -0.4362,-0.6581\n"
                                 "T09 1.0663,-0.1110 -0.6719,0.6784 -0.4362,-0.6581\n"
                                 "T10 1.0663,-0.1110 -0.6719,0.6784 -0.4362,-0.6581\n"
                                 "T11 1.0663,-0.1110 -0.6719,0.6784 -0.4362,-0.6581\n;";

void build_data(int which = 1)
{
    if (built == which) return;
    built = which;
    bench_start(1ull << 31);
    std::mt19937 rng(60);
    std::string path = (std::filesystem::temp_directory_path() / ("vuk_landsearch_" + std::to_string(getpid()) + ".xread")).string();
    {
        std::ofstream out(path);
        if (which == 1) out << "xread " << mixed_matrix(rng, random_tree(rng, NTAX)) << "\n";
        else out << "xread " << equal_matrix << "\n";
    }
    bench_read(path);
    std::filesystem::remove(path);
}

// One search command with the given thread count, from seed 1 and an empty
// tree buffer each time.
void search(benchmark::State& state, const char* command)
{
    build_data();
    int threads = static_cast<int>(state.range(0));
    std::string setup = "hold 100; keep 0; rseed 1; lmark threads " + std::to_string(threads) + "; ";
    double best = 0;
    uint64_t estimated = 0, rescored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench_commands(setup.c_str());
        uint64_t e0 = land_moves_estimated, r0 = land_moves_rescored;
        state.ResumeTiming();
        bench_commands(command);
        state.PauseTiming();
        estimated += land_moves_estimated - e0;
        rescored += land_moves_rescored - r0;
        best = overall_bestscore;
        state.ResumeTiming();
    }
    state.counters["best"] = best;
    state.counters["estimated"] = static_cast<double>(estimated);
    state.counters["settled"] = estimated ? 1.0 - static_cast<double>(rescored) / static_cast<double>(estimated) : 0.0;
}

void mult(benchmark::State& state) { search(state, "mult = replications 3 hold 1;"); }

// The trees kept, which count the resolutions among the equal configurations
// when their branches are not collapsed.
void equal_configurations(benchmark::State& state)
{
    build_data(2);
    int kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench_commands("keep 0; rseed 1; lmark threads 0;");
        state.ResumeTiming();
        bench_commands("mult = replications 10 hold 100;");
        state.PauseTiming();
        kept = trees_in_mem;
        state.ResumeTiming();
    }
    state.counters["best"] = overall_bestscore;
    state.counters["kept"] = kept;
}
void xmult(benchmark::State& state) { search(state, "xmult = norss noxss nocss replications 2 hits 2;"); }

} // namespace

BENCHMARK(equal_configurations)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(mult)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(xmult)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
