// Whole-run benchmark of "resample": a number of replications of a resampler
// on a matrix file through the vuk binary, each replication searched by one
// block of commands, with a fixed seed. Prints the time and peak memory of the
// whole run (reading and packing included, wall and processor time) and the
// average group support.
// With --twice the run is repeated and the two frequency trees must be equal.
//
//   resample_search MATRIX.xread [REPLICATIONS] [RESAMPLER] [BLOCK] [--twice]
//   (defaults: 100, jak, "mult1=ho1;")
#include "run_command.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct one_run {
    std::string out;
    double secs = 0;
    double cpu = 0;
    long peak_kb = 0;
};

// Runs the script in a child of its own, so that its peak memory is its own.
one_run run_vuk(const std::string& dir, const std::string& script)
{
    one_run r;
    std::string file = dir + "/out.txt";
    auto start = std::chrono::steady_clock::now();
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str())) _exit(1);
        if (!freopen(file.c_str(), "w", stdout) || !freopen("/dev/null", "r", stdin)) _exit(1);
        dup2(1, 2);
        execl(VUK_BINARY, VUK_BINARY, script.c_str(), static_cast<char*>(nullptr));
        _exit(1);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    r.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kb = u.ru_maxrss;
    r.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    r.out = run_command("cat " + file);
    return r;
}

// The text of the last frequency tree drawn (from its title to the average).
std::string frequency_tree(const std::string& out)
{
    size_t at = out.rfind("Group freqs.");
    if (at == std::string::npos) return {};
    size_t end = out.find("Average group support", at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

int main(int argc, char** argv)
{
    bool twice = argc > 1 && !strcmp(argv[argc - 1], "--twice");
    if (twice) --argc;
    if (argc < 2) {
        fputs("usage: resample_search MATRIX.xread [REPLICATIONS] [RESAMPLER] [BLOCK] [--twice]\n", stderr);
        return 2;
    }
    std::string matrix = argv[1];
    int reps = argc > 2 ? atoi(argv[2]) : 100;
    std::string kind = argc > 3 ? argv[3] : "jak";
    std::string block = argc > 4 ? argv[4] : "mult1=ho1;";
    char dir[] = "/tmp/vuk_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string script = "mxram 512; procedure " + matrix + "; rseed 1; hold 1000; resample " + kind +
                         " replications " + std::to_string(reps) + " frequency nogc [" + block + "]; quit;";
    one_run a = run_vuk(dir, script);
    std::string tree = frequency_tree(a.out);
    if (tree.empty()) {
        fputs(a.out.c_str(), stderr);
        return 1;
    }
    size_t avg = a.out.rfind("Average group support: ");
    printf("%s, %s, %i replications of [%s]: %.2f s (processor %.2f s), peak %.1f MB, average support %.1f\n",
           matrix.c_str(), kind.c_str(), reps, block.c_str(), a.secs, a.cpu, a.peak_kb / 1024.0,
           atof(a.out.c_str() + avg + 23));
    if (twice) {
        one_run b = run_vuk(dir, script);
        bool same = frequency_tree(b.out) == tree;
        printf("second run: %.2f s (processor %.2f s), frequencies %s\n", b.secs, b.cpu, same ? "identical" : "DIFFERENT");
        if (!same) return 1;
    }
    return 0;
}
