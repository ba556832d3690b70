// Cost of one replication of "mult" and of "xmult" on the same matrix and
// settings: runs the vuk binary on "mult = replications N hold 1" and on
// "xmult = replications N OPTIONS" (one round of N replications, its sectors
// and its fusing; no target), after the given set-up commands (a step
// matrix, constraints), and prints the best length, the processor time of
// the whole process and the time per replication of each, and their ratio.
//
//   replication_cost MATRIX.xread REPLICATIONS ["SET-UP"] ["XMULT OPTIONS"]
#include "run_command.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct result {
    long best;
    double wall, cpu;
};

result timed(const std::string& dir, const std::string& script)
{
    double cpu0 = children_cpu();
    auto start = std::chrono::steady_clock::now();
    std::string out = run_command("cd " + dir + " && " + VUK_BINARY + " \"" + script + "\" 2>&1 </dev/null");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long best = last_number(out, "Best score: ");
    long tbr = last_number(out, "Best score (TBR): ");
    if (tbr >= 0) best = tbr;
    if (best < 0) {
        fputs(out.c_str(), stderr);
        exit(1);
    }
    return {best, wall, children_cpu() - cpu0};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fputs("usage: replication_cost MATRIX.xread REPLICATIONS [\"SET-UP\"] [\"XMULT OPTIONS\"]\n", stderr);
        return 1;
    }
    std::string matrix = argv[1];
    int reps = atoi(argv[2]);
    std::string setup = argc > 3 ? argv[3] : "";
    std::string options = argc > 4 ? argv[4] : "";
    char dir[] = "/tmp/vuk_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    char here[4096];
    if (matrix[0] != '/' && getcwd(here, sizeof here)) matrix = std::string(here) + "/" + matrix;
    std::string head = "mxram 512; procedure " + matrix + "; " + setup + "; rseed 1; hold 1000; report -; ";
    std::string n = std::to_string(reps);
    printf("%s, %i replications, set-up \"%s\", xmult options \"%s\"\n", matrix.c_str(), reps, setup.c_str(),
           options.c_str());
    printf("command  best     wall s   cpu s    cpu s per replication\n");
    result m = timed(dir, head + "mult = replications " + n + " hold 1; quit;");
    printf("mult     %-8ld %-8.2f %-8.2f %.3f\n", m.best, m.wall, m.cpu, m.cpu / reps);
    result x = timed(dir, head + "xmult = replications " + n + " " + options + "; quit;");
    printf("xmult    %-8ld %-8.2f %-8.2f %.3f\n", x.best, x.wall, x.cpu, x.cpu / reps);
    printf("xmult / mult per replication: %.2f\n", m.cpu > 0 ? x.cpu / m.cpu : 0.0);
    rmdir(dir);
    return 0;
}
