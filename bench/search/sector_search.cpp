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

void bench(const std::string& matrix, const std::string& settings)
{
    char dir[] = "/tmp/vuk_sectors_XXXXXX";
    if (!mkdtemp(dir)) return;
    // The run is in a folder of its own: a relative matrix path is taken from here.
    char cwd[4096];
    std::string path = matrix[0] == '/' || !getcwd(cwd, sizeof cwd) ? matrix : std::string(cwd) + "/" + matrix;
    std::string script = "mxram 1024; procedure " + path + "; rseed 1; hold 100; mult 1; sectsch = " + settings +
                         "; quit;";
    double cpu0 = children_cpu();
    auto start = std::chrono::steady_clock::now();
    std::string out = run_command(std::string("cd ") + dir + " && /usr/bin/time -f 'peak %M' " + VUK_BINARY + " \"" +
                                  script + "\" 2>&1 </dev/null");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = children_cpu() - cpu0;
    rmdir(dir);
    size_t m = out.find("Best score (TBR): ");
    long mult = m == std::string::npos ? -1 : atol(out.c_str() + m + 18);
    long best = last_number(out, "best score: ");
    long peak = last_number(out, "peak ");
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
    std::vector<std::string> runs;
    for (int i = 2; i < argc; ++i) runs.push_back(argv[i]);
    if (runs.empty()) runs = {"rss", "xss"};
    for (const auto& r : runs) bench(matrix, r);
    return 0;
}
