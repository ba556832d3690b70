// Whole-command benchmark of the tree comparisons on real trees: TREES
// searches of one replication of "mult" (random addition and TBR), with seeds
// 1 to TREES, give TREES different trees of the matrix, saved to a tree file
// once; then "sprdiff" from the first tree to each of the next PAIRS trees,
// and "pcrprune" on all of them, through the vuk binary. Reading the data and
// the trees alone is run first, so that the time of each command is the
// difference of two runs; memory is the peak resident size of the run.
//
//   compare_trees MATRIX.xread [PAIRS [TREES]]   (default 5 pairs, 100 trees)
#include "../search/run_command.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct timed {
    std::string out;
    double wall, cpu;
    long peak_kb;
};

// One run of vuk on a script (written to a file: the command line is short),
// with its own processor time and peak memory.
timed run_vuk(const std::string& dir, const std::string& script)
{
    std::string out_file = dir + "/out.txt";
    FILE* f = fopen((dir + "/run.vuk").c_str(), "w");
    if (!f) return {"", 0, 0, 0};
    fputs(script.c_str(), f);
    fclose(f);
    std::string command = "cd " + dir + " && exec " + VUK_BINARY + " \"procedure run.vuk;\" >" + out_file + " 2>&1 </dev/null";
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    return {run_command("cat " + out_file), wall, cpu, u.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fputs("usage: compare_trees MATRIX.xread [PAIRS [TREES]]\n", stderr);
        return 1;
    }
    char* full = realpath(argv[1], nullptr);
    if (!full) {
        fprintf(stderr, "no matrix %s\n", argv[1]);
        return 1;
    }
    std::string matrix = full;
    free(full);
    int pairs = argc > 2 ? atoi(argv[2]) : 5;
    int trees = argc > 3 ? atoi(argv[3]) : 100;
    if (pairs < 1 || trees < 2 || pairs >= trees) {
        fputs("PAIRS must be 1 or more and below TREES\n", stderr);
        return 1;
    }
    char dir[] = "/tmp/vuk_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string data = "mxram 1024; report -; procedure " + matrix + "; hold " + std::to_string(trees + 10) + "; ";
    std::string make = data + "tsave *trees.tre; ";
    for (int s = 1; s <= trees; ++s)
        make += "keep 0; rseed " + std::to_string(s) + "; mult = replications 1 hold 1 tbr; save; ";
    timed made = run_vuk(dir, make + "tsave /; quit;");
    printf("%i trees by %i searches: %.2f s wall\n", trees, trees, made.wall);
    std::string search = data + "procedure trees.tre; ";
    std::string spr;
    for (int k = 1; k <= pairs; ++k) spr += "sprdiff 0 " + std::to_string(k) + "; ";
    timed alone = run_vuk(dir, search + "quit;");
    timed with_spr = run_vuk(dir, search + spr + "quit;");
    timed with_pcr = run_vuk(dir, search + "pcrprune; quit;");
    printf("matrix %s, %i trees\n", matrix.c_str(), trees);
    printf("reading alone: %.2f s wall / %.2f s processor, peak %ld kB\n", alone.wall, alone.cpu, alone.peak_kb);
    // "From tree 0 to tree K: M SPR moves (similarity: S)"
    for (size_t at = 0; (at = with_spr.out.find("From tree 0 to tree ", at)) != std::string::npos; ++at) {
        size_t end = with_spr.out.find('\n', at);
        printf("  %s\n", with_spr.out.substr(at, end - at).c_str());
    }
    printf("sprdiff, %i pairs: %.2f s wall / %.2f s processor (%.3f s per pair), peak %ld kB\n", pairs,
           with_spr.wall - alone.wall, with_spr.cpu - alone.cpu, (with_spr.cpu - alone.cpu) / pairs, with_spr.peak_kb);
    long pruned = last_number(with_pcr.out, "taxa pruned: ");
    size_t last = with_pcr.out.rfind("Node ");
    printf("pcrprune, %i trees: %.2f s wall / %.2f s processor, peak %ld kB%s\n", trees, with_pcr.wall - alone.wall,
           with_pcr.cpu - alone.cpu, with_pcr.peak_kb, pruned < 0 && last == std::string::npos ? " (no report found)" : "");
    run_command(std::string("rm -rf ") + dir);
    return 0;
}
