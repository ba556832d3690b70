// Whole-search benchmark of the search strategies: within a time budget, runs
// on a matrix file with a fixed seed (a) plain "mult", (b) "mult" with the
// ratchet on each replication, (c) "mult" keeping every replication's tree
// followed by "tfuse" on them, through the vuk binary, and prints the best
// length each reaches with the wall and processor time of the whole run.
//
//   strategy_search MATRIX.xread [SECONDS ...]      (default budgets 10 and 60)
//   strategy_search MATRIX.xread 10 --only ratchet  (one of plain, ratchet, tfuse)
#include "run_command.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {


double children_cpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The number after the last occurrence of key in out, -1 when absent.
long last_number(const std::string& out, const char* key)
{
    size_t at = out.rfind(key);
    if (at == std::string::npos) return -1;
    return atol(out.c_str() + at + strlen(key));
}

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

void bench(const std::string& matrix, const std::string& strategy, int seconds)
{
    char dir[] = "/tmp/vuk_strategy_XXXXXX";
    if (!mkdtemp(dir)) return;
    std::string script = "mxram 512; procedure " + matrix + "; rseed 1; hold 10000; " + commands(strategy, seconds) +
                         " quit;";
    double cpu0 = children_cpu();
    auto start = std::chrono::steady_clock::now();
    std::string out = run_command(std::string("cd ") + dir + " && " + VUK_BINARY + " \"" + script + "\" 2>&1 </dev/null");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = children_cpu() - cpu0;
    rmdir(dir);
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
        fputs("usage: strategy_search MATRIX.xread [SECONDS ...] [--only plain|ratchet|tfuse]\n", stderr);
        return 1;
    }
    std::string matrix = argv[1];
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
