// Whole-command benchmark of sectorial searches: on a matrix file, with fixed
// seeds, "mult 1" (one Wagner tree swapped by TBR) then "sectsch" with the
// settings given, through the vuk binary; prints the length after "mult",
// the best length of "sectsch", the wall and processor time of the whole run
// and the peak memory of the process.
//
//   sector_search MATRIX.xread ["sectsch settings" ...]   (default: "rss", "xss")
#include "run_command.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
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

long after(const std::string& out, const char* key, bool last)
{
    size_t at = last ? out.rfind(key) : out.find(key);
    if (at == std::string::npos) return -1;
    return atol(out.c_str() + at + strlen(key));
}

void bench(const std::string& matrix, const std::string& settings)
{
    char dir[] = "/tmp/vuk_sectors_XXXXXX";
    if (!mkdtemp(dir)) return;
    std::string script = "mxram 1024; procedure " + matrix + "; rseed 1; hold 100; mult 1; sectsch = " + settings +
                         "; quit;";
    double cpu0 = children_cpu();
    auto start = std::chrono::steady_clock::now();
    std::string out = run_command(std::string("cd ") + dir + " && /usr/bin/time -f 'peak %M' " + VUK_BINARY + " \"" +
                                  script + "\" 2>&1 </dev/null");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = children_cpu() - cpu0;
    rmdir(dir);
    long mult = after(out, "Best score (TBR): ", false);
    long best = after(out, "best score: ", true);
    long peak = after(out, "peak ", true);
    if (best < 0) {
        fputs(out.c_str(), stderr);
        return;
    }
    printf("%-24s mult 1: %li, sectsch: %li; wall %.1f s, processor %.1f s, peak %.0f MB\n", settings.c_str(), mult,
           best, wall, cpu, peak / 1024.0);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fputs("usage: sector_search MATRIX.xread [\"sectsch settings\" ...]\n", stderr);
        return 1;
    }
    std::string matrix = argv[1];
    if (matrix[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) matrix = std::string(cwd) + "/" + matrix;
    }
    std::vector<std::string> runs;
    for (int i = 2; i < argc; ++i) runs.push_back(argv[i]);
    if (runs.empty()) runs = {"rss", "xss"};
    for (const auto& r : runs) bench(matrix, r);
    return 0;
}
