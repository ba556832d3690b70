// Whole-command benchmark of implicit enumeration: runs "ienum" through the
// vuk binary on a generated matrix (or a matrix file) and prints the trees
// found, their score and the time of the whole run.
//
//   ienum_search [--options TEXT] [TAXA CHARACTERS SEED]     (default 12 60 1)
//   ienum_search [--options TEXT] --file MATRIX.xread
// --options gives the options of the command ("-" runs it without the lower bound).
#include "run_command.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string matrix, options;
    if (argc >= 3 && !strcmp(argv[1], "--options")) {
        options = argv[2];
        argc -= 2;
        argv += 2;
    }
    char dir[] = "/tmp/vuk_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    if (argc >= 3 && !strcmp(argv[1], "--file")) {
        matrix = argv[2];
    } else {
        int taxa = argc > 1 ? atoi(argv[1]) : 12;
        int chars = argc > 2 ? atoi(argv[2]) : 60;
        int seed = argc > 3 ? atoi(argv[3]) : 1;
        matrix = std::string(dir) + "/matrix.xread";
        std::string make = std::string(SIMMATRIX_BINARY) + " " + std::to_string(taxa) + " " + std::to_string(chars) +
                           " " + std::to_string(seed) + " > " + matrix;
        if (system(make.c_str())) return 1;
    }
    std::string script = "mxram 512; procedure " + matrix + "; hold 100000; ienum " + options + "; quit;";
    auto start = std::chrono::steady_clock::now();
    std::string out = run_command(std::string("cd ") + dir + " && " + VUK_BINARY + " \"" + script + "\" 2>&1 </dev/null");
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t at = out.rfind("Implicit enumeration,");
    if (at == std::string::npos) {
        fputs(out.c_str(), stderr);
        return 1;
    }
    size_t end = out.find('\n', at);
    printf("matrix %s: %s, %.2f s\n", matrix.c_str(), out.substr(at, end - at).c_str(), secs);
    return 0;
}
