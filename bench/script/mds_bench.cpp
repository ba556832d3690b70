// Multidimensional scaling ("set :"): MD_Scaling on n objects into 2 and 3
// dimensions, for distances that no plane holds (points of a random
// 5-dimensional cloud) and for small whole distances with many ties, the kind
// that SPR distances among trees give (random walks of moves on a line of 30
// positions). Each run seeds the generator the same way, so every repetition
// does the same iterations.
#include "program/startup.h"
#include "script/mds.h"
#include "shell/loop.h"
#include "shell/screen.h"
#include "shell/shell_state.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

void start_program()
{
    static bool started = false;
    if (started) return;
    started = true;
    reset_program_state();
    start_subsystems();
    vukpivot_init();
    linset_screen_size();
    ranseed = 1;
}

std::vector<double> cloud_distances(int n)
{
    std::mt19937 random(11);
    std::normal_distribution<double> coordinate(0, 10);
    std::vector<std::vector<double>> points(n, std::vector<double>(5));
    for (auto& p : points)
        for (double& c : p) c = coordinate(random);
    std::vector<double> d(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int l = 0; l < 5; ++l) s += (points[i][l] - points[j][l]) * (points[i][l] - points[j][l]);
            d[static_cast<size_t>(i) * n + j] = std::sqrt(s);
        }
    return d;
}

// Objects as positions reached by random moves: distances are the number of
// moves between them, whole numbers from 0 to about 20 with many ties.
std::vector<double> tied_distances(int n)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int> step(-1, 1);
    std::vector<int> a(n), b(n);
    for (int i = 0; i < n; ++i) {
        a[i] = (i * 7) % 30;
        b[i] = (i * 13) % 10 + step(random);
    }
    std::vector<double> d(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) d[static_cast<size_t>(i) * n + j] = std::abs(a[i] - a[j]) + std::abs(b[i] - b[j]);
    return d;
}

void run(benchmark::State& state, const std::vector<double>& delta)
{
    start_program();
    int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
    std::vector<double> config(static_cast<size_t>(k) * n);
    double fit = 0;
    for (auto _ : state) {
        fit = MD_Scaling(delta.data(), n, config.data(), k, nullptr);
        benchmark::DoNotOptimize(config.data());
    }
    state.counters["fit"] = fit;
}

void BM_ScalingCloud(benchmark::State& state) { run(state, cloud_distances(static_cast<int>(state.range(0)))); }
void BM_ScalingTies(benchmark::State& state) { run(state, tied_distances(static_cast<int>(state.range(0)))); }

BENCHMARK(BM_ScalingCloud)->Args({100, 2})->Args({500, 2})->Args({500, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingTies)->Args({500, 2})->Args({500, 3})->Args({1000, 2})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
