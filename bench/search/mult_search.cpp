// Whole-search benchmark: runs "mult" with a fixed seed on a generated matrix
// (or on a matrix file) through the vuk binary and prints the best length
// found and the time the search took.
//
//   mult_search [TAXA CHARACTERS SEED REPLICATIONS]   (default 500 400 1 10)
//   mult_search --file MATRIX.xread [REPLICATIONS]
// With --tv2 as the last argument every character of a DNA matrix gets a
// step matrix in which transitions (A-G, C-T) cost 1 and transversions 2.
// With --zolf K last (before --tv2, if both) the data are read and searched
// under implied weighting of concavity K, and the best fit is printed; with
// --autowt K instead, under self-weighting of strength K. --taxa N (before
// those) keeps the first N taxa of the matrix active.
#include "run_command.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string matrix;
    int reps = 10;
    std::string costs;
    if (argc > 1 && !strcmp(argv[argc - 1], "--tv2")) {
        costs = "ccode ( .; costs = 0/1 1 2/3 1 0/2 2 0/3 2 1/2 2 1/3 2; ";
        --argc;
    }
    std::string zolf;
    if (argc > 2 && !strcmp(argv[argc - 2], "--zolf")) {
        zolf = std::string("zolf =") + argv[argc - 1] + "; ";
        argc -= 2;
    } else if (argc > 2 && !strcmp(argv[argc - 2], "--autowt")) {
        zolf = std::string("zolf +") + argv[argc - 1] + "; ";
        argc -= 2;
    }
    std::string slice;
    if (argc > 2 && !strcmp(argv[argc - 2], "--taxa")) {
        int n = atoi(argv[argc - 1]);
        slice = "taxcode - " + std::to_string(n) + ". ; ";
        costs = slice + costs;
        argc -= 2;
    }
    char dir[] = "/tmp/vuk_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    if (argc >= 3 && !strcmp(argv[1], "--file")) {
        // the search runs in the temporary folder: a relative name is taken from here
        char* full = realpath(argv[2], nullptr);
        matrix = full ? full : argv[2];
        free(full);
        if (argc > 3) reps = atoi(argv[3]);
    } else {
        int taxa = argc > 1 ? atoi(argv[1]) : 500;
        int chars = argc > 2 ? atoi(argv[2]) : 400;
        int seed = argc > 3 ? atoi(argv[3]) : 1;
        if (argc > 4) reps = atoi(argv[4]);
        matrix = std::string(dir) + "/matrix.xread";
        std::string make = std::string(SIMMATRIX_BINARY) + " " + std::to_string(taxa) + " " + std::to_string(chars) +
                           " " + std::to_string(seed) + " > " + matrix;
        if (system(make.c_str())) return 1;
    }
    std::string script = "mxram 512; " + zolf + "procedure " + matrix + "; " + costs + "rseed 1; hold 10000; mult = replications " +
                         std::to_string(reps) + " hold 1 tbr; quit;";
    auto start = std::chrono::steady_clock::now();
    std::string out = run_command(std::string("cd ") + dir + " && " + VUK_BINARY + " \"" + script + "\" 2>&1 </dev/null");
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t at = out.rfind("Best score");
    if (at == std::string::npos) {
        fputs(out.c_str(), stderr);
        return 1;
    }
    size_t colon = out.find(':', at);
    double best = atof(out.c_str() + colon + 1);
    printf("matrix %s%s%s%s, %i replications: best %s %.5g, %.2f s\n", matrix.c_str(), slice.c_str(),
           costs.size() > slice.size() ? " (transversions cost 2)" : "", zolf.empty() ? "" : (" (" + zolf.substr(0, zolf.size() - 2) + ")").c_str(),
           reps, zolf.empty() ? "length" : zolf[5] == '+' ? "score" : "fit", best, secs);
    return 0;
}
