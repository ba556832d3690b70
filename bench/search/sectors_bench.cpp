// Sectors of a tree: the time to choose a random sector of 45 terminals on a
// Wagner tree, build its reduced data (the sets the rest of the tree
// presents, the informative characters re-packed, the outside steps) and put
// it back; the evaluation of the sector tree on the reduced data beside that
// of the whole tree; the records and cells of the reduced data beside the
// full data's; and the low end of the arena after many sectors, which must
// not grow. On a generated 500 x 1,000 DNA matrix, zilla and d1604.
#include "search/pack/evaluate.h"
#include "search/strategy/sectors.h"
#include "search/swap/wagner.h"
#include "search_bench_support.h"
#include "shell/progress.h"
#include "shell/util.h"
#include <benchmark/benchmark.h>

namespace {

void run_sectors(benchmark::State& state, const std::string& which)
{
    if (!bench_load(which, 13)) {
        state.SkipWithError("no data");
        return;
    }
    report_status = 0;
    wagner(anx, 1);
    schoptimize(anx, sch_score);
    char* mark = losegis();
    sector_buffers();
    ramwasat = losegis();
    randinit();
    char* low_before = losegis();
    double terms = 0, reduced_s = 0, whole_s = 0, records = 0, cells = 0;
    int full_records = totnc, full_cells = char_cells;
    int n = 0;
    for (auto _ : state) {
        if (!arandsel(45)) continue;
        terms += ntax;
        records += totnc;
        cells += char_cells;
        state.PauseTiming();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) schoptimize(sectree, sch_score);
        reduced_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 20;
        state.ResumeTiming();
        rezertree();
        state.PauseTiming();
        t0 = std::chrono::steady_clock::now();
        schoptimize(anx, sch_score);
        whole_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.ResumeTiming();
        ++n;
    }
    if (!n) return;
    state.counters["terminals"] = terms / n;
    state.counters["records"] = records / n;
    state.counters["full_records"] = full_records;
    state.counters["cells"] = cells / n;
    state.counters["full_cells"] = full_cells;
    state.counters["reduced_eval_us"] = 1e6 * reduced_s / n;
    state.counters["whole_eval_us"] = 1e6 * whole_s / n;
    state.counters["arena_growth_bytes"] = static_cast<double>(losegis() - low_before);
    loset(mark);
}

void BM_sectors_generated(benchmark::State& state) { run_sectors(state, "generated"); }
void BM_sectors_zilla(benchmark::State& state) { run_sectors(state, "zilla"); }
void BM_sectors_d1604(benchmark::State& state) { run_sectors(state, "d1604"); }

}  // namespace

BENCHMARK(BM_sectors_generated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sectors_zilla)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sectors_d1604)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return bench_main(argc, argv); }
