// Whole-search benchmark of "xmult": for each seed, runs the vuk binary on
// a matrix file with "xmult = targetscore T" (the driver then builds and
// fuses replications until it reaches T) under the program's own time-out,
// and prints the best length, the wall and processor time of the whole run
// and whether (and so when) T was reached. With T reached the run ends at
// once, so its wall time is the time to reach T (reading and packing
// included).
//
//   xmult_search MATRIX.xread TARGET [SEEDS [SECONDS ["OPTIONS"]]]
//     SEEDS: seeds 1..SEEDS (default 8); SECONDS: time-out of each run
//     (default 60); OPTIONS: more xmult option words (e.g. "level 3").
#include "run_command.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fputs("usage: xmult_search MATRIX.xread TARGET [SEEDS [SECONDS [\"OPTIONS\"]]]\n", stderr);
        return 1;
    }
    std::string matrix = argv[1];
    long target = atol(argv[2]);
    int seeds = argc > 3 ? atoi(argv[3]) : 8;
    int seconds = argc > 4 ? atoi(argv[4]) : 60;
    std::string options = argc > 5 ? argv[5] : "";
    char dir[] = "/tmp/vuk_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    char here[4096];
    if (matrix[0] != '/' && getcwd(here, sizeof here)) matrix = std::string(here) + "/" + matrix;
    std::vector<double> reached, reached_cpu;
    printf("%s, target %ld, time-out %i s, options \"%s\"\n", matrix.c_str(), target, seconds, options.c_str());
    printf("seed  best    wall s  cpu s   reached\n");
    for (int seed = 1; seed <= seeds; ++seed) {
        std::string script = "mxram 512; procedure " + matrix + "; rseed " + std::to_string(seed) +
                             "; hold 10000; report -; timeout " + std::to_string(seconds) +
                             "; xmult = targetscore " + std::to_string(target) + " " + options + "; quit;";
        double cpu0 = children_cpu();
        auto start = std::chrono::steady_clock::now();
        std::string out = run_command(std::string("cd ") + dir + " && " + VUK_BINARY + " \"" + script + "\" 2>&1 </dev/null");
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double cpu = children_cpu() - cpu0;
        long best = last_number(out, "Best score: ");
        if (best < 0) {
            fputs(out.c_str(), stderr);
            return 1;
        }
        bool hit = best <= target && out.find("Search was interrupted") == std::string::npos;
        if (hit) {
            reached.push_back(wall);
            reached_cpu.push_back(cpu);
        }
        printf("%-5i %-7ld %-7.2f %-7.2f %s\n", seed, best, wall, cpu, hit ? "yes" : "no");
        fflush(stdout);
    }
    // medians over all seeds: the seeds that missed count as slowest
    auto median = [seeds](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        size_t mid = static_cast<size_t>(seeds - 1) / 2;
        return seeds % 2 ? v[mid] : (v[mid] + (mid + 1 < v.size() ? v[mid + 1] : v[mid])) / 2;
    };
    printf("reached %zu of %i", reached.size(), seeds);
    if (reached.size() * 2 > static_cast<size_t>(seeds))
        printf(", median time %.2f s wall, %.2f s processor", median(reached), median(reached_cpu));
    printf("\n");
    rmdir(dir);
    return 0;
}
