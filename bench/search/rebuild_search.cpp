// Whole-command benchmark of tree rebuilding: one replication of Wagner
// addition and TBR on a matrix file, then "rebuild" with the given cycles and
// options, through the vuk binary. Prints the length after the replication,
// the length after rebuilding and the time of the rebuilding (the time of the
// run with it less the time of the run without it), whole process.
//
//   rebuild_search MATRIX.xread [CYCLES [SEED ["OPTIONS"]]]   (default 200 1 "nohybrid")
#include "run_command.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double timed(const std::string& script, std::string& out)
{
    auto start = std::chrono::steady_clock::now();
    out = run_command(std::string(VUK_BINARY) + " \"" + script + "\" 2>&1 </dev/null");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fputs("usage: rebuild_search MATRIX.xread [CYCLES [SEED [\"OPTIONS\"]]]\n", stderr);
        return 1;
    }
    std::string matrix = argv[1];
    int cycles = argc > 2 ? atoi(argv[2]) : 200;
    int seed = argc > 3 ? atoi(argv[3]) : 1;
    std::string options = argc > 4 ? argv[4] : "nohybrid";
    std::string head = "mxram 1024; procedure " + matrix + "; hold 1000; report -; rseed " + std::to_string(seed) +
                       "; mult = rep 1 hold 1; ";
    std::string before, after;
    double t0 = timed(head + "quit;", before);
    double t1 = timed(head + "rebuild = cycles " + std::to_string(cycles) + " " + options + "; quit;", after);
    long start = last_number(before, "Best score (TBR): ");
    long best = last_number(after, "best score ");
    if (start < 0 || best < 0) {
        fputs(after.c_str(), stderr);
        return 1;
    }
    printf("%s seed %i: replication %ld, after %i rebuilding cycles (%s) %ld, rebuilding %.2f s (%.1f ms a cycle)\n",
           matrix.c_str(), seed, start, cycles, options.c_str(), best, t1 - t0, 1000 * (t1 - t0) / cycles);
    return 0;
}
