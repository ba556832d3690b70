// Whole-search benchmark of the search strategies: within a time budget, runs
// on a matrix file with a fixed seed (a) plain "mult", (b) "mult" with the
// ratchet on each replication, (c) "mult" keeping every replication's tree
// followed by "tfuse" on them, through the vuk binary, and prints the best
// length each reaches with the wall and processor time of the whole run.
//
//   strategy_search MATRIX.xread [SECONDS ...]      (default budgets 10 and 60)
//   strategy_search MATRIX.xread 10 --only ratchet  (one of plain, ratchet, tfuse)
//   strategy_search MATRIX.xread --reach 16218 [SEEDS]
//
// With --reach, each of the ratchet, drifting and the ratchet with periodic
// fusing runs on one replication's tree until it finds the score (their own
// "findscore" stop, at most 1000 iterations and 300 s), once per seed from 1
// to SEEDS (default 5): the time to reach the score, whole process.
#include "run_command.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {


// The commands of one strategy within the budget (whole seconds).
std::string commands(const std::string& strategy, int seconds)
{
    std::string mult = "mult = replications 100000 hold 1 tbr";
    if (strategy == "plain") return "timeout " + std::to_string(seconds) + "; " + mult + ";";
    if (strategy == "ratchet") return "timeout " + std::to_string(seconds) + "; " + mult + " ratchet;";
    int first = seconds * 2 / 3;
    return "timeout " + std::to_string(first) + "; " + mult + " keepall; timeout " +
           std::to_string(seconds - first) + "; tfuse = rounds 5000;";
}

struct timed_run {
    std::string out;
    double wall = 0, cpu = 0;
};

// Runs vuk on the matrix with the seed and the commands, in a scratch folder.
timed_run run_vuk(const std::string& matrix, int seed, const std::string& commands)
{
    timed_run r;
    char dir[] = "/tmp/vuk_strategy_XXXXXX";
    if (!mkdtemp(dir)) return r;
    std::string script = "mxram 512; procedure " + matrix + "; rseed " + std::to_string(seed) + "; hold 10000; " +
                         commands + " quit;";
    double cpu0 = children_cpu();
    auto start = std::chrono::steady_clock::now();
    r.out = run_command(std::string("cd ") + dir + " && " + VUK_BINARY + " \"" + script + "\" 2>&1 </dev/null");
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = children_cpu() - cpu0;
    rmdir(dir);
    return r;
}

// The time each strategy takes to find the score, once per seed.
void reach(const std::string& matrix, long score, int seeds)
{
    const std::string s = std::to_string(score);
    const std::pair<const char*, std::string> scripts[] = {
        {"ratchet", "ratchet: iterations 1000 findscore " + s + "; mult = replications 1 hold 1 tbr ratchet;"},
        {"drift", "drift: iterations 1000 findscore " + s + "; mult = replications 1 hold 1 tbr drift;"},
        {"ratchet+fuse", "ratchet: iterations 1000 findscore " + s +
                             " fusefreq 5; mult = replications 1 hold 50 tbr ratchet;"},
    };
    for (const auto& [name, commands] : scripts)
        for (int seed = 1; seed <= seeds; ++seed) {
            timed_run r = run_vuk(matrix, seed, "timeout 300; " + commands);
            long best = last_number(r.out, "Best score (TBR): ");
            if (best < 0) {
                fputs(r.out.c_str(), stderr);
                continue;
            }
            printf("%-12s seed %i: %s %li, wall %.1f s, processor %.1f s\n", name, seed,
                   best <= score ? "reached" : "stopped at", best, r.wall, r.cpu);
            fflush(stdout);
        }
}

void bench(const std::string& matrix, const std::string& strategy, int seconds)
{
    timed_run r = run_vuk(matrix, 1, commands(strategy, seconds));
    const std::string& out = r.out;
    double wall = r.wall, cpu = r.cpu;
    long best = strategy == "tfuse" ? last_number(out, "best score ") : last_number(out, "Best score (TBR): ");
    long reps = last_number(out, " times out of ");
    if (best < 0) {
        fputs(out.c_str(), stderr);
        return;
    }
    printf("%-8s %4i s budget: best length %li (%li replications), wall %.1f s, processor %.1f s\n",
           strategy.c_str(), seconds, best, reps, wall, cpu);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fputs("usage: strategy_search MATRIX.xread [SECONDS ...] [--only plain|ratchet|tfuse]\n"
              "       strategy_search MATRIX.xread --reach SCORE [SEEDS]\n",
              stderr);
        return 1;
    }
    // vuk runs in a scratch folder: the matrix is named by its full path
    char* full = realpath(argv[1], nullptr);
    if (!full) {
        fprintf(stderr, "cannot find %s\n", argv[1]);
        return 1;
    }
    std::string matrix = full;
    free(full);
    if (argc >= 4 && !strcmp(argv[2], "--reach")) {
        reach(matrix, atol(argv[3]), argc >= 5 ? atoi(argv[4]) : 5);
        return 0;
    }
    std::vector<int> budgets;
    std::vector<std::string> strategies = {"plain", "ratchet", "tfuse"};
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--only") && i + 1 < argc) strategies = {argv[++i]};
        else budgets.push_back(atoi(argv[i]));
    }
    if (budgets.empty()) budgets = {10, 60};
    for (int seconds : budgets)
        for (const std::string& s : strategies) bench(matrix, s, seconds);
    return 0;
}
